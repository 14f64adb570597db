/*
 * Turns the words after `vorn run`, `vorn query` or `vorn help` into a RunOptions, and its named
 * values into the typed arguments of a procedure call. parse_host_options goes first: it takes out
 * the host's own options, sets the run mode and leaves the other words in o.rest. procedure_word
 * can then read the procedure's name from o.rest, and parse_rest reads o.rest again with that
 * procedure's registration. unused_values and procedure_args come last, since they depend on
 * o.mode and o.named. In both passes prepare tidies the words before glib_parse, whose callbacks
 * write through a shared Pass. Errors are collected as lines of text, so one run can report
 * several.
 */
#include "cli.h"

#include <glib.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>

#include "suggest.h"

namespace vorn {

// std::from_chars skips no leading space and takes no '+', so one '+' is stepped over by hand. out
// is written only on success, so a caller's default survives a malformed value.
bool parse_int32(const std::string &text, int32_t &out) {
  const char *begin = text.data();
  const char *end = begin + text.size();
  if (begin != end && *begin == '+') ++begin;
  int32_t v = 0;
  auto [ptr, ec] = std::from_chars(begin, end, v, 10);
  // ptr != end refuses trailing text such as "12px", and ec is set both for text with no digits
  // and for a number beyond 32 bits.
  if (ec != std::errc() || ptr != end || begin == end) return false;
  out = v;
  return true;
}

bool parse_float(const std::string &text, double &out) {
  const char *begin = text.data();
  const char *end = begin + text.size();
  if (begin != end && *begin == '+') ++begin;
  double v = 0;
  auto [ptr, ec] = std::from_chars(begin, end, v, std::chars_format::general);
  // from_chars also reads "inf" and "nan", so isfinite is what keeps them out. Hexadecimal fails
  // too: "0x10" stops at the 'x', short of end.
  if (ec != std::errc() || ptr != end || begin == end || !std::isfinite(v)) return false;
  out = v;
  return true;
}

namespace {

// Comma-separated whole numbers, exactly n of them.
bool parse_list(const std::string &text, size_t n, std::vector<int32_t> &out) {
  out.clear();
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    int32_t v;
    // With no further comma the length is npos, which takes the rest of the text. An empty piece,
    // as in "1,,2" or after the last comma of "1,2,", is refused by parse_int32.
    if (!parse_int32(text.substr(start, comma == std::string::npos ? comma : comma - start), v)) {
      return false;
    }
    out.push_back(v);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out.size() == n;
}

// Tells a number that is too large from text that is no number, to word an error: "3000000000"
// gives true, while "2.5", "-" and "" give false.
bool all_digits(const std::string &text) {
  size_t k = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (k == text.size()) return false;
  for (; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return false;
  }
  return true;
}

// The arguments --NAME reaches: not the host's, not named like a host option.
bool reachable_by_name(const Procedure &p, size_t k) {
  // The order matters little for the result, but host_supplied covers index 0 and the image and
  // drawable arguments, which no option may set, not even --arg.
  return !host_supplied(p, k) && !needs_arg_form(p.args[k].name);
}

const char *type_words(int32_t type) {
  return type == ARG_FLOAT ? "a decimal number" : "a whole number";
}

// What one pass of the parser knows of a word "--name" or "-x": whether it takes a value.
enum class Kind { UNKNOWN, FLAG, VALUE };

// The state of one pass, handed to the GLib callbacks as their user data. proc tells the passes
// apart: null in pass one, the procedure's registration in pass two. interactive and last_values
// are kept separately until parsing ends, so that giving both can be noticed.
struct Pass {
  unsigned command = 0;
  const Procedure *proc = nullptr;  // pass two of vorn run: the procedure's entries
  RunOptions *o = nullptr;
  std::vector<std::string> *errors = nullptr;
  bool interactive = false, last_values = false;
};

std::string option_name(const std::string &word) {
  // Without an '=' find returns npos and substr keeps the whole word, so "--radius=5" and
  // "--radius" both give "--radius".
  return word.substr(0, word.find('='));
}

// The result points into proc->args, so it is valid only as long as the registration is unchanged.
// Pass one has no proc and gets nullptr here.
const ParamDef *procedure_entry(const Procedure *proc, const std::string &name) {
  if (!proc || name.rfind("--", 0) != 0) return nullptr;
  for (size_t k = 0; k < proc->args.size(); ++k) {
    if (reachable_by_name(*proc, k) && "--" + proc->args[k].name == name) return &proc->args[k];
  }
  return nullptr;
}

Kind kind_of(const Pass &pass, const std::string &name) {
  // In pass two only the procedure's names and --arg count. There are no flags among them, so each
  // takes a value.
  if (pass.proc) {
    if (name == "--arg") return Kind::VALUE;
    return procedure_entry(pass.proc, name) ? Kind::VALUE : Kind::UNKNOWN;
  }
  const OptionRow *row = find_option(name);
  // An option that belongs to another command is UNKNOWN here, so it stays among the words and is
  // reported by pass two instead of being applied.
  if (!row || !(row->commands & pass.command)) return Kind::UNKNOWN;
  return row->value_name ? Kind::VALUE : Kind::FLAG;
}

// What the value of name is, for "NAME: expected ..., got '--other'".
std::string expected_of(const Pass &pass, const std::string &name) {
  if (const ParamDef *def = procedure_entry(pass.proc, name)) return type_words(def->type);
  const OptionRow *row = find_option(name);
  return row && row->value_name ? row->value_name : "a value";
}

// Readies words for GLib, which takes neither "-oFILE" nor a value left out: splits the
// one, and names the other (at the end, or followed by another known option) in errors,
// dropping the option so that the words after it keep their meaning.
std::vector<std::string> prepare(const Pass &pass, const std::vector<std::string> &words) {
  auto known = [&](const std::string &w) {
    // The host's table is asked as well as the current pass, so in pass two a host option standing
    // where a value should be is also noticed. Short words are not tested, which lets a negative
    // number such as "-5" be a value.
    return w.size() > 2 && w.rfind("--", 0) == 0 &&
           (kind_of(pass, option_name(w)) != Kind::UNKNOWN || find_option(option_name(w)));
  };
  std::vector<std::string> out;
  for (size_t k = 0; k < words.size(); ++k) {
    const std::string &w = words[k];
    // Everything from "--" on is copied untouched, the "--" included, so words after it are not
    // taken for options here.
    if (w == "--") {
      out.insert(out.end(), words.begin() + static_cast<long>(k), words.end());
      break;
    }
    bool is_long = w.size() > 2 && w.rfind("--", 0) == 0;
    // A lone "-" is neither long nor short and passes through as an ordinary word.
    bool is_short = w.size() >= 2 && w[0] == '-' && w[1] != '-';
    if (!is_long && !is_short) {
      out.push_back(w);
      continue;
    }
    std::string name = is_long ? option_name(w) : w.substr(0, 2);
    Kind kind = kind_of(pass, name);
    bool joined = is_long ? w.size() > name.size() : w.size() > 2;
    // A flag written as "--quiet=yes" is reported and dropped. Joined short flags are left for
    // GLib to handle.
    if (kind == Kind::FLAG && is_long && joined) {
      pass.errors->push_back(name + ": takes no value");
      continue;
    }
    if (kind != Kind::VALUE || joined) {
      // A short option that takes a value gets here only when joined to it, so substr(2) is not
      // empty: "-j8" becomes "-j" and "8".
      if (kind == Kind::VALUE && is_short) {
        out.push_back(name);  // -oFILE, -j8
        out.push_back(w.substr(2));
      } else {
        out.push_back(w);
      }
      continue;
    }
    if (k + 1 >= words.size()) {
      pass.errors->push_back(name + ": expected a value after it");
      continue;
    }
    // Only the option is dropped. The next word is not consumed, so the loop meets it next and
    // treats it as the option it is: "--format --quiet" reports --format and still sets quiet.
    if (known(words[k + 1])) {
      pass.errors->push_back(name + ": expected " + expected_of(pass, name) + ", got '" +
                             words[k + 1] + "'");
      continue;
    }
    out.push_back(w);
    out.push_back(words[++k]);  // the value, whatever it looks like
  }
  return out;
}

// ImageMagick's geometry WxH+X+Y (offsets may be negative: WxH-X-Y), or WxH at 0,0.
bool parse_geometry(const std::string &text, Rect &out) {
  size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return false;
  // Splits at the signs after the 'x'. In "640x480+10-20" x is 3, sign is 7 and sign2 is 10, which
  // gives 640, 480, 10 and 20, the last then negated to -20.
  size_t sign = text.find_first_of("+-", x + 1);
  size_t sign2 = sign == std::string::npos ? sign : text.find_first_of("+-", sign + 1);
  // Offsets come as a pair or not at all: "640x480+10" is refused.
  if ((sign == std::string::npos) != (sign2 == std::string::npos)) return false;
  auto number = [&](size_t from, size_t to, int32_t &v) {
    std::string part = text.substr(from, to == std::string::npos ? to : to - from);
    // A part may not carry a sign of its own, since the signs were already used to split the text.
    // The parts are therefore 0 or more, and negating px or py below cannot overflow.
    return !part.empty() && part[0] != '+' && part[0] != '-' && parse_int32(part, v);
  };
  int32_t w = 0, h = 0, px = 0, py = 0;
  if (!number(0, x, w) || !number(x + 1, sign, h)) return false;
  if (sign != std::string::npos) {
    if (!number(sign + 1, sign2, px) || !number(sign2 + 1, std::string::npos, py)) return false;
    if (text[sign] == '-') px = -px;
    if (text[sign2] == '-') py = -py;
  }
  out = Rect{px, py, w, h};
  return true;
}

// --select's value: X,Y,W,H or WxH+X+Y, with W and H at least 1.
bool parse_selection(const std::string &text, Rect &out) {
  std::vector<int32_t> v;
  // The comma form is tried first: "10,20,300,200" is a 300 by 200 rectangle at 10,20. Text that
  // is not exactly four numbers goes on to the geometry form.
  if (parse_list(text, 4, v)) {
    out = Rect{v[0], v[1], v[2], v[3]};
  } else if (!parse_geometry(text, out)) {
    return false;
  }
  // out may already be filled when this returns false, so a caller must use it only after true.
  return out.width >= 1 && out.height >= 1;
}

// Comma-separated whole numbers, exactly n of them, each within [low, high].
bool parse_numbers(const std::string &text, size_t n, int32_t low, int32_t high,
                   std::vector<int32_t> &out) {
  if (!parse_list(text, n, out)) return false;
  for (int32_t v : out) {
    if (v < low || v > high) return false;
  }
  return true;
}

// One host option with its value ("" for a flag); a malformed value is one line of errors.
void apply_option(Pass &pass, const OptionRow &row, const std::string &name,
                  const std::string &value) {
  RunOptions &o = *pass.o;
  // fail returns void, so `return fail(...)` records the line and leaves the switch before the
  // setting is assigned.
  auto fail = [&](const std::string &expected) {
    pass.errors->push_back(name + ": expected " + expected + ", got '" + value + "'");
  };
  std::vector<int32_t> v;
  int32_t n = 0;
  switch (row.id) {
    case OptionId::OUTPUT:
      o.output = value;
      break;
    case OptionId::INTERACTIVE:
      pass.interactive = true;
      break;
    case OptionId::LAST_VALUES:
      pass.last_values = true;
      break;
    case OptionId::OUT_DIR:
      o.out_dir = value;
      break;
    case OptionId::FORMAT:
      o.format = value;
      break;
    case OptionId::JOBS:
      if (!parse_int32(value, n) || n < 1) return fail("a whole number of processes, at least 1");
      o.jobs = static_cast<unsigned>(n);
      break;
    case OptionId::SELECT:
      // Parsing into a local Rect keeps o.select unset when the value is refused, even if
      // parse_selection has filled r.
      if (Rect r; parse_selection(value, r)) {
        o.select = r;
      } else {
        return fail("X,Y,W,H or WxH+X+Y (whole numbers, W and H at least 1)");
      }
      break;
    case OptionId::DATA_DIR:
      // "" would read and write records at the root (/NAME.dat).
      if (value.empty()) return fail("a folder (not an empty name)");
      o.data_dir = value;
      break;
    case OptionId::PLUG_IN:
      o.plug_in = value;
      break;
    case OptionId::QUIET:
      o.quiet = true;
      break;
    case OptionId::TIMINGS:
      o.timings = true;
      break;
    case OptionId::TIMEOUT: {
      double seconds = 0;
      if (!parse_float(value, seconds) || seconds <= 0) {
        return fail("a positive number of seconds");
      }
      o.plug_in_settings.timeout_seconds = seconds;
      break;
    }
    case OptionId::MAX_PIXELS: {
      uint64_t pixels = 0;
      // Read as 64 bits, since a pixel limit may exceed what parse_int32 can hold. An unsigned
      // from_chars accepts no sign, so "-1" is refused and does not wrap to a huge limit.
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), pixels, 10);
      if (ec != std::errc() || end != value.data() + value.size() || pixels < 1) {
        return fail("a whole number of pixels, at least 1");
      }
      o.image_settings.max_pixels = pixels;
      break;
    }
    case OptionId::NO_AUTO_ORIENT:
      o.image_settings.auto_orient = false;
      break;
    case OptionId::STRIP:
      o.image_settings.strip = true;
      break;
    case OptionId::QUALITY:
      if (!parse_int32(value, n) || n < 1 || n > 100) return fail("a whole number from 1 to 100");
      o.image_settings.quality = n;
      break;
    case OptionId::COMPRESSION:
      if (!parse_int32(value, n) || n < 0 || n > 9) return fail("a whole number from 0 to 9");
      o.image_settings.compression = n;
      break;
    case OptionId::ARG:
      break;  // pass two: the procedure's
    case OptionId::GTKRC:
      o.plug_in_settings.display.gtkrc = value;
      break;
    case OptionId::GAMMA:
      if (!parse_float(value, o.plug_in_settings.display.gamma) ||
          o.plug_in_settings.display.gamma <= 0) {
        return fail("a positive decimal number");
      }
      break;
    case OptionId::INSTALL_CMAP:
      o.plug_in_settings.display.install_cmap = 1;
      break;
    case OptionId::COLOR_CUBE:
      if (!parse_numbers(value, 4, 0, 255, v)) {
        return fail("R,G,B,GREY (whole numbers from 0 to 255)");
      }
      for (size_t i = 0; i < 4; ++i) {
        o.plug_in_settings.display.color_cube[i] = static_cast<uint32_t>(v[i]);
      }
      break;
    case OptionId::HELP:
      o.help = true;
      break;
    case OptionId::VERSION:
      o.version = true;
      break;
  }
}

// GLib passes the option as it was written, long or short, and find_option turns it into its table
// row. Returning TRUE even after a malformed value lets GLib go on, so later options are still
// checked. A flag has a null value, which becomes "".
gboolean on_host_option(const gchar *name, const gchar *value, gpointer data, GError **) {
  Pass &pass = *static_cast<Pass *>(data);
  if (const OptionRow *row = find_option(name)) apply_option(pass, *row, name, value ? value : "");
  return TRUE;
}

gboolean on_procedure_option(const gchar *name, const gchar *value, gpointer data, GError **) {
  Pass &pass = *static_cast<Pass *>(data);
  std::string text = value ? value : "";
  if (std::strcmp(name, "--arg") != 0) {
    // The entries of pass two have no short names, so name starts with "--" and name + 2 is the
    // argument's own name.
    pass.o->named.push_back(NamedValue{name + 2, text, false});
    return TRUE;
  }
  // The first '=' divides the text, so a value may contain more of them: "title=a=b" names title
  // with the value "a=b". An empty value is accepted here and is left to procedure_args to judge.
  size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) {
    pass.errors->push_back("--arg: expected NAME=VALUE, got '" + text + "'");
  } else {
    pass.o->named.push_back(NamedValue{text.substr(0, eq), text.substr(eq + 1), true});
  }
  return TRUE;
}

// Runs GLib's parser over words with entries (whose callbacks get pass); words becomes
// what it left, in order.
void glib_parse(Pass &pass, std::vector<GOptionEntry> entries, std::vector<std::string> &words) {
  // GLib reads the entries up to one that is all zero, so the array must end with this.
  entries.push_back(GOptionEntry{});
  GOptionContext *context = g_option_context_new(nullptr);
  // Without this GLib would answer --help itself by printing its own text and exiting. Here the
  // option reaches o.help or stays among the words.
  g_option_context_set_help_enabled(context, FALSE);
  // Needed in pass one, where the procedure's options are not known yet and must be left in place
  // instead of failing the parse.
  g_option_context_set_ignore_unknown_options(context, TRUE);
  GOptionGroup *group = g_option_group_new("vorn", "vorn", "vorn", &pass, nullptr);
  g_option_group_add_entries(group, entries.data());
  // The context takes ownership of the group, so freeing the context at the end frees both.
  g_option_context_set_main_group(context, group);
  std::vector<char *> strv;
  // The parser treats the first string as the program's name and skips it, so a placeholder stands
  // there and is left out again when words is refilled.
  strv.push_back(g_strdup("vorn"));
  for (const std::string &w : words) strv.push_back(g_strdup(w.c_str()));
  strv.push_back(nullptr);
  // parse_strv frees the strings it removes and may change the array itself, so it gets a
  // GLib-allocated copy that g_strfreev can release whatever is left in it.
  gchar **args = g_strdupv(strv.data());
  for (char *w : strv) g_free(w);
  GError *gerror = nullptr;
  // The callbacks return TRUE, so a failure here is one that GLib found itself, with its message
  // in gerror.
  if (!g_option_context_parse_strv(context, &args, &gerror)) {
    pass.errors->push_back(gerror ? gerror->message : "the options could not be parsed");
    g_clear_error(&gerror);
  }
  words.clear();
  for (gchar **w = args && args[0] ? args + 1 : args; w && *w; ++w) words.emplace_back(*w);
  g_strfreev(args);
  g_option_context_free(context);
}

// "--x: P has no such argument (it takes ...)", with the nearest names.
std::string no_such_argument(const Procedure &p, const std::string &option) {
  std::string names;
  // The host's names are candidates too, so a mistyped host option that ended up with the
  // procedure's can still be recognized.
  std::vector<std::string> near = host_option_names();
  for (size_t k = 0; k < p.args.size(); ++k) {
    if (host_supplied(p, k)) continue;
    names += (names.empty() ? "--" : ", --") + p.args[k].name;
    near.push_back("--" + p.args[k].name);
  }
  std::string suggestion = did_you_mean(option, near);
  return option + ": " + p.name + " has no such argument" +
         (!suggestion.empty() ? suggestion
          : names.empty()     ? " (it takes none)"
                              : " (it takes " + names + ")");
}

}  // namespace

bool needs_arg_form(const std::string &name) {
  if (find_option("--" + name)) return true;
  if (name.empty() || name[0] == '-') return true;
  for (char c : name) {
    // isalnum is undefined for a negative char, so bytes above 127 must be cast to unsigned char
    // first. An '=' in a name fails this test, which matters because option_name would cut the
    // word there.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return true;
  }
  return false;
}

// o.rest is the input of pass two, so this must run before procedure_word and parse_rest. The
// result also counts errors that were in the vector on entry.
bool parse_host_options(const std::vector<std::string> &args, unsigned command, RunOptions &o,
                        std::vector<std::string> &errors) {
  Pass pass{command, nullptr, &o, &errors};
  std::vector<GOptionEntry> entries;
  for (const OptionRow &row : kOptions) {
    // Rows of other commands get no entry, and neither does --arg, so GLib leaves those words in
    // o.rest.
    if (!(row.commands & command) || row.id == OptionId::ARG) continue;
    // G_OPTION_FLAG_FILENAME makes GLib hand over the value in the filename encoding, so a path
    // whose bytes are not valid UTF-8 arrives unchanged.
    entries.push_back(GOptionEntry{
        row.name, row.short_name,
        G_OPTION_FLAG_FILENAME | (row.value_name ? 0 : G_OPTION_FLAG_NO_ARG), G_OPTION_ARG_CALLBACK,
        reinterpret_cast<gpointer>(on_host_option), row.help, row.value_name});
  }
  o.rest = prepare(pass, args);
  glib_parse(pass, entries, o.rest);
  if (pass.interactive && pass.last_values) {
    errors.push_back("--interactive and --last-values: choose one run mode");
  }
  o.mode = pass.interactive   ? MODE_INTERACTIVE
           : pass.last_values ? MODE_LAST_VALUES
                              : MODE_NONINTERACTIVE;
  return errors.empty();
}

// Works before the registration is known, so it tells a value from the procedure by shape alone:
// "--radius 5 blur in.png" and "--radius=5 blur in.png" both give "blur".
std::string procedure_word(const RunOptions &o) {
  for (size_t k = 0; k < o.rest.size(); ++k) {
    const std::string &w = o.rest[k];
    if (w == "--") return k + 1 < o.rest.size() ? o.rest[k + 1] : "";
    if (w.size() < 2 || w[0] != '-') return w;
    // An option of the procedure: its value follows unless it is given with '='.
    if (w.find('=') == std::string::npos && k + 1 < o.rest.size() && o.rest[k + 1][0] != '-') ++k;
  }
  return "";
}

bool parse_rest(unsigned command, const Procedure *proc, RunOptions &o,
                std::vector<std::string> &errors) {
  // A copy is parsed, so o.rest keeps what pass one left.
  std::vector<std::string> words = o.rest;
  if (command == CMD_RUN && proc) {
    Pass pass{command, proc, &o, &errors};
    std::vector<GOptionEntry> entries;
    auto add = [&](const char *name, const char *value_name) {
      entries.push_back(GOptionEntry{name, 0, G_OPTION_FLAG_FILENAME, G_OPTION_ARG_CALLBACK,
                                     reinterpret_cast<gpointer>(on_procedure_option), "",
                                     value_name});
    };
    for (size_t k = 0; k < proc->args.size(); ++k) {
      if (reachable_by_name(*proc, k))
        add(proc->args[k].name.c_str(), type_name(proc->args[k].type));
    }
    add("arg", "NAME=VALUE");
    words = prepare(pass, words);
    glib_parse(pass, entries, words);
  }
  bool only_positional = false;
  for (size_t k = 0; k < words.size(); ++k) {
    const std::string &w = words[k];
    // Only the first "--" is dropped. After it each word is positional, including one that starts
    // with '-' or a second "--".
    if (!only_positional && w == "--") {
      only_positional = true;
      continue;
    }
    // "-" and an empty word are too short to be options and count as positional words.
    if (only_positional || w.size() < 2 || w[0] != '-') {
      o.positional.push_back(w);
      continue;
    }
    std::string name = option_name(w);
    if (command == CMD_RUN && name.rfind("--", 0) == 0 && name.size() > 2) {
      // GLib has already taken the names the registration allows, so with proc known a --NAME
      // still here is an error.
      if (proc) {
        errors.push_back(no_such_argument(*proc, name));
        continue;
      }
      // Not known yet which procedure: every --NAME takes a value, checked once it is.
      if (w.size() > name.size()) {
        // For "--radius=5" name has 8 characters, so the value starts at index 9, just past the
        // '='.
        o.named.push_back(NamedValue{name.substr(2), w.substr(name.size() + 1), false});
      } else if (k + 1 < words.size()) {
        o.named.push_back(NamedValue{name.substr(2), words[++k], false});
      } else {
        errors.push_back(name + ": expected a value after it");
      }
      continue;
    }
    // Two reasons are possible: the host has the option but this command does not take it, or no
    // such option exists and the nearest names are offered.
    std::string why = find_option(name) ? " (vorn " +
                                              std::string(command == CMD_RUN     ? "run"
                                                          : command == CMD_QUERY ? "query"
                                                                                 : "help") +
                                              " does not take it)"
                                        : did_you_mean(name, host_option_names());
    errors.push_back("unknown option '" + w + "'" + why);
  }
  // The checks below concern a real run. Help, version and the other commands need no procedure or
  // image, and after an error they would add misleading lines.
  if (!errors.empty() || command != CMD_RUN || o.help || o.version) return errors.empty();
  if (o.positional.size() < 2) {
    errors.push_back("expected a procedure and an image");
    return false;
  }
  o.procedure = o.positional[0];
  o.image = o.positional[1];
  // Must come before the checks below, because a batch may name several images and needs no -o.
  if (!o.out_dir.empty()) return true;  // a batch; its plan checks the rest
  if (o.positional.size() > 2) {
    errors.push_back("several images (" + o.positional[1] + ", " + o.positional[2] +
                     (o.positional.size() > 3 ? ", ..." : "") +
                     ") need --out-dir DIR; -o OUTPUT names the output of one image");
    return false;
  }
  if (o.output.empty()) {
    errors.push_back("-o OUTPUT: the output file is missing (or --out-dir DIR)");
    return false;
  }
  return true;
}

bool parse_options(const std::vector<std::string> &args, unsigned command, const Procedure *proc,
                   RunOptions &o, std::vector<std::string> &errors) {
  // Pass two is skipped when pass one fails, so the host's errors are reported without errors that
  // may merely follow from them.
  return parse_host_options(args, command, o, errors) && parse_rest(command, proc, o, errors);
}

bool unused_values(const RunOptions &o, std::vector<std::string> &errors) {
  // Remembering the count makes the result tell of lines added here, not of errors already
  // present.
  size_t before = errors.size();
  for (const NamedValue &named : o.named) {
    // A non-interactive run uses the given values, so there is nothing to report.
    if (o.mode == MODE_NONINTERACTIVE) break;
    std::string given =
        (named.by_arg ? "--arg " + named.name + "=" : "--" + named.name + " ") + named.value;
    errors.push_back(
        o.mode == MODE_LAST_VALUES
            ? given +
                  ": not used with --last-values, which runs with the values stored by the "
                  "last interactive run that ended with OK; leave it out, or give every value "
                  "without --last-values"
            : given +
                  ": not used with --interactive: the dialog opens at the values stored by "
                  "its last run that ended with OK (its defaults before that), and the run "
                  "uses what it shows when OK is pressed; leave it out");
  }
  return errors.size() > before;
}

bool host_supplied(const Procedure &p, size_t index) {
  // Index 0 holds the run mode whatever its type. It is tested first, so p.args is not read for
  // it; any other index must be within p.args.
  return index == 0 || p.args[index].type == ARG_IMAGE || p.args[index].type == ARG_DRAWABLE;
}

bool procedure_args(const Procedure &p, const RunOptions &o, std::vector<ProcParam> &out,
                    std::vector<std::string> &errors) {
  // Keyed by name, so when an argument is given twice the later value replaces the earlier one.
  std::map<std::string, std::string> given;
  for (const NamedValue &named : o.named) {
    size_t index = 0;
    // Looks for an argument with this name that the user may set in the way it was given. One that
    // needs the --arg form does not match a plain --NAME and ends up reported as unknown.
    while (index < p.args.size() && (p.args[index].name != named.name || host_supplied(p, index) ||
                                     (!named.by_arg && !reachable_by_name(p, index)))) {
      ++index;
    }
    if (index == p.args.size()) {
      errors.push_back(named.by_arg ? no_such_argument(p, "--arg " + named.name)
                                    : no_such_argument(p, "--" + named.name));
      continue;
    }
    given[named.name] = named.value;
  }
  // Stops before out is touched, so an unknown name is not followed by a complaint that the
  // argument it was meant for is missing.
  if (!errors.empty()) return false;
  out.clear();
  for (size_t k = 0; k < p.args.size(); ++k) {
    const ParamDef &def = p.args[k];
    std::string option = reachable_by_name(p, k) ? "--" + def.name : "--arg " + def.name;
    ProcParam v;
    // The zeroed union is what makes an argument without a value 0 in the interactive and
    // last-values modes.
    std::memset(&v, 0, sizeof v);
    v.type = def.type;
    if (k == 0) {
      v.data.d_int32 = o.mode;
    } else if (def.type == ARG_IMAGE) {
      v.data.d_int32 = kImageId;
    } else if (def.type == ARG_DRAWABLE) {
      v.data.d_int32 = kDrawableId;
    } else if (auto it = given.find(def.name); it != given.end()) {
      // The type picks the union member: ARG_FLOAT fills d_float, and other types given by the
      // user are read as whole numbers into d_int32.
      bool ok = def.type == ARG_FLOAT ? parse_float(it->second, v.data.d_float)
                                      : parse_int32(it->second, v.data.d_int32);
      if (!ok) {
        // "3000000000" is all digits and still failed, so the message gives the 32-bit range;
        // "2.5" only hears that a whole number is expected.
        std::string expected = def.type == ARG_FLOAT ? "a finite decimal number"
                               : all_digits(it->second)
                                   ? "a whole number from -2147483648 to 2147483647"
                                   : "a whole number";
        errors.push_back(option + ": expected " + expected + ", got '" + it->second + "'");
      }
    } else if (o.mode == MODE_NONINTERACTIVE) {
      errors.push_back(option + ": missing; " + p.name + " needs it when run non-interactively (" +
                       type_name(def.type) + ": " + def.description + ")");
    }
    // Added even after an error, so that out stays in step with p.args and the loop can report the
    // remaining arguments. The caller should use out only when the result is true.
    out.push_back(v);
  }
  return errors.empty();
}

}  // namespace vorn

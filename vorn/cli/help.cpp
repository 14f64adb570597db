#include "help.h"

#include <algorithm>

#include "base/signals.h"
#include "cli.h"
#include "exit_status.h"
#include "lookup.h"
#include "options.h"
#include "refusal.h"

namespace vorn {

namespace {

// Compared with byte counts, indent included and line break excluded.
constexpr size_t kWidth = 80;

const char kUsageHead[] =
    "usage: vorn run PROCEDURE IMAGE -o OUTPUT [OPTION ...] [--NAME VALUE ...]\n"
    "       vorn run PROCEDURE IMAGE ... --out-dir DIR [--format FORMAT] [-j N] [OPTION ...]\n"
    "       vorn run PROCEDURE - -o - [--format FORMAT] [OPTION ...] < in > out\n"
    "       vorn help [PROCEDURE]\n"
    "       vorn query [PLUG-IN ...]\n"
    "       vorn --version\n"
    "\n"
    "  run         filter IMAGE into OUTPUT with PROCEDURE, or each IMAGE into DIR\n"
    "  help        what PROCEDURE does and the --NAME VALUE arguments it takes\n"
    "  query       every procedure of the plug-ins found (or of PLUG-IN), with its arguments\n"
    "\n"
    "options of vorn run (vorn help and vorn query take those marked *):\n"
    "  --NAME VALUE          an argument of the procedure, as registered (vorn help PROCEDURE)\n"
    "  -                     as IMAGE: read the image from standard input\n"
    "  --                    what follows is PROCEDURE and IMAGE, even when it starts with -\n";

const char kUsageFoot[] =
    "\n"
    "Plug-ins are looked for in --plug-in PATH, else $VORN_PLUG_IN_PATH, then the\n"
    "install directory (or the build's, for a vorn in its build tree).\n"
    "Exit status: 0 done; 1 the procedure returned an error, or in a batch some images\n"
    "failed; 2 bad usage or an unreadable or unwritable file; 3 the plug-in failed;\n"
    "130 interrupted.\n";

// The option table's rows as lines of the usage text.
std::string option_lines() {
  std::string out;
  for (const OptionRow &row : kOptions) {
    if (row.hidden) continue;
    // One star stands for both help and query. Testing CMD_QUERY alone is enough while the rows
    // that have it are kAllCommands rows; a row for only one of the two would need another mark.
    std::string left = option_synopsis(row) + (row.commands & CMD_QUERY ? " *" : "");
    std::string help = row.help;
    out += "  " + left;
    // A synopsis of up to 20 characters is padded to 22, which with the two leading spaces starts
    // the help at column 24. A longer one keeps its line and the help begins below, at the same
    // column. "--data-dir DIR *" has 16 characters, so 6 spaces follow.
    out += left.size() < 21 ? std::string(22 - left.size(), ' ') : "\n" + std::string(24, ' ');
    // A line break in a row's help text is followed by 24 spaces, to stay in the help column.
    for (char c : help) out += c == '\n' ? "\n" + std::string(24, ' ') : std::string(1, c);
    out += "\n";
  }
  return out;
}

// Words of text wrapped to kWidth columns, every line starting with indent, or with
// hanging after the first line of a paragraph when that is given.
std::string wrap(const std::string &text, const std::string &indent,
                 const std::string *hanging = nullptr) {
  std::string out, line;
  bool first = true;
  // Ends the current line. The indent is picked before first is cleared, so only the line that
  // opens a paragraph gets indent when hanging is given.
  auto flush = [&] {
    out += (first || !hanging ? indent : *hanging) + line + "\n";
    line.clear();
    first = false;
  };
  size_t start = 0;
  // With <= the loop also runs for empty text, which gives one line holding just the indent.
  // Callers that cut the indent off the result and put a heading there need that line. Text ending
  // in a line break gains a blank last line for the same reason.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string paragraph = text.substr(start, end - start);
    size_t k = 0;
    while (k < paragraph.size()) {
      size_t space = paragraph.find(' ', k);
      if (space == std::string::npos) space = paragraph.size();
      std::string word = paragraph.substr(k, space - k);
      k = space + 1;
      // Runs of spaces give empty words; skipping them leaves one space between words.
      if (word.empty()) continue;
      size_t used = (first || !hanging ? indent : *hanging).size() + line.size();
      // The 1 is the space before the word. With an indent of 2 and 70 characters in line, a
      // 7-letter word makes 80 and stays, while an 8-letter word makes 81 and moves down. A word
      // too long for any line is kept whole and overruns the width.
      if (!line.empty() && used + 1 + word.size() > kWidth) flush();
      line += (line.empty() ? "" : " ") + word;
    }
    // An empty paragraph is flushed too, so blank lines in a help text survive.
    if (!line.empty() || paragraph.empty()) flush();
    first = true;
    start = end + 1;
  }
  return out;
}

// Plain words for the number types. Other types give an empty string, never nullptr, so the caller
// can test the first character.
const char *type_words(int32_t type) {
  switch (type) {
    case ARG_INT32:
      return "a whole number";
    case ARG_FLOAT:
      return "a decimal number";
    default:
      return "";
  }
}

}  // namespace

void print_usage(std::FILE *out) {
  std::fputs(kUsageHead, out);
  std::fputs(option_lines().c_str(), out);
  std::fputs(kUsageFoot, out);
}

void print_procedure(const Procedure &p) {
  std::printf("%s  (%s)\n", printable(p.name).c_str(), printable(p.plug_in).c_str());
  if (!p.blurb.empty()) std::printf("  %s\n", printable(p.blurb).c_str());
  std::printf("  menu: %s   image types: %s\n", printable(p.menu_path).c_str(),
              printable(p.image_types).c_str());
  std::printf("  arguments:\n");
  for (size_t k = 0; k < p.args.size(); ++k) {
    const ParamDef &d = p.args[k];
    // host_supplied is asked first: an argument vorn fills in itself is shown without dashes, as
    // the user cannot give it.
    std::string option = host_supplied(p, k)      ? d.name + " (from vorn)"
                         : needs_arg_form(d.name) ? "--arg " + d.name + "="
                                                  : "--" + d.name;
    std::printf("    %-22s %-9s %s\n", printable(option).c_str(), type_name(d.type),
                printable(d.description).c_str());
  }
  if (!p.returns.empty()) {
    std::printf("  returns:\n");
    for (const ParamDef &d : p.returns) {
      std::printf("    %-22s %-9s %s\n", printable(d.name).c_str(), type_name(d.type),
                  printable(d.description).c_str());
    }
  }
}

void print_overview(const std::vector<Procedure> &procedures) {
  print_usage(stdout);
  std::printf("\n");
  if (procedures.empty()) {
    std::printf("No procedures were found: no plug-in is installed where vorn looks.\n");
    return;
  }
  size_t width = 0;
  for (const Procedure &p : procedures) width = std::max(width, p.name.size());
  std::printf("Procedures installed (vorn help PROCEDURE for one of them):\n");
  for (const Procedure &p : procedures) {
    // Every head is width + 4 characters long. If the longest name has 12, a name of 5 gets 9
    // spaces: 2 + 5 + 9 = 16.
    std::string head = "  " + printable(p.name) + std::string(width - p.name.size() + 2, ' ');
    // The blurb is wrapped with an indent as wide as the head, then that first indent is cut off
    // and the head printed in its place. Later lines thus align under the blurb.
    std::string text = wrap(printable(p.blurb), std::string(head.size(), ' '));
    std::printf("%s%s", head.c_str(), text.substr(head.size()).c_str());
  }
}

void print_procedure_help(const Procedure &p) {
  std::printf("%s: %s\n", printable(p.name).c_str(), printable(p.blurb).c_str());
  if (!p.help.empty()) std::printf("\n%s", wrap(printable(p.help, true), "  ").c_str());
  std::printf("\n");
  // Prints one labelled row, or nothing when the registration left the value empty.
  auto field = [](const char *name, const std::string &value) {
    if (!value.empty()) std::printf("  %-13s%s\n", name, printable(value).c_str());
  };
  field("menu", p.menu_path);
  field("image types", p.image_types);
  field("plug-in", p.plug_in);
  field("author", p.author);
  std::string copyright = p.copyright;
  if (!p.date.empty()) copyright += (copyright.empty() ? "" : ", ") + p.date;
  field("copyright", copyright);

  std::string call = "vorn run " + p.name + " IMAGE -o OUTPUT";
  std::string values;
  for (size_t k = 0; k < p.args.size(); ++k) {
    // Arguments vorn supplies stay out of the command line but are still listed in the table
    // below.
    if (host_supplied(p, k)) continue;
    values += needs_arg_form(p.args[k].name)
                  ? " --arg " + p.args[k].name + "=" + type_name(p.args[k].type)
                  : " --" + p.args[k].name + " " + type_name(p.args[k].type);
  }
  const std::string hanging(6, ' ');
  std::printf("\nusage:\n");
  // Only the first and last forms carry values, since the other two take them from the store or
  // the dialog.
  for (const std::string &line :
       {call + values, "vorn run " + p.name + " IMAGE -o OUTPUT --last-values",
        "vorn run " + p.name + " IMAGE -o OUTPUT --interactive",
        "vorn run " + p.name + " IMAGE ... --out-dir DIR" + values}) {
    std::printf("%s", wrap(printable(line), "  ", &hanging).c_str());
  }

  // Prints one aligned table. proc is the procedure when defs are its arguments, so that index k
  // means the same in both; for return values it is nullptr, and the names appear without dashes.
  auto table = [](const char *title, const std::vector<ParamDef> &defs, const Procedure *proc) {
    size_t width = 0, type_width = 0;
    std::vector<std::string> names;
    for (size_t k = 0; k < defs.size(); ++k) {
      bool from_vorn = proc && host_supplied(*proc, k);
      std::string option = !proc || from_vorn             ? defs[k].name
                           : needs_arg_form(defs[k].name) ? "--arg " + defs[k].name + "="
                                                          : "--" + defs[k].name;
      names.push_back(printable(option));
      width = std::max(width, names.back().size());
      type_width = std::max(type_width, std::string(type_name(defs[k].type)).size());
    }
    std::printf("\n%s:\n", title);
    for (size_t k = 0; k < defs.size(); ++k) {
      // Both columns are padded to their widest entry plus two spaces, so all heads in a table
      // have the same length and the descriptions line up.
      std::string head =
          "  " + names[k] + std::string(width - names[k].size() + 2, ' ') +
          type_name(defs[k].type) +
          std::string(type_width - std::string(type_name(defs[k].type)).size() + 2, ' ');
      std::string text = printable(defs[k].description);
      if (proc && host_supplied(*proc, k)) {
        text += " (vorn passes it)";
      } else if (*type_words(defs[k].type)) {
        text += std::string(text.empty() ? "" : "; ") + type_words(defs[k].type);
      }
      std::string lines = wrap(text, std::string(head.size(), ' '));
      std::printf("%s%s", head.c_str(), lines.substr(head.size()).c_str());
    }
  };
  table("arguments", p.args, &p);
  if (!p.returns.empty()) table("returns", p.returns, nullptr);
  std::printf(
      "\nA non-interactive run needs every --NAME; --last-values (the values stored by the\n"
      "last interactive run that ended with OK) and --interactive (the dialog) take none.\n");
  // One clashing name is enough for the note, so the loop stops after printing it.
  for (size_t k = 0; k < p.args.size(); ++k) {
    if (!host_supplied(p, k) && needs_arg_form(p.args[k].name)) {
      std::printf(
          "An argument named like an option of vorn is given as --arg NAME=VALUE; the option\n"
          "itself stays vorn's.\n");
      break;
    }
  }
  if (std::string page = man_page_of(p); !page.empty()) {
    std::printf("What each argument does, with ranges and examples: %s.\n", page.c_str());
  }
}

#ifdef VORN_PROTOCOL_VERSION
constexpr int kProtocolVersion = VORN_PROTOCOL_VERSION;
#else
// Used when the build does not define VORN_PROTOCOL_VERSION.
constexpr int kProtocolVersion = 1;
#endif

int print_version() {
  std::printf("vorn %s\nprotocol version %d\nplug-in folders searched:\n", VORN_VERSION,
              kProtocolVersion);
  for (const std::string &dir : plug_in_directories()) std::printf("  %s\n", dir.c_str());
  return kExitOk;
}

int cmd_query(const std::vector<std::string> &args) {
  RunOptions o;
  std::vector<std::string> errors;
  if (!parse_options(args, CMD_QUERY, nullptr, o, errors)) return report_usage(errors);
  if (o.version) return print_version();
  if (o.help) {
    print_usage(stdout);
    return kExitOk;
  }
  // A --plug-in path joins the positional ones as the last, so both spellings take the same route
  // and can be combined.
  if (!o.plug_in.empty()) o.positional.push_back(o.plug_in);
  std::vector<Procedure> procs;
  if (o.positional.empty()) {
    procs = all_procedures(o.plug_in_settings);
    // all_procedures returns no error, so the signal has to be checked here; otherwise a search
    // cut short could pass for a complete list.
    if (interrupted()) return report(Error{ErrorKind::INTERRUPTED, "interrupted"});
  } else {
    for (const std::string &path : o.positional) {
      std::vector<Procedure> found;
      Error error;
      // The first plug-in that fails ends the command. Nothing has been printed by then, as the
      // listing starts only after the last one is read.
      if (!plug_in_procedures(path, o, found, error)) return report(error);
      procs.insert(procs.end(), found.begin(), found.end());
    }
  }
  // Finding nothing is not a failure: the status is still kExitOk.
  if (procs.empty()) std::printf("no procedures found\n");
  for (const Procedure &p : procs) print_procedure(p);
  return kExitOk;
}

int cmd_help(const std::vector<std::string> &args) {
  RunOptions o;
  std::vector<std::string> errors;
  if (!parse_options(args, CMD_HELP, nullptr, o, errors)) return report_usage(errors);
  if (o.version) return print_version();
  // Without a name, the overview starts with the usage text, so a bare --help needs no case of its
  // own.
  if (o.positional.empty()) {
    std::vector<Procedure> procs;
    Error error;
    if (o.plug_in.empty()) {
      procs = all_procedures(o.plug_in_settings);
      if (interrupted()) return report(Error{ErrorKind::INTERRUPTED, "interrupted"});
    } else if (!plug_in_procedures(o.plug_in, o, procs, error)) {
      return report(error);
    }
    print_overview(procs);
    return kExitOk;
  }
  for (size_t k = 0; k < o.positional.size(); ++k) {
    const std::string &name = o.positional[k];
    // Command names win over a procedure of the same name, and no plug-in is queried for them.
    if (name == "run" || name == "query" || name == "help") {
      print_usage(stdout);
      continue;
    }
    Procedure proc;
    Error error;
    // Names are handled one by one, so help for the earlier ones is already printed when a later
    // one fails.
    if (!find_procedure(name, o, proc, error)) return report(error);
    if (k > 0) std::printf("\n");
    print_procedure_help(proc);
  }
  return kExitOk;
}

}  // namespace vorn

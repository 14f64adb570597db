#include "cli.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <map>

#include "core/watchdog.h"
#include "suggest.h"

namespace vorn {

bool parse_int32(const std::string &text, int32_t &out) {
  const char *begin = text.data();
  const char *end = begin + text.size();
  if (begin != end && *begin == '+') ++begin;
  int32_t v = 0;
  auto [ptr, ec] = std::from_chars(begin, end, v, 10);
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
    if (!parse_int32(text.substr(start, comma == std::string::npos ? comma : comma - start), v)) {
      return false;
    }
    out.push_back(v);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out.size() == n;
}

bool all_digits(const std::string &text) {
  size_t k = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (k == text.size()) return false;
  for (; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return false;
  }
  return true;
}

bool takes_value(const std::string &opt) {
  static const char *const with_value[] = {
      "-o",      "--output",        "--select",  "--data-dir",  "--plug-in", "--gtkrc",
      "--gamma", "--color-cube",    "--out-dir", "--format",    "-j",        "--batch-item",
      "--jobs",  "--data-snapshot", "--timeout", "--max-pixels"};
  for (const char *o : with_value) {
    if (opt == o) return true;
  }
  return false;
}

bool is_flag(const std::string &opt) {
  static const char *const flags[] = {"--interactive", "--last-values", "--quiet", "--install-cmap",
                                      "--timings"};
  for (const char *o : flags) {
    if (opt == o) return true;
  }
  return false;
}

}  // namespace

bool parse_options(int argc, char **argv, bool run, RunOptions &o, std::string &error) {
  bool interactive = false, last_values = false;
  for (int k = 0; k < argc; ++k) {
    std::string arg = argv[k];
    if (arg.size() < 2 || arg[0] != '-' || arg == "--") {
      o.positional.push_back(arg);
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      return true;
    }
    std::string name = arg, value;
    bool has_value = false;
    if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    } else if (arg.rfind("-j", 0) == 0 && arg.size() > 2) {  // -j8, as make takes it
      name = "-j";
      value = arg.substr(2);
      has_value = true;
    }
    if (is_flag(name)) {
      if (has_value) {
        error = name + ": takes no value";
        return false;
      }
      if (name == "--interactive") interactive = true;
      if (name == "--last-values") last_values = true;
      if (name == "--quiet") o.quiet = true;
      if (name == "--install-cmap") o.prefs.install_cmap = 1;
      if (name == "--timings") o.timings = true;
      continue;
    }
    bool host_option = takes_value(name);
    bool procedure_option = run && !host_option && name.rfind("--", 0) == 0 && name.size() > 2;
    if (!host_option && !procedure_option) {
      error = "unknown option '" + arg + "'" + did_you_mean(name, host_option_names());
      return false;
    }
    if (!has_value) {
      if (k + 1 >= argc) {
        error = name + ": expected a value after it";
        return false;
      }
      value = argv[++k];
    }
    if (procedure_option) {
      o.named.emplace_back(name.substr(2), value);
    } else if (name == "-o" || name == "--output") {
      o.output = value;
    } else if (name == "--select") {
      std::vector<int32_t> v;
      if (!parse_list(value, 4, v) || v[0] < 0 || v[1] < 0 || v[2] < 1 || v[3] < 1) {
        error =
            "--select: expected X,Y,W,H (whole numbers, X and Y at least 0, W and H at "
            "least 1), got '" +
            value + "'";
        return false;
      }
      o.select = Rect{v[0], v[1], v[2], v[3]};
    } else if (name == "--data-dir") {
      o.data_dir = value;
    } else if (name == "--out-dir") {
      o.out_dir = value;
    } else if (name == "--format") {
      o.format = value;
    } else if (name == "-j" || name == "--jobs") {
      int32_t n = 0;
      if (!parse_int32(value, n) || n < 1) {
        error = name + ": expected a whole number of processes, at least 1, got '" + value + "'";
        return false;
      }
      o.jobs = static_cast<unsigned>(n);
    } else if (name == "--batch-item") {
      int32_t n = 0;
      if (!parse_int32(value, n) || n < 0) {
        error = "--batch-item: expected an index, got '" + value + "'";
        return false;
      }
      o.batch_item = n;
    } else if (name == "--data-snapshot") {
      o.data_snapshot = value;
    } else if (name == "--timeout") {
      double seconds = 0;
      if (!parse_float(value, seconds) || seconds <= 0) {
        error = "--timeout: expected a positive number of seconds, got '" + value + "'";
        return false;
      }
      set_plug_in_timeout(seconds);
    } else if (name == "--max-pixels") {
      uint64_t n = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n, 10);
      if (ec != std::errc() || end != value.data() + value.size() || n < 1) {
        error = "--max-pixels: expected a whole number of pixels, at least 1, got '" + value + "'";
        return false;
      }
      set_max_pixels(n);
    } else if (name == "--plug-in") {
      o.plug_in = value;
    } else if (name == "--gtkrc") {
      o.prefs.gtkrc = value;
    } else if (name == "--gamma") {
      if (!parse_float(value, o.prefs.gamma) || o.prefs.gamma <= 0) {
        error = "--gamma: expected a positive decimal number, got '" + value + "'";
        return false;
      }
    } else if (name == "--color-cube") {
      std::vector<int32_t> v;
      bool ok = parse_list(value, 4, v);
      for (int32_t shade : v) ok = ok && shade >= 0 && shade <= 255;
      if (!ok) {
        error =
            "--color-cube: expected R,G,B,GREY (whole numbers from 0 to 255), got '" + value + "'";
        return false;
      }
      for (size_t i = 0; i < 4; ++i) o.prefs.color_cube[i] = static_cast<uint32_t>(v[i]);
    }
  }
  if (interactive && last_values) {
    error = "--interactive and --last-values: choose one run mode";
    return false;
  }
  o.mode = interactive ? MODE_INTERACTIVE : last_values ? MODE_LAST_VALUES : MODE_NONINTERACTIVE;
  if (!run) return true;
  if (o.positional.size() < 2) {
    error = "expected a procedure and an image";
    return false;
  }
  o.procedure = o.positional[0];
  o.image = o.positional[1];
  if (!o.out_dir.empty()) return true;  // a batch; its plan checks the rest
  if (o.positional.size() > 2) {
    error = "several images (" + o.positional[1] + ", " + o.positional[2] +
            (o.positional.size() > 3 ? ", ..." : "") +
            ") need --out-dir DIR; -o OUTPUT names the output of one image";
    return false;
  }
  if (o.output.empty()) {
    error = "-o OUTPUT: the output file is missing (or --out-dir DIR)";
    return false;
  }
  return true;
}

std::vector<std::string> host_option_names() {
  return {"--output",      "--select",      "--data-dir",  "--plug-in",      "--gtkrc",
          "--gamma",       "--color-cube",  "--out-dir",   "--format",       "--jobs",
          "--interactive", "--last-values", "--quiet",     "--install-cmap", "--timings",
          "--help",        "--timeout",     "--max-pixels"};
}

bool host_supplied(const Procedure &p, size_t index) {
  return index == 0 || p.args[index].type == ARG_IMAGE || p.args[index].type == ARG_DRAWABLE;
}

bool procedure_args(const Procedure &p, const RunOptions &o, std::vector<ProcParam> &out,
                    std::string &error) {
  std::map<std::string, std::string> given;
  for (const auto &[name, value] : o.named) {
    size_t index = 0;
    while (index < p.args.size() && (p.args[index].name != name || host_supplied(p, index))) {
      ++index;
    }
    if (index == p.args.size()) {
      std::string names;
      std::vector<std::string> near = host_option_names();
      for (size_t k = 0; k < p.args.size(); ++k) {
        if (host_supplied(p, k)) continue;
        names += (names.empty() ? "--" : ", --") + p.args[k].name;
        near.push_back("--" + p.args[k].name);
      }
      std::string suggestion = did_you_mean("--" + name, near);
      error = "--" + name + ": " + p.name + " has no such argument" +
              (!suggestion.empty() ? suggestion
               : names.empty()     ? " (it takes none)"
                                   : " (it takes " + names + ")");
      return false;
    }
    given[name] = value;
  }
  out.clear();
  for (size_t k = 0; k < p.args.size(); ++k) {
    const ParamDef &def = p.args[k];
    ProcParam v;
    std::memset(&v, 0, sizeof v);
    v.type = def.type;
    if (k == 0) {
      v.data.d_int32 = o.mode;
    } else if (def.type == ARG_IMAGE) {
      v.data.d_int32 = kImageId;
    } else if (def.type == ARG_DRAWABLE) {
      v.data.d_int32 = kDrawableId;
    } else if (auto it = given.find(def.name); it != given.end()) {
      bool ok = def.type == ARG_FLOAT ? parse_float(it->second, v.data.d_float)
                                      : parse_int32(it->second, v.data.d_int32);
      if (!ok) {
        std::string expected = def.type == ARG_FLOAT ? "a finite decimal number"
                               : all_digits(it->second)
                                   ? "a whole number from -2147483648 to 2147483647"
                                   : "a whole number";
        error = "--" + def.name + ": expected " + expected + ", got '" + it->second + "'";
        return false;
      }
    } else if (o.mode == MODE_NONINTERACTIVE) {
      error = "--" + def.name + ": missing; " + p.name + " needs it when run non-interactively (" +
              type_name(def.type) + ": " + def.description + ")";
      return false;
    }
    out.push_back(v);
  }
  return true;
}

}  // namespace vorn

/*
 * Turns a procedure's error status into one sentence, built from the run mode, the values sent and
 * the man page the caller looked up. refusal_message picks the wording and leans on sent_values
 * and value_options, which both skip the arguments host_supplied marks, so the user reads only
 * about values they can give. The only outside state read is whether a man page file is readable.
 */
#include "refusal.h"

#include <unistd.h>

#include <charconv>

#include "cli.h"

namespace vorn {

namespace {

// The shortest text that reads back as v: 30, 45.5, 1e+20.
std::string number_text(double v) {
  char text[32];
  auto [end, ec] = std::to_chars(text, text + sizeof text, v);
  return ec == std::errc() ? std::string(text, end) : std::to_string(v);
}

std::string value_text(const ProcParam &p) {
  if (p.type == ARG_FLOAT) return number_text(p.data.d_float);
  return std::to_string(p.data.d_int32);
}

// "a, b and c".
std::string join_and(const std::vector<std::string> &words) {
  std::string out;
  for (size_t k = 0; k < words.size(); ++k) {
    // For three words, k = 1 puts ", " before the second and k = 2 puts " and " before the last.
    if (k > 0) out += k + 1 == words.size() ? " and " : ", ";
    out += words[k];
  }
  return out;
}

std::string option_of(const Procedure &proc, size_t k) {
  return needs_arg_form(proc.args[k].name) ? "--arg " + proc.args[k].name + "=VALUE"
                                           : "--" + proc.args[k].name;
}

bool readable(const std::string &path) {
  return access(path.c_str(), R_OK) == 0;
}

}  // namespace

std::string sent_values(const Procedure &proc, const std::vector<ProcParam> &args) {
  std::string out;
  // Names and values pair up by index, so the shorter list ends the loop; empty args give an empty
  // string.
  for (size_t k = 0; k < proc.args.size() && k < args.size(); ++k) {
    if (host_supplied(proc, k)) continue;
    out += (out.empty() ? "" : ", ") + proc.args[k].name + " " + value_text(args[k]);
  }
  return out;
}

std::string value_options(const Procedure &proc) {
  std::vector<std::string> options;
  for (size_t k = 0; k < proc.args.size(); ++k) {
    if (!host_supplied(proc, k)) options.push_back(option_of(proc, k));
  }
  return join_and(options);
}

std::string man_page_of(const Procedure &proc) {
  std::string name = proc.name.rfind("plug_in_", 0) == 0 ? proc.name.substr(8) : proc.name;
  // A slash in the name would make the lookup leave the folders meant for it.
  if (name.empty() || name.find('/') != std::string::npos) return "";
  std::string page = "vorn-" + name;
  size_t slash = proc.plug_in.rfind('/');
  std::string dir = slash == std::string::npos ? "." : proc.plug_in.substr(0, slash);
  // Installed: PREFIX/lib/vorn/plug-ins (or PREFIX/lib/TRIPLET/vorn/plug-ins).
  const std::string installed = "/vorn/plug-ins";
  std::vector<std::string> places = {dir + "/" + page + ".1"};
  if (dir.size() > installed.size() &&
      dir.compare(dir.size() - installed.size(), installed.size(), installed) == 0) {
    // The search runs backwards from where the installed suffix starts, so a TRIPLET folder in
    // between is stepped over. For /usr/lib/vorn/plug-ins it starts at 8 and finds "/lib" at 4,
    // which leaves /usr as the prefix.
    size_t lib = dir.rfind("/lib", dir.size() - installed.size());
    if (lib != std::string::npos)
      places.push_back(dir.substr(0, lib) + "/share/man/man1/" + page + ".1");
  }
  for (const std::string &place : places) {
    if (readable(place)) return page + "(1)";
  }
  return "";
}

std::string no_values_stored(const Procedure &proc) {
  return "no values are stored for " + proc.name +
         " yet: run it once with --interactive and press OK, or give " + value_options(proc);
}

// Each branch returns, so the order decides the wording. An interactive run is answered first,
// whatever its status, and missing stored values come before the general refusal, which would
// otherwise blame values that were never there.
std::string refusal_message(const Procedure &proc, const Refusal &r) {
  // Empty args count as a non-interactive run, which also keeps args[0] from being read out of
  // bounds.
  int32_t mode = r.args.empty() ? MODE_NONINTERACTIVE : r.args[0].data.d_int32;
  std::string see = r.man_page.empty() ? "" : "; see " + r.man_page;
  if (mode == MODE_INTERACTIVE)
    return "the dialog was cancelled (or the filter failed); nothing written";
  // Given every value, a run needs nothing stored: a lookup then is the plug-in's own affair.
  if (r.status == RESULT_CALL_ERROR && r.nothing_stored && mode != MODE_NONINTERACTIVE) {
    return no_values_stored(proc);
  }
  if (r.status == RESULT_CALL_ERROR) {
    if (mode == MODE_LAST_VALUES) {
      return proc.name + " refused the values stored by its last interactive run (--last-values)" +
             see;
    }
    std::string values = sent_values(proc, r.args);
    return proc.name + " refused its arguments" + (values.empty() ? "" : ": " + values) + see;
  }
  // Call errors have all returned by now; an empty list of values drops the "with" part.
  std::string with = mode == MODE_LAST_VALUES ? "the stored values" : sent_values(proc, r.args);
  if (r.status == RESULT_EXEC_ERROR) {
    return proc.name + " failed" + (with.empty() ? "" : " with " + with) +
           " (it returned RESULT_EXEC_ERROR, its word for a failed run); nothing written" + see;
  }
  return proc.name + " returned the status " + std::to_string(r.status) +
         ", which is none of success, refused arguments or failure; nothing written";
}

}  // namespace vorn

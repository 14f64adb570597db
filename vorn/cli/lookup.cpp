/*
 * Looks a procedure up by exact name, in the plug-in given or among all found, and words the
 * failures for the user. The commands pass the filled Error on to report.
 */
#include "lookup.h"

#include "base/signals.h"
#include "suggest.h"

namespace vorn {

bool plug_in_procedures(const std::string &path, const RunOptions &o, std::vector<Procedure> &out,
                        Error &error) {
  if (registrations(path, o.plug_in_settings, out, error)) return true;
  // Only the message is extended; the kind from registrations stays and decides the exit status.
  error.message = "the plug-in " + path + " could not be queried: " + error.message;
  return false;
}

bool find_procedure(const std::string &name, const RunOptions &o, Procedure &out, Error &error) {
  std::vector<Procedure> procs;
  if (!o.plug_in.empty()) {
    if (!plug_in_procedures(o.plug_in, o, procs, error)) return false;
  } else {
    procs = all_procedures(o.plug_in_settings);
    if (interrupted()) {
      error = {ErrorKind::INTERRUPTED, "interrupted while looking for plug-ins"};
      return false;
    }
  }
  for (Procedure &p : procs) {
    // The first match wins. Moving out of procs is fine because the function returns at once.
    if (p.name == name) {
      out = std::move(p);
      return true;
    }
  }
  std::string names;
  std::vector<std::string> all;
  for (const Procedure &p : procs) {
    names += (names.empty() ? "" : ", ") + p.name;
    all.push_back(p.name);
  }
  std::string suggestion = did_you_mean(name, all);
  // A close name is preferred; the full list appears only when there is no suggestion.
  error = {ErrorKind::USAGE, "no procedure '" + name + "'" +
                                 (!suggestion.empty() ? suggestion
                                  : names.empty()     ? "; no plug-ins were found"
                                                      : " (there are: " + names + ")")};
  return false;
}

}  // namespace vorn

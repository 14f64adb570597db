// lookup.h: finding the procedure a command names among the plug-ins found.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "cli.h"
#include "core/registry.h"

namespace vorn {

// registrations() for a plug-in the user named, its error saying which plug-in failed.
bool plug_in_procedures(const std::string &path, const RunOptions &o, std::vector<Procedure> &out,
                        Error &error);

// The procedure called name, in the plug-in o.plug_in or else among all found. False with
// NOT_FOUND, PLUG_IN or INTERRUPTED when the plug-in could not be queried, USAGE (with the
// nearest names) when no procedure has that name.
bool find_procedure(const std::string &name, const RunOptions &o, Procedure &out, Error &error);

}  // namespace vorn

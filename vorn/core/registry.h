// registry.h: procedures, where plug-ins are found, and the cache of their registrations.
//
// Plug-ins are looked for with --plug-in PATH alone, else in every directory of
// $VORN_PLUG_IN_PATH (colon-separated; relative entries are ignored with a warning), then the
// build's plug-in directory for a vorn in its build tree, else the install directory beside
// the program (locations.h); every executable file there that the user can trust
// (trusted_files.h) is a plug-in, the others are skipped with a warning. A plug-in is
// queried once;
// its registrations are cached keyed by its path, size and modification time, in
// $XDG_CACHE_HOME/vorn (else ~/.cache/vorn). A cache that cannot be read is ignored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "plug_in_process.h"
#include "procedure.h"

namespace vorn {

std::vector<std::string> plug_in_directories();
std::vector<std::string> plug_ins_in(const std::string &dir);

// The procedures a plug-in registers, from the cache or by querying it. False with
// NOT_FOUND when path does not exist, PLUG_IN when the query failed, INTERRUPTED.
bool registrations(const std::string &path, const PlugInSettings &settings,
                   std::vector<Procedure> &out, Error &error);

// Every procedure of the plug-ins in plug_in_directories(); a plug-in that cannot be
// queried gets a warning and is skipped. An earlier directory's procedure hides a later one
// of the same name.
std::vector<Procedure> all_procedures(const PlugInSettings &settings);

}  // namespace vorn

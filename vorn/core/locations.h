// locations.h: where vorn looks for plug-ins when neither --plug-in nor $VORN_PLUG_IN_PATH
// says: beside the program it runs as, so that an install under any prefix finds its own.
#pragma once

#include <string>
#include <vector>

namespace vorn {

// The directory of the running program, symbolic links resolved ("" when unknown).
std::string program_directory();

// The build's plug-in directory for a vorn that runs from its build tree; otherwise the
// install's, found relative to the program's directory.
std::vector<std::string> default_plug_in_directories();

}  // namespace vorn

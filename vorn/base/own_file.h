// own_file.h: reading the host's own small files (stored values, the registration cache).
// Opened without waiting (a FIFO planted there cannot hang vorn), only regular files, and
// never more than a bound: anything else is refused without being read.
#pragma once

#include <cstdint>
#include <string>

namespace vorn {

enum class OwnFile { MISSING, READ, REFUSED };

// Reads path into out when it is a regular file of at most max_bytes. REFUSED (with why)
// for a file that is not regular, too large or unreadable; MISSING when there is none.
OwnFile read_own_file(const std::string &path, uint64_t max_bytes, std::string &out,
                      std::string &why);

// $name when it is an absolute path (the XDG rules ignore relative ones), else $HOME/fallback
// when HOME is absolute, else "": there is no folder of the user's to use, and the current
// folder, where anyone who can write there could plant files, is never taken instead.
std::string user_folder(const char *name, const char *fallback);

}  // namespace vorn

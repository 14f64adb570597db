// Writing a file atomically: a temporary file beside the target, renamed over it only when
// complete, removed otherwise. Failures come back as messages naming the target, for the
// caller to throw as its own error type.
#pragma once

#include <string>

namespace imagefile {

// Removed (and closed) unless replace_with renamed it into place.
struct TempFile {
  std::string path;
  int fd = -1;
  TempFile() = default;
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;
  ~TempFile();
};

// Creates TEMP in TARGET's folder, named after TARGET. Empty on success, else
// "TARGET: cannot create a temporary file in DIR: reason".
std::string create_temp_beside(const std::string &target, TempFile &temp);

// Closes TEMP and renames it over TARGET. Empty on success, else "TARGET: cannot write: ..."
// or "TARGET: cannot replace the file: ..."; TEMP is then removed.
std::string replace_with(TempFile &temp, const std::string &target);

}  // namespace imagefile

// atomic_file.h: the one way a file is replaced (an output image of the host or of the
// codecs, the host's stored values and registration cache). The new contents go into a
// file in the target's folder that nobody else can reach: an unnamed one (O_TMPFILE) where
// the file system has them, else one created exclusively under a short random name. It is
// written through its descriptor only, synced, linked and renamed over the target with the
// termination signals held, and the folder is synced. Failures come back as messages naming
// the target, for the caller to report as its own error type.
#pragma once

#include <sys/types.h>

#include <string>

namespace imagefile {

struct AtomicFile {
  std::string target;  // as given
  std::string dir;     // its folder, "." for a bare name
  std::string base;    // its last part
  int dir_fd = -1;
  int fd = -1;            // write the new contents here, and only here (it reads too)
  std::string temp_name;  // in dir: the named temporary while there is one
  bool committed = false;
  AtomicFile() = default;
  AtomicFile(const AtomicFile &) = delete;
  AtomicFile &operator=(const AtomicFile &) = delete;
  ~AtomicFile();  // closes, and removes the temporary unless committed
};

// The permission bits a new file gets under the current umask (0666 & ~umask).
mode_t new_file_mode();

// Opens the temporary for target, whose permission bits will be mode. Empty on success, else
// "TARGET: cannot create a temporary file in DIR: reason".
std::string atomic_begin(AtomicFile &file, const std::string &target, mode_t mode);

// The named temporary's path, while there is one (the fallback's, from atomic_begin on);
// empty while the file has no name.
std::string temp_path(const AtomicFile &file);

// Syncs the temporary and renames it over the target, then syncs the folder. SIGINT,
// SIGTERM and SIGHUP are held from the check of cancelled (when given) to the end of the
// rename: a signal that came before fails it ("TARGET: interrupted"), one that comes later
// finds the file in place. Empty on success, else "TARGET: reason"; the temporary is then
// removed when the AtomicFile goes.
std::string atomic_commit(AtomicFile &file, bool (*cancelled)() = nullptr);

}  // namespace imagefile

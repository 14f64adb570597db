// atomic_file.h: the one way the host replaces a file (an output image, stored values, the
// registration cache). The new contents go into a file in the target's folder that nobody
// else can reach: an unnamed one (O_TMPFILE) where the file system has them, else one
// created exclusively under a short random name. It is written through its descriptor only,
// synced, given its name by one rename, and the folder is synced. Until the rename a signal
// removes only the temporary; once the rename is done the file is in place whatever comes.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "fd.h"

namespace vorn {

struct AtomicFile {
  std::string target;  // as given
  std::string dir;     // its folder, "." for a bare name
  std::string base;    // its last part
  wire::UniqueFd dir_fd;
  wire::UniqueFd fd;      // write the new contents here, and only here
  std::string temp_name;  // in dir: the named temporary while there is one
  bool committed = false;
  AtomicFile() = default;
  AtomicFile(const AtomicFile &) = delete;
  AtomicFile &operator=(const AtomicFile &) = delete;
  ~AtomicFile();  // removes the temporary unless committed
};

// The permission bits a new file gets under the current umask (0666 & ~umask).
mode_t new_file_mode();

// Opens the temporary for target, whose permission bits will be mode. False with the reason.
bool atomic_begin(AtomicFile &file, const std::string &target, mode_t mode, std::string &error);

// Syncs the temporary, renames it over the target and syncs the folder. A signal that came
// before the rename makes it fail ("interrupted") and removes the temporary; one that comes
// during or after it waits until the file is in place. False with the reason.
bool atomic_commit(AtomicFile &file, std::string &error);

// Writes all of bytes to fd, resuming after short writes and EINTR. False with errno set.
bool write_all(int fd, const void *data, size_t size);

// atomic_begin, the bytes, atomic_commit.
bool write_file_atomically(const std::string &target, std::string_view bytes, mode_t mode,
                           std::string &error);

}  // namespace vorn

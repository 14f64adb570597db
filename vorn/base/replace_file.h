// replace_file.h: the host's use of the one atomic file write (imagefile/atomic_file.h), tied
// to its signal handler: a named temporary is the file the handler removes, and a signal that
// came before the rename cancels it. Messages leave out the target's name, which the callers
// give themselves.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "atomic_file.h"

namespace vorn {

struct AtomicFile {
  imagefile::AtomicFile file;
  AtomicFile() = default;
  AtomicFile(const AtomicFile &) = delete;
  AtomicFile &operator=(const AtomicFile &) = delete;
  ~AtomicFile();  // the handler forgets the temporary that goes with it
  int fd() const { return file.fd; }
};

using imagefile::new_file_mode;

bool atomic_begin(AtomicFile &file, const std::string &target, mode_t mode, std::string &error);
// "interrupted" when a signal came before the rename.
bool atomic_commit(AtomicFile &file, std::string &error);

// Writes all of bytes to fd, in pieces of at most 1 MiB, resuming after short writes and
// EINTR; the writeback of a file's pieces starts as they are written. False with errno set.
bool write_all(int fd, const void *data, size_t size);

// atomic_begin, the bytes, atomic_commit.
bool write_file_atomically(const std::string &target, std::string_view bytes, mode_t mode,
                           std::string &error);

}  // namespace vorn

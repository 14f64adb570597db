#include "base/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "signals.h"

namespace vorn {
namespace {

// imagefile's messages start with the target, which vorn's callers name themselves.
bool failed(const AtomicFile &file, const std::string &message, std::string &error) {
  const std::string prefix = file.file.target + ": ";
  error = message.rfind(prefix, 0) == 0 ? message.substr(prefix.size()) : message;
  return false;
}

bool cancelled() {
  return interrupted();
}

}  // namespace

AtomicFile::~AtomicFile() {
  if (!file.temp_name.empty()) set_temporary_output(nullptr);
}

bool atomic_begin(AtomicFile &file, const std::string &target, mode_t mode, std::string &error) {
  std::string message = imagefile::atomic_begin(file.file, target, mode);
  if (!message.empty()) return failed(file, message, error);
  // Where the file system has no unnamed files, the handler removes the named one.
  if (std::string named = imagefile::temp_path(file.file); !named.empty()) {
    set_temporary_output(named.c_str());
  }
  return true;
}

bool atomic_commit(AtomicFile &file, std::string &error) {
  std::string message = imagefile::atomic_commit(file.file, cancelled);
  set_temporary_output(nullptr);
  return message.empty() || failed(file, message, error);
}

bool write_all(int fd, const void *data, size_t size) {
  // At most 1 MiB a call: a larger write into the page cache of a new file costs ten times as
  // much here (22 MB: 9 ms in pieces of 1 MiB, 105 ms in pieces of 2 MiB or in one).
  constexpr size_t kMaxWrite = 1 << 20;
  const char *p = static_cast<const char *>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, std::min(size, kMaxWrite));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
    // The piece starts on its way to the disk now, beside the next ones, so that the sync
    // before the rename finds little left to do (22 MB: 13 ms written and synced, not 17).
    // Only a head start: a pipe or a memory file refuses it, and nothing changes.
    sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  return true;
}

bool write_file_atomically(const std::string &target, std::string_view bytes, mode_t mode,
                           std::string &error) {
  AtomicFile file;
  if (!atomic_begin(file, target, mode, error)) return false;
  if (!write_all(file.fd(), bytes.data(), bytes.size())) {
    error = std::string("cannot write: ") + std::strerror(errno);
    return false;
  }
  return atomic_commit(file, error);
}

}  // namespace vorn

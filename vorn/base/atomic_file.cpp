#include "atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "signals.h"

namespace vorn {
namespace {

std::string errno_text(int e) {
  return std::strerror(e);
}

// ".vorn-" and ten random letters: short, so that it fits beside a name of any length.
std::string random_name() {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  std::string name = ".vorn-";
  for (int k = 0; k < 10; ++k) name.push_back(letters[random() % (sizeof letters - 1)]);
  return name;
}

std::string full_path(const AtomicFile &file, const std::string &name) {
  return file.dir == "." && file.target.find('/') == std::string::npos ? name
                                                                        : file.dir + "/" + name;
}

// Blocks the signals whose handler removes the temporary, for the few calls that must not be
// torn apart (the rename and the forgetting of the temporary's name).
struct SignalsHeld {
  sigset_t old{};
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &old);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

// Gives the unnamed file a name in the folder; the name is the temporary's from then on.
bool link_unnamed(AtomicFile &file, std::string &error) {
  std::string proc = "/proc/self/fd/" + std::to_string(file.fd.get());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = random_name();
    int r = linkat(AT_FDCWD, proc.c_str(), file.dir_fd.get(), name.c_str(), AT_SYMLINK_FOLLOW);
    if (r != 0 && errno == ENOENT) {  // no /proc: only with the capability to name by fd
      r = linkat(file.fd.get(), "", file.dir_fd.get(), name.c_str(), AT_EMPTY_PATH);
    }
    if (r == 0) {
      file.temp_name = name;
      set_temporary_output(full_path(file, name).c_str());
      return true;
    }
    if (errno != EEXIST) break;
  }
  error = "cannot give the new file a name in " + file.dir + ": " + errno_text(errno);
  return false;
}

}  // namespace

AtomicFile::~AtomicFile() {
  if (committed || temp_name.empty() || !dir_fd) return;
  unlinkat(dir_fd.get(), temp_name.c_str(), 0);
  set_temporary_output(nullptr);
}

mode_t new_file_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

bool write_all(int fd, const void *data, size_t size) {
  const char *p = static_cast<const char *>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool atomic_begin(AtomicFile &file, const std::string &target, mode_t mode, std::string &error) {
  file.target = target;
  size_t slash = target.rfind('/');
  file.dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  file.base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (file.base.empty() || file.base == "." || file.base == "..") {
    error = "not a file name";
    return false;
  }
  file.dir_fd.reset(open(file.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!file.dir_fd) {
    error = "cannot open the folder " + file.dir + ": " + errno_text(errno);
    return false;
  }
  file.fd.reset(openat(file.dir_fd.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (!file.fd) {
    int e = errno;
    // Only a file system without unnamed files falls back; other errors are the folder's.
    if (e != EOPNOTSUPP && e != EISDIR && e != EINVAL) {
      error = "cannot make a file in " + file.dir + ": " + errno_text(e);
      return false;
    }
    for (int attempt = 0; attempt < 100 && !file.fd; ++attempt) {
      std::string name = random_name();
      file.fd.reset(openat(file.dir_fd.get(), name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (file.fd) {
        file.temp_name = name;
        set_temporary_output(full_path(file, name).c_str());
      } else if (errno != EEXIST) {
        break;
      }
    }
    if (!file.fd) {
      error = "cannot make a temporary file in " + file.dir + ": " + errno_text(errno);
      return false;
    }
  }
  if (fchmod(file.fd.get(), mode & 07777) != 0) {
    error = "cannot set the new file's permissions: " + errno_text(errno);
    return false;
  }
  return true;
}

bool atomic_commit(AtomicFile &file, std::string &error) {
  if (fsync(file.fd.get()) != 0) {
    error = "cannot write: " + errno_text(errno);
    return false;
  }
  {
    SignalsHeld held;
    if (interrupted()) {
      error = "interrupted";
      return false;
    }
    if (file.temp_name.empty() && !link_unnamed(file, error)) return false;
    if (renameat(file.dir_fd.get(), file.temp_name.c_str(), file.dir_fd.get(),
                 file.base.c_str()) != 0) {
      error = "cannot rename the new file to " + file.target + ": " + errno_text(errno);
      return false;
    }
    file.committed = true;
    set_temporary_output(nullptr);
  }
  // The name is in place; a sync of the folder makes it last through a crash (best effort:
  // some file systems cannot sync a folder, and the file itself is synced already).
  fsync(file.dir_fd.get());
  return true;
}

bool write_file_atomically(const std::string &target, std::string_view bytes, mode_t mode,
                           std::string &error) {
  AtomicFile file;
  if (!atomic_begin(file, target, mode, error)) return false;
  if (!write_all(file.fd.get(), bytes.data(), bytes.size())) {
    error = "cannot write: " + errno_text(errno);
    return false;
  }
  return atomic_commit(file, error);
}

}  // namespace vorn

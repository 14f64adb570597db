#include "atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace imagefile {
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

// Holds the signals that end a program, for the calls that must not be torn apart.
struct SignalsHeld {
  sigset_t old{};
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &old);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
  SignalsHeld(const SignalsHeld &) = delete;
  SignalsHeld &operator=(const SignalsHeld &) = delete;
};

// Gives the unnamed file a name in the folder; from then on it is the temporary's.
std::string link_unnamed(AtomicFile &file) {
  std::string proc = "/proc/self/fd/" + std::to_string(file.fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = random_name();
    int r = linkat(AT_FDCWD, proc.c_str(), file.dir_fd, name.c_str(), AT_SYMLINK_FOLLOW);
    if (r != 0 && errno == ENOENT) {  // no /proc: only with the capability to link by fd
      r = linkat(file.fd, "", file.dir_fd, name.c_str(), AT_EMPTY_PATH);
    }
    if (r == 0) {
      file.temp_name = name;
      return {};
    }
    if (errno != EEXIST) break;
  }
  return file.target + ": cannot give the new file a name in " + file.dir + ": " +
         errno_text(errno);
}

}  // namespace

AtomicFile::~AtomicFile() {
  if (!committed && !temp_name.empty() && dir_fd >= 0) unlinkat(dir_fd, temp_name.c_str(), 0);
  if (fd >= 0) close(fd);
  if (dir_fd >= 0) close(dir_fd);
}

mode_t new_file_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

std::string temp_path(const AtomicFile &file) {
  if (file.temp_name.empty()) return {};
  return file.target.find('/') == std::string::npos ? file.temp_name
                                                    : file.dir + "/" + file.temp_name;
}

std::string atomic_begin(AtomicFile &file, const std::string &target, mode_t mode) {
  file.target = target;
  size_t slash = target.rfind('/');
  file.dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  file.base = slash == std::string::npos ? target : target.substr(slash + 1);
  const std::string failed = target + ": cannot create a temporary file in " + file.dir + ": ";
  if (file.base.empty() || file.base == "." || file.base == "..") return failed + "not a file name";
  file.dir_fd = open(file.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (file.dir_fd < 0) return failed + errno_text(errno);
  file.fd = openat(file.dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (file.fd < 0) {
    // Only a file system without unnamed files falls back; other errors are the folder's.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
      return failed + errno_text(errno);
    for (int attempt = 0; attempt < 100 && file.fd < 0; ++attempt) {
      std::string name = random_name();
      file.fd = openat(file.dir_fd, name.c_str(),
                       O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (file.fd >= 0) {
        file.temp_name = name;
      } else if (errno != EEXIST) {
        break;
      }
    }
    if (file.fd < 0) return failed + errno_text(errno);
  }
  if (fchmod(file.fd, mode & 07777) != 0) {
    return target + ": cannot set the new file's permissions: " + errno_text(errno);
  }
  return {};
}

std::string atomic_commit(AtomicFile &file, bool (*cancelled)()) {
  if (fsync(file.fd) != 0) return file.target + ": cannot write: " + errno_text(errno);
  {
    SignalsHeld held;
    if (cancelled && cancelled()) return file.target + ": interrupted";
    if (file.temp_name.empty()) {
      if (std::string error = link_unnamed(file); !error.empty()) return error;
    }
    if (renameat(file.dir_fd, file.temp_name.c_str(), file.dir_fd, file.base.c_str()) != 0) {
      return file.target + ": cannot replace the file: " + errno_text(errno);
    }
    file.committed = true;
  }
  // The name is in place; a sync of the folder makes it last through a crash (best effort:
  // some file systems cannot sync a folder, and the file itself is synced already).
  fsync(file.dir_fd);
  return {};
}

}  // namespace imagefile

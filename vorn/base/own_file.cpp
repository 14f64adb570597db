/*
 * Reads a small file whole through one descriptor, so that the type and size checked are those of
 * the file read, and picks a folder from the environment.
 */
#include "own_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fd.h"

namespace vorn {

OwnFile read_own_file(const std::string &path, uint64_t max_bytes, std::string &out,
                      std::string &why) {
  wire::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return OwnFile::MISSING;
    why = std::strerror(errno);
    return OwnFile::REFUSED;
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0) {
    why = std::strerror(errno);
    return OwnFile::REFUSED;
  }
  if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
    return OwnFile::REFUSED;
  }
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > max_bytes) {
    why = "larger than " + std::to_string(max_bytes) + " bytes";
    return OwnFile::REFUSED;
  }
  // One byte more than the size said, to see a file that grew meanwhile.
  out.assign(static_cast<size_t>(st.st_size) + 1, '\0');
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = read(fd.get(), out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::strerror(errno);
      return OwnFile::REFUSED;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  // For a file of 10 bytes the buffer holds 11: done reaches 11 only when the file grew after
  // fstat.
  if (done > static_cast<size_t>(st.st_size)) {
    why = "changed while it was read";
    return OwnFile::REFUSED;
  }
  // Drops the spare byte, and more when the file shrank: 10 bytes by fstat but 7 read leave 7.
  out.resize(done);
  return OwnFile::READ;
}

std::string user_folder(const char *name, const char *fallback) {
  // An empty variable fails the slash test as a relative path does, and HOME is tried next.
  if (const char *v = std::getenv(name); v && v[0] == '/') return v;
  if (const char *home = std::getenv("HOME"); home && home[0] == '/') {
    return std::string(home) + "/" + fallback;
  }
  return "";
}

}  // namespace vorn

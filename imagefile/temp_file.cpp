/*
 * The caller fills a TempFile through create_temp_beside, writes through its fd, then hands it to
 * replace_with. Ownership lies in the two fields: a negative fd means nothing to close and an
 * empty path nothing to unlink, so the destructor cleans up correctly after success or failure at
 * any step.
 */
#include "temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

namespace imagefile {

TempFile::~TempFile() {
  if (fd >= 0) ::close(fd);
  if (!path.empty()) ::unlink(path.c_str());
}

std::string create_temp_beside(const std::string &target, TempFile &temp) {
  const std::filesystem::path target_path(target);
  std::filesystem::path dir = target_path.parent_path();
  if (dir.empty()) dir = ".";
  // Shared by the whole process, so threads writing the same target try different names; the pid
  // tells processes apart.
  static std::atomic<unsigned> serial{0};
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Appended piecewise: GCC 12 at -O3 warns falsely (-Wrestrict) on "." + std::string.
    std::string name = ".";
    name += target_path.filename().string();
    name += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + "-" +
            std::to_string(random() % 1000000);
    const std::string path = (dir / name).string();
    // 0666 so that the final file gets the usual permissions under the caller's umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      temp.path = path;
      temp.fd = fd;
      return {};
    }
    // Only a name already taken is worth another try, with the next serial.
    if (errno != EEXIST)
      return target + ": cannot create a temporary file in " + dir.string() + ": " +
             std::strerror(errno);
  }
  return target + ": cannot create a temporary file in " + dir.string();
}

std::string replace_with(TempFile &temp, const std::string &target) {
  const int fd = temp.fd;
  // Given up before the close, so that the destructor cannot close the same number again after a
  // failure.
  temp.fd = -1;
  if (::close(fd) != 0) return target + ": cannot write: " + std::strerror(errno);
  if (::rename(temp.path.c_str(), target.c_str()) != 0)
    return target + ": cannot replace the file: " + std::strerror(errno);
  temp.path.clear();  // now the target itself
  return {};
}

}  // namespace imagefile

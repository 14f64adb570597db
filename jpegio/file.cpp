// Writing a JPEG file atomically: a temporary file beside the target, renamed over it only
// when complete.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "jpegio.h"

namespace jpegio {
namespace {

// Removed unless it was renamed into place.
struct TempFile {
  std::string path;
  int fd = -1;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

TempFile temp_beside(const std::string &target) {
  const std::filesystem::path target_path(target);
  std::filesystem::path dir = target_path.parent_path();
  if (dir.empty()) dir = ".";
  static std::atomic<unsigned> serial{0};
  std::random_device random;
  TempFile temp;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = ".";
    name += target_path.filename().string();
    name += ".jpegio-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + "-" +
            std::to_string(random() % 1000000);
    std::string path = (dir / name).string();
    // 0666: the final file gets the usual permissions under the caller's umask.
    temp.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (temp.fd >= 0) {
      temp.path = std::move(path);
      return temp;
    }
    if (errno != EEXIST) break;
  }
  throw Error(target + ": cannot create a temporary file in " + dir.string() + ": " +
              std::strerror(errno));
}

}  // namespace

void write_jpeg_file(const std::string &path, const ImageView &image, const Metadata &metadata,
                     const EncodeOptions &options) {
  TempFile temp = temp_beside(path);
  write_jpeg(temp.fd, path, image, metadata, options);
  const int fd = temp.fd;
  temp.fd = -1;
  if (::close(fd) != 0) throw Error(path + ": cannot write: " + std::strerror(errno));
  if (::rename(temp.path.c_str(), path.c_str()) != 0)
    throw Error(path + ": cannot replace the file: " + std::strerror(errno));
  temp.path.clear();
}

}  // namespace jpegio

// The public write calls: to a descriptor, to memory, and atomically to a path.
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "encode.h"
#include "pngio.h"

namespace pngio {
namespace {

std::string errno_text(int error) {
  return std::strerror(error);
}

// Writes every piece, resuming after short writes and interruptions.
void write_all(int fd, const std::string &name, std::span<const detail::Piece> pieces) {
  constexpr size_t kMaxIov = 16;
  for (size_t first = 0; first < pieces.size(); first += kMaxIov) {
    iovec iov[kMaxIov];
    size_t count = 0;
    for (const detail::Piece &piece :
         pieces.subspan(first, std::min(kMaxIov, pieces.size() - first)))
      if (!piece.empty()) iov[count++] = {const_cast<uint8_t *>(piece.data()), piece.size()};
    iovec *at = iov;
    while (count > 0) {
      const ssize_t n = ::writev(fd, at, static_cast<int>(count));
      if (n < 0) {
        if (errno == EINTR) continue;
        throw Error(name + ": cannot write: " + errno_text(errno));
      }
      size_t left = static_cast<size_t>(n);
      while (count > 0 && left >= at->iov_len) {
        left -= at->iov_len;
        ++at;
        --count;
      }
      if (count > 0) {
        at->iov_base = static_cast<uint8_t *>(at->iov_base) + left;
        at->iov_len -= left;
      }
    }
  }
}

// A file created beside the output; removed unless it was renamed into place.
struct TempFile {
  std::string path;
  int fd = -1;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

void create_temp_beside(const std::string &target, TempFile &temp) {
  const std::filesystem::path target_path(target);
  std::filesystem::path dir = target_path.parent_path();
  if (dir.empty()) dir = ".";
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
      return;
    }
    if (errno != EEXIST)
      throw Error(target + ": cannot create a temporary file in " + dir.string() + ": " +
                  errno_text(errno));
  }
  throw Error(target + ": cannot create a temporary file in " + dir.string());
}

}  // namespace

void write_png(int fd, const std::string &name, const ImageView &image,
               const WriteOptions &options) {
  detail::encode(name, image, options,
                 [&](std::span<const detail::Piece> pieces) { write_all(fd, name, pieces); });
}

std::vector<uint8_t> encode_png(const ImageView &image, const WriteOptions &options) {
  std::vector<uint8_t> file;
  detail::encode("(memory)", image, options, [&](std::span<const detail::Piece> pieces) {
    for (const detail::Piece &piece : pieces) file.insert(file.end(), piece.begin(), piece.end());
  });
  return file;
}

void write_png_file(const std::string &path, const ImageView &image, const WriteOptions &options) {
  TempFile temp;
  create_temp_beside(path, temp);
  write_png(temp.fd, path, image, options);
  const int fd = temp.fd;
  temp.fd = -1;
  if (::close(fd) != 0) throw Error(path + ": cannot write: " + errno_text(errno));
  if (::rename(temp.path.c_str(), path.c_str()) != 0)
    throw Error(path + ": cannot replace the file: " + errno_text(errno));
  temp.path.clear();  // now the output itself
}

}  // namespace pngio

// The public write calls: to a descriptor, to memory, and atomically to a path.
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "atomic_file.h"
#include "encode.h"
#include "pngio.h"

namespace pngio {
namespace {

// Three ways to deliver one encoded PNG, all through detail::encode, which hands the encoded
// pieces to a lambda. The descriptor form sends them to write_all, the memory form appends them to
// a vector, and the path form opens an AtomicFile, runs the descriptor form on its fd and then
// commits. Failures leave as exceptions: write_all throws from inside the lambda, and the path
// form turns the error strings of atomic_begin and atomic_commit into Error.
std::string errno_text(int error) {
  return std::strerror(error);
}

// Writes every piece, resuming after short writes and interruptions.
void write_all(int fd, const std::string &name, std::span<const detail::Piece> pieces) {
  constexpr size_t kMaxIov = 16;
  for (size_t first = 0; first < pieces.size(); first += kMaxIov) {
    iovec iov[kMaxIov];
    size_t count = 0;
    // Empty pieces are left out, so a group made up only of empty pieces leaves count at 0 and
    // skips writev altogether.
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
      // A short write may stop inside a piece: with lengths 10 and 20 and n = 15, the first entry
      // is used up, left becomes 5, and the second entry resumes 5 bytes in with 15 to go.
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

}  // namespace

void write_png(int fd, const std::string &name, const ImageView &image, const WriteOptions &options,
               const RowsDone &on_rows) {
  detail::encode(
      name, image, options,
      [&](std::span<const detail::Piece> pieces) { write_all(fd, name, pieces); }, on_rows);
}

std::vector<uint8_t> encode_png(const ImageView &image, const WriteOptions &options,
                                const RowsDone &on_rows) {
  std::vector<uint8_t> file;
  detail::encode(
      "(memory)", image, options,
      [&](std::span<const detail::Piece> pieces) {
        for (const detail::Piece &piece : pieces)
          file.insert(file.end(), piece.begin(), piece.end());
      },
      on_rows);
  return file;
}

void write_png_file(const std::string &path, const ImageView &image, const WriteOptions &options) {
  imagefile::AtomicFile file;
  if (std::string error = imagefile::atomic_begin(file, path, imagefile::new_file_mode());
      !error.empty())
    throw Error(error);
  write_png(file.fd, path, image, options);
  // Reached only when write_png returned normally; if it throws, file goes out of scope
  // uncommitted.
  if (std::string error = imagefile::atomic_commit(file); !error.empty()) throw Error(error);
}

}  // namespace pngio

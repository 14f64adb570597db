#include "drawable.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "cpus.h"

namespace vorn {

PixelMemory::~PixelMemory() {
  release();
}

void PixelMemory::release() {
  if (data) munmap(data, bytes);
  data = nullptr;
  bytes = 0;
  fd.reset();
}

namespace {

// host_writes_only: after the host's own mapping, nobody can map the memory for writing or
// write() it, not even through a descriptor reopened read-write from /proc.
bool make_memory(PixelMemory &m, const char *name, uint64_t bytes, std::string &error,
                 bool host_writes_only = false) {
  m.fd.reset(memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!m.fd || ftruncate(m.fd.get(), static_cast<off_t>(bytes)) != 0) {
    error = std::string("cannot make shared memory: ") + std::strerror(errno);
    return false;
  }
  // The plug-in cannot shrink the memory under the host's mapping.
  fcntl(m.fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
  void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, m.fd.get(), 0);
  if (p == MAP_FAILED) {
    error = std::string("cannot map shared memory: ") + std::strerror(errno);
    m.fd.reset();
    return false;
  }
  if (host_writes_only && fcntl(m.fd.get(), F_ADD_SEALS, F_SEAL_FUTURE_WRITE) != 0) {
    error = std::string("cannot seal shared memory: ") + std::strerror(errno);
    munmap(p, bytes);
    m.fd.reset();
    return false;
  }
  fcntl(m.fd.get(), F_ADD_SEALS, F_SEAL_SEAL);
  m.data = static_cast<uint8_t *>(p);
  m.bytes = bytes;
  return true;
}

}  // namespace

bool make_drawable_memory(Image &image, std::string &error) {
  const uint64_t row = uint64_t{image.width} * image.bpp;
  return make_memory(image.pixels, "vorn-drawable", row * image.height, error, true);
}

bool make_shadow_memory(Image &image, std::string &error) {
  return make_memory(image.shadow, "vorn-shadow", image.pixels.bytes, error);
}

namespace {

// Copies rows [y0, y1) of rows ROW bytes long, SPAN bytes of each from OFFSET, from SRC to DST:
// in bands on up to 8 threads when there are megabytes to copy (72 MB: 5.6 ms on one, 2.1 ms
// on eight; a copy that large is bound by the memory, not by a core).
void copy_rows(uint8_t *dst, const uint8_t *src, uint64_t row, uint64_t offset, uint64_t span,
               int64_t y0, int64_t y1) {
  auto band = [=](int64_t from, int64_t to) {
    if (span == row) {  // whole rows: one copy
      std::memcpy(dst + static_cast<uint64_t>(from) * row, src + static_cast<uint64_t>(from) * row,
                  static_cast<uint64_t>(to - from) * row);
      return;
    }
    for (int64_t y = from; y < to; ++y) {
      const uint64_t at = static_cast<uint64_t>(y) * row + offset;
      std::memcpy(dst + at, src + at, span);
    }
  };
  constexpr uint64_t kBytesPerThread = 8 << 20;
  const uint64_t bytes = static_cast<uint64_t>(y1 - y0) * span;
  const uint64_t wanted = std::min<uint64_t>({bytes / kBytesPerThread, allowed_cpus(), 8});
  const int64_t threads = static_cast<int64_t>(std::max<uint64_t>(wanted, 1));
  const int64_t step = (y1 - y0 + threads - 1) / threads;
  std::vector<std::jthread> helpers;
  for (int64_t from = y0 + step; from < y1; from += step) {
    const int64_t to = std::min(y1, from + step);
    try {
      helpers.emplace_back(band, from, to);
    } catch (const std::system_error &) {  // no thread to be had: copied here
      band(from, to);
    }
  }
  band(y0, std::min(y1, y0 + step));
}

}  // namespace

bool make_shadow(Image &image, std::string &error) {
  // A loader may have taken the memory already, while it decoded.
  if (image.shadow.bytes != image.pixels.bytes && !make_shadow_memory(image, error)) return false;
  const uint64_t row = uint64_t{image.width} * image.bpp;
  copy_rows(image.shadow.data, image.pixels.data, row, 0, row, 0, image.height);
  return true;
}

wire::UniqueFd read_only_fd(const PixelMemory &memory) {
  // Reopened read-only, the plug-in cannot map the drawable for writing. Without /proc,
  // the plug-in still maps it read-only, by convention only.
  std::string path = "/proc/self/fd/" + std::to_string(memory.fd.get());
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fd = fcntl(memory.fd.get(), F_DUPFD_CLOEXEC, 0);
  return wire::UniqueFd(fd);
}

void merge_shadow(Image &image) {
  const Rect &s = image.selection;
  const uint64_t row = uint64_t{image.width} * image.bpp;
  copy_rows(image.pixels.data, image.shadow.data, row, static_cast<uint64_t>(s.x) * image.bpp,
            static_cast<uint64_t>(s.width) * image.bpp, s.y, int64_t{s.y} + s.height);
}

}  // namespace vorn

#include "drawable.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>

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

// Runs COPY(first, end) over rows 0..ROWS of BYTES bytes in all, in bands on up to eight
// threads: fresh pages of a shared memory are faulted in side by side (one thread takes
// 60 ms for 72 MB of them here, eight 15).
template <class Copy>
void copy_in_bands(uint64_t rows, uint64_t bytes, const Copy &copy) {
  constexpr uint64_t kBandBytes = 4 << 20;
  const uint64_t bands = std::clamp<uint64_t>(bytes / kBandBytes, 1, 8);
  const auto band = [&](uint64_t b) { copy(rows * b / bands, rows * (b + 1) / bands); };
  std::vector<std::jthread> others;
  for (uint64_t b = 1; b < bands; ++b) {
    try {
      others.emplace_back(band, b);
    } catch (const std::exception &) {  // no thread to be had: copy it here
      band(b);
    }
  }
  band(0);
}

}  // namespace

bool make_shadow(Image &image, std::string &error) {
  // A loader may have taken the memory already, while it decoded.
  if (image.shadow.bytes != image.pixels.bytes) {
    image.shadow_is_copy = false;
    if (!make_shadow_memory(image, error)) return false;
  }
  if (image.shadow_is_copy) return true;
  const uint64_t row = uint64_t{image.width} * image.bpp;
  copy_in_bands(image.height, image.pixels.bytes, [&](uint64_t first, uint64_t end) {
    std::memcpy(image.shadow.data + first * row, image.pixels.data + first * row,
                (end - first) * row);
  });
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
  const uint64_t offset = static_cast<uint64_t>(s.x) * image.bpp;
  const uint64_t span = static_cast<uint64_t>(s.width) * image.bpp;
  const auto rows = static_cast<uint64_t>(s.height);
  copy_in_bands(rows, rows * span, [&](uint64_t first, uint64_t end) {
    for (uint64_t y = static_cast<uint64_t>(s.y) + first; y < s.y + end; ++y) {
      const uint64_t at = y * row + offset;
      std::memcpy(image.pixels.data + at, image.shadow.data + at, span);
    }
  });
}

}  // namespace vorn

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

#include "worker_threads.h"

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

std::string pixel_memory_words(uint32_t width, uint32_t height, uint32_t bpp) {
  static constexpr const char *kChannels[] = {"", "grey", "grey and alpha", "RGB", "RGBA"};
  const uint64_t bytes = uint64_t{width} * height * bpp;
  const uint64_t mib = (bytes + (1 << 19)) >> 20;  // to the nearest
  return std::to_string(width) + " x " + std::to_string(height) + " " +
         (bpp < 5 ? kChannels[bpp] : std::to_string(bpp) + "-channel") + ", " +
         (bytes < (1 << 20) ? std::to_string((bytes + 1023) >> 10) + " KiB"
                            : std::to_string(mib) + " MiB") +
         " of pixels";
}

std::string memory_shortage(const Image &image, const std::string &for_what, int error) {
  return "not enough memory " + for_what + " (" +
         pixel_memory_words(image.width, image.height, image.bpp) + "): " + std::strerror(error);
}

namespace {

bool short_of_memory(int error) {
  return error == ENOMEM || error == ENOSPC || error == EAGAIN;
}

// host_writes_only: after the host's own mapping, nobody can map the memory for writing or
// write() it, not even through a descriptor reopened read-write from /proc. FOR_WHAT names
// the memory in a message.
bool make_memory(PixelMemory &m, const Image &image, const char *name, const char *for_what,
                 std::string &error, bool host_writes_only = false) {
  const uint64_t bytes = uint64_t{image.width} * image.height * image.bpp;
  const auto failed = [&](const char *doing) {
    const int e = errno;
    error = short_of_memory(e)
                ? memory_shortage(image, for_what, e)
                : std::string("cannot ") + doing + " shared memory " + for_what + " (" +
                      pixel_memory_words(image.width, image.height, image.bpp) +
                      "): " + std::strerror(e);
    m.fd.reset();
    return false;
  };
  m.fd.reset(memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!m.fd || ftruncate(m.fd.get(), static_cast<off_t>(bytes)) != 0) return failed("make");
  // The plug-in cannot shrink the memory under the host's mapping.
  fcntl(m.fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
  void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, m.fd.get(), 0);
  if (p == MAP_FAILED) return failed("map");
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
  return make_memory(image.pixels, image, "vorn-drawable", "for the image", error, true);
}

bool make_shadow_memory(Image &image, std::string &error) {
  return make_memory(image.shadow, image, "vorn-shadow", "for the image's shadow copy", error);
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
  std::jthread others[8];
  for (uint64_t b = 1; b < bands; ++b) {
    others[b] = imagefile::try_thread([&band, b] { band(b); });
    if (!others[b].joinable()) band(b);  // no thread to be had: copied here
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

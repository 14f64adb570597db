// pngio's reader on any bytes: opened from a descriptor, decoded into rows with padding when
// the header asks for at most a million pixels. A damaged file must throw pngio::Error (or
// run out of memory), never crash or write outside the rows; the padding of a non-interlaced
// image's rows stays as it was (an interlaced one is decoded packed, then spread out).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>
#include <vector>

#include "pngio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  constexpr uint64_t kCap = 1 << 20;
  constexpr size_t kPad = 3;
  const int fd = memfd_create("fuzz-png", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (write(fd, data, size) == static_cast<ssize_t>(size) && lseek(fd, 0, SEEK_SET) == 0) {
    try {
      pngio::Reader reader = pngio::open_png_fd(fd, "fuzz.png", {.max_pixels = kCap});
      const pngio::Header h = reader.header;
      if (uint64_t{h.width} * h.height > kCap || (h.channels != 3 && h.channels != 4))
        __builtin_trap();
      const size_t stride = size_t{h.width} * h.channels + kPad;
      std::vector<uint8_t> pixels(stride * h.height, 0xa5);
      pngio::read_pixels(reader, {h.width, h.height, h.channels, stride, pixels});
      for (uint32_t y = 0; y < h.height && !h.interlaced; ++y)
        for (size_t i = stride - kPad; i < stride; ++i)
          if (pixels[size_t{y} * stride + i] != 0xa5) __builtin_trap();
    } catch (const pngio::Error &) {
    } catch (const std::bad_alloc &) {
    }
  }
  close(fd);
  return 0;
}

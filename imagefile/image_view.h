// The pixel layout both codecs (pngio, jpegio) read from and write into: 8-bit samples,
// CHANNELS per pixel, row y at pixels[y * rowstride] (rowstride may exceed width * channels),
// over memory the caller owns (shared memory, a pixbuf, ...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace imagefile {

template <class Byte>
struct ImageViewOf {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 0;
  size_t rowstride = 0;
  std::span<Byte> pixels;
};

}  // namespace imagefile

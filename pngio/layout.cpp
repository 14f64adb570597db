#include "layout.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>

#include "parallel.h"

namespace pngio::detail {
namespace {

// Pixels r, g, b are grey when every byte equals the next one within the pixel: byte i and
// i + 1 for i = 3k and 3k + 1. Over 16 RGB pixels at a time those pairs are a fixed mask of
// 48 bytes, a loop of fixed length that the compiler turns into vector compares (several
// times the speed of a pixel at a time).
bool rgb_is_grey(const uint8_t *row, uint32_t width) {
  constexpr uint32_t kPixels = 16, kBytes = 3 * kPixels;
  static constexpr auto kPairs = [] {
    std::array<uint8_t, kBytes> mask{};
    for (uint32_t i = 0; i < kBytes; ++i) mask[i] = i % 3 == 2 ? 0 : 0xFF;
    return mask;
  }();
  uint32_t x = 0;
  uint8_t differ = 0;
  // The last block reads one byte past its 48; that byte is still in the row while a pixel
  // is left after the block.
  for (; x + kPixels < width; x += kPixels, row += kBytes) {
    for (uint32_t i = 0; i < kBytes; ++i) differ |= (row[i] ^ row[i + 1]) & kPairs[i];
    if (differ) return false;
  }
  bool grey = true;
  for (; x < width; ++x, row += 3) grey &= (row[0] == row[1]) & (row[1] == row[2]);
  return grey;
}

bool row_is_grey(const uint8_t *row, uint32_t width, uint32_t channels) {
  if (channels == 3) return rgb_is_grey(row, width);
  bool grey = true;
  for (uint32_t x = 0; x < width; ++x, row += channels)
    grey &= (row[0] == row[1]) & (row[1] == row[2]);
  return grey;
}

bool row_is_opaque(const uint8_t *row, uint32_t width) {
  bool opaque = true;
  for (uint32_t x = 0; x < width; ++x) opaque &= row[4 * x + 3] == 255;
  return opaque;
}

}  // namespace

Layout choose_layout(const ImageView &image, bool reduce, unsigned threads) {
  const bool alpha = image.channels == 4;
  bool grey = reduce, opaque = reduce && alpha;
  if (reduce) {
    // Blocks of rows, so that a colour photograph stops after its first block.
    constexpr uint32_t kRowsPerBlock = 64;
    std::atomic<bool> any_colour{false}, any_translucent{false};
    const uint32_t blocks = (image.height + kRowsPerBlock - 1) / kRowsPerBlock;
    parallel_for(blocks, threads, [&](uint32_t block) {
      const uint32_t end = std::min(image.height, (block + 1) * kRowsPerBlock);
      for (uint32_t y = block * kRowsPerBlock; y < end; ++y) {
        const bool check_grey = !any_colour.load(std::memory_order_relaxed);
        const bool check_alpha = alpha && !any_translucent.load(std::memory_order_relaxed);
        if (!check_grey && !check_alpha) return;
        const uint8_t *row = image.pixels.data() + size_t{y} * image.rowstride;
        if (check_grey && !row_is_grey(row, image.width, image.channels)) any_colour = true;
        if (check_alpha && !row_is_opaque(row, image.width)) any_translucent = true;
      }
    });
    grey = !any_colour;
    opaque = alpha && !any_translucent;
  }
  const bool keep_alpha = alpha && !opaque;
  Layout layout;
  layout.color_type = static_cast<uint8_t>((grey ? 0 : 2) | (keep_alpha ? 4 : 0));
  layout.bpp = (grey ? 1 : 3) + (keep_alpha ? 1 : 0);
  layout.same_as_input = layout.bpp == image.channels;
  return layout;
}

void convert_row(const uint8_t *row, uint32_t width, uint32_t channels, const Layout &layout,
                 uint8_t *out) {
  const bool grey = (layout.color_type & 2) == 0;
  const bool keep_alpha = (layout.color_type & 4) != 0;
  if (grey && keep_alpha) {
    for (uint32_t x = 0; x < width; ++x) {
      out[2 * x] = row[4 * x];
      out[2 * x + 1] = row[4 * x + 3];
    }
  } else if (grey) {
    for (uint32_t x = 0; x < width; ++x) out[x] = row[channels * x];
  } else {  // RGBA stored as RGB
    for (uint32_t x = 0; x < width; ++x) {
      out[3 * x] = row[4 * x];
      out[3 * x + 1] = row[4 * x + 1];
      out[3 * x + 2] = row[4 * x + 2];
    }
  }
}

}  // namespace pngio::detail

namespace pngio {

bool is_grey(const ImageView &image, unsigned threads) {
  if (image.channels < 3) return false;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  return (detail::choose_layout(image, true, threads).color_type & 2) == 0;
}

}  // namespace pngio

#include "layout.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "parallel.h"

namespace pngio::detail {
namespace {

bool row_is_grey(const uint8_t *row, uint32_t width, uint32_t channels) {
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

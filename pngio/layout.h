// How the caller's RGB(A) pixels are stored in the file: as they are, or reduced to grey
// and/or without an alpha channel that says nothing.
#pragma once

#include <cstdint>
#include <span>

#include "pngio.h"

namespace pngio::detail {

struct Layout {
  uint8_t color_type = 2;  // PNG colour type: 0 grey, 2 RGB, 4 grey + alpha, 6 RGBA
  unsigned bpp = 3;        // bytes per stored pixel
  bool same_as_input = true;
};

// Checks whole-image properties on THREADS threads when REDUCE is set.
Layout choose_layout(const ImageView &image, bool reduce, unsigned threads);

// Converts one row of WIDTH input pixels (CHANNELS each) to LAYOUT into OUT.
void convert_row(const uint8_t *row, uint32_t width, uint32_t channels, const Layout &layout,
                 uint8_t *out);

}  // namespace pngio::detail

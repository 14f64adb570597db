// The shade table: every shade of one light model, indexed by the integer gradients.
//
// The shade depends only on (nx, ny), each in -765..765, so a pass over a large region builds
// the 1531 x 1531 shades once (2.3 MB), with the kernel's own arithmetic, and then shades each
// pixel with one look-up. Building costs about as much as shading a megapixel or two directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "emboss_shade.h"

inline constexpr int EMBOSS_GRADIENT_MAX = 765;  // 3 * 255
inline constexpr size_t EMBOSS_TABLE_SIDE = 2 * EMBOSS_GRADIENT_MAX + 1;
inline constexpr size_t EMBOSS_TABLE_SIZE = EMBOSS_TABLE_SIDE * EMBOSS_TABLE_SIDE;

// The entry of (nx, ny): rows by ny, columns by nx, (0, 0) in the middle. (Blocks of 8 x 8
// entries, one cache line each, measured no faster: the gentle gradients of most pixels
// stay in cache either way, and the index costs more.)
constexpr size_t emboss_table_index(int nx, int ny) {
  return static_cast<size_t>(ny + EMBOSS_GRADIENT_MAX) * EMBOSS_TABLE_SIDE +
         static_cast<size_t>(nx + EMBOSS_GRADIENT_MAX);
}

// A pass builds a table for regions of at least this many pixels: below, building it costs
// more than it saves (bench/kernel measures both).
inline constexpr uint64_t EMBOSS_TABLE_MIN_PIXELS = 4'000'000;

// Whether a pass over width x height pixels should build a table, given emboss_kernel_choice.
bool emboss_shade_table_wanted(uint32_t width, uint32_t height);

// Fills EMBOSS_TABLE_SIZE shades for model m.
void emboss_shade_table_fill(const LightModel &m, unsigned char *table);

// Builds the module's table for the current light model (taking its memory on first use);
// returns false when the memory cannot be had, and the kernel then computes each pixel.
bool emboss_shade_table_build();

// Frees the module's table.
void emboss_shade_table_release();

// The module's table if it was built for the current light model, else null.
const unsigned char *emboss_shade_table_current();

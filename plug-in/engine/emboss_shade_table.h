// The shade table: every shade of one light model, indexed by the integer gradients.
//
// The shade depends only on (nx, ny), each in -765..765, so a pass over a large region builds
// the 1531 x 1531 shades once, with the kernel's own arithmetic, and then shades each pixel
// with one look-up. Building costs about as much as shading a megapixel or two directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "emboss_shade.h"

inline constexpr int EMBOSS_GRADIENT_MAX = 765;  // 3 * 255
inline constexpr size_t EMBOSS_TABLE_SIDE = 2 * EMBOSS_GRADIENT_MAX + 1;
inline constexpr size_t EMBOSS_TABLE_SIZE = EMBOSS_TABLE_SIDE * EMBOSS_TABLE_SIDE;

// The entry of (nx, ny): rows by ny, columns by nx, (0, 0) in the middle.
constexpr size_t emboss_table_index(int nx, int ny) {
  return static_cast<size_t>((ny + EMBOSS_GRADIENT_MAX) * static_cast<int>(EMBOSS_TABLE_SIDE) +
                             (nx + EMBOSS_GRADIENT_MAX));
}

// Fills EMBOSS_TABLE_SIZE shades for model m.
void emboss_shade_table_fill(const LightModel &m, unsigned char *table);

// Builds the module's table for the current light model (taking its memory on first use);
// returns false when the memory cannot be had, and the kernel then computes each pixel.
bool emboss_shade_table_build();

// Frees the module's table.
void emboss_shade_table_release();

// The module's table if it was built for the current light model, else null.
const unsigned char *emboss_shade_table_current();

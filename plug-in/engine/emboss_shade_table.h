// The shade table: every shade of one light model, indexed by the integer gradients.
//
// The shade depends only on (nx, ny), each in -765..765, so a pass over a large region keeps
// a table of 1531 x 1531 shades (2.3 MB), filled with the kernel's own arithmetic, and then
// shades each pixel with one look-up. Filling all of it costs about as much as shading a
// megapixel or two directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "emboss_light.h"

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

// A pass makes a table for regions of at least this many pixels: below, filling it costs
// more than it saves (bench/kernel measures both).
inline constexpr uint64_t EMBOSS_TABLE_MIN_PIXELS = 4'000'000;

// A table of one model's shades, filled a row (one ny) at a time as the kernel needs them:
// most images use a small band of ny (a photograph's gradients are gentle), and a row is cheap
// next to the whole table. Rows first_row..last_row hold their shades; none while
// first_row > last_row.
struct ShadeTable {
  unsigned char *shades;  // EMBOSS_TABLE_SIZE entries, at emboss_table_index
  LightModel model;       // the model the shades are of
  int first_row, last_row;
};

// A table over `shades` with no row filled yet.
ShadeTable emboss_shade_table_lazy(const LightModel &m, unsigned char *shades);

// A table over `shades` with every row filled.
ShadeTable emboss_shade_table_full(const LightModel &m, unsigned char *shades);

// Fills the rows that ny_min..ny_max (within -765..765) need and the table lacks, keeping the
// filled rows one band.
void emboss_shade_table_cover(ShadeTable *table, int ny_min, int ny_max);

// A table of one model's shades over memory of its own, taken when it is made and freed with
// it; rows filled on demand. The table says which model it is of: a kernel handed it needs
// nothing else.
class OwnedShadeTable {
 public:
  explicit OwnedShadeTable(const LightModel &m)
      : memory_(new (std::nothrow) unsigned char[EMBOSS_TABLE_SIZE]),
        table_(emboss_shade_table_lazy(m, memory_.get())) {}

  // The table, or null when its memory could not be had (the caller then computes each
  // pixel).
  ShadeTable *get() { return memory_ ? &table_ : nullptr; }

 private:
  std::unique_ptr<unsigned char[]> memory_;  // EMBOSS_TABLE_SIZE bytes, left unset
  ShadeTable table_;
};

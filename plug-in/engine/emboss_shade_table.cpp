// The shade table: filled with vector doubles, one table row (one ny) at a time.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "emboss_shade_table.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <cstring>

#include "emboss_light.h"
#include "emboss_shade_simd-inl.h"
#include "emboss_shade_table.h"

HWY_BEFORE_NAMESPACE();
namespace emboss::HWY_NAMESPACE {

// Rows first_ny..last_ny of the table.
void fill_rows(const LightModel &m, unsigned char *table, int first_ny, int last_ny) {
  namespace hn = hwy::HWY_NAMESPACE;
  const DF df;
  const hn::Rebind<int32_t, DF> d32;
  const hn::Rebind<uint8_t, DF> d8;
  const size_t n = hn::Lanes(df);
  const ShadeConstants c = shade_constants(df, m);
  // Whole vectors into a row with room past its end, then the row's own bytes out.
  HWY_ALIGN uint8_t row[EMBOSS_TABLE_SIDE + 64];
  const auto first_nx = hn::Iota(df, -EMBOSS_GRADIENT_MAX);
  for (int ny = first_ny; ny <= last_ny; ++ny) {
    const auto fy = hn::Set(df, ny);
    for (size_t i = 0; i < EMBOSS_TABLE_SIDE; i += n) {
      const auto fx = hn::Add(first_nx, hn::Set(df, static_cast<double>(i)));
      const auto dot = dot_lanes(fx, fy, c);
      // The light's far side, a long run in every row: zeros without root or division.
      const auto dark = hn::AndNot(flat_lanes(df, fx, fy), hn::Lt(dot, hn::Zero(df)));
      if (hn::AllTrue(df, dark)) {
        hn::StoreU(hn::Zero(d8), d8, row + i);
        continue;
      }
      const auto v = hn::DemoteTo(d32, shade_of_dot(df, fx, fy, dot, c));
      hn::StoreU(hn::DemoteTo(d8, v), d8, row + i);
    }
    std::memcpy(table + emboss_table_index(-EMBOSS_GRADIENT_MAX, ny), row, EMBOSS_TABLE_SIDE);
  }
}

}  // namespace emboss::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace emboss {
HWY_EXPORT(fill_rows);
}  // namespace emboss

ShadeTable emboss_shade_table_lazy(const LightModel &m, unsigned char *shades) {
  return {shades, m, 1, 0};
}

ShadeTable emboss_shade_table_full(const LightModel &m, unsigned char *shades) {
  ShadeTable table = emboss_shade_table_lazy(m, shades);
  emboss_shade_table_cover(&table, -EMBOSS_GRADIENT_MAX, EMBOSS_GRADIENT_MAX);
  return table;
}

void emboss_shade_table_cover(ShadeTable *table, int ny_min, int ny_max) {
  auto fill = [&](int first, int last) {
    if (first <= last)
      HWY_DYNAMIC_DISPATCH(emboss::fill_rows)(table->model, table->shades, first, last);
  };
  if (table->first_row > table->last_row) {
    fill(ny_min, ny_max);
    table->first_row = ny_min, table->last_row = ny_max;
    return;
  }
  // Below and above the filled band, each up to its edge: the band stays contiguous.
  if (ny_min < table->first_row) fill(ny_min, table->first_row - 1), table->first_row = ny_min;
  if (ny_max > table->last_row) fill(table->last_row + 1, ny_max), table->last_row = ny_max;
}

#endif  // HWY_ONCE

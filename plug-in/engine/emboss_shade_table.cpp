// The shade table: filled with vector doubles, one table row (one ny) at a time, and kept for
// as long as the light model it was built for stays the current one.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "emboss_shade_table.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <cstdlib>
#include <cstring>

#include "emboss_shade.h"
#include "emboss_shade_simd-inl.h"
#include "emboss_shade_table.h"

HWY_BEFORE_NAMESPACE();
namespace emboss::HWY_NAMESPACE {

void fill_table(const LightModel &m, unsigned char *table) {
  namespace hn = hwy::HWY_NAMESPACE;
  const DF df;
  const hn::Rebind<int32_t, DF> d32;
  const hn::Rebind<uint8_t, DF> d8;
  const size_t n = hn::Lanes(df);
  const ShadeConstants c = shade_constants(df, m);
  // Whole vectors into a row with room past its end, then the row's own bytes out.
  HWY_ALIGN uint8_t row[EMBOSS_TABLE_SIDE + 64];
  const auto first_nx = hn::Iota(df, -EMBOSS_GRADIENT_MAX);
  for (int ny = -EMBOSS_GRADIENT_MAX; ny <= EMBOSS_GRADIENT_MAX; ++ny) {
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
HWY_EXPORT(fill_table);

namespace {
unsigned char *table = nullptr;
bool built = false;
LightModel built_for{};
}  // namespace
}  // namespace emboss

void emboss_shade_table_fill(const LightModel &m, unsigned char *table) {
  HWY_DYNAMIC_DISPATCH(emboss::fill_table)(m, table);
}

bool emboss_shade_table_wanted(uint32_t width, uint32_t height) {
  switch (emboss_kernel_choice()) {
    case EmbossKernel::automatic:
      return uint64_t{width} * height >= EMBOSS_TABLE_MIN_PIXELS;
    case EmbossKernel::table:
      return true;
    case EmbossKernel::reference:
    case EmbossKernel::simd:
      return false;
  }
  return false;
}

bool emboss_shade_table_build() {
  using namespace emboss;
  if (table == nullptr) table = static_cast<unsigned char *>(std::malloc(EMBOSS_TABLE_SIZE));
  if (table == nullptr) return false;
  built_for = emboss_light_model;
  emboss_shade_table_fill(built_for, table);
  built = true;
  return true;
}

void emboss_shade_table_release() {
  using namespace emboss;
  std::free(table);
  table = nullptr;
  built = false;
}

const unsigned char *emboss_shade_table_current() {
  using namespace emboss;
  // Compared byte for byte: any write to the model since the build makes the table stale.
  if (!built || std::memcmp(&built_for, &emboss_light_model, sizeof(LightModel)) != 0)
    return nullptr;
  return table;
}
#endif  // HWY_ONCE

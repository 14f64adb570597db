// The shade of integer gradients (nx, ny), several lanes at a time, in the same IEEE double
// operations as the reference kernel: the same products and sums in the same order, then one
// square root and one division, truncated. Included once per instruction-set target.
//
// No multiply-add here: fusing would round once where the reference rounds twice.

#if defined(EMBOSS_SHADE_SIMD_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef EMBOSS_SHADE_SIMD_INL_H_
#undef EMBOSS_SHADE_SIMD_INL_H_
#else
#define EMBOSS_SHADE_SIMD_INL_H_
#endif

#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

#include "emboss_shade.h"

HWY_BEFORE_NAMESPACE();
namespace emboss::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<double>;

// The light model as vectors, and the shade of a flat neighbourhood clamped at zero.
struct ShadeConstants {
  hn::Vec<DF> light_x, light_y, normal_z_sq, normal_z_light_z, flat;
};

HWY_INLINE ShadeConstants shade_constants(DF df, const LightModel &m) {
  const int flat_truncated = static_cast<int>(m.flat_shade);
  const int flat = flat_truncated < 0 ? 0 : flat_truncated;
  return {hn::Set(df, m.light_x), hn::Set(df, m.light_y), hn::Set(df, m.normal_z_sq),
          hn::Set(df, m.normal_z_light_z), hn::Set(df, static_cast<double>(flat))};
}

// Shades as doubles holding integers 0..255, for gradients given as doubles.
HWY_INLINE hn::Vec<DF> shade_lanes(DF df, hn::Vec<DF> nx, hn::Vec<DF> ny, const ShadeConstants &c) {
  const auto zero = hn::Zero(df);
  const auto s =
      hn::Add(hn::Add(hn::Mul(nx, c.light_x), hn::Mul(ny, c.light_y)), c.normal_z_light_z);
  const auto dot = hn::Trunc(s);  // the int truncation of s: |s| < 2^31
  // q = nx * nx + ny * ny is an integer below 2^21, so these doubles hold it exactly.
  const auto q = hn::Add(hn::Mul(nx, nx), hn::Mul(ny, ny));
  const auto shade = hn::Trunc(hn::Div(dot, hn::Sqrt(hn::Add(q, c.normal_z_sq))));
  const auto flat = hn::And(hn::Eq(nx, zero), hn::Eq(ny, zero));
  // Flat lanes may have divided by a zero root; the selects drop whatever came of it.
  return hn::IfThenElse(flat, c.flat, hn::IfThenElseZero(hn::Ge(dot, zero), shade));
}

// shade[i] for i < count from int16 gradients; reads and writes whole vectors, so the
// arrays must hold count rounded up to a multiple of the double lane count.
HWY_INLINE void shade_gradients(const LightModel &m, const int16_t *HWY_RESTRICT nx,
                                const int16_t *HWY_RESTRICT ny, size_t count,
                                uint8_t *HWY_RESTRICT shade) {
  const DF df;
  const hn::Rebind<int32_t, DF> d32;
  const hn::Rebind<int16_t, DF> d16;
  const hn::Rebind<uint8_t, DF> d8;
  const ShadeConstants c = shade_constants(df, m);
  const size_t n = hn::Lanes(df);
  for (size_t i = 0; i < count; i += n) {
    const auto fx = hn::PromoteTo(df, hn::PromoteTo(d32, hn::LoadU(d16, nx + i)));
    const auto fy = hn::PromoteTo(df, hn::PromoteTo(d32, hn::LoadU(d16, ny + i)));
    const auto v = hn::DemoteTo(d32, shade_lanes(df, fx, fy, c));
    hn::StoreU(hn::DemoteTo(d8, v), d8, shade + i);
  }
}

}  // namespace emboss::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // EMBOSS_SHADE_SIMD_INL_H_

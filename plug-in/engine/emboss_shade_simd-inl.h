// The shade of integer gradients (nx, ny), several lanes at a time, in the same IEEE double
// operations as the reference kernel: the same products and sums in the same order, then one
// square root and one division, truncated. Included once per instruction-set target.
//
// (An estimate from the single-precision reciprocal square root, corrected exactly with
// integer products, also gives the reference's shades, but measured a third slower here.)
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

#include "emboss_light.h"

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

// The reference's dot: the light along the unnormalised normal, truncated as an int would be.
HWY_INLINE hn::Vec<DF> dot_lanes(hn::Vec<DF> nx, hn::Vec<DF> ny, const ShadeConstants &c) {
  const auto s =
      hn::Add(hn::Add(hn::Mul(nx, c.light_x), hn::Mul(ny, c.light_y)), c.normal_z_light_z);
  return hn::Trunc(s);  // |s| < 2^31
}

// Where nx and ny are both zero.
HWY_INLINE hn::Mask<DF> flat_lanes(DF df, hn::Vec<DF> nx, hn::Vec<DF> ny) {
  return hn::And(hn::Eq(nx, hn::Zero(df)), hn::Eq(ny, hn::Zero(df)));
}

// Shades as doubles holding integers 0..255, for gradients given as doubles and their dot.
HWY_INLINE hn::Vec<DF> shade_of_dot(DF df, hn::Vec<DF> nx, hn::Vec<DF> ny, hn::Vec<DF> dot,
                                    const ShadeConstants &c) {
  // q = nx * nx + ny * ny is an integer below 2^21, so these doubles hold it exactly.
  const auto q = hn::Add(hn::Mul(nx, nx), hn::Mul(ny, ny));
  const auto shade = hn::Trunc(hn::Div(dot, hn::Sqrt(hn::Add(q, c.normal_z_sq))));
  // Flat lanes may have divided by a zero root; the selects drop whatever came of it.
  return hn::IfThenElse(flat_lanes(df, nx, ny), c.flat,
                        hn::IfThenElseZero(hn::Ge(dot, hn::Zero(df)), shade));
}

HWY_INLINE hn::Vec<DF> shade_lanes(DF df, hn::Vec<DF> nx, hn::Vec<DF> ny, const ShadeConstants &c) {
  return shade_of_dot(df, nx, ny, dot_lanes(nx, ny, c), c);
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

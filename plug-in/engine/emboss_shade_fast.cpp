// Vector row kernels. A row is shaded in chunks of pixels, each in four steps over small
// arrays on the stack: the height bytes of the three rows, the integer gradients, the shades
// (computed or looked up), and the output pixels. Compiled once per instruction-set target.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "emboss_shade_fast.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "emboss_light.h"
#include "emboss_shade_fast.h"
#include "emboss_shade_simd-inl.h"
#include "emboss_shade_table.h"

HWY_BEFORE_NAMESPACE();
namespace emboss::HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

// Output pixels per chunk: a multiple of every lane count, so that only a row's last chunk
// has a partial vector.
constexpr size_t CHUNK = 512;
// Room past a chunk for whole-vector reads and writes of the scratch arrays.
constexpr size_t PAD = 128;

struct Scratch {
  // Height bytes of pixels x0 - 1 .. x0 + n of the top, centre and bottom rows.
  HWY_ALIGN uint8_t top[CHUNK + PAD], mid[CHUNK + PAD], bot[CHUNK + PAD];
  HWY_ALIGN int16_t nx[CHUNK + PAD], ny[CHUNK + PAD];
  HWY_ALIGN uint32_t index[CHUNK + PAD];  // emboss_table_index of each pixel
  HWY_ALIGN uint8_t shade[CHUNK + PAD];
};

// Byte 0 of `count` pixels of K bytes from pixel `first` on; K 0 stands for any bpp.
template <size_t K>
HWY_INLINE void heights(const uint8_t *row, size_t bpp, size_t first, size_t count, uint8_t *out) {
  size_t i = 0;
  if constexpr (K == 1) {
    std::memcpy(out, row + first, count);
    return;
  } else if constexpr (K >= 2) {
    const hn::ScalableTag<uint8_t> d8;
    const size_t n = hn::Lanes(d8);
    hn::Vec<decltype(d8)> v0, v1, v2, v3;
    for (; i + n <= count; i += n) {
      const uint8_t *p = row + (first + i) * K;
      if constexpr (K == 2) hn::LoadInterleaved2(d8, p, v0, v1);
      if constexpr (K == 3) hn::LoadInterleaved3(d8, p, v0, v1, v2);
      if constexpr (K == 4) hn::LoadInterleaved4(d8, p, v0, v1, v2, v3);
      hn::Store(v0, d8, out + i);
    }
  }
  for (; i < count; ++i) out[i] = row[(first + i) * bpp];
}

// nx, ny of the n pixels whose neighbours the height arrays hold, in 16-bit lanes, handed to
// emit(i, nx, ny) a vector at a time.
template <class Emit>
HWY_INLINE void gradients(Scratch &s, size_t n, const Emit &emit) {
  const hn::ScalableTag<int16_t> d16;
  const hn::Rebind<uint8_t, decltype(d16)> d8;
  auto at = [&](const uint8_t *h, size_t i) { return hn::PromoteTo(d16, hn::LoadU(d8, h + i)); };
  for (size_t i = 0; i < n; i += hn::Lanes(d16)) {
    const auto t0 = at(s.top, i), t1 = at(s.top, i + 1), t2 = at(s.top, i + 2);
    const auto b0 = at(s.bot, i), b1 = at(s.bot, i + 1), b2 = at(s.bot, i + 2);
    const auto left = hn::Add(hn::Add(t0, at(s.mid, i)), b0);
    const auto right = hn::Add(hn::Add(t2, at(s.mid, i + 2)), b2);
    emit(i, hn::Sub(left, right),
         hn::Sub(hn::Add(hn::Add(b0, b1), b2), hn::Add(hn::Add(t0, t1), t2)));
  }
}

// (t * s) >> 8 per byte: even and odd bytes multiplied in 16-bit lanes, the high bytes kept.
template <class D8>
HWY_INLINE hn::Vec<D8> scale(D8 d8, hn::Vec<D8> t, hn::Vec<D8> s) {
  const hn::Repartition<uint16_t, D8> d16;
  const auto low = hn::Set(d16, 0x00FF);
  const auto t16 = hn::BitCast(d16, t), s16 = hn::BitCast(d16, s);
  const auto even = hn::ShiftRight<8>(hn::Mul(hn::And(t16, low), hn::And(s16, low)));
  const auto odd = hn::AndNot(low, hn::Mul(hn::ShiftRight<8>(t16), hn::ShiftRight<8>(s16)));
  return hn::BitCast(d8, hn::Or(even, odd));
}

// The reference's output step for pixels first .. first + count - 1, any bpp.
HWY_INLINE void write_scalar(const uint8_t *shade, const uint8_t *mid, const uint8_t *texture,
                             uint8_t *dst, size_t bpp, bool has_alpha, size_t first, size_t count) {
  const size_t ncolor = has_alpha ? bpp - 1 : bpp;
  for (size_t i = 0; i < count; ++i) {
    const size_t c = (first + i) * bpp;
    const int s = shade[i];
    if (texture == nullptr) {
      std::memset(dst + c, s, ncolor);
    } else {
      for (size_t k = 0; k < ncolor; ++k)
        dst[c + k] = static_cast<uint8_t>((texture[c + k] * s) >> 8);
    }
    if (has_alpha) dst[c + bpp - 1] = mid[c + bpp - 1];
  }
}

// Output pixels of K bytes (1 to 4): whole vectors, then the rest one by one.
template <size_t K, bool kAlpha, bool kTexture>
HWY_INLINE void write_pixels(const uint8_t *shade, const uint8_t *mid, const uint8_t *texture,
                             uint8_t *dst, size_t first, size_t count) {
  size_t i = 0;
#if HWY_TARGET == HWY_SCALAR
  // One lane a vector: the scalar step is the vector step.
#else
  const hn::ScalableTag<uint8_t> d8;
  if constexpr (K == 4) {
    // One 32-bit lane a pixel: the shade spread over the colour bytes, alpha masked in.
    const hn::ScalableTag<uint32_t> d32;
    const hn::Rebind<uint8_t, decltype(d32)> d8q;
    const size_t n = hn::Lanes(d32);
    const auto alpha = hn::Set(d32, 0xFF000000u);
    for (; i + n <= count; i += n) {
      const size_t c = (first + i) * 4;
      const auto one = hn::PromoteTo(d32, hn::LoadU(d8q, shade + i));
      const auto three = hn::Or(hn::Or(one, hn::ShiftLeft<8>(one)), hn::ShiftLeft<16>(one));
      const auto s = kAlpha ? three : hn::Or(three, hn::ShiftLeft<24>(one));
      auto out = s;
      if constexpr (kTexture) {
        const auto t = hn::LoadU(d8, texture + c);
        out = hn::BitCast(d32, scale(d8, t, hn::BitCast(d8, s)));
      }
      if constexpr (kAlpha) {
        const auto a = hn::And(hn::LoadU(d32, reinterpret_cast<const uint32_t *>(mid + c)), alpha);
        out = hn::Or(out, a);
      }
      hn::StoreU(out, d32, reinterpret_cast<uint32_t *>(dst + c));
    }
  } else {
    const size_t n = hn::Lanes(d8);
    // Zero where unused: then every branch of the selections below names a defined value.
    auto t0 = hn::Zero(d8), t1 = t0, t2 = t0, m0 = t0, m1 = t0, m2 = t0;
    for (; i + n <= count; i += n) {
      const size_t c = (first + i) * K;
      const auto s = hn::LoadU(d8, shade + i);
      if constexpr (K == 1) {
        if constexpr (kAlpha) {
          hn::StoreU(hn::LoadU(d8, mid + c), d8, dst + c);
        } else if constexpr (kTexture) {
          hn::StoreU(scale(d8, hn::LoadU(d8, texture + c), s), d8, dst + c);
        } else {
          hn::StoreU(s, d8, dst + c);
        }
      } else if constexpr (K == 2) {
        if constexpr (kTexture) hn::LoadInterleaved2(d8, texture + c, t0, t1);
        if constexpr (kAlpha) hn::LoadInterleaved2(d8, mid + c, m0, m1);
        const auto c0 = kTexture ? scale(d8, t0, s) : s;
        const auto c1 = kAlpha ? m1 : (kTexture ? scale(d8, t1, s) : s);
        hn::StoreInterleaved2(c0, c1, d8, dst + c);
      } else {
        if constexpr (kTexture) hn::LoadInterleaved3(d8, texture + c, t0, t1, t2);
        if constexpr (kAlpha) hn::LoadInterleaved3(d8, mid + c, m0, m1, m2);
        const auto c0 = kTexture ? scale(d8, t0, s) : s;
        const auto c1 = kTexture ? scale(d8, t1, s) : s;
        const auto c2 = kAlpha ? m2 : (kTexture ? scale(d8, t2, s) : s);
        hn::StoreInterleaved3(c0, c1, c2, d8, dst + c);
      }
    }
  }
#endif
  write_scalar(shade + i, mid, texture, dst, K, kAlpha, first + i, count - i);
}

// Computes the shades of a chunk from the light model.
struct ComputeShades {
  const LightModel &model;
  void operator()(Scratch &s, size_t n, uint8_t *shade) const {
    const hn::ScalableTag<int16_t> d16;
    gradients(s, n, [&](size_t i, hn::Vec<decltype(d16)> nx, hn::Vec<decltype(d16)> ny) {
      hn::Store(nx, d16, s.nx + i);
      hn::Store(ny, d16, s.ny + i);
    });
    shade_gradients(model, s.nx, s.ny, n, shade);
  }
};

// Look-ups in pairs: a pair of indices read at once and split with one shift, the two
// shades stored as one 16-bit word (bytes in memory order: the engine is little-endian, see
// emboss_params.h). Wider words would take more shifts than the loads and stores they save.
HWY_INLINE void look_up(const uint8_t *table, const uint32_t *index, size_t n, uint8_t *shade) {
  auto pair = [&](size_t k) {
    uint64_t two;
    std::memcpy(&two, index + k, 8);
    const uint16_t shades =
        static_cast<uint16_t>(table[static_cast<uint32_t>(two)] | table[two >> 32] << 8);
    std::memcpy(shade + k, &shades, 2);
  };
  size_t i = 0;
  for (; i + 8 <= n; i += 8) pair(i), pair(i + 2), pair(i + 4), pair(i + 6);
  for (; i + 2 <= n; i += 2) pair(i);
  if (i < n) shade[i] = table[index[i]];
}

// The smallest and largest ny of a chunk, gathered a vector at a time, so that the table's
// rows can be filled before the look-ups need them.
template <class D16>
struct NyRange {
  hn::Vec<D16> low, high;
  explicit NyRange(D16 d16)
      : low(hn::Set(d16, EMBOSS_GRADIENT_MAX)), high(hn::Set(d16, -EMBOSS_GRADIENT_MAX)) {}
  void add(hn::Vec<D16> ny) { low = hn::Min(low, ny), high = hn::Max(high, ny); }
  void cover(D16 d16, ShadeTable *table) const {
    const int ny_min = hn::GetLane(hn::MinOfLanes(d16, low));
    const int ny_max = hn::GetLane(hn::MaxOfLanes(d16, high));
    if (ny_min < table->first_row || ny_max > table->last_row)
      emboss_shade_table_cover(table, ny_min, ny_max);
  }
};

// Looks the shades of a chunk up in a table of the light model.
struct LookUpShades {
  ShadeTable *shade_table;
  void operator()(Scratch &s, size_t n, uint8_t *shade) const {
    // emboss_table_index in vectors, so that the look-up loop only loads and stores.
    const hn::ScalableTag<int16_t> d16;
    const auto offset = hn::Set(d16, EMBOSS_GRADIENT_MAX);
    NyRange range(d16);
    gradients(s, n, [&](size_t i, hn::Vec<decltype(d16)> nx, hn::Vec<decltype(d16)> ny) {
      range.add(ny);
      const auto x = hn::Add(nx, offset), y = hn::Add(ny, offset);  // 0..1530
#if HWY_TARGET == HWY_SCALAR
      s.index[i] = static_cast<uint32_t>(hn::GetLane(y) * static_cast<int32_t>(EMBOSS_TABLE_SIDE) +
                                         hn::GetLane(x));
#else
      const hn::Half<decltype(d16)> dh;
      const hn::Repartition<int32_t, decltype(d16)> d32;
      const hn::Repartition<uint32_t, decltype(d16)> du32;
      const auto side = hn::Set(d32, static_cast<int32_t>(EMBOSS_TABLE_SIDE));
      auto index = [&](auto y16, auto x16) {
        return hn::BitCast(
            du32, hn::Add(hn::Mul(hn::PromoteTo(d32, y16), side), hn::PromoteTo(d32, x16)));
      };
      hn::Store(index(hn::LowerHalf(dh, y), hn::LowerHalf(dh, x)), du32, s.index + i);
      hn::Store(index(hn::UpperHalf(dh, y), hn::UpperHalf(dh, x)), du32,
                s.index + i + hn::Lanes(d32));
#endif
    });
    range.cover(d16, shade_table);
    look_up(shade_table->shades, s.index, n, shade);
  }
};

#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_SSE4 || HWY_TARGET == HWY_SSSE3
// The table path for RGB and RGBA pixels, in fewer and cheaper steps: the three rows' heights
// folded at once into column sums and differences in 16-bit lanes (nx and ny then take five
// loads, not nine), the table index from one pairwise multiply-add, shades spread over a
// pixel's bytes with a byte shuffle, and the bump map's (t * s) >> 8 as a high-half multiply.

struct TableScratch {
  // For pixels x0 - 1 .. x0 + n, from the height bytes of the top, centre and bottom rows:
  // the column sum top + centre + bottom and the column difference bottom - top.
  HWY_ALIGN int16_t sum[CHUNK + PAD], diff[CHUNK + PAD];
  HWY_ALIGN uint32_t index[CHUNK + PAD];  // emboss_table_index of each pixel
  HWY_ALIGN uint8_t shade[CHUNK + PAD];
};

// Byte 0 of 16 RGB pixels (48 bytes from p): three loads, three byte shuffles.
HWY_INLINE hn::Vec128<uint8_t> rgb_heights(const uint8_t *p) {
  const hn::Full128<uint8_t> d;
  constexpr uint8_t Z = 0x80;  // a zero byte
  alignas(16) static constexpr uint8_t FIRST[16] = {0, 3, 6, 9, 12, 15, Z, Z,
                                                    Z, Z, Z, Z, Z,  Z,  Z, Z};
  alignas(16) static constexpr uint8_t SECOND[16] = {Z, Z,  Z,  Z, Z, Z, 2, 5,
                                                     8, 11, 14, Z, Z, Z, Z, Z};
  alignas(16) static constexpr uint8_t THIRD[16] = {Z, Z, Z, Z, Z, Z, Z,  Z,
                                                    Z, Z, Z, 1, 4, 7, 10, 13};
  return hn::Or(hn::Or(hn::TableLookupBytesOr0(hn::LoadU(d, p), hn::Load(d, FIRST)),
                       hn::TableLookupBytesOr0(hn::LoadU(d, p + 16), hn::Load(d, SECOND))),
                hn::TableLookupBytesOr0(hn::LoadU(d, p + 32), hn::Load(d, THIRD)));
}

// Column sums and differences of `count` pixels of K (3 or 4) bytes from pixel `first` on.
template <size_t K>
HWY_INLINE void column_sums(const uint8_t *top, const uint8_t *mid, const uint8_t *bot,
                            size_t first, size_t count, int16_t *sum, int16_t *diff) {
  const hn::ScalableTag<int16_t> d16;
  size_t i = 0;
  auto store = [&](auto d, auto t, auto m, auto b, size_t at) {
    hn::StoreU(hn::Add(hn::Add(t, m), b), d, sum + at);
    hn::StoreU(hn::Sub(b, t), d, diff + at);
  };
  if constexpr (K == 4) {
    // One 32-bit lane a pixel: the low byte kept, narrowed.
    const hn::Repartition<int32_t, decltype(d16)> d32;
    const hn::Rebind<int16_t, decltype(d32)> dh;
    const size_t n = hn::Lanes(d32);
    const auto low = hn::Set(d32, 0xFF);
    // Two vectors of pixels to one of heights: one saturating pack (exact: 0..255), and on
    // 256-bit vectors the 64-bit blocks put back in pixel order.
    auto heights = [&](const uint8_t *row) {
      const int32_t *p = reinterpret_cast<const int32_t *>(row + (first + i) * 4);
      auto v = hn::ReorderDemote2To(d16, hn::And(hn::LoadU(d32, p), low),
                                    hn::And(hn::LoadU(d32, p + n), low));
#if HWY_TARGET == HWY_AVX2
      v = hn::Vec<decltype(d16)>{_mm256_permute4x64_epi64(v.raw, 0xD8)};
#endif
      return v;
    };
    for (; i + 2 * n <= count; i += 2 * n) store(d16, heights(top), heights(mid), heights(bot), i);
    auto half = [&](const uint8_t *row) {
      const auto v = hn::LoadU(d32, reinterpret_cast<const int32_t *>(row + (first + i) * 4));
      return hn::DemoteTo(dh, hn::And(v, low));
    };
    for (; i + n <= count; i += n) store(dh, half(top), half(mid), half(bot), i);
  } else {
    const hn::Rebind<uint16_t, decltype(d16)> du16;
    for (; i + 16 <= count; i += 16) {
      const size_t c = (first + i) * 3;
      const auto t = rgb_heights(top + c), m = rgb_heights(mid + c), b = rgb_heights(bot + c);
#if HWY_TARGET == HWY_AVX2
      // Sixteen 16-bit lanes: the pixels' heights widened at once.
      auto wide = [&](hn::Vec128<uint8_t> h) { return hn::BitCast(d16, hn::PromoteTo(du16, h)); };
      store(d16, wide(t), wide(m), wide(b), i);
#else
      const hn::Full64<uint8_t> d8h;
      auto lower = [&](hn::Vec128<uint8_t> h) {
        return hn::BitCast(d16, hn::PromoteTo(du16, hn::LowerHalf(d8h, h)));
      };
      auto upper = [&](hn::Vec128<uint8_t> h) {
        return hn::BitCast(d16, hn::PromoteTo(du16, hn::UpperHalf(d8h, h)));
      };
      store(d16, lower(t), lower(m), lower(b), i);
      store(d16, upper(t), upper(m), upper(b), i + 8);
#endif
    }
  }
  for (; i < count; ++i) {
    const size_t c = (first + i) * K;
    sum[i] = static_cast<int16_t>(top[c] + mid[c] + bot[c]);
    diff[i] = static_cast<int16_t>(bot[c] - top[c]);
  }
}

// emboss_table_index of n pixels, in pixel order; the table's rows covered for them.
HWY_INLINE void table_offsets(TableScratch &s, size_t n, ShadeTable *table) {
  const hn::ScalableTag<int16_t> d16;
  const hn::Repartition<int32_t, decltype(d16)> d32;
  const hn::Repartition<uint32_t, decltype(d16)> du32;
  // Pairs (nx, ny) times (1, side), summed, from the table's centre: one 32-bit index a pixel.
  const auto weights =
      hn::BitCast(d16, hn::Set(d32, static_cast<int32_t>(EMBOSS_TABLE_SIDE << 16 | 1)));
  const auto centre = hn::Set(d32, static_cast<int32_t>(emboss_table_index(0, 0)));
  const size_t lanes = hn::Lanes(d16);
  NyRange range(d16);
  for (size_t i = 0; i < n; i += lanes) {
    // nx: left column minus right column; ny: the bottom row minus the top row.
    const auto nx = hn::Sub(hn::LoadU(d16, s.sum + i), hn::LoadU(d16, s.sum + i + 2));
    const auto ny = hn::Add(hn::Add(hn::LoadU(d16, s.diff + i), hn::LoadU(d16, s.diff + i + 1)),
                            hn::LoadU(d16, s.diff + i + 2));
    // Within each 128-bit block: the lower half's pixels, then the upper half's.
    auto unused = hn::Zero(d32);
    auto lo = hn::ReorderWidenMulAccumulate(d32, hn::InterleaveLower(d16, nx, ny), weights, centre,
                                            unused);
    auto hi = hn::ReorderWidenMulAccumulate(d32, hn::InterleaveUpper(d16, nx, ny), weights, centre,
                                            unused);
    if constexpr (hn::MaxLanes(d16) == 16) {
      const auto first = hn::ConcatLowerLower(d32, hi, lo),
                 second = hn::ConcatUpperUpper(d32, hi, lo);
      lo = first, hi = second;
    }
    hn::Store(hn::BitCast(du32, lo), du32, s.index + i);
    hn::Store(hn::BitCast(du32, hi), du32, s.index + i + hn::Lanes(d32));
    range.add(ny);
  }
  range.cover(d16, table);
}

// (t * s) >> 8 per byte as two high-half products: t's even bytes times s << 8 give the
// result in the low byte, its odd bytes (in place) times s << 8 give it in the high byte.
// s_even and s_odd hold each 16-bit lane's shade for the even and odd byte, shifted left 8.
template <class D16>
HWY_INLINE hn::Vec<D16> scale_high(D16 d16, hn::Vec<D16> t, hn::Vec<D16> s_even, hn::Vec<D16> s_odd,
                                   hn::Vec<D16> odd_keep) {
  const auto even = hn::MulHigh(hn::And(t, hn::Set(d16, 0x00FF)), s_even);
  const auto odd = hn::MulHigh(hn::And(t, hn::Set(d16, 0xFF00)), s_odd);
  return hn::Or(even, hn::And(odd, odd_keep));
}

template <bool kAlpha, bool kTexture>
HWY_INLINE void write_rgba(const uint8_t *shade, const uint8_t *mid, const uint8_t *texture,
                           uint8_t *dst, size_t first, size_t count) {
  const hn::ScalableTag<uint32_t> d32;
  const hn::Repartition<uint8_t, decltype(d32)> d8;
  const hn::Repartition<uint16_t, decltype(d32)> d16;
  const hn::Rebind<uint8_t, decltype(d32)> d8q;
  const size_t n = hn::Lanes(d32);
  // Byte shuffles of each 32-bit lane's low byte (0x80: zero): the shade over the colour
  // bytes, and the shade << 8 in both 16-bit halves.
  alignas(16) static constexpr uint8_t SPREAD[16] = {
      0, 0, 0, kAlpha ? 0x80 : 0, 4,  4,  4,  kAlpha ? 0x80 : 4,
      8, 8, 8, kAlpha ? 0x80 : 8, 12, 12, 12, kAlpha ? 0x80 : 12};
  alignas(16) static constexpr uint8_t HIGH[16] = {0x80, 0, 0x80, 0, 0x80, 4,  0x80, 4,
                                                   0x80, 8, 0x80, 8, 0x80, 12, 0x80, 12};
  const auto spread = hn::LoadDup128(d8, SPREAD), high = hn::LoadDup128(d8, HIGH);
  const auto alpha = hn::Set(d32, 0xFF000000u);
  const auto odd_keep = hn::BitCast(d16, hn::Set(d32, kAlpha ? 0x0000FF00u : 0xFF00FF00u));
  size_t i = 0;
  for (; i + n <= count; i += n) {
    const size_t c = (first + i) * 4;
    const auto one = hn::BitCast(d8, hn::PromoteTo(d32, hn::LoadU(d8q, shade + i)));
    hn::Vec<decltype(d32)> out;
    if constexpr (kTexture) {
      const auto s = hn::BitCast(d16, hn::TableLookupBytesOr0(one, high));
      const auto t = hn::BitCast(d16, hn::LoadU(d8, texture + c));
      out = hn::BitCast(d32, scale_high(d16, t, s, s, odd_keep));
    } else {
      out = hn::BitCast(d32, hn::TableLookupBytesOr0(one, spread));
    }
    if constexpr (kAlpha) {
      out =
          hn::Or(out, hn::And(hn::LoadU(d32, reinterpret_cast<const uint32_t *>(mid + c)), alpha));
    }
    hn::StoreU(out, d32, reinterpret_cast<uint32_t *>(dst + c));
  }
  write_scalar(shade + i, mid, texture, dst, 4, kAlpha, first + i, count - i);
}

using D32 = hn::ScalableTag<int32_t>;
using V32 = hn::Vec<D32>;

// Bump-mapped RGB pixels from 32-bit shades (in the low bytes): a byte shuffle in place of
// three-way de-interleave and interleave. Each 128-bit block's four pixels make its first 12
// bytes; the blocks are stored 12 bytes apart, the second over the first's 4 spare bytes.
HWY_INLINE void rgb_block(V32 g, const uint8_t *texture, uint8_t *dst, size_t c) {
  const hn::Repartition<uint8_t, D32> d8;
  const hn::Repartition<uint16_t, D32> d16;
  // Each 16-bit lane's even and odd byte: the shade of its pixel, shifted left 8.
  alignas(16) static constexpr uint8_t EVEN[16] = {0x80, 0, 0x80, 0,  0x80, 4,    0x80, 8,
                                                   0x80, 8, 0x80, 12, 0x80, 0x80, 0x80, 0x80};
  alignas(16) static constexpr uint8_t ODD[16] = {0x80, 0,  0x80, 4,  0x80, 4,    0x80, 8,
                                                  0x80, 12, 0x80, 12, 0x80, 0x80, 0x80, 0x80};
  const auto one = hn::BitCast(d8, g);
  hn::Vec<decltype(d8)> t;
  if constexpr (hn::MaxLanes(d8) == 32) {
    const hn::Half<decltype(d8)> dh;
    t = hn::Combine(d8, hn::LoadU(dh, texture + c + 12), hn::LoadU(dh, texture + c));
  } else {
    t = hn::LoadU(d8, texture + c);
  }
  const auto s_even = hn::BitCast(d16, hn::TableLookupBytesOr0(one, hn::LoadDup128(d8, EVEN)));
  const auto s_odd = hn::BitCast(d16, hn::TableLookupBytesOr0(one, hn::LoadDup128(d8, ODD)));
  const auto out =
      hn::BitCast(d8, scale_high(d16, hn::BitCast(d16, t), s_even, s_odd, hn::Set(d16, 0xFF00)));
  if constexpr (hn::MaxLanes(d8) == 32) {
    const hn::Half<decltype(d8)> dh;
    hn::StoreU(hn::LowerHalf(dh, out), dh, dst + c);
    hn::StoreU(hn::UpperHalf(dh, out), dh, dst + c + 12);
  } else {
    hn::StoreU(out, d8, dst + c);
  }
}

template <bool kAlpha, bool kTexture>
HWY_INLINE void write_rgb(const uint8_t *shade, const uint8_t *mid, const uint8_t *texture,
                          uint8_t *dst, size_t first, size_t count) {
  if constexpr (!kAlpha && kTexture) {
    // Blocks are stored past their pixels (16 bytes for 4 pixels' 12): whole steps end two
    // pixels short of the chunk.
    const D32 d32;
    const hn::Rebind<uint8_t, D32> d8q;
    const size_t n = hn::Lanes(d32);
    size_t i = 0;
    for (; i + n + 2 <= count; i += n) {
      const auto g =
          hn::BitCast(d32, hn::PromoteTo(hn::Rebind<uint32_t, D32>(), hn::LoadU(d8q, shade + i)));
      rgb_block(g, texture, dst, (first + i) * 3);
    }
    write_scalar(shade + i, mid, texture, dst, 3, kAlpha, first + i, count - i);
  } else if constexpr (!kTexture) {
    return write_pixels<3, kAlpha, false>(shade, mid, texture, dst, first, count);
  } else {
    const hn::ScalableTag<uint8_t> d8;
    const hn::Repartition<uint16_t, decltype(d8)> d16;
    const size_t n = hn::Lanes(d8);
    const auto odd_keep = hn::Set(d16, 0xFF00);
    hn::Vec<decltype(d8)> t0, t1, t2, m0, m1, m2;
    size_t i = 0;
    for (; i + n <= count; i += n) {
      const size_t c = (first + i) * 3;
      const auto s = hn::BitCast(d16, hn::LoadU(d8, shade + i));
      const auto s_even = hn::ShiftLeft<8>(s), s_odd = hn::And(s, odd_keep);
      hn::LoadInterleaved3(d8, texture + c, t0, t1, t2);
      auto scaled = [&](hn::Vec<decltype(d8)> t) {
        return hn::BitCast(d8, scale_high(d16, hn::BitCast(d16, t), s_even, s_odd, odd_keep));
      };
      const auto c0 = scaled(t0), c1 = scaled(t1);
      hn::Vec<decltype(d8)> c2;
      if constexpr (kAlpha) {
        hn::LoadInterleaved3(d8, mid + c, m0, m1, m2);
        c2 = m2;
      } else {
        c2 = scaled(t2);
      }
      hn::StoreInterleaved3(c0, c1, c2, d8, dst + c);
    }
    write_scalar(shade + i, mid, texture, dst, 3, kAlpha, first + i, count - i);
  }
}

template <size_t K, bool kAlpha, bool kTexture>
void table_row_as(ShadeTable *table, const uint8_t *window, const uint8_t *texture, uint8_t *dst,
                  size_t width) {
  const size_t row = width * K;
  const uint8_t *top = window, *mid = window + row, *bot = window + 2 * row;
  TableScratch s;
  for (size_t x0 = 1; x0 + 1 < width; x0 += CHUNK) {
    const size_t n = std::min(CHUNK, width - 1 - x0);
    column_sums<K>(top, mid, bot, x0 - 1, n + 2, s.sum, s.diff);
    if (n < CHUNK) {
      // Lanes past the row see flat zeros: looked up, never written.
      for (int16_t *h : {s.sum, s.diff}) std::fill(h + n + 2, h + CHUNK + PAD, int16_t{0});
    }
    table_offsets(s, n, table);
    look_up(table->shades, s.index, n, s.shade);
    if constexpr (K == 4) {
      write_rgba<kAlpha, kTexture>(s.shade, mid, texture, dst, x0, n);
    } else {
      write_rgb<kAlpha, kTexture>(s.shade, mid, texture, dst, x0, n);
    }
  }
}

// The table path for 3 and 4 bytes a pixel; false for others, which take the general one.
bool table_row_fast(ShadeTable *table, const uint8_t *window, const uint8_t *texture, uint8_t *dst,
                    size_t width, size_t bpp, bool has_alpha) {
  auto as = [&]<size_t K>() {
    if (has_alpha) {
      if (texture) return table_row_as<K, true, true>(table, window, texture, dst, width);
      return table_row_as<K, true, false>(table, window, texture, dst, width);
    }
    if (texture) return table_row_as<K, false, true>(table, window, texture, dst, width);
    table_row_as<K, false, false>(table, window, texture, dst, width);
  };
  if (bpp == 3) return as.template operator()<3>(), true;
  if (bpp == 4) return as.template operator()<4>(), true;
  return false;
}
#endif

template <size_t K, bool kAlpha, bool kTexture, class Shades>
void shade_row_as(const Shades &shades, const uint8_t *window, const uint8_t *texture, uint8_t *dst,
                  size_t width, size_t bpp) {
  const size_t row = width * bpp;
  const uint8_t *top = window, *mid = window + row, *bot = window + 2 * row;
  Scratch s;
  for (size_t x0 = 1; x0 + 1 < width; x0 += CHUNK) {
    const size_t n = std::min(CHUNK, width - 1 - x0);
    heights<K>(top, bpp, x0 - 1, n + 2, s.top);
    heights<K>(mid, bpp, x0 - 1, n + 2, s.mid);
    heights<K>(bot, bpp, x0 - 1, n + 2, s.bot);
    if (n < CHUNK) {
      // Lanes past the row see flat zeros: shaded, never written.
      for (uint8_t *h : {s.top, s.mid, s.bot}) std::memset(h + n + 2, 0, PAD - 2);
    }
    shades(s, n, s.shade);
    if constexpr (K == 0) {
      write_scalar(s.shade, mid, texture, dst, bpp, kAlpha, x0, n);
    } else {
      write_pixels<K, kAlpha, kTexture>(s.shade, mid, texture, dst, x0, n);
    }
  }
}

template <size_t K, class Shades>
void shade_row_bpp(const Shades &shades, const uint8_t *window, const uint8_t *texture,
                   uint8_t *dst, size_t width, size_t bpp, bool has_alpha) {
  if (has_alpha) {
    if (texture) return shade_row_as<K, true, true>(shades, window, texture, dst, width, bpp);
    return shade_row_as<K, true, false>(shades, window, texture, dst, width, bpp);
  }
  if (texture) return shade_row_as<K, false, true>(shades, window, texture, dst, width, bpp);
  shade_row_as<K, false, false>(shades, window, texture, dst, width, bpp);
}

template <class Shades>
void shade_row(const Shades &shades, const uint8_t *window, const uint8_t *texture, uint8_t *dst,
               uint32_t width, uint32_t bpp, int has_alpha) {
  if (width < 3 || bpp == 0) return;
  const bool alpha = has_alpha != 0;
  switch (bpp) {
    case 1:
      return shade_row_bpp<1>(shades, window, texture, dst, width, bpp, alpha);
    case 2:
      return shade_row_bpp<2>(shades, window, texture, dst, width, bpp, alpha);
    case 3:
      return shade_row_bpp<3>(shades, window, texture, dst, width, bpp, alpha);
    case 4:
      return shade_row_bpp<4>(shades, window, texture, dst, width, bpp, alpha);
    default:
      return shade_row_bpp<0>(shades, window, texture, dst, width, bpp, alpha);
  }
}

}  // namespace

void shade_row_simd(const LightModel &m, const uint8_t *window, const uint8_t *texture,
                    uint8_t *dst, uint32_t width, uint32_t bpp, int has_alpha) {
  shade_row(ComputeShades{m}, window, texture, dst, width, bpp, has_alpha);
}

void shade_row_table(ShadeTable *table, const uint8_t *window, const uint8_t *texture, uint8_t *dst,
                     uint32_t width, uint32_t bpp, int has_alpha) {
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_SSE4 || HWY_TARGET == HWY_SSSE3
  if (width >= 3 && table_row_fast(table, window, texture, dst, width, bpp, has_alpha != 0)) return;
#endif
  shade_row(LookUpShades{table}, window, texture, dst, width, bpp, has_alpha);
}

const char *target_name() {
  return hwy::TargetName(HWY_TARGET);
}

}  // namespace emboss::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace emboss {
HWY_EXPORT(shade_row_simd);
HWY_EXPORT(shade_row_table);
HWY_EXPORT(target_name);
}  // namespace emboss

void emboss_shade_row_simd(const LightModel &m, const unsigned char *window,
                           const unsigned char *texture, unsigned char *dst, uint32_t width,
                           uint32_t bpp, int has_alpha) {
  HWY_DYNAMIC_DISPATCH(emboss::shade_row_simd)(m, window, texture, dst, width, bpp, has_alpha);
}

void emboss_shade_row_table(ShadeTable *table, const unsigned char *window,
                            const unsigned char *texture, unsigned char *dst, uint32_t width,
                            uint32_t bpp, int has_alpha) {
  HWY_DYNAMIC_DISPATCH(emboss::shade_row_table)(table, window, texture, dst, width, bpp, has_alpha);
}

const char *emboss_shade_target_name() {
  return HWY_DYNAMIC_DISPATCH(emboss::target_name)();
}
#endif  // HWY_ONCE

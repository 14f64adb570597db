#include "unfilter.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PNGIO_X86 1
#endif

namespace pngio::detail {
namespace {

enum : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// Both loops run over bytes, so the compiler vectorises them.
void unfilter_up(const uint8_t *__restrict src, const uint8_t *__restrict prior,
                 uint8_t *__restrict dst, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(src[i] + prior[i]);
}

#ifdef PNGIO_X86
// One pixel at a time (each depends on the one to its left), its channels side by side in
// 16-bit lanes, the method well-known PNG libraries use. Pixels are moved as 4 bytes: for 3-byte
// pixels the fourth is the next pixel's first, rewritten when that pixel is done, so only the
// row's last pixel is moved byte by byte (EXACT).
template <unsigned kBpp, bool kExact>
__attribute__((target("sse4.1"))) inline __m128i load_pixel(const uint8_t *p) {
  uint32_t v = 0;
  std::memcpy(&v, p, kExact ? kBpp : 4);
  return _mm_cvtepu8_epi16(_mm_cvtsi32_si128(static_cast<int>(v)));
}

template <unsigned kBpp, bool kExact>
__attribute__((target("sse4.1"))) inline void store_pixel(uint8_t *p, __m128i pixel) {
  const uint32_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(pixel, pixel)));
  std::memcpy(p, &v, kExact ? kBpp : 4);
}

// Runs STEP on every pixel of a row of N bytes, the last one with exact moves.
template <unsigned kBpp, typename Step>
__attribute__((target("sse4.1"))) inline void each_pixel(size_t n, Step step) {
  size_t i = 0;
  for (; i + kBpp < n; i += kBpp) step.template operator()<false>(i);
  if (i < n) step.template operator()<true>(i);
}

template <unsigned kBpp>
__attribute__((target("sse4.1"))) void unfilter_sub_sse(const uint8_t *src, uint8_t *dst,
                                                        size_t n) {
  const __m128i mask = _mm_set1_epi16(0xff);
  __m128i a = _mm_setzero_si128();
  each_pixel<kBpp>(
      n, [&]<bool kExact>(size_t i) __attribute__((target("sse4.1"))) {
        a = _mm_and_si128(_mm_add_epi16(load_pixel<kBpp, kExact>(src + i), a), mask);
        store_pixel<kBpp, kExact>(dst + i, a);
      });
}

template <unsigned kBpp>
__attribute__((target("sse4.1"))) void unfilter_average_sse(const uint8_t *src,
                                                            const uint8_t *prior, uint8_t *dst,
                                                            size_t n) {
  const __m128i mask = _mm_set1_epi16(0xff);
  __m128i a = _mm_setzero_si128();
  each_pixel<kBpp>(
      n, [&]<bool kExact>(size_t i) __attribute__((target("sse4.1"))) {
        const __m128i b = load_pixel<kBpp, kExact>(prior + i);
        const __m128i mean = _mm_srli_epi16(_mm_add_epi16(a, b), 1);
        a = _mm_and_si128(_mm_add_epi16(load_pixel<kBpp, kExact>(src + i), mean), mask);
        store_pixel<kBpp, kExact>(dst + i, a);
      });
}

template <unsigned kBpp>
__attribute__((target("sse4.1"))) void unfilter_paeth_sse(const uint8_t *src, const uint8_t *prior,
                                                          uint8_t *dst, size_t n) {
  const __m128i mask = _mm_set1_epi16(0xff);
  __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
  each_pixel<kBpp>(
      n, [&]<bool kExact>(size_t i) __attribute__((target("sse4.1"))) {
        const __m128i b = load_pixel<kBpp, kExact>(prior + i);
        // p = a + b - c; pa = |p - a| = |b - c|, pb = |p - b| = |a - c|, pc = |p - c|.
        const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
        const __m128i pa = _mm_abs_epi16(bc), pb = _mm_abs_epi16(ac);
        const __m128i pc = _mm_abs_epi16(_mm_add_epi16(bc, ac));
        const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        // a when pa is smallest, else b when pb is, else c: the format's order on ties.
        __m128i nearest = _mm_blendv_epi8(c, b, _mm_cmpeq_epi16(smallest, pb));
        nearest = _mm_blendv_epi8(nearest, a, _mm_cmpeq_epi16(smallest, pa));
        a = _mm_and_si128(_mm_add_epi16(load_pixel<kBpp, kExact>(src + i), nearest), mask);
        store_pixel<kBpp, kExact>(dst + i, a);
        c = b;
      });
}

template <unsigned kBpp>
bool unfilter_sse(uint8_t type, const uint8_t *src, const uint8_t *prior, uint8_t *dst, size_t n) {
  switch (type) {
    case kSub:
      unfilter_sub_sse<kBpp>(src, dst, n);
      return true;
    case kAverage:
      unfilter_average_sse<kBpp>(src, prior, dst, n);
      return true;
    case kPaeth:
      unfilter_paeth_sse<kBpp>(src, prior, dst, n);
      return true;
    default:
      return unfilter_row_plain(type, src, prior, dst, n, kBpp);
  }
}

bool have_sse41() {
  static const bool have = (__builtin_cpu_init(), __builtin_cpu_supports("sse4.1"));
  return have;
}
#endif

}  // namespace

bool unfilter_row_plain(uint8_t type, const uint8_t *src, const uint8_t *prior, uint8_t *dst,
                        size_t n, unsigned bpp) {
  switch (type) {
    case kNone:
      std::memcpy(dst, src, n);
      return true;
    case kSub:
      for (size_t i = 0; i < n; ++i)
        dst[i] = static_cast<uint8_t>(src[i] + (i >= bpp ? dst[i - bpp] : 0));
      return true;
    case kUp:
      unfilter_up(src, prior, dst, n);
      return true;
    case kAverage:
      for (size_t i = 0; i < n; ++i) {
        const unsigned left = i >= bpp ? dst[i - bpp] : 0;
        dst[i] = static_cast<uint8_t>(src[i] + ((left + prior[i]) >> 1));
      }
      return true;
    case kPaeth:
      for (size_t i = 0; i < n; ++i) {
        const int a = i >= bpp ? dst[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
        const int pa = b > c ? b - c : c - b, pb = a > c ? a - c : c - a;
        const int pc = a + b - 2 * c < 0 ? 2 * c - a - b : a + b - 2 * c;
        const int predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        dst[i] = static_cast<uint8_t>(src[i] + predicted);
      }
      return true;
    default:
      return false;
  }
}

bool unfilter_row(uint8_t type, const uint8_t *src, const uint8_t *prior, uint8_t *dst, size_t n,
                  unsigned bpp) {
#ifdef PNGIO_X86
  if (have_sse41() && n % bpp == 0) {
    if (bpp == 3) return unfilter_sse<3>(type, src, prior, dst, n);
    if (bpp == 4) return unfilter_sse<4>(type, src, prior, dst, n);
  }
#endif
  return unfilter_row_plain(type, src, prior, dst, n, bpp);
}

}  // namespace pngio::detail

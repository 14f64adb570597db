#include "filter.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace pngio::detail {
namespace {

enum : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// Each filter writes its bytes and returns the adaptive choice's score of them: the sum of
// the bytes read as signed values' magnitudes (small residues deflate best). One pass per
// filter, written so that the compiler vectorises it, with BPP a constant in each copy. All
// are inlined into apply, which is built for AVX2 and for the baseline, the better picked
// when the program loads.
#define PNGIO_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#define PNGIO_INLINE [[gnu::always_inline]] inline

PNGIO_INLINE uint32_t magnitude(uint8_t v) {
  const int8_t s = static_cast<int8_t>(v);
  return static_cast<uint32_t>(s < 0 ? -s : s);
}

struct Rows {
  const uint8_t *__restrict row;
  const uint8_t *__restrict prior;
  size_t n;
  uint8_t *__restrict out;
};

// Writes row - predicted for every byte: EDGE predicts the first pixel's bytes (no left
// neighbour), INNER the others.
template <unsigned kBpp, typename Edge, typename Inner>
PNGIO_INLINE uint64_t filter_with(Rows r, Edge edge, Inner inner) {
  uint64_t sum = 0;
  for (size_t i = 0; i < kBpp && i < r.n; ++i) {
    const uint8_t v = static_cast<uint8_t>(r.row[i] - edge(i));
    r.out[i] = v;
    sum += magnitude(v);
  }
  for (size_t i = kBpp; i < r.n; ++i) {
    const uint8_t v = static_cast<uint8_t>(r.row[i] - inner(i));
    r.out[i] = v;
    sum += magnitude(v);
  }
  return sum;
}

// Predictors: inlined into the clone they run in, like everything apply calls.
#define PNGIO_PREDICTOR [&](size_t i) __attribute__((always_inline))->int

template <unsigned kBpp>
PNGIO_INLINE uint64_t filter_paeth(Rows r) {
  // With a = 0 and c = 0 on the left edge the predictor is b.
  const auto edge = PNGIO_PREDICTOR {
    return r.prior[i];
  };
  const auto inner = PNGIO_PREDICTOR {
    const int16_t a = r.row[i - kBpp], b = r.prior[i], c = r.prior[i - kBpp];
    const int16_t pa = static_cast<int16_t>(b > c ? b - c : c - b);
    const int16_t pb = static_cast<int16_t>(a > c ? a - c : c - a);
    const int16_t p = static_cast<int16_t>(a + b - 2 * c);
    const int16_t pc = static_cast<int16_t>(p < 0 ? -p : p);
    return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
  };
  return filter_with<kBpp>(r, edge, inner);
}

template <unsigned kBpp>
PNGIO_INLINE uint64_t apply_bpp(uint8_t type, Rows r) {
  const auto zero = PNGIO_PREDICTOR {
    return static_cast<int>(i & 0);
  };
  const auto left = PNGIO_PREDICTOR {
    return r.row[i - kBpp];
  };
  const auto above = PNGIO_PREDICTOR {
    return r.prior[i];
  };
  const auto half_above = PNGIO_PREDICTOR {
    return r.prior[i] >> 1;
  };
  const auto mean = PNGIO_PREDICTOR {
    return (r.row[i - kBpp] + r.prior[i]) >> 1;
  };
  switch (type) {
    case kNone:
      return filter_with<kBpp>(r, zero, zero);
    case kSub:
      return filter_with<kBpp>(r, zero, left);
    case kUp:
      return filter_with<kBpp>(r, above, above);
    case kAverage:
      return filter_with<kBpp>(r, half_above, mean);
    default:
      return filter_paeth<kBpp>(r);
  }
}

PNGIO_VECTOR_CLONES uint64_t apply(uint8_t type, const uint8_t *row, const uint8_t *prior, size_t n,
                                   unsigned bpp, uint8_t *out) {
  const Rows r{row, prior, n, out};
  switch (bpp) {
    case 1:
      return apply_bpp<1>(type, r);
    case 2:
      return apply_bpp<2>(type, r);
    case 3:
      return apply_bpp<3>(type, r);
    default:
      return apply_bpp<4>(type, r);
  }
}

uint8_t fixed_type(Filter filter) {
  switch (filter) {
    case Filter::none:
      return kNone;
    case Filter::sub:
      return kSub;
    case Filter::up:
      return kUp;
    case Filter::average:
      return kAverage;
    default:
      return kPaeth;
  }
}

}  // namespace

void filter_row(std::span<const uint8_t> row, std::span<const uint8_t> prior, unsigned bpp,
                Filter filter, std::span<uint8_t> out, std::span<uint8_t> scratch) {
  const size_t n = row.size();
  if (filter != Filter::adaptive) {
    out[0] = fixed_type(filter);
    apply(out[0], row.data(), prior.data(), n, bpp, out.data() + 1);
    return;
  }
  // Try every type, keeping the best so far in one buffer and the trial in the other.
  uint8_t *best = out.data();
  uint8_t *trial = scratch.data();
  uint64_t best_score = UINT64_MAX;
  for (uint8_t type = kNone; type <= kPaeth; ++type) {
    trial[0] = type;
    const uint64_t s = apply(type, row.data(), prior.data(), n, bpp, trial + 1);
    if (s < best_score) {
      best_score = s;
      std::swap(best, trial);
    }
  }
  if (best != out.data()) std::memcpy(out.data(), best, n + 1);
}

}  // namespace pngio::detail

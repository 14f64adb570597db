#include "filter.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace pngio::detail {
namespace {

enum : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// The adaptive choice scores a filtered row by the sum of its bytes read as signed values'
// magnitudes: small residues deflate best.
uint64_t score(const uint8_t *__restrict out, size_t n) {
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned v = out[i];
    sum += v < 128 ? v : 256 - v;
  }
  return sum;
}

void filter_sub(const uint8_t *__restrict row, size_t n, unsigned bpp, uint8_t *__restrict out) {
  for (size_t i = 0; i < bpp && i < n; ++i) out[i] = row[i];
  for (size_t i = bpp; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - row[i - bpp]);
}

void filter_up(const uint8_t *__restrict row, const uint8_t *__restrict prior, size_t n,
               uint8_t *__restrict out) {
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - prior[i]);
}

void filter_average(const uint8_t *__restrict row, const uint8_t *__restrict prior, size_t n,
                    unsigned bpp, uint8_t *__restrict out) {
  for (size_t i = 0; i < bpp && i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - (prior[i] >> 1));
  for (size_t i = bpp; i < n; ++i) {
    const unsigned mean = (unsigned{row[i - bpp]} + prior[i]) >> 1;
    out[i] = static_cast<uint8_t>(row[i] - mean);
  }
}

void filter_paeth(const uint8_t *__restrict row, const uint8_t *__restrict prior, size_t n,
                  unsigned bpp, uint8_t *__restrict out) {
  // With a = 0 and c = 0 on the left edge the predictor is b.
  for (size_t i = 0; i < bpp && i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - prior[i]);
  for (size_t i = bpp; i < n; ++i) {
    const int a = row[i - bpp], b = prior[i], c = prior[i - bpp];
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    const int predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
    out[i] = static_cast<uint8_t>(row[i] - predicted);
  }
}

void apply(uint8_t type, const uint8_t *row, const uint8_t *prior, size_t n, unsigned bpp,
           uint8_t *out) {
  switch (type) {
    case kNone:
      std::memcpy(out, row, n);
      break;
    case kSub:
      filter_sub(row, n, bpp, out);
      break;
    case kUp:
      filter_up(row, prior, n, out);
      break;
    case kAverage:
      filter_average(row, prior, n, bpp, out);
      break;
    default:
      filter_paeth(row, prior, n, bpp, out);
      break;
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
    apply(type, row.data(), prior.data(), n, bpp, trial + 1);
    const uint64_t s = score(trial + 1, n);
    if (s < best_score) {
      best_score = s;
      std::swap(best, trial);
    }
  }
  if (best != out.data()) std::memcpy(out.data(), best, n + 1);
}

}  // namespace pngio::detail

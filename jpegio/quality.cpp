// The quality a file was written at, from its quantisation tables.
#include <cstdint>
#include <limits>

#include "jpegio.h"

namespace jpegio {
namespace {

// The tables of the JPEG standard's Annex K, in natural order, as libjpeg's jcparam.c has
// them; jpeg_set_quality scales these.
constexpr uint16_t kLuminance[64] = {16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                                     58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                                     22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                                     77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                                     103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};
constexpr uint16_t kChrominance[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// jpeg_quality_scaling and jpeg_add_quant_table with force_baseline.
int64_t scaled(uint16_t base, unsigned quality) {
  // QUALITY must be at least 1, as it divides here. The scale is a percentage: quality 25 gives
  // 200, 50 gives 100, 75 gives 50.
  const int64_t scale = quality < 50 ? 5000 / quality : 200 - 2 * int64_t{quality};
  // Adding 50 rounds to nearest: base 16 at quality 75 is (800 + 50) / 100 = 8.
  int64_t value = (base * scale + 50) / 100;
  // At quality 100 the scale is 0, so every entry comes out as 0 and is raised to 1.
  if (value < 1) value = 1;
  if (value > 255) value = 255;
  return value;
}

// The sum needs 64 bits: file entries may have 16 bits, and one squared difference can then
// approach 2^32.
int64_t distance(const QuantTable &table, const uint16_t (&base)[64], unsigned quality) {
  int64_t sum = 0;
  for (int i = 0; i < 64; ++i) {
    const int64_t d = int64_t{table.values[i]} - scaled(base[i], quality);
    sum += d * d;
  }
  return sum;
}

}  // namespace

unsigned estimate_quality(std::span<const QuantTable> tables) {
  if (tables.empty()) return 0;
  unsigned best = 0;
  int64_t best_distance = std::numeric_limits<int64_t>::max();
  // Counting down together with the strict comparison below is what gives ties to the higher
  // quality; the unsigned counter ends the loop on reaching 0.
  for (unsigned quality = 100; quality >= 1; --quality) {
    int64_t d = distance(tables[0], kLuminance, quality);
    // The second table is always measured against the chrominance base, so callers must keep the
    // order; further tables are ignored.
    if (tables.size() > 1) d += distance(tables[1], kChrominance, quality);
    if (d < best_distance) {
      best_distance = d;
      best = quality;
    }
  }
  return best;
}

}  // namespace jpegio

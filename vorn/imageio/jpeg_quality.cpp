#include "jpeg_quality.h"

#include <array>
#include <cstdlib>
#include <limits>

namespace vorn {
namespace {

// The example tables of the JPEG standard (Annex K), in zigzag order as DQT stores them.
constexpr std::array<int, 64> kLuminance = {
    16, 11, 12,  14,  12,  10, 16, 14,  13,  14,  18,  17,  16, 19,  24,  40,
    26, 24, 22,  22,  24,  49, 35, 37,  29,  40,  58,  51,  61, 60,  57,  51,
    56, 55, 64,  72,  92,  78, 64, 68,  87,  69,  55,  56,  80, 109, 81,  87,
    95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};
constexpr std::array<int, 64> kChrominance = {
    17, 18, 18, 24, 21, 24, 47, 26, 26, 47, 99, 66, 56, 66, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// libjpeg's jpeg_quality_scaling and jpeg_add_quant_table, baseline.
int scaled(int base, int quality) {
  int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
  int q = (base * scale + 50) / 100;
  return q < 1 ? 1 : q > 255 ? 255 : q;
}

}  // namespace

int estimate_jpeg_quality(std::span<const uint8_t> jpeg) {
  std::array<std::array<int, 64>, 2> tables{};
  std::array<bool, 2> found{};
  // Walk the markers up to the first scan; DQT segments hold the tables.
  size_t at = 2;
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return 0;
  while (at + 4 <= jpeg.size()) {
    if (jpeg[at] != 0xFF) return 0;
    uint8_t marker = jpeg[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) break;
    size_t length = size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
    if (length < 2 || at + 2 + length > jpeg.size()) return 0;
    if (marker == 0xDB) {
      for (size_t p = at + 4; p < at + 2 + length;) {
        int precision = jpeg[p] >> 4, id = jpeg[p] & 15;
        size_t bytes = precision ? 128 : 64;
        if (p + 1 + bytes > at + 2 + length) return 0;
        for (size_t k = 0; k < 64 && id < 2; ++k) {
          tables[id][k] =
              precision ? jpeg[p + 1 + 2 * k] << 8 | jpeg[p + 2 + 2 * k] : jpeg[p + 1 + k];
        }
        if (id < 2) found[id] = true;
        p += 1 + bytes;
      }
    }
    at += 2 + length;
  }
  if (!found[0]) return 0;
  int best = 0;
  long best_error = std::numeric_limits<long>::max();
  for (int quality = 1; quality <= 100; ++quality) {
    long error = 0;
    for (size_t k = 0; k < 64; ++k) {
      error += std::abs(tables[0][k] - scaled(kLuminance[k], quality));
      if (found[1]) error += std::abs(tables[1][k] - scaled(kChrominance[k], quality));
    }
    if (error < best_error) {  // the lowest quality of equal fit: tables saturate at 1
      best_error = error;
      best = quality;
    }
  }
  return best;
}

}  // namespace vorn

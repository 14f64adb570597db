// Rows stored into a shadow, streaming or not: every byte of the row arrives, at any
// alignment and length, and nothing around it is touched.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "row_store.h"

namespace {

TEST(RowStore, EveryAlignmentAndLengthCopiesExactlyTheRow) {
  constexpr size_t GUARD = 64;
  for (const bool streaming : {false, true}) {
    for (const size_t length : {0, 1, 15, 255, 256, 257, 319, 1000, 4099, 24000}) {
      for (size_t shift = 0; shift < 16; ++shift) {
        std::vector<uint8_t> src(length + 16);
        std::iota(src.begin(), src.end(), static_cast<uint8_t>(shift * 7));
        alignas(64) static uint8_t dst[24000 + 16 + 2 * GUARD];
        std::fill(std::begin(dst), std::end(dst), uint8_t{0xA5});
        libvorn::store_row(dst + GUARD + shift, src.data() + (shift & 3), length, streaming);
        for (size_t i = 0; i < sizeof dst; ++i) {
          const bool inside = i >= GUARD + shift && i < GUARD + shift + length;
          const uint8_t want = inside ? src[i - GUARD - shift + (shift & 3)] : uint8_t{0xA5};
          ASSERT_EQ(dst[i], want) << "streaming " << streaming << ", length " << length
                                  << ", shift " << shift << ", byte " << i;
        }
      }
    }
  }
}

}  // namespace

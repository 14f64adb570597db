// The drawable's shadow: made as an exact copy of the pixels, and merged back inside the
// selection only, for drawables large enough to be copied in bands on several threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/drawable.h"

namespace {

// Bytes that differ from row to row and column to column, seeded so that two fills differ.
void fill(uint8_t *data, uint64_t bytes, uint32_t seed) {
  uint32_t v = seed;
  for (uint64_t i = 0; i < bytes; ++i) {
    v = v * 1103515245u + 12345u;
    data[i] = static_cast<uint8_t>(v >> 24);
  }
}

TEST(Shadow, StartsAsACopyAndMergesInsideTheSelectionOnly) {
  struct Case {
    uint32_t width, height, bpp;
    vorn::Rect selection;
  } cases[] = {
      {3000, 2000, 3, {0, 0, 3000, 2000}},  // whole rows, in bands
      {2000, 2200, 4, {1, 7, 1998, 2190}},  // spans of rows, in bands
      {300, 401, 3, {299, 0, 1, 401}},      // one column
      {300, 401, 3, {0, 400, 300, 1}},      // one row
      {33, 17, 3, {5, 3, 20, 10}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bpp << " at "
                                    << c.selection.x << "," << c.selection.y);
    vorn::Image image;
    image.width = c.width;
    image.height = c.height;
    image.bpp = c.bpp;
    std::string why;
    ASSERT_TRUE(vorn::make_drawable_memory(image, why)) << why;
    fill(image.pixels.data, image.pixels.bytes, c.width);
    ASSERT_TRUE(vorn::make_shadow(image, why)) << why;
    ASSERT_EQ(image.shadow.bytes, image.pixels.bytes);
    EXPECT_EQ(std::memcmp(image.shadow.data, image.pixels.data, image.pixels.bytes), 0);

    const std::vector<uint8_t> before(image.pixels.data, image.pixels.data + image.pixels.bytes);
    fill(image.shadow.data, image.shadow.bytes, c.height);
    image.has_selection = true;
    image.selection = c.selection;
    vorn::merge_shadow(image);
    const uint64_t row = uint64_t{c.width} * c.bpp;
    const vorn::Rect &s = c.selection;
    uint64_t wrong = 0;
    for (uint32_t y = 0; y < c.height; ++y) {
      for (uint64_t b = 0; b < row; ++b) {
        const uint64_t at = y * row + b;
        const uint64_t x = b / c.bpp;
        const bool inside = y >= uint32_t(s.y) && y < uint32_t(s.y + s.height) &&
                            x >= uint64_t(s.x) && x < uint64_t(s.x + s.width);
        wrong += image.pixels.data[at] != (inside ? image.shadow.data[at] : before[at]);
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
}

}  // namespace

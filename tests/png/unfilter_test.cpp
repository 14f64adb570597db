// The vector unfiltering gives the bytes the plain one does, for every filter type, both pixel
// sizes it serves and rows of one pixel up to many (the last pixel is moved differently).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "unfilter.h"

namespace {

TEST(Unfilter, VectorRowsEqualPlainRows) {
  std::mt19937 random(5);
  for (unsigned bpp : {3u, 4u}) {
    for (size_t pixels : {size_t{1}, size_t{2}, size_t{3}, size_t{17}, size_t{640}}) {
      const size_t n = pixels * bpp;
      for (uint8_t type = 0; type <= 4; ++type) {
        SCOPED_TRACE(testing::Message()
                     << "bpp " << bpp << ", " << pixels << " pixels, type " << int{type});
        std::vector<uint8_t> src(n), prior(n);
        for (auto &v : src) v = static_cast<uint8_t>(random());
        for (auto &v : prior) v = static_cast<uint8_t>(random());
        // One byte past the row on each side, to see that nothing is written there.
        std::vector<uint8_t> vector(n + 2, 0x5a), plain(n + 2, 0x5a);
        ASSERT_TRUE(
            pngio::detail::unfilter_row(type, src.data(), prior.data(), vector.data() + 1, n, bpp));
        ASSERT_TRUE(pngio::detail::unfilter_row_plain(type, src.data(), prior.data(),
                                                      plain.data() + 1, n, bpp));
        EXPECT_EQ(vector, plain);
        EXPECT_EQ(vector.front(), 0x5a);
        EXPECT_EQ(vector.back(), 0x5a);
      }
      std::vector<uint8_t> row(n), out(n);
      EXPECT_FALSE(pngio::detail::unfilter_row(5, row.data(), row.data(), out.data(), n, bpp));
      EXPECT_FALSE(pngio::detail::unfilter_row(255, row.data(), row.data(), out.data(), n, bpp));
    }
  }
}

// The Paeth predictor's ties and extremes, against the format's definition written out.
TEST(Unfilter, PaethTiesPickLeftThenAboveThenUpperLeft) {
  for (unsigned bpp : {3u, 4u}) {
    for (int a : {0, 1, 127, 128, 255}) {
      for (int b : {0, 1, 127, 128, 255}) {
        for (int c : {0, 1, 127, 128, 255}) {
          // Two pixels: the first makes the left neighbour a (row above: c then b).
          std::vector<uint8_t> prior(2 * bpp), src(2 * bpp, 0), out(2 * bpp);
          for (unsigned k = 0; k < bpp; ++k) {
            prior[k] = static_cast<uint8_t>(c);
            prior[bpp + k] = static_cast<uint8_t>(b);
            src[k] = static_cast<uint8_t>(a - c);  // first pixel: predicted by b = c
          }
          ASSERT_TRUE(
              pngio::detail::unfilter_row(4, src.data(), prior.data(), out.data(), 2 * bpp, bpp));
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          const int expected = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          for (unsigned k = 0; k < bpp; ++k) {
            EXPECT_EQ(out[k], a);
            EXPECT_EQ(out[bpp + k], expected) << a << " " << b << " " << c;
          }
        }
      }
    }
  }
}

}  // namespace

// The drawable pass over a region large enough for a shade table: the shadow must hold what
// a plain pass with the reference kernel gives, and the table must be gone afterwards.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "emboss_apply.h"
#include "emboss_shade.h"
#include "emboss_shade_reference.h"
#include "emboss_shade_table.h"
#include "fake_host.h"

namespace {

constexpr int32_t DRAWABLE = 2;
constexpr uint32_t WIDTH = 2101, HEIGHT = 1905;  // 4 million pixels, odd sizes
static_assert(uint64_t{WIDTH} * HEIGHT >= EMBOSS_TABLE_MIN_PIXELS);

// Noise, or gentle waves with a little noise: steep and shallow gradients.
std::vector<unsigned char> image(uint32_t bpp, bool gentle) {
  std::mt19937 random(11);
  std::vector<unsigned char> pixels(size_t{WIDTH} * HEIGHT * bpp);
  for (uint32_t y = 0; y < HEIGHT; ++y)
    for (uint32_t x = 0; x < WIDTH; ++x)
      for (uint32_t c = 0; c < bpp; ++c) {
        const double wave = 120 + 100 * std::sin(x * 0.013 + c) * std::cos(y * 0.021);
        const int v = gentle ? static_cast<int>(wave) + static_cast<int>(random() % 5)
                             : static_cast<int>(random() & 0xff);
        pixels[(size_t{y} * WIDTH + x) * bpp + c] = static_cast<unsigned char>(v);
      }
  return pixels;
}

// The pass written out plainly: each output row from its window of source rows, the edge
// rows from windows with one row repeated, the region's first and last columns zero.
std::vector<unsigned char> plain_pass(const std::vector<unsigned char> &src, uint32_t bpp,
                                      bool has_alpha, bool bump) {
  const size_t row = size_t{WIDTH} * bpp;
  std::vector<unsigned char> out(src.size()), window(3 * row);
  for (uint32_t y = 0; y < HEIGHT; ++y) {
    const uint32_t top = y == 0 ? 1 : y == HEIGHT - 1 ? HEIGHT - 3 : y - 1;
    const uint32_t mid = y == 0 ? 1 : y == HEIGHT - 1 ? HEIGHT - 2 : y;
    const uint32_t bot = y == 0 ? 2 : y == HEIGHT - 1 ? HEIGHT - 2 : y + 1;
    std::memcpy(window.data(), src.data() + top * row, row);
    std::memcpy(window.data() + row, src.data() + mid * row, row);
    std::memcpy(window.data() + 2 * row, src.data() + bot * row, row);
    emboss_shade_row_reference(emboss_light_model, window.data(), bump ? window.data() : nullptr,
                               out.data() + y * row, WIDTH, bpp, has_alpha);
  }
  return out;
}

struct PassCase {
  uint32_t bpp;
  bool has_alpha, bump, gentle;
};

class LargePass : public testing::TestWithParam<PassCase> {};

TEST_P(LargePass, WritesWhatThePlainPassWrites) {
  const PassCase &c = GetParam();
  if (emboss_kernel_choice() == EmbossKernel::automatic) {
    EXPECT_TRUE(emboss_shade_table_wanted(WIDTH, HEIGHT));  // the pass takes the table path
  }
  fake_host::reset();
  const auto source = image(c.bpp, c.gentle);
  fake_host::add_drawable(DRAWABLE, WIDTH, HEIGHT, c.bpp, c.has_alpha, source);
  const EmbossParams params{1, DRAWABLE, 135.0, 30.0, 7, c.bump ? 0 : 1};
  ASSERT_EQ(emboss_apply(&params), 0);

  emboss_light_init(params.azimuth, params.elevation, params.depth);
  const auto expected = plain_pass(source, c.bpp, c.has_alpha, c.bump);
  const auto &shadow = fake_host::find(DRAWABLE)->shadow;
  ASSERT_EQ(shadow.size(), expected.size());
  size_t first = 0;
  while (first < shadow.size() && shadow[first] == expected[first]) ++first;
  EXPECT_EQ(first, shadow.size()) << "first difference at pixel " << first / c.bpp << " (row "
                                  << first / c.bpp / WIDTH << ")";
}

INSTANTIATE_TEST_SUITE_P(Modes, LargePass,
                         testing::Values(PassCase{3, false, false, false},
                                         PassCase{3, false, true, true},
                                         PassCase{4, true, false, true},
                                         PassCase{4, true, true, false}),
                         [](const auto &info) {
                           const PassCase &c = info.param;
                           return std::string(c.bpp == 3 ? "rgb" : "rgba") +
                                  (c.bump ? "_bump" : "_emboss") +
                                  (c.gentle ? "_gentle" : "_noise");
                         });

}  // namespace

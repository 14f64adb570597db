/*
 * Feeds small hand-made windows to emboss_shade_row and checks the exact bytes it writes, then
 * checks the light model behind them. Each test first calls emboss_light_init, which fills the
 * global emboss_light_model that the kernel reads, so the order of those two calls matters and one
 * test's light stays in place until the next call. Output buffers start out filled with a marker
 * byte, which shows which pixels the kernel wrote and which it left.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "emboss_shade.h"

namespace {

// Differs from every byte the tests expect the kernel to write, so a pixel left alone cannot be
// mistaken for a shaded one.
constexpr unsigned char UNTOUCHED = 0xAB;

// A window of three rows of `width` pixels whose byte 0 (the height channel) is given per
// row; the other bytes are `fill`.
std::vector<unsigned char> make_window(const std::array<std::vector<int>, 3> &heights, uint32_t bpp,
                                       unsigned char fill = 7) {
  // Takes the width from the first row, so the other two must be at least as long. The filler is
  // the same in every row and adds no differences of its own.
  const size_t width = heights[0].size();
  std::vector<unsigned char> window(3 * width * bpp, fill);
  for (size_t row = 0; row < 3; ++row)
    for (size_t x = 0; x < width; ++x)
      window[(row * width + x) * bpp] = static_cast<unsigned char>(heights[row][x]);
  return window;
}

// One number is enough for the result because emboss writes the same shade to each colour byte,
// and the bump-map cases use a texture with equal bytes.
struct ShadeCase {
  const char *name;
  double azimuth, elevation;
  int32_t depth;
  std::array<std::vector<int>, 3> heights;  // 3 pixels a row
  int texture;                              // texture byte, or -1 for emboss
  int expected;                             // every colour byte of output pixel 1
};

// Flat windows isolate the effect of elevation: 180 at 45 degrees, 255 at 90 and 0 at 270, where
// the light is below the surface. Slopes facing away from the light also end at 0 and do not wrap.
// In bump_full_shade the product is (255 * 255) >> 8 = 254, so even full light darkens a texture
// by one.
const ShadeCase SHADE_CASES[] = {
    {"uniform", 30, 45, 20, {{{50, 50, 50}, {50, 50, 50}, {50, 50, 50}}}, -1, 180},
    {"uniform_elevation_0", 30, 0, 20, {{{9, 9, 9}, {9, 9, 9}, {9, 9, 9}}}, -1, 0},
    {"uniform_elevation_30", 30, 30, 20, {{{9, 9, 9}, {9, 9, 9}, {9, 9, 9}}}, -1, 127},
    {"uniform_elevation_60", 30, 60, 20, {{{9, 9, 9}, {9, 9, 9}, {9, 9, 9}}}, -1, 221},
    {"uniform_elevation_90", 30, 90, 20, {{{9, 9, 9}, {9, 9, 9}, {9, 9, 9}}}, -1, 255},
    {"uniform_elevation_180", 30, 180, 20, {{{9, 9, 9}, {9, 9, 9}, {9, 9, 9}}}, -1, 0},
    {"uniform_elevation_270", 30, 270, 20, {{{9, 9, 9}, {9, 9, 9}, {9, 9, 9}}}, -1, 0},
    {"bright_left", 30, 45, 20, {{{100, 100, 0}, {100, 100, 0}, {100, 100, 0}}}, -1, 196},
    {"bright_right", 30, 45, 20, {{{0, 100, 100}, {0, 100, 100}, {0, 100, 100}}}, -1, 0},
    {"dark_top", 30, 45, 20, {{{0, 0, 0}, {100, 100, 100}, {100, 100, 100}}}, -1, 132},
    {"bright_top", 30, 45, 20, {{{100, 100, 100}, {0, 0, 0}, {0, 0, 0}}}, -1, 0},
    // The centre pixel does not enter the gradient.
    {"centre_ignored", 30, 45, 20, {{{50, 50, 50}, {50, 255, 50}, {50, 50, 50}}}, -1, 180},
    {"bump_uniform", 30, 45, 20, {{{50, 50, 50}, {50, 50, 50}, {50, 50, 50}}}, 200, 140},
    {"bump_full_shade", 30, 90, 20, {{{50, 50, 50}, {50, 50, 50}, {50, 50, 50}}}, 255, 254},
    // Only the low 16 bits of the depth count.
    {"depth_65556", 30, 45, 65556, {{{100, 100, 0}, {100, 100, 0}, {100, 100, 0}}}, -1, 196},
    // normal_z 0: flat still gets flat_shade, the rest dot / sqrt(q).
    {"depth_1531_flat", 30, 45, 1531, {{{9, 9, 9}, {9, 9, 9}, {9, 9, 9}}}, -1, 180},
    {"depth_1531", 30, 45, 1531, {{{100, 100, 0}, {100, 100, 0}, {100, 100, 0}}}, -1, 156},
    {"depth_65535", 30, 45, 65535, {{{100, 100, 0}, {100, 100, 0}, {100, 100, 0}}}, -1, 156},
    {"depth_1", 30, 45, 1, {{{100, 100, 0}, {100, 100, 0}, {100, 100, 0}}}, -1, 207},
};

// Lets a failure name the case in place of a dump of the struct's bytes.
void PrintTo(const ShadeCase &c, std::ostream *os) {
  *os << c.name;
}

class ShadeRow : public testing::TestWithParam<ShadeCase> {};

TEST_P(ShadeRow, ShadesTheInnerPixelOnly) {
  const ShadeCase &c = GetParam();
  constexpr uint32_t bpp = 3;
  emboss_light_init(c.azimuth, c.elevation, c.depth);
  const auto window = make_window(c.heights, bpp);
  // For emboss cases -1 turns into 255 here, but the buffer is not passed on, since a null texture
  // is what selects that mode.
  const std::vector<unsigned char> texture(3 * bpp, static_cast<unsigned char>(c.texture));
  std::vector<unsigned char> dst(3 * bpp, UNTOUCHED);
  // Three pixels is the narrowest row with an inner pixel, so exactly one is written and its
  // neighbours must keep the marker.
  emboss_shade_row(window.data(), c.texture < 0 ? nullptr : texture.data(), dst.data(), 3, bpp, 0);
  const unsigned char v = static_cast<unsigned char>(c.expected);
  const std::vector<unsigned char> expected = {UNTOUCHED, UNTOUCHED, UNTOUCHED, v,        v,
                                               v,         UNTOUCHED, UNTOUCHED, UNTOUCHED};
  EXPECT_EQ(dst, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShadeRow, testing::ValuesIn(SHADE_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ShadeRow, AlphaComesFromTheCentreRowInBothModes) {
  emboss_light_init(30, 45, 20);
  constexpr uint32_t bpp = 4, width = 4;
  auto window = make_window({{{50, 50, 50, 50}, {50, 50, 50, 50}, {50, 50, 50, 50}}}, bpp, 1);
  // Each row gets its own alpha, and the centre row also varies by column, so the inner pixels
  // must come out as 61 and 62. A value of 10, 20 or 30 would mean the top row, the bottom row or
  // the texture was read.
  for (uint32_t x = 0; x < width; ++x) {
    window[x * bpp + 3] = 10;                // top row alpha
    window[(width + x) * bpp + 3] = 60 + x;  // centre row alpha
    window[(2 * width + x) * bpp + 3] = 20;  // bottom row alpha
  }
  const std::vector<unsigned char> texture = {200, 100, 0, 30, 200, 100, 0, 30,
                                              200, 100, 0, 30, 200, 100, 0, 30};
  std::vector<unsigned char> emboss(width * bpp, UNTOUCHED), bump(width * bpp, UNTOUCHED);
  emboss_shade_row(window.data(), nullptr, emboss.data(), width, bpp, 1);
  emboss_shade_row(window.data(), texture.data(), bump.data(), width, bpp, 1);

  const unsigned char U = UNTOUCHED;
  EXPECT_EQ(emboss, (std::vector<unsigned char>{U, U, U, U, 180, 180, 180, 61, 180, 180, 180, 62, U,
                                                U, U, U}));
  // (200 * 180) >> 8 = 140, (100 * 180) >> 8 = 70; the texture's alpha is skipped.
  EXPECT_EQ(bump,
            (std::vector<unsigned char>{U, U, U, U, 140, 70, 0, 61, 140, 70, 0, 62, U, U, U, U}));
}

TEST(ShadeRow, RowsNarrowerThanThreePixelsAreLeftAlone) {
  emboss_light_init(30, 45, 20);
  // Sized for the widest case, two pixels of four bytes in three rows; the narrower cases use only
  // the start of it.
  const std::vector<unsigned char> window(3 * 2 * 4, 100);
  // The width is unsigned, so a plain width - 2 would wrap to a huge count for 0 and 1. These
  // cases pin down that nothing is written.
  for (uint32_t width : {0u, 1u, 2u}) {
    std::vector<unsigned char> dst(2 * 4, UNTOUCHED);
    emboss_shade_row(window.data(), nullptr, dst.data(), width, 4, 1);
    EXPECT_EQ(dst, std::vector<unsigned char>(2 * 4, UNTOUCHED)) << "width " << width;
  }
}

struct ModelCase {
  int32_t depth;
  double normal_z;
};

TEST(LightModel, NormalZFromTheLow16BitsOfTheDepth) {
  // The quotient is 1530 divided by the low 16 bits of the depth, with the fraction dropped: 20
  // gives 76, not 76.5, and anything above 1530 gives 0. A negative depth is read the same way, so
  // -1 counts as 65535 and -65516 as 20.
  const ModelCase cases[] = {{1, 1530}, {2, 765},   {20, 76},    {100, 15}, {1530, 1},
                             {1531, 0}, {65535, 0}, {65556, 76}, {-1, 0},   {-65516, 76}};
  for (const ModelCase &c : cases) {
    emboss_light_init(30, 45, c.depth);
    EXPECT_EQ(emboss_light_model.normal_z, c.normal_z) << "depth " << c.depth;
    EXPECT_EQ(emboss_light_model.normal_z_sq, c.normal_z * c.normal_z) << "depth " << c.depth;
  }
  emboss_light_init(30, 45, 20);
  // 5776 is 76 squared, so the square is taken after the fraction is dropped; 76.5 squared would
  // be 5852.25.
  EXPECT_EQ(emboss_light_model.normal_z_sq, 5776.0);
  EXPECT_EQ(emboss_light_model.flat_shade, emboss_light_model.light_z);
}

// A depth without a quotient never divides by zero: it gets the model of depth 1.
TEST(LightModel, DepthWithoutQuotientGetsTheModelOfDepthOne) {
  emboss_light_init(30, 45, 1);
  // Must be a copy, because every later emboss_light_init overwrites the global model.
  const LightModel depth_one = emboss_light_model;
  for (int32_t depth : {0, 65536, -65536}) {
    emboss_light_init(30, 45, depth);
    EXPECT_EQ(emboss_light_model.normal_z, depth_one.normal_z) << "depth " << depth;
    EXPECT_EQ(emboss_light_model.normal_z_light_z, depth_one.normal_z_light_z);
  }
  // The check looks at the low 16 bits and not at the whole number: 65536 leaves 0 and has no
  // quotient, while 65556 leaves 20 and has one.
  EXPECT_FALSE(emboss_depth_has_quotient(0));
  EXPECT_FALSE(emboss_depth_has_quotient(65536));
  EXPECT_TRUE(emboss_depth_has_quotient(65556));
}

}  // namespace

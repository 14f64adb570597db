/*
 * Runs emboss_apply against the fake host and checks both the requests it makes and the bytes it
 * leaves. The pixel tests keep a copy of the source, run the filter, then rebuild each output row
 * by feeding chosen source rows to emboss_shade_row, so they test which rows meet in a window and
 * not the shading arithmetic. That kernel reads the global light model, so emboss_light_init has
 * to run before the rows are rebuilt. Host state is global too and is reset before each test, and
 * again inside loops that try several drawables.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "emboss_apply.h"
#include "emboss_shade.h"
#include "fake_host.h"

namespace {

constexpr int32_t DRAWABLE = 2;

EmbossParams params_for(int32_t depth = 20, int32_t embossp = 1) {
  return EmbossParams{1, DRAWABLE, 30.0, 45.0, depth, embossp};
}

// Noise makes neighbouring rows differ, so a window built from the wrong rows shows up in the
// output. A fixed seed keeps failures repeatable.
std::vector<unsigned char> noise(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<unsigned char> bytes(n);
  for (auto &b : bytes) b = static_cast<unsigned char>(random() & 0xff);
  return bytes;
}

// Returns the host's own drawable, so a test sees the filter's result through the same reference.
// Tests that need the original must copy it before calling emboss_apply.
fake_host::Drawable &add_noise_drawable(uint32_t width, uint32_t height, uint32_t bpp,
                                        bool has_alpha, uint32_t seed = 1) {
  return fake_host::add_drawable(DRAWABLE, width, height, bpp, has_alpha,
                                 noise(size_t{width} * height * bpp, seed));
}

// Row y of a width x bpp image as a vector.
std::vector<unsigned char> row_of(const std::vector<unsigned char> &pixels, uint32_t width,
                                  uint32_t bpp, uint32_t y) {
  // Widened before multiplying, so the product is not computed in 32 bits.
  const size_t n = size_t{width} * bpp;
  return {pixels.begin() + y * n, pixels.begin() + (y + 1) * n};
}

// What the kernel makes of source rows (top, mid, bot) of a whole-drawable region, with the
// texture from the top slot in bump-map mode and zero first and last pixels.
std::vector<unsigned char> shade_from_rows(const fake_host::Drawable &d, uint32_t top, uint32_t mid,
                                           uint32_t bot, bool emboss) {
  // Shades with whatever light model is current, so the caller must have called emboss_light_init
  // with the parameters of the run it compares against.
  const uint32_t width = d.record.width, bpp = d.record.bpp;
  std::vector<unsigned char> window;
  for (uint32_t y : {top, mid, bot}) {
    const auto r = row_of(d.pixels, width, bpp, y);
    window.insert(window.end(), r.begin(), r.end());
  }
  // The kernel leaves the first and last pixel of a row alone, so the zeros set here are what
  // remains in them.
  std::vector<unsigned char> out(size_t{width} * bpp, 0);
  // The window starts with its top row, so passing its start as the texture takes the colours from
  // that row. A null texture selects emboss mode.
  emboss_shade_row(window.data(), emboss ? nullptr : window.data(), out.data(), width, bpp,
                   d.has_alpha);
  return out;
}

class Apply : public testing::Test {
 protected:
  void SetUp() override { fake_host::reset(); }
};

// Keeps the calls in the order they were made, so comparing the result checks sequence as well as
// values. Text arguments are held elsewhere and are not included.
std::vector<std::vector<double>> args_of(const std::string &name) {
  std::vector<std::vector<double>> out;
  for (const auto &c : fake_host::calls_named(name)) out.push_back(c.args);
  return out;
}

TEST_F(Apply, HostCallsInOrder) {
  add_noise_drawable(6, 5, 3, false);
  // Set by hand so that the expected cache size is known: a 6-pixel row spans two tiles of width
  // 4.
  fake_host::set_tile_width(4);
  const EmbossParams params = params_for();
  ASSERT_EQ(emboss_apply(&params), 0);

  // Five rows: first, last, then three middle rows; a region under 20 rows reports progress
  // at every middle row.
  const std::vector<std::string> expected = {
      "vorn_drawable_get",       "vorn_drawable_mask_bounds",  "vorn_drawable_has_alpha",
      "vorn_pixel_rgn_init",     "vorn_pixel_rgn_init",        "vorn_progress_init",
      "vorn_tile_width",         "vorn_tile_cache_ntiles",     "vorn_pixel_rgn_get_rect",
      "vorn_pixel_rgn_set_row",                             // first
      "vorn_pixel_rgn_get_rect", "vorn_pixel_rgn_set_row",  // last
      "vorn_progress_update",    "vorn_pixel_rgn_get_rect",    "vorn_pixel_rgn_set_row",
      "vorn_progress_update",    "vorn_pixel_rgn_get_rect",    "vorn_pixel_rgn_set_row",
      "vorn_progress_update",    "vorn_pixel_rgn_get_rect",    "vorn_pixel_rgn_set_row",
      "vorn_drawable_flush",     "vorn_drawable_merge_shadow", "vorn_drawable_update",
      "vorn_displays_flush"};
  EXPECT_EQ(fake_host::call_names(), expected);

  using Args = std::vector<std::vector<double>>;
  EXPECT_EQ(args_of("vorn_drawable_get"), (Args{{2}}));
  // Both regions cover the same rectangle and differ only in the last two flags, 0 for the one
  // read from and 1 for the one written to.
  EXPECT_EQ(args_of("vorn_pixel_rgn_init"), (Args{{2, 0, 0, 6, 5, 0, 0}, {2, 0, 0, 6, 5, 1, 1}}));
  EXPECT_EQ(fake_host::calls_named("vorn_progress_init").at(0).text, "Emboss");
  EXPECT_EQ(args_of("vorn_tile_cache_ntiles"), (Args{{2}}));  // (4 + 6 - 1) / 4
  // Every read is three rows high and stays inside the five rows. Middle row r starts at r - 1,
  // while the last row starts at 5 - 3 = 2, because starting at row 3 would run past the bottom.
  EXPECT_EQ(args_of("vorn_pixel_rgn_get_rect"),
            (Args{{0, 0, 6, 3}, {0, 2, 6, 3}, {0, 0, 6, 3}, {0, 1, 6, 3}, {0, 2, 6, 3}}));
  EXPECT_EQ(args_of("vorn_pixel_rgn_set_row"),
            (Args{{0, 0, 6}, {0, 4, 6}, {0, 1, 6}, {0, 2, 6}, {0, 3, 6}}));
  // Progress is sent before the row is read and counts finished middle rows over the full height,
  // so row 1 reports 0 and row 3 reports 2/5. It never reaches 1.
  EXPECT_EQ(args_of("vorn_progress_update"), (Args{{0.0}, {1.0 / 5.0}, {2.0 / 5.0}}));
  EXPECT_EQ(args_of("vorn_drawable_flush"), (Args{{2}}));
  EXPECT_EQ(args_of("vorn_drawable_merge_shadow"), (Args{{2, 1}}));
  EXPECT_EQ(args_of("vorn_drawable_update"), (Args{{2, 0, 0, 6, 5}}));
}

// Each output row against the kernel on the source rows its window should hold: the first
// from top + 1, top + 1, top + 2; a middle row r from r - 1, r, r + 1; the last from
// bottom - 3, bottom - 2, bottom - 2. The drawable changes only through the shadow merge.
TEST_F(Apply, WindowsOfFirstMiddleAndLastRows) {
  for (const bool emboss : {true, false}) {
    for (const auto &[bpp, alpha] : {std::pair{3u, false}, std::pair{4u, true}}) {
      SCOPED_TRACE(testing::Message() << "emboss " << emboss << " bpp " << bpp);
      fake_host::reset();
      constexpr uint32_t width = 7, height = 6;
      fake_host::Drawable &d = add_noise_drawable(width, height, bpp, alpha, 7 + bpp);
      // A copy, because d refers to the live drawable and the merge overwrites its pixels.
      const fake_host::Drawable source = d;
      const EmbossParams params = params_for(20, emboss);
      ASSERT_EQ(emboss_apply(&params), 0);
      // Sets the light for the rebuilt rows explicitly, so the expected values do not lean on what
      // emboss_apply left in the global model.
      emboss_light_init(params.azimuth, params.elevation, params.depth);

      // After the merge both buffers must agree. A write that went straight to the pixels would
      // leave them different.
      EXPECT_EQ(d.pixels, d.shadow);
      EXPECT_EQ(row_of(d.pixels, width, bpp, 0), shade_from_rows(source, 1, 1, 2, emboss));
      for (uint32_t r = 1; r + 1 < height; ++r)
        EXPECT_EQ(row_of(d.pixels, width, bpp, r), shade_from_rows(source, r - 1, r, r + 1, emboss))
            << "row " << r;
      EXPECT_EQ(row_of(d.pixels, width, bpp, height - 1),
                shade_from_rows(source, height - 3, height - 2, height - 2, emboss));
      EXPECT_EQ(fake_host::bad_requests(), 0);
    }
  }
}

// A flat relief (shade 180 everywhere) shows where colours and alpha come from: bump-map
// colours from the top slot, alpha from the middle slot, zero first and last columns.
TEST_F(Apply, BumpMapColoursFromTopSlotAlphaFromMiddle) {
  constexpr uint32_t width = 4, height = 5, bpp = 4;
  // Byte 0, which the kernel takes as height, is 100 everywhere, so there is no slope. Green and
  // alpha vary by row and so reveal which source row each came from.
  std::vector<unsigned char> pixels;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      pixels.insert(pixels.end(), {100, static_cast<unsigned char>(20 * (y + 1)), 200,
                                   static_cast<unsigned char>(100 + y)});
  fake_host::Drawable &d = fake_host::add_drawable(DRAWABLE, width, height, bpp, true, pixels);
  const EmbossParams params = params_for(20, 0);
  ASSERT_EQ(emboss_apply(&params), 0);

  // Output row -> (colour row, alpha row).
  const uint32_t sources[height][2] = {{1, 1}, {0, 1}, {1, 2}, {2, 3}, {2, 3}};
  for (uint32_t y = 0; y < height; ++y) {
    // Output row 1 takes its colour from row 0 and its alpha from row 1: green is (20 * 180) >> 8
    // = 14 and alpha 101. Output row 0 takes both from row 1, giving green (40 * 180) >> 8 = 28.
    const unsigned char green = static_cast<unsigned char>((20 * (sources[y][0] + 1) * 180) >> 8);
    const unsigned char alpha = static_cast<unsigned char>(100 + sources[y][1]);
    const std::vector<unsigned char> inner = {(100 * 180) >> 8, green, (200 * 180) >> 8, alpha};
    std::vector<unsigned char> expected(bpp, 0);
    expected.insert(expected.end(), inner.begin(), inner.end());
    expected.insert(expected.end(), inner.begin(), inner.end());
    expected.insert(expected.end(), bpp, 0);
    EXPECT_EQ(row_of(d.pixels, width, bpp, y), expected) << "row " << y;
  }
}

// The selection is given as a corner and a size. When select is false, x, y, w and h are not used
// and the whole drawable is expected.
struct RegionCase {
  const char *name;
  uint32_t width, height;
  bool select;
  int32_t x, y, w, h;
  std::vector<double> region;  // left, top, W, H
};

TEST_F(Apply, SelectionWidenedByFiveAndClipped) {
  // In well_inside, columns 10 to 25 become 5 to 30, so the width grows from 15 to 25. In x1_3 the
  // left edge would be 3 - 5 = -2 and is clipped to 0, so columns 0 to 18 remain and the width is
  // 18, not 20.
  const RegionCase cases[] = {
      {"no_selection", 20, 15, false, 0, 0, 0, 0, {0, 0, 20, 15}},
      {"whole_drawable", 20, 15, true, 0, 0, 20, 15, {0, 0, 20, 15}},
      {"well_inside", 40, 40, true, 10, 12, 15, 10, {5, 7, 25, 20}},
      {"x1_3", 40, 40, true, 3, 10, 10, 10, {0, 5, 18, 20}},
      {"x2_width_minus_2", 40, 40, true, 20, 10, 18, 10, {15, 5, 25, 20}},
      {"top_and_bottom", 40, 40, true, 10, 1, 10, 37, {5, 0, 20, 40}},
  };
  for (const RegionCase &c : cases) {
    SCOPED_TRACE(c.name);
    fake_host::reset();
    fake_host::Drawable &d = add_noise_drawable(c.width, c.height, 3, false);
    if (c.select) fake_host::select(DRAWABLE, c.x, c.y, c.w, c.h);
    // Copied before the run, to prove afterwards that nothing outside the region was written.
    const std::vector<unsigned char> before = d.shadow;
    const EmbossParams params = params_for();
    ASSERT_EQ(emboss_apply(&params), 0);

    const auto inits = fake_host::calls_named("vorn_pixel_rgn_init");
    ASSERT_EQ(inits.size(), 2u);
    // Skips the drawable id in front and the two flags behind, which leaves the rectangle.
    for (const auto &init : inits)
      EXPECT_EQ(std::vector<double>(init.args.begin() + 1, init.args.begin() + 5), c.region);
    std::vector<double> update = {2};
    update.insert(update.end(), c.region.begin(), c.region.end());
    EXPECT_EQ(fake_host::calls_named("vorn_drawable_update").at(0).args, update);

    // The shadow changes inside the working region only; its edge columns become zero.
    const auto left = uint32_t(c.region[0]), top = uint32_t(c.region[1]);
    const auto right = left + uint32_t(c.region[2]), bottom = top + uint32_t(c.region[3]);
    for (uint32_t y = 0; y < c.height; ++y)
      for (uint32_t x = 0; x < c.width; ++x) {
        const size_t at = (size_t{y} * c.width + x) * 3;
        // Right and bottom are exclusive, so the last column inside is right - 1.
        const bool inside = x >= left && x < right && y >= top && y < bottom;
        if (!inside) {
          ASSERT_EQ(std::memcmp(&d.shadow[at], &before[at], 3), 0) << x << "," << y;
        } else if (x == left || x + 1 == right) {
          // The OR of the three bytes is zero only when each of them is zero.
          ASSERT_EQ(d.shadow[at] | d.shadow[at + 1] | d.shadow[at + 2], 0) << x << "," << y;
        }
      }
  }
}

TEST_F(Apply, ProgressOfAHundredSquareSelection) {
  add_noise_drawable(300, 300, 3, false);
  fake_host::select(DRAWABLE, 100, 100, 100, 100);
  const EmbossParams params = params_for();
  ASSERT_EQ(emboss_apply(&params), 0);

  // Widening makes the region 110 rows high, so a step is 110 / 20 = 5 rows. The 108 middle rows
  // count from 0 to 107, and the multiples of 5 among them end at 105, which makes 22 updates.
  std::vector<std::vector<double>> expected;
  for (int i = 0; i <= 105; i += 5) expected.push_back({double(i) / 110.0});
  EXPECT_EQ(expected.size(), 22u);
  EXPECT_EQ(args_of("vorn_progress_update"), expected);
}

// Drawables one or two pixels high: every window is one row of the region three times (the
// first output row from the last source row, the last from the first), read without
// leaving the region.
TEST_F(Apply, RegionsOfOneAndTwoRows) {
  for (const uint32_t height : {1u, 2u}) {
    for (const bool emboss : {true, false}) {
      SCOPED_TRACE(testing::Message() << "height " << height << " emboss " << emboss);
      fake_host::reset();
      constexpr uint32_t width = 6, bpp = 4;
      fake_host::Drawable &d = add_noise_drawable(width, height, bpp, true, 3 + height);
      const fake_host::Drawable source = d;
      const EmbossParams params = params_for(20, emboss);
      ASSERT_EQ(emboss_apply(&params), 0);
      emboss_light_init(params.azimuth, params.elevation, params.depth);

      EXPECT_EQ(fake_host::bad_requests(), 0);
      EXPECT_TRUE(fake_host::calls_named("vorn_progress_update").empty());
      // With one row, first and last are the same row and it is written once. With two, output row
      // 0 is shaded from source row 1 and output row 1 from source row 0.
      const uint32_t last = height - 1;
      EXPECT_EQ(row_of(d.pixels, width, bpp, 0), shade_from_rows(source, last, last, last, emboss));
      EXPECT_EQ(row_of(d.pixels, width, bpp, last), shade_from_rows(source, 0, 0, 0, emboss));
      EXPECT_EQ(fake_host::calls_named("vorn_pixel_rgn_set_row").size(), height);
      EXPECT_EQ(d.merges, 1);
    }
  }
}

// Every column here is a first or last one, so no pixel is shaded. Alpha becomes zero as well,
// even though the drawable has an alpha channel.
TEST_F(Apply, RegionsOneOrTwoColumnsWideComeOutZero) {
  for (const uint32_t width : {1u, 2u}) {
    fake_host::reset();
    fake_host::Drawable &d = add_noise_drawable(width, 4, 4, true);
    const EmbossParams params = params_for();
    ASSERT_EQ(emboss_apply(&params), 0);
    EXPECT_EQ(d.pixels, std::vector<unsigned char>(size_t{width} * 4 * 4, 0)) << "width " << width;
  }
}

TEST_F(Apply, RefusedRecordsTouchNothing) {
  // The low 16 bits of each of these depths are zero, so there is nothing to divide by. The
  // refusal must come before the first host call, which the empty call log proves.
  for (const int32_t depth : {0, 65536, -65536}) {
    fake_host::reset();
    fake_host::Drawable &d = add_noise_drawable(8, 8, 3, false);
    const auto before = d.pixels;
    const EmbossParams params = params_for(depth);
    EXPECT_EQ(emboss_apply(&params), -1) << "depth " << depth;
    EXPECT_TRUE(fake_host::calls().empty()) << "depth " << depth;
    EXPECT_EQ(d.pixels, before);
  }

  fake_host::reset();
  // The depth is valid here, so the refusal comes from the drawable lookup, and that lookup must
  // be the only call made.
  EmbossParams unknown = params_for();
  unknown.drw = 99;
  EXPECT_EQ(emboss_apply(&unknown), -1);
  EXPECT_EQ(fake_host::call_names(), std::vector<std::string>{"vorn_drawable_get"});
}

}  // namespace

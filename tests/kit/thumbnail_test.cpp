// Thumbnail sizes and sampling through the host's pixel regions (the recording double), and
// the preview pane.
#include <fake_host.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "kit_test.h"

using namespace kit_test;

namespace {

// Pixel (x, y) of a test drawable: x and y spread over the bytes, so that a sample names its
// source position.
unsigned char source_byte(uint32_t x, uint32_t y, uint32_t c) {
  // Red and green hold the low eight bits of x and y; blue holds bits 8 to 11 of x in its low half
  // and those of y in its high half. Position (633, 473) becomes 121, 217 and 0x12. This is unique
  // up to 4095 in each direction, well above the largest drawable used here.
  switch (c) {
    case 0:
      return static_cast<unsigned char>(x & 0xff);
    case 1:
      return static_cast<unsigned char>(y & 0xff);
    case 2:
      return static_cast<unsigned char>((x >> 8) | (y >> 8) << 4);
    default:
      return static_cast<unsigned char>(0xa0 + c);
  }
}

// Pixels are stored row by row with their channels side by side. The returned record lives in the
// fake host, so a test does not free it and must not use it after the next reset.
HostDrawable *positional_drawable(uint32_t w, uint32_t h, uint32_t bpp) {
  std::vector<unsigned char> px(size_t{w} * h * bpp);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (uint32_t c = 0; c < bpp; ++c) px[(size_t{y} * w + x) * bpp + c] = source_byte(x, y, c);
  return &fake_host::add_drawable(2, w, h, bpp, bpp == 4, std::move(px)).record;
}

// The source position a thumbnail pixel of a positional RGB drawable came from.
std::pair<uint32_t, uint32_t> source_of(const PreviewImage *t, int x, int y) {
  // Undoes source_byte: thumbnails have three bytes per pixel and no padding between rows, and
  // each half of blue supplies the upper bits of one coordinate.
  const unsigned char *p = t->pixels + (size_t(y) * t->width + x) * 3;
  return {p[0] | uint32_t(p[2] & 0xf) << 8, p[1] | uint32_t(p[2] >> 4) << 8};
}

struct Size {
  uint32_t w, h;
  int32_t width, height;
  double step;
};
// The step is the longer side divided by 100, and the shorter side is divided by it and cut: 300 x
// 200 has step 3, and 200 / 3 gives 66. With equal sides the height is the fixed 100 and the width
// is computed, so 7 / 0.07 lands just below 100 in floating point and gives 99. 10 / 10.01 is
// below 1 and gives 0.
const Size sizes[] = {
    {640, 480, 100, 75, 6.4},      {480, 640, 75, 100, 6.4},  {7, 7, 99, 100, 0.07},
    {100, 100, 100, 100, 1.0},     {50, 20, 100, 40, 0.5},    {300, 200, 100, 66, 3.0},
    {1000, 10, 100, 1, 10.0},      {1001, 10, 100, 0, 10.01}, {256, 256, 100, 100, 2.56},
    {1024, 1024, 100, 100, 10.24}, {10, 1001, 0, 100, 10.01},
};

class Thumbnail : public ::testing::Test {
 protected:
  void SetUp() override { fake_host::reset(); }
};

TEST_F(Thumbnail, AllocSizes) {
  for (const Size &s : sizes) {
    SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h));
    // A bare record with no pixels behind it is enough, since this call only works out sizes and
    // leaves the pixel pointer null.
    HostDrawable d{2, s.w, s.h, 3, nullptr};
    PreviewImage *t = mw_thumbnail_alloc(&d);
    EXPECT_EQ(t->width, s.width);
    EXPECT_EQ(t->height, s.height);
    EXPECT_EQ(t->step, s.step);
    EXPECT_EQ(t->bpp, 3);
    EXPECT_EQ(t->pixels, nullptr);
    std::free(t);
  }
}

// With both sides 0 the step is 0 as well, yet the height still comes out as the fixed 100. Code
// that tests for an empty thumbnail has to look at the width too.
TEST_F(Thumbnail, EmptyDrawableGivesEmptyThumbnail) {
  HostDrawable d{2, 0, 0, 3, nullptr};
  PreviewImage *t = mw_thumbnail_alloc(&d);
  EXPECT_EQ(t->width, 0);
  EXPECT_EQ(t->height, 100);
  EXPECT_EQ(t->step, 0.0);
  std::free(t);
}

TEST_F(Thumbnail, SamplesNearestTopLeftWithOneRowReadPerThumbnailRow) {
  for (const Size &s : sizes) {
    SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h));
    // The reset empties the call log, so the counts below belong to this size alone, and drawable
    // 2 is free to be added again.
    fake_host::reset();
    PreviewImage *t = mw_thumbnail_new(positional_drawable(s.w, s.h, 3));
    ASSERT_EQ(t->width, s.width);
    ASSERT_EQ(t->height, s.height);
    EXPECT_EQ(t->bpp, 3);
    auto reads = fake_host::calls_named("vorn_pixel_rgn_get_row");
    // This has to be an assertion, because reads[y] is indexed below. Enlarging does not save
    // reads: 50 x 20 gives 40 thumbnail rows and 40 reads, two for each source row.
    ASSERT_EQ(reads.size(), size_t(t->height));
    auto init = fake_host::calls_named("vorn_pixel_rgn_init");
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(init[0].args, (std::vector<double>{2, 0, 0, double(s.w), double(s.h), 0, 0}));
    for (int y = 0; y < t->height; ++y) {
      const auto src_y = uint32_t(std::trunc(y * s.step));
      // Each read covers the full source width from column 0, and the columns are then picked from
      // that row.
      EXPECT_EQ(reads[y].args, (std::vector<double>{0, double(src_y), double(s.w)}));
      for (int x = 0; x < t->width; ++x) {
        const auto src_x = uint32_t(std::trunc(x * s.step));
        ASSERT_EQ(source_of(t, x, y), std::make_pair(src_x, src_y)) << "at " << x << ", " << y;
      }
    }
    EXPECT_EQ(fake_host::bad_requests(), 0);
    // The pixels are a separate allocation reached only through the thumbnail, so they must be
    // freed first.
    std::free(t->pixels);
    std::free(t);
  }
}

TEST_F(Thumbnail, NamedSamplePositions) {
  PreviewImage *t = mw_thumbnail_new(positional_drawable(640, 480, 3));
  // Positions are cut, not rounded: 1 * 6.4 gives 6, 74 * 6.4 = 473.6 gives 473 and 99 * 6.4 =
  // 633.6 gives 633. Rounding would give 474 and 634 for the last two.
  EXPECT_EQ(source_of(t, 0, 1).second, 6u);
  EXPECT_EQ(source_of(t, 0, 74).second, 473u);
  EXPECT_EQ(source_of(t, 99, 0).first, 633u);
  std::free(t->pixels);
  std::free(t);

  fake_host::reset();
  t = mw_thumbnail_new(positional_drawable(100, 100, 3));
  // At step 1.0 the thumbnail must equal the source byte for byte.
  EXPECT_EQ(std::vector<unsigned char>(t->pixels, t->pixels + 100 * 100 * 3),
            fake_host::find(2)->pixels);
  std::free(t->pixels);
  std::free(t);

  fake_host::reset();
  t = mw_thumbnail_new(positional_drawable(50, 20, 3));  // every pixel doubled both ways
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 100; ++x)
      ASSERT_EQ(source_of(t, x, y), std::make_pair(uint32_t(x / 2), uint32_t(y / 2)));
  std::free(t->pixels);
  std::free(t);
}

TEST_F(Thumbnail, ChannelMappingByBytesPerPixel) {
  struct Case {
    uint32_t bpp;
    std::vector<unsigned char> rgb;
  };
  const Case cases[] = {
      {1, {10, 10, 10}},  // grey three times
      {2, {10, 20, 10}},  // grey, alpha, grey
      {3, {10, 20, 30}},
      {4, {10, 20, 30}},  // alpha dropped
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("bpp " + std::to_string(c.bpp));
    fake_host::reset();
    std::vector<unsigned char> px;
    for (int i = 0; i < 4; ++i)  // 2 x 2, every pixel alike
      for (uint32_t b = 0; b < c.bpp; ++b) px.push_back(static_cast<unsigned char>(10 * (b + 1)));
    // The flag that positional_drawable sets for four bytes stays false in every case here, so the
    // mapping must follow from the byte count alone.
    PreviewImage *t = mw_thumbnail_new(&fake_host::add_drawable(2, 2, 2, c.bpp, false, px).record);
    ASSERT_EQ(t->width * t->height, 100 * 100);
    EXPECT_EQ(std::vector<unsigned char>(t->pixels, t->pixels + 3), c.rgb);
    // The last of the 10000 pixels is checked as well as the first, which would show a wrong
    // stride or a loop that ends early.
    EXPECT_EQ(
        std::vector<unsigned char>(t->pixels + (100 * 100 - 1) * 3, t->pixels + 100 * 100 * 3),
        c.rgb);
    std::free(t->pixels);
    std::free(t);
  }
}

TEST_F(Thumbnail, VeryLongDrawableReadsNothing) {
  // The height is cut to 0, so there is no row to fetch. Freeing the pixels is fine even if none
  // were allocated, since free accepts null.
  PreviewImage *t = mw_thumbnail_new(positional_drawable(1001, 10, 3));
  EXPECT_EQ(t->width, 100);
  EXPECT_EQ(t->height, 0);
  EXPECT_TRUE(fake_host::calls_named("vorn_pixel_rgn_get_row").empty());
  EXPECT_EQ(fake_host::bad_requests(), 0);
  std::free(t->pixels);
  std::free(t);
}

class Pane : public GtkTest {
 protected:
  void SetUp() override {
    init_gtk();
    // No refresh function is registered at the start, so a test can tell that building the pane is
    // what registers one.
    reset_kit(false);
    fake_host::reset();
  }
  Window win;
};

TEST_F(Pane, BuildsTheTreeRegistersAndCallsNothing) {
  // The pane takes the gamma from the host while it is built, so it has to be set before that.
  fake_host::display().gamma = 2.0;
  PreviewImage thumb{100, 75, 3, 6.4, nullptr};
  GtkWidget *preview = mw_preview_pane_new(win.box, &thumb, counting_refresh);
  EXPECT_EQ(preview_refresh_fn, &counting_refresh);
  EXPECT_EQ(refreshes().count, 0);
  EXPECT_EQ(fake_host::call_names(),
            (std::vector<std::string>{"vorn_gamma", "vorn_install_cmap", "vorn_color_cube"}));
  // With gamma 2.0 the byte follows a square root: 255 * sqrt(64 / 255) is about 127.75, which
  // gives 128. Gamma 1.0 would leave it at 64.
  EXPECT_EQ(mw_preview_gamma_byte(64), 128);  // the host's gamma took effect

  GtkWidget *outer = find_all(win.box, GTK_TYPE_FRAME).at(0);
  EXPECT_STREQ(gtk_frame_get_label(GTK_FRAME(outer)), "Preview");
  EXPECT_EQ(gtk_frame_get_shadow_type(GTK_FRAME(outer)), GTK_SHADOW_ETCHED_IN);
  EXPECT_FALSE(box_child_flag(win.box, outer, "expand"));
  EXPECT_FALSE(box_child_flag(win.box, outer, "fill"));
  GtkWidget *vbox = gtk_bin_get_child(GTK_BIN(outer));
  EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(vbox)), 2);
  EXPECT_EQ(gtk_container_get_border_width(GTK_CONTAINER(vbox)), 2u);
  GList *children = gtk_container_get_children(GTK_CONTAINER(vbox));
  ASSERT_EQ(g_list_length(children), 2u);
  GtkWidget *inner = GTK_WIDGET(children->data);
  GtkWidget *toggle = GTK_WIDGET(children->next->data);
  g_list_free(children);
  EXPECT_EQ(gtk_frame_get_label(GTK_FRAME(inner)), nullptr);
  EXPECT_EQ(gtk_frame_get_shadow_type(GTK_FRAME(inner)), GTK_SHADOW_IN);
  EXPECT_EQ(gtk_container_get_border_width(GTK_CONTAINER(inner)), 3u);
  EXPECT_EQ(gtk_bin_get_child(GTK_BIN(inner)), preview);
  ASSERT_TRUE(GTK_IS_CHECK_BUTTON(toggle));
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(toggle)), "Do Preview");
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(toggle)));

  gtk_widget_show_all(win.window);
  pump();
  GtkAllocation a;
  gtk_widget_get_allocation(preview, &a);
  EXPECT_EQ(a.width, 100);
  EXPECT_EQ(a.height, 75);
  // The gamma setting outlives the pane, so it is put back to 1.0 for the tests that follow.
  mw_preview_set_gamma(1.0);
}

TEST_F(Pane, DoPreviewDrivesTheRefreshHook) {
  PreviewImage thumb{75, 100, 3, 6.4, nullptr};
  mw_preview_pane_new(win.box, &thumb, counting_refresh);
  auto toggle = GTK_BUTTON(find_all(win.box, GTK_TYPE_CHECK_BUTTON).at(0));
  gtk_button_clicked(toggle);  // off: stores 0, calls nothing
  EXPECT_EQ(preview_enabled, 0);
  EXPECT_EQ(refreshes().count, 0);
  // A notification while the toggle is off must be dropped, not saved up: the single refresh
  // counted further down comes from switching on again.
  mw_notify_preview();
  EXPECT_EQ(refreshes().count, 0);
  gtk_button_clicked(toggle);  // on: stores 1 and refreshes at once, with NULL
  EXPECT_EQ(preview_enabled, 1);
  EXPECT_EQ(refreshes().count, 1);
  EXPECT_EQ(refreshes().widgets, std::vector<GtkWidget *>{nullptr});
}

TEST_F(Pane, StartsInactiveWhenPreviewIsOffAndLaterPaneReplacesTheFunction) {
  preview_enabled = 0;
  PreviewImage thumb{100, 0, 3, 10.01, nullptr};  // a very long drawable's thumbnail
  GtkWidget *preview = mw_preview_pane_new(win.box, &thumb, counting_refresh);
  auto toggle = GTK_TOGGLE_BUTTON(find_all(win.box, GTK_TYPE_CHECK_BUTTON).at(0));
  EXPECT_FALSE(gtk_toggle_button_get_active(toggle));
  EXPECT_EQ(preview_enabled, 0);
  // 300 bytes are one full row of 100 RGB pixels. The pane has height 0 and is not shown yet, so
  // the draw call has to cope with both.
  unsigned char row[300] = {};
  mw_preview_draw_row(preview, row, 0, 0, 100);  // nothing to draw into; nothing fails
  gtk_widget_show_all(win.window);
  pump();

  static int other_calls = 0;
  // There is one slot for the refresh function, so the second pane takes it from the first
  // although both panes still exist.
  mw_preview_pane_new(win.box, &thumb, [](GtkWidget *) { ++other_calls; });
  preview_enabled = 1;
  mw_notify_preview();
  EXPECT_EQ(other_calls, 1);
  EXPECT_EQ(refreshes().count, 0);
}

TEST(RefreshStep, CallsOnlyWhenEnabledAndRegistered) {
  reset_kit(false);
  mw_notify_preview();  // nothing registered: nothing happens
  reset_kit(true);
  mw_notify_preview();
  preview_enabled = 0;
  mw_notify_preview();
  // Any non-zero value enables the refresh, not just 1. The two calls counted are the one right
  // after registering and this one.
  preview_enabled = 7;
  mw_notify_preview();
  EXPECT_EQ(refreshes().count, 2);
  EXPECT_EQ(refreshes().widgets, (std::vector<GtkWidget *>{nullptr, nullptr}));
}

}  // namespace

// The preview widget's drawn pixels, read back from a screenshot of a real window.
#include <cstring>

#include "kit_test.h"

using namespace kit_test;

namespace {

// ramp has W entries; H gives one row to each colour channel and one to grey.
constexpr int W = 16, H = 4;
const unsigned char ramp[W] = {0,   1,   2,   16,  32,  64,  100, 127,
                               128, 150, 180, 200, 220, 240, 254, 255};

// Row y of the test image: the ramp in red, in green, in blue, then in all three.
void source_pixel(int x, int y, unsigned char out[3]) {
  out[0] = out[1] = out[2] = 0;
  if (y < 3)
    out[y] = ramp[x];
  else
    out[0] = out[1] = out[2] = ramp[x];
}

std::vector<unsigned char> expected(const unsigned char table[W]) {
  std::vector<unsigned char> rgb;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      unsigned char p[3];
      source_pixel(x, y, p);
      // A channel that is 0 goes through table[0], the others through the column's entry: at gamma
      // 2.2, column 5 of the green row, (0, 64, 0), becomes (0, 136, 0).
      for (int c = 0; c < 3; ++c) rgb.push_back(p[c] ? table[x] : table[0]);
    }
  return rgb;
}

class PreviewPixels : public ::testing::TestWithParam<double> {};

TEST_P(PreviewPixels, RowsShowThroughTheGammaTable) {
  init_gtk();
  const double gamma = GetParam();
  // 255 * (v / 255)^(1 / gamma), rounded: the identity at gamma 1.
  const unsigned char identity[W] = {0,   1,   2,   16,  32,  64,  100, 127,
                                     128, 150, 180, 200, 220, 240, 254, 255};
  const unsigned char gamma_2_2[W] = {0,   21,  28,  72,  99,  136, 167, 186,
                                      186, 200, 218, 228, 238, 248, 255, 255};
  // A gamma other than 1.0 is checked against the 2.2 table, so a further parameter value needs a
  // table of its own.
  const unsigned char *table = gamma == 1.0 ? identity : gamma_2_2;

  mw_preview_set_gamma(gamma);
  Window win;
  GtkWidget *preview = mw_preview_new(W, H);
  // Packed to expand and fill, so that the allocation check below shows the preview keeping its
  // own size.
  gtk_box_pack_start(GTK_BOX(win.box), preview, TRUE, TRUE, 0);
  gtk_widget_show_all(win.window);
  pump();
  GtkAllocation a;
  gtk_widget_get_allocation(preview, &a);
  EXPECT_EQ(a.width, W);  // not stretched by the packing
  EXPECT_EQ(a.height, H);

  EXPECT_EQ(screenshot(preview, W, H), std::vector<unsigned char>(W * H * 3, 0));  // starts black
  for (int y = 0; y < H; ++y) {
    unsigned char row[W * 3];
    for (int x = 0; x < W; ++x) source_pixel(x, y, row + 3 * x);
    mw_preview_draw_row(preview, row, 0, y, W);
  }
  for (int x = 0; x < W; ++x) EXPECT_EQ(mw_preview_gamma_byte(ramp[x]), table[x]) << x;
  EXPECT_EQ(screenshot(preview, W, H), expected(table));
  // The gamma is shared by the process, so it goes back to 1.0 for later tests.
  mw_preview_set_gamma(1.0);
}

INSTANTIATE_TEST_SUITE_P(Gamma, PreviewPixels, ::testing::Values(1.0, 2.2));

TEST(Preview, RowsOutsideThePreviewAreClipped) {
  init_gtk();
  mw_preview_set_gamma(1.0);
  Window win;
  GtkWidget *preview = mw_preview_new(W, H);
  gtk_box_pack_start(GTK_BOX(win.box), preview, FALSE, FALSE, 0);
  gtk_widget_show_all(win.window);
  pump();
  std::vector<unsigned char> white(3 * (W + 8), 255);
  mw_preview_draw_row(preview, white.data(), 0, -1, W);
  mw_preview_draw_row(preview, white.data(), 0, H, W);
  // Six pixels from -4 cover -4 to 1, of which 0 and 1 are visible; the next call covers 14 to 23
  // and shows 14 and 15.
  mw_preview_draw_row(preview, white.data(), -4, 1, 6);      // pixels 0 and 1 of row 1
  mw_preview_draw_row(preview, white.data(), W - 2, 2, 10);  // the last two of row 2
  mw_preview_draw_row(preview, white.data(), W, 3, 4);
  std::vector<unsigned char> want(W * H * 3, 0);
  // Six bytes are two RGB pixels: from byte 48 for row 1 and from byte 138 for row 2.
  for (int c = 0; c < 6; ++c) want[(1 * W + 0) * 3 + c] = 255;
  for (int c = 0; c < 6; ++c) want[(2 * W + W - 2) * 3 + c] = 255;
  const auto got = screenshot(preview, W, H);
  EXPECT_EQ(got, want);
  // Bounded by both sizes because a failed screenshot returns an empty vector.
  for (size_t i = 0; i < got.size() && i < want.size(); ++i)
    if (got[i] != want[i]) ADD_FAILURE() << "byte " << i << ": " << int(got[i]);
}

}  // namespace

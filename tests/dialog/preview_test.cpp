// emboss_preview_update on a preview pane of its own, the pixels read back and compared with
// the row kernel's output on copied windows.
#include <algorithm>

#include "dialog_test.h"
#include "emboss_preview.h"
#include "fake_host.h"

using namespace dialog_test;

namespace {

// A shown window holding one preview pane for a thumbnail, with the dialog's data attached.
struct Pane {
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  GtkWidget *preview = nullptr;
  Pane(PreviewImage *thumb, EmbossParams *params, RadioChoice *choices) {
    gtk_container_add(GTK_CONTAINER(window), box);
    preview = mw_preview_pane_new(box, thumb, emboss_preview_update);
    g_object_set_data(G_OBJECT(preview), "piArgs", params);
    g_object_set_data(G_OBJECT(preview), "mwRadioGroup", choices);
    gtk_widget_show_all(window);
    pump();
  }
  ~Pane() {
    if (window) gtk_widget_destroy(window);
  }
  Pane(const Pane &) = delete;
  Pane &operator=(const Pane &) = delete;
};

struct PreviewFixture : ::testing::Test {
  void SetUp() override {
    init_gtk();
    fake_host::reset();
  }
};

struct RowsCase {
  const char *name;
  int32_t width, height;
  double azimuth, elevation;
  int32_t depth;
  int choice;  // 0 Emboss, 1 Bumpmap
};

void PrintTo(const RowsCase &c, std::ostream *os) {
  *os << c.name;
}

class PreviewRows : public PreviewFixture, public ::testing::WithParamInterface<RowsCase> {};

// Every row, the edge rows from copied windows included, equals the kernel's output; the
// record's embossp follows the choice whatever it held before.
TEST_P(PreviewRows, MatchTheKernel) {
  const RowsCase &c = GetParam();
  Pixels pixels = noise(size_t(c.width) * c.height * 3, 11);
  PreviewImage thumb = thumbnail(c.width, c.height, pixels);
  emboss_thumbnail = &thumb;
  EmbossParams params{1, 2, c.azimuth, c.elevation, c.depth, c.choice == 0 ? 0 : 1};
  RadioChoice choices[] = {{"Emboss", c.choice == 0}, {"Bumpmap", c.choice == 1}, {nullptr, 0}};
  Pane pane(&thumb, &params, choices);
  const Pixels before = pixels;

  emboss_preview_update(pane.preview);

  EXPECT_EQ(params.embossp, c.choice == 0 ? 1 : 0);
  EXPECT_EQ(preview_pixels(pane.preview), expected_preview(thumb, params));
  EXPECT_EQ(pixels, before) << "the thumbnail is read only";
}

INSTANTIATE_TEST_SUITE_P(Thumbnails, PreviewRows,
                         ::testing::Values(RowsCase{"defaults_emboss", 100, 75, 30, 45, 20, 0},
                                           RowsCase{"bumpmap", 100, 75, 135, 20, 5, 1},
                                           RowsCase{"tall_bumpmap", 75, 100, 300, 70, 100, 1},
                                           RowsCase{"two_rows_emboss", 9, 2, 30, 45, 20, 0},
                                           RowsCase{"two_rows_bumpmap", 9, 2, 200, 30, 1, 1},
                                           RowsCase{"three_rows", 7, 3, 60, 10, 3, 1},
                                           RowsCase{"three_wide", 3, 8, 30, 45, 20, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// In a row three pixels wide only the middle pixel is shaded.
TEST_F(PreviewFixture, ThreeWideRowsShadeOnlyTheMiddle) {
  Pixels pixels = noise(3 * 6 * 3, 3);
  PreviewImage thumb = thumbnail(3, 6, pixels);
  emboss_thumbnail = &thumb;
  EmbossParams params{1, 2, 30, 45, 20, 1};
  RadioChoice choices[] = {{"Emboss", 1}, {"Bumpmap", 0}, {nullptr, 0}};
  Pane pane(&thumb, &params, choices);
  emboss_preview_update(pane.preview);
  const Pixels got = preview_pixels(pane.preview);
  int shaded = 0;
  for (int y = 0; y < 6; ++y) {
    const unsigned char *row = &got[size_t(y) * 9];
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(row[i], 0) << "row " << y;
      EXPECT_EQ(row[6 + i], 0) << "row " << y;
    }
    shaded += row[3] != 0;
    EXPECT_TRUE(row[3] == row[4] && row[4] == row[5]) << "grey, row " << y;
  }
  EXPECT_GT(shaded, 0);
}

// The first widget is remembered: null redraws it with the record's current values, and
// another widget is ignored.
TEST_F(PreviewFixture, DrawsIntoTheRememberedWidget) {
  Pixels pixels = noise(20 * 10 * 3, 5);
  PreviewImage thumb = thumbnail(20, 10, pixels);
  emboss_thumbnail = &thumb;
  EmbossParams params{1, 2, 30, 45, 20, 1};
  RadioChoice choices[] = {{"Emboss", 1}, {"Bumpmap", 0}, {nullptr, 0}};
  Pane first(&thumb, &params, choices);
  Pane second(&thumb, &params, choices);
  const Pixels black = preview_pixels(second.preview);

  emboss_preview_update(first.preview);
  EXPECT_EQ(preview_pixels(first.preview), expected_preview(thumb, params));

  params.azimuth = 200;
  emboss_preview_update(nullptr);
  EXPECT_EQ(preview_pixels(first.preview), expected_preview(thumb, params));

  params.elevation = 10;
  emboss_preview_update(second.preview);
  EXPECT_EQ(preview_pixels(first.preview), expected_preview(thumb, params));
  EXPECT_EQ(preview_pixels(second.preview), black);
}

// Before any widget was passed there is nowhere to draw: nothing happens, and the next call
// with a widget remembers it.
TEST_F(PreviewFixture, FirstCallWithoutAWidgetDrawsNothing) {
  Pixels pixels = noise(12 * 6 * 3, 6);
  PreviewImage thumb = thumbnail(12, 6, pixels);
  emboss_thumbnail = &thumb;
  EmbossParams params{1, 2, 30, 45, 20, 1};
  RadioChoice choices[] = {{"Emboss", 1}, {"Bumpmap", 0}, {nullptr, 0}};
  Pane pane(&thumb, &params, choices);
  const Pixels black = preview_pixels(pane.preview);

  emboss_preview_update(nullptr);
  EXPECT_EQ(preview_pixels(pane.preview), black);

  emboss_preview_update(pane.preview);
  EXPECT_EQ(preview_pixels(pane.preview), expected_preview(thumb, params));
}

// A thumbnail of one row (or none) has no rows for the edge windows: nothing is drawn.
TEST_F(PreviewFixture, FlatThumbnailsDrawNothing) {
  for (int32_t height : {1, 0}) {
    Pixels pixels = noise(100 * size_t(height) * 3, 7);
    PreviewImage thumb = thumbnail(100, height, pixels);
    emboss_thumbnail = &thumb;
    EmbossParams params{1, 2, 30, 45, 20, 0};
    RadioChoice choices[] = {{"Emboss", 0}, {"Bumpmap", 1}, {nullptr, 0}};
    Pane pane(&thumb, &params, choices);
    emboss_preview_update(pane.preview);
    emboss_preview_update(nullptr);
    const Pixels got = preview_pixels(pane.preview);
    EXPECT_EQ(std::count(got.begin(), got.end(), 0), std::ptrdiff_t(got.size())) << height;
  }
}

// The refresh hook outlives the dialog: once the remembered widget is destroyed a refresh
// draws nothing, and a later dialog's preview is remembered instead.
TEST_F(PreviewFixture, ForgetsADestroyedWidget) {
  Pixels pixels = noise(16 * 8 * 3, 8);
  PreviewImage thumb = thumbnail(16, 8, pixels);
  emboss_thumbnail = &thumb;
  EmbossParams params{1, 2, 30, 45, 20, 1};
  RadioChoice choices[] = {{"Emboss", 1}, {"Bumpmap", 0}, {nullptr, 0}};
  {
    Pane gone(&thumb, &params, choices);
    emboss_preview_update(gone.preview);
  }
  pump();
  emboss_preview_update(nullptr);
  mw_notify_preview();

  Pane next(&thumb, &params, choices);
  params.azimuth = 90;
  emboss_preview_update(next.preview);
  EXPECT_EQ(preview_pixels(next.preview), expected_preview(thumb, params));
}

}  // namespace

// The interactive branch of emboss_run: stored values or defaults, the dialog, the record
// stored after OK, through the host double.
#include <cstring>

#include "dialog_test.h"
#include "emboss_apply.h"
#include "emboss_plug_in.h"
#include "emboss_preview.h"
#include "fake_host.h"

using namespace dialog_test;

namespace {

constexpr int32_t IMAGE = 1, DRAWABLE = 2;

struct InteractiveFixture : ::testing::Test {
  uint32_t width = 48, height = 32;
  Pixels original;
  void SetUp() override {
    init_gtk();
    fake_host::reset();
    add(width, height);
  }
  void add(uint32_t w, uint32_t h) {
    width = w;
    height = h;
    original = noise(size_t(w) * h * 3, 31);
    fake_host::add_drawable(DRAWABLE, w, h, 3, false, original);
  }
  Pixels filtered(const EmbossParams &p) {
    return dialog_test::filtered(DRAWABLE, width, height, original, p);
  }
  static int32_t run(int32_t arg_count = 3, int32_t drawable = DRAWABLE) {
    ProcParam args[3] = {};
    args[0] = {ARG_INT32, {MODE_INTERACTIVE}};
    args[1] = {ARG_IMAGE, {IMAGE}};
    args[2] = {ARG_DRAWABLE, {drawable}};
    int32_t count = 0;
    ProcParam *results = nullptr;
    emboss_run("plug_in_emboss", arg_count, args, &count, &results);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(results[0].type, ARG_STATUS);
    return results[0].data.d_int32;
  }
  // Runs interactively with `script` driving the dialog; fails when no dialog opened.
  int32_t run_dialog(const std::function<void(Dialog &)> &script) {
    int32_t status = -1;
    EXPECT_TRUE(drive([&] { status = run(); }, script));
    return status;
  }
  static void store(const Pixels &bytes) { fake_host::stored_data()["plug_in_emboss"] = bytes; }
  static Pixels record_bytes(const EmbossParams &p) {
    Pixels bytes(sizeof p);
    std::memcpy(bytes.data(), &p, sizeof p);
    return bytes;
  }
  static Pixels stored() { return fake_host::stored_data()["plug_in_emboss"]; }
};

// The values the dialog opens with, as its widgets show them.
struct Shown {
  std::string azimuth, elevation, depth;
  bool emboss;
  bool operator==(const Shown &) const = default;
};
void PrintTo(const Shown &s, std::ostream *os) {
  *os << s.azimuth << " " << s.elevation << " " << s.depth << (s.emboss ? " Emboss" : " Bumpmap");
}
Shown shown(Dialog &d) {
  return {d.text(d.azimuth_entry), d.text(d.elevation_entry), d.text(d.depth_entry),
          d.active(d.emboss)};
}

// Nothing stored: the defaults. OK filters with them and stores the 32 bytes of the ids of
// the call (image 1, drawable 2).
TEST_F(InteractiveFixture, FirstRunOpensWithTheDefaultsAndOkStores) {
  const int32_t status = run_dialog([](Dialog &d) {
    EXPECT_EQ(shown(d), (Shown{"30.000", "45.000", "20", true}));
    EXPECT_EQ(gtk_adjustment_get_value(d.azimuth), 30.0);
    EXPECT_EQ(gtk_adjustment_get_value(d.elevation), 45.0);
    EXPECT_EQ(gtk_adjustment_get_value(d.depth), 20.0);
    gtk_button_clicked(GTK_BUTTON(d.ok));
  });
  EXPECT_EQ(status, RESULT_SUCCESS);
  const Pixels want = {0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                       0x00, 0x00, 0x00, 0x3E, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80,
                       0x46, 0x40, 0x14, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
  EXPECT_EQ(stored(), want);
  EXPECT_EQ(fake_host::find(DRAWABLE)->pixels, filtered({IMAGE, DRAWABLE, 30, 45, 20, 1}));
}

// Values set in the dialog are stored after OK, and the next interactive run opens with them;
// a Cancel there stores nothing and leaves the drawable.
TEST_F(InteractiveFixture, OkStoresTheEditedValuesForTheNextRun) {
  const int32_t status = run_dialog([](Dialog &d) {
    gtk_adjustment_set_value(d.azimuth, 135);
    gtk_entry_set_text(GTK_ENTRY(d.elevation_entry), "20");
    gtk_adjustment_set_value(d.depth, 5);
    gtk_button_clicked(GTK_BUTTON(d.bumpmap));
    gtk_button_clicked(GTK_BUTTON(d.ok));
  });
  EXPECT_EQ(status, RESULT_SUCCESS);
  const EmbossParams want{IMAGE, DRAWABLE, 135, 20, 5, 0};
  EXPECT_EQ(stored(), record_bytes(want));
  const Pixels after_ok = filtered(want);
  EXPECT_EQ(fake_host::find(DRAWABLE)->pixels, after_ok);

  // The second dialog of this process: its preview is drawn, not the first one's.
  const int32_t second = run_dialog([&](Dialog &d) {
    EXPECT_EQ(shown(d), (Shown{"135.000", "20.000", "5", false}));
    EXPECT_EQ(preview_pixels(d.preview), expected_preview(*emboss_thumbnail, want));
    gtk_adjustment_set_value(d.azimuth, 10);
    gtk_button_clicked(GTK_BUTTON(d.cancel));
  });
  EXPECT_EQ(second, RESULT_EXEC_ERROR);
  EXPECT_EQ(stored(), record_bytes(want));
  EXPECT_EQ(fake_host::find(DRAWABLE)->pixels, after_ok);
}

struct StoredCase {
  const char *name;
  Pixels bytes;
  Shown opens;
};
void PrintTo(const StoredCase &c, std::ostream *os) {
  *os << c.name;
}

class InteractiveStored : public InteractiveFixture,
                          public ::testing::WithParamInterface<StoredCase> {};

// What the dialog opens with for what is stored; a Cancel leaves the stored bytes as they
// were, the drawable untouched and the status an error.
TEST_P(InteractiveStored, OpensWithAndCancelKeeps) {
  const StoredCase &c = GetParam();
  store(c.bytes);
  const int32_t status = run_dialog([&](Dialog &d) {
    EXPECT_EQ(shown(d), c.opens);
    gtk_button_clicked(GTK_BUTTON(d.cancel));
  });
  EXPECT_EQ(status, RESULT_EXEC_ERROR);
  EXPECT_EQ(stored(), c.bytes);
  EXPECT_EQ(fake_host::find(DRAWABLE)->pixels, original);
  EXPECT_TRUE(fake_host::calls_named("vorn_set_data").empty());
}

Pixels bytes_of(const EmbossParams &p, size_t size = sizeof(EmbossParams)) {
  Pixels b(size, 0x5A);
  std::memcpy(b.data(), &p, std::min(size, sizeof p));
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Records, InteractiveStored,
    ::testing::Values(
        StoredCase{"stored", bytes_of({7, 9, 135, 20, 5, 0}), {"135.000", "20.000", "5", false}},
        StoredCase{
            "image_id_only", bytes_of({3, 0, 60, 30, 8, 1}), {"60.000", "30.000", "8", true}},
        // The ids tell whether a record was stored, never the parameter fields.
        StoredCase{"zero_ids", bytes_of({0, 0, 135, 20, 5, 0}), {"30.000", "45.000", "20", true}},
        StoredCase{
            "too_long", bytes_of({1, 2, 135, 20, 5, 0}, 33), {"30.000", "45.000", "20", true}},
        StoredCase{
            "too_short", bytes_of({1, 2, 135, 20, 5, 0}, 24), {"30.000", "45.000", "20", true}}),
    [](const auto &info) { return std::string(info.param.name); });

// A drawable far wider than high gives a thumbnail of one row: the preview stays empty and
// the dialog still filters and stores.
TEST_F(InteractiveFixture, FlatThumbnailDialogStillWorks) {
  fake_host::reset();
  add(600, 10);
  const int32_t status = run_dialog([](Dialog &d) {
    EXPECT_EQ(emboss_thumbnail->height, 1);
    const Pixels got = preview_pixels(d.preview);
    EXPECT_EQ(std::count(got.begin(), got.end(), 0), std::ptrdiff_t(got.size()));
    gtk_adjustment_set_value(d.azimuth, 90);
    gtk_button_clicked(GTK_BUTTON(d.ok));
  });
  EXPECT_EQ(status, RESULT_SUCCESS);
  EXPECT_EQ(stored(), record_bytes({IMAGE, DRAWABLE, 90, 45, 20, 1}));
  EXPECT_EQ(fake_host::find(DRAWABLE)->pixels, filtered({IMAGE, DRAWABLE, 90, 45, 20, 1}));
}

// Calls the branch cannot serve are refused before a dialog opens, with nothing stored.
TEST_F(InteractiveFixture, RefusesUnusableCalls) {
  struct Case {
    int32_t arg_count, drawable;
  } cases[] = {{2, DRAWABLE}, {1, DRAWABLE}, {3, 77}};
  for (const Case &c : cases) {
    bool opened = drive([&] { EXPECT_EQ(run(c.arg_count, c.drawable), RESULT_CALL_ERROR); },
                        [](Dialog &d) { gtk_widget_destroy(d.window); });
    EXPECT_FALSE(opened) << c.arg_count << " " << c.drawable;
    EXPECT_TRUE(fake_host::stored_data().empty());
    EXPECT_EQ(fake_host::find(DRAWABLE)->pixels, original);
  }
}

}  // namespace

// emboss_dialog driven through its widgets while it runs its main loop.
#include <string>

#include "dialog_test.h"
#include "emboss_apply.h"
#include "emboss_dialog.h"
#include "emboss_preview.h"
#include "fake_host.h"

using namespace dialog_test;

namespace {

constexpr int32_t IMAGE = 1, DRAWABLE = 2;
constexpr uint32_t WIDTH = 60, HEIGHT = 40;

struct DialogFixture : ::testing::Test {
  Pixels original;
  void SetUp() override {
    init_gtk();
    fake_host::reset();
    original = noise(WIDTH * HEIGHT * 3, 21);
    fake_host::add_drawable(DRAWABLE, WIDTH, HEIGHT, 3, false, original);
    emboss_thumbnail = mw_thumbnail_new(&fake_host::find(DRAWABLE)->record);
    preview_enabled = 1;
  }
  Pixels filtered(const EmbossParams &p) {
    return dialog_test::filtered(DRAWABLE, WIDTH, HEIGHT, original, p);
  }
  int run(EmbossParams &params, const std::function<void(Dialog &)> &script) {
    int result = 99;
    EXPECT_TRUE(drive([&] { result = emboss_dialog(&params); }, script));
    return result;
  }
};

std::string frame_label(GtkWidget *frame) {
  const char *l = gtk_frame_get_label(GTK_FRAME(frame));
  return l ? l : "";
}

// The layout: "Preview" and "Function" side by side above "Parameters", the rows and their
// ranges, the record and the choice on the preview; the first preview already drawn.
TEST_F(DialogFixture, BuildsTheLayoutAndDrawsTheIncomingValues) {
  EmbossParams params{IMAGE, DRAWABLE, 135, 20, 5, 0};
  const int result = run(params, [&](Dialog &d) {
    ASSERT_TRUE(d.complete());
    GtkWidget *content = gtk_dialog_get_content_area(GTK_DIALOG(d.window));
    auto frames = find_all(content, GTK_TYPE_FRAME);
    std::vector<std::string> titled;
    for (GtkWidget *f : frames)
      if (!frame_label(f).empty()) titled.push_back(frame_label(f));
    EXPECT_EQ(titled, (std::vector<std::string>{"Preview", "Function", "Parameters"}));
    GtkWidget *preview_frame = frames[0], *function_frame = nullptr, *parameters = nullptr;
    for (GtkWidget *f : frames) {
      if (frame_label(f) == "Function") function_frame = f;
      if (frame_label(f) == "Parameters") parameters = f;
    }
    GtkWidget *hbox = gtk_widget_get_parent(preview_frame);
    EXPECT_EQ(gtk_widget_get_parent(function_frame), hbox);
    EXPECT_EQ(gtk_widget_get_parent(hbox), content);
    EXPECT_EQ(gtk_widget_get_parent(parameters), content);
    GtkAllocation a, b, p;
    gtk_widget_get_allocation(preview_frame, &a);
    gtk_widget_get_allocation(function_frame, &b);
    gtk_widget_get_allocation(parameters, &p);
    EXPECT_LT(a.x, b.x) << "Function right of Preview";
    EXPECT_LE(a.y + a.height, p.y) << "Parameters below";

    auto labels = by_table_row(find_all(gtk_bin_get_child(GTK_BIN(parameters)), GTK_TYPE_LABEL));
    std::vector<std::string> texts;
    for (GtkWidget *l : labels) texts.push_back(gtk_label_get_text(GTK_LABEL(l)));
    EXPECT_EQ(texts, (std::vector<std::string>{"Azimuth", "Elevation", "Depth"}));
    struct Range {
      GtkAdjustment *adj;
      double lower, upper, step, page;
    } ranges[] = {
        {d.azimuth, 0, 360, 1, 10}, {d.elevation, 0, 180, 1, 10}, {d.depth, 1, 100, 1, 5}};
    for (const Range &r : ranges) {
      EXPECT_EQ(gtk_adjustment_get_lower(r.adj), r.lower);
      EXPECT_EQ(gtk_adjustment_get_upper(r.adj), r.upper);
      EXPECT_EQ(gtk_adjustment_get_step_increment(r.adj), r.step);
      EXPECT_EQ(gtk_adjustment_get_page_increment(r.adj), r.page);
      EXPECT_EQ(gtk_adjustment_get_page_size(r.adj), 0.0);
    }
    EXPECT_STREQ(d.text(d.azimuth_entry), "135.000");
    EXPECT_STREQ(d.text(d.elevation_entry), "20.000");
    EXPECT_STREQ(d.text(d.depth_entry), "5");

    EXPECT_EQ(g_object_get_data(G_OBJECT(d.preview), "piArgs"), &params);
    auto *choices =
        static_cast<RadioChoice *>(g_object_get_data(G_OBJECT(d.preview), "mwRadioGroup"));
    ASSERT_NE(choices, nullptr);
    EXPECT_STREQ(choices[0].label, "Emboss");
    EXPECT_STREQ(choices[1].label, "Bumpmap");
    EXPECT_EQ(choices[2].label, nullptr);

    EXPECT_EQ(preview_pixels(d.preview), expected_preview(*emboss_thumbnail, params));
    gtk_button_clicked(GTK_BUTTON(d.cancel));
  });
  EXPECT_EQ(result, -1);
}

struct ChoiceCase {
  int32_t embossp_in;
  bool emboss_active;
  int32_t embossp_out;
};

class DialogChoice : public DialogFixture, public ::testing::WithParamInterface<ChoiceCase> {};

// embossp 0 preselects "Bumpmap", any other value "Emboss"; OK without a change filters with
// the preselected function, after the dialog is gone.
TEST_P(DialogChoice, PreselectsAndOkFilters) {
  const ChoiceCase &c = GetParam();
  EmbossParams params{IMAGE, DRAWABLE, 30, 45, 20, c.embossp_in};
  int merges_at_destroy = -1;
  const int result = run(params, [&](Dialog &d) {
    EXPECT_EQ(d.active(d.emboss), c.emboss_active);
    EXPECT_EQ(d.active(d.bumpmap), !c.emboss_active);
    g_signal_connect(d.window, "destroy", G_CALLBACK(+[](GtkWidget *, int *merges) {
                       *merges = fake_host::find(DRAWABLE)->merges;
                     }),
                     &merges_at_destroy);
    gtk_button_clicked(GTK_BUTTON(d.ok));
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(params.embossp, c.embossp_out);
  EXPECT_EQ(merges_at_destroy, 0) << "the filter runs after the dialog is gone";
  EXPECT_EQ(fake_host::find(DRAWABLE)->merges, 1);
  EXPECT_EQ(fake_host::find(DRAWABLE)->pixels, filtered(params));
}

INSTANTIATE_TEST_SUITE_P(Embossp, DialogChoice,
                         ::testing::Values(ChoiceCase{0, false, 0}, ChoiceCase{1, true, 1},
                                           ChoiceCase{7, true, 1}, ChoiceCase{-1, true, 1}));

// Every change is previewed at once with the record's current values, and the record follows
// the widgets; OK filters with what was set.
TEST_F(DialogFixture, PreviewsEveryChange) {
  EmbossParams params{IMAGE, DRAWABLE, 30, 45, 20, 1};
  const int result = run(params, [&](Dialog &d) {
    const auto shows_record = [&](const char *what) {
      EXPECT_EQ(preview_pixels(d.preview), expected_preview(*emboss_thumbnail, params)) << what;
    };
    gtk_adjustment_set_value(d.azimuth, 135);
    EXPECT_EQ(params.azimuth, 135.0);
    shows_record("azimuth slider");
    gtk_entry_set_text(GTK_ENTRY(d.elevation_entry), "20");
    EXPECT_EQ(params.elevation, 20.0);
    EXPECT_EQ(gtk_adjustment_get_value(d.elevation), 20.0);
    shows_record("elevation entry");
    gtk_adjustment_set_value(d.depth, 5);
    EXPECT_EQ(params.depth, 5);
    shows_record("depth slider");
    gtk_button_clicked(GTK_BUTTON(d.bumpmap));
    EXPECT_EQ(params.embossp, 0);
    shows_record("bumpmap");
    gtk_button_clicked(GTK_BUTTON(d.emboss));
    EXPECT_EQ(params.embossp, 1);
    shows_record("emboss");
    gtk_button_clicked(GTK_BUTTON(d.bumpmap));
    gtk_button_clicked(GTK_BUTTON(d.ok));
  });
  EXPECT_EQ(result, 0);
  const EmbossParams want{IMAGE, DRAWABLE, 135, 20, 5, 0};
  EXPECT_EQ(std::memcmp(&params, &want, sizeof params), 0);
  EXPECT_EQ(fake_host::find(DRAWABLE)->pixels, filtered(want));
}

// With "Do Preview" off the preview keeps its image; switching it on redraws with the values
// set meanwhile.
TEST_F(DialogFixture, DoPreviewOffKeepsTheImage) {
  EmbossParams params{IMAGE, DRAWABLE, 30, 45, 20, 1};
  run(params, [&](Dialog &d) {
    const Pixels first = preview_pixels(d.preview);
    gtk_button_clicked(GTK_BUTTON(d.do_preview));
    EXPECT_EQ(preview_enabled, 0);
    gtk_adjustment_set_value(d.azimuth, 250);
    gtk_button_clicked(GTK_BUTTON(d.bumpmap));
    EXPECT_EQ(params.azimuth, 250.0);
    EXPECT_EQ(preview_pixels(d.preview), first);
    gtk_button_clicked(GTK_BUTTON(d.do_preview));
    EXPECT_EQ(preview_enabled, 1);
    EXPECT_EQ(params.embossp, 0);
    EXPECT_NE(preview_pixels(d.preview), first);
    EXPECT_EQ(preview_pixels(d.preview), expected_preview(*emboss_thumbnail, params));
    gtk_button_clicked(GTK_BUTTON(d.cancel));
  });
}

// A key press delivered to the window as the X server would, so that the dialog's own key
// bindings handle it.
void press_key(GtkWidget *window, guint keyval) {
  GdkDisplay *display = gtk_widget_get_display(window);
  GdkEvent *event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = keyval;
  GdkKeymapKey *keys = nullptr;
  gint n = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n) &&
      n > 0)
    event->key.hardware_keycode = guint16(keys[0].keycode);
  g_free(keys);
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

enum class Close { cancel, escape, frame };

class DialogClose : public DialogFixture, public ::testing::WithParamInterface<Close> {};

// Cancel, Escape and the window frame's close give -1 and leave the drawable untouched; the
// record keeps what was edited before.
TEST_P(DialogClose, LeavesTheDrawable) {
  EmbossParams params{IMAGE, DRAWABLE, 30, 45, 20, 1};
  const int result = run(params, [&](Dialog &d) {
    gtk_adjustment_set_value(d.azimuth, 99);
    switch (GetParam()) {
      case Close::cancel:
        gtk_button_clicked(GTK_BUTTON(d.cancel));
        break;
      case Close::escape:
        press_key(d.window, GDK_KEY_Escape);
        break;
      case Close::frame:
        gtk_window_close(GTK_WINDOW(d.window));  // the delete event a window frame sends
        break;
    }
  });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(params.azimuth, 99.0);
  EXPECT_EQ(fake_host::find(DRAWABLE)->pixels, original);
  EXPECT_EQ(fake_host::find(DRAWABLE)->merges, 0);
  EXPECT_TRUE(fake_host::calls_named("vorn_progress_init").empty());
}

std::string close_name(const ::testing::TestParamInfo<Close> &info) {
  return info.param == Close::cancel ? "cancel" : info.param == Close::escape ? "escape" : "frame";
}

INSTANTIATE_TEST_SUITE_P(Ways, DialogClose,
                         ::testing::Values(Close::cancel, Close::escape, Close::frame), close_name);

// The window made the one with the keyboard focus, as the X server reports it, so that focus
// moves inside it reach the widgets as focus-in and focus-out.
void give_window_focus(GtkWidget *window) {
  GdkEvent *event = gdk_event_new(GDK_FOCUS_CHANGE);
  event->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  event->focus_change.send_event = TRUE;
  event->focus_change.in = TRUE;
  gdk_event_set_device(
      event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gtk_widget_get_display(window))));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// Focus into the entry (which selects its text, so typing replaces it), then the keys.
void type_into(Dialog &d, GtkWidget *entry, const char *keys) {
  give_window_focus(d.window);
  gtk_widget_grab_focus(entry);
  for (const char *k = keys; *k; ++k) press_key(d.window, gdk_unicode_to_keyval(guchar(*k)));
}

bool refused(GtkWidget *entry) {
  return gtk_style_context_has_class(gtk_widget_get_style_context(entry), GTK_STYLE_CLASS_ERROR);
}

struct KeyCase {
  const char *name;
  GtkWidget *Dialog::*entry;
  const char *typed;
  bool accepted;
  const char *after_return;   // the entry's text after the first Return
  double azimuth, elevation;  // the values OK filters with
  int32_t depth;
};

void PrintTo(const KeyCase &c, std::ostream *os) {
  *os << c.name << " (typed " << c.typed << ")";
}

class DialogKeys : public DialogFixture, public ::testing::WithParamInterface<KeyCase> {};

// Return in an entry takes the typed value and presses OK. A value the row refuses is marked
// while it stands; the first Return puts back the value in use and leaves the dialog open,
// the second presses OK, which filters with the values in use. Keys arrive one by one, so
// the value in use is the last accepted text on the way: "50" on the way to "500".
TEST_P(DialogKeys, ReturnPressesOkOnceTheTextIsAValueInUse) {
  const KeyCase &c = GetParam();
  EmbossParams params{IMAGE, DRAWABLE, 30, 45, 20, 1};
  const EmbossParams want{IMAGE, DRAWABLE, c.azimuth, c.elevation, c.depth, 1};
  int merges_after_first_return = 0;
  const int result = run(params, [&](Dialog &d) {
    GtkWidget *entry = d.*c.entry;
    type_into(d, entry, c.typed);
    EXPECT_STREQ(d.text(entry), c.typed);
    EXPECT_EQ(refused(entry), !c.accepted);
    if (!c.accepted) {
      press_key(d.window, GDK_KEY_Return);
      pump();
      EXPECT_EQ(emboss_window(), d.window) << "the first Return only rewrites";
      EXPECT_STREQ(d.text(entry), c.after_return);
      EXPECT_FALSE(refused(entry));
      merges_after_first_return = fake_host::find(DRAWABLE)->merges;
    }
    press_key(d.window, GDK_KEY_Return);
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(merges_after_first_return, 0);
  EXPECT_EQ(std::memcmp(&params, &want, sizeof params), 0);
  EXPECT_EQ(fake_host::find(DRAWABLE)->merges, 1);
  EXPECT_EQ(fake_host::find(DRAWABLE)->pixels, filtered(want));
}

// name, entry, typed, accepted, text after the first Return, azimuth, elevation, depth
const KeyCase key_cases[] = {
    {"azimuth", &Dialog::azimuth_entry, "135", true, "", 135, 45, 20},
    {"elevation", &Dialog::elevation_entry, "20", true, "", 30, 20, 20},
    {"depth", &Dialog::depth_entry, "5", true, "", 30, 45, 5},
    {"azimuth_500", &Dialog::azimuth_entry, "500", false, "50.00", 50, 45, 20},
    {"elevation_200", &Dialog::elevation_entry, "200", false, "20.00", 30, 20, 20},
    {"depth_0", &Dialog::depth_entry, "0", false, "20", 30, 45, 20},
    {"depth_101", &Dialog::depth_entry, "101", false, "10", 30, 45, 10},
};

INSTANTIATE_TEST_SUITE_P(Rows, DialogKeys, ::testing::ValuesIn(key_cases),
                         [](const ::testing::TestParamInfo<KeyCase> &info) {
                           return std::string(info.param.name);
                         });

// Leaving a refused text with Tab puts back the value in use (the last accepted text on the
// way, "40" for "400"); the preview shows the values in use throughout.
TEST_F(DialogFixture, TabAwayFromARefusedTextShowsTheValueInUse) {
  EmbossParams params{IMAGE, DRAWABLE, 30, 45, 20, 1};
  run(params, [&](Dialog &d) {
    type_into(d, d.azimuth_entry, "400");
    EXPECT_TRUE(refused(d.azimuth_entry));
    EXPECT_EQ(params.azimuth, 40.0);
    EXPECT_EQ(preview_pixels(d.preview), expected_preview(*emboss_thumbnail, params));
    press_key(d.window, GDK_KEY_Tab);
    pump();
    EXPECT_NE(gtk_window_get_focus(GTK_WINDOW(d.window)), d.azimuth_entry);
    EXPECT_STREQ(d.text(d.azimuth_entry), "40.00");
    EXPECT_FALSE(refused(d.azimuth_entry));
    EXPECT_EQ(gtk_adjustment_get_value(d.azimuth), 40.0);
    type_into(d, d.depth_entry, "0");
    EXPECT_TRUE(refused(d.depth_entry));
    press_key(d.window, GDK_KEY_Tab);
    pump();
    EXPECT_STREQ(d.text(d.depth_entry), "20");
    EXPECT_FALSE(refused(d.depth_entry));
    gtk_button_clicked(GTK_BUTTON(d.cancel));
  });
  EXPECT_EQ(params.azimuth, 40.0);
  EXPECT_EQ(params.depth, 20);
}

}  // namespace

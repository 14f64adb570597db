// The colour button: swatch bytes, the dialog's life, live changes, OK, Cancel and alpha.
#include <string>

#include "kit_test.h"

using namespace kit_test;

namespace {

GtkColorSelection *selection(ColorButton *cb) {
  return GTK_COLOR_SELECTION(
      gtk_color_selection_dialog_get_color_selection(GTK_COLOR_SELECTION_DIALOG(cb->dialog)));
}

// Reading the property adds a reference, dropped at once because the dialog keeps the button
// alive. The result is borrowed and must not be used after the dialog is destroyed.
GtkWidget *dialog_button(ColorButton *cb, const char *property) {
  GtkWidget *b = nullptr;
  g_object_get(cb->dialog, property, &b, nullptr);
  g_object_unref(b);
  return b;
}

// What the selection reports after the user picks (r, g, b, a): the kit's handler runs.
void pick(ColorButton *cb, double r, double g, double b, double a = 1.0) {
  const GdkRGBA c = {r, g, b, a};
  gtk_color_selection_set_current_rgba(selection(cb), &c);
}

GdkRGBA shown(ColorButton *cb) {
  GdkRGBA c;
  gtk_color_selection_get_current_rgba(selection(cb), &c);
  return c;
}

// The button's parent: a button box in a window, so that swatches can be screenshot.
class Colour : public GtkTest {
 protected:
  // The refresh count and the gamma outlive a test, so both are set anew here. Gamma 1.0 maps
  // bytes to themselves, which lets the tests compare swatch pixels with the converted colour
  // directly.
  void SetUp() override {
    reset_kit();
    mw_preview_set_gamma(1.0);
  }
  // The pump lets GTK lay out the new widgets, so that sizes and pixels can be read on return. The
  // record keeps the target pointer, so the caller's array must outlive the button.
  ColorButton *button(double *target, int use_alpha) {
    ColorButton *cb = mw_color_button_new(win.box, "Pick a colour", target, use_alpha);
    gtk_widget_show_all(win.window);
    pump();
    return cb;
  }
  GtkButton *gtk_button_of(ColorButton *cb) {
    return GTK_BUTTON(gtk_widget_get_parent(cb->swatch));
  }
  void click(ColorButton *cb) { gtk_button_clicked(gtk_button_of(cb)); }
  std::vector<unsigned char> swatch(ColorButton *cb) { return screenshot(cb->swatch, 30, 30); }
  Window win;
};

std::vector<unsigned char> filled(unsigned char r, unsigned char g, unsigned char b) {
  std::vector<unsigned char> v;
  for (int i = 0; i < 30 * 30; ++i) v.insert(v.end(), {r, g, b});
  return v;
}

// The expected bytes fit a scale of at least 255.5 and below 256, not 255: 1.5 must give 383,
// where 1.5 * 255 would truncate to 382. Truncation is toward zero, so -0.5 gives -127, whose low
// eight bits are 129.
TEST_F(Colour, SwatchBytesTruncateAndKeepTheLowEightBits) {
  struct Case {
    double color[3];
    unsigned char rgb[3];
  };
  const Case cases[] = {
      {{1.0, 0.5, 0.0}, {255, 127, 0}},
      {{0.25, 0.75, 1.0}, {63, 191, 255}},
      {{1.5, 2.0, -0.5}, {127, 255, 129}},  // 383 -> 127, 511 -> 255, -127 -> 129
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.color[0]) + ", " + std::to_string(c.color[1]) + ", " +
                 std::to_string(c.color[2]));
    double target[3] = {c.color[0], c.color[1], c.color[2]};
    ColorButton *cb = button(target, 0);
    EXPECT_EQ(swatch(cb), filled(c.rgb[0], c.rgb[1], c.rgb[2]));
    // Takes the button away before target, which its record points at, ends with this iteration.
    gtk_widget_destroy(gtk_widget_get_parent(cb->swatch));
  }
  EXPECT_EQ(refreshes().count, 0);
}

TEST_F(Colour, BuildingSetsTheRecord) {
  double target[4] = {0.1, 0.2, 0.3, 0.4};
  ColorButton *cb = button(target, 1);
  EXPECT_EQ(cb->target, target);
  EXPECT_EQ(cb->use_alpha, 1);
  EXPECT_STREQ(cb->title, "Pick a colour");
  EXPECT_EQ(cb->dialog, nullptr);
  GtkAllocation a;
  gtk_widget_get_allocation(cb->swatch, &a);
  EXPECT_EQ(a.width, 30);
  EXPECT_EQ(a.height, 30);
  GtkWidget *b = GTK_WIDGET(gtk_button_of(cb));
  EXPECT_FALSE(box_child_flag(win.box, b, "expand"));
  EXPECT_FALSE(box_child_flag(win.box, b, "fill"));
}

TEST_F(Colour, DialogOpensWithTheTargetAndNoHelpButton) {
  double target[3] = {0.25, 0.5, 0.75};
  ColorButton *cb = button(target, 0);
  click(cb);
  ASSERT_NE(cb->dialog, nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(cb->dialog));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(cb->dialog)), "Pick a colour");
  GtkWindowPosition position;
  g_object_get(cb->dialog, "window-position", &position, nullptr);
  EXPECT_EQ(position, GTK_WIN_POS_MOUSE);
  EXPECT_FALSE(gtk_color_selection_get_has_opacity_control(selection(cb)));
  for (GtkWidget *w : find_all(cb->dialog, GTK_TYPE_BUTTON)) {
    // The label keeps its mnemonic underscore, hence the two spellings; a button without a label
    // returns null, from which no std::string may be built.
    const char *label = gtk_button_get_label(GTK_BUTTON(w));
    EXPECT_TRUE(!label || (std::string(label) != "_Help" && std::string(label) != "Help"));
  }
  GdkRGBA c = shown(cb);
  EXPECT_EQ(std::vector<double>({c.red, c.green, c.blue}), std::vector<double>({0.25, 0.5, 0.75}));
  EXPECT_EQ(std::vector<double>({target[0], target[1], target[2]}),
            std::vector<double>({0.25, 0.5, 0.75}));  // setting the dialog wrote nothing back
  EXPECT_EQ(refreshes().count, 0);
  gtk_widget_destroy(cb->dialog);
}

TEST_F(Colour, ChangesGoLiveAndCancelRestoresWithoutRepaint) {
  double target[4] = {1.0, 0.5, 0.0, -99.0};  // the fourth is a guard: use_alpha is 0
  ColorButton *cb = button(target, 0);
  click(cb);
  // The alpha of 0.5 must go nowhere: without use_alpha the target has three values, and a fourth
  // write would hit the guard.
  pick(cb, 0.0, 0.0, 1.0, 0.5);
  EXPECT_EQ(std::vector<double>(target, target + 4), std::vector<double>({0.0, 0.0, 1.0, -99.0}));
  EXPECT_EQ(refreshes().count, 1);
  gtk_button_clicked(GTK_BUTTON(dialog_button(cb, "cancel-button")));
  EXPECT_EQ(cb->dialog, nullptr);
  EXPECT_EQ(std::vector<double>(target, target + 4), std::vector<double>({1.0, 0.5, 0.0, -99.0}));
  EXPECT_EQ(refreshes().count, 2);
  // The live change left the swatch alone, so it still shows the opening colour. The screenshot's
  // redraw brings up the swatch's stored pixels, not the current target.
  EXPECT_EQ(swatch(cb), filled(255, 127, 0));
  // Lets queued events run; a late write of the picked blue would turn target[2] from 0.0 back to
  // 1.0.
  pump();
  EXPECT_EQ(target[2], 0.0);  // nothing rewrote the restored colour afterwards
}

TEST_F(Colour, SecondClickReusesTheDialogAndKeepsSaved) {
  double target[3] = {0.2, 0.4, 0.6};
  ColorButton *cb = button(target, 0);
  click(cb);
  GtkWidget *first = cb->dialog;
  pick(cb, 0.5, 0.5, 0.5);
  target[0] = 0.75;  // the caller changes the colour meanwhile
  // The second click loads the target into the open dialog: 0.75 from the caller, 0.5 and 0.5 from
  // the pick. That adds no refresh and leaves saved as the first click set it, so Cancel still
  // goes back to 0.2, 0.4, 0.6.
  click(cb);
  EXPECT_EQ(cb->dialog, first);
  EXPECT_EQ(std::vector<double>(cb->saved, cb->saved + 3), std::vector<double>({0.2, 0.4, 0.6}));
  GdkRGBA c = shown(cb);
  EXPECT_EQ(std::vector<double>({c.red, c.green, c.blue}), std::vector<double>({0.75, 0.5, 0.5}));
  EXPECT_EQ(refreshes().count, 1);
  gtk_button_clicked(GTK_BUTTON(dialog_button(cb, "cancel-button")));
  EXPECT_EQ(std::vector<double>(target, target + 3), std::vector<double>({0.2, 0.4, 0.6}));
}

TEST_F(Colour, OkKeepsTheColourRepaintsAndTheNextDialogSavesIt) {
  double target[3] = {0.0, 0.0, 0.0};
  ColorButton *cb = button(target, 0);
  click(cb);
  pick(cb, 1.0, 0.5, 0.0);
  gtk_button_clicked(GTK_BUTTON(dialog_button(cb, "ok-button")));
  EXPECT_EQ(cb->dialog, nullptr);
  EXPECT_EQ(std::vector<double>(target, target + 3), std::vector<double>({1.0, 0.5, 0.0}));
  EXPECT_EQ(refreshes().count, 2);  // the change, then OK
  EXPECT_EQ(swatch(cb), filled(255, 127, 0));

  // OK ended the first dialog, so this click opens a new one and saves the target afresh. The
  // later Cancel then returns to the accepted 1.0, 0.5, 0.0 and not to the original black.
  click(cb);
  ASSERT_NE(cb->dialog, nullptr);
  EXPECT_EQ(std::vector<double>(cb->saved, cb->saved + 3), std::vector<double>({1.0, 0.5, 0.0}));
  pick(cb, 0.25, 0.75, 1.0);
  gtk_button_clicked(GTK_BUTTON(dialog_button(cb, "cancel-button")));
  EXPECT_EQ(std::vector<double>(target, target + 3), std::vector<double>({1.0, 0.5, 0.0}));
}

TEST_F(Colour, AlphaIsReadAndWrittenOnlyWithUseAlpha) {
  // Four colour values and a guard: with use_alpha the fourth is read, written and restored, while
  // the fifth must stay -99.
  double target[5] = {0.5, 0.5, 0.5, 0.25, -99.0};
  ColorButton *cb = button(target, 1);
  click(cb);
  EXPECT_TRUE(gtk_color_selection_get_has_opacity_control(selection(cb)));
  EXPECT_EQ(shown(cb).alpha, 0.25);
  EXPECT_EQ(cb->saved[3], 0.25);
  pick(cb, 0.0, 1.0, 0.0, 0.75);
  EXPECT_EQ(std::vector<double>(target, target + 5),
            std::vector<double>({0.0, 1.0, 0.0, 0.75, -99.0}));
  gtk_button_clicked(GTK_BUTTON(dialog_button(cb, "cancel-button")));
  EXPECT_EQ(std::vector<double>(target, target + 5),
            std::vector<double>({0.5, 0.5, 0.5, 0.25, -99.0}));
}

TEST_F(Colour, CloseFromTheFrameClearsTheDialogWithoutRefresh) {
  double target[3] = {0.1, 0.1, 0.1};
  ColorButton *cb = button(target, 0);
  click(cb);
  pick(cb, 0.5, 0.25, 1.0);
  pump();
  // This merely queues the delete event, and needs a realized window to do so. The close takes
  // effect in the loop below, which runs until cb->dialog is cleared.
  gtk_window_close(GTK_WINDOW(cb->dialog));
  while (cb->dialog) gtk_main_iteration_do(TRUE);
  // Closing from the frame keeps the last pick, unlike Cancel, and leaves the swatch at its old
  // bytes, unlike OK: 0.1 scaled by just under 256 is about 25.6, truncated to 25.
  EXPECT_EQ(std::vector<double>(target, target + 3), std::vector<double>({0.5, 0.25, 1.0}));
  EXPECT_EQ(refreshes().count, 1);            // only the change
  EXPECT_EQ(swatch(cb), filled(25, 25, 25));  // no repaint
}

TEST_F(Colour, PreviewOffStillUpdatesTheTarget) {
  // Set after SetUp, whose reset_kit turns the preview on again for the next test. The flag mutes
  // the refreshes of both the change and OK, while the stores go on.
  preview_enabled = 0;
  double target[3] = {0.1, 0.2, 0.3};
  ColorButton *cb = button(target, 0);
  click(cb);
  pick(cb, 0.3, 0.2, 0.1);
  EXPECT_EQ(target[0], 0.3);
  gtk_button_clicked(GTK_BUTTON(dialog_button(cb, "ok-button")));
  EXPECT_EQ(target[2], 0.1);
  EXPECT_EQ(refreshes().count, 0);
}

// A drag on the hue ring: no change reaches the target until the button is released.
TEST_F(Colour, ChangesWaitUntilTheDragEnds) {
  double target[3] = {1.0, 0.0, 0.0};
  ColorButton *cb = button(target, 0);
  click(cb);
  pump();
  auto rings = find_all(cb->dialog, GTK_TYPE_HSV);
  ASSERT_EQ(rings.size(), 1u);
  GtkWidget *hsv = rings[0];
  GtkAllocation a;
  // The press point is derived from this allocation, so the pump must come first. For 100 x 100
  // pixels it is x = 50, y = 50 + 50 - 4 = 96.
  gtk_widget_get_allocation(hsv, &a);
  // A point on the ring, just inside its outer edge, straight below the centre.
  const double x = a.width / 2.0, y = a.height / 2.0 + std::min(a.width, a.height) / 2.0 - 4;
  GdkDevice *pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  auto send = [&](GdkEventType type, double ex, double ey) {
    GdkEvent *e = gdk_event_new(type);
    if (type == GDK_MOTION_NOTIFY) {
      // gdk_event_free releases the event's window, so the event has to own a reference.
      e->motion.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(hsv)));
      e->motion.x = ex;
      e->motion.y = ey;
    } else {
      e->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(hsv)));
      e->button.button = GDK_BUTTON_PRIMARY;
      e->button.x = ex;
      e->button.y = ey;
    }
    gdk_event_set_device(e, pointer);
    gtk_widget_event(hsv, e);
    gdk_event_free(e);
  };
  send(GDK_BUTTON_PRESS, x, y);
  EXPECT_TRUE(gtk_color_selection_is_adjusting(selection(cb)));
  send(GDK_MOTION_NOTIFY, x - 10, y);
  EXPECT_EQ(std::vector<double>(target, target + 3), std::vector<double>({1.0, 0.0, 0.0}));
  EXPECT_EQ(refreshes().count, 0);
  // The release ends the adjusting state and lets the change through, so press, motion and release
  // together cost a single refresh.
  send(GDK_BUTTON_RELEASE, x - 10, y);
  EXPECT_FALSE(gtk_color_selection_is_adjusting(selection(cb)));
  EXPECT_EQ(refreshes().count, 1);
  // The hue under the pointer depends on the ring's geometry, so no fixed colour is expected: the
  // target must equal what the dialog shows and differ from the initial red.
  GdkRGBA c = shown(cb);
  EXPECT_EQ(std::vector<double>(target, target + 3), std::vector<double>({c.red, c.green, c.blue}));
  EXPECT_NE(std::vector<double>(target, target + 3), std::vector<double>({1.0, 0.0, 0.0}));
  gtk_widget_destroy(cb->dialog);
}

}  // namespace

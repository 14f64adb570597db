// Standalone numeric entries: initial texts, parsing, stores and refreshes, packing.
#include <string>

#include "kit_test.h"

using namespace kit_test;

namespace {

class Fields : public GtkTest {
 protected:
  void SetUp() override { reset_kit(); }
  // Gives the newest field's entry, relying on find_all to list entries in packing order. A field
  // must exist already: back() on an empty vector is undefined.
  GtkEntry *last_entry() {
    auto entries = find_all(win.box, GTK_TYPE_ENTRY);
    return GTK_ENTRY(entries.back());
  }
  Window win;
};

TEST_F(Fields, InitialTexts) {
  struct Case {
    double value;
    const char *text;
  };
  // 0.0005 shows as 0.001 because its nearest double lies just above it, so three decimals round
  // up. 1e35 takes 35 digits, the point and three decimals, 39 characters; a minus sign makes that
  // 40, and 1.2345678901234568e+35 reaches 40 with its 36 digits, so both switch to the exponent
  // form.
  const Case cases[] = {
      {0.5, "0.500"},
      {-2.25, "-2.250"},
      {0.0005, "0.001"},
      {1e35, "99999999999999996863366107917975552.000"},  // 39 characters: fits
      {-1e35, "-1e+35"},  // 40 would not fit the buffer: the shortest exact form instead
      {1.2345678901234568e+35, "1.2345678901234568e+35"},
      {-1.7976931348623157e308, "-1.7976931348623157e+308"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    double v = c.value;
    mw_float_field_new(win.box, nullptr, "Scale", &v);
    EXPECT_EQ(std::string(gtk_entry_get_text(last_entry())), c.text);
    // The rounded text is not written back: 0.0005 stays 0.0005 though 0.001 is shown.
    EXPECT_EQ(v, c.value);
  }
  int n = 12;
  mw_int_field_new(win.box, nullptr, "Count", &n);
  EXPECT_STREQ(gtk_entry_get_text(last_entry()), "12");
  int most_negative = INT32_MIN;
  mw_int_field_new(win.box, nullptr, "Count", &most_negative);
  EXPECT_STREQ(gtk_entry_get_text(last_entry()), "-2147483648");
  EXPECT_EQ(refreshes().count, 0);  // building fires nothing
}

TEST_F(Fields, LongFloatTextReadsBackAsTheSameValue) {
  double v = -1e35;
  mw_float_field_new(win.box, nullptr, "Scale", &v);
  // gtk_entry_set_text ignores a text equal to the present one, so the entry is emptied first.
  // Emptying stores 0 and the retyped text stores -1e35, hence two refreshes.
  gtk_entry_set_text(last_entry(), "");
  gtk_entry_set_text(last_entry(), "-1e+35");  // typing the shown text back gives the value
  EXPECT_EQ(v, -1e35);
  EXPECT_EQ(refreshes().count, 2);
}

TEST_F(Fields, IntegerEntryCases) {
  struct Case {
    int from;
    const char *typed;
    int stored;
    int refreshes;
  };
  // The base follows the prefix: 0x1A is 26 and 010 is octal 8. Reading stops at the first
  // character that does not fit, so 12abc leaves 12 as it is, with no refresh; text without a
  // number gives 0, and numbers out of range clamp to the int limits.
  const Case cases[] = {
      {0, "0x1A", 26, 1},
      {0, "010", 8, 1},
      {12, "12abc", 12, 0},
      {12, "", 0, 1},
      {0, "", 0, 0},
      {5, " -7", -7, 1},
      {5, "abc", 0, 1},
      {5, "1000000", 1000000, 1},
      {5, "99999999999", INT32_MAX, 1},
      {5, "-99999999999", INT32_MIN, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("\"") + c.typed + "\" from " + std::to_string(c.from));
    reset_kit();
    int v = c.from;
    mw_int_field_new(win.box, "Count", "Count", &v);
    // The replacement must arrive as one change: an empty text in between would store 0 and cost
    // the 12abc case a refresh.
    gtk_entry_set_text(last_entry(), c.typed);
    EXPECT_EQ(v, c.stored);
    EXPECT_EQ(refreshes().count, c.refreshes);
    EXPECT_STREQ(gtk_entry_get_text(last_entry()), c.typed);  // the text stays as typed
  }
}

TEST_F(Fields, FloatEntryCases) {
  struct Case {
    double from;
    const char *typed;
    double stored;
    int refreshes;
  };
  // A refresh follows a change of value, not of text: 0.50000 typed over 0.500 reads as the same
  // 0.5.
  const Case cases[] = {
      {0.0, "2.5e1", 25.0, 1}, {0.5, "0.5", 0.5, 0},     {0.5, "0.50000", 0.5, 0},
      {0.5, "", 0.0, 1},       {0.5, "1e300", 1e300, 1}, {0.5, " -3.25xyz", -3.25, 1},
      {0.5, "30.1", 30.1, 1},  // a double: no single-precision rounding here
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("\"") + c.typed + "\"");
    reset_kit();
    double v = c.from;
    mw_float_field_new(win.box, nullptr, "Scale", &v);
    gtk_entry_set_text(last_entry(), c.typed);
    EXPECT_EQ(v, c.stored);
    EXPECT_EQ(refreshes().count, c.refreshes);
  }
}

TEST_F(Fields, StoresWithoutRefreshWhilePreviewIsOff) {
  preview_enabled = 0;
  int n = 1;
  double d = 1.0;
  mw_int_field_new(win.box, nullptr, "Count", &n);
  gtk_entry_set_text(last_entry(), "3");
  mw_float_field_new(win.box, nullptr, "Scale", &d);
  gtk_entry_set_text(last_entry(), "0.25");
  EXPECT_EQ(n, 3);
  EXPECT_EQ(d, 0.25);
  EXPECT_EQ(refreshes().count, 0);
}

TEST_F(Fields, PointDecimalSeparatorWhateverTheLocale) {
  if (!use_comma_locale()) GTEST_SKIP() << "no locale with a decimal comma";
  double d = 0.5;
  mw_float_field_new(win.box, nullptr, "Scale", &d);
  EXPECT_STREQ(gtk_entry_get_text(last_entry()), "0.500");
  gtk_entry_set_text(last_entry(), "2.75");
  EXPECT_EQ(d, 2.75);
  // The locale is process-wide; left on the comma it would reach later tests. The checks above are
  // EXPECT, not ASSERT, so a failed one still gets here.
  setlocale(LC_NUMERIC, "C");
}

TEST_F(Fields, PackingWithAndWithoutFrame) {
  int n = 0;
  mw_int_field_new(win.box, "Framed", "Count", &n);
  GtkWidget *frame = find_all(win.box, GTK_TYPE_FRAME).at(0);
  EXPECT_STREQ(gtk_frame_get_label(GTK_FRAME(frame)), "Framed");
  EXPECT_EQ(gtk_frame_get_shadow_type(GTK_FRAME(frame)), GTK_SHADOW_ETCHED_IN);
  EXPECT_FALSE(box_child_flag(win.box, frame, "expand"));
  EXPECT_TRUE(box_child_flag(win.box, frame, "fill"));
  GtkWidget *framed_box = gtk_bin_get_child(GTK_BIN(frame));
  EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(framed_box)), 5);
  GtkWidget *label = find_all(framed_box, GTK_TYPE_LABEL).at(0);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), "Count");
  EXPECT_TRUE(box_child_flag(framed_box, label, "expand"));
  EXPECT_FALSE(box_child_flag(framed_box, label, "fill"));

  double d = 0;
  mw_float_field_new(win.box, nullptr, "Scale", &d);
  // Without a frame label the row goes straight into the box and expands, which the frame does
  // not. The list is newly allocated but its widgets are not owned, so just the list is freed.
  GList *children = gtk_container_get_children(GTK_CONTAINER(win.box));
  GtkWidget *row = GTK_WIDGET(g_list_last(children)->data);
  g_list_free(children);
  EXPECT_TRUE(GTK_IS_BOX(row));
  EXPECT_TRUE(box_child_flag(win.box, row, "expand"));
  EXPECT_TRUE(box_child_flag(win.box, row, "fill"));

  gtk_widget_show_all(win.window);
  pump();
  for (GtkWidget *e : find_all(win.box, GTK_TYPE_ENTRY)) {
    GtkRequisition min;
    gtk_widget_get_preferred_size(e, &min, nullptr);
    EXPECT_EQ(min.width, 75);
  }
}

// Return in a field takes the text as typed and activates the window's default button, as
// in the scale rows; a field refuses no text, so its text is never rewritten.
TEST_F(Fields, ReturnActivatesTheDefaultButton) {
  GtkWidget *ok = gtk_button_new_with_label("OK");
  gtk_widget_set_can_default(ok, TRUE);
  gtk_box_pack_start(GTK_BOX(win.box), ok, FALSE, FALSE, 0);
  // The button must already be in the window and allowed to be the default, or it cannot grab that
  // role.
  gtk_widget_grab_default(ok);
  static std::vector<int> seen;  // the variable as the button's handler sees it
  seen.clear();
  int n = 1;
  // The handler records n at the moment of the click, so a 7 proves that the typed text was stored
  // before the button fired.
  g_signal_connect(ok, "clicked", G_CALLBACK(+[](GtkButton *, int *v) { seen.push_back(*v); }), &n);
  mw_int_field_new(win.box, nullptr, "Count", &n);
  gtk_widget_show_all(win.window);
  pump();
  gtk_widget_grab_focus(GTK_WIDGET(last_entry()));
  gtk_entry_set_text(last_entry(), "7x");
  gtk_widget_activate(GTK_WIDGET(last_entry()));
  // An activated button shows itself pressed for a moment before it emits "clicked".
  static bool waited;
  waited = false;
  // Bounds the wait to ten seconds. A timer that has fired removes itself, so it is removed by
  // hand below just when it has not.
  const guint guard = g_timeout_add_seconds(
      10, [](gpointer) -> gboolean { return waited = true, G_SOURCE_REMOVE; }, nullptr);
  while (seen.empty() && !waited) gtk_main_iteration_do(TRUE);
  if (!waited) g_source_remove(guard);
  EXPECT_EQ(seen, std::vector<int>({7}));
  EXPECT_STREQ(gtk_entry_get_text(last_entry()), "7x");
  EXPECT_EQ(refreshes().count, 1);
}

}  // namespace

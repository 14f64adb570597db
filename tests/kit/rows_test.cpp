// Scale-and-entry rows: initial texts, slider moves, typed text, ranges and refresh counts.
#include <climits>
#include <clocale>
#include <cmath>
#include <string>

#include "kit_test.h"

using namespace kit_test;

namespace {

// The widgets of one row, borrowed from the table that holds them, so the pointers are good until
// that table is destroyed. The tests build a row, look its widgets up, drive it through the entry
// or the adjustment, then compare text, variable, adjustment and refresh count.
struct Row {
  GtkWidget *label, *box, *scale, *entry;
  GtkAdjustment *adj;
};

// The row just built into a fresh table (its only label, box, scale and entry).
Row find_row(GtkWidget *table) {
  Row r{};
  // at(0) throws when the table has no such widget, so an incomplete row fails its test here
  // instead of handing on a null pointer.
  r.label = find_all(table, GTK_TYPE_LABEL).at(0);
  r.box = find_all(table, GTK_TYPE_BOX).at(0);
  r.scale = find_all(table, GTK_TYPE_SCALE).at(0);
  r.entry = find_all(table, GTK_TYPE_ENTRY).at(0);
  r.adj = gtk_range_get_adjustment(GTK_RANGE(r.scale));
  return r;
}

// Copies the text, so the result stays valid after the row rewrites its entry.
std::string text(const Row &r) {
  return gtk_entry_get_text(GTK_ENTRY(r.entry));
}
// Replaces the whole text in one step, as a paste over the selection would. GTK ignores a text
// equal to the present one, so typing "5" into a row that shows "5" signals nothing.
void type(const Row &r, const char *t) {
  gtk_entry_set_text(GTK_ENTRY(r.entry), t);
}

// Gives a test a fresh window with an empty table and a zeroed refresh count. The base class
// starts GTK in its constructor, which runs before win creates its widgets.
class Rows : public GtkTest {
 protected:
  void SetUp() override {
    init_gtk();
    reset_kit();
    table = gtk_table_new(4, 2, FALSE);
    // Packing takes over the table's floating reference, so destroying win also destroys the table
    // and its rows.
    gtk_box_pack_start(GTK_BOX(win.box), table, TRUE, TRUE, 0);
  }
  // The numbers 0, 1, 1, 2 before v are the label's left, right, top and bottom edges in the
  // table; the box takes the next column. The row writes through v when a change is accepted, so v
  // must live as long as the row can still change.
  Row float_row(double *v, float lower = 0, float upper = 360) {
    mw_float_scale_row_new(table, "Azimuth", lower, upper, 1, 10, 0, 0, 1, 1, 2, v);
    return find_row(table);
  }
  // Sits at table row 3, clear of the float row at 1, so that one test can hold both kinds.
  Row int_row(int *v, int lower = -10, int upper = 100) {
    mw_int_scale_row_new(table, "Depth", lower, upper, 1, 5, 0, 0, 1, 3, 4, v);
    return find_row(table);
  }
  Window win;
  GtkWidget *table = nullptr;
};

TEST_F(Rows, FloatRowStartsWithThreeDecimalsAndRunsNothing) {
  double v = 30.0;
  Row r = float_row(&v);
  EXPECT_EQ(text(r), "30.000");
  EXPECT_EQ(gtk_adjustment_get_value(r.adj), 30.0);
  EXPECT_EQ(v, 30.0);
  EXPECT_EQ(refreshes().count, 0);
}

TEST_F(Rows, FloatRowInitialValueEntersAdjustmentInSinglePrecision) {
  double v = 30.1;
  Row r = float_row(&v);
  EXPECT_EQ(text(r), "30.100");
  // 30.1 has no exact binary form, and its float neighbour widened to double is about 30.1000004,
  // so comparing with plain 30.1 would fail.
  EXPECT_EQ(gtk_adjustment_get_value(r.adj), double(30.1f));
  EXPECT_EQ(v, 30.1);  // building never writes the variable
}

TEST_F(Rows, LayoutFollowsTheTableCellsAndSizes) {
  double v = 30.0;
  Row r = float_row(&v);
  guint left, right, top, bottom, xopt, yopt;
  gtk_container_child_get(GTK_CONTAINER(table), r.label, "left-attach", &left, "right-attach",
                          &right, "top-attach", &top, "bottom-attach", &bottom, "x-options", &xopt,
                          "y-options", &yopt, nullptr);
  EXPECT_EQ(std::vector<guint>({left, right, top, bottom, xopt, yopt}),
            std::vector<guint>({0, 1, 1, 2, GTK_FILL, GTK_FILL}));
  gtk_container_child_get(GTK_CONTAINER(table), r.box, "left-attach", &left, "right-attach", &right,
                          "top-attach", &top, "bottom-attach", &bottom, "x-options", &xopt,
                          "y-options", &yopt, nullptr);
  EXPECT_EQ(std::vector<guint>({left, right, top, bottom, xopt, yopt}),
            std::vector<guint>({1, 2, 1, 2, GTK_EXPAND | GTK_FILL, GTK_FILL}));
  EXPECT_EQ(gtk_label_get_xalign(GTK_LABEL(r.label)), 0.0f);
  EXPECT_EQ(gtk_label_get_yalign(GTK_LABEL(r.label)), 0.5f);
  // The same 5 pixels enter the sum of widths at the end of this test.
  EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(r.box)), 5);
  EXPECT_TRUE(box_child_flag(r.box, r.scale, "expand"));
  EXPECT_FALSE(box_child_flag(r.box, r.entry, "expand"));
  EXPECT_TRUE(box_child_flag(r.box, r.entry, "fill"));
  EXPECT_EQ(gtk_scale_get_digits(GTK_SCALE(r.scale)), 2);
  EXPECT_FALSE(gtk_scale_get_draw_value(GTK_SCALE(r.scale)));
  // Checked apart from the scale's digits, because this is what rounds a user's drag.
  // gtk_adjustment_set_value goes round it, so the tests can put any double into the adjustment.
  EXPECT_EQ(gtk_range_get_round_digits(GTK_RANGE(r.scale)), 2);

  // The widths the row asks for; the pixels they come to are the theme's and the font's.
  int request_width = 0, request_height = 0;
  gtk_widget_get_size_request(r.entry, &request_width, &request_height);
  // A height of -1 means that none is requested.
  EXPECT_EQ(std::vector<int>({request_width, request_height}), std::vector<int>({75, -1}));
  EXPECT_EQ(gtk_entry_get_width_chars(GTK_ENTRY(r.entry)), 1);
  gtk_widget_get_size_request(r.scale, &request_width, &request_height);
  EXPECT_EQ(std::vector<int>({request_width, request_height}), std::vector<int>({140, -1}));

  // A window wider than the row needs: the room to spare goes to the scale.
  gtk_window_set_default_size(GTK_WINDOW(win.window), 800, -1);
  // Allocations mean something only once the window is shown and the main loop has laid it out.
  gtk_widget_show_all(win.window);
  pump();
  GtkAllocation box_alloc, entry_alloc, scale_alloc;
  gtk_widget_get_allocation(r.box, &box_alloc);
  gtk_widget_get_allocation(r.entry, &entry_alloc);
  gtk_widget_get_allocation(r.scale, &scale_alloc);
  // The entry gets what it asks for and no more; the scale gets the rest of the row.
  int entry_minimum = 0, entry_natural = 0, scale_minimum = 0, scale_natural = 0;
  gtk_widget_get_preferred_width(r.entry, &entry_minimum, &entry_natural);
  gtk_widget_get_preferred_width(r.scale, &scale_minimum, &scale_natural);
  // At least 75, not exactly: a theme's padding or font may make the minimum larger than the
  // request.
  EXPECT_GE(entry_minimum, 75);
  EXPECT_EQ(entry_alloc.width, entry_natural);
  EXPECT_GE(scale_minimum, 140);
  EXPECT_GT(scale_alloc.width, scale_natural);
  // An exact sum: scale, one gap and entry fill the box, so an extra child or padding would show
  // up here.
  EXPECT_EQ(box_alloc.width, scale_alloc.width + 5 + entry_alloc.width);
}

TEST_F(Rows, FloatSliderMoveStoresAndRewritesWithTwoDecimals) {
  double v = 30.0;
  Row r = float_row(&v);
  gtk_adjustment_set_value(r.adj, 31.0);
  EXPECT_EQ(v, 31.0);
  EXPECT_EQ(text(r), "31.00");
  EXPECT_EQ(refreshes().count, 1);

  // A drag lands on a double; the row reads it in single precision.
  gtk_adjustment_set_value(r.adj, 221.79);
  // One more refresh, not two: storing the rounded value must not come back as a second change.
  // The rounding is invisible in the text, where two decimals still give 221.79.
  EXPECT_EQ(v, double(221.79f));
  EXPECT_EQ(text(r), "221.79");
  EXPECT_EQ(refreshes().count, 2);
}

TEST_F(Rows, FloatEntryCases) {
  struct Case {
    const char *typed;
    double lower, upper;
    double variable;  // after typing, from 30.0
    double adjustment;
    const char *entry;  // the entry's text afterwards
    int refreshes;
  };
  // Rows start at 30.0 showing "30.000", so "30.0" changes the text but not the value and runs no
  // refresh. A refused text such as "400" still runs one. "30.1" runs two, because its value
  // becomes 30.1f and the entry is rewritten with two decimals, while "30.5" survives as typed.
  const Case cases[] = {
      {"30.1", 0, 360, double(30.1f), double(30.1f), "30.10", 2},
      {"30.5", 0, 360, 30.5, 30.5, "30.5", 1},  // exact in single precision
      {"400", 0, 360, 30.0, 30.0, "400", 1},    // out of range: nothing stored
      {"360", 0, 360, 360.0, 360.0, "360", 1},  // bounds inclusive
      {"0", 0, 360, 0.0, 0.0, "0", 1},
      {"-0.5", 0, 360, 30.0, 30.0, "-0.5", 1},
      {"abc", 0, 360, 0.0, 0.0, "abc", 1},  // a non-number reads as 0, inside the range
      {"abc", 1, 360, 30.0, 30.0, "abc", 1},
      {"30.", 0, 360, 30.0, 30.0, "30.", 0},  // equal value: nothing
      {"30.0", 0, 360, 30.0, 30.0, "30.0", 0},
      {" 45x", 0, 360, 45.0, 45.0, " 45x", 1},
      {"1e2", 0, 360, 100.0, 100.0, "1e2", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("typed \"") + c.typed + "\" into " + std::to_string(c.lower) + ".." +
                 std::to_string(c.upper));
    // Zeroes the count, so that a case does not inherit the refreshes of the one before.
    reset_kit();
    GtkWidget *t = gtk_table_new(2, 2, FALSE);
    double v = 30.0;
    mw_float_scale_row_new(t, "Row", float(c.lower), float(c.upper), 1, 10, 0, 0, 1, 0, 1, &v);
    Row r = find_row(t);
    type(r, c.typed);
    EXPECT_EQ(v, c.variable);
    EXPECT_EQ(gtk_adjustment_get_value(r.adj), c.adjustment);
    EXPECT_EQ(text(r), c.entry);
    EXPECT_EQ(refreshes().count, c.refreshes);
    // This table was never packed, so its reference is still floating. Sinking it makes the test
    // the owner; destroy then takes the widgets apart and unref gives up that ownership.
    g_object_ref_sink(t);
    gtk_widget_destroy(t);
    g_object_unref(t);
  }
}

TEST_F(Rows, FloatRowDecimalPointIgnoresTheLocale) {
  // gtk_init takes the user's locale; a comma locale must not change the kit's texts.
  const char *saved = setlocale(LC_NUMERIC, nullptr);
  // Copied at once, since a later setlocale call may overwrite the string that the earlier one
  // returned.
  std::string restore = saved ? saved : "C";
  if (!use_comma_locale()) GTEST_SKIP() << "no locale with a decimal comma";
  char probe[16];
  snprintf(probe, sizeof probe, "%0.1f", 1.5);
  // Proves that the comma is in force; without it the checks below would pass in an ordinary
  // locale and show nothing.
  ASSERT_STREQ(probe, "1,5");
  double v = 30.25;
  Row r = float_row(&v);
  EXPECT_EQ(text(r), "30.250");
  type(r, "12.5");
  // A parser that followed the locale would stop at the point and store 12.
  EXPECT_EQ(v, 12.5);
  gtk_adjustment_set_value(r.adj, 31.5);
  EXPECT_EQ(text(r), "31.50");
  // The locale belongs to the whole process, so it is put back for the tests that follow.
  setlocale(LC_NUMERIC, restore.c_str());
}

TEST_F(Rows, IntRowStartsWithItsNumberAndRunsNothing) {
  int v = 20;
  Row r = int_row(&v);
  EXPECT_EQ(text(r), "20");
  EXPECT_EQ(gtk_adjustment_get_value(r.adj), 20.0);
  EXPECT_EQ(refreshes().count, 0);
}

TEST_F(Rows, IntEntryCases) {
  struct Case {
    const char *typed;
    int variable;  // after typing, from 5, in a -10..100 row
    int refreshes;
  };
  // The prefix picks the base: "010" is octal 8, "0x10" is 16, and "08" reads as 0 because 8 is no
  // octal digit. Reading stops at the first character that does not fit, so "5.9" is 5, the
  // present value, and runs nothing. An empty text reads as 0, which lies in this range. Numbers
  // too large for an int are refused just like 101.
  const Case cases[] = {
      {"010", 8, 1}, {"0x10", 16, 1},       {"08", 0, 1},    {" 12abc", 12, 1},      {"-7", -7, 1},
      {"5", 5, 0},   {"5.9", 5, 0},         {"", 0, 1},      {"100", 100, 1},        {"101", 5, 1},
      {"-11", 5, 1}, {"99999999999", 5, 1}, {"0X1f", 31, 1}, {"-99999999999", 5, 1}, {"+3", 3, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("typed \"") + c.typed + "\"");
    reset_kit();
    GtkWidget *t = gtk_table_new(2, 2, FALSE);
    int v = 5;
    mw_int_scale_row_new(t, "Row", -10, 100, 1, 5, 0, 0, 1, 0, 1, &v);
    Row r = find_row(t);
    type(r, c.typed);
    EXPECT_EQ(v, c.variable);
    EXPECT_EQ(gtk_adjustment_get_value(r.adj), double(c.variable));
    // Even a refused text stays as typed while the user is still in the entry.
    EXPECT_EQ(text(r), c.typed);
    EXPECT_EQ(refreshes().count, c.refreshes);
    g_object_ref_sink(t);
    gtk_widget_destroy(t);
    g_object_unref(t);
  }
}

TEST_F(Rows, IntSliderTruncatesTowardZero) {
  int v = 5;
  Row r = int_row(&v);
  gtk_adjustment_set_value(r.adj, 7.9);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(text(r), "7");
  EXPECT_EQ(refreshes().count, 1);
  gtk_adjustment_set_value(r.adj, 7.2);  // same whole number: nothing
  EXPECT_EQ(refreshes().count, 1);
  // Tells truncation from rounding down, which would give -3.
  gtk_adjustment_set_value(r.adj, -2.5);
  EXPECT_EQ(v, -2);
  EXPECT_EQ(text(r), "-2");
  EXPECT_EQ(refreshes().count, 2);
}

TEST_F(Rows, RefreshOnlyWhileEnabledAndRegistered) {
  for (bool enabled : {true, false}) {
    for (bool registered : {true, false}) {
      SCOPED_TRACE(std::string(enabled ? "enabled" : "disabled") +
                   (registered ? ", registered" : ", none registered"));
      reset_kit(registered);
      // Must follow reset_kit, which switches the preview on again.
      preview_enabled = enabled ? 1 : 0;
      GtkWidget *ft = gtk_table_new(2, 2, FALSE), *nt = gtk_table_new(2, 2, FALSE);
      double f = 30.0;
      int n = 5;
      mw_float_scale_row_new(ft, "F", 0, 360, 1, 10, 0, 0, 1, 0, 1, &f);
      mw_int_scale_row_new(nt, "N", -10, 100, 1, 5, 0, 0, 1, 0, 1, &n);
      Row fr = find_row(ft), nr = find_row(nt);
      type(fr, "31");
      gtk_adjustment_set_value(nr.adj, 9);
      EXPECT_EQ(f, 31.0);
      EXPECT_EQ(n, 9);
      EXPECT_EQ(text(nr), "9");
      // One refresh for the typed 31 and one for the slider's 9. The values above are stored in
      // all four combinations; the flag and the function decide only about the refresh.
      EXPECT_EQ(refreshes().count, enabled && registered ? 2 : 0);
      for (GtkWidget *t : {ft, nt}) {
        g_object_ref_sink(t);
        gtk_widget_destroy(t);
        g_object_unref(t);
      }
    }
  }
}

TEST_F(Rows, RefreshSeesTheStoredValue) {
  double v = 30.0;
  Row r = float_row(&v);
  std::vector<double> seen;
  // The observer refers to locals of this test but sits in a static object; the reset_kit in the
  // next SetUp drops it.
  refreshes().observe = [&] { seen.push_back(v); };
  type(r, "30.1");
  // Both refreshes of this typed text find the single-precision value already stored, so a preview
  // drawn from the callback is not one step behind.
  EXPECT_EQ(seen, std::vector<double>({double(30.1f), double(30.1f)}));
}

// True while the entry is marked as holding a text that the row did not accept.
bool refused(const Row &r) {
  return gtk_style_context_has_class(gtk_widget_get_style_context(r.entry), GTK_STYLE_CLASS_ERROR);
}

// Texts typed one after another (each replacing the last) into a 0..360 float row and a
// 1..100 integer row: the error class marks exactly the texts whose value is not stored.
TEST_F(Rows, RefusedTextCarriesTheErrorClass) {
  struct Step {
    const char *typed;
    bool refused;
  };
  // "30." follows a refused text and equals the value in use, so the mark must go even when there
  // is nothing new to store. "abc" reads as 0, which is inside 0..360.
  const Step float_steps[] = {{"500", true},   {"50", false},  {"-1", true},  {"30", false},
                              {"360.5", true}, {"30.", false}, {"1e9", true}, {"abc", false}};
  double f = 30.0;
  Row fr = float_row(&f);
  for (const Step &s : float_steps) {
    SCOPED_TRACE(s.typed);
    type(fr, s.typed);
    EXPECT_EQ(refused(fr), s.refused);
  }
  // With a lower bound of 1, the empty text reads as 0 and is refused. "0x200" is 512, too large;
  // "0x14" is 20, the value already in use, and clears the mark.
  const Step int_steps[] = {{"500", true}, {"50", false},   {"", true},      {"0", true},
                            {"20", false}, {"0x200", true}, {"0x14", false}, {"101", true}};
  int n = 20;
  // The table now holds two rows, so the lookup relies on meeting the one attached last first.
  Row nr = int_row(&n, 1, 100);
  for (const Step &s : int_steps) {
    SCOPED_TRACE(s.typed);
    type(nr, s.typed);
    EXPECT_EQ(refused(nr), s.refused);
  }
  // The last accepted text was "0x14"; the "101" after it left the variable alone.
  EXPECT_EQ(n, 20);
}

// Moving the slider rewrites a refused text and so clears the mark, in both kinds of row.
TEST_F(Rows, SliderMoveClearsTheMark) {
  double f = 30.0;
  Row fr = float_row(&f);
  type(fr, "500");
  // The refused 500 left the adjustment at 30, so 31 is a real change; GTK signals nothing when an
  // adjustment is set to the value it has.
  gtk_adjustment_set_value(fr.adj, 31.0);
  EXPECT_EQ(text(fr), "31.00");
  EXPECT_FALSE(refused(fr));
  int n = 20;
  Row nr = int_row(&n, 1, 100);
  type(nr, "500");
  gtk_adjustment_set_value(nr.adj, 21.0);
  EXPECT_EQ(text(nr), "21");
  EXPECT_FALSE(refused(nr));
}

// The two ways of finishing with an entry: moving the focus elsewhere or pressing Return.
enum class Leave { focus_out, activate };

// Leaves the entry without a real keyboard or window manager. For focus out the entry must be
// realized, because the event needs its GdkWindow.
void leave(const Row &r, Leave how) {
  if (how == Leave::activate) {
    gtk_widget_activate(r.entry);
    return;
  }
  GdkEvent *event = gdk_event_new(GDK_FOCUS_CHANGE);
  // gdk_event_free drops a reference to the event's window, so the event needs one of its own.
  event->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(r.entry)));
  event->focus_change.in = FALSE;
  gtk_widget_send_focus_change(r.entry, event);
  gdk_event_free(event);
}

// Leaving a refused text (focus out or Return) rewrites it to the value in use without a
// refresh; an accepted text stays as typed. Return on a refused text ends its emission, so
// nothing after the rewrite (the default button) sees it; on an accepted text it goes on.
TEST_F(Rows, LeavingARefusedTextShowsTheValueInUse) {
  struct Case {
    bool is_float;
    const char *typed;
    const char *shown;  // afterwards
    int refreshes;      // typing and leaving together
    bool passed_on;     // Return reached the handlers after the kit's
    double variable;    // afterwards, from 30.0 or 20
  };
  // Leaving adds no refresh, so the counts are those of typing alone: 1 for a refused "500", 2 for
  // "30.1", 0 for "20", which the entry already shows. An accepted "45" is not reformatted to
  // "45.00".
  const Case cases[] = {
      {true, "500", "30.00", 1, false, 30.0},
      {true, "-3", "30.00", 1, false, 30.0},
      {true, "30.1", "30.10", 2, true, double(30.1f)},
      {true, "45", "45", 1, true, 45.0},
      {false, "500", "20", 1, false, 20},
      {false, "", "20", 1, false, 20},
      {false, "0x10", "0x10", 1, true, 16},
      {false, "20", "20", 0, true, 20},
  };
  // Shown before the rows are built, so that their entries can be realized for the focus event.
  gtk_widget_show_all(win.window);
  pump();
  for (Leave how : {Leave::focus_out, Leave::activate}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(how == Leave::activate ? "Return" : "focus out") + " after '" +
                   c.typed + "'");
      reset_kit();
      GtkWidget *t = gtk_table_new(2, 2, FALSE);
      // The window owns this table, so a plain destroy at the end of the case is enough.
      gtk_box_pack_start(GTK_BOX(win.box), t, TRUE, TRUE, 0);
      double f = 30.0;
      int n = 20;
      if (c.is_float)
        mw_float_scale_row_new(t, "Row", 0, 360, 1, 10, 0, 0, 1, 0, 1, &f);
      else
        mw_int_scale_row_new(t, "Row", 1, 100, 1, 5, 0, 0, 1, 0, 1, &n);
      Row r = find_row(t);
      gtk_widget_show_all(t);
      pump();
      // Static because a lambda used as a C callback cannot capture; hence the reset for each
      // case.
      static int after;
      after = 0;
      // Connected to run after the ordinary handlers, so it counts an activation only if the kit
      // let the emission go on.
      g_signal_connect_after(r.entry, "activate", G_CALLBACK(+[](GtkEntry *) { ++after; }),
                             nullptr);
      type(r, c.typed);
      leave(r, how);
      EXPECT_EQ(text(r), c.shown);
      EXPECT_FALSE(refused(r));
      EXPECT_EQ(refreshes().count, c.refreshes);
      // Focus out emits no activate, so the count must not be 1 there, whatever passed_on says.
      EXPECT_EQ(after == 1, how == Leave::activate && c.passed_on);
      EXPECT_EQ(c.is_float ? f : double(n), c.variable);
      gtk_widget_destroy(t);
    }
  }
}

}  // namespace

// Radio groups bound to choice arrays, value radios, check toggles and the shared handler.
#include <string>

#include "kit_test.h"

using namespace kit_test;

namespace {

class Toggles : public GtkTest {
 protected:
  void SetUp() override {
    init_gtk();
    reset_kit();
  }
  // Results keep the order of find_all, and the tests index them as the order of the choices
  // array.
  std::vector<GtkToggleButton *> buttons(GtkWidget *root, GType type = GTK_TYPE_RADIO_BUTTON) {
    std::vector<GtkToggleButton *> out;
    for (GtkWidget *w : find_all(root, type)) out.push_back(GTK_TOGGLE_BUTTON(w));
    return out;
  }
  std::vector<bool> active(GtkWidget *root) {
    std::vector<bool> out;
    for (GtkToggleButton *b : buttons(root)) out.push_back(gtk_toggle_button_get_active(b));
    return out;
  }
  Window win;
};

TEST_F(Toggles, RadioChoicesBuiltFromSelectedFlags) {
  // A lone GTK radio button is active by itself, so the first one starts active whatever its flag
  // says. For {0, 1}, activating the second switches the first off, and that change stores 0 and
  // counts the one refresh. For {0, 0} nothing changes hands, so the display shows the first while
  // both flags stay 0, and mw_radio_selected also answers 0.
  struct Case {
    int32_t in0, in1;
    std::vector<bool> active;
    int32_t out0, out1;
    int refreshes;  // while building
    int selected;
  };
  const Case cases[] = {
      {1, 0, {true, false}, 1, 0, 0, 0},
      {0, 1, {false, true}, 0, 1, 1, 1},  // the first, active by the group rule, goes off
      {0, 0, {true, false}, 0, 0, 0, 0},  // the group rule shows the first; values stay 0
      {1, 1, {false, true}, 0, 1, 1, 1},  // the first is deactivated on the way
      {5, 0, {true, false}, 5, 0, 0, 0},  // the caller's non-zero value is kept
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("selected " + std::to_string(c.in0) + ", " + std::to_string(c.in1));
    reset_kit();
    // The entry with the null label ends the array; the kit is given no length.
    RadioChoice choices[] = {{"Emboss", c.in0}, {"Bumpmap", c.in1}, {nullptr, 0}};
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(win.box), box, FALSE, FALSE, 0);
    GSList *group = mw_radio_choices_new(box, "Function", choices);
    EXPECT_EQ(g_slist_length(group), 2u);
    EXPECT_EQ(active(box), c.active);
    EXPECT_EQ(choices[0].selected, c.out0);
    EXPECT_EQ(choices[1].selected, c.out1);
    EXPECT_EQ(refreshes().count, c.refreshes);
    EXPECT_EQ(mw_radio_selected(choices), c.selected);
    gtk_widget_destroy(box);
  }
}

TEST_F(Toggles, ClickingAnotherRadioRefreshesTwiceOldButtonFirst) {
  RadioChoice choices[] = {{"Emboss", 0}, {"Bumpmap", 0}, {nullptr, 0}};
  mw_radio_choices_new(win.box, "Function", choices);
  std::vector<std::pair<int, int>> seen;
  refreshes().observe = [&] { seen.push_back({choices[0].selected, choices[1].selected}); };
  gtk_button_clicked(GTK_BUTTON(buttons(win.box).at(1)));
  // The old button goes off before the new one goes on, so the first refresh sees no choice
  // selected at all. A refresh function must accept that state, in which mw_radio_selected falls
  // back to 0. Each change of choice therefore costs two refreshes.
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}}));
  EXPECT_EQ(mw_radio_selected(choices), 1);
  gtk_button_clicked(GTK_BUTTON(buttons(win.box).at(0)));
  EXPECT_EQ(choices[0].selected, 1);
  EXPECT_EQ(choices[1].selected, 0);
  EXPECT_EQ(refreshes().count, 4);
}

TEST_F(Toggles, RadioChoicesPacking) {
  RadioChoice choices[] = {{"A", 1}, {"B", 0}, {nullptr, 0}};
  mw_radio_choices_new(win.box, "Title", choices);
  GtkWidget *frame = find_all(win.box, GTK_TYPE_FRAME).at(0);
  EXPECT_STREQ(gtk_frame_get_label(GTK_FRAME(frame)), "Title");
  EXPECT_EQ(gtk_frame_get_shadow_type(GTK_FRAME(frame)), GTK_SHADOW_ETCHED_IN);
  EXPECT_TRUE(box_child_flag(win.box, frame, "expand"));
  EXPECT_TRUE(box_child_flag(win.box, frame, "fill"));
  GtkWidget *vbox = gtk_bin_get_child(GTK_BIN(frame));
  EXPECT_TRUE(gtk_box_get_homogeneous(GTK_BOX(vbox)));
  EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(vbox)), 3);
  auto b = buttons(vbox);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(b.at(0))), "A");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(b.at(1))), "B");
  EXPECT_TRUE(box_child_flag(vbox, GTK_WIDGET(b.at(0)), "expand"));

  RadioChoice untitled[] = {{"C", 0}, {nullptr, 0}};
  GtkWidget *parent = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(win.box), parent, FALSE, FALSE, 0);
  mw_radio_choices_new(parent, nullptr, untitled);
  EXPECT_TRUE(find_all(parent, GTK_TYPE_FRAME).empty());
  // The search includes the parent itself as the first box, so the column of buttons is the
  // second. Without a title it sits directly in the parent and does not expand, unlike the frame
  // above.
  GtkWidget *column = find_all(parent, GTK_TYPE_BOX).at(1);
  EXPECT_FALSE(box_child_flag(parent, column, "expand"));
  EXPECT_FALSE(box_child_flag(parent, column, "fill"));
}

TEST_F(Toggles, EmptyRadioChoicesGiveNullGroupAndEmptyFrame) {
  // The array holds only its end marker, so there is no button to start a group, yet the titled
  // frame is still built.
  RadioChoice choices[] = {{nullptr, 0}};
  EXPECT_EQ(mw_radio_choices_new(win.box, "Empty", choices), nullptr);
  auto frames = find_all(win.box, GTK_TYPE_FRAME);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(buttons(frames[0]).empty());
  EXPECT_EQ(mw_radio_selected(choices), 0);
  EXPECT_EQ(refreshes().count, 0);
}

TEST_F(Toggles, ValueRadios) {
  // Building never writes the bound int or refreshes, even when no choice matches and the display
  // disagrees with it.
  struct Case {
    int bound;
    std::vector<bool> active;
  };
  const Case cases[] = {
      {20, {false, true, false}},
      {25, {true, false, false}},  // none matches: the first shows active, the int keeps 25
      {30, {false, false, true}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("bound " + std::to_string(c.bound));
    reset_kit();
    ValueChoice choices[] = {{"Ten", 10}, {"Twenty", 20}, {"Thirty", 30}, {nullptr, 0}};
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(win.box), box, FALSE, FALSE, 0);
    int bound = c.bound;
    GSList *group = mw_value_radios_new(box, "Size", choices, &bound);
    EXPECT_EQ(g_slist_length(group), 3u);
    EXPECT_EQ(active(box), c.active);
    EXPECT_EQ(bound, c.bound);
    EXPECT_EQ(refreshes().count, 0);
    // The value lives on the button; the array is not read again.
    choices[2].value = -1;
    gtk_button_clicked(GTK_BUTTON(buttons(box).at(2)));
    EXPECT_EQ(bound, 30);
    // With 30 bound, the third button is already active and clicking it changes nothing. Otherwise
    // the click counts one refresh, not two as with the choice arrays: here only the button going
    // on has a value to store.
    EXPECT_EQ(refreshes().count, c.bound == 30 ? 0 : 1);
    gtk_button_clicked(GTK_BUTTON(buttons(box).at(0)));
    EXPECT_EQ(bound, 10);
    EXPECT_EQ(refreshes().count, c.bound == 30 ? 1 : 2);
    gtk_widget_destroy(box);
  }
}

TEST_F(Toggles, ValueRadiosPackingAndEmptyArray) {
  ValueChoice none[] = {{nullptr, 0}};
  int bound = 3;
  // With no choices there is no group to return, and the bound value stays untouched.
  EXPECT_EQ(mw_value_radios_new(win.box, nullptr, none, &bound), nullptr);
  EXPECT_EQ(bound, 3);

  ValueChoice choices[] = {{"One", 1}, {nullptr, 0}};
  GtkWidget *parent = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(win.box), parent, FALSE, FALSE, 0);
  mw_value_radios_new(parent, "Framed", choices, &bound);
  GtkWidget *frame = find_all(parent, GTK_TYPE_FRAME).at(0);
  EXPECT_FALSE(box_child_flag(parent, frame, "expand"));
  EXPECT_FALSE(box_child_flag(parent, frame, "fill"));
  GtkWidget *vbox = gtk_bin_get_child(GTK_BIN(frame));
  GtkWidget *button = GTK_WIDGET(buttons(vbox).at(0));
  EXPECT_FALSE(box_child_flag(vbox, button, "expand"));
  // The value is packed into a pointer under the key "Radio_ID". The key and the packing must stay
  // the same wherever the value is read back.
  EXPECT_EQ(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "Radio_ID")), 1);
}

TEST_F(Toggles, CheckToggleBoundToFive) {
  int bound = 5;
  GtkWidget *frame = mw_check_toggle_new(win.box, "Options", "Smooth", &bound);
  ASSERT_TRUE(GTK_IS_FRAME(frame));
  EXPECT_FALSE(box_child_flag(win.box, frame, "expand"));
  EXPECT_TRUE(box_child_flag(win.box, frame, "fill"));
  auto check = GTK_TOGGLE_BUTTON(gtk_bin_get_child(GTK_BIN(frame)));
  ASSERT_TRUE(GTK_IS_CHECK_BUTTON(check));
  EXPECT_TRUE(gtk_toggle_button_get_active(check));
  // Any non-zero value shows as checked and is kept until the first click. After that only 0 and 1
  // are written, so the 5 does not come back when the box is checked again.
  EXPECT_EQ(bound, 5);
  EXPECT_EQ(refreshes().count, 0);
  gtk_button_clicked(GTK_BUTTON(check));
  EXPECT_EQ(bound, 0);
  gtk_button_clicked(GTK_BUTTON(check));
  EXPECT_EQ(bound, 1);
  EXPECT_EQ(refreshes().count, 2);  // on and off alike
}

TEST_F(Toggles, CheckToggleWithoutTitleReturnsParent) {
  int bound = 0;
  // Without a title no frame is made, and the caller gets back the box it passed in. The result is
  // therefore not always a new widget.
  EXPECT_EQ(mw_check_toggle_new(win.box, nullptr, "Plain", &bound), win.box);
  auto check = buttons(win.box, GTK_TYPE_CHECK_BUTTON).at(0);
  EXPECT_FALSE(gtk_toggle_button_get_active(check));
  EXPECT_FALSE(box_child_flag(win.box, GTK_WIDGET(check), "expand"));
  EXPECT_TRUE(box_child_flag(win.box, GTK_WIDGET(check), "fill"));
  // With the preview off, the click must still store its value; only the refresh is held back.
  preview_enabled = 0;
  gtk_button_clicked(GTK_BUTTON(check));
  EXPECT_EQ(bound, 1);
  EXPECT_EQ(refreshes().count, 0);
}

}  // namespace

// Radio groups bound to choice arrays or to one int, and check toggles.
#include "frame.h"
#include "mw.h"

namespace {

// The box that holds a group's buttons: in an etched frame when a title is given.
GtkWidget *group_box(GtkWidget *parent, const char *title, gboolean frame_expand,
                     gboolean frame_fill) {
  GtkWidget *vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 3);
  gtk_box_set_homogeneous(GTK_BOX(vbox), TRUE);
  // The two frame flags matter only with a title; an untitled box is packed without expanding.
  if (title) {
    GtkWidget *frame = mw::etched_frame(parent, title, frame_expand, frame_fill);
    gtk_container_add(GTK_CONTAINER(frame), vbox);
  } else {
    gtk_box_pack_start(GTK_BOX(parent), vbox, FALSE, FALSE, 0);
  }
  gtk_widget_show(vbox);
  return vbox;
}

}  // namespace

// When the user switches between two radio buttons, GTK emits "toggled" on both, so this runs
// twice: it stores 0 for the button left and 1 for the one chosen, and notifies the preview each
// time.
void mw_toggle_changed(GtkToggleButton *button, int *bound) {
  *bound = gtk_toggle_button_get_active(button) ? 1 : 0;
  mw_notify_preview();
}

// Here one int serves the whole group. The button being left is ignored, so only the newly active
// one writes its value and a switch notifies the preview once.
void mw_value_radio_toggled(GtkToggleButton *button, int *bound) {
  if (!gtk_toggle_button_get_active(button)) return;
  *bound = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "Radio_ID"));
  mw_notify_preview();
}

// Returns the group list with the new button in it. Pass it to the next call to keep the buttons
// exclusive; a null group starts a new one.
GSList *mw_radio_button_add(GSList *group, GtkWidget *box, const char *label, int *bound,
                            int active) {
  GtkWidget *button = gtk_radio_button_new_with_label(group, label);
  group = gtk_radio_button_get_group(GTK_RADIO_BUTTON(button));
  // Before connecting: the button's own initial state is not written back, but the button
  // it deactivates (connected earlier) stores 0 and refreshes.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), active != 0);
  g_signal_connect(button, "toggled", G_CALLBACK(mw_toggle_changed), bound);
  gtk_box_pack_start(GTK_BOX(box), button, TRUE, TRUE, 0);
  gtk_widget_show(button);
  return group;
}

// The array ends at the entry with a null label. Each button keeps a pointer to its entry's
// selected field, so the array must live as long as the widgets.
GSList *mw_radio_choices_new(GtkWidget *parent, const char *title, RadioChoice *choices) {
  GtkWidget *vbox = group_box(parent, title, TRUE, TRUE);
  GSList *group = nullptr;
  for (RadioChoice *c = choices; c->label; ++c)
    group = mw_radio_button_add(group, vbox, c->label, &c->selected, c->selected);
  return group;
}

int mw_radio_selected(const RadioChoice *choices) {
  for (int i = 0; choices[i].label; ++i)
    if (choices[i].selected) return i;
  // With no entry marked, 0 agrees with the screen, because GTK makes the first button of a group
  // active by default.
  return 0;
}

// The array is needed only during this call as far as the values go, since each button gets a copy
// of its own; bound must outlive the buttons.
GSList *mw_value_radios_new(GtkWidget *parent, const char *title, ValueChoice *choices,
                            int *bound) {
  GtkWidget *vbox = group_box(parent, title, FALSE, FALSE);
  const int current = *bound;
  GSList *group = nullptr;
  for (ValueChoice *c = choices; c->label; ++c) {
    GtkWidget *button = gtk_radio_button_new_with_label(group, c->label);
    group = gtk_radio_button_get_group(GTK_RADIO_BUTTON(button));
    // Done before connecting, so building the group does not write to *bound, even when no entry
    // matches its value.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), c->value == current);
    g_signal_connect(button, "toggled", G_CALLBACK(mw_value_radio_toggled), bound);
    // The number is stored in the pointer itself, so there is nothing to free;
    // mw_value_radio_toggled unpacks it.
    g_object_set_data(G_OBJECT(button), "Radio_ID", GINT_TO_POINTER(c->value));
    gtk_box_pack_start(GTK_BOX(vbox), button, FALSE, FALSE, 0);
    gtk_widget_show(button);
  }
  return group;
}

// Returns the container that now holds the button: the new frame with a title, otherwise parent
// itself. The handler writes through bound, which must outlive the button.
GtkWidget *mw_check_toggle_new(GtkWidget *parent, const char *title, const char *label,
                               int *bound) {
  GtkWidget *frame = nullptr;
  if (title) {
    frame = mw::etched_frame(parent, title, FALSE, TRUE);
  }
  GtkWidget *button = gtk_check_button_new_with_label(label);
  // A nonzero value of any size starts checked, but a later toggle stores just 0 or 1.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), *bound != 0);
  g_signal_connect(button, "toggled", G_CALLBACK(mw_toggle_changed), bound);
  if (frame)
    gtk_container_add(GTK_CONTAINER(frame), button);
  else
    gtk_box_pack_start(GTK_BOX(parent), button, FALSE, TRUE, 0);
  gtk_widget_show(button);
  return frame ? frame : parent;
}

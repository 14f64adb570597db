// The colour button: a painted swatch that opens a colour selection dialog whose changes go
// live into the caller's colour; Cancel puts back the colour saved when the dialog opened.
#include <cmath>

#include "mw.h"

namespace {

constexpr int swatch_size = 30;

// The low 8 bits of trunc(component * 255.999), also for components outside 0..1 (where a
// plain conversion to an integer would overflow); NaN shows as 0.
unsigned char swatch_byte(double component) {
  const double t = std::trunc(component * 255.999);
  if (std::isnan(t)) return 0;
  double m = std::fmod(t, 256.0);
  if (m < 0) m += 256.0;
  return static_cast<unsigned char>(m);
}

GtkColorSelection *selection_of(ColorButton *cb) {
  return GTK_COLOR_SELECTION(
      gtk_color_selection_dialog_get_color_selection(GTK_COLOR_SELECTION_DIALOG(cb->dialog)));
}

void read_selection(GtkColorSelection *selection, ColorButton *cb) {
  GdkRGBA c;
  gtk_color_selection_get_current_rgba(selection, &c);
  cb->target[0] = c.red;
  cb->target[1] = c.green;
  cb->target[2] = c.blue;
  if (cb->use_alpha) cb->target[3] = c.alpha;
}

GtkWidget *dialog_button(GtkWidget *dialog, const char *property) {
  GtkWidget *button = nullptr;
  g_object_get(dialog, property, &button, nullptr);
  if (button) g_object_unref(button);  // the dialog keeps its own reference
  return button;
}

}  // namespace

void mw_color_swatch_paint(GtkWidget *swatch, const double *color) {
  unsigned char row[swatch_size * 3];
  const unsigned char r = swatch_byte(color[0]), g = swatch_byte(color[1]),
                      b = swatch_byte(color[2]);
  for (int x = 0; x < swatch_size; ++x) {
    row[3 * x] = r;
    row[3 * x + 1] = g;
    row[3 * x + 2] = b;
  }
  for (int y = 0; y < swatch_size; ++y) mw_preview_draw_row(swatch, row, 0, y, swatch_size);
  gtk_widget_queue_draw(swatch);
}

ColorButton *mw_color_button_new(GtkWidget *parent, const char *title, double *target,
                                 int use_alpha) {
  ColorButton *cb = g_new0(ColorButton, 1);
  cb->title = title;
  cb->target = target;
  cb->use_alpha = use_alpha;
  cb->dialog = nullptr;

  GtkWidget *button = gtk_button_new();
  gtk_box_pack_start(GTK_BOX(parent), button, FALSE, FALSE, 0);
  gtk_widget_show(button);

  cb->swatch = mw_preview_new(swatch_size, swatch_size);
  gtk_container_add(GTK_CONTAINER(button), cb->swatch);
  gtk_widget_show(cb->swatch);
  mw_color_swatch_paint(cb->swatch, target);

  g_signal_connect(button, "clicked", G_CALLBACK(mw_color_button_clicked), cb);
  return cb;
}

void mw_color_button_clicked(GtkWidget *, ColorButton *cb) {
  if (!cb->dialog) {
    cb->dialog = gtk_color_selection_dialog_new(cb->title);
    for (int i = 0; i < (cb->use_alpha ? 4 : 3); ++i) cb->saved[i] = cb->target[i];
    GtkColorSelection *selection = selection_of(cb);
    gtk_color_selection_set_has_opacity_control(selection, cb->use_alpha != 0);
    // GTK 3 has no update policy; "delayed" is the changed handler skipping while the user
    // is still dragging.
    gtk_widget_destroy(dialog_button(cb->dialog, "help-button"));
    g_signal_connect(cb->dialog, "destroy", G_CALLBACK(mw_color_dialog_destroyed), &cb->dialog);
    g_signal_connect(selection, "color-changed", G_CALLBACK(mw_color_dialog_changed), cb);
    g_signal_connect(dialog_button(cb->dialog, "ok-button"), "clicked",
                     G_CALLBACK(mw_color_dialog_ok), cb);
    g_signal_connect(dialog_button(cb->dialog, "cancel-button"), "clicked",
                     G_CALLBACK(mw_color_dialog_cancel), cb);
  }
  GtkColorSelection *selection = selection_of(cb);
  const GdkRGBA c = {cb->target[0], cb->target[1], cb->target[2],
                     cb->use_alpha ? cb->target[3] : 1.0};
  // set_current_rgba reports a change even for the same colour, and clamps to 1.0: the
  // target must not be rewritten by setting the dialog from it.
  g_signal_handlers_block_by_func(selection, reinterpret_cast<gpointer>(mw_color_dialog_changed),
                                  cb);
  gtk_color_selection_set_current_rgba(selection, &c);
  g_signal_handlers_unblock_by_func(selection, reinterpret_cast<gpointer>(mw_color_dialog_changed),
                                    cb);
  gtk_window_set_position(GTK_WINDOW(cb->dialog), GTK_WIN_POS_MOUSE);
  gtk_widget_show(cb->dialog);
}

void mw_color_dialog_changed(GtkColorSelection *selection, ColorButton *cb) {
  if (gtk_color_selection_is_adjusting(selection)) return;
  read_selection(selection, cb);
  mw_notify_preview();
}

void mw_color_dialog_ok(GtkWidget *, ColorButton *cb) {
  read_selection(selection_of(cb), cb);
  gtk_widget_destroy(cb->dialog);  // its "destroy" handler clears cb->dialog
  mw_color_swatch_paint(cb->swatch, cb->target);
  mw_notify_preview();
}

void mw_color_dialog_cancel(GtkWidget *, ColorButton *cb) {
  for (int i = 0; i < (cb->use_alpha ? 4 : 3); ++i) cb->target[i] = cb->saved[i];
  gtk_widget_destroy(cb->dialog);
  cb->dialog = nullptr;
  mw_notify_preview();
}

void mw_color_dialog_destroyed(GtkWidget *, GtkWidget **dialog_field) {
  *dialog_field = nullptr;
}

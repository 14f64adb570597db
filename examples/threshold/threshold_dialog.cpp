#include <mw.h>

#include <cstdio>
#include <vector>

#include "threshold.h"

namespace {

// What the preview refresh needs; the kit calls it back with no argument of ours.
struct Preview {
  GtkWidget *widget = nullptr;
  PreviewImage *thumbnail = nullptr;
  ThresholdValues *values = nullptr;
};
Preview preview;

// Every change of a bound value ends here (mw_notify_preview): the thumbnail thresholded
// with the values as they are now. Values the sliders cannot reach yet (Low above High while
// both are dragged) show the last good picture.
void refresh_preview(GtkWidget *) {
  if (preview.widget == nullptr || *threshold_check(*preview.values) != '\0') return;
  const PreviewImage *t = preview.thumbnail;
  std::vector<unsigned char> row(static_cast<size_t>(t->width) * 3);
  for (int32_t y = 0; y < t->height; ++y) {
    const unsigned char *in = t->pixels + static_cast<size_t>(y) * t->width * 3;
    threshold_row(*preview.values, in, row.data(), t->width, 3);
    mw_preview_draw_row(preview.widget, row.data(), 0, y, t->width);
  }
  gtk_widget_queue_draw(preview.widget);
}

}  // namespace

int threshold_dialog(ThresholdValues *values, HostDrawable *drawable) {
  // The toolkit may keep pointers into the vector: it is never freed.
  int argc = 1;
  char **argv = static_cast<char **>(g_malloc(2 * sizeof(char *)));
  argv[0] = g_strdup("threshold");
  argv[1] = nullptr;
  // gtk_init would end the process without a display; this way the run reports it.
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "threshold: cannot open the display for the dialog\n");
    return -1;
  }
  mw_preview_set_gamma(vorn_gamma());

  // Edited on a copy: Cancel leaves *values as they came.
  ThresholdValues edited = *values;
  int run = 0;
  GtkWidget *dialog = mw_dialog_new("plug_in_threshold", "Threshold", &run);
  GtkWidget *content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));

  GtkWidget *hbox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
  gtk_container_set_border_width(GTK_CONTAINER(hbox), 5);
  gtk_box_pack_start(GTK_BOX(content), hbox, TRUE, TRUE, 0);
  gtk_widget_show(hbox);

  preview.thumbnail = mw_thumbnail_new(drawable);
  preview.values = &edited;
  preview.widget = mw_preview_pane_new(hbox, preview.thumbnail, refresh_preview);
  refresh_preview(nullptr);

  mw_check_toggle_new(hbox, "Output", "Swap black and white", &edited.invert);

  GtkWidget *frame = gtk_frame_new("Brightness range");
  gtk_container_set_border_width(GTK_CONTAINER(frame), 5);
  gtk_box_pack_start(GTK_BOX(content), frame, TRUE, TRUE, 0);
  gtk_widget_show(frame);
  GtkWidget *table = gtk_table_new(2, 2, FALSE);
  gtk_container_set_border_width(GTK_CONTAINER(table), 5);
  gtk_container_add(GTK_CONTAINER(frame), table);
  mw_int_scale_row_new(table, "Low", 0, 255, 1, 16, 0, 0, 1, 0, 1, &edited.low);
  mw_int_scale_row_new(table, "High", 0, 255, 1, 16, 0, 0, 1, 1, 2, &edited.high);
  gtk_widget_show(table);
  gtk_widget_show(dialog);

  // Left when the dialog is destroyed: OK, Cancel, Escape or the window frame.
  gtk_main();
  preview.widget = nullptr;

  if (!run) return 0;
  *values = edited;
  return 1;
}

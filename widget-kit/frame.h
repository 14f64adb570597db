// The kit's titled frames: etched, packed at the end of a box, shown.
#pragma once

#include <gtk/gtk.h>

namespace mw {

inline GtkWidget *etched_frame(GtkWidget *parent, const char *title, gboolean expand,
                               gboolean fill) {
  GtkWidget *frame = gtk_frame_new(title);
  gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_ETCHED_IN);
  gtk_box_pack_start(GTK_BOX(parent), frame, expand, fill, 0);
  gtk_widget_show(frame);
  return frame;
}

}  // namespace mw

// Standalone numeric entries: a label and an entry bound to an int or a double, no slider.
#include <cstdio>
#include <cstring>

#include "frame.h"
#include "mw.h"
#include "number_entry.h"
#include "text.h"

namespace {

// The initial text's buffer, terminator included.
constexpr std::size_t field_text_size = 40;

// "%0.3f", or, for a magnitude whose three-decimal text does not fit the buffer (from
// about 1e35 up), the shortest "%g" form that reads back as the same double.
void format_float_field(char (&text)[field_text_size], double value) {
  char wide[400];  // "%0.3f" of any double fits
  mw::format_double(wide, sizeof wide, "%0.3f", value);
  if (std::strlen(wide) < field_text_size) {
    std::memcpy(text, wide, std::strlen(wide) + 1);
    return;
  }
  for (int digits = 1; digits <= 17; ++digits) {
    char format[8];
    std::snprintf(format, sizeof format, "%%.%dg", digits);
    mw::format_double(text, field_text_size, format, value);
    if (mw::text_to_double(text) == value) return;
  }
}

}  // namespace

void mw_field_row_build(GtkWidget *parent, const char *frame_title, const char *label_text,
                        void *variable, const char *initial_text, GCallback handler) {
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
  gtk_box_set_homogeneous(GTK_BOX(box), FALSE);
  if (frame_title) {
    gtk_container_add(GTK_CONTAINER(mw::etched_frame(parent, frame_title, FALSE, TRUE)), box);
  } else {
    gtk_box_pack_start(GTK_BOX(parent), box, TRUE, TRUE, 0);
  }

  GtkWidget *label = gtk_label_new(label_text);
  gtk_box_pack_start(GTK_BOX(box), label, TRUE, FALSE, 0);
  gtk_widget_show(label);

  GtkWidget *entry = mw::number_entry(initial_text, handler, variable);
  gtk_box_pack_start(GTK_BOX(box), entry, TRUE, TRUE, 0);
  gtk_widget_show(entry);
  gtk_widget_show(box);
}

void mw_int_field_new(GtkWidget *parent, const char *frame_title, const char *label,
                      int *variable) {
  char text[field_text_size];
  std::snprintf(text, sizeof text, "%d", *variable);
  mw_field_row_build(parent, frame_title, label, variable, text, G_CALLBACK(mw_int_field_changed));
}

void mw_float_field_new(GtkWidget *parent, const char *frame_title, const char *label,
                        double *variable) {
  char text[field_text_size];
  format_float_field(text, *variable);
  mw_field_row_build(parent, frame_title, label, variable, text,
                     G_CALLBACK(mw_float_field_changed));
}

void mw_int_field_changed(GtkEntry *entry, int *variable) {
  const int n = mw::text_to_int(gtk_entry_get_text(entry));
  if (n == *variable) return;
  *variable = n;
  mw_notify_preview();
}

void mw_float_field_changed(GtkEntry *entry, double *variable) {
  const double v = mw::text_to_double(gtk_entry_get_text(entry));
  if (v == *variable) return;
  *variable = v;
  mw_notify_preview();
}

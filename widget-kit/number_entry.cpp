#include "number_entry.h"

namespace mw {

GtkWidget *number_entry(const char *initial_text, GCallback handler, void *variable) {
  GtkWidget *entry = gtk_entry_new();
  // The size request only raises an entry's minimum; one char of width lets 75 hold.
  gtk_entry_set_width_chars(GTK_ENTRY(entry), 1);
  gtk_widget_set_size_request(entry, 75, -1);
  gtk_entry_set_text(GTK_ENTRY(entry), initial_text);
  g_signal_connect(entry, "changed", handler, variable);
  return entry;
}

}  // namespace mw

// The number entry of the kit's rows: 75 pixels wide, showing a value's text, bound to its
// variable through a "changed" handler.
#pragma once

#include <gtk/gtk.h>

namespace mw {

// A new entry (not packed, not shown) with initial_text; handler gets variable as its data
// on every change after that, not for the initial text.
GtkWidget *number_entry(const char *initial_text, GCallback handler, void *variable);

}  // namespace mw

// The number entry of the kit's rows: 75 pixels wide, showing a value's text, bound to its
// variable through a "changed" handler; Return in it activates the window's default button.
#pragma once

#include <gtk/gtk.h>

namespace mw {

// A new entry (not packed, not shown) with initial_text; handler gets variable as its data
// on every change after that, not for the initial text.
GtkWidget *number_entry(const char *initial_text, GCallback handler, void *variable);

// Marks the entry's text as one its row does not accept (GTK's "error" style class) or
// clears the mark. The mark is the entry's only record of a refused text.
void mark_refused(GtkEntry *entry, bool refused);
bool is_refused(GtkEntry *entry);

// Writes the value in use over the entry's text; the mark must be gone afterwards.
using ShowValueFn = void (*)(GtkEntry *entry, void *variable);

// When the entry loses the focus, or Return is pressed in it, while its text is refused, the
// text is rewritten by show. That Return is used up by the rewrite: it presses no button.
void rewrite_refused_text(GtkWidget *entry, ShowValueFn show, void *variable);

}  // namespace mw

/*
 * Builds a text entry for a number and lets a refused text be replaced by the value in use. The
 * error style class on the entry is the state its parts share: mark_refused sets or clears it, and
 * the focus-out and activate handlers read it. rewrite_refused_text stores the show function on
 * the entry and connects both handlers, which call that function only while the mark is set.
 */
#include "number_entry.h"

namespace mw {

namespace {

constexpr const char *show_value_key = "mw-show-value";

struct ShowValue {
  ShowValueFn show;
};

void show_if_refused(GtkEntry *entry, void *variable) {
  if (!is_refused(entry)) return;
  static_cast<ShowValue *>(g_object_get_data(G_OBJECT(entry), show_value_key))
      ->show(entry, variable);
}

gboolean refused_entry_left(GtkWidget *entry, GdkEvent *, void *variable) {
  show_if_refused(GTK_ENTRY(entry), variable);
  return GDK_EVENT_PROPAGATE;  // the entry's own focus handling still runs
}

void refused_entry_activated(GtkEntry *entry, void *variable) {
  if (!is_refused(entry)) return;  // the entry's own handler activates the default button
  show_if_refused(entry, variable);
  // The entry's class handler for activate runs after connected handlers, so stopping the emission
  // here keeps it from activating the default button.
  g_signal_stop_emission_by_name(entry, "activate");
}

}  // namespace

GtkWidget *number_entry(const char *initial_text, GCallback handler, void *variable) {
  GtkWidget *entry = gtk_entry_new();
  // The size request only raises an entry's minimum; one char of width lets 75 hold.
  gtk_entry_set_width_chars(GTK_ENTRY(entry), 1);
  gtk_widget_set_size_request(entry, 75, -1);
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_entry_set_text(GTK_ENTRY(entry), initial_text);
  g_signal_connect(entry, "changed", handler, variable);
  return entry;
}

void mark_refused(GtkEntry *entry, bool refused) {
  GtkStyleContext *style = gtk_widget_get_style_context(GTK_WIDGET(entry));
  if (refused)
    gtk_style_context_add_class(style, GTK_STYLE_CLASS_ERROR);
  else
    gtk_style_context_remove_class(style, GTK_STYLE_CLASS_ERROR);
}

bool is_refused(GtkEntry *entry) {
  return gtk_style_context_has_class(gtk_widget_get_style_context(GTK_WIDGET(entry)),
                                     GTK_STYLE_CLASS_ERROR);
}

void rewrite_refused_text(GtkWidget *entry, ShowValueFn show, void *variable) {
  // The function pointer sits in a heap record because object data holds a void pointer; g_free
  // releases it with the entry.
  auto *record = g_new(ShowValue, 1);
  record->show = show;
  g_object_set_data_full(G_OBJECT(entry), show_value_key, record, g_free);
  g_signal_connect(entry, "focus-out-event", G_CALLBACK(refused_entry_left), variable);
  g_signal_connect(entry, "activate", G_CALLBACK(refused_entry_activated), variable);
}

}  // namespace mw

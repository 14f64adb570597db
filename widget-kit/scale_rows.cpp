// Scale-and-entry rows: a label, a slider and a number entry bound to one variable.
//
// GTK 3 adjustments hold doubles; the row's adjustment behaves as a single-precision one:
// every value goes in as (double)(float)v and comes out as (double)(float)get_value().
#include <cstdio>

#include "mw.h"
#include "number_entry.h"
#include "text.h"

namespace {

// "%0.3f" of any double fits: at most 309 integer digits, a sign and four more.
constexpr std::size_t float_text_size = 400;

double adj_value(GtkAdjustment *adj) {
  return double(float(gtk_adjustment_get_value(adj)));
}
double adj_lower(GtkAdjustment *adj) {
  return double(float(gtk_adjustment_get_lower(adj)));
}
double adj_upper(GtkAdjustment *adj) {
  return double(float(gtk_adjustment_get_upper(adj)));
}

// Writes the value and emits "value_changed" exactly once, also when the value stays the
// same (set_value alone emits only on a change).
void adj_store_and_emit(GtkAdjustment *adj, float value) {
  const double before = gtk_adjustment_get_value(adj);
  gtk_adjustment_set_value(adj, double(value));
  if (gtk_adjustment_get_value(adj) == before) g_signal_emit_by_name(adj, "value-changed");
}

template <typename T>
T *linked(gpointer object) {
  return static_cast<T *>(g_object_get_data(G_OBJECT(object), mw::user_data_key));
}

// The float row's text for the variable: two decimals, written with the row's entry handler
// blocked, since the text reads as the value just stored.
void show_float_value(GtkEntry *entry, void *variable) {
  char text[float_text_size];
  mw::format_double(text, sizeof text, "%0.2f", *static_cast<double *>(variable));
  g_signal_handlers_block_matched(entry, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, variable);
  gtk_entry_set_text(entry, text);
  g_signal_handlers_unblock_matched(entry, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, variable);
  mw::mark_refused(entry, false);
}

// The integer row's text for the variable, not blocked, as the slider writes it: the entry
// handler reads it as the value in use and does nothing.
void show_int_value(GtkEntry *entry, void *variable) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", *static_cast<int *>(variable));
  gtk_entry_set_text(entry, text);
  mw::mark_refused(entry, false);
}

// The rewrite that goes with the kit's own entry handlers; a caller's own handler never
// marks a text as refused, so it gets none.
mw::ShowValueFn value_text_for(GCallback entry_handler) {
  if (entry_handler == G_CALLBACK(mw_float_row_entry_changed)) return show_float_value;
  if (entry_handler == G_CALLBACK(mw_int_row_entry_changed)) return show_int_value;
  return nullptr;
}

}  // namespace

void mw_scale_row_build(GtkWidget *table, const char *label_text, float value, float lower,
                        float upper, float step_increment, float page_increment, float page_size,
                        void *variable, const char *initial_text, unsigned left, unsigned right,
                        unsigned top, unsigned bottom, GCallback scale_handler,
                        GCallback entry_handler) {
  GtkWidget *label = gtk_label_new(label_text);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_label_set_yalign(GTK_LABEL(label), 0.5f);
  gtk_table_attach(GTK_TABLE(table), label, left, right, top, bottom, GTK_FILL, GTK_FILL, 0, 0);
  gtk_widget_show(label);

  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
  gtk_box_set_homogeneous(GTK_BOX(box), FALSE);
  gtk_table_attach(GTK_TABLE(table), box, left + 1, right + 1, top, bottom,
                   GtkAttachOptions(GTK_EXPAND | GTK_FILL), GTK_FILL, 0, 0);
  gtk_widget_show(box);

  GtkAdjustment *adj =
      gtk_adjustment_new(value, lower, upper, step_increment, page_increment, page_size);
  // Before the slider exists, so that the kit's handler runs before the slider reacts.
  g_signal_connect(adj, "value_changed", scale_handler, variable);

  GtkWidget *scale = gtk_scale_new(GTK_ORIENTATION_HORIZONTAL, adj);
  gtk_widget_set_size_request(scale, 140, -1);
  gtk_scale_set_digits(GTK_SCALE(scale), 2);
  gtk_scale_set_draw_value(GTK_SCALE(scale), FALSE);
  // Turning the value text off resets round-digits; a drag would give 17 digits otherwise.
  gtk_range_set_round_digits(GTK_RANGE(scale), 2);
  gtk_box_pack_start(GTK_BOX(box), scale, TRUE, TRUE, 0);
  gtk_widget_show(scale);

  GtkWidget *entry = mw::number_entry(initial_text, entry_handler, variable);
  if (mw::ShowValueFn show = value_text_for(entry_handler))
    mw::rewrite_refused_text(entry, show, variable);
  g_object_set_data(G_OBJECT(entry), mw::user_data_key, adj);
  g_object_set_data(G_OBJECT(adj), mw::user_data_key, entry);
  gtk_box_pack_start(GTK_BOX(box), entry, FALSE, TRUE, 0);
  gtk_widget_show(entry);
}

void mw_float_scale_row_new(GtkWidget *table, const char *label, float lower, float upper,
                            float step_increment, float page_increment, float page_size,
                            unsigned left, unsigned right, unsigned top, unsigned bottom,
                            double *value) {
  char text[float_text_size];
  mw::format_double(text, sizeof text, "%0.3f", *value);
  mw_scale_row_build(table, label, float(*value), lower, upper, step_increment, page_increment,
                     page_size, value, text, left, right, top, bottom,
                     G_CALLBACK(mw_float_row_scale_changed),
                     G_CALLBACK(mw_float_row_entry_changed));
}

void mw_int_scale_row_new(GtkWidget *table, const char *label, int lower, int upper,
                          int step_increment, int page_increment, int page_size, unsigned left,
                          unsigned right, unsigned top, unsigned bottom, int *value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", *value);
  mw_scale_row_build(table, label, float(*value), float(lower), float(upper), float(step_increment),
                     float(page_increment), float(page_size), value, text, left, right, top, bottom,
                     G_CALLBACK(mw_int_row_scale_changed), G_CALLBACK(mw_int_row_entry_changed));
}

void mw_float_row_scale_changed(GtkAdjustment *adj, double *value) {
  const double v = adj_value(adj);
  if (v == *value) return;
  *value = v;
  show_float_value(linked<GtkEntry>(adj), value);
  mw_notify_preview();
}

void mw_float_row_entry_changed(GtkEntry *entry, double *value) {
  const double v = mw::text_to_double(gtk_entry_get_text(entry));
  if (v == *value) {
    mw::mark_refused(entry, false);
    return;
  }
  GtkAdjustment *adj = linked<GtkAdjustment>(entry);
  const bool accepted = adj_lower(adj) <= v && v <= adj_upper(adj);
  mw::mark_refused(entry, !accepted);
  if (accepted) {
    *value = v;
    adj_store_and_emit(adj, float(v));
  }
  mw_notify_preview();
}

void mw_int_row_scale_changed(GtkAdjustment *adj, int *value) {
  const int n = int(adj_value(adj));
  if (n == *value) return;
  *value = n;
  show_int_value(linked<GtkEntry>(adj), value);
  mw_notify_preview();
}

void mw_int_row_entry_changed(GtkEntry *entry, int *value) {
  const int n = mw::text_to_int(gtk_entry_get_text(entry));
  if (n == *value) {
    mw::mark_refused(entry, false);
    return;
  }
  GtkAdjustment *adj = linked<GtkAdjustment>(entry);
  const bool accepted = adj_lower(adj) <= double(n) && double(n) <= adj_upper(adj);
  mw::mark_refused(entry, !accepted);
  if (accepted) {
    *value = n;
    adj_store_and_emit(adj, float(n));
  }
  mw_notify_preview();
}

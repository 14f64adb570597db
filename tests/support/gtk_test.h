// gtk_test.h: what the kit's and the dialog's GTK tests both need: pending events handled,
// and widgets of a type found under a root.
#pragma once

#include <gtk/gtk.h>

#include <vector>

namespace gtk_test {

// Handles every pending event and idle without blocking.
inline void pump() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

// Widgets of a type under root, depth first, in child order (root included).
inline void collect(GtkWidget *root, GType type, std::vector<GtkWidget *> &out) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(root, type)) out.push_back(root);
  if (GTK_IS_CONTAINER(root)) {
    GList *children = gtk_container_get_children(GTK_CONTAINER(root));
    for (GList *l = children; l; l = l->next) collect(GTK_WIDGET(l->data), type, out);
    g_list_free(children);
  }
}
inline std::vector<GtkWidget *> find_all(GtkWidget *root, GType type) {
  std::vector<GtkWidget *> out;
  collect(root, type, out);
  return out;
}

}  // namespace gtk_test

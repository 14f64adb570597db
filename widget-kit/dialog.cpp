// The dialog shell, the kit-wide refresh hook, and the host's style file.
#include <vorn.h>

#include "mw.h"

int preview_enabled = 1;
PreviewRefreshFn preview_refresh_fn = nullptr;

void mw_notify_preview(void) {
  if (preview_enabled && preview_refresh_fn) preview_refresh_fn(nullptr);
}

namespace {

// One provider for the style file: a repeated load replaces the rules instead of stacking
// another provider on the screen each time a dialog is built.
GtkCssProvider *style_provider = nullptr;

void style_parsing_error(GtkCssProvider *, GtkCssSection *section, GError *error, gpointer) {
  GFile *file = gtk_css_section_get_file(section);
  char *path = file ? g_file_get_path(file) : nullptr;
  g_printerr("style file %s:%u: %s\n", path ? path : "?",
             gtk_css_section_get_start_line(section) + 1, error->message);
  g_free(path);
}

}  // namespace

void mw_rc_parse(const char *path) {
  if (!path || !g_file_test(path, G_FILE_TEST_IS_REGULAR)) return;
  GdkScreen *screen = gdk_screen_get_default();
  if (!screen) return;
  if (!style_provider) {
    style_provider = gtk_css_provider_new();
    g_signal_connect(style_provider, "parsing-error", G_CALLBACK(style_parsing_error), nullptr);
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(style_provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  // A NULL error lets the parser go on past a bad rule, so the valid rules still apply.
  gtk_css_provider_load_from_path(style_provider, path, nullptr);
}

void mw_dialog_destroyed(GtkWidget *, gpointer) {
  gtk_main_quit();
}

void mw_dialog_ok_clicked(GtkWidget *, GtkWidget *dialog) {
  int *runp = static_cast<int *>(g_object_get_data(G_OBJECT(dialog), "runp"));
  *runp = 1;
  gtk_widget_destroy(dialog);
}

GtkWidget *mw_dialog_new(const char *resource_name, const char *title, int *runp) {
  // The toolkit may keep pointers into the vector, so it is never freed. A null entry
  // follows the single name.
  char **argv = static_cast<char **>(g_malloc(2 * sizeof(char *)));
  *runp = 0;
  argv[0] = g_strdup(resource_name);
  argv[1] = nullptr;
  int argc = 1;
  gtk_init(&argc, &argv);
  mw_rc_parse(vorn_gtkrc());

  GtkWidget *dialog = gtk_dialog_new();
  g_object_set_data(G_OBJECT(dialog), "runp", runp);
  gtk_window_set_title(GTK_WINDOW(dialog), title);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_MOUSE);
  g_signal_connect(dialog, "destroy", G_CALLBACK(mw_dialog_destroyed), nullptr);

  GtkWidget *action_area = gtk_dialog_get_action_area(GTK_DIALOG(dialog));
  // OK and Cancel share the width, as expand and fill ask of a plain box.
  gtk_button_box_set_layout(GTK_BUTTON_BOX(action_area), GTK_BUTTONBOX_EXPAND);

  GtkWidget *ok = gtk_button_new_with_label("OK");
  gtk_widget_set_can_default(ok, TRUE);
  g_signal_connect(ok, "clicked", G_CALLBACK(mw_dialog_ok_clicked), dialog);
  gtk_box_pack_start(GTK_BOX(action_area), ok, TRUE, TRUE, 0);
  gtk_widget_grab_default(ok);
  gtk_widget_show(ok);

  GtkWidget *cancel = gtk_button_new_with_label("Cancel");
  gtk_widget_set_can_default(cancel, TRUE);
  g_signal_connect_swapped(cancel, "clicked", G_CALLBACK(gtk_widget_destroy), dialog);
  gtk_box_pack_start(GTK_BOX(action_area), cancel, TRUE, TRUE, 0);
  gtk_widget_show(cancel);

  return dialog;
}

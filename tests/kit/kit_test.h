// Helpers shared by the kit's GTK tests: toolkit start, event pumping, widget lookup, and a
// refresh function that counts its calls.
#pragma once

#include <gtest/gtest.h>
#include <mw.h>

#include <clocale>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "gtk_test.h"

namespace kit_test {

// Starts the toolkit once per process (later calls are ignored by GTK).
inline void init_gtk() {
  gtk_init(nullptr, nullptr);
}

// Base of fixtures that build widgets in their members: starts the toolkit first.
struct GtkTest : ::testing::Test {
  GtkTest() { init_gtk(); }
};

using gtk_test::pump;

// Runs the main loop until it is left; fails the test instead of hanging forever.
inline void run_main_loop() {
  const guint guard = g_timeout_add_seconds(
      20,
      [](gpointer) -> gboolean {
        ADD_FAILURE() << "main loop still running";
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_main();
  g_source_remove(guard);
}

// Switches LC_NUMERIC to a locale with a decimal comma, compiling one into a temporary
// directory when the machine has none installed. False when neither works.
inline bool use_comma_locale() {
  if (setlocale(LC_NUMERIC, "de_DE.UTF-8")) return true;
  char *dir = g_dir_make_tmp("mw-locale-XXXXXX", nullptr);
  if (!dir) return false;
  const std::string d = dir;
  g_free(dir);
  const std::string cmd = "localedef -i de_DE -f UTF-8 '" + d + "/de_DE.UTF-8' >/dev/null 2>&1";
  const bool made = std::system(cmd.c_str()) == 0;
  if (made) setenv("LOCPATH", d.c_str(), 1);
  const bool ok = made && setlocale(LC_NUMERIC, "de_DE.UTF-8");
  std::system(("rm -rf '" + d + "'").c_str());  // a loaded locale stays mapped
  return ok;
}

// The refresh function's calls, counted, with an optional observer run at each call.
struct Refreshes {
  int count = 0;
  std::vector<GtkWidget *> widgets;
  std::function<void()> observe;
};
inline Refreshes &refreshes() {
  static Refreshes r;
  return r;
}
inline void counting_refresh(GtkWidget *widget) {
  ++refreshes().count;
  refreshes().widgets.push_back(widget);
  if (refreshes().observe) refreshes().observe();
}

// Kit state as at process start, with the counting function registered (or none).
inline void reset_kit(bool register_fn = true) {
  refreshes() = Refreshes{};
  preview_enabled = 1;
  preview_refresh_fn = register_fn ? counting_refresh : nullptr;
}

using gtk_test::find_all;

// The X server's pixels under the widget's top-left w x h (RGB, rows end to end), read
// from the root window once the widget has been drawn: a screenshot of what is shown.
inline std::vector<unsigned char> screenshot(GtkWidget *widget, int w, int h) {
  static bool drawn;
  drawn = false;
  const gulong id = g_signal_connect_after(widget, "draw", G_CALLBACK(+[](GtkWidget *, cairo_t *) {
                                             drawn = true;
                                             return FALSE;
                                           }),
                                           nullptr);
  gtk_widget_queue_draw(widget);
  const guint guard = g_timeout_add_seconds(
      20, [](gpointer) -> gboolean { return drawn = true, G_SOURCE_REMOVE; }, nullptr);
  while (!drawn) gtk_main_iteration_do(TRUE);
  g_source_remove(guard);
  g_signal_handler_disconnect(widget, id);
  gdk_display_sync(gdk_display_get_default());
  pump();

  GtkWidget *top = gtk_widget_get_toplevel(widget);
  int tx = 0, ty = 0, ox = 0, oy = 0;
  gtk_widget_translate_coordinates(widget, top, 0, 0, &tx, &ty);
  gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
  GdkPixbuf *shot =
      gdk_pixbuf_get_from_window(gdk_get_default_root_window(), ox + tx, oy + ty, w, h);
  std::vector<unsigned char> rgb;
  if (!shot) return rgb;
  const int stride = gdk_pixbuf_get_rowstride(shot), n = gdk_pixbuf_get_n_channels(shot);
  const guchar *px = gdk_pixbuf_get_pixels(shot);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) rgb.push_back(px[y * stride + x * n + c]);
  g_object_unref(shot);
  return rgb;
}

// A toplevel window holding a vertical box, the parent for the builders under test.
struct Window {
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  Window() { gtk_container_add(GTK_CONTAINER(window), box); }
  ~Window() { gtk_widget_destroy(window); }
  Window(const Window &) = delete;
  Window &operator=(const Window &) = delete;
};

// A boolean child property of a box child: "expand" or "fill".
inline bool box_child_flag(GtkWidget *box, GtkWidget *child, const char *property) {
  gboolean v = FALSE;
  gtk_container_child_get(GTK_CONTAINER(box), child, property, &v, nullptr);
  return v;
}
inline unsigned box_child_padding(GtkWidget *box, GtkWidget *child) {
  guint v = 0;
  gtk_container_child_get(GTK_CONTAINER(box), child, "padding", &v, nullptr);
  return v;
}

}  // namespace kit_test

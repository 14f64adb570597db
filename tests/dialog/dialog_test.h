// Helpers for the emboss dialog's tests: the toolkit under the test's X server, the preview's
// pixels read back, the preview computed independently with the row kernel, and a driver
// that runs a script against the real dialog while emboss_dialog blocks in its main loop.
#pragma once

#include <gtest/gtest.h>
#include <mw.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "emboss_apply.h"
#include "emboss_params.h"
#include "emboss_shade.h"
#include "fake_host.h"
#include "gtk_test.h"

namespace dialog_test {

using Pixels = std::vector<unsigned char>;

inline void init_gtk() {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display (run under xvfb-run)";
}

using gtk_test::pump;

// Random bytes: every gradient direction occurs, so a wrong row or texture shows.
inline Pixels noise(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  Pixels bytes(n);
  for (auto &b : bytes) b = static_cast<unsigned char>(random() & 0xff);
  return bytes;
}

// A thumbnail record over `pixels` (kept by the caller).
inline PreviewImage thumbnail(int32_t width, int32_t height, Pixels &pixels) {
  pixels.resize(size_t(width) * size_t(height) * 3);
  return PreviewImage{width, height, 3, 1.0, pixels.data()};
}

// What the preview must show, built from copied windows for every row: rows (0, 0, 1) for
// the first, (r - 1, r, r + 1) in the middle, (h - 2, h - 1, h - 1) for the last; the
// texture is the window's top row in bump-map mode.
inline Pixels expected_preview(const PreviewImage &t, const EmbossParams &p) {
  const size_t rowsize = size_t(t.width) * 3;
  Pixels image(rowsize * size_t(t.height));
  if (t.height < 2) return image;
  emboss_light_init(p.azimuth, p.elevation, p.depth);
  for (int32_t r = 0; r < t.height; ++r) {
    const int32_t above = r == 0 ? 0 : r - 1, below = r == t.height - 1 ? r : r + 1;
    Pixels window(3 * rowsize), out(rowsize);
    std::memcpy(&window[0], t.pixels + size_t(above) * rowsize, rowsize);
    std::memcpy(&window[rowsize], t.pixels + size_t(r) * rowsize, rowsize);
    std::memcpy(&window[2 * rowsize], t.pixels + size_t(below) * rowsize, rowsize);
    emboss_shade_row(window.data(), p.embossp ? nullptr : window.data(), out.data(),
                     uint32_t(t.width), 3, 0);
    std::memcpy(&image[size_t(r) * rowsize], out.data(), rowsize);
  }
  return image;
}

// The RGB drawable `id` of the host double as emboss_apply leaves it for these values when it
// holds `original`: computed on a fresh copy, the drawable itself left as it was.
inline Pixels filtered(int32_t id, uint32_t width, uint32_t height, const Pixels &original,
                       const EmbossParams &p) {
  const fake_host::Drawable saved = *fake_host::find(id);
  fake_host::add_drawable(id, width, height, 3, false, original);
  emboss_apply(&p);
  Pixels out = fake_host::find(id)->pixels;
  *fake_host::find(id) = saved;
  return out;
}

// The preview widget's pixels as it paints them (RGB, its requested size), drawn into an
// image surface of our own through the widget's draw handler.
inline Pixels preview_pixels(GtkWidget *preview) {
  int w = 0, h = 0;
  gtk_widget_get_size_request(preview, &w, &h);
  Pixels rgb;
  if (w <= 0 || h <= 0) return rgb;
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t *cr = cairo_create(surface);
  gtk_widget_draw(preview, cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const unsigned char *data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t px;
      std::memcpy(&px, data + y * stride + 4 * x, 4);
      rgb.push_back((px >> 16) & 0xff);
      rgb.push_back((px >> 8) & 0xff);
      rgb.push_back(px & 0xff);
    }
  cairo_surface_destroy(surface);
  return rgb;
}

using gtk_test::find_all;

inline GtkWidget *button_labelled(GtkWidget *root, const char *label) {
  for (GtkWidget *b : find_all(root, GTK_TYPE_BUTTON)) {
    const char *l = gtk_button_get_label(GTK_BUTTON(b));
    if (l && std::string(l) == label) return b;
  }
  return nullptr;
}

// Widgets inside a GtkTable sorted by the table row they sit in: a table lists its children
// last attached first.
inline std::vector<GtkWidget *> by_table_row(std::vector<GtkWidget *> widgets) {
  const auto row = [](GtkWidget *w) {
    while (gtk_widget_get_parent(w) && !GTK_IS_TABLE(gtk_widget_get_parent(w)))
      w = gtk_widget_get_parent(w);
    guint top = 0;
    if (GtkWidget *table = gtk_widget_get_parent(w))
      gtk_container_child_get(GTK_CONTAINER(table), w, "top-attach", &top, nullptr);
    return top;
  };
  std::stable_sort(widgets.begin(), widgets.end(),
                   [&](GtkWidget *a, GtkWidget *b) { return row(a) < row(b); });
  return widgets;
}

// The open emboss dialog and the widgets a user touches.
struct Dialog {
  GtkWidget *window = nullptr;
  GtkWidget *preview = nullptr;  // the drawing area in the "Preview" frame
  GtkWidget *ok = nullptr, *cancel = nullptr;
  GtkWidget *emboss = nullptr, *bumpmap = nullptr, *do_preview = nullptr;
  GtkAdjustment *azimuth = nullptr, *elevation = nullptr, *depth = nullptr;
  GtkWidget *azimuth_entry = nullptr, *elevation_entry = nullptr, *depth_entry = nullptr;

  explicit Dialog(GtkWidget *w) : window(w) {
    auto areas = find_all(w, GTK_TYPE_DRAWING_AREA);
    if (!areas.empty()) preview = areas[0];
    ok = button_labelled(w, "OK");
    cancel = button_labelled(w, "Cancel");
    emboss = button_labelled(w, "Emboss");
    bumpmap = button_labelled(w, "Bumpmap");
    do_preview = button_labelled(w, "Do Preview");
    auto scales = by_table_row(find_all(w, GTK_TYPE_SCALE));
    auto entries = by_table_row(find_all(w, GTK_TYPE_ENTRY));
    if (scales.size() == 3 && entries.size() == 3) {
      azimuth = gtk_range_get_adjustment(GTK_RANGE(scales[0]));
      elevation = gtk_range_get_adjustment(GTK_RANGE(scales[1]));
      depth = gtk_range_get_adjustment(GTK_RANGE(scales[2]));
      azimuth_entry = entries[0];
      elevation_entry = entries[1];
      depth_entry = entries[2];
    }
  }
  bool complete() const {
    return preview && ok && cancel && emboss && bumpmap && do_preview && azimuth && elevation &&
           depth;
  }
  const char *text(GtkWidget *entry) const { return gtk_entry_get_text(GTK_ENTRY(entry)); }
  bool active(GtkWidget *toggle) const {
    return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(toggle));
  }
};

inline GtkWidget *emboss_window() {
  GtkWidget *found = nullptr;
  GList *tops = gtk_window_list_toplevels();
  for (GList *l = tops; l; l = l->next) {
    const char *title = gtk_window_get_title(GTK_WINDOW(l->data));
    if (title && std::string(title) == "Emboss" && gtk_widget_get_mapped(GTK_WIDGET(l->data)))
      found = GTK_WIDGET(l->data);
  }
  g_list_free(tops);
  return found;
}

// Runs `body` (which calls emboss_dialog or emboss_run) and, once the dialog is mapped and
// laid out, `script` against it. A dialog still open after 30 s fails the test and is
// destroyed, so that nothing hangs. Returns whether the script ran.
inline bool drive(const std::function<void()> &body, const std::function<void(Dialog &)> &script) {
  struct Driver {
    const std::function<void(Dialog &)> *script;
    bool done = false;
  } driver{&script};
  const guint poll = g_timeout_add(
      10,
      [](gpointer data) -> gboolean {
        auto &d = *static_cast<Driver *>(data);
        GtkWidget *window = emboss_window();
        if (!window) return G_SOURCE_CONTINUE;
        Dialog dialog(window);
        int w = 0;
        if (dialog.preview) gtk_widget_get_size_request(dialog.preview, &w, nullptr);
        if (dialog.preview && gtk_widget_get_allocated_width(dialog.preview) < w)
          return G_SOURCE_CONTINUE;
        d.done = true;
        (*d.script)(dialog);
        return G_SOURCE_REMOVE;
      },
      &driver);
  const guint guard = g_timeout_add_seconds(
      30,
      [](gpointer) -> gboolean {
        ADD_FAILURE() << "dialog still open";
        if (GtkWidget *w = emboss_window()) gtk_widget_destroy(w);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  body();
  g_source_remove(guard);
  if (!driver.done) g_source_remove(poll);
  return driver.done;
}

}  // namespace dialog_test

// The kit's RGB preview: a drawing area over an RGB24 image surface. Rows go through the
// gamma table into the surface; the draw handler only paints the surface.
#include <cairo.h>

#include <cmath>
#include <cstdint>

#include "mw.h"

namespace {

constexpr const char *surface_key = "mw-preview-surface";

unsigned char gamma_table[256];
// The table is shared by every preview; if no gamma was set, the first use fills it for 1.0.
bool gamma_ready = false;

void fill_gamma_table(double gamma) {
  // The negated test also catches NaN, which a plain gamma <= 0.0 would let through.
  if (!(gamma > 0.0)) gamma = 1.0;
  const double exponent = 1.0 / gamma;
  for (int i = 0; i < 256; ++i) {
    // Adding 0.5 before floor rounds to nearest: with gamma 2.0, i = 64 gives 255 * sqrt(64 / 255)
    // = 127.75, stored as 128.
    const double v = std::floor(255.0 * std::pow(i / 255.0, exponent) + 0.5);
    gamma_table[i] = static_cast<unsigned char>(v < 0.0 ? 0.0 : v > 255.0 ? 255.0 : v);
  }
  gamma_ready = true;
}

gboolean preview_draw(GtkWidget *widget, cairo_t *cr, gpointer) {
  auto *surface = static_cast<cairo_surface_t *>(g_object_get_data(G_OBJECT(widget), surface_key));
  if (!surface) return FALSE;
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_paint(cr);
  return FALSE;
}

}  // namespace

void mw_preview_set_gamma(double gamma) {
  fill_gamma_table(gamma);
}

unsigned char mw_preview_gamma_byte(unsigned char value) {
  if (!gamma_ready) fill_gamma_table(1.0);
  return gamma_table[value];
}

GtkWidget *mw_preview_new(int width, int height) {
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  GtkWidget *area = gtk_drawing_area_new();
  // Exactly the image's size: packing must not stretch it.
  gtk_widget_set_size_request(area, width, height);
  gtk_widget_set_halign(area, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(area, GTK_ALIGN_CENTER);
  if (width > 0 && height > 0) {
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    // The widget owns the surface and releases it at its own end; a preview with a zero side gets
    // none, so drawing into it does nothing.
    g_object_set_data_full(G_OBJECT(area), surface_key, surface,
                           reinterpret_cast<GDestroyNotify>(cairo_surface_destroy));
  }
  g_signal_connect(area, "draw", G_CALLBACK(preview_draw), nullptr);
  return area;
}

void mw_preview_draw_row(GtkWidget *preview, const unsigned char *row, int x, int y, int width) {
  auto *surface = static_cast<cairo_surface_t *>(g_object_get_data(G_OBJECT(preview), surface_key));
  if (!surface || !row) return;
  const int w = cairo_image_surface_get_width(surface);
  const int h = cairo_image_surface_get_height(surface);
  if (y < 0 || y >= h || width <= 0) return;
  // With a preview 100 pixels wide, x = -10 and width = 130, first is 10 and count is 120, which
  // the last check cuts to 100.
  int first = x < 0 ? -x : 0;  // pixels of the row left of the preview
  int count = width - first;
  if (x + first >= w || count <= 0) return;
  if (x + first + count > w) count = w - (x + first);
  if (!gamma_ready) fill_gamma_table(1.0);

  // Cairo needs a flush before direct pixel access and a dirty mark after it, or it may paint
  // stale content.
  cairo_surface_flush(surface);
  unsigned char *data = cairo_image_surface_get_data(surface);
  // The stride is in bytes, so it is applied before the cast; x + first then counts 32-bit pixels.
  auto *out = reinterpret_cast<uint32_t *>(data + y * cairo_image_surface_get_stride(surface)) +
              (x + first);
  const unsigned char *in = row + 3 * first;
  for (int i = 0; i < count; ++i, in += 3)
    out[i] =
        uint32_t{gamma_table[in[0]]} << 16 | uint32_t{gamma_table[in[1]]} << 8 | gamma_table[in[2]];
  cairo_surface_mark_dirty_rectangle(surface, x + first, y, count, 1);
}

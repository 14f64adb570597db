/*
 * Serves display preferences and pixel rows from static state inside the gallery process.
 * load_drawable fills the pixel store and the drawable record together, and the row reader finds
 * its bytes by that record's width and bpp, so an image has to be loaded before a row is read. A
 * second load replaces the first in place, and a pointer returned earlier then describes the new
 * image. Preferences are looked up in the shared settings at each call, so main sets them before
 * it builds the dialog.
 */
#include "host_standin.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <cstring>
#include <vector>

namespace gallery {
namespace {

// Rows of width * bpp bytes without padding, in step with drawable_record.
std::vector<unsigned char> image_pixels;
HostDrawable drawable_record{};

// A colour pattern with some relief: diagonal bands over a horizontal hue ramp.
void generate(uint32_t w, uint32_t h) {
  image_pixels.resize(size_t{w} * h * 3);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      unsigned char *p = &image_pixels[(size_t{y} * w + x) * 3];
      // Bands are 24 steps of x + y wide: 0 to 23 gives 200, 24 to 47 gives 90, and 48 starts
      // again with 200.
      const bool band = ((x + y) / 24) % 2 == 0;
      // Dividing by w - 1 makes the last column reach 255 exactly, and needs a width of at least
      // 2; the blue ramp below needs the same of the height.
      p[0] = static_cast<unsigned char>(x * 255 / (w - 1));
      p[1] = static_cast<unsigned char>(band ? 200 : 90);
      p[2] = static_cast<unsigned char>(255 - y * 255 / (h - 1));
    }
  drawable_record = HostDrawable{2, w, h, 3, nullptr};
}

}  // namespace

HostSettings &host_settings() {
  static HostSettings s;
  return s;
}

HostDrawable *load_drawable(const std::string &path) {
  if (path.empty()) {
    generate(320, 200);
    return &drawable_record;
  }
  GError *error = nullptr;
  GdkPixbuf *pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (!pixbuf) {
    g_printerr("mw-gallery: cannot read image %s: %s\n", path.c_str(), error->message);
    g_error_free(error);
    return nullptr;
  }
  const uint32_t w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  const uint32_t bpp = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar *src = gdk_pixbuf_read_pixels(pixbuf);
  image_pixels.resize(size_t{w} * h * bpp);
  // Pixbuf rows may be padded up to the rowstride, so they are packed one at a time: 5 pixels of 3
  // bytes fill 15 bytes here even if the source rows are 16 apart.
  for (uint32_t y = 0; y < h; ++y)
    std::memcpy(&image_pixels[size_t{y} * w * bpp], src + size_t(y) * stride, size_t{w} * bpp);
  g_object_unref(pixbuf);
  drawable_record = HostDrawable{2, w, h, bpp, nullptr};
  return &drawable_record;
}

}  // namespace gallery

using gallery::host_settings;

// The pointer belongs to the settings string and holds until style_file changes.
const char *vorn_gtkrc(void) {
  return host_settings().style_file.empty() ? nullptr : host_settings().style_file.c_str();
}
double vorn_gamma(void) {
  return host_settings().gamma;
}
int32_t vorn_install_cmap(void) {
  return host_settings().install_cmap;
}
const unsigned char *vorn_color_cube(void) {
  return host_settings().color_cube;
}

void vorn_pixel_rgn_init(PixelRegion *region, HostDrawable *drawable, int32_t x, int32_t y,
                         int32_t width, int32_t height, int32_t dirty, int32_t shadow) {
  *region = PixelRegion{drawable, x, y, width, height, dirty, shadow};
}

void vorn_pixel_rgn_get_row(PixelRegion *region, unsigned char *buffer, int32_t x, int32_t y,
                            int32_t width) {
  const HostDrawable *d = region->drawable;
  // The sum is taken in 64 bits so that a large x cannot overflow, and y is known not to be
  // negative before its cast. A refused request leaves the buffer as it was. Only the image limits
  // the request; the region's own rectangle is not consulted.
  if (x < 0 || y < 0 || width < 0 || int64_t{x} + width > d->width || uint32_t(y) >= d->height) {
    g_printerr("mw-gallery: row request outside the image (x %d, y %d, width %d)\n", x, y, width);
    return;
  }
  std::memcpy(buffer, &gallery::image_pixels[(size_t(y) * d->width + x) * d->bpp],
              size_t(width) * d->bpp);
}

// Writes the photograph-like benchmark image as a PNG: make-photo-like OUT.png WIDTH HEIGHT.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>

#include "photo_like.h"

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make-photo-like OUT.png WIDTH HEIGHT\n");
    return 2;
  }
  // Text that is not a number parses as 0 and fails the range check below, while trailing
  // characters are ignored, so "100x" counts as 100.
  const long width = std::strtol(argv[2], nullptr, 10), height = std::strtol(argv[3], nullptr, 10);
  if (width < 1 || height < 1 || width > 65535 || height > 65535) {
    std::fprintf(stderr, "make-photo-like: WIDTH and HEIGHT must be from 1 to 65535\n");
    return 2;
  }
  auto pixels = photo_like_image(uint32_t(width), uint32_t(height), 3);
  // The pixbuf borrows the vector's bytes and has no destroy callback, so pixels must outlive it.
  // Rows are packed, hence a stride of width * 3.
  GdkPixbuf *pixbuf =
      gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, FALSE, 8, int(width), int(height),
                               int(width * 3), nullptr, nullptr);
  GError *error = nullptr;
  if (!gdk_pixbuf_save(pixbuf, argv[1], "png", &error, "compression", "1", nullptr)) {
    std::fprintf(stderr, "make-photo-like: %s: %s\n", argv[1], error->message);
    return 1;
  }
  g_object_unref(pixbuf);
  return 0;
}

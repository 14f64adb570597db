// pixbuf_load.h: decoding with gdk-pixbuf under a pixel cap. The cap is checked against the
// size in the file's header (gdk_pixbuf_get_file_info), before a loader takes a pixel
// buffer; a refused image is not decoded at all.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <span>
#include <string>

namespace vorn {

// The pixbuf (owned by the caller), or null with the reason: unreadable, not an image, or
// "an image of WxH pixels is more than --max-pixels (N)".
GdkPixbuf *load_pixbuf(const std::string &path, uint64_t max_pixels, std::string &error);

// The same from bytes in memory.
GdkPixbuf *load_pixbuf_bytes(std::span<const uint8_t> bytes, uint64_t max_pixels,
                             std::string &error);

}  // namespace vorn

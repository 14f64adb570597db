// pixbuf_load.h: decoding with gdk-pixbuf under a pixel cap, refusing damaged files. The
// bytes go through a GdkPixbufLoader: the size its header states is checked (against the cap
// and against what the file's bytes can hold) before a loader takes a pixel buffer, and any
// error the loader reports, on the way or at the end, refuses the file: a loader's partial
// picture of a truncated or corrupt stream is never used.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "image_info.h"

namespace vorn {

// The pixbuf (owned by the caller), or null with the reason: not an image this machine
// reads (naming the formats it does and the package that would add a missing one),
// "damaged or truncated: ...", or "an image of WxH pixels is more than --max-pixels (N)".
// format, when given, gets gdk-pixbuf's name of the file's format.
// on_rows, when set, is told the rows the loader has delivered and may stop it ("interrupted
// while decoding"); on_size, when set, is told the size the loader states once it is within
// the cap, before the loader takes its pixel buffer; fed, when set, is called once the loader
// has been given every byte (one that decodes at the end, as TIFF's, holds its own copy of
// them by then): a caller may let the pages of its bytes go, to be read in again should a
// check after the decode need them.
using SizeTold = std::function<void(int width, int height)>;
GdkPixbuf *load_pixbuf_bytes(std::span<const uint8_t> bytes, uint64_t max_pixels,
                             std::string &error, std::string *format = nullptr,
                             const RowProgress &on_rows = {}, const SizeTold &on_size = {},
                             const std::function<void()> &fed = {});

// The most pixels a file of this format and these bytes can hold, from what its coding can
// pack into a byte (exact for uncompressed BMP); kNoBound when the format sets none.
inline constexpr uint64_t kNoBound = UINT64_MAX;
uint64_t pixels_the_bytes_can_hold(const std::string &format, std::span<const uint8_t> bytes);

// "damaged or truncated: its header claims WxH pixels, more than its N bytes can hold" when
// they cannot hold them, else "". file_size, when given, is the size of the file the bytes
// are a part of (a PNG read without its image data).
std::string more_than_the_bytes_hold(const std::string &format, uint64_t width, uint64_t height,
                                     std::span<const uint8_t> bytes, uint64_t file_size = 0);

}  // namespace vorn

// pixbuf_child.h: the gdk-pixbuf loaders that this process cannot bound, decoded in a child
// process. SVG renders in one call, however long its filters take and whatever they
// allocate; TIFF, WebP, HEIF, AVIF, GIF, ICO and the others decode the whole file at its
// end, or keep every frame of an animation. Such a file goes to vorn itself in its hidden
// decode mode, under a memory bound (RLIMIT_AS) and a time bound: the file's bytes in the
// memfd they were read into, the decoded pixels back in another. A signal (Ctrl-C) or the
// caller's on_rows ends the child at once. JPEG, BMP and PNM, whose loaders deliver rows as
// they are fed the bytes, stay in this process (pixbuf_load.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/drawable.h"
#include "image_info.h"

namespace vorn {

// The first argument that starts the decode mode: `vorn --decode-in-child MAX_PIXELS PARENT`,
// with the file on descriptor 3 and the result written to descriptor 4.
inline constexpr const char *kDecodeMode = "--decode-in-child";

// How long the child may take, in seconds.
inline constexpr int kChildSeconds = 30;

// The memory the child may map: its program and libraries, the file, and this many bytes
// for each pixel of the picture (the loader's pixel buffer and the renderer's surfaces).
inline constexpr uint64_t kChildBaseBytes = uint64_t{256} << 20;
inline constexpr uint64_t kChildBytesPerPixel = 16;

// Whether a file of these bytes decodes in a child: every format but JPEG, BMP and PNM.
bool decodes_in_child(std::span<const uint8_t> bytes);

// What the loader says of the file beside its pixels.
struct PixbufFacts {
  std::string format;  // gdk-pixbuf's name of it
  bool has_alpha = false;
  double x_dpi = 0, y_dpi = 0;  // the loader's x-dpi and y-dpi; 0 none
  std::vector<uint8_t> icc;     // the loader's icc-profile option, decoded; empty none
};

// Decodes the file in bytes_fd (sealed shared memory that holds the bytes the caller's own
// parsers read, and nothing else) as load_pixbuf_bytes does, in a child running program
// (vorn) in the decode mode, into image.pixels (RGB or RGBA). False with the reason: the
// loader's own, or that the child went past its memory or time bound, or was stopped
// ("interrupted while decoding").
bool load_pixbuf_in_child(const std::string &program, int bytes_fd, uint64_t max_pixels,
                          Image &image, PixbufFacts &facts, std::string &error,
                          const RowProgress &on_rows);

// The decode mode itself: args are those after kDecodeMode. Its exit status.
int run_decode_child(const std::vector<std::string> &args);

}  // namespace vorn

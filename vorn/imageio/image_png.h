// image_png.h: the PNG path of loading and saving. A PNG is decoded by pngio straight into
// the drawable's shared memory, with no decoded copy in between, and written by pngio's
// encoder on every core. The pixels are those gdk-pixbuf gives and takes: any PNG (grey,
// palette, 16-bit, interlaced, with or without transparency) loads as 8-bit RGB, or RGBA
// when it has alpha or a transparency chunk, 16-bit samples keeping their high byte. A
// written file stores an all-grey image as grey and an all-opaque RGBA image as RGB, which
// every decoder gives back as the same RGB(A) values.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/drawable.h"
#include "image_info.h"

namespace vorn {

// True when the bytes start with the PNG signature.
bool is_png(std::span<const uint8_t> start);

// Loads the PNG in fd (a regular file of file_size bytes, read from its start; the
// descriptor's offset moves) into image.pixels. start holds the file's first bytes (its
// signature and header, when it has them). The size is checked from the header against
// max_pixels and the drawable's limits before the memory is taken. False with the reason.
// decode_ms gets the time from opening the stream to its last row (the memory's pages are
// first touched there too).
// on_rows, when set, is told the rows decoded and may stop the decoding.
bool load_png_image(int fd, uint64_t file_size, std::span<const uint8_t> start, uint64_t max_pixels,
                    Image &image, std::string &error, double *decode_ms,
                    const RowProgress &on_rows = {});

// Encodes image.pixels as a PNG on every core and writes it to fd from its current position.
// level is zlib's 0 to 9, or -1 for pngio's default. False with the reason; some bytes may
// have been written then.
bool write_png_image(const Image &image, int fd, int level, std::string &error,
                     const RowProgress &on_rows = {});

// The same into memory, for a file that gets more chunks (profile, metadata) before it is
// written.
bool encode_png_image(const Image &image, int level, std::vector<uint8_t> &out, std::string &error,
                      const RowProgress &on_rows = {});

}  // namespace vorn

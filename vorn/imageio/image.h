// image.h: loading an image file into a drawable and saving a drawable's pixels (PNG through
// image_png.h, other formats through gdk-pixbuf).
#pragma once

#include <cstdint>
#include <string>

#include "base/drawable.h"
#include "base/error.h"

namespace vorn {

// The most pixels an image may have. Every loading path checks it from the file's header,
// before any pixel buffer is taken (pngio: ReadOptions::max_pixels). The default,
// default_max_pixels(), fits this machine's memory; --max-pixels gives another.
uint64_t default_max_pixels();
// The cap a load applies for a given one (0: the default): never above what the wire lets
// a drawable have.
uint64_t pixel_cap(uint64_t given);

// Loads path into image.pixels, refusing more than pixel_cap(max_pixels) pixels: a PNG (by
// its signature) through image_png.h, straight into the shared memory; anything else
// through gdk-pixbuf and a copy. False with the reason (FILE, or INTERRUPTED).
// decode_ms, when given, gets the time the decoder took (the rest is the copy).
bool load_image(const std::string &path, uint64_t max_pixels, Image &image, Error &error,
                double *decode_ms = nullptr);

// The gdk-pixbuf format that writes files with path's extension, or "" when none does.
std::string writable_format_for(const std::string &path);

// Encodes the pixels as format into fd from its current position. False with the reason;
// some bytes may have been written then.
bool encode_image(const Image &image, int fd, const std::string &format, Error &error);

// Saves the pixels as format through the one atomic write (base/replace_file.h): the file at
// path is replaced only by a complete, synced image, and keeps its permission bits. False
// with the reason (FILE, or INTERRUPTED).
bool save_image(const Image &image, const std::string &path, const std::string &format,
                Error &error);

}  // namespace vorn

// image.h: loading an image file into a drawable and saving a drawable's pixels (PNG through
// image_png.h, JPEG through image_jpeg.h, other formats through gdk-pixbuf).
#pragma once

#include <cstdint>
#include <string>

#include "base/drawable.h"
#include "base/error.h"
#include "image_info.h"

namespace vorn {

// The most pixels an image may have. Every loading path checks it from the file's header,
// before any pixel buffer is taken (pngio: ReadOptions::max_pixels). The default,
// default_max_pixels(), fits this machine's memory; --max-pixels gives another
// (ImageSettings::max_pixels).
uint64_t default_max_pixels();
// The cap a load applies for a given one (0: the default): never above what the wire lets
// a drawable have.
uint64_t pixel_cap(uint64_t given);

// Loads path into image.pixels: a PNG (by its signature) through image_png.h and a JPEG of
// one or three components through image_jpeg.h, straight into the shared memory; anything
// else through gdk-pixbuf and a copy, in vorn's decode mode when settings name the program
// and this process cannot bound the loader (pixbuf_child.h). The file is opened once, a FIFO
// or pipe read whole; every reader reads that one descriptor or copy. A PNG's ancillary
// chunks with a bad checksum are left out, with a warning. False with the reason.
// decode_ms, when given, gets the time the decoder took (the rest is the copy).
// info gets what the file says beside the pixels (image_info.h); the pixels are turned
// upright from the EXIF orientation unless settings say not to, and a loader's alpha channel
// that the file never had is dropped. A decoder's report of a damaged or truncated stream
// refuses the file.
bool load_image(const std::string &path, Image &image, ImageInfo &info,
                const ImageSettings &settings, Error &error, double *decode_ms = nullptr);

// The pixels path's header claims (width x height), before anything is decoded; 0 when it
// cannot tell.
uint64_t claimed_pixels(const std::string &path);

// The memory a run of an image of that many pixels holds at most: the decoded file, the
// drawable and its shadow, at up to 4 bytes a pixel.
inline uint64_t run_memory(uint64_t pixels) {
  return pixels * 12;
}

// The gdk-pixbuf format that writes files with path's extension, or "" when none does.
std::string writable_format_for(const std::string &path);

// Whether vorn writes the format of that name ("png", "jpeg", "tiff", ...; as
// ImageInfo::source_format names it).
bool format_writable(const std::string &name);

// Encodes the pixels as format into fd, with what save_image keeps of info. False with the
// reason; some bytes may have been written then.
bool encode_image(const Image &image, const ImageInfo &info, const ImageSettings &settings,
                  const std::string &format, int fd, Error &error);

// Saves the pixels as format through the one atomic write (base/replace_file.h), with
// info's profile, metadata and resolution (none with settings.strip), at settings' quality
// or compression: the file at path is replaced only by a complete, synced image, and keeps
// its permission bits (and owner and group, where this user may give them). False with the
// reason (FILE, or INTERRUPTED).
bool save_image(const Image &image, const ImageInfo &info, const ImageSettings &settings,
                const std::string &path, const std::string &format, Error &error);

}  // namespace vorn

// image_jpeg.h: the JPEG path of loading and saving, through jpegio (libjpeg-turbo). A JPEG
// of one or three components is decoded straight into the drawable's shared memory (rows in
// parallel bands, split at its restart markers or at the rows its walked codes give), with
// the shadow's copy made beside it and the pages of both memories taken on another core
// meanwhile; a drawable of RGB is encoded straight from its
// memory in bands on every core, joined into one baseline JPEG. The pixels are those
// libjpeg-turbo decodes with its defaults, as gdk-pixbuf's loader gives them; CMYK and YCCK
// files, and whatever jpegio cannot open, stay with gdk-pixbuf. A frame header that neither
// reads (jpeg_support.h: 12-bit, lossless, two components, ...) is refused here as not
// supported.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/drawable.h"
#include "image_info.h"

namespace vorn {

enum class JpegLoad {
  DONE,     // the pixels are in image.pixels
  FAILED,   // error says why (not supported, damaged or truncated, too large)
  NOT_HERE  // not a file for this path: gdk-pixbuf's path reads it and says what is wrong
};

// Loads the JPEG held in bytes. The size is checked from the header against max_pixels,
// against what the bytes can hold and against the drawable's limits before the memory is
// taken. facts gets the JFIF resolution in dots per inch as gdk-pixbuf reads it (0 when the
// file has none in inches or centimetres), the chroma subsampling and the quality.
// decode_ms gets the time from the header to the last row. threads as ImageSettings::threads.
struct JpegFacts {
  double x_dpi = 0, y_dpi = 0;
  std::string subsampling;  // ImageInfo::subsampling's names; empty for grey
  int quality = 0;          // estimated from the quantisation tables (jpeg_quality.h)
};
JpegLoad load_jpeg_image(std::span<const uint8_t> bytes, uint64_t max_pixels, unsigned threads,
                         Image &image, JpegFacts &facts, std::string &error, double *decode_ms,
                         const RowProgress &on_rows = {});

// Whether write_jpeg_image encodes this drawable (RGB); others go through gdk-pixbuf.
bool jpeg_encodes(const Image &image);

// Receives the encoded file in order, piece by piece; a piece lives only during the call.
using BytesSink = std::function<void(std::span<const uint8_t>)>;

// Encodes image.pixels as a baseline JPEG (standard Huffman tables) at quality, on threads
// threads (0: every CPU), with kept's
// resolution as JFIF density when it has one, into sink: 4:4:4 when kept.subsampling is
// "4:4:4" (a JPEG input's own), else 4:2:0. on_encoded, when given, is told once the pixels
// are read no more, before the file reaches the sink. False with the reason (the sink may
// throw std::system_error with it). on_rows is asked before the bands start (done 0) and
// told when they are done.
bool encode_jpeg_image(const Image &image, const ImageInfo &kept, int quality, unsigned threads,
                       const BytesSink &sink, std::string &error, const RowProgress &on_rows = {},
                       const std::function<void()> &on_encoded = {});

// encode_jpeg_image into fd from its current position, in pieces of at most 1 MiB through
// one small buffer: no copy of the whole file in memory. Some bytes may be written on error.
bool write_jpeg_image(const Image &image, const ImageInfo &kept, int quality, unsigned threads,
                      int fd, std::string &error, const RowProgress &on_rows = {},
                      const std::function<void()> &on_encoded = {});

}  // namespace vorn

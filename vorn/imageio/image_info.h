// image_info.h: what an image file says about its picture beside the pixels (colour profile,
// metadata, orientation, depth, channels, format, quality), read once by load_image and given
// to save_image, so that every way in and out (file, pipe, batch, PNG, gdk-pixbuf) keeps it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vorn {

struct ImageInfo {
  std::string source_format;        // gdk-pixbuf's name of the input's format: "png", "jpeg", ...
  uint32_t source_depth = 8;        // bits per sample in the file (16 for a 16-bit PNG or TIFF)
  bool source_alpha = false;        // whether the file itself has an alpha channel
  int orientation = 1;              // the EXIF orientation as stored, 1 to 8
  bool oriented = false;            // load turned the pixels upright from orientation
  int quality = 0;                  // a JPEG input's estimated quality, 1 to 100; 0 unknown
  std::string subsampling;          // a JPEG input's chroma: "4:4:4", "4:2:0", ...; empty: none
  double x_dpi = 0, y_dpi = 0;      // resolution; 0 unknown
  std::vector<uint8_t> icc;         // the ICC profile, byte for byte; empty: none
  std::vector<uint8_t> png_chunks;  // a PNG's colour and text chunks, for a PNG output
  std::vector<uint8_t> exif;        // EXIF as a TIFF structure (exiv2's ExifParser)
  std::string xmp;                  // the XMP packet
  std::vector<uint8_t> iptc;        // IPTC records (exiv2's IptcParser)
  std::string comment;              // the file's comment (JPEG COM, ...)
  std::string warning;              // what load noticed for the user: a 16-bit input, ...
};

// Told, on the thread that loads or saves, how many of an image's total rows the decoder or
// the encoder has got through; returning false stops the work, and the load or save fails
// (as INTERRUPTED after Ctrl-C). A format whose coder tells no rows is only asked whether
// to go on, with done 0.
using RowProgress = std::function<bool(uint64_t done, uint64_t total)>;

// How load_image and save_image treat it, from the command line.
struct ImageSettings {
  bool auto_orient = true;  // false: --no-auto-orient keeps stored pixel order and the tag
  bool strip = false;       // --strip: write no profile, metadata or resolution
  int quality = 0;          // --quality 1..100 for JPEG and WebP; 0: the input's, else 90
  int compression = -1;     // --compression 0..9 for PNG; -1: the encoder's default
  uint64_t max_pixels = 0;  // --max-pixels; 0: default_max_pixels()
  // The threads the JPEG codec may use; 0: every CPU this process may run on. A batch runs
  // images side by side and gives each its share of the CPUs (a JPEG would otherwise walk
  // its codes on all of them).
  unsigned threads = 0;
  RowProgress on_rows;  // empty: nobody is told
  // The vorn program whose decode mode runs the loaders this process cannot bound
  // (pixbuf_child.h); empty: they run in this process.
  std::string decoder_program;
  // Told once a save has encoded the pixels and reads them no more, before the file is
  // written out (the caller may let the pixels go meanwhile); empty: nobody is told.
  std::function<void()> on_encoded;
};

}  // namespace vorn

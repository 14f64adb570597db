// PNG reading and writing for the host's PNG path: 8-bit RGB or RGBA pixels in, a valid PNG
// out, with the encoder spread over several threads (ISA-L's deflate by default).
//
// Errors are thrown as pngio::Error; what() names the file (or the name the caller gave for a
// descriptor) and the reason, e.g. "in.png: not a PNG file".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "image_view.h"

struct spng_ctx;

namespace pngio {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Pixels of an 8-bit image: channels is 3 (RGB) or 4 (RGBA, not premultiplied). Row y starts
// at pixels[y * rowstride]; rowstride may exceed width * channels.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 0;
  size_t rowstride = 0;
  std::vector<uint8_t> pixels;
};

// The same layout over memory the caller owns (shared memory, a pixbuf, ...): read-only
// (ImageView) or writable (MutableImageView).
template <class Byte>
using ImageViewOf = imagefile::ImageViewOf<Byte>;
using ImageView = ImageViewOf<const uint8_t>;
using MutableImageView = ImageViewOf<uint8_t>;

inline ImageView view(const Image &image) {
  return {image.width, image.height, image.channels, image.rowstride, image.pixels};
}

// ---- Reading ----------------------------------------------------------------------------
//
// Any PNG (grey, palette, 16-bit, interlaced, with or without transparency) decodes to 8-bit
// RGB, or RGBA when the file has an alpha channel or a transparency chunk. 16-bit samples
// keep their high byte; gamma and colour-profile chunks are not applied. Text chunks
// (tEXt, zTXt, iTXt) are passed over unread, whatever they would inflate to: their readers
// take them from the file.

// Told, on the calling thread, how many rows (from the top) the work has got through;
// returning false stops it, and the call throws Error "NAME: stopped". Empty: not told.
using RowsDone = std::function<bool(uint32_t rows)>;

struct ReadOptions {
  // Refuse images with more pixels than this, checked from the header before any pixel
  // buffer is allocated. 0 means no limit beyond the format's own.
  uint64_t max_pixels = 0;
};

// What a file will decode to; known after open_png, before any pixel is read.
struct Header {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 0;  // 3 or 4
  bool interlaced = false;
};

struct SpngCtxDeleter {
  void operator()(spng_ctx *ctx) const;
};
struct ReadSource;  // the open file the decoder reads from
struct ReadSourceDeleter {
  void operator()(ReadSource *source) const;
};

// An opened PNG whose header has been read and checked. Owns its decoder and file.
struct Reader {
  std::string name;
  Header header;
  RowsDone on_rows;  // told as read_pixels decodes (an interlaced file: once, at its end)
  std::unique_ptr<ReadSource, ReadSourceDeleter> source;
  std::unique_ptr<spng_ctx, SpngCtxDeleter> ctx;  // declared last: goes before its source
  bool done = false;
};

// Opens PATH and reads its header. Throws when the file cannot be opened, is not a PNG, is
// cut short, or has more pixels than options.max_pixels.
Reader open_png(const std::string &path, const ReadOptions &options = {});
// The same on a descriptor the caller keeps owning (a pipe is fine; it is read through a
// duplicate, which may read past the PNG's end); NAME is used in messages.
Reader open_png_fd(int fd, const std::string &name, const ReadOptions &options = {});

// Decodes every pixel into DST, which must match reader.header (width, height, channels) and
// hold height rows of rowstride bytes. Throws on a damaged or truncated file; DST may then
// hold some rows already. One call per reader. 8-bit RGB and RGBA files without interlacing
// are inflated with ISA-L while a second thread unfilters the rows into DST.
void read_pixels(Reader &reader, MutableImageView dst);

// open_png and read_pixels into a new tightly packed image.
Image read_png(const std::string &path, const ReadOptions &options = {});

// ---- Writing ----------------------------------------------------------------------------

enum class Filter {
  adaptive,  // per row, the filter with the smallest sum of absolute filtered bytes
  none,
  sub,
  up,
  average,
  paeth,
};

// zlib's match strategy. Filtered image data is mostly small residues: matches of 3 or 4
// bytes cost more than they save, which the filtered strategy knows.
enum class Strategy {
  filtered,  // Z_FILTERED
  standard,  // Z_DEFAULT_STRATEGY
  rle,       // Z_RLE: matches at distance one only
  huffman,   // Z_HUFFMAN_ONLY: no matches
};

// The deflate implementation the strips are compressed with.
enum class Deflater {
  isal,  // ISA-L's igzip: about ten times zlib's speed per core at the same size
  zlib,  // zlib with level and strategy
};

struct WriteOptions {
  unsigned threads = 0;  // 0: std::thread::hardware_concurrency()
  Deflater deflater = Deflater::isal;
  // ISA-L level 0..3 (deflater isal). 1 is as small as 2 and 3 on photographs and grey
  // reliefs, and faster; see bench/png/README.md.
  int isal_level = 1;
  // zlib level 0..9 (deflater zlib). With the filtered strategy, 4 compresses photographs as
  // small as 6 to 9 do (smaller, even) in a half to a third of the time.
  int level = 4;
  Filter filter = Filter::adaptive;
  Strategy strategy = Strategy::filtered;  // zlib's only
  // Store grey images (R = G = B everywhere) as grey and opaque RGBA (alpha 255 everywhere)
  // without alpha. Lossless: every decoder gives back the same RGB(A) values, but a reader
  // of an opaque RGBA image then gets 3 channels.
  bool reduce = true;
  // Filtered bytes per strip, the unit compressed on one thread; 0 picks about 1 MiB. The
  // output depends on it (and not on threads); tests make it small to get many strips.
  size_t strip_bytes = 0;
};

// Encodes IMAGE as a PNG and writes it to FD from its current position (a pipe is fine).
// The output is the same, byte for byte, for every thread count. FD is not closed, synced or
// truncated. On error (bad image layout, a failed write) the call throws and some bytes may
// already be written: the caller discards what it wrote to (the host writes to a temporary
// file beside the output and renames only on success). A pipe whose reader has gone raises
// SIGPIPE unless the caller ignores it; then the call throws "NAME: cannot write: Broken
// pipe". NAME is used in messages.
// on_rows is told the rows whose bytes have been written.
void write_png(int fd, const std::string &name, const ImageView &image,
               const WriteOptions &options = {}, const RowsDone &on_rows = {});

// Writes PATH atomically (imagefile/atomic_file.h): the PNG goes to an unnamed file in
// PATH's folder, synced and renamed over PATH only when complete; on error no file is left
// behind and PATH is untouched.
void write_png_file(const std::string &path, const ImageView &image,
                    const WriteOptions &options = {});

// Whether an RGB or RGBA image is grey (R = G = B in every pixel): the test by which the
// encoder's reduce stores it as grey, for other writers that store grey the same way.
// THREADS 0: std::thread::hardware_concurrency().
bool is_grey(const ImageView &image, unsigned threads = 0);

// Encodes into memory (tests, pipes that want the whole file at once, a file that gets more
// chunks before it is written). on_rows as for write_png.
std::vector<uint8_t> encode_png(const ImageView &image, const WriteOptions &options = {},
                                const RowsDone &on_rows = {});

}  // namespace pngio

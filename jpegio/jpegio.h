// JPEG reading and writing for the host's JPEG path (libjpeg-turbo underneath): the header and
// the metadata markers known before any pixel is decoded, pixels decoded straight into rows
// the caller owns (shared memory), and an encoder that spreads horizontal bands over several
// threads and joins them into one baseline JPEG.
//
// Errors are thrown as jpegio::Error; what() names the file (or the name the caller gave for
// a descriptor or a buffer) and the reason, e.g. "in.jpg: Premature end of JPEG file".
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

namespace jpegio {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// Thrown by decode when DecodeOptions::stop_requested answered true.
class Interrupted : public Error {
 public:
  using Error::Error;
};

using Bytes = std::vector<uint8_t>;

// Pixels of an 8-bit image over memory the caller owns: channels is 1 (grey) or 3 (RGB). Row
// y starts at pixels[y * rowstride]; rowstride may exceed width * channels.
template <class Byte>
using ImageViewOf = imagefile::ImageViewOf<Byte>;
using ImageView = ImageViewOf<const uint8_t>;
using MutableImageView = ImageViewOf<uint8_t>;

// ---- Metadata ---------------------------------------------------------------------------

// The JFIF APP0 resolution. unit 0: no unit (x:y is only the pixel aspect), 1: dots per
// inch, 2: dots per centimetre.
struct Density {
  uint8_t unit = 0;
  uint16_t x = 1;
  uint16_t y = 1;
};

// The markers a photograph carries, as bytes. Each holds the payload after its marker's
// identifier, so that it can move into another format as it is:
//   exif      APP1 "Exif\0\0": the TIFF structure ("II*\0" or "MM\0*" onward)
//   xmp       APP1 "http://ns.adobe.com/xap/1.0/\0": the XMP packet
//   icc       APP2 "ICC_PROFILE\0" chunks: the whole profile, reassembled in order
//   iptc      APP13 "Photoshop 3.0\0": the image resource blocks ("8BIM" ...)
//   comments  every COM marker, in file order
// Empty means absent. When a file carries a marker twice (EXIF, XMP, IPTC), the first wins;
// extended XMP (APP1 "http://ns.adobe.com/xmp/extension/") is not read.
struct Metadata {
  Bytes exif;
  Bytes xmp;
  Bytes icc;
  Bytes iptc;
  std::vector<Bytes> comments;
  bool has_density = false;  // a JFIF APP0 marker was read (or is to be written with density)
  Density density;
};

// The EXIF Orientation (tag 0x0112 in IFD0) of a TIFF structure as Metadata::exif holds it:
// 1..8, or 0 when there is no such tag, its value is out of range, or the structure is
// damaged. Every offset is checked against the buffer.
unsigned exif_orientation(std::span<const uint8_t> exif);
// Rewrites that tag's value in place (for instance to 1 once the pixels are upright), whatever
// it was. Returns false, changing nothing, when EXIF has no such tag (one SHORT in IFD0) or
// ORIENTATION is not 1..8.
bool set_exif_orientation(std::span<uint8_t> exif, unsigned orientation);

// ---- Header -----------------------------------------------------------------------------

enum class ColourSpace { grey, ycbcr, rgb, cmyk, ycck, other };

// Chroma subsampling of a three- or four-component file, from the luma component's sampling
// factors against the others'; none for grey, other for what the names do not cover.
enum class Subsampling { none, s444, s422, s420, s440, s411, other };

// The quantisation tables as the file has them, in natural (row-major) order.
struct QuantTable {
  uint16_t values[64] = {};
};

struct Header {
  uint32_t width = 0;
  uint32_t height = 0;
  unsigned components = 0;  // 1, 3 or 4
  ColourSpace colour_space = ColourSpace::other;
  // An Adobe APP14 marker was read; a CMYK or YCCK file with one stores inverted samples
  // (255 = no ink), the convention Photoshop set, and decode honours it.
  bool adobe = false;
  Subsampling subsampling = Subsampling::none;
  bool progressive = false;
  unsigned restart_interval = 0;  // in MCUs; 0: no restart markers
  // The quality 1..100 whose standard (IJG) tables, scaled as libjpeg scales them, are
  // nearest to the file's tables; 0 when the file has no tables for component 0.
  unsigned quality = 0;
  unsigned orientation = 0;              // exif_orientation(metadata.exif)
  std::vector<QuantTable> quant_tables;  // component 0's table first, then the chroma table
  Metadata metadata;
};

// The estimate behind Header::quality: for each quality 1..100 the standard luminance (and,
// when a second table is given, chrominance) table is scaled as libjpeg's jpeg_set_quality
// scales it (baseline: capped at 255), and the quality with the least sum of squared
// differences to the given tables wins; ties go to the higher quality.
unsigned estimate_quality(std::span<const QuantTable> tables);

// ---- Reading ----------------------------------------------------------------------------

struct ReadOptions {
  // Refuse images with more pixels than this, checked from the header. 0: no limit.
  uint64_t max_pixels = 0;
  // false: the metadata markers are neither kept nor checked (Header::metadata holds the
  // JFIF density only), for a caller that reads them from the bytes itself; a chain of ICC
  // chunks (up to 16 MB) is then not copied twice more.
  bool metadata = true;
};

struct Decoder;  // libjpeg's state, with the file's bytes
struct DecoderDeleter {
  void operator()(Decoder *decoder) const;
};

// An opened JPEG whose header (every marker up to the first scan) has been read and checked;
// no pixel is decoded yet. Owns the file's bytes.
struct Reader {
  std::string name;
  Header header;
  std::unique_ptr<Decoder, DecoderDeleter> decoder;
  bool done = false;
};

// Reads PATH whole and its header. Throws when the file cannot be read, is not a JPEG, is
// cut short before its first scan, has an inconsistent ICC profile, or has more pixels than
// options.max_pixels.
Reader open_jpeg(const std::string &path, const ReadOptions &options = {});
// The same on bytes in memory, which are copied; NAME is used in messages.
Reader open_jpeg_memory(std::span<const uint8_t> data, const std::string &name,
                        const ReadOptions &options = {});
// The same on bytes in memory that the caller keeps, unchanged, while the Reader lives: no
// second copy of a large file.
Reader open_jpeg_borrowed(std::span<const uint8_t> data, const std::string &name,
                          const ReadOptions &options = {});

struct DecodeOptions {
  // Called on the calling thread with the number of rows decoded so far, growing, ending at
  // the height. When bands decode in parallel they are not always the first rows of DST.
  std::function<void(uint32_t rows_done)> on_rows;
  // Asked on the calling thread between batches of rows; true stops decoding with
  // jpegio::Interrupted.
  std::function<bool()> stop_requested;
  // A sequential file decodes in horizontal bands on up to this many threads (0: the CPUs
  // the process may run on), with the pixels of a one-thread decode: split at its restart
  // markers when its intervals are whole MCU rows, else, from 3 threads and 64 KiB of coded
  // data on, at MCU rows found by walking its Huffman codes first. Progressive files, and
  // files whose codes do not walk to the end, decode on the calling thread.
  unsigned threads = 0;
  // When not empty: every row decoded also goes to its place in this buffer, of DST's layout
  // and at least its size, while it is in the cache (a second copy of the image for little
  // more than the decode).
  std::span<uint8_t> copy_into;
  // For tests and fuzzing: bands on small files too (coded data of any size walked, in
  // shares of 16 bytes, and bands of one interval), so that the banded paths run on files of
  // a few hundred bytes. Slower on real files.
  bool small_bands = false;
};

// How decode went: on one thread, or in BANDS bands on several, their MCU rows found by
// walking the Huffman codes (WALKED, a file without restart markers) or at restart markers.
// BAND_REFUSED: bands were planned, libjpeg refused one, and the one-piece decode decided.
struct DecodeReport {
  bool banded = false;
  bool walked = false;
  unsigned bands = 1;
  bool band_refused = false;
};

// Decodes every pixel into DST as 8-bit RGB: DST must be header.width x header.height with 3
// channels. Grey is spread to R = G = B; CMYK and YCCK become R = C'K'/255 (and so on) with
// C' = 255 - C, K' = 255 - K, on inverted samples when the file has an Adobe marker, as
// ImageMagick and libvips without a profile do. Any libjpeg warning (a premature end, corrupt
// data, extraneous bytes) is an Error: a damaged file is refused, never filled with grey.
// DST may then hold some rows already. One call per reader; returns which path it took.
DecodeReport decode(Reader &reader, MutableImageView dst, const DecodeOptions &options = {});

// ---- Writing ----------------------------------------------------------------------------

struct EncodeOptions {
  int quality = 90;  // 1..100, libjpeg's scale of the standard tables
  // s420 (the default) or s444; a grey image has no chroma and ignores it.
  Subsampling subsampling = Subsampling::s420;
  // Two passes for Huffman tables made for this image: about 5 % smaller files for a good
  // deal more time (see docs/performance.md). Such a file is always encoded on one thread.
  bool optimize_huffman = false;
  // MCU rows per restart interval; 0 writes no restart markers (and encodes on one thread).
  // The bands of the parallel encoder are whole intervals.
  unsigned restart_rows = 1;
  unsigned threads = 0;  // 0: the CPUs the process may run on (its affinity mask)
  // A 3-channel image written as one grey component, libjpeg's luma of its RGB: exactly R
  // where R = G = B, so that a grey image in RGB memory needs no grey copy. The caller knows
  // the image is grey; colour would be lost.
  bool grey = false;
  // Told once the pixels are read no more: when every band is encoded, before the joined
  // file goes to the sink (on one thread, after its last piece). The caller may let the
  // pixels go then. Empty: nobody is told.
  std::function<void()> on_encoded;
};

// Receives the encoded file in order, piece by piece. May throw; the encoder stops and
// passes the exception on.
using Sink = std::function<void(std::span<const uint8_t>)>;

// Encodes IMAGE (1 or 3 channels) with METADATA's markers (ICC split into APP2 chunks; the
// JFIF marker with metadata.density for grey and YCbCr files). Every thread count gives the
// same bytes. Throws when the image layout is bad, a marker is too large for its segment
// (EXIF, XMP, IPTC and comments: 65533 bytes less their identifier), or the sink throws.
// NAME is used in messages.
void encode(const ImageView &image, const Metadata &metadata, const EncodeOptions &options,
            const Sink &sink, const std::string &name);
std::vector<uint8_t> encode_jpeg(const ImageView &image, const Metadata &metadata = {},
                                 const EncodeOptions &options = {});

// Writes to FD from its current position (a pipe is fine); FD is not closed, synced or
// truncated. On error some bytes may be written already.
void write_jpeg(int fd, const std::string &name, const ImageView &image,
                const Metadata &metadata = {}, const EncodeOptions &options = {});
// Writes PATH atomically: a temporary file in PATH's folder replaces PATH by rename only when
// complete; on error no file is left behind and PATH is untouched.
void write_jpeg_file(const std::string &path, const ImageView &image, const Metadata &metadata = {},
                     const EncodeOptions &options = {});

}  // namespace jpegio

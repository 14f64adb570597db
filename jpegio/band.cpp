/*
 * Encodes rows of an image with libjpeg into a Sink and joins separately encoded bands.
 * encode_band produces a complete JPEG, split_band cuts it into header and restart intervals, and
 * join_bands hands the intervals of all bands, in order, to assemble_stream. Output passes through
 * SinkDestination's buffer, and an exception from the sink travels back through the ErrorManager
 * that the compressor and the destination share.
 */
#include "band.h"

#include <algorithm>
#include <optional>

#include "guard.h"
#include "stream.h"

namespace jpegio::detail {
namespace {

// The subsampling's luma factors (chroma is 1 x 1).
struct Factors {
  int h = 2, v = 2;
};
Factors factors_of(Subsampling subsampling, const std::string &name) {
  switch (subsampling) {
    case Subsampling::s444:
      return {1, 1};
    case Subsampling::s422:
      return {2, 1};
    case Subsampling::s420:
      return {2, 2};
    case Subsampling::s440:
      return {1, 2};
    case Subsampling::s411:
      return {4, 1};
    default:
      throw Error(name + ": unsupported subsampling for writing");
  }
}

// libjpeg's destination writing into a Sink through a buffer. An exception from the sink is
// kept and passed on by the guard.
struct SinkDestination {
  // Must stay the first member: the callbacks cast cinfo->dest, which points here, back to the
  // whole SinkDestination.
  jpeg_destination_mgr pub{};
  const Sink *sink = nullptr;
  ErrorManager *errors = nullptr;
  uint8_t buffer[1 << 16];
};

void reset_buffer(SinkDestination &dest) {
  dest.pub.next_output_byte = dest.buffer;
  dest.pub.free_in_buffer = sizeof dest.buffer;
}

void init_destination(j_compress_ptr cinfo) {
  reset_buffer(*reinterpret_cast<SinkDestination *>(cinfo->dest));
}

// The exception may not unwind through libjpeg's C frames, so it is stored first. The jump waits
// until the catch block has ended, so that the handler is properly left.
void deliver(SinkDestination &dest, size_t size) {
  bool failed = false;
  try {
    (*dest.sink)(std::span<const uint8_t>(dest.buffer, size));
  } catch (...) {
    dest.errors->pending = std::current_exception();
    failed = true;
  }
  if (failed) jump_back(*dest.errors);
  reset_buffer(dest);
}

// libjpeg calls this with the buffer full, so all 65536 bytes go out whatever free_in_buffer says.
// TRUE tells it to carry on rather than suspend.
boolean empty_output_buffer(j_compress_ptr cinfo) {
  auto &dest = *reinterpret_cast<SinkDestination *>(cinfo->dest);
  deliver(dest, sizeof dest.buffer);
  return TRUE;
}

// Sends what the last full buffer left: with 60000 bytes still free, 5536 go out.
void term_destination(j_compress_ptr cinfo) {
  auto &dest = *reinterpret_cast<SinkDestination *>(cinfo->dest);
  deliver(dest, sizeof dest.buffer - dest.pub.free_in_buffer);
}

struct Compressor {
  ErrorManager errors;
  jpeg_compress_struct cinfo{};
  SinkDestination dest;
  bool created = false;
  ~Compressor() {
    if (created) jpeg_destroy_compress(&cinfo);
  }
};

}  // namespace

// Both counts round up, as a partial MCU is coded whole: at 4:2:0, 1000 x 700 pixels give (1000 +
// 15) / 16 = 63 MCUs per row and 44 rows.
FrameShape frame_shape(const ImageView &image, const EncodeOptions &options) {
  const bool one = image.channels == 1 || options.grey;
  const Factors f = one ? Factors{1, 1} : factors_of(options.subsampling, "");
  FrameShape shape;
  shape.mcu_height = 8 * uint32_t(f.v);
  shape.mcus_per_row = (image.width + 8 * uint32_t(f.h) - 1) / (8 * uint32_t(f.h));
  shape.mcu_rows = (image.height + shape.mcu_height - 1) / shape.mcu_height;
  return shape;
}

void encode_band(const ImageView &image, uint32_t first_row, uint32_t rows,
                 const Metadata &metadata, const std::vector<Segment> &segments,
                 const EncodeOptions &options, const Sink &sink, const std::string &name) {
  const bool one = image.channels == 1 || options.grey;
  const Factors factors = one ? Factors{1, 1} : factors_of(options.subsampling, name);
  // Declared outside the guarded lambda, so its destructor releases libjpeg's memory when the
  // encode fails too.
  Compressor c;
  jpeg_compress_struct &cinfo = c.cinfo;
  install(*reinterpret_cast<jpeg_common_struct *>(&cinfo), c.errors);
  c.dest.sink = &sink;
  c.dest.errors = &c.errors;
  c.dest.pub.init_destination = init_destination;
  c.dest.pub.empty_output_buffer = empty_output_buffer;
  c.dest.pub.term_destination = term_destination;
  checked(c.errors, name, [&] {
    jpeg_create_compress(&cinfo);
    c.created = true;
    // Set only now because jpeg_create_compress clears the struct, apart from the error manager.
    cinfo.dest = &c.dest.pub;
    cinfo.image_width = image.width;
    cinfo.image_height = rows;
    cinfo.input_components = static_cast<int>(image.channels);
    cinfo.in_color_space = image.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // Needs in_color_space, and resets the other parameters, so every setting below must follow
    // it. The sampling factors also come after jpeg_set_colorspace, which sets its own.
    jpeg_set_defaults(&cinfo);
    if (one) jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
    jpeg_set_quality(&cinfo, options.quality, TRUE);
    cinfo.comp_info[0].h_samp_factor = factors.h;
    cinfo.comp_info[0].v_samp_factor = factors.v;
    cinfo.optimize_coding = options.optimize_huffman ? TRUE : FALSE;
    cinfo.restart_in_rows = static_cast<int>(options.restart_rows);
    cinfo.write_JFIF_header = metadata.has_density ? TRUE : FALSE;
    cinfo.density_unit = metadata.density.unit;
    cinfo.X_density = metadata.density.x;
    cinfo.Y_density = metadata.density.y;
    jpeg_start_compress(&cinfo, TRUE);
    // Extra markers are accepted only between jpeg_start_compress and the first scanline.
    for (const Segment &segment : segments)
      jpeg_write_marker(&cinfo, segment.code, segment.data.data(),
                        static_cast<unsigned>(segment.data.size()));
    constexpr unsigned kBatch = 16;
    while (cinfo.next_scanline < rows) {
      JSAMPROW pointers[kBatch];
      // next_scanline counts from the band's top and libjpeg advances it: 40 rows go in as 16, 16
      // and 8.
      const unsigned count = std::min(kBatch, rows - cinfo.next_scanline);
      for (unsigned i = 0; i < count; ++i)
        pointers[i] = const_cast<uint8_t *>(image.pixels.data()) +
                      (first_row + cinfo.next_scanline + i) * image.rowstride;
      jpeg_write_scanlines(&cinfo, pointers, count);
    }
    jpeg_finish_compress(&cinfo);
  });
}

Stream split_band(std::span<const uint8_t> band, bool first, uint32_t intervals,
                  const std::string &name) {
  std::optional<Stream> stream = split_stream(band, first);
  // Checked here because a missing or extra interval would shift the numbering of the restart
  // markers after it.
  if (!stream || stream->intervals.size() != intervals)
    throw Error(name + ": internal error: a band's JPEG has an unexpected layout");
  return std::move(*stream);
}

// BANDS must not be empty. As the first band's header serves for all, every band must have been
// coded with the same Huffman and quantisation tables.
void join_bands(const std::vector<Stream> &bands, uint32_t height, const Sink &sink) {
  std::vector<std::span<const uint8_t>> all;
  for (const Stream &band : bands)
    all.insert(all.end(), band.intervals.begin(), band.intervals.end());
  assemble_stream(bands.front(), all, height, sink);
}

}  // namespace jpegio::detail

// Opening a JPEG (its header and markers) and decoding its pixels into the caller's rows.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "bit_band.h"
#include "entropy_index.h"
#include "guard.h"
// After guard.h's jpeglib.h: libjpeg's marker reader, for its count of skipped bytes, and
// its message codes.
#include <jerror.h>
#include <jpegint.h>
#include "jpegio.h"
#include "markers.h"
#include "stream.h"
#include "threads.h"
#include "worker_threads.h"

namespace jpegio {

struct Decoder : detail::Decompressor {
  Bytes owned;                    // the file's bytes, unless the caller keeps them
  std::span<const uint8_t> data;  // the file's bytes
};

void DecoderDeleter::operator()(Decoder *decoder) const {
  delete decoder;
}

namespace {

std::string errno_text() {
  return std::strerror(errno);
}

Bytes read_all(int fd, const std::string &name) {
  Bytes data;
  size_t size = 0;
  for (;;) {
    if (data.size() - size < 65536) data.resize(std::max<size_t>(data.size() * 2, 1 << 20));
    const ssize_t n = ::read(fd, data.data() + size, data.size() - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error(name + ": cannot read: " + errno_text());
    }
    if (n == 0) break;
    size += static_cast<size_t>(n);
  }
  data.resize(size);
  return data;
}

ColourSpace colour_space_of(J_COLOR_SPACE space) {
  switch (space) {
    case JCS_GRAYSCALE:
      return ColourSpace::grey;
    case JCS_YCbCr:
      return ColourSpace::ycbcr;
    case JCS_RGB:
      return ColourSpace::rgb;
    case JCS_CMYK:
      return ColourSpace::cmyk;
    case JCS_YCCK:
      return ColourSpace::ycck;
    default:
      return ColourSpace::other;
  }
}

Subsampling subsampling_of(const jpeg_decompress_struct &cinfo) {
  if (cinfo.num_components < 3) return Subsampling::none;
  for (int c = 1; c < cinfo.num_components; ++c)
    if (cinfo.comp_info[c].h_samp_factor != 1 || cinfo.comp_info[c].v_samp_factor != 1)
      return Subsampling::other;
  struct Name {
    int h, v;
    Subsampling subsampling;
  };
  constexpr Name kNames[] = {{1, 1, Subsampling::s444},
                             {2, 1, Subsampling::s422},
                             {2, 2, Subsampling::s420},
                             {1, 2, Subsampling::s440},
                             {4, 1, Subsampling::s411}};
  for (const Name &name : kNames)
    if (cinfo.comp_info[0].h_samp_factor == name.h && cinfo.comp_info[0].v_samp_factor == name.v)
      return name.subsampling;
  return Subsampling::other;
}

void read_quant_tables(const jpeg_decompress_struct &cinfo, Header &header) {
  int used[2] = {-1, -1};
  for (int c = 0; c < std::min(cinfo.num_components, 2); ++c) {
    const int number = cinfo.comp_info[c].quant_tbl_no;
    if (number < 0 || number >= NUM_QUANT_TBLS || cinfo.quant_tbl_ptrs[number] == nullptr) break;
    if (c == 1 && (cinfo.num_components < 3 || number == used[0])) break;
    used[c] = number;
    QuantTable table;
    std::copy_n(cinfo.quant_tbl_ptrs[number]->quantval, 64, table.values);
    header.quant_tables.push_back(table);
  }
  header.quality = estimate_quality(header.quant_tables);
}

// Opens OWNED, or BORROWED when OWNED is empty (the caller keeps those bytes).
Reader open_bytes(Bytes owned, std::span<const uint8_t> borrowed, const std::string &name,
                  const ReadOptions &options) {
  Reader reader;
  reader.name = name;
  reader.decoder.reset(new Decoder);
  Decoder &d = *reader.decoder;
  d.owned = std::move(owned);
  d.data = d.owned.empty() ? borrowed : std::span<const uint8_t>(d.owned);
  if (d.data.size() < 3 || d.data[0] != 0xFF || d.data[1] != 0xD8)
    throw Error(name + ": not a JPEG file");
  detail::install(*reinterpret_cast<jpeg_common_struct *>(&d.cinfo), d.errors);
  int result = 0;
  detail::checked(d.errors, name, [&] {
    jpeg_create_decompress(&d.cinfo);
    d.created = true;
    detail::read_in_pieces(d.cinfo, d.source, d.data);
    if (options.metadata) {
      jpeg_save_markers(&d.cinfo, JPEG_COM, 0xFFFF);
      for (int app : {1, 2, 13}) jpeg_save_markers(&d.cinfo, JPEG_APP0 + app, 0xFFFF);
    }
    result = jpeg_read_header(&d.cinfo, TRUE);
  });
  if (result != JPEG_HEADER_OK) throw Error(name + ": no image in the JPEG file");

  const jpeg_decompress_struct &cinfo = d.cinfo;
  Header &header = reader.header;
  header.width = cinfo.image_width;
  header.height = cinfo.image_height;
  header.components = static_cast<unsigned>(cinfo.num_components);
  header.colour_space = colour_space_of(cinfo.jpeg_color_space);
  header.adobe = cinfo.saw_Adobe_marker != 0;
  header.subsampling = subsampling_of(cinfo);
  header.progressive = cinfo.progressive_mode != 0;
  header.restart_interval = cinfo.restart_interval;
  read_quant_tables(cinfo, header);

  Metadata &metadata = header.metadata;
  std::vector<detail::IccChunk> icc_chunks;
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next)
    detail::take_marker(m->marker, {m->data, m->data_length}, metadata, icc_chunks);
  metadata.icc = detail::assemble_icc(std::move(icc_chunks), name);
  if (cinfo.saw_JFIF_marker) {
    metadata.has_density = true;
    metadata.density = {cinfo.density_unit, cinfo.X_density, cinfo.Y_density};
  }
  header.orientation = exif_orientation(metadata.exif);

  if (header.colour_space == ColourSpace::other)
    throw Error(name + ": unsupported JPEG colour space (" + std::to_string(header.components) +
                " components)");
  if (options.max_pixels != 0 && uint64_t{header.width} * header.height > options.max_pixels)
    throw Error(name + ": " + std::to_string(header.width) + " x " + std::to_string(header.height) +
                " pixels is more than the limit of " + std::to_string(options.max_pixels));
  return reader;
}

// 255 * 255 products to 0..255, rounded: x / 255 without a division.
uint8_t div255(unsigned x) {
  x += 128;
  return static_cast<uint8_t>((x + (x >> 8)) >> 8);
}

void cmyk_to_rgb(const uint8_t *cmyk, uint8_t *rgb, uint32_t width, bool inverted) {
  const unsigned flip = inverted ? 0 : 255;
  for (uint32_t x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
    const unsigned k = cmyk[3] ^ flip;
    rgb[0] = div255((cmyk[0] ^ flip) * k);
    rgb[1] = div255((cmyk[1] ^ flip) * k);
    rgb[2] = div255((cmyk[2] ^ flip) * k);
  }
}

}  // namespace

Reader open_jpeg_memory(std::span<const uint8_t> data, const std::string &name,
                        const ReadOptions &options) {
  return open_bytes(Bytes(data.begin(), data.end()), {}, name, options);
}

Reader open_jpeg_borrowed(std::span<const uint8_t> data, const std::string &name,
                          const ReadOptions &options) {
  return open_bytes({}, data, name, options);
}

Reader open_jpeg(const std::string &path, const ReadOptions &options) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error(path + ": cannot open: " + errno_text());
  Bytes data;
  try {
    data = read_all(fd, path);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return open_bytes(std::move(data), {}, path, options);
}

namespace {

// Where a decoded row also goes (DecodeOptions::copy_into): the row at the same place in a
// second buffer of the destination's layout.
struct RowCopy {
  const uint8_t *dst = nullptr;  // the destination's first byte
  uint8_t *copy = nullptr;       // the copy's; null: no copy
  uint8_t *at(const uint8_t *row) const { return copy + (row - dst); }
};

// Decodes the rows of a started decompressor: row y goes to ROW_AT(y), or nowhere when that
// is null (a band's context rows), and to its place in COPY. AFTER_BATCH(rows) runs between
// batches and may throw.
template <class RowAt, class AfterBatch>
void decode_rows(jpeg_decompress_struct &cinfo, detail::ErrorManager &errors,
                 const std::string &name, bool cmyk, bool adobe, const RowAt &row_at,
                 const RowCopy &copy, const AfterBatch &after_batch) {
  constexpr unsigned kBatch = 16;
  const uint32_t width = cinfo.output_width;
  const size_t scratch_row = size_t{width} * (cmyk ? 4 : 3);
  Bytes scratch(scratch_row * kBatch);
  while (cinfo.output_scanline < cinfo.output_height) {
    const uint32_t first = cinfo.output_scanline;
    const unsigned count = std::min(kBatch, cinfo.output_height - first);
    JSAMPROW rows[kBatch];
    for (unsigned i = 0; i < count; ++i) {
      uint8_t *dst = row_at(first + i);
      rows[i] = cmyk || dst == nullptr ? scratch.data() + i * scratch_row : dst;
    }
    JDIMENSION got = 0;
    detail::checked(errors, name, [&] { got = jpeg_read_scanlines(&cinfo, rows, count); });
    if (got == 0) throw Error(name + ": the decoder stopped early");
    if (cmyk)
      for (unsigned i = 0; i < got; ++i)
        if (uint8_t *dst = row_at(first + i)) cmyk_to_rgb(rows[i], dst, width, adobe);
    // While the rows are in the cache.
    if (copy.copy != nullptr)
      for (unsigned i = 0; i < got; ++i)
        if (uint8_t *dst = row_at(first + i)) std::memcpy(copy.at(dst), dst, size_t{width} * 3);
    after_batch(got);
  }
  detail::checked(errors, name, [&] { jpeg_finish_decompress(&cinfo); });
}

bool is_cmyk(const Header &header) {
  return header.colour_space == ColourSpace::cmyk || header.colour_space == ColourSpace::ycck;
}

// How a file splits into bands: of whole restart intervals, or, in a file without restart
// markers, of MCU rows found by walking its entropy-coded data (index_mcu_rows).
struct BandPlan {
  detail::Stream stream;
  uint32_t rows_per_interval = 0;
  uint32_t intervals = 0;
  uint32_t bands = 0;
  uint32_t context = 0;  // intervals decoded above and below a band for chroma upsampling
  // Without restart markers (an interval is one MCU row): the unstuffed data and where each
  // MCU row starts in it.
  detail::ScanLayout layout;
  Bytes data;
  std::vector<detail::RowStart> rows;
};

// Thrown by a band in which libjpeg counted bytes left after an interval's last MCU: the
// one-piece decode decides.
class InexactInterval : public Error {
 public:
  using Error::Error;
};

constexpr unsigned kMinIndexThreads = 3;

// Where banding stops paying.
struct BandLimits {
  // A band of fewer intervals than this spends too much of its time on its context.
  uint32_t min_intervals_per_band = 4;
  // Entropy-coded data below this decodes faster in one piece than walked first.
  size_t min_indexed_bytes = 64 * 1024;
  size_t min_share_bytes = detail::kMinShareBytes;
};
// DecodeOptions::small_bands.
constexpr BandLimits kSmallBandLimits{1, 0, 16};

// The codes of a sequential Huffman-coded scan without restart markers, walked: where its MCU
// rows start (what walked bands are cut at) and whether it holds a code no table has.
struct WalkedScan {
  detail::Stream stream;
  detail::ScanLayout layout;
  Bytes data;  // unstuffed and padded
  detail::RowIndex index;
};

// The scan's layout and its data unstuffed, not walked yet; nothing when the file is not
// walked: progressive, arithmetic-coded, more than one scan, or restart markers.
std::optional<WalkedScan> walkable(const Reader &reader) {
  const jpeg_decompress_struct &cinfo = reader.decoder->cinfo;
  if (reader.header.progressive || reader.header.restart_interval != 0) return std::nullopt;
  std::optional<detail::ScanLayout> layout = detail::scan_layout(cinfo);
  if (!layout) return std::nullopt;
  std::optional<detail::Stream> stream = detail::split_stream(reader.decoder->data, false);
  if (!stream || stream->intervals.size() != 1) return std::nullopt;
  WalkedScan scan{std::move(*stream), std::move(*layout), {}, {}};
  scan.data = detail::unstuff(scan.stream.intervals[0]);
  return scan;
}

// Walks SCAN's codes; false for tables libjpeg refuses (its own decode then says so).
bool walk(WalkedScan &scan, unsigned threads, size_t min_share_bytes) {
  std::optional<detail::RowIndex> index =
      detail::index_mcu_rows(scan.data, scan.layout, threads, min_share_bytes);
  if (!index) return false;
  scan.index = std::move(*index);
  return true;
}

// libjpeg's own words for the damage; its fast path passes it without them.
[[noreturn]] void refuse_bad_code(const std::string &name) {
  throw Error(name + ": Corrupt JPEG data: bad Huffman code");
}

// Cuts PLAN's bands at SCAN's MCU rows; false when the walk does not end at the scan's last
// byte (bytes after the last MCU's, or a cut, are left to a one-piece decode, which refuses
// them in its own words) or a band's flat first row cannot be coded.
bool walk_rows(BandPlan &plan, WalkedScan scan) {
  const std::vector<detail::RowStart> &rows = scan.index.rows;
  if (rows.empty() || (rows.back().bit + 7) / 8 != scan.data.size() - detail::kIndexPadding)
    return false;
  for (uint32_t b = 1; b < plan.bands; ++b) {
    const uint32_t first = plan.intervals * b / plan.bands;
    if (!detail::prelude_codable(scan.layout, rows[first - std::min(first, plan.context)]))
      return false;
  }
  plan.stream = std::move(scan.stream);
  plan.data = std::move(scan.data);
  plan.rows = std::move(scan.index.rows);
  plan.layout = std::move(scan.layout);
  return true;
}

// SCAN: the file's walked codes, when it has them (decode walks only where walked bands
// pay).
std::optional<BandPlan> plan_bands(const Reader &reader, unsigned threads,
                                   std::optional<WalkedScan> scan, const BandLimits &limits) {
  const Header &header = reader.header;
  const jpeg_decompress_struct &cinfo = reader.decoder->cinfo;
  if (threads < 2 || header.progressive) return std::nullopt;
  int h_max = 1, v_max = 1;
  bool vertical_chroma = false;
  for (int c = 0; c < cinfo.num_components; ++c) {
    h_max = std::max(h_max, cinfo.comp_info[c].h_samp_factor);
    v_max = std::max(v_max, cinfo.comp_info[c].v_samp_factor);
  }
  for (int c = 0; c < cinfo.num_components; ++c)
    vertical_chroma = vertical_chroma || cinfo.comp_info[c].v_samp_factor != v_max;
  // A scan of one component is not interleaved: its MCU is one block, whatever the
  // component's sampling factors say.
  const bool one = cinfo.num_components == 1;
  const uint32_t mcu_width = one ? 8 : 8 * uint32_t(h_max);
  const uint32_t mcu_height = one ? 8 : 8 * uint32_t(v_max);
  BandPlan plan;
  plan.context = vertical_chroma ? 1 : 0;
  // Without restart markers an interval is one MCU row, found by walking the codes.
  const bool walked = header.restart_interval == 0;
  if (walked) {
    if (!scan) return std::nullopt;
    plan.rows_per_interval = mcu_height;
    plan.intervals = scan->layout.mcu_rows;
  } else {
    const uint32_t mcus_per_row = (header.width + mcu_width - 1) / mcu_width;
    if (header.restart_interval % mcus_per_row != 0) return std::nullopt;
    plan.rows_per_interval = header.restart_interval / mcus_per_row * mcu_height;
    plan.intervals = (header.height + plan.rows_per_interval - 1) / plan.rows_per_interval;
  }
  plan.bands = std::min(threads, plan.intervals / limits.min_intervals_per_band);
  if (plan.bands < 2) return std::nullopt;
  if (walked)
    return walk_rows(plan, std::move(*scan)) ? std::optional(std::move(plan)) : std::nullopt;
  std::optional<detail::Stream> stream = detail::split_stream(reader.decoder->data, false);
  if (!stream || stream->intervals.size() != plan.intervals) return std::nullopt;
  plan.stream = std::move(*stream);
  return plan;
}

// The JPEG of intervals FROM..TO of PLAN, HEIGHT rows, and how many rows above the first
// interval's it has (the predictors' row).
Bytes band_file(const BandPlan &plan, uint32_t from, uint32_t to, uint32_t height,
                uint32_t &prelude_rows) {
  prelude_rows = 0;
  if (plan.rows.empty()) {
    Bytes file;
    detail::assemble_stream(plan.stream, std::span(plan.stream.intervals).subspan(from, to - from),
                            height, [&](std::span<const uint8_t> piece) {
                              file.insert(file.end(), piece.begin(), piece.end());
                            });
    return file;
  }
  const bool prelude = from > 0;
  if (prelude) prelude_rows = plan.rows_per_interval;
  return detail::assemble_bit_band(plan.stream, plan.layout, plan.data, plan.rows[from],
                                   plan.rows[to], prelude, height + prelude_rows);
}

// Decodes band B of PLAN: its intervals and their context as a JPEG of their own, the band's
// rows into DST.
// ROWS_DONE counts the rows of every band; ON_BATCH runs after each batch and may throw;
// BUILT once the band's own JPEG is made.
void decode_band(const BandPlan &plan, uint32_t b, const Header &header, MutableImageView dst,
                 const RowCopy &copy, const std::string &name, std::atomic<uint32_t> &rows_done,
                 const std::function<void()> &on_batch, const std::function<void()> &built) {
  const uint32_t intervals = plan.intervals;
  const uint32_t first = intervals * b / plan.bands, end = intervals * (b + 1) / plan.bands;
  const uint32_t from = first >= plan.context ? first - plan.context : 0;
  // A band cut at restart markers reads on into the interval after its last, so that the
  // marker after each interval it keeps is read as a restart marker: libjpeg counts the bytes
  // left after an interval's last MCU there (not at the end of the image).
  const uint32_t after = plan.rows.empty() ? std::max(plan.context, 1u) : plan.context;
  const uint32_t to = std::min(intervals, end + after);
  const uint32_t y0 = from * plan.rows_per_interval;
  const uint32_t height = std::min(header.height, to * plan.rows_per_interval) - y0;
  const uint32_t keep_from = first * plan.rows_per_interval;
  const uint32_t keep_to = std::min(header.height, end * plan.rows_per_interval);
  uint32_t prelude_rows = 0;
  const Bytes file = band_file(plan, from, to, height, prelude_rows);
  built();
  uint32_t kept = 0;
  detail::Decompressor d;
  jpeg_decompress_struct &cinfo = d.cinfo;
  detail::install(*reinterpret_cast<jpeg_common_struct *>(&cinfo), d.errors);
  const bool cmyk = is_cmyk(header);
  detail::checked(d.errors, name, [&] {
    jpeg_create_decompress(&cinfo);
    d.created = true;
    detail::read_in_pieces(cinfo, d.source, file);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&cinfo);
  });
  if (cinfo.output_width != header.width || cinfo.output_height != height + prelude_rows)
    throw Error(name + ": a band's size differs from the header's");
  try {
    decode_rows(
        cinfo, d.errors, name, cmyk, header.adobe,
        [&](uint32_t y) -> uint8_t * {
          if (y < prelude_rows) return nullptr;
          y += y0 - prelude_rows;
          return y >= keep_from && y < keep_to ? dst.pixels.data() + y * dst.rowstride : nullptr;
        },
        copy,
        [&](unsigned) {
          const uint32_t y =
              std::clamp(y0 + std::max(cinfo.output_scanline, prelude_rows) - prelude_rows,
                         keep_from, keep_to);
          rows_done.fetch_add(y - keep_from - kept, std::memory_order_relaxed);
          kept = y - keep_from;
          on_batch();
        });
  } catch (const Interrupted &) {
    throw;
  } catch (const Error &) {
    // Bytes left after an interval's last MCU, which libjpeg may see in a band and not in
    // one piece, or the other way round: the one-piece decode decides.
    if (d.errors.pub.msg_code == JWRN_EXTRANEOUS_DATA)
      throw InexactInterval(name + ": bytes after a restart interval's last MCU");
    throw;
  }
  // libjpeg warns of such bytes only when it next searches for a marker itself, which a band
  // may never do again; it counts them all the same.
  if (cinfo.marker->discarded_bytes != 0)
    throw InexactInterval(name + ": bytes after a restart interval's last MCU");
}

// Bands on worker threads, the last one on the calling thread, which reports progress and
// asks whether to stop.
void decode_bands(BandPlan &plan, const Header &header, MutableImageView dst, const RowCopy &copy,
                  const std::string &name, const DecodeOptions &options) {
  std::atomic<uint32_t> rows_done{0};
  // The unstuffed scan goes once every band has made its JPEG of it: a copy of the coded
  // data less while the pixels fill.
  std::atomic<uint32_t> unbuilt{plan.bands};
  const std::function<void()> built = [&] {
    if (unbuilt.fetch_sub(1) == 1) Bytes().swap(plan.data);
  };
  std::atomic<bool> stop{false};
  std::vector<std::exception_ptr> failures(plan.bands);
  std::vector<std::jthread> workers;
  workers.reserve(plan.bands);
  const std::function<void()> worker_batch = [&] {
    if (stop.load(std::memory_order_relaxed)) throw Interrupted(name + ": interrupted");
  };
  uint32_t reported = 0;
  const std::function<void()> own_batch = [&] {
    const uint32_t done = rows_done.load(std::memory_order_relaxed);
    if (options.on_rows && done > reported && done < header.height) options.on_rows(done);
    reported = std::max(reported, done);
    if (stop.load(std::memory_order_relaxed)) throw Interrupted(name + ": interrupted");
    if (options.stop_requested && options.stop_requested()) {
      stop = true;
      throw Interrupted(name + ": interrupted");
    }
  };
  const auto run = [&](uint32_t b, const std::function<void()> &on_batch) {
    try {
      decode_band(plan, b, header, dst, copy, name, rows_done, on_batch, built);
    } catch (...) {
      failures[b] = std::current_exception();
      stop = true;
    }
  };
  // A band whose thread cannot be started is decoded here, before the last one.
  for (uint32_t b = 0; b + 1 < plan.bands; ++b) {
    std::jthread worker = imagefile::try_thread([&, b] { run(b, worker_batch); });
    if (worker.joinable())
      workers.push_back(std::move(worker));
    else
      run(b, own_batch);
  }
  run(plan.bands - 1, own_batch);
  for (std::jthread &worker : workers) worker.join();
  // The first failure in row order; an interruption only when no band failed otherwise (the
  // others stop when one fails).
  std::exception_ptr interrupted;
  for (const std::exception_ptr &failure : failures) {
    if (!failure) continue;
    try {
      std::rethrow_exception(failure);
    } catch (const Interrupted &) {
      if (!interrupted) interrupted = failure;
    }
  }
  if (interrupted) std::rethrow_exception(interrupted);
  if (options.on_rows) options.on_rows(header.height);
}

}  // namespace

namespace {

// libjpeg's one-piece decode of READER into DST, on the calling thread.
void decode_whole(Reader &reader, MutableImageView dst, const RowCopy &copy,
                  const DecodeOptions &options) {
  const std::string &name = reader.name;
  const Header &header = reader.header;
  Decoder &d = *reader.decoder;
  jpeg_decompress_struct &cinfo = d.cinfo;
  const bool cmyk = is_cmyk(header);
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  detail::checked(d.errors, name, [&] { jpeg_start_decompress(&cinfo); });
  if (cinfo.output_width != header.width || cinfo.output_height != header.height)
    throw Error(name + ": the decoder's size differs from the header's");
  decode_rows(
      cinfo, d.errors, name, cmyk, header.adobe,
      [&](uint32_t y) { return dst.pixels.data() + y * dst.rowstride; }, copy,
      [&](unsigned) {
        if (options.on_rows) options.on_rows(cinfo.output_scanline);
        if (options.stop_requested && cinfo.output_scanline < cinfo.output_height &&
            options.stop_requested())
          throw Interrupted(name + ": interrupted");
      });
}

}  // namespace

DecodeReport decode(Reader &reader, MutableImageView dst, const DecodeOptions &options) {
  const std::string &name = reader.name;
  const Header &header = reader.header;
  if (reader.done || !reader.decoder) throw Error(name + ": the JPEG is decoded already");
  reader.done = true;
  if (dst.width != header.width || dst.height != header.height || dst.channels != 3 ||
      dst.rowstride < size_t{dst.width} * 3 ||
      dst.pixels.size() < (dst.height - 1) * dst.rowstride + size_t{dst.width} * 3)
    throw Error(name + ": the pixel buffer does not match the image (" +
                std::to_string(header.width) + " x " + std::to_string(header.height) + " RGB)");
  RowCopy copy;
  if (!options.copy_into.empty()) {
    if (options.copy_into.size() < dst.pixels.size())
      throw Error(name + ": the copy's buffer is smaller than the pixel buffer");
    copy = {dst.pixels.data(), options.copy_into.data()};
  }
  const unsigned threads = detail::thread_count(options.threads);
  // The walk of the codes cuts the bands of a file without restart markers. A code that no
  // table holds, which it meets, is refused in the words of the one-piece decode, which reads
  // its input in pieces that keep libjpeg on its checked path: so a file is refused alike on
  // one thread and on many.
  const BandLimits limits = options.small_bands ? kSmallBandLimits : BandLimits{};
  std::optional<WalkedScan> scan;
  // Two threads walk and then decode about as fast as one decodes.
  if (threads >= kMinIndexThreads) scan = walkable(reader);
  if (scan && (scan->stream.intervals[0].size() < limits.min_indexed_bytes ||
               !walk(*scan, threads, limits.min_share_bytes)))
    scan.reset();
  if (scan && scan->index.bad_code) refuse_bad_code(name);
  std::optional<BandPlan> plan = plan_bands(reader, threads, std::move(scan), limits);
  if (!plan) {
    decode_whole(reader, dst, copy, options);
    return {};
  }
  // A band libjpeg refuses is a disagreement with the plan, never a verdict on the file: the
  // one-piece decode, which has not started, decides (and writes every row again). The rows
  // it reports count on from the bands' own.
  uint32_t reported = 0;
  DecodeOptions counted = options;
  if (options.on_rows)
    counted.on_rows = [&](uint32_t rows) {
      if (rows > reported) options.on_rows(reported = rows);
    };
  try {
    decode_bands(*plan, header, dst, copy, name, counted);
    return {true, !plan->rows.empty(), plan->bands};
  } catch (const Interrupted &) {
    throw;
  } catch (const InexactInterval &) {
    decode_whole(reader, dst, copy, counted);
    return {};
  } catch (const Error &) {
  }
  decode_whole(reader, dst, copy, counted);
  return {.band_refused = true};
}

}  // namespace jpegio

#include "strip.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "filter.h"

namespace pngio::detail {

struct IsalStream {
  isal_zstream stream{};
  std::vector<uint8_t> level_buffer;
};

namespace {

// About 1 MiB of filtered bytes per strip: enough strips to keep every thread busy on a
// photograph, few enough that the flush and dictionary at each boundary cost nothing.
constexpr size_t kStripBytes = size_t{1} << 20;
constexpr size_t kWindow = 32768;      // deflate's window: the dictionary a strip starts with
constexpr size_t kBatchBytes = 65536;  // filtered bytes handed to deflate per call

size_t row_bytes(const EncodeJob &job) {
  return size_t{job.image.width} * job.layout.bpp;
}

// Row Y as stored in the file: the caller's pixels, or converted into BUFFER.
const uint8_t *stored_row(const EncodeJob &job, uint32_t y, std::vector<uint8_t> &buffer) {
  const uint8_t *row = job.image.pixels.data() + size_t{y} * job.image.rowstride;
  if (job.layout.same_as_input) return row;
  convert_row(row, job.image.width, job.image.channels, job.layout, buffer.data());
  return buffer.data();
}

void check_zlib(int rc, const char *what) {
  if (rc == Z_MEM_ERROR) throw std::bad_alloc();
  if (rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END)
    throw Error(std::string("deflate failed in ") + what + " (zlib error " + std::to_string(rc) +
                ")");
}

int zlib_strategy(Strategy strategy) {
  switch (strategy) {
    case Strategy::standard:
      return Z_DEFAULT_STRATEGY;
    case Strategy::rle:
      return Z_RLE;
    case Strategy::huffman:
      return Z_HUFFMAN_ONLY;
    default:
      return Z_FILTERED;
  }
}

void append_zlib_header(std::vector<uint8_t> &data, unsigned flevel) {
  const unsigned cmf = 0x78;  // deflate with a 32 KiB window
  unsigned flg = flevel << 6;
  flg += 31 - (cmf * 256 + flg) % 31;
  data.push_back(static_cast<uint8_t>(cmf));
  data.push_back(static_cast<uint8_t>(flg));
}

// Filters rows [first, end) one after the other, handing each filtered row to SINK.
template <typename Sink>
void filter_rows(StripEncoder &enc, const EncodeJob &job, uint32_t first, uint32_t end, Sink sink) {
  const size_t n = row_bytes(job);
  const uint8_t *prior;
  if (first == 0) {
    std::fill(enc.prior.begin(), enc.prior.end(), 0);
    prior = enc.prior.data();
  } else {
    prior = stored_row(job, first - 1, enc.prior);
  }
  for (uint32_t y = first; y < end; ++y) {
    const uint8_t *row = stored_row(job, y, enc.current);
    uint8_t *out = sink(n + 1);
    filter_row({row, n}, {prior, n}, job.layout.bpp, job.filter, {out, n + 1},
               {enc.scratch.data(), n + 1});
    prior = row;
    // A converted row lives in enc.current, which the next row overwrites.
    if (!job.layout.same_as_input) {
      std::swap(enc.prior, enc.current);
      prior = enc.prior.data();
    }
  }
}

// The zlib header's level field, a hint for recompressors only.
unsigned zlib_flevel(const EncodeJob &job) {
  if (job.deflater == Deflater::isal) return job.level < 2 ? 0 : 1;
  return job.level < 2 ? 0 : job.level < 6 ? 1 : job.level == 6 ? 2 : 3;
}

// Hands IN to STREAM (a z_stream or an isal_zstream: the same fields) and DEFLATE_CALL until
// all is taken and the deflater had room to spare for the flush, growing DATA as needed.
template <typename Stream, typename Call>
void deflate_into(Stream &stream, const uint8_t *in, size_t size, std::vector<uint8_t> &data,
                  size_t &written, Call deflate_call) {
  stream.next_in = const_cast<uint8_t *>(in);
  stream.avail_in = static_cast<uint32_t>(size);
  for (;;) {
    if (written == data.size()) data.resize(data.size() + data.size() / 2 + 4096);
    const size_t room = std::min<size_t>(data.size() - written, UINT32_MAX);
    stream.next_out = data.data() + written;
    stream.avail_out = static_cast<uint32_t>(room);
    deflate_call();
    written += room - stream.avail_out;
    if (stream.avail_in == 0 && stream.avail_out != 0) break;
  }
}

size_t isal_level_buffer(int level) {
  switch (level) {
    case 1:
      return ISAL_DEF_LVL1_DEFAULT;
    case 2:
      return ISAL_DEF_LVL2_DEFAULT;
    case 3:
      return ISAL_DEF_LVL3_DEFAULT;
    default:
      return ISAL_DEF_LVL0_DEFAULT;
  }
}

void check_isal(int rc) {
  if (rc != COMP_OK)
    throw Error("deflate failed in a strip (ISA-L error " + std::to_string(rc) + ")");
}

// Sets the deflater up for a strip: fresh state, DICT (the filtered bytes before the strip)
// as its history.
void start_strip(StripEncoder &enc, const EncodeJob &job, std::span<uint8_t> dict) {
  if (job.deflater == Deflater::isal) {
    if (!enc.isal) {
      enc.isal.reset(new IsalStream);
      enc.isal->level_buffer.resize(isal_level_buffer(job.level));
    }
    isal_zstream &stream = enc.isal->stream;
    isal_deflate_init(&stream);
    stream.level = static_cast<uint32_t>(job.level);
    stream.level_buf = enc.isal->level_buffer.data();
    stream.level_buf_size = static_cast<uint32_t>(enc.isal->level_buffer.size());
    stream.gzip_flag = IGZIP_DEFLATE;
    if (!dict.empty())
      check_isal(isal_deflate_set_dict(&stream, dict.data(), static_cast<uint32_t>(dict.size())));
    return;
  }
  if (!enc.stream) {
    auto *fresh = new z_stream{};
    const int rc = deflateInit2(fresh, job.level, Z_DEFLATED, -15, 8, zlib_strategy(job.strategy));
    if (rc != Z_OK) {
      delete fresh;
      check_zlib(rc == Z_STREAM_ERROR ? rc : Z_MEM_ERROR, "set-up");
    }
    enc.stream.reset(fresh);
  } else {
    check_zlib(deflateReset(enc.stream.get()), "reset");
  }
  if (!dict.empty())
    check_zlib(deflateSetDictionary(enc.stream.get(), dict.data(), static_cast<uInt>(dict.size())),
               "set-up");
}

// Compresses IN; LAST says the strip ends there (FINAL: and the stream too).
void deflate_batch(StripEncoder &enc, const EncodeJob &job, std::span<const uint8_t> in, bool last,
                   bool final, std::vector<uint8_t> &data, size_t &written) {
  if (job.deflater == Deflater::isal) {
    isal_zstream &stream = enc.isal->stream;
    stream.end_of_stream = final ? 1 : 0;
    stream.flush = last && !final ? SYNC_FLUSH : NO_FLUSH;
    deflate_into(stream, in.data(), in.size(), data, written,
                 [&] { check_isal(isal_deflate(&stream)); });
    return;
  }
  z_stream &stream = *enc.stream;
  const int flush = final ? Z_FINISH : last ? Z_SYNC_FLUSH : Z_NO_FLUSH;
  deflate_into(stream, in.data(), in.size(), data, written,
               [&] { check_zlib(deflate(&stream, flush), "a strip"); });
}

}  // namespace

void DeflateEnd::operator()(z_stream *stream) const {
  deflateEnd(stream);
  delete stream;
}

StripPlan plan_strips(const ImageView &image, const Layout &layout, size_t strip_bytes) {
  if (strip_bytes == 0) strip_bytes = kStripBytes;
  const size_t filtered_row = size_t{image.width} * layout.bpp + 1;
  StripPlan plan;
  plan.rows_per_strip = static_cast<uint32_t>(
      std::clamp<size_t>((strip_bytes + filtered_row - 1) / filtered_row, 1, image.height));
  plan.count = (image.height + plan.rows_per_strip - 1) / plan.rows_per_strip;
  return plan;
}

void IsalEnd::operator()(IsalStream *stream) const {
  delete stream;
}

void encode_strip(StripEncoder &enc, const EncodeJob &job, uint32_t strip, StripOutput &output) {
  const size_t n = row_bytes(job);
  if (enc.prior.size() != n) {
    enc.prior.resize(n);
    enc.current.resize(n);
    enc.scratch.resize(n + 1);
  }
  const uint32_t first = strip * job.plan.rows_per_strip;
  const uint32_t end = std::min(job.image.height, first + job.plan.rows_per_strip);

  std::span<uint8_t> dict;
  if (first > 0) {
    // The filtered bytes just before this strip, filtered again here exactly as the strip
    // before filtered them, so that matches can reach across the boundary.
    const uint32_t rows = static_cast<uint32_t>(std::min<size_t>(first, (kWindow + n) / (n + 1)));
    enc.batch.resize(rows * (n + 1));
    size_t at = 0;
    filter_rows(enc, job, first - rows, first, [&](size_t size) {
      uint8_t *out = enc.batch.data() + at;
      at += size;
      return out;
    });
    const size_t size = std::min(kWindow, at);
    dict = std::span(enc.batch).subspan(at - size, size);
  }
  start_strip(enc, job, dict);

  output.data.clear();
  if (first == 0) append_zlib_header(output.data, zlib_flevel(job));
  size_t written = output.data.size();
  const size_t raw = size_t{end - first} * (n + 1);
  // Room for stored blocks at worst, so that one call usually suffices.
  output.data.resize(written + raw + raw / 1000 + 1024);
  output.filtered = raw;
  output.adler = 1;

  const size_t batch_rows = std::max<size_t>(1, kBatchBytes / (n + 1));
  enc.batch.resize(batch_rows * (n + 1));
  size_t at = 0;
  auto flush_batch = [&](bool last) {
    output.adler = isal_adler32(output.adler, enc.batch.data(), at);
    deflate_batch(enc, job, std::span(enc.batch).first(at), last, last && end == job.image.height,
                  output.data, written);
    at = 0;
  };
  filter_rows(enc, job, first, end, [&](size_t size) {
    if (at + size > enc.batch.size()) flush_batch(false);
    uint8_t *out = enc.batch.data() + at;
    at += size;
    return out;
  });
  flush_batch(true);
  output.data.resize(written);

  static constexpr uint8_t kType[4] = {'I', 'D', 'A', 'T'};
  output.crc = crc32_gzip_refl(crc32_gzip_refl(0, kType, 4), output.data.data(), written);
}

}  // namespace pngio::detail

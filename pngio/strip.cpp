#include "strip.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "filter.h"

namespace pngio::detail {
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

void append_zlib_header(std::vector<uint8_t> &data, int level) {
  const unsigned cmf = 0x78;  // deflate with a 32 KiB window
  const unsigned flevel = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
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

void deflate_into(z_stream &stream, const uint8_t *in, size_t size, int flush,
                  std::vector<uint8_t> &data, size_t &written) {
  stream.next_in = const_cast<uint8_t *>(in);
  stream.avail_in = static_cast<uInt>(size);
  for (;;) {
    if (written == data.size()) data.resize(data.size() + data.size() / 2 + 4096);
    const size_t room = std::min<size_t>(data.size() - written, UINT32_MAX);
    stream.next_out = data.data() + written;
    stream.avail_out = static_cast<uInt>(room);
    const int rc = deflate(&stream, flush);
    check_zlib(rc, "a strip");
    written += room - stream.avail_out;
    // Done once all input is taken and deflate had room to spare for the flush.
    if (stream.avail_in == 0 && stream.avail_out != 0) break;
  }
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

void encode_strip(StripEncoder &enc, const EncodeJob &job, uint32_t strip, StripOutput &output) {
  const size_t n = row_bytes(job);
  if (!enc.stream) {
    auto *fresh = new z_stream{};
    const int rc = deflateInit2(fresh, job.level, Z_DEFLATED, -15, 8, zlib_strategy(job.strategy));
    if (rc != Z_OK) {
      delete fresh;
      check_zlib(rc == Z_STREAM_ERROR ? rc : Z_MEM_ERROR, "set-up");
    }
    enc.stream.reset(fresh);
    enc.prior.resize(n);
    enc.current.resize(n);
    enc.scratch.resize(n + 1);
  } else {
    check_zlib(deflateReset(enc.stream.get()), "reset");
  }
  z_stream &stream = *enc.stream;

  const uint32_t first = strip * job.plan.rows_per_strip;
  const uint32_t end = std::min(job.image.height, first + job.plan.rows_per_strip);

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
    const size_t dict = std::min(kWindow, at);
    check_zlib(deflateSetDictionary(&stream, enc.batch.data() + at - dict, static_cast<uInt>(dict)),
               "set-up");
  }

  output.data.clear();
  if (first == 0) append_zlib_header(output.data, job.level);
  size_t written = output.data.size();
  const size_t raw = size_t{end - first} * (n + 1);
  output.data.resize(
      written + deflateBound(&stream, static_cast<uLong>(std::min<size_t>(raw, UINT32_MAX))) + 64);
  output.filtered = raw;
  output.adler = 1;

  const size_t batch_rows = std::max<size_t>(1, kBatchBytes / (n + 1));
  enc.batch.resize(batch_rows * (n + 1));
  size_t at = 0;
  auto flush_batch = [&](int flush) {
    output.adler = static_cast<uint32_t>(adler32_z(output.adler, enc.batch.data(), at));
    deflate_into(stream, enc.batch.data(), at, flush, output.data, written);
    at = 0;
  };
  filter_rows(enc, job, first, end, [&](size_t size) {
    if (at + size > enc.batch.size()) flush_batch(Z_NO_FLUSH);
    uint8_t *out = enc.batch.data() + at;
    at += size;
    return out;
  });
  flush_batch(end == job.image.height ? Z_FINISH : Z_SYNC_FLUSH);
  output.data.resize(written);

  static constexpr uint8_t kType[4] = {'I', 'D', 'A', 'T'};
  output.crc = static_cast<uint32_t>(crc32_z(crc32_z(0, kType, 4), output.data.data(), written));
}

}  // namespace pngio::detail

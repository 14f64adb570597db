// One strip of rows, filtered and deflated on its own so that strips can be compressed on
// different threads and joined into one zlib stream.
//
// Every strip but the last ends with a sync flush (an empty stored block), so that it ends
// on a byte boundary and the next strip's bytes can follow it directly. Each strip starts
// with the previous 32 KiB of filtered data as its dictionary, so that matches may reach back
// into the previous strip just as in a single stream. Strip boundaries depend only on the
// image, never on the thread count, so the output is the same for every thread count.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "layout.h"
#include "pngio.h"

namespace pngio::detail {

struct StripPlan {
  uint32_t rows_per_strip = 1;
  uint32_t count = 1;
};

StripPlan plan_strips(const ImageView &image, const Layout &layout, size_t strip_bytes);

// What one strip contributes to the file: the deflate bytes (the zlib header first for strip
// 0), and the checksums that the writer combines in strip order.
struct StripOutput {
  std::vector<uint8_t> data;
  uint32_t adler = 1;   // adler32 of the strip's filtered bytes
  size_t filtered = 0;  // how many filtered bytes
  uint32_t crc = 0;     // crc32 of "IDAT" followed by data
};

struct DeflateEnd {
  void operator()(z_stream *stream) const;
};
struct IsalStream;  // ISA-L's deflate state and its level buffer
struct IsalEnd {
  void operator()(IsalStream *stream) const;
};

// Per-thread state, kept across strips so that the deflater's buffers are allocated once.
struct StripEncoder {
  std::unique_ptr<z_stream, DeflateEnd> stream;
  std::unique_ptr<IsalStream, IsalEnd> isal;
  std::vector<uint8_t> prior, current, filtered, scratch, batch;
};

struct EncodeJob {
  ImageView image;
  Layout layout;
  Filter filter = Filter::adaptive;
  Deflater deflater = Deflater::isal;
  int level = 4;  // of the deflater chosen
  Strategy strategy = Strategy::filtered;
  StripPlan plan;
};

void encode_strip(StripEncoder &encoder, const EncodeJob &job, uint32_t strip, StripOutput &output);

}  // namespace pngio::detail

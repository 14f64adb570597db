// The public encode calls: bands on several threads when restart markers allow it, to a
// sink, to memory and to a descriptor.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>

#include "band.h"
#include "jpegio.h"
#include "threads.h"
#include "worker_threads.h"

namespace jpegio {
namespace {

constexpr uint32_t kMaxDimension = 65500;  // libjpeg's limit (jmorecfg.h)

// Throws before any encoding starts. The size check has to stand first: it rules out height 0, for
// which height - 1 below would wrap.
void check_image(const ImageView &image, const EncodeOptions &options, const std::string &name) {
  if (image.width == 0 || image.height == 0 || image.width > kMaxDimension ||
      image.height > kMaxDimension)
    throw Error(name + ": a JPEG is 1 to " + std::to_string(kMaxDimension) +
                " pixels wide and high, not " + std::to_string(image.width) + " x " +
                std::to_string(image.height));
  // The last row needs no padding: 10 x 4 pixels of 3 channels with a rowstride of 32 need 3 * 32
  // + 30 = 126 bytes.
  if ((image.channels != 1 && image.channels != 3) ||
      image.rowstride < size_t{image.width} * image.channels ||
      image.pixels.size() <
          (image.height - 1) * image.rowstride + size_t{image.width} * image.channels)
    throw Error(name + ": bad image layout (1 or 3 channels, rows within the buffer)");
  if (options.quality < 1 || options.quality > 100)
    throw Error(name + ": JPEG quality " + std::to_string(options.quality) +
                " is not within 1..100");
  if (options.restart_rows > 65535)
    throw Error(name + ": a restart interval of " + std::to_string(options.restart_rows) +
                " MCU rows is too long");
}

// Needs restart_rows above 0, which it divides by. Each band writes only its own slot of out,
// streams and failures, and these are sized before the first thread starts, so no lock is needed.
void encode_bands(const ImageView &image, const std::vector<detail::Segment> &segments,
                  const Metadata &metadata, const EncodeOptions &options, unsigned threads,
                  const detail::FrameShape &shape, const Sink &sink, const std::string &name) {
  // Rounded up, as the last interval may be short: 100 MCU rows at 8 a restart interval make 13.
  const uint32_t total = (shape.mcu_rows + options.restart_rows - 1) / options.restart_rows;
  const uint32_t bands = std::min<uint32_t>(threads, total);
  std::vector<uint32_t> intervals(bands);
  // The remainder goes to the first bands, one each: 13 intervals on 4 threads become 4, 3, 3 and
  // 3.
  for (uint32_t b = 0; b < bands; ++b) intervals[b] = total / bands + (b < total % bands ? 1 : 0);
  std::vector<Bytes> out(bands);
  std::vector<detail::Stream> streams(bands);
  std::vector<std::exception_ptr> failures(bands);
  // Declared after the vectors the threads write to: if an exception leaves this function early,
  // the jthreads are destroyed, and so joined, while those vectors still exist.
  std::vector<std::jthread> workers;
  workers.reserve(bands);
  const uint32_t rows_per_interval = options.restart_rows * shape.mcu_height;
  uint32_t first = 0;
  for (uint32_t b = 0; b < bands; ++b) {
    // Only the last band can be cut short. With 16-pixel MCUs and a height of 1600, the 13
    // intervals above give bands of 512, 384, 384 and 320 rows.
    const uint32_t rows = std::min(intervals[b] * rows_per_interval, image.height - first);
    // Address space only: no band grows by copies (a fresh page for every byte, twice over).
    out[b].reserve(size_t{rows} * image.width * image.channels);
    // b, first and rows are captured by value because the loop changes or ends them while the
    // thread still runs.
    const auto work = [&, b, first, rows] {
      // An exception that left a thread's function would end the process, so it is kept in the
      // band's slot and rethrown on the calling thread.
      try {
        static const std::vector<detail::Segment> kNone;
        detail::encode_band(
            image, first, rows, metadata, b == 0 ? segments : kNone, options,
            [&](std::span<const uint8_t> piece) {
              out[b].insert(out[b].end(), piece.begin(), piece.end());
            },
            name);
        // Split only once the band is complete, since a growing out[b] may move its bytes. A
        // Stream's intervals are spans, so out must stay untouched until join_bands returns.
        streams[b] = detail::split_band(out[b], b == 0, intervals[b], name);
      } catch (...) {
        failures[b] = std::current_exception();
      }
    };
    // The last band, and a band whose thread cannot be started, are encoded here.
    std::jthread worker;
    if (b + 1 < bands) worker = imagefile::try_thread(work);
    if (worker.joinable())
      workers.push_back(std::move(worker));
    else
      work();
    first += rows;
  }
  // Failures and streams may be read only after every thread has ended. When several bands fail,
  // the lowest band's error is thrown, whichever came first.
  for (std::jthread &worker : workers) worker.join();
  for (const std::exception_ptr &failure : failures)
    if (failure) std::rethrow_exception(failure);
  // Reached only when every band succeeded, and before the sink gets its first byte.
  if (options.on_encoded) options.on_encoded();
  detail::join_bands(streams, image.height, sink);
}

std::string errno_text(int error) {
  return std::strerror(error);
}

// A write may take only part of the bytes, so the loop goes on with the rest. On an error, what
// was written before it stays in the file.
void write_all(int fd, const std::string &name, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error(name + ": cannot write: " + errno_text(errno));
    }
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
}

}  // namespace

void encode(const ImageView &image, const Metadata &metadata, const EncodeOptions &options,
            const Sink &sink, const std::string &name) {
  check_image(image, options, name);
  const std::vector<detail::Segment> segments = detail::segments_of(metadata, name);
  const detail::FrameShape shape = detail::frame_shape(image, options);
  const unsigned threads = detail::thread_count(options.threads);
  // Bands need restart markers at their seams, one Huffman table for all, and intervals of
  // whole MCU rows (libjpeg caps an interval at 65535 MCUs).
  const bool banded = threads > 1 && options.restart_rows > 0 && !options.optimize_huffman &&
                      uint64_t{options.restart_rows} * shape.mcus_per_row <= 65535 &&
                      shape.mcu_rows > options.restart_rows;
  // An interval of 262 rows of 250 MCUs (65500) can still go to bands; one of 263 rows (65750) is
  // encoded in one pass.
  if (banded)
    encode_bands(image, segments, metadata, options, threads, shape, sink, name);
  else {
    detail::encode_band(image, 0, image.height, metadata, segments, options, sink, name);
    if (options.on_encoded) options.on_encoded();
  }
}

std::vector<uint8_t> encode_jpeg(const ImageView &image, const Metadata &metadata,
                                 const EncodeOptions &options) {
  std::vector<uint8_t> file;
  encode(
      image, metadata, options,
      [&](std::span<const uint8_t> piece) { file.insert(file.end(), piece.begin(), piece.end()); },
      "(memory)");
  return file;
}

// The descriptor is left open, for the caller to close.
void write_jpeg(int fd, const std::string &name, const ImageView &image, const Metadata &metadata,
                const EncodeOptions &options) {
  encode(
      image, metadata, options, [&](std::span<const uint8_t> piece) { write_all(fd, name, piece); },
      name);
}

}  // namespace jpegio

#include "encode.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "layout.h"
#include "strip.h"
#include "worker_threads.h"

namespace pngio::detail {
namespace {

constexpr uint32_t kMaxDimension = 0x7fffffff;  // the format's limit on width and height
constexpr size_t kMaxChunk = size_t{1} << 30;   // chunk lengths must stay below 2^31

// Most significant byte first, as PNG and the zlib trailer need: 300 becomes 00 00 01 2c.
void put32(uint8_t *out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v >> 24);
  out[1] = static_cast<uint8_t>(v >> 16);
  out[2] = static_cast<uint8_t>(v >> 8);
  out[3] = static_cast<uint8_t>(v);
}

void check_image(const std::string &name, const ImageView &image, const WriteOptions &options) {
  auto fail = [&](const std::string &why) { throw Error(name + ": cannot write a PNG: " + why); };
  if (image.channels != 3 && image.channels != 4)
    fail("images have 3 or 4 channels, not " + std::to_string(image.channels));
  if (image.width == 0 || image.height == 0)
    fail("the image has no pixels (" + std::to_string(image.width) + " x " +
         std::to_string(image.height) + ")");
  if (image.width > kMaxDimension || image.height > kMaxDimension)
    fail("width and height must be at most " + std::to_string(kMaxDimension));
  const size_t row = size_t{image.width} * image.channels;
  if (image.rowstride < row)
    fail("the rowstride " + std::to_string(image.rowstride) + " is less than a row of " +
         std::to_string(row) + " bytes");
  // The last row needs no padding after it: 10 x 4 pixels of 3 channels with a rowstride of 32
  // need 3 * 32 + 30 = 126 bytes, not 128. The zero-height check above keeps height - 1 from
  // wrapping.
  const size_t needed = (size_t{image.height} - 1) * image.rowstride + row;
  if (image.pixels.size() < needed)
    fail("the pixel buffer holds " + std::to_string(image.pixels.size()) + " bytes, " +
         std::to_string(needed) + " needed");
  if (options.level < 0 || options.level > 9)
    fail("the compression level must be 0 to 9, not " + std::to_string(options.level));
  if (options.isal_level < 0 || options.isal_level > 3)
    fail("the ISA-L level must be 0 to 3, not " + std::to_string(options.isal_level));
}

// A chunk's length and type, its data, its CRC, as pieces for the sink.
struct ChunkFrame {
  std::array<uint8_t, 8> head;
  std::array<uint8_t, 4> tail;
};

// CRC must cover the type and the data but not the length. The frame lives on this stack, so the
// pieces are valid only during the sink call.
void emit_chunk(const Sink &sink, const char (&type)[5], Piece data, uint32_t crc) {
  ChunkFrame frame;
  put32(frame.head.data(), static_cast<uint32_t>(data.size()));
  std::copy(type, type + 4, frame.head.begin() + 4);
  put32(frame.tail.data(), crc);
  const Piece pieces[] = {frame.head, data, frame.tail};
  sink(pieces);
}

uint32_t chunk_crc(const char (&type)[5], Piece data) {
  const uLong crc = crc32_z(0, reinterpret_cast<const Bytef *>(type), 4);
  // crc32_z of a null pointer answers the initial value instead of leaving crc as it is.
  return data.empty() ? static_cast<uint32_t>(crc)
                      : static_cast<uint32_t>(crc32_z(crc, data.data(), data.size()));
}

void emit_header(const Sink &sink, const ImageView &image, const Layout &layout) {
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const Piece signature[] = {kSignature};
  sink(signature);
  std::array<uint8_t, 13> ihdr{};
  put32(ihdr.data(), image.width);
  put32(ihdr.data() + 4, image.height);
  ihdr[8] = 8;  // bits per sample
  ihdr[9] = layout.color_type;
  // compression, filter method and interlace all 0
  emit_chunk(sink, "IHDR", ihdr, chunk_crc("IHDR", ihdr));
}

void emit_strip(const Sink &sink, StripOutput &out) {
  if (out.data.size() <= kMaxChunk) {
    // The strip's own CRC goes out as the chunk's, so it must already include the type "IDAT". The
    // split below cannot use it and computes one for each part.
    emit_chunk(sink, "IDAT", out.data, out.crc);
    return;
  }
  // Only a strip of very long rows gets here: split it, any IDAT boundary is valid.
  for (size_t at = 0; at < out.data.size(); at += kMaxChunk) {
    const Piece part = Piece(out.data).subspan(at, std::min(kMaxChunk, out.data.size() - at));
    emit_chunk(sink, "IDAT", part, chunk_crc("IDAT", part));
  }
}

// Shared by the strip workers and the thread that writes strips out in order.
struct Pipeline {
  std::mutex mutex;
  std::condition_variable strip_done, strip_written;
  uint32_t next = 0;     // the next strip a worker takes
  uint32_t written = 0;  // strips handed to the sink so far
  // Set under the mutex once a strip's output is complete; from then on that output belongs to the
  // writing thread.
  std::vector<char> ready;
  bool stop = false;
  std::exception_ptr failure;

  // Keeps the first error only. Both conditions are notified because the writer sleeps on one and
  // the workers on the other.
  void fail(std::exception_ptr error) {
    std::lock_guard lock(mutex);
    if (!failure) failure = error;
    stop = true;
    strip_done.notify_all();
    strip_written.notify_all();
  }
};

}  // namespace

void encode(const std::string &name, const ImageView &image, const WriteOptions &options,
            const Sink &sink, const RowsDone &on_rows) {
  check_image(name, image, options);
  unsigned threads = options.threads ? options.threads : std::thread::hardware_concurrency();
  threads = std::max(1u, threads);
  const Layout layout = choose_layout(image, options.reduce, threads);
  const bool isal = options.deflater == Deflater::isal;
  const EncodeJob job{image,
                      layout,
                      options.filter,
                      options.deflater,
                      isal ? options.isal_level : options.level,
                      options.strategy,
                      plan_strips(image, layout, options.strip_bytes)};
  const uint32_t count = job.plan.count;
  threads = std::min<unsigned>(threads, count);
  // Workers run at most this many strips ahead of the writer, which bounds the memory held
  // by finished strips waiting for their turn.
  const uint32_t ahead = 2 * threads;

  emit_header(sink, image, layout);

  std::vector<StripOutput> outputs(count);
  Pipeline pipe;
  pipe.ready.assign(count, 0);
  auto work = [&] {
    StripEncoder encoder;  // allocates nothing until its first strip
    for (;;) {
      uint32_t strip;
      {
        std::unique_lock lock(pipe.mutex);
        pipe.strip_written.wait(lock, [&] {
          return pipe.stop || pipe.next >= count || pipe.next < pipe.written + ahead;
        });
        if (pipe.stop || pipe.next >= count) return;
        strip = pipe.next++;
      }
      try {
        encode_strip(encoder, job, strip, outputs[strip]);
      } catch (...) {
        pipe.fail(std::current_exception());
        return;
      }
      std::lock_guard lock(pipe.mutex);
      pipe.ready[strip] = 1;
      pipe.strip_done.notify_all();
    }
  };

  {
    // As many workers as can be started; with none, this thread encodes each strip itself
    // before it writes it.
    std::vector<std::jthread> workers;
    workers.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) {
      std::jthread worker = imagefile::try_thread(work);
      if (!worker.joinable()) break;
      workers.push_back(std::move(worker));
    }
    StripEncoder own;
    try {
      uLong adler = 1;
      for (uint32_t s = 0; s < count; ++s) {
        if (workers.empty()) {
          encode_strip(own, job, s, outputs[s]);
        } else {
          std::unique_lock lock(pipe.mutex);
          pipe.strip_done.wait(lock, [&] { return pipe.stop || pipe.ready[s]; });
          if (pipe.stop) break;
        }
        StripOutput &out = outputs[s];
        adler = adler32_combine(adler, out.adler, static_cast<z_off_t>(out.filtered));
        if (s + 1 == count) {
          uint8_t trailer[4];
          put32(trailer, static_cast<uint32_t>(adler));
          out.data.insert(out.data.end(), trailer, trailer + 4);
          out.crc = static_cast<uint32_t>(crc32_combine(out.crc, crc32_z(0, trailer, 4), 4));
        }
        emit_strip(sink, out);
        std::vector<uint8_t>().swap(out.data);
        const uint32_t rows =
            std::min<uint64_t>(uint64_t{s + 1} * job.plan.rows_per_strip, image.height);
        if (on_rows && !on_rows(rows)) throw Error(name + ": stopped");
        std::lock_guard lock(pipe.mutex);
        pipe.written = s + 1;
        pipe.strip_written.notify_all();
      }
    } catch (...) {
      pipe.fail(std::current_exception());
    }
  }  // workers joined
  if (pipe.failure) std::rethrow_exception(pipe.failure);

  emit_chunk(sink, "IEND", {}, chunk_crc("IEND", {}));
}

}  // namespace pngio::detail

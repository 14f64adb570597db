// Speed of the JPEG codec beside libjpeg-turbo's own TurboJPEG calls on the same file:
//   jpeg-bench IN.jpg [RUNS]
// Decodes IN.jpg to RGB, then encodes those pixels at quality 75, 4:2:0 (libvips' defaults
// for `vips copy in.jpg out.jpg`) on one thread and on every core, with Huffman tables
// standard and optimised. Prints the best of RUNS (5) timings of each; the pixel buffers are
// touched before timing, as the host's mapped rows are.
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "entropy_index.h"
#include "jpegio.h"
#include "stream.h"

namespace {

using Clock = std::chrono::steady_clock;

// Takes the minimum because other load on the machine can only lengthen a run. What fn assigns by
// reference survives from the last run, and callers use that afterwards. With runs at 0 or below
// fn is not called and 1e30 comes back.
double best_of(int runs, const std::function<void()> &fn) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

// The rate divides by seconds, so 24 megapixels in 0.1 s print as 100.0 ms and 240 Mpx/s. A bytes
// value of 0 leaves out the size column.
void row(const char *what, double seconds, double megapixels, size_t bytes = 0) {
  std::printf("%-46s %8.1f ms %8.0f Mpx/s", what, seconds * 1e3, megapixels / seconds);
  if (bytes != 0) std::printf(" %10zu bytes", bytes);
  std::printf("\n");
}

}  // namespace

// The steps share one pixel buffer and depend on their order: the decodes fill it, and the jpegio
// encodes then read it as their source.
int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: jpeg-bench IN.jpg [RUNS]\n");
    return 2;
  }
  const std::string path = argv[1];
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  std::ifstream in(path, std::ios::binary);
  // The whole file is held in memory, so no timing below includes disk reads.
  const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
  try {
    const jpegio::Header header = jpegio::open_jpeg_memory(file, path).header;
    const uint32_t w = header.width, h = header.height;
    const double mpx = double(w) * h / 1e6;
    std::printf("%s: %u x %u (%.1f Mpx), quality %u, %zu bytes, %u threads\n", path.c_str(), w, h,
                mpx, header.quality, file.size(), std::thread::hardware_concurrency());
    std::vector<uint8_t> pixels(size_t{w} * h * 3, 1);
    const jpegio::MutableImageView dst{w, h, 3, size_t{w} * 3, pixels};

    row("decode, jpegio (header + pixels)",
        best_of(runs,
                [&] {
                  // The reader is opened inside the timed function, so the header is parsed again
                  // in each run and decoding starts from a fresh reader.
                  jpegio::Reader reader = jpegio::open_jpeg_memory(file, path);
                  jpegio::decode(reader, dst);
                }),
        mpx);
    row("decode, jpegio, 1 thread",
        best_of(runs,
                [&] {
                  jpegio::Reader reader = jpegio::open_jpeg_memory(file, path);
                  jpegio::DecodeOptions one_thread;
                  one_thread.threads = 1;
                  jpegio::decode(reader, dst, one_thread);
                }),
        mpx);
    // What the parallel decode of a file without restart markers does first: the rows' starts
    // found by walking the Huffman codes on every core.
    if (header.restart_interval == 0 && !header.progressive) {
      // Splitting the stream and finding the scan stay outside the timings. Both results are
      // optional, and the two rows below are printed only if both are present.
      const std::optional<jpegio::detail::Stream> stream =
          jpegio::detail::split_stream(file, false);
      if (const auto scan = jpegio::detail::walkable_scan(file); scan && stream) {
        std::vector<uint8_t> data;
        // This step has to come before the walk: data keeps the bytes of its last run, and
        // index_mcu_rows takes them as input.
        row("  unstuff the coded data",
            best_of(runs, [&] { data = jpegio::detail::unstuff(stream->intervals[0]); }), mpx);
        for (unsigned threads : {1u, std::thread::hardware_concurrency()})
          row(threads == 1 ? "  walk the codes, 1 thread" : "  walk the codes, every core",
              best_of(runs, [&] { jpegio::detail::index_mcu_rows(data, scan->layout, threads); }),
              mpx);
      }
    }
    tjhandle tj = tjInitDecompress();
    row("decode, TurboJPEG tjDecompress2",
        best_of(runs,
                [&] {
                  // The pitch of 0 means packed rows of w * 3 bytes, the same layout as dst. A
                  // failure is printed and the timing goes on.
                  if (tjDecompress2(tj, file.data(), file.size(), pixels.data(), int(w), 0, int(h),
                                    TJPF_RGB, 0) != 0)
                    std::fprintf(stderr, "tjDecompress2: %s\n", tjGetErrorStr2(tj));
                }),
        mpx);
    tjDestroy(tj);

    const jpegio::ImageView src{w, h, 3, size_t{w} * 3, pixels};
    struct Setting {
      const char *what;
      unsigned threads;
      bool optimize;
    };
    // A thread count of 0 asks for every core, as the labels say; the last setting differs from
    // the first only in the optimised Huffman tables.
    for (const Setting s : {Setting{"encode q75 4:2:0, jpegio, 1 thread", 1, false},
                            Setting{"encode q75 4:2:0, jpegio, every core", 0, false},
                            Setting{"encode q75 4:2:0, jpegio, 1 thread, optimised", 1, true}}) {
      jpegio::EncodeOptions options;
      options.quality = 75;
      options.threads = s.threads;
      options.optimize_huffman = s.optimize;
      size_t size = 0;
      // The encoded result is a temporary, so releasing it is part of the timed run; only its size
      // is kept for the row.
      const double t = best_of(runs, [&] { size = jpegio::encode_jpeg(src, {}, options).size(); });
      row(s.what, t, mpx, size);
    }
    // A file of our own, with a restart marker every MCU row, decodes in bands.
    jpegio::EncodeOptions q90;
    q90.quality = 90;
    // This encode must come before restart_rows is set to 0, since the default is what puts in the
    // markers. The second encode is made for its size alone, and ours stays the input of the
    // decodes below.
    const std::vector<uint8_t> ours = jpegio::encode_jpeg(src, {}, q90);
    q90.restart_rows = 0;
    std::printf("q90 file: %zu bytes with a restart marker every MCU row, %zu without\n",
                ours.size(), jpegio::encode_jpeg(src, {}, q90).size());
    for (unsigned threads : {1u, 0u}) {
      jpegio::DecodeOptions options;
      options.threads = threads;
      row(threads == 1 ? "decode q90 with restarts, jpegio, 1 thread"
                       : "decode q90 with restarts, jpegio, every core",
          best_of(runs,
                  [&] {
                    jpegio::Reader reader = jpegio::open_jpeg_memory(ours, path);
                    jpegio::decode(reader, dst, options);
                  }),
          mpx);
    }
    tjhandle tc = tjInitCompress();
    unsigned long size = 0;
    // A null pointer with size 0 makes tjCompress2 allocate its own output buffer. Both are reset
    // in each run, and tjFree is inside the timing, so allocating and freeing count here as they
    // do for the vectors that encode_jpeg returns.
    const double t = best_of(runs, [&] {
      unsigned char *out = nullptr;
      size = 0;
      if (tjCompress2(tc, pixels.data(), int(w), 0, int(h), TJPF_RGB, &out, &size, TJSAMP_420, 75,
                      0) != 0)
        std::fprintf(stderr, "tjCompress2: %s\n", tjGetErrorStr2(tc));
      tjFree(out);
    });
    row("encode q75 4:2:0, TurboJPEG tjCompress2", t, mpx, size);
    tjDestroy(tc);
  } catch (const jpegio::Error &error) {
    // A jpegio error ends the benchmark with status 1, unlike a TurboJPEG error, which is printed
    // where it occurs and lets the run continue.
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}

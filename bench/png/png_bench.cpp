// Speed and size of the PNG codec beside ImageMagick writing the same pixels.
//
//   png-bench photo OUT.ppm [WIDTH HEIGHT]   a photograph-like test image
//   png-bench encode IMAGE.ppm OUT.png [THREADS [LEVEL]]
//   png-bench compare [--runs N] [--magick-runs N] IMAGE.ppm...
//   png-bench pipeline IN.png EMBOSSED.ppm    file work of PNG to PNG beside convert -shade
//   png-bench choices [--threads N] IMAGE.ppm  sizes and times per filter, strategy, level, strip
//   png-bench parts IN.png OUT.png...         inflate-only floor and decode of IN; decode and
//                                             encode of each OUT (vorn's results)
#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "pngio.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The best of RUNS timings of FN, in seconds.
double best_of(int runs, const std::function<void()> &fn) {
  // Starts above any real timing, so the first run replaces it; with no runs it is returned
  // unchanged.
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    fn();
    best = std::min(best, seconds_since(start));
  }
  return best;
}

// Accepts only P6 with a maximum of 255 and ends the program with status 2 on anything else. A
// comment line in the header is refused too, because reading a number fails at its '#'.
pngio::Image read_ppm(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  uint32_t width = 0, height = 0, maxval = 0;
  in >> magic >> width >> height >> maxval;
  // Exactly one whitespace byte separates the header from the pixels. Skipping all whitespace here
  // would also swallow leading pixel bytes that happen to have those values.
  in.get();
  if (!in || magic != "P6" || maxval != 255) {
    std::cerr << path << ": not an 8-bit binary PPM\n";
    std::exit(2);
  }
  pngio::Image image{width, height, 3, size_t{width} * 3, {}};
  image.pixels.resize(image.rowstride * height);
  in.read(reinterpret_cast<char *>(image.pixels.data()),
          static_cast<std::streamsize>(image.pixels.size()));
  if (!in) {
    std::cerr << path << ": truncated PPM\n";
    std::exit(2);
  }
  return image;
}

// Writes the pixel vector in one piece, so the image must have 3 channels and no row padding, as
// read_ppm and make_photo produce it.
void write_ppm(const std::string &path, const pngio::Image &image) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << image.width << " " << image.height << "\n255\n";
  out.write(reinterpret_cast<const char *>(image.pixels.data()),
            static_cast<std::streamsize>(image.pixels.size()));
}

// Mixes the bits so that neighbouring inputs give unrelated outputs. Each step can be reversed in
// 32 bits, so different inputs never collide; 0 maps to 0.
uint32_t hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352d;
  x ^= x >> 15;
  x *= 0x846ca68b;
  x ^= x >> 16;
  return x;
}

// Smooth noise: a random lattice every CELL pixels, bilinearly interpolated, in [-1, 1].
double value_noise(double x, double y, double cell, uint32_t seed) {
  const double fx = x / cell, fy = y / cell;
  const int ix = static_cast<int>(std::floor(fx)), iy = static_cast<int>(std::floor(fy));
  const double tx = fx - ix, ty = fy - iy;
  // Lattice values are hashed from their coordinates when needed instead of being stored, so
  // threads can compute pixels in any order without shared state. Dividing the 32-bit hash by
  // 2147483647.5 gives 0 to 2, and subtracting 1 shifts that to -1 to 1.
  auto at = [&](int gx, int gy) {
    return hash(static_cast<uint32_t>(gx) * 73856093u ^ static_cast<uint32_t>(gy) * 19349663u ^
                seed) /
               2147483647.5 -
           1.0;
  };
  // These weights have zero slope at both ends of a cell, which avoids visible creases along
  // lattice lines. A position of 0.25 becomes 0.0625 * 2.5 = 0.15625.
  const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
  const double top = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * sx;
  const double bottom = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * sx;
  return top + (bottom - top) * sy;
}

// Large soft shapes, texture at several scales, objects with hard edges, and sensor noise:
// what a photograph gives an encoder to work with.
pngio::Image make_photo(uint32_t width, uint32_t height) {
  // Every value below derives from hashes of coordinates and fixed seeds, so the same width and
  // height give the same image whatever the number of threads.
  pngio::Image image{width, height, 3, size_t{width} * 3, {}};
  image.pixels.resize(image.rowstride * height);
  struct Disc {
    double x, y, r;
    double colour[3];
  };
  std::vector<Disc> discs;
  for (uint32_t i = 0; i < 40; ++i) {
    const uint32_t h = hash(i * 7919 + 1);
    // Centres lie inside the image, though a disc may reach past its edge. At 6000 x 4000 the
    // radius runs from 20 to 769, since 6000 / 8 = 750 bounds the random part.
    discs.push_back(
        {double(h % width),
         double(hash(h) % height),
         20.0 + hash(h + 1) % (std::max(width, height) / 8),
         {double(hash(h + 2) % 200), double(hash(h + 3) % 200), double(hash(h + 4) % 200)}});
  }
  // hardware_concurrency may return 0 when the count is unknown; one worker is then used, as a row
  // step of 0 would never end.
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::jthread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    // Workers take interleaved rows: of 4 threads, number 1 writes rows 1, 5, 9 and so on. No row
    // has two writers, so no lock is needed. t is captured by value because the loop changes it
    // while workers run.
    workers.emplace_back([&, t] {
      for (uint32_t y = t; y < height; y += threads) {
        uint8_t *row = image.pixels.data() + size_t{y} * image.rowstride;
        for (uint32_t x = 0; x < width; ++x) {
          double c[3];
          for (int k = 0; k < 3; ++k) {
            // Seeds 1000, 2000 and 3000, plus 0 to 3 for the scale, make the channels and scales
            // vary independently. The four amplitudes add up to 120, so a channel stays within 0
            // to 240 before discs and grain.
            const uint32_t seed = 1000u * (k + 1);
            c[k] = 120 + 70 * value_noise(x, y, 900, seed) + 30 * value_noise(x, y, 211, seed + 1) +
                   14 * value_noise(x, y, 37, seed + 2) + 6 * value_noise(x, y, 6, seed + 3);
          }
          for (const Disc &d : discs) {
            const double dx = x - d.x, dy = y - d.y;
            if (dx * dx + dy * dy < d.r * d.r) {
              // Shades a disc from 0.5 at its top to 1.0 at its bottom. The mix below keeps 35% of
              // what lies beneath, so texture shows through, and where discs overlap the later one
              // in the list dominates.
              const double shade = 0.75 + 0.25 * (dy / d.r);
              for (int k = 0; k < 3; ++k) c[k] = 0.35 * c[k] + 0.65 * (d.colour[k] * shade + 25);
            }
          }
          // One hash per pixel serves all three channels, each taking four bits from a different
          // byte of it.
          const uint32_t n = hash(y * 40503u + x * 2654435761u);
          for (int k = 0; k < 3; ++k) {
            const double grain = ((n >> (8 * k)) & 15) - 7.5;  // about +-4 levels of noise
            row[3 * x + k] = static_cast<uint8_t>(std::clamp(c[k] + grain * 0.6, 0.0, 255.0));
          }
        }
      }
    });
  }
  // Destroying the jthreads joins them. This must happen before the return, or the image could be
  // handed over while rows are still being written.
  workers.clear();
  return image;
}

// The process id keeps simultaneous runs apart. Within one process the same name gives the same
// path, so a later write replaces the earlier file.
std::string temp_path(const std::string &name) {
  return (std::filesystem::temp_directory_path() /
          ("png-bench-" + std::to_string(getpid()) + "-" + name))
      .string();
}

size_t file_size(const std::string &path) {
  return std::filesystem::file_size(path);
}

// Returns the command's exit status, or -1 if it did not exit normally, so callers can treat any
// non-zero result as failure.
int run(const std::string &command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The timing covers both compression and writing the file. Each run overwrites path, which
// afterwards holds the last result for callers to measure or decode.
double encode_to_file(const pngio::Image &image, const pngio::WriteOptions &options,
                      const std::string &path, int runs) {
  return best_of(runs, [&] { pngio::write_png_file(path, pngio::view(image), options); });
}

// For each image, times both encoders, decodes both files with pngio, checks the pixels and prints
// a row; the thread timings are saved for a second table at the end. ImageMagick's time includes
// starting the process and reading the PPM, while pngio starts from pixels already in memory.
int compare(const std::vector<std::string> &paths, int runs, int magick_runs) {
  const unsigned all = std::max(1u, std::thread::hardware_concurrency());
  std::printf("machine: %u threads; best of %d runs (ImageMagick: %d)\n\n", all, runs, magick_runs);
  std::printf("%-12s %10s %10s %10s %10s %8s %8s %10s %10s\n", "image", "magick s", "magick MB",
              "pngio s", "pngio MB", "speed x", "size", "dec ours", "dec magick");
  const std::string ours = temp_path("ours.png"), theirs = temp_path("magick.png");
  std::vector<std::pair<std::string, std::vector<double>>> scaling;
  for (const std::string &path : paths) {
    const pngio::Image image = read_ppm(path);
    const double magick = best_of(magick_runs, [&] {
      if (run("convert '" + path + "' '" + theirs + "'") != 0) std::exit(1);
    });
    const double ours_s = encode_to_file(image, {}, ours, runs);
    const double decode_ours = best_of(runs, [&] { pngio::read_png(ours); });
    const double decode_theirs = best_of(runs, [&] { pngio::read_png(theirs); });
    // Both files must hold the pixels we started from.
    if (pngio::read_png(ours).pixels != image.pixels ||
        pngio::read_png(theirs).pixels != image.pixels) {
      std::fprintf(stderr, "%s: a file does not decode to the input's pixels\n", path.c_str());
      return 1;
    }
    // Sizes are taken here because the thread loop below writes to the same file again.
    const double ours_mb = file_size(ours) / 1e6, theirs_mb = file_size(theirs) / 1e6;
    const std::string name = std::filesystem::path(path).stem().string();
    // A speed above 1 means pngio was faster, and a size below 1 means its file is smaller. With 6
    // s against 0.5 s the speed column shows 12.0.
    std::printf("%-12s %10.3f %10.2f %10.3f %10.2f %8.1f %8.3f %10.3f %10.3f\n", name.c_str(),
                magick, theirs_mb, ours_s, ours_mb, magick / ours_s, ours_mb / theirs_mb,
                decode_ours, decode_theirs);
    std::fflush(stdout);
    std::vector<double> times;
    // The heading further down repeats this list, and columns match by position, so the two must
    // stay the same. One thread has to come first because times[0] is the base of the speed-up:
    // 2.0 s and then 0.5 s print as 4.0.
    for (unsigned threads : {1u, 2u, 4u, 8u, all}) {
      pngio::WriteOptions options;
      options.threads = threads;
      times.push_back(encode_to_file(image, options, ours, runs));
    }
    scaling.emplace_back(name, times);
  }
  std::printf("\nencode seconds by thread count (speed-up over 1 thread)\n%-12s", "image");
  for (unsigned threads : {1u, 2u, 4u, 8u, all}) std::printf(" %14u", threads);
  std::printf("\n");
  for (const auto &[name, times] : scaling) {
    std::printf("%-12s", name.c_str());
    for (double t : times) std::printf(" %7.3f (%4.1f)", t, times[0] / t);
    std::printf("\n");
  }
  std::filesystem::remove(ours);
  std::filesystem::remove(theirs);
  return 0;
}

// The file work of a PNG to PNG emboss: ImageMagick's whole run beside our decoding of the
// input and encoding of an embossed result, which is what the host adds to the filter's pass.
int pipeline(const std::string &input, const std::string &embossed, int runs, int magick_runs) {
  const std::string out = temp_path("pipeline.png");
  const double magick = best_of(magick_runs, [&] {
    if (run("convert '" + input + "' -shade 30x45 '" + out + "'") != 0) std::exit(1);
  });
  // Must be read before encode_to_file, which writes pngio's result over the same path.
  const size_t magick_size = file_size(out);
  const double decode = best_of(runs, [&] { pngio::read_png(input); });
  // The embossed pixels are loaded outside the timings, and the sum below leaves out the filter's
  // own work.
  const pngio::Image result = read_ppm(embossed);
  const double encode = encode_to_file(result, {}, out, runs);
  const double ours = decode + encode;
  std::printf("PNG to PNG, %s -> emboss:\n", input.c_str());
  std::printf("  ImageMagick convert -shade 30x45: %.3f s, %.2f MB\n", magick, magick_size / 1e6);
  std::printf("  pngio decode %.3f s + encode %.3f s = %.3f s, %.2f MB (%.3f of ImageMagick's)\n",
              decode, encode, ours, file_size(out) / 1e6, double(file_size(out)) / magick_size);
  // The remaining time is a quarter of ImageMagick's minus the file work: 8 s and 0.5 s leave 1.5
  // s. A negative number means the file work alone already exceeds that quarter.
  std::printf(
      "  ImageMagick / pngio file work: %.1f; at 4 times faster the pass and the host "
      "have %.3f s left\n",
      magick / ours, magick / 4 - ours);
  std::filesystem::remove(out);
  return 0;
}

// The numbers behind the encoder's defaults: filter, level and strip size.
int choices(const std::string &path, int runs, unsigned threads) {
  const pngio::Image image = read_ppm(path);
  const std::string out = temp_path("choice.png");
  const struct {
    const char *name;
    pngio::Filter filter;
  } filters[] = {{"adaptive", pngio::Filter::adaptive}, {"none", pngio::Filter::none},
                 {"sub", pngio::Filter::sub},           {"up", pngio::Filter::up},
                 {"average", pngio::Filter::average},   {"paeth", pngio::Filter::paeth}};
  std::printf("%-14s %6s %12s %10s %10s\n", "what", "level", "strip KiB", "seconds", "MB");
  // Takes the options by value, so setting the thread count leaves the caller's copy alone. Two
  // level fields exist, and the one printed belongs to the deflater in use.
  auto measure = [&](const char *name, pngio::WriteOptions options) {
    options.threads = threads;
    const double s = encode_to_file(image, options, out, runs);
    const int level =
        options.deflater == pngio::Deflater::isal ? options.isal_level : options.level;
    std::printf("%-14s %6d %12zu %10.3f %10.3f\n", name, level, options.strip_bytes / 1024, s,
                file_size(out) / 1e6);
    std::fflush(stdout);
  };
  for (const auto &f : filters) {
    // Options are built afresh for each measurement here and in the sweeps below, so no setting
    // carries over from one row to the next.
    pngio::WriteOptions options;
    options.filter = f.filter;
    measure(f.name, options);
  }
  const struct {
    const char *name;
    pngio::Strategy strategy;
  } strategies[] = {{"filtered", pngio::Strategy::filtered},
                    {"standard", pngio::Strategy::standard},
                    {"rle", pngio::Strategy::rle},
                    {"huffman", pngio::Strategy::huffman}};
  for (const auto &s : strategies) {
    for (int level : {1, 3, 4, 5, 6, 7, 9}) {
      pngio::WriteOptions options;
      options.deflater = pngio::Deflater::zlib;
      options.strategy = s.strategy;
      options.level = level;
      measure(s.name, options);
      if (s.strategy == pngio::Strategy::huffman) break;  // the level changes nothing
    }
  }
  // Sets the level without choosing a deflater, so these rows depend on the default deflater being
  // the one that reads isal_level.
  for (int level : {0, 1, 2, 3}) {
    pngio::WriteOptions options;
    options.isal_level = level;
    measure("isal", options);
  }
  for (const auto &f : filters) {
    pngio::WriteOptions options;
    options.deflater = pngio::Deflater::zlib;
    options.filter = f.filter;
    options.strategy = pngio::Strategy::rle;
    // The temporary string lives until the whole call has finished, so the pointer stays valid
    // while measure uses it.
    measure((std::string(f.name) + "/rle").c_str(), options);
  }
  for (size_t kib : {64, 256, 1024, 4096, 16384}) {
    pngio::WriteOptions options;
    options.strip_bytes = kib * 1024;
    measure("adaptive", options);
  }
  std::filesystem::remove(out);
  return 0;
}

// The image data of a PNG: its IDAT chunks' contents, joined.
std::vector<uint8_t> idat_stream(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint8_t> stream;
  // Starts after the 8-byte signature. A chunk is a 4-byte length, a 4-byte type, the data and a
  // 4-byte checksum, so the step is 12 plus the length: a 13-byte IHDR at 8 puts the next chunk at
  // 33.
  for (size_t at = 8; at + 12 <= file.size();) {
    // The length is stored with its most significant byte first.
    const uint32_t length = uint32_t{file[at]} << 24 | uint32_t{file[at + 1]} << 16 |
                            uint32_t{file[at + 2]} << 8 | file[at + 3];
    if (std::equal(file.begin() + at + 4, file.begin() + at + 8, "IDAT"))
      stream.insert(stream.end(), file.begin() + at + 8, file.begin() + at + 8 + length);
    at += 12 + size_t{length};
  }
  return stream;
}

// How fast the pieces of the PNG path go: the inflate of the input's image data alone (the
// floor for any decoder), pngio's decode, and its encode of the results.
int parts(const std::vector<std::string> &paths, int runs) {
  // The first path is the input whose image data both inflate timings use. The reader below is
  // opened just for the header, which gives the size to expect.
  const std::vector<uint8_t> stream = idat_stream(paths[0]);
  pngio::Reader probe = pngio::open_png(paths[0]);
  // Each row carries one filter byte ahead of its samples, counted here at one byte per channel.
  // For 6000 x 4000 RGB that is 18001 * 4000 = 72004000 bytes.
  const size_t raw = (size_t{probe.header.width} * probe.header.channels + 1) * probe.header.height;
  std::vector<uint8_t> out(raw + 1024);
  const double isal = best_of(runs, [&] {
    inflate_state state;
    isal_inflate_init(&state);
    // Tells ISA-L that the data has a zlib wrapper, as PNG's does. It must follow
    // isal_inflate_init, which resets the field.
    state.crc_flag = ISAL_ZLIB;
    state.next_in = const_cast<uint8_t *>(stream.data());
    state.avail_in = static_cast<uint32_t>(stream.size());
    state.next_out = out.data();
    state.avail_out = static_cast<uint32_t>(out.size());
    // The output count is checked as well as the status, so a stream that yields less than the
    // full image does not pass as a fast run.
    if (isal_inflate(&state) != ISAL_DECOMP_OK || state.total_out < raw) std::exit(1);
  });
  const double zlib = best_of(runs, [&] {
    // uncompress reads size as the room available and overwrites it with the bytes produced, so it
    // is set again for each run.
    uLongf size = out.size();
    if (uncompress(out.data(), &size, stream.data(), stream.size()) != Z_OK) std::exit(1);
  });
  std::printf("%-22s %8s %8s %10s\n", "what", "seconds", "MB/s", "bytes");
  // The rate is based on uncompressed bytes, while the last column shows the compressed size. 72
  // MB handled in 0.1 s print as 720 MB/s.
  auto line = [](const std::string &what, double s, double bytes, size_t size) {
    std::printf("%-22s %8.3f %8.0f %10zu\n", what.c_str(), s, bytes / s / 1e6, size);
  };
  line("inflate floor, ISA-L", isal, raw, stream.size());
  line("inflate, zlib", zlib, raw, stream.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string name = std::filesystem::path(paths[i]).stem().string();
    pngio::Image image;
    // The image of the last run is kept, and the encode below takes it as its source.
    const double decode = best_of(runs, [&] { image = pngio::read_png(paths[i]); });
    line("decode " + name, decode, image.pixels.size(), file_size(paths[i]));
    // The first path is the pipeline's input, so it is decoded but not encoded.
    if (i == 0) continue;
    const std::string out_path = temp_path("parts.png");
    const double encode = encode_to_file(image, {}, out_path, runs);
    line("encode " + name, encode, image.pixels.size(), file_size(out_path));
    std::filesystem::remove(out_path);
  }
  return 0;
}

int usage() {
  std::cerr << "usage: png-bench photo OUT.ppm [WIDTH HEIGHT]\n"
               "       png-bench encode IMAGE.ppm OUT.png [THREADS [LEVEL | isalLEVEL]]\n"
               "       png-bench compare [--runs N] [--magick-runs N] IMAGE.ppm...\n"
               "       png-bench pipeline [--runs N] [--magick-runs N] IN.png EMBOSSED.ppm\n"
               "       png-bench choices [--runs N] [--threads N] IMAGE.ppm\n"
               "       png-bench parts [--runs N] IN.png OUT.png...\n";
  return 2;
}

}  // namespace

// encode and photo take positional arguments and return early. The other commands share the option
// loop, which collects whatever it does not recognise as paths.
int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  const std::string command = args[0];
  args.erase(args.begin());
  if (command == "encode") {  // one run, for profilers and hyperfine
    if (args.size() < 2) return usage();
    pngio::WriteOptions options;
    if (args.size() > 2) options.threads = static_cast<unsigned>(std::stoul(args[2]));
    // LEVEL: a zlib level, or isal0 to isal3.
    if (args.size() > 3 && args[3].rfind("isal", 0) == 0)
      options.isal_level = std::stoi(args[3].substr(4));
    else if (args.size() > 3) {
      // A plain number selects zlib explicitly, whereas the isal form sets its level and leaves
      // the deflater at the default.
      options.deflater = pngio::Deflater::zlib;
      options.level = std::stoi(args[3]);
    }
    pngio::write_png_file(args[1], pngio::view(read_ppm(args[0])), options);
    return 0;
  }
  if (command == "photo") {
    if (args.size() != 1 && args.size() != 3) return usage();
    const uint32_t width = args.size() == 3 ? std::stoul(args[1]) : 6000;
    const uint32_t height = args.size() == 3 ? std::stoul(args[2]) : 4000;
    write_ppm(args[0], make_photo(width, height));
    return 0;
  }
  int runs = 3, magick_runs = 1;
  unsigned threads = 0;
  std::vector<std::string> paths;
  // Options may stand before, between or after the paths. One that comes last without a value
  // fails the i + 1 test and is taken as a path.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--runs" && i + 1 < args.size())
      runs = std::stoi(args[++i]);
    else if (args[i] == "--threads" && i + 1 < args.size())
      threads = static_cast<unsigned>(std::stoul(args[++i]));
    else if (args[i] == "--magick-runs" && i + 1 < args.size())
      magick_runs = std::stoi(args[++i]);
    else
      paths.push_back(args[i]);
  }
  if (paths.empty()) return usage();
  try {
    if (command == "compare") return compare(paths, runs, magick_runs);
    if (command == "pipeline" && paths.size() == 2)
      return pipeline(paths[0], paths[1], runs, magick_runs);
    if (command == "choices" && paths.size() == 1) return choices(paths[0], runs, threads);
    if (command == "parts") return parts(paths, runs);
  } catch (const pngio::Error &e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  // Reached by an unknown command, or by pipeline or choices with the wrong number of paths.
  return usage();
}

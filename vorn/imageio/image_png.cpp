#include "image_png.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <new>
#include <span>
#include <thread>

#include "pngio.h"
#include "prefault.h"
#include "validate.h"

namespace vorn {
namespace {

constexpr std::array<uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// The signature, the header chunk's length and type, its width, height, bit depth and
// colour type.
constexpr size_t kPeekBytes = 26;

// The name pngio's messages start with, taken off again (reason).
constexpr const char *kName = "input";

// Deflate turns 258 bytes into 2 bits at best: no stream expands further than this.
constexpr uint64_t kMaxDeflateRatio = 1032;

// The fewest bytes a PNG of this header can be: its filtered rows, deflated at the best
// ratio deflate has. 0 for a colour type that does not exist (the decoder refuses it).
uint64_t least_file_bytes(uint64_t width, uint64_t height, uint8_t depth, uint8_t colour) {
  static const uint8_t samples[7] = {1, 0, 3, 1, 2, 0, 4};
  if (colour > 6 || samples[colour] == 0) return 0;
  const uint64_t row_bytes = 1 + (width * samples[colour] * depth + 7) / 8;
  return height * row_bytes / kMaxDeflateRatio;
}

uint32_t big_endian(const uint8_t *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// pngio's messages start with the name it was given; vorn names the input itself.
std::string reason(const std::string &what, const std::string &name) {
  const std::string prefix = name + ": ";
  return what.rfind(prefix, 0) == 0 ? what.substr(prefix.size()) : what;
}

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

bool is_png(std::span<const uint8_t> start) {
  return start.size() >= kSignature.size() &&
         std::equal(kSignature.begin(), kSignature.end(), start.begin());
}

bool load_png_image(int fd, uint64_t file_size, std::span<const uint8_t> start, uint64_t max_pixels,
                    Image &image, std::string &error, double *decode_ms,
                    const RowProgress &on_rows) {
  bool stopped = false;  // on_rows said so
  auto t0 = std::chrono::steady_clock::now();
  if (decode_ms) *decode_ms = 0;
  // The size as the header states it, refused in the words every loading path uses; the
  // decoder checks the same limit again when it reads the header itself.
  if (start.size() >= kPeekBytes &&
      std::string_view(reinterpret_cast<const char *>(start.data()) + 12, 4) == "IHDR") {
    const uint64_t width = big_endian(start.data() + 16), height = big_endian(start.data() + 20);
    if (width * height > max_pixels) {
      error = "an image of " + std::to_string(width) + "x" + std::to_string(height) +
              " pixels is more than --max-pixels (" + std::to_string(max_pixels) + ")";
      return false;
    }
    // A file too small to hold its rows is cut short: refused before the drawable's memory
    // is taken, rather than after it has been faulted in.
    const uint64_t least = least_file_bytes(width, height, start[24], start[25]);
    if (file_size < least) {
      error = "damaged or truncated: its header claims " + std::to_string(width) + "x" +
              std::to_string(height) + " pixels, more than its " + std::to_string(file_size) +
              " bytes can hold";
      return false;
    }
  }
  // The same descriptor as everything else read of the file: from its start.
  if (lseek(fd, 0, SEEK_SET) != 0) {
    error = std::string("cannot be read: ") + std::strerror(errno);
    return false;
  }
  try {
    pngio::Reader reader = pngio::open_png_fd(fd, kName, {.max_pixels = max_pixels});
    const pngio::Header &h = reader.header;
    std::string why;
    if (!wire::valid_drawable(h.width, h.height, h.channels, 0, 0, static_cast<int32_t>(h.width),
                              static_cast<int32_t>(h.height), why)) {
      error = "too large: " + why;
      return false;
    }
    image.width = h.width;
    image.height = h.height;
    image.bpp = h.channels;
    if (!make_drawable_memory(image, error)) return false;
    std::jthread prepare = prepare_pages(image, PagePreparation::mapped);
    const size_t row = size_t{h.width} * h.channels;
    if (on_rows) {
      reader.on_rows = [&on_rows, &h, &stopped](uint32_t rows) {
        stopped = !on_rows(rows, h.height);
        return !stopped;
      };
    }
    pngio::read_pixels(reader, {h.width, h.height, h.channels, row,
                                std::span<uint8_t>(image.pixels.data, image.pixels.bytes)});
    prepare.join();  // all of it: a stop is only for a decoding that failed
  } catch (const pngio::Error &e) {
    error = stopped ? "interrupted while decoding" : reason(e.what(), kName);
    image.pixels.release();
    return false;
  } catch (const std::bad_alloc &) {
    error = memory_shortage(image, "to decode the image", ENOMEM);
    image.pixels.release();
    return false;
  } catch (const std::exception &e) {
    error = e.what();
    image.pixels.release();
    return false;
  }
  if (decode_ms) *decode_ms = ms_since(t0);
  image.has_selection = false;
  image.selection =
      Rect{0, 0, static_cast<int32_t>(image.width), static_cast<int32_t>(image.height)};
  return true;
}

namespace {

// Runs encode (pngio's write_png or encode_png) over the drawable on every core, with the
// level and row progress; false with the reason.
template <class Encode>
bool encode_with(const Image &image, int level, std::string &error, const RowProgress &on_rows,
                 Encode encode) {
  bool stopped = false;  // on_rows said so
  const size_t row = size_t{image.width} * image.bpp;
  pngio::ImageView view{image.width, image.height, image.bpp, row,
                        std::span<const uint8_t>(image.pixels.data, image.pixels.bytes)};
  try {
    // Every core: the output is the same bytes for any thread count.
    pngio::WriteOptions options{.threads = 0};
    if (level >= 0) options.level = level;
    pngio::RowsDone rows;
    if (on_rows) {
      rows = [&on_rows, &image, &stopped](uint32_t done) {
        stopped = !on_rows(done, image.height);
        return !stopped;
      };
    }
    encode(view, options, rows);
  } catch (const pngio::Error &e) {
    error = stopped ? "interrupted while encoding" : reason(e.what(), "output");
    return false;
  } catch (const std::bad_alloc &) {
    error = memory_shortage(image, "to encode the image", ENOMEM);
    return false;
  } catch (const std::exception &e) {
    error = e.what();
    return false;
  }
  return true;
}

}  // namespace

bool write_png_image(const Image &image, int fd, int level, std::string &error,
                     const RowProgress &on_rows) {
  return encode_with(
      image, level, error, on_rows,
      [fd](const pngio::ImageView &view, const pngio::WriteOptions &options,
           const pngio::RowsDone &rows) { pngio::write_png(fd, "output", view, options, rows); });
}

bool encode_png_image(const Image &image, int level, std::vector<uint8_t> &out, std::string &error,
                      const RowProgress &on_rows) {
  return encode_with(
      image, level, error, on_rows,
      [&out](const pngio::ImageView &view, const pngio::WriteOptions &options,
             const pngio::RowsDone &rows) { out = pngio::encode_png(view, options, rows); });
}

}  // namespace vorn

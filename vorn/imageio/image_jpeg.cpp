#include "image_jpeg.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <exception>
#include <new>
#include <system_error>
#include <thread>

#include "base/replace_file.h"
#include "base/signals.h"
#include "cpus.h"
#include "jpeg_support.h"
#include "jpegio.h"
#include "pixbuf_load.h"
#include "pngio.h"
#include "prefault.h"
#include "validate.h"

namespace vorn {
namespace {

// jpegio's messages start with the name it was given; vorn names the input itself.
constexpr const char *kName = "jpeg";

std::string reason(const std::string &what) {
  const std::string prefix = std::string(kName) + ": ";
  return what.rfind(prefix, 0) == 0 ? what.substr(prefix.size()) : what;
}

std::string subsampling_name(jpegio::Subsampling s) {
  switch (s) {
    case jpegio::Subsampling::none:
      return "";
    case jpegio::Subsampling::s444:
      return "4:4:4";
    case jpegio::Subsampling::s422:
      return "4:2:2";
    case jpegio::Subsampling::s420:
      return "4:2:0";
    case jpegio::Subsampling::s440:
      return "4:4:0";
    case jpegio::Subsampling::s411:
      return "4:1:1";
    case jpegio::Subsampling::other:
      return "other";
  }
  return "other";
}

}  // namespace

JpegLoad load_jpeg_image(std::span<const uint8_t> bytes, uint64_t max_pixels, unsigned threads,
                         Image &image, JpegFacts &facts, std::string &error, double *decode_ms,
                         const RowProgress &on_rows) {
  auto t0 = std::chrono::steady_clock::now();
  if (decode_ms) *decode_ms = 0;
  if (std::string why = jpeg_unsupported(bytes); !why.empty()) {
    error = "not supported: " + why;
    return JpegLoad::FAILED;
  }
  jpegio::Reader reader;
  try {
    // The caller keeps the bytes, and has read their metadata (read_metadata).
    reader = jpegio::open_jpeg_borrowed(bytes, kName, {.metadata = false});
  } catch (const std::exception &) {
    return JpegLoad::NOT_HERE;  // gdk-pixbuf's path names the fault in its own words
  }
  const jpegio::Header &h = reader.header;
  if (h.components != 1 && h.components != 3) return JpegLoad::NOT_HERE;
  if (uint64_t{h.width} * h.height > max_pixels) {
    error = "an image of " + std::to_string(h.width) + "x" + std::to_string(h.height) +
            " pixels is more than --max-pixels (" + std::to_string(max_pixels) + ")";
    return JpegLoad::FAILED;
  }
  if (std::string cut = more_than_the_bytes_hold("jpeg", h.width, h.height, bytes); !cut.empty()) {
    error = cut;
    return JpegLoad::FAILED;
  }
  std::string why;
  if (!wire::valid_drawable(h.width, h.height, 3, 0, 0, static_cast<int32_t>(h.width),
                            static_cast<int32_t>(h.height), why)) {
    error = "too large: " + why;
    return JpegLoad::FAILED;
  }
  if (const jpegio::Density &d = h.metadata.density; h.metadata.has_density && d.unit != 0) {
    const double scale = d.unit == 2 ? 2.54 : 1;
    facts.x_dpi = std::round(d.x * scale);
    facts.y_dpi = std::round(d.y * scale);
  }
  facts.subsampling = subsampling_name(h.subsampling);
  facts.quality = static_cast<int>(h.quality);  // what estimate_jpeg_quality reads, read once
  image.width = h.width;
  image.height = h.height;
  image.bpp = 3;
  if (!make_drawable_memory(image, error)) return JpegLoad::FAILED;
  try {
    // From three CPUs on, jpegio decodes in bands on every CPU (and first walks the codes of
    // a file without restart markers on all of them); on fewer, on one thread.
    const bool many = (threads != 0 ? std::min(threads, imagefile::cpus_allowed())
                                    : imagefile::cpus_allowed()) >= 3;
    jpegio::DecodeOptions options;
    options.threads = threads;
    // On many CPUs the shadow's copy is made beside the decode, row by row while each row is
    // in the cache, on the decoder's threads; make_shadow then has nothing left to do.
    std::string ignored;  // make_shadow tries again and says why
    if (many && make_shadow_memory(image, ignored))
      options.copy_into = std::span<uint8_t>(image.shadow.data, image.shadow.bytes);
    std::jthread prepare =
        prepare_pages(image, many ? PagePreparation::allocated : PagePreparation::mapped);
    bool stopped = false;  // on_rows said so
    if (on_rows) {
      options.on_rows = [&on_rows, &h, &stopped](uint32_t rows) {
        stopped = stopped || !on_rows(rows, h.height);
      };
    }
    options.stop_requested = [&stopped] { return stopped || interrupted(); };
    jpegio::decode(reader,
                   {h.width, h.height, 3, size_t{h.width} * 3,
                    std::span<uint8_t>(image.pixels.data, image.pixels.bytes)},
                   options);
    prepare.join();  // all of it: a stop is only for a decoding that failed
    image.shadow_is_copy = !options.copy_into.empty();
  } catch (const jpegio::Interrupted &) {
    error = "interrupted while decoding";
    image.pixels.release();
    return JpegLoad::FAILED;
  } catch (const jpegio::Error &e) {
    error = "damaged or truncated: " + reason(e.what());
    image.pixels.release();
    return JpegLoad::FAILED;
  } catch (const std::bad_alloc &) {
    error = memory_shortage(image, "to decode the image", ENOMEM);
    image.pixels.release();
    return JpegLoad::FAILED;
  } catch (const std::exception &e) {
    error = e.what();
    image.pixels.release();
    return JpegLoad::FAILED;
  }
  if (decode_ms) {
    *decode_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  return JpegLoad::DONE;
}

bool jpeg_encodes(const Image &image) {
  return image.bpp == 3;
}

bool encode_jpeg_image(const Image &image, const ImageInfo &kept, int quality, unsigned threads,
                       const BytesSink &sink, std::string &error, const RowProgress &on_rows,
                       const std::function<void()> &on_encoded) {
  if (on_rows && !on_rows(0, image.height)) {
    error = "interrupted while encoding";
    return false;
  }
  jpegio::Metadata metadata;
  if (kept.x_dpi > 0 && kept.y_dpi > 0) {
    metadata.has_density = true;
    metadata.density = {1, static_cast<uint16_t>(std::lround(std::fmin(kept.x_dpi, 65535))),
                        static_cast<uint16_t>(std::lround(std::fmin(kept.y_dpi, 65535)))};
  }
  jpegio::EncodeOptions options;
  options.quality = quality;
  options.threads = threads;
  // The encoder writes 4:2:0 or 4:4:4: a full-chroma input stays so, the rest is 4:2:0.
  options.subsampling =
      kept.subsampling == "4:4:4" ? jpegio::Subsampling::s444 : jpegio::Subsampling::s420;
  options.on_encoded = on_encoded;
  try {
    const size_t row = size_t{image.width} * 3;
    std::span<const uint8_t> pixels(image.pixels.data, image.pixels.bytes);
    // An all-grey drawable (what the emboss makes) is stored as one channel, as a PNG is:
    // the same luma at a third of the samples, and a grey profile fits it.
    options.grey = pngio::is_grey({image.width, image.height, 3, row, pixels});
    const jpegio::ImageView view{image.width, image.height, 3, row, pixels};
    jpegio::encode(view, metadata, options, sink, kName);
  } catch (const std::bad_alloc &) {
    error = memory_shortage(image, "to encode the image", ENOMEM);
    return false;
  } catch (const std::exception &e) {  // the encoder's, or the sink's
    error = reason(e.what());
    return false;
  }
  if (on_rows && !on_rows(image.height, image.height)) {
    error = "interrupted while encoding";
    return false;
  }
  return true;
}

bool write_jpeg_image(const Image &image, const ImageInfo &kept, int quality, unsigned threads,
                      int fd, std::string &error, const RowProgress &on_rows,
                      const std::function<void()> &on_encoded) {
  // Pieces (a restart interval each, tens of kilobytes) gather in one buffer that stays in
  // the cache, and go out a mebibyte at a time (base's write_all says why).
  constexpr size_t kBuffer = 1 << 20;
  std::vector<uint8_t> buffer;
  buffer.reserve(kBuffer);
  auto put = [fd](std::span<const uint8_t> bytes) {
    if (!write_all(fd, bytes.data(), bytes.size())) {
      throw std::system_error(errno, std::generic_category(), "cannot write");
    }
  };
  auto sink = [&](std::span<const uint8_t> piece) {
    if (buffer.size() + piece.size() > kBuffer) {
      put(buffer);
      buffer.clear();
    }
    if (piece.size() >= kBuffer) {
      put(piece);
    } else {
      buffer.insert(buffer.end(), piece.begin(), piece.end());
    }
  };
  if (!encode_jpeg_image(image, kept, quality, threads, sink, error, on_rows, on_encoded))
    return false;
  try {
    put(buffer);
  } catch (const std::system_error &e) {
    error = e.what();
    return false;
  }
  return true;
}

}  // namespace vorn

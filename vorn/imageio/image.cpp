#include "image.h"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "base/replace_file.h"
#include "base/signals.h"
#include "fd.h"
#include "image_jpeg.h"
#include "image_png.h"
#include "jpeg_quality.h"
#include "metadata.h"
#include "pixbuf_child.h"
#include "pixbuf_load.h"
#include "pixels.h"
#include "png_chunks.h"
#include "png_text.h"
#include "validate.h"

namespace vorn {

namespace {

std::string lower_extension(const std::string &path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

}  // namespace

uint64_t default_max_pixels() {
  // A run holds an image about three times (the decoded file, the drawable, its shadow) at
  // up to 4 bytes a pixel: a default that keeps that within the machine's memory.
  long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  uint64_t fits = pages > 0 && page > 0 ? uint64_t(pages) * uint64_t(page) / 12 : 0;
  return fits > 0 && fits < wire::kMaxPixels ? fits : wire::kMaxPixels;
}

uint64_t pixel_cap(uint64_t given) {
  uint64_t n = given ? given : default_max_pixels();
  return n < wire::kMaxPixels ? n : wire::kMaxPixels;
}

namespace {

// The input, opened once: every reader of it (the format probe, the chunks and metadata,
// the pixels) reads this one descriptor, so that a file renamed over the name meanwhile is
// never read in part. A FIFO or a pipe, which can be read only once, is copied whole into
// memory first (copied).
struct Input {
  wire::UniqueFd fd;
  uint64_t size = 0;
  bool copied = false;
};

wire::UniqueFd sealable_memfd() {
  return wire::UniqueFd(memfd_create("vorn-input", MFD_CLOEXEC | MFD_ALLOW_SEALING));
}

// Copies a stream into a memfd, up to the pixel cap's worth of file (four bytes a pixel, the
// most an uncompressed RGBA file needs) and room for its headers.
bool copy_stream(int from, uint64_t max_pixels, Input &input, std::string &error) {
  input.fd = sealable_memfd();
  input.copied = true;
  if (!input.fd) {
    error = std::string("cannot be kept: ") + std::strerror(errno);
    return false;
  }
  const uint64_t bound = max_pixels * 4 + (16u << 20);
  std::vector<uint8_t> piece(1 << 20);
  for (;;) {
    if (interrupted()) {
      error = "interrupted while reading";
      return false;
    }
    ssize_t n = read(from, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::string("cannot be read: ") + std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    input.size += static_cast<uint64_t>(n);
    if (input.size > bound) {
      error = "holds more than " + std::to_string(bound >> 20) +
              " MiB, more than an image within --max-pixels (" + std::to_string(max_pixels) +
              ") needs; not read further";
      return false;
    }
    if (!vorn::write_all(input.fd.get(), piece.data(), static_cast<size_t>(n))) {
      error = std::string("cannot be kept: ") + std::strerror(errno);
      return false;
    }
  }
}

bool open_input(const std::string &path, uint64_t max_pixels, Input &input, std::string &error) {
  wire::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
  struct stat st;
  if (!fd || fstat(fd.get(), &st) != 0) {
    error = std::string("cannot be read: ") + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    error = "cannot be read: it is a folder";
    return false;
  }
  if (S_ISREG(st.st_mode)) {
    input.fd = std::move(fd);
    input.size = static_cast<uint64_t>(st.st_size);
  } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode)) {
    if (!copy_stream(fd.get(), max_pixels, input, error)) return false;
  } else {
    error = "cannot be read: not a regular file";
    return false;
  }
  if (input.size == 0) {
    error = "is empty; expected an image";
    return false;
  }
  return true;
}

// The whole input in sealed shared memory, mapped read-only: what every parser reads, and
// the descriptor a decoder child maps (pixbuf_child.h). A copy of a file rather than a
// mapping of it, so that a file cut short by another process while vorn reads it is an
// error rather than a SIGBUS.
struct WholeFile {
  wire::UniqueFd fd;
  void *data = MAP_FAILED;
  size_t size = 0;
  WholeFile() = default;
  WholeFile(const WholeFile &) = delete;
  WholeFile &operator=(const WholeFile &) = delete;
  ~WholeFile() { release(); }
  // The memory goes: the mapping and the memfd (nothing else keeps it).
  void release() {
    if (data != MAP_FAILED) munmap(data, size);
    data = MAP_FAILED;
    size = 0;
    fd.reset();
  }
  std::span<const uint8_t> bytes() const {
    if (data == MAP_FAILED) return {};
    return {static_cast<const uint8_t *>(data), size};
  }
};

// Copies size bytes of a file into the memfd, in pieces so that Ctrl-C is heard while a
// large file is read.
bool copy_file(int from, int to, uint64_t size, std::string &error) {
  std::vector<uint8_t> piece;
  for (uint64_t got = 0; got < size;) {
    if (interrupted()) {
      error = "interrupted while reading";
      return false;
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size - got, 8 << 20));
    auto offset = static_cast<off_t>(got);
    ssize_t n = piece.empty() ? copy_file_range(from, &offset, to, nullptr, want, 0) : -1;
    if (n < 0 && piece.empty() && errno != EINTR) {
      // A kernel or file system that cannot copy between these two: through memory.
      piece.resize(1 << 20);
    }
    if (n < 0 && !piece.empty()) {
      n = pread(from, piece.data(), std::min(want, piece.size()), static_cast<off_t>(got));
      if (n > 0 && !vorn::write_all(to, piece.data(), static_cast<size_t>(n))) {
        error = std::string("cannot be kept: ") + std::strerror(errno);
        return false;
      }
    }
    if (n < 0 && errno == EINTR && !interrupted()) continue;
    if (n <= 0) {
      error = n < 0 ? std::string("cannot be read: ") + std::strerror(errno)
                    : "cannot be read: it was cut short while being read";
      return false;
    }
    got += static_cast<uint64_t>(n);
  }
  return true;
}

bool read_whole(const Input &input, WholeFile &whole, std::string &error) {
  if (input.copied) {
    whole.fd.reset(fcntl(input.fd.get(), F_DUPFD_CLOEXEC, 0));
  } else {
    whole.fd = sealable_memfd();
    if (whole.fd && !copy_file(input.fd.get(), whole.fd.get(), input.size, error)) return false;
  }
  // Sealed: neither this process nor a decoder child can change it under the mapping.
  if (!whole.fd || fcntl(whole.fd.get(), F_ADD_SEALS,
                         F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    error = std::string("cannot be kept: ") + std::strerror(errno);
    return false;
  }
  whole.size = static_cast<size_t>(input.size);
  whole.data = mmap(nullptr, whole.size, PROT_READ, MAP_SHARED, whole.fd.get(), 0);
  if (whole.data == MAP_FAILED) {
    error = std::string("cannot be read: out of memory (") + std::strerror(errno) + ")";
    return false;
  }
  return true;
}

// Copies a decoded pixbuf into the drawable's memory.
bool take_pixbuf(GdkPixbuf *pixbuf, Image &image, std::string &error) {
  int channels = gdk_pixbuf_get_n_channels(pixbuf);
  int width = gdk_pixbuf_get_width(pixbuf);
  int height = gdk_pixbuf_get_height(pixbuf);
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || (channels != 3 && channels != 4)) {
    error = "not an 8-bit RGB or RGBA image";
    return false;
  }
  std::string why;
  if (!wire::valid_drawable(width, height, channels, 0, 0, width, height, why)) {
    error = "too large: " + why;
    return false;
  }
  image.width = static_cast<uint32_t>(width);
  image.height = static_cast<uint32_t>(height);
  image.bpp = static_cast<uint32_t>(channels);
  const uint64_t row = uint64_t{image.width} * image.bpp;
  if (!make_drawable_memory(image, error)) return false;
  const uint8_t *src = gdk_pixbuf_read_pixels(pixbuf);
  const uint64_t stride = static_cast<uint64_t>(gdk_pixbuf_get_rowstride(pixbuf));
  for (uint64_t y = 0; y < image.height; ++y) {
    std::memcpy(image.pixels.data + y * row, src + y * stride, row);
  }
  return true;
}

double pixbuf_dpi(GdkPixbuf *pixbuf, const char *key) {
  const gchar *text = gdk_pixbuf_get_option(pixbuf, key);
  return text ? std::atof(text) : 0;
}

// The PNG path: its depth and resolution from the bytes, which then go (pngio reads the
// same descriptor itself, row by row); the pixels decoded straight into the drawable.
// bytes may be the file without its image data (read_png_without_image_data).
bool load_png(const Input &input, uint64_t max_pixels, std::vector<uint8_t> &bytes, Image &image,
              ImageInfo &info, std::string &error, double *decode_ms, const RowProgress &on_rows) {
  if (uint64_t width = 0, height = 0; png_size(bytes, width, height)) {
    std::string cut = width * height <= max_pixels
                          ? more_than_the_bytes_hold("png", width, height, bytes, input.size)
                          : "";
    if (!cut.empty()) {
      error = cut;
      return false;
    }
  }
  info.source_format = "png";
  info.source_depth = png_bit_depth(bytes);
  read_png_dpi(bytes, info.x_dpi, info.y_dpi);
  info.png_chunks = read_png_kept_chunks(bytes);
  std::vector<uint8_t> start(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 64));
  std::vector<uint8_t>().swap(bytes);
  if (!load_png_image(input.fd.get(), input.size, start, max_pixels, image, error, decode_ms,
                      on_rows)) {
    return false;
  }
  info.source_alpha = image.bpp == 4;
  return true;
}

// The pixbuf's pixels and what its loader says of them.
bool take_decoded(GdkPixbuf *pixbuf, Image &image, PixbufFacts &facts, std::string &error) {
  facts.has_alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  facts.x_dpi = pixbuf_dpi(pixbuf, "x-dpi");
  facts.y_dpi = pixbuf_dpi(pixbuf, "y-dpi");
  // exiv2 reads no HEIF or AVIF; their loaders hand the file's profile over themselves.
  if (const gchar *icc = gdk_pixbuf_get_option(pixbuf, "icc-profile")) {
    gsize size = 0;
    guchar *decoded = g_base64_decode(icc, &size);
    facts.icc.assign(decoded, decoded + size);
    g_free(decoded);
  }
  return take_pixbuf(pixbuf, image, error);
}

// Everything else: through gdk-pixbuf, which must decode the whole stream without an error;
// in a child process when this process cannot bound the loader (pixbuf_child.h). WHOLE
// holds the bytes (its descriptor for the child); decoded here, they go once the pixbuf is
// whole, before its pixels are copied: never the file, the pixbuf and the drawable at once.
bool load_other(WholeFile &whole, const ImageSettings &settings, uint64_t max_pixels, Image &image,
                ImageInfo &info, std::string &error, double *decode_ms) {
  auto t0 = std::chrono::steady_clock::now();
  const std::span<const uint8_t> bytes = whole.bytes();
  PixbufFacts facts;
  bool ok;
  if (!settings.decoder_program.empty() && decodes_in_child(bytes)) {
    ok = load_pixbuf_in_child(settings.decoder_program, whole.fd.get(), max_pixels, image, facts,
                              error, settings.on_rows);
    if (ok && facts.format == "jpeg") info.quality = estimate_jpeg_quality(bytes);
  } else {
    GdkPixbuf *pixbuf =
        load_pixbuf_bytes(bytes, max_pixels, error, &facts.format, settings.on_rows);
    if (pixbuf && facts.format == "jpeg") info.quality = estimate_jpeg_quality(bytes);
    whole.release();
    ok = pixbuf && take_decoded(pixbuf, image, facts, error);
    if (pixbuf) g_object_unref(pixbuf);
  }
  if (decode_ms) {
    *decode_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  info.source_format = facts.format;
  if (!ok) return false;
  // JPEG has no alpha; a CMYK JPEG still comes as RGBA. TIFF tells its own (read_metadata).
  if (info.source_format != "tiff") {
    info.source_alpha = info.source_format != "jpeg" && facts.has_alpha;
  }
  if (info.x_dpi <= 0 || info.y_dpi <= 0) {
    info.x_dpi = facts.x_dpi;
    info.y_dpi = facts.y_dpi;
  }
  if (info.icc.empty()) info.icc = std::move(facts.icc);
  return true;
}

bool is_jpeg(std::span<const uint8_t> bytes) {
  return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

// The JPEG path: decoded straight into the drawable, what gdk-pixbuf's path would say of
// the file kept (its quality, its JFIF resolution); NOT_HERE leaves the file to load_other.
JpegLoad load_jpeg(std::span<const uint8_t> bytes, uint64_t max_pixels, unsigned threads,
                   Image &image, ImageInfo &info, std::string &error, double *decode_ms,
                   const RowProgress &on_rows) {
  JpegFacts facts;
  JpegLoad done =
      load_jpeg_image(bytes, max_pixels, threads, image, facts, error, decode_ms, on_rows);
  if (done != JpegLoad::DONE) return done;
  info.source_format = "jpeg";
  info.source_alpha = false;
  info.quality = facts.quality;
  info.subsampling = facts.subsampling;
  if (info.x_dpi <= 0 || info.y_dpi <= 0) {
    info.x_dpi = facts.x_dpi;
    info.y_dpi = facts.y_dpi;
  }
  return done;
}

// What a loader did with an orientation before vorn sees the pixels, and what is left to
// turn them upright. gdk-pixbuf's TIFF loader has libtiff mirror them (orientation 2 to 4 all
// the way, 5 to 8 to a transpose or transverse); applied undoes that (mirrors undo
// themselves). HEIF and AVIF, whose loaders turn the picture by its own boxes, bring no EXIF
// orientation here (read_metadata reads JPEG, PNG, TIFF and WebP only).
struct Turned {
  int applied = 1, left = 1;
};

Turned loader_turned(const std::string &format, int orientation) {
  if (format == "tiff") {
    return {(orientation - 1) % 4 + 1, orientation < 5 ? 1 : orientation % 2 ? 5 : 7};
  }
  return {1, orientation};
}

Error file_error(std::string message) {
  return {interrupted() ? ErrorKind::INTERRUPTED : ErrorKind::FILE, std::move(message)};
}

bool load_any(const std::string &path, Image &image, ImageInfo &info, const ImageSettings &settings,
              std::string &error, double *decode_ms) {
  const uint64_t max_pixels = pixel_cap(settings.max_pixels);
  if (decode_ms) *decode_ms = 0;
  info = ImageInfo{};
  Input input;
  if (!open_input(path, max_pixels, input, error)) return false;
  // A PNG's image data is read by pngio alone: the metadata needs the other chunks only
  // (skeleton). Any other file is read whole.
  uint8_t start[8] = {};
  const bool png = pread(input.fd.get(), start, sizeof start, 0) == sizeof start && is_png(start);
  std::vector<uint8_t> skeleton;
  WholeFile whole;
  if (!(png && read_png_without_image_data(input.fd.get(), input.size, skeleton))) {
    if (!read_whole(input, whole, error)) return false;
    if (png) skeleton.assign(whole.bytes().begin(), whole.bytes().end());
  }
  // What the decoder skips is neither read nor carried.
  std::string warning = png ? dropped_chunks_text(drop_damaged_chunks(skeleton)) : "";
  if (const std::string large = png ? drop_oversized_png_text(skeleton) : ""; !large.empty()) {
    warning += (warning.empty() ? "" : "; ") + large;
  }
  const std::span<const uint8_t> file = png ? std::span<const uint8_t>(skeleton) : whole.bytes();
  std::string metadata_warning;
  read_metadata(file, info, metadata_warning);
  if (!metadata_warning.empty()) {
    warning += (warning.empty() ? "" : "; ") + metadata_warning;
  }
  // PNG goes the fast way, decoded straight into the drawable; the rest through gdk-pixbuf.
  bool ok;
  if (png) {
    ok = load_png(input, max_pixels, skeleton, image, info, error, decode_ms, settings.on_rows);
  } else if (JpegLoad jpeg = is_jpeg(file) ? load_jpeg(file, max_pixels, settings.threads, image,
                                                       info, error, decode_ms, settings.on_rows)
                                           : JpegLoad::NOT_HERE;
             jpeg != JpegLoad::NOT_HERE) {
    ok = jpeg == JpegLoad::DONE;
  } else {
    ok = load_other(whole, settings, max_pixels, image, info, error, decode_ms);  // file goes
  }
  if (!ok) return false;
  if (image.bpp == 4 && !info.source_alpha && !drop_alpha(image, error)) return false;
  if (info.orientation != 1) {
    const Turned t = loader_turned(info.source_format, info.orientation);
    if (!orient_upright(image, settings.auto_orient ? t.left : t.applied, error)) return false;
    info.oriented = settings.auto_orient;
  }
  if (info.source_depth > 8) {
    warning = "a " + std::to_string(info.source_depth) +
              "-bit image; it is filtered and written in 8 bits" +
              (warning.empty() ? "" : "; " + warning);
  }
  info.warning = warning;
  image.has_selection = false;
  image.selection =
      Rect{0, 0, static_cast<int32_t>(image.width), static_cast<int32_t>(image.height)};
  return true;
}

}  // namespace

bool load_image(const std::string &path, Image &image, ImageInfo &info,
                const ImageSettings &settings, Error &error, double *decode_ms) {
  std::string why;
  if (load_any(path, image, info, settings, why, decode_ms)) return true;
  error = file_error(why);
  return false;
}

uint64_t claimed_pixels(const std::string &path) {
  // A PNG's header is read here (gdk-pixbuf's loader wants more of the file first).
  // Only a regular file is looked at: a FIFO's bytes are the run's, not the batch's.
  uint8_t start[32] = {};
  wire::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  ssize_t got = pread(fd.get(), start, sizeof start, 0);
  uint64_t w = 0, h = 0;
  if (got > 0 && png_size(std::span<const uint8_t>(start, static_cast<size_t>(got)), w, h)) {
    return w * h;
  }
  int width = 0, height = 0;
  if (!gdk_pixbuf_get_file_info(path.c_str(), &width, &height) || width < 1 || height < 1) return 0;
  return static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
}

std::string writable_format_for(const std::string &path) {
  std::string ext = lower_extension(path);
  if (ext.empty()) return "";
  std::string found;
  GSList *formats = gdk_pixbuf_get_formats();
  for (GSList *l = formats; l && found.empty(); l = l->next) {
    auto *format = static_cast<GdkPixbufFormat *>(l->data);
    if (!gdk_pixbuf_format_is_writable(format)) continue;
    gchar **exts = gdk_pixbuf_format_get_extensions(format);
    for (gchar **e = exts; e && *e; ++e) {
      if (ext == *e) {
        gchar *name = gdk_pixbuf_format_get_name(format);
        found = name;
        g_free(name);
        break;
      }
    }
    g_strfreev(exts);
  }
  g_slist_free(formats);
  return found;
}

bool format_writable(const std::string &name) {
  bool found = false;
  GSList *formats = gdk_pixbuf_get_formats();
  for (GSList *l = formats; l && !found; l = l->next) {
    auto *format = static_cast<GdkPixbufFormat *>(l->data);
    gchar *format_name = gdk_pixbuf_format_get_name(format);
    found = gdk_pixbuf_format_is_writable(format) && name == format_name;
    g_free(format_name);
  }
  g_slist_free(formats);
  return found;
}

namespace {

// fd emptied, to be written from its start.
bool rewind(int fd, std::string &error) {
  if (lseek(fd, 0, SEEK_SET) == 0 && ftruncate(fd, 0) == 0) return true;
  error = std::string("cannot write: ") + std::strerror(errno);
  return false;
}

// The whole file into fd, from its start (base's write_all does the writing).
bool write_all(int fd, const std::vector<uint8_t> &bytes, std::string &error) {
  if (!rewind(fd, error)) return false;
  if (!vorn::write_all(fd, bytes.data(), bytes.size())) {
    error = std::string("cannot write: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool has_metadata(const ImageInfo &info) {
  return !info.icc.empty() || !info.png_chunks.empty() || !info.exif.empty() || !info.xmp.empty() ||
         !info.iptc.empty() || !info.comment.empty() || (info.x_dpi > 0 && info.y_dpi > 0);
}

// The quality a lossy output is written at: --quality, else a JPEG input's own, else 90.
int output_quality(const ImageInfo &info, const ImageSettings &settings) {
  return settings.quality > 0 ? settings.quality : info.quality > 0 ? info.quality : 90;
}

// Encodes with gdk-pixbuf into memory, with the quality and resolution the format takes.
bool encode_pixbuf(const Image &image, const ImageInfo &info, const ImageSettings &settings,
                   const std::string &format, std::vector<uint8_t> &out, std::string &error) {
  GdkPixbuf *pixbuf = gdk_pixbuf_new_from_data(
      image.pixels.data, GDK_COLORSPACE_RGB, image.bpp == 4, 8, static_cast<int>(image.width),
      static_cast<int>(image.height), static_cast<int>(image.width * image.bpp), nullptr, nullptr);
  std::vector<std::string> keys, values;
  if (format == "jpeg" || format == "webp") {
    keys.push_back("quality");
    values.push_back(std::to_string(output_quality(info, settings)));
  }
  if ((format == "jpeg" || format == "tiff") && info.x_dpi > 0 && info.y_dpi > 0) {
    keys.insert(keys.end(), {"x-dpi", "y-dpi"});
    values.push_back(std::to_string(std::lround(info.x_dpi)));
    values.push_back(std::to_string(std::lround(info.y_dpi)));
  }
  if (format == "webp" &&
      profile_fits(info.icc, false)) {  // exiv2 0.27 writes a WebP's profile wrongly
    gchar *base64 = g_base64_encode(info.icc.data(), info.icc.size());
    keys.push_back("icc-profile");
    values.push_back(base64);
    g_free(base64);
  }
  std::vector<char *> key_ptrs, value_ptrs;
  for (size_t k = 0; k < keys.size(); ++k) {
    key_ptrs.push_back(keys[k].data());
    value_ptrs.push_back(values[k].data());
  }
  key_ptrs.push_back(nullptr);
  value_ptrs.push_back(nullptr);
  // Piece by piece, so that a stop (Ctrl-C) is heard while a large image is encoded.
  struct Sink {
    std::vector<uint8_t> &out;
    const ImageSettings &settings;
    uint64_t height;
  } sink{out, settings, image.height};
  auto take = [](const gchar *data, gsize count, GError **gerror, gpointer p) -> gboolean {
    auto *s = static_cast<Sink *>(p);
    if (s->settings.on_rows && !s->settings.on_rows(0, s->height)) {
      g_set_error_literal(gerror, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                          "interrupted while encoding");
      return FALSE;
    }
    s->out.insert(s->out.end(), data, data + count);
    return TRUE;
  };
  out.clear();
  GError *gerror = nullptr;
  bool ok = gdk_pixbuf_save_to_callbackv(pixbuf, take, &sink, format.c_str(), key_ptrs.data(),
                                         value_ptrs.data(), &gerror);
  g_object_unref(pixbuf);
  if (!ok) error = gerror ? gerror->message : "gdk-pixbuf could not write it";
  g_clear_error(&gerror);
  return ok;
}

// Writes the image as format to fd: PNG by pngio's encoder, the rest by gdk-pixbuf; then
// the profile, metadata and resolution kept from the input.
bool write_image(const Image &image, const ImageInfo &kept, const ImageSettings &settings,
                 const std::string &format, int fd, std::string &error) {
  std::vector<uint8_t> bytes;
  const std::function<void()> encoded = [&settings] {
    if (settings.on_encoded) settings.on_encoded();
  };
  if (format == "jpeg" && jpeg_encodes(image)) {
    // JPEG goes the fast way too: bands on every core, straight from the drawable, and
    // straight into the file when there is no metadata to add.
    const int quality = output_quality(kept, settings);
    if (!has_metadata(kept)) {
      return rewind(fd, error) && write_jpeg_image(image, kept, quality, settings.threads, fd,
                                                   error, settings.on_rows, encoded);
    }
    // Address space only: the file grows without copies.
    bytes.reserve(image.pixels.bytes);
    auto into_bytes = [&bytes](std::span<const uint8_t> piece) {
      bytes.insert(bytes.end(), piece.begin(), piece.end());
    };
    if (!encode_jpeg_image(image, kept, quality, settings.threads, into_bytes, error,
                           settings.on_rows, encoded)) {
      return false;
    }
  } else if (format == "png") {
    // PNG goes the fast way: pngio's encoder on every core, straight into the temporary
    // file, or into memory first when chunks are to be added.
    if (!has_metadata(kept)) {
      if (!write_png_image(image, fd, settings.compression, error, settings.on_rows)) return false;
      encoded();
      return true;
    }
    if (!encode_png_image(image, settings.compression, bytes, error, settings.on_rows)) {
      return false;
    }
    encoded();
    if (kept.x_dpi > 0 && kept.y_dpi > 0) write_png_dpi(bytes, kept.x_dpi, kept.y_dpi);
    write_png_chunks(bytes, kept.png_chunks);  // its colours without a profile, its text
  } else if (!encode_pixbuf(image, kept, settings, format, bytes, error)) {
    return false;
  } else {
    encoded();
  }
  return write_metadata(bytes, kept, image.width, image.height, error) &&
         write_all(fd, bytes, error);
}

bool save_any(const Image &image, const ImageInfo &info, const ImageSettings &settings,
              const std::string &path, const std::string &format, std::string &error) {
  // A file replaced keeps its permission bits; a new one gets what the umask gives.
  struct stat st;
  const bool replaced = lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  mode_t mode = replaced ? st.st_mode & 07777 : new_file_mode();
  AtomicFile file;
  if (!atomic_begin(file, path, mode, error)) return false;
  // ...and its owner and group, where this user may give them (root; a group it is in): a
  // user's output that root replaces in a shared folder stays the user's to replace again.
  if (replaced && (st.st_uid != geteuid() || st.st_gid != getegid())) {
    if (fchown(file.fd(), st.st_uid, st.st_gid) != 0 &&
        fchown(file.fd(), static_cast<uid_t>(-1), st.st_gid) != 0) {
      // Neither: the file is this user's, as a new one would be.
    }
    if (fchmod(file.fd(), mode) != 0) {
      error = path + ": cannot set the new file's permissions: " + std::strerror(errno);
      return false;
    }
  }
  ImageInfo kept;  // --strip: nothing but the pixels
  if (!settings.strip) kept = info;
  // Written through the descriptor of the file made for it, never reopened by name.
  return write_image(image, kept, settings, format, file.fd(), error) && atomic_commit(file, error);
}

}  // namespace

bool encode_image(const Image &image, const ImageInfo &info, const ImageSettings &settings,
                  const std::string &format, int fd, Error &error) {
  ImageInfo kept;  // --strip: nothing but the pixels
  if (!settings.strip) kept = info;
  std::string why;
  if (write_image(image, kept, settings, format, fd, why)) return true;
  error = file_error(why);
  return false;
}

bool save_image(const Image &image, const ImageInfo &info, const ImageSettings &settings,
                const std::string &path, const std::string &format, Error &error) {
  std::string why;
  if (save_any(image, info, settings, path, format, why)) return true;
  error = file_error(why);
  return false;
}

}  // namespace vorn

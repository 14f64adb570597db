// Opening a PNG and decoding it into the caller's pixel layout: libspng checks the header and
// the chunks before the image data; the image data of 8-bit RGB and RGBA files without
// interlacing (what photographs and this project's own files are) goes to decode_image_data,
// everything else to libspng.
#include <spng.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "image_data.h"
#include "pngio.h"
#include "source.h"

namespace pngio {
namespace {

[[noreturn]] void fail(const std::string &name, const std::string &why) {
  throw Error(name + ": " + why);
}

// libspng's limits on the chunks it keeps (set in open_stream): a hostile file cannot make us
// hoard memory.
constexpr size_t kChunkLimit = size_t{1} << 24, kChunkCacheLimit = size_t{1} << 26;

std::string reason(int rc) {
  switch (rc) {
    case SPNG_IO_EOF:
    case SPNG_EOF:
      return "truncated: the file ends before the image is complete";
    case SPNG_IO_ERROR:
      return std::string("cannot read: ") + std::strerror(errno);
    case SPNG_ESIGNATURE:
      return "not a PNG file";
    case SPNG_EMEM:
      return "out of memory";
    case SPNG_ECHUNK_LIMITS:
      return "not supported: a chunk (or the text it inflates to) of more than " +
             std::to_string(kChunkLimit >> 20) + " MiB, or more than " +
             std::to_string(kChunkCacheLimit >> 20) + " MiB of chunks in all";
    case SPNG_EUSER_WIDTH:
    case SPNG_EUSER_HEIGHT:
      return "too large: its width or height is beyond the format's limit";
    default:
      return std::string("damaged PNG: ") + spng_strerror(rc);
  }
}

void check(const Reader &reader, int rc) {
  if (rc != 0) fail(reader.name, reason(rc));
}

constexpr uint32_t kMaxChunk = 0x7fffffff;
// Chunks before the image data beyond libspng's limits (set in open_stream) are left for it
// to read, and judge.
constexpr size_t kMaxAhead = kChunkCacheLimit;
constexpr uint32_t kMaxAheadChunk = kChunkLimit;
// The image data decoder's limits: ISA-L counts its output in 32 bits.
constexpr uint64_t kMaxImageData = 0xffff0000u;

uint32_t big_endian(const uint8_t *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// Reads past size bytes of the file; false at its end.
bool skip(ReadSource &source, uint64_t size) {
  std::array<uint8_t, 1 << 16> scratch;
  while (size > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, scratch.size()));
    if (std::fread(scratch.data(), 1, n, source.file) != n) return false;
    size -= n;
  }
  return true;
}

bool is_text(const uint8_t *type) {
  return std::equal(type, type + 4, "tEXt") || std::equal(type, type + 4, "zTXt") ||
         std::equal(type, type + 4, "iTXt");
}

int end_of(const ReadSource &source) {
  return std::ferror(source.file) ? SPNG_IO_ERROR : SPNG_IO_EOF;
}

// length bytes of the file, from where the read-ahead ends, for libspng: the file as it is,
// or without its text chunks once the scan has found the image data.
int read_file(ReadSource &source, uint8_t *out, size_t length) {
  while (length > 0) {
    if (source.head_at < source.head.size()) {
      const size_t n = std::min(length, source.head.size() - source.head_at);
      std::copy_n(source.head.begin() + static_cast<ptrdiff_t>(source.head_at), n, out);
      source.head_at += n;
      out += n;
      length -= n;
      continue;
    }
    if (source.without_text && source.chunk_left == 0) {
      if (std::fread(source.head.data(), 1, 8, source.file) != 8) return end_of(source);
      const uint64_t rest = uint64_t{big_endian(source.head.data())} + 4;
      if (is_text(source.head.data() + 4)) {
        if (!skip(source, rest)) return end_of(source);
        continue;
      }
      source.chunk_left = rest;
      source.head_at = 0;
      continue;
    }
    const size_t n = source.without_text
                         ? static_cast<size_t>(std::min<uint64_t>(length, source.chunk_left))
                         : length;
    if (std::fread(out, 1, n, source.file) != n) return end_of(source);
    if (source.without_text) source.chunk_left -= n;
    out += n;
    length -= n;
  }
  return 0;
}

// The decoder's input: first the bytes read ahead, then the rest of the file. Should libspng
// want more than the read-ahead while the image data is to be ours, the image data goes back
// to libspng.
int read_stream(spng_ctx *, void *user, void *dst, size_t length) {
  auto *source = static_cast<ReadSource *>(user);
  auto *out = static_cast<uint8_t *>(dst);
  const size_t from_prefix = std::min(length, source->prefix.size() - source->prefix_at);
  std::copy_n(source->prefix.begin() + static_cast<ptrdiff_t>(source->prefix_at), from_prefix, out);
  source->prefix_at += from_prefix;
  length -= from_prefix;
  if (length == 0) return 0;
  source->image_data_ours = false;
  return read_file(*source, out + from_prefix, length);
}

// Checks the signature ourselves: libspng reads it with the header in one go, and would call
// any short file truncated.
void check_signature(const std::string &name, ReadSource &source) {
  static constexpr std::array<uint8_t, 8> kSignature = {0x89, 'P',  'N',  'G',
                                                        '\r', '\n', 0x1a, '\n'};
  std::array<uint8_t, 8> signature{};
  const size_t got = std::fread(signature.data(), 1, 8, source.file);
  if (got < 8 && std::ferror(source.file))
    fail(name, std::string("cannot read: ") + std::strerror(errno));
  if (got == 0) fail(name, "not a PNG file: the file is empty");
  if (!std::equal(signature.begin(), signature.begin() + got, kSignature.begin()))
    fail(name, "not a PNG file");
  if (got < 8) fail(name, reason(SPNG_EOF));
  source.prefix.assign(signature.begin(), signature.end());
}

// Appends up to SIZE bytes of the file to the read-ahead; false when fewer were there.
bool read_ahead(ReadSource &source, size_t size) {
  const size_t at = source.prefix.size();
  source.prefix.resize(at + size);
  const size_t got = std::fread(source.prefix.data() + at, 1, size, source.file);
  source.prefix.resize(at + got);
  return got == size;
}

// Reads the chunks before the image data and the first image data chunk's length and type,
// without judging them (libspng does): only finding where the image data starts. Anything
// unusual (a short file, an end before any image data, huge chunks) leaves the rest of the
// file to libspng, which reads the same bytes. Text chunks are left out, here and (read_file)
// after the image data: libspng would only inflate and keep their text (a few kilobytes of
// zTXt can hold gigabytes), and their readers take them from the file.
void scan_to_image_data(ReadSource &source) {
  for (;;) {
    if (!read_ahead(source, 8)) return;
    const uint8_t *head = source.prefix.data() + source.prefix.size() - 8;
    const uint32_t length = big_endian(head);
    if (length > kMaxChunk) return;
    if (is_text(head + 4) && source.prefix.size() > 16) {  // after the header
      source.prefix.resize(source.prefix.size() - 8);
      if (!skip(source, uint64_t{length} + 4)) return;
      continue;
    }
    if (std::equal(head + 4, head + 8, "IDAT")) {
      source.first_idat_length = length;
      source.image_data_ours = true;
      source.without_text = true;
      source.chunk_left = uint64_t{length} + 4;
      return;
    }
    if (std::equal(head + 4, head + 8, "IEND") || length > kMaxAheadChunk ||
        source.prefix.size() + length + 4 > kMaxAhead)
      return;
    if (!read_ahead(source, size_t{length} + 4)) return;
  }
}

Reader open_stream(std::FILE *file, const std::string &name, const ReadOptions &options) {
  Reader reader;
  reader.name = name;
  reader.source.reset(new ReadSource);
  reader.source->file = file;
  check_signature(name, *reader.source);
  scan_to_image_data(*reader.source);
  reader.ctx.reset(spng_ctx_new(0));
  if (!reader.ctx) fail(name, "out of memory");
  spng_ctx *ctx = reader.ctx.get();
  // Like other decoders, skip ancillary chunks with a bad checksum rather than give up.
  spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
  spng_set_chunk_limits(ctx, kChunkLimit, kChunkCacheLimit);
  check(reader, spng_set_png_stream(ctx, read_stream, reader.source.get()));

  spng_ihdr ihdr{};
  check(reader, spng_get_ihdr(ctx, &ihdr));
  const uint64_t pixels = uint64_t{ihdr.width} * ihdr.height;
  if (options.max_pixels != 0 && pixels > options.max_pixels)
    fail(name, "too large: " + std::to_string(ihdr.width) + " x " + std::to_string(ihdr.height) +
                   " is " + std::to_string(pixels) + " pixels, more than the limit of " +
                   std::to_string(options.max_pixels));
  bool alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
               ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  if (!alpha) {
    spng_trns trns{};
    const int rc = spng_get_trns(ctx, &trns);  // reads the chunks before the image data
    if (rc == 0)
      alpha = true;
    else if (rc != SPNG_ECHUNKAVAIL)
      check(reader, rc);
  }
  reader.header = {ihdr.width, ihdr.height, alpha ? 4u : 3u, ihdr.interlace_method != 0};
  const uint64_t row = uint64_t{ihdr.width} * reader.header.channels + 1;
  const bool ours = ihdr.bit_depth == 8 && ihdr.interlace_method == 0 &&
                    ((ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR && !alpha) ||
                     ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA) &&
                    row * ihdr.height <= kMaxImageData;
  // libspng must have read (and checked) every byte before the image data.
  ReadSource &source = *reader.source;
  if (!ours || source.prefix_at != source.prefix.size()) source.image_data_ours = false;
  return reader;
}

}  // namespace

void SpngCtxDeleter::operator()(spng_ctx *ctx) const {
  spng_ctx_free(ctx);
}
void ReadSourceDeleter::operator()(ReadSource *source) const {
  std::fclose(source->file);
  delete source;
}

Reader open_png(const std::string &path, const ReadOptions &options) {
  std::FILE *file = std::fopen(path.c_str(), "rbe");
  if (!file) fail(path, std::string("cannot open: ") + std::strerror(errno));
  return open_stream(file, path, options);
}

Reader open_png_fd(int fd, const std::string &name, const ReadOptions &options) {
  const int copy = ::dup(fd);
  if (copy < 0) fail(name, std::string("cannot read: ") + std::strerror(errno));
  std::FILE *file = ::fdopen(copy, "rb");
  if (!file) {
    const int error = errno;
    ::close(copy);
    fail(name, std::string("cannot read: ") + std::strerror(error));
  }
  return open_stream(file, name, options);
}

void read_pixels(Reader &reader, MutableImageView dst) {
  const Header &h = reader.header;
  if (reader.done) fail(reader.name, "the pixels were read already");
  reader.done = true;
  if (dst.width != h.width || dst.height != h.height || dst.channels != h.channels)
    fail(reader.name, "the destination is " + std::to_string(dst.width) + " x " +
                          std::to_string(dst.height) + " with " + std::to_string(dst.channels) +
                          " channels, the image " + std::to_string(h.width) + " x " +
                          std::to_string(h.height) + " with " + std::to_string(h.channels));
  const size_t row = size_t{h.width} * h.channels;
  if (dst.rowstride < row || dst.pixels.size() < (size_t{h.height} - 1) * dst.rowstride + row)
    fail(reader.name, "the destination buffer is too small for the image");

  auto rows_done = [&reader](uint32_t rows) {
    if (reader.on_rows && !reader.on_rows(rows)) fail(reader.name, "stopped");
  };
  if (reader.source->image_data_ours) {
    detail::decode_image_data(*reader.source, reader.name, h, dst, reader.on_rows);
    return;
  }
  spng_ctx *ctx = reader.ctx.get();
  const int format = h.channels == 4 ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
  const int flags = h.channels == 4 ? SPNG_DECODE_TRNS : 0;
  if (!h.interlaced) {
    // Row by row, straight into the caller's rows whatever their stride.
    check(reader, spng_decode_image(ctx, nullptr, 0, format, flags | SPNG_DECODE_PROGRESSIVE));
    for (uint32_t y = 0; y < h.height; ++y) {
      const int rc = spng_decode_row(ctx, dst.pixels.data() + y * dst.rowstride, row);
      if (rc != 0 && !(rc == SPNG_EOI && y + 1 == h.height)) check(reader, rc);
      rows_done(y + 1);
    }
    // The rows can be complete before the last data chunk's checksum has been read: read on
    // to the end so that a damaged file is refused rather than decoded to wrong pixels.
    check(reader, spng_decode_chunks(ctx));
    return;
  }
  // An interlaced image decodes whole: packed at the start of the buffer, then each row moved
  // to its place, last first so that no row is overwritten before it moves.
  const size_t packed = row * h.height;
  check(reader, spng_decode_image(ctx, dst.pixels.data(), packed, format, flags));
  check(reader, spng_decode_chunks(ctx));
  if (dst.rowstride != row)
    for (uint32_t y = h.height; y-- > 1;)
      std::memmove(dst.pixels.data() + y * dst.rowstride, dst.pixels.data() + y * row, row);
  rows_done(h.height);
}

Image read_png(const std::string &path, const ReadOptions &options) {
  Reader reader = open_png(path, options);
  Image image;
  image.width = reader.header.width;
  image.height = reader.header.height;
  image.channels = reader.header.channels;
  image.rowstride = size_t{image.width} * image.channels;
  image.pixels.resize(image.rowstride * image.height);
  read_pixels(reader, {image.width, image.height, image.channels, image.rowstride, image.pixels});
  return image;
}

}  // namespace pngio

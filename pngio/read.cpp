// Decoding with libspng into the caller's pixel layout.
#include <spng.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "pngio.h"

namespace pngio {
namespace {

[[noreturn]] void fail(const std::string &name, const std::string &why) {
  throw Error(name + ": " + why);
}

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

}  // namespace

struct ReadSource {
  std::FILE *file = nullptr;
  std::array<uint8_t, 8> signature{};
  size_t signature_left = 0;  // signature bytes not yet handed to the decoder
};

namespace {

// The decoder's input: first the signature, which check_signature has read already, then the
// rest of the file.
int read_stream(spng_ctx *, void *user, void *dst, size_t length) {
  auto *source = static_cast<ReadSource *>(user);
  auto *out = static_cast<uint8_t *>(dst);
  const size_t from_signature = std::min(length, source->signature_left);
  std::copy_n(source->signature.end() - source->signature_left, from_signature, out);
  source->signature_left -= from_signature;
  length -= from_signature;
  if (length == 0 || std::fread(out + from_signature, 1, length, source->file) == length) return 0;
  return std::ferror(source->file) ? SPNG_IO_ERROR : SPNG_IO_EOF;
}

// Checks the signature ourselves: libspng reads it with the header in one go, and would call
// any short file truncated.
void check_signature(const std::string &name, ReadSource &source) {
  static constexpr std::array<uint8_t, 8> kSignature = {0x89, 'P',  'N',  'G',
                                                        '\r', '\n', 0x1a, '\n'};
  const size_t got = std::fread(source.signature.data(), 1, 8, source.file);
  if (got < 8 && std::ferror(source.file))
    fail(name, std::string("cannot read: ") + std::strerror(errno));
  if (got == 0) fail(name, "not a PNG file: the file is empty");
  if (!std::equal(source.signature.begin(), source.signature.begin() + got, kSignature.begin()))
    fail(name, "not a PNG file");
  if (got < 8) fail(name, reason(SPNG_EOF));
  source.signature_left = 8;
}

Reader open_stream(std::FILE *file, const std::string &name, const ReadOptions &options) {
  Reader reader;
  reader.name = name;
  reader.source.reset(new ReadSource{file});
  check_signature(name, *reader.source);
  reader.ctx.reset(spng_ctx_new(0));
  if (!reader.ctx) fail(name, "out of memory");
  spng_ctx *ctx = reader.ctx.get();
  // Like other decoders, skip ancillary chunks with a bad checksum rather than give up.
  spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
  // Text and other metadata chunks stay small: a hostile file cannot make us hoard memory.
  spng_set_chunk_limits(ctx, size_t{1} << 24, size_t{1} << 26);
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

  spng_ctx *ctx = reader.ctx.get();
  const int format = h.channels == 4 ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
  const int flags = h.channels == 4 ? SPNG_DECODE_TRNS : 0;
  if (!h.interlaced) {
    // Row by row, straight into the caller's rows whatever their stride.
    check(reader, spng_decode_image(ctx, nullptr, 0, format, flags | SPNG_DECODE_PROGRESSIVE));
    for (uint32_t y = 0; y < h.height; ++y) {
      const int rc = spng_decode_row(ctx, dst.pixels.data() + y * dst.rowstride, row);
      if (rc != 0 && !(rc == SPNG_EOI && y + 1 == h.height)) check(reader, rc);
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

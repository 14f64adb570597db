// pngio's reader against libspng's own decode: for any bytes, pngio (its own image data path
// for 8-bit RGB and RGBA files without interlacing: ISA-L inflate and the vector unfilter;
// libspng for the rest) and libspng decoding the whole buffer at once, into the format pngio
// says it yields (RGB8, or RGBA8 with the transparency chunk applied), both refuse the file
// or both give the same pixels.
#include <spng.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "pngio.h"

namespace {

constexpr uint64_t kCap = 1 << 20;

struct Decoded {
  uint32_t width = 0, height = 0, channels = 0;
  std::vector<uint8_t> pixels;
  bool operator==(const Decoded &) const = default;
};

std::optional<Decoded> pngio_decode(const uint8_t *data, size_t size) {
  const int fd = memfd_create("fuzz-png", MFD_CLOEXEC);
  if (fd < 0) __builtin_trap();
  if (write(fd, data, size) != static_cast<ssize_t>(size) || lseek(fd, 0, SEEK_SET) != 0)
    __builtin_trap();
  std::optional<Decoded> out;
  try {
    pngio::Reader reader = pngio::open_png_fd(fd, "fuzz.png", {.max_pixels = kCap});
    const pngio::Header h = reader.header;
    Decoded d{h.width, h.height, h.channels, {}};
    d.pixels.resize(size_t{h.width} * h.height * h.channels);
    pngio::read_pixels(reader,
                       {h.width, h.height, h.channels, size_t{h.width} * h.channels, d.pixels});
    out = std::move(d);
  } catch (const pngio::Error &) {
  }
  close(fd);
  return out;
}

struct CtxFree {
  void operator()(spng_ctx *ctx) const { spng_ctx_free(ctx); }
};

// libspng on the whole buffer, set up as pngio sets it up (ancillary chunks with a bad
// checksum skipped, the same chunk limits).
std::optional<Decoded> spng_decode(const uint8_t *data, size_t size) {
  std::unique_ptr<spng_ctx, CtxFree> owner(spng_ctx_new(0));
  spng_ctx *ctx = owner.get();
  if (ctx == nullptr) __builtin_trap();
  spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
  spng_set_chunk_limits(ctx, size_t{1} << 24, size_t{1} << 26);
  if (spng_set_png_buffer(ctx, data, size) != 0) return std::nullopt;
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx, &ihdr) != 0) return std::nullopt;
  if (uint64_t{ihdr.width} * ihdr.height > kCap) return std::nullopt;
  bool alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
               ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  if (!alpha) {
    spng_trns trns{};
    const int rc = spng_get_trns(ctx, &trns);
    if (rc == 0)
      alpha = true;
    else if (rc != SPNG_ECHUNKAVAIL)
      return std::nullopt;
  }
  Decoded d{ihdr.width, ihdr.height, alpha ? 4u : 3u, {}};
  d.pixels.resize(size_t{d.width} * d.height * d.channels);
  if (spng_decode_image(ctx, d.pixels.data(), d.pixels.size(),
                        alpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8, alpha ? SPNG_DECODE_TRNS : 0) != 0)
    return std::nullopt;
  // What follows the image data, to the end chunk.
  if (spng_decode_chunks(ctx) != 0) return std::nullopt;
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  try {
    const std::optional<Decoded> ours = pngio_decode(data, size);
    const std::optional<Decoded> theirs = spng_decode(data, size);
    if (ours.has_value() != theirs.has_value()) __builtin_trap();
    if (ours && !(*ours == *theirs)) __builtin_trap();
  } catch (const std::bad_alloc &) {
  }
  return 0;
}

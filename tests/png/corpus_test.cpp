// The png_decode fuzz target's seeds and the findings kept among them, replayed: pngio's
// reader (its own image data path where the file is 8-bit RGB or RGBA without interlacing)
// refuses what libspng's own decode of the whole file refuses, or gives the same pixels.
#include <spng.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "png_test_support.h"

namespace {

struct Decoded {
  uint32_t width = 0, height = 0, channels = 0;
  std::vector<uint8_t> pixels;
  bool operator==(const Decoded &) const = default;
};

std::optional<Decoded> with_pngio(const std::string &path) {
  try {
    const pngio::Image image = pngio::read_png(path, {.max_pixels = 1 << 22});
    return Decoded{image.width, image.height, image.channels, image.pixels};
  } catch (const pngio::Error &) {
    return std::nullopt;
  }
}

struct CtxFree {
  void operator()(spng_ctx *ctx) const { spng_ctx_free(ctx); }
};

// libspng set up as pngio sets it up, decoding the whole file at once.
std::optional<Decoded> with_spng(const std::vector<uint8_t> &file) {
  std::unique_ptr<spng_ctx, CtxFree> owner(spng_ctx_new(0));
  spng_ctx *ctx = owner.get();
  spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
  spng_set_chunk_limits(ctx, size_t{1} << 24, size_t{1} << 26);
  spng_ihdr ihdr{};
  if (spng_set_png_buffer(ctx, file.data(), file.size()) != 0 || spng_get_ihdr(ctx, &ihdr) != 0 ||
      uint64_t{ihdr.width} * ihdr.height > (1 << 22))
    return std::nullopt;
  bool alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
               ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_trns trns{};
  if (!alpha) {
    const int rc = spng_get_trns(ctx, &trns);
    if (rc != 0 && rc != SPNG_ECHUNKAVAIL) return std::nullopt;
    alpha = rc == 0;
  }
  Decoded d{ihdr.width, ihdr.height, alpha ? 4u : 3u, {}};
  d.pixels.resize(size_t{d.width} * d.height * d.channels);
  if (spng_decode_image(ctx, d.pixels.data(), d.pixels.size(),
                        alpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8,
                        alpha ? SPNG_DECODE_TRNS : 0) != 0 ||
      spng_decode_chunks(ctx) != 0)
    return std::nullopt;
  return d;
}

TEST(FuzzCorpus, RefusedOrDecodedAsLibspngDecodes) {
  std::vector<std::filesystem::path> files;
  for (const auto &entry : std::filesystem::directory_iterator(PNGTEST_CORPUS_DIR))
    files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 20u);
  for (const auto &path : files) {
    SCOPED_TRACE(path.filename().string());
    const std::optional<Decoded> ours = with_pngio(path.string());
    const std::optional<Decoded> theirs = with_spng(pngtest::read_bytes(path.string()));
    EXPECT_EQ(ours.has_value(), theirs.has_value());
    if (ours && theirs) {
      EXPECT_TRUE(*ours == *theirs);
    }
  }
}

}  // namespace

// The reader: every kind of PNG comes out as the 8-bit RGB(A) that its samples say, and bad
// files fail with the path and the reason.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>

#include "png_test_support.h"
#include "pngio.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put32(Bytes &out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void chunk(Bytes &out, const char *type, const Bytes &data) {
  put32(out, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put32(out,
        static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// A plain PNG written independently of the encoder under test: filter type 0 on every row,
// one zlib stream, the given ancillary chunks before the image data.
Bytes tiny_png(uint32_t width, uint32_t height, uint8_t depth, uint8_t color_type,
               const std::vector<Bytes> &rows,
               const std::vector<std::pair<const char *, Bytes>> &extra = {}) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  put32(ihdr, width);
  put32(ihdr, height);
  ihdr.insert(ihdr.end(), {depth, color_type, 0, 0, 0});
  chunk(out, "IHDR", ihdr);
  for (const auto &[type, data] : extra) chunk(out, type, data);
  Bytes raw;
  for (const Bytes &row : rows) {
    raw.push_back(0);
    raw.insert(raw.end(), row.begin(), row.end());
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes z(size);
  EXPECT_EQ(compress(z.data(), &size, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
  z.resize(size);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", {});
  return out;
}

struct Fixture {
  const char *name;
  Bytes file;
  uint32_t channels;
  Bytes expected;  // packed RGB(A)
};

std::vector<Fixture> fixtures() {
  std::vector<Fixture> f;
  // 3 x 2 of every colour type and depth, with the samples and what they decode to.
  f.push_back({"grey8",
               tiny_png(3, 2, 8, 0, {{0, 127, 255}, {1, 2, 3}}),
               3,
               {0, 0, 0, 127, 127, 127, 255, 255, 255, 1, 1, 1, 2, 2, 2, 3, 3, 3}});
  // 1-, 2- and 4-bit grey scale to the full range.
  f.push_back(
      {"grey1", tiny_png(3, 1, 1, 0, {{0b10100000}}), 3, {255, 255, 255, 0, 0, 0, 255, 255, 255}});
  f.push_back(
      {"grey2", tiny_png(3, 1, 2, 0, {{0b00011011}}), 3, {0, 0, 0, 85, 85, 85, 170, 170, 170}});
  f.push_back({"grey4", tiny_png(2, 1, 4, 0, {{0x1f}}), 3, {17, 17, 17, 255, 255, 255}});
  // 16 bits keep their high byte.
  f.push_back({"grey16",
               tiny_png(2, 1, 16, 0, {{0x12, 0x34, 0xff, 0x01}}),
               3,
               {0x12, 0x12, 0x12, 0xff, 0xff, 0xff}});
  f.push_back({"rgb16",
               tiny_png(1, 1, 16, 2, {{0xab, 0xcd, 0x01, 0x02, 0x80, 0xff}}),
               3,
               {0xab, 0x01, 0x80}});
  f.push_back({"rgba16", tiny_png(1, 1, 16, 6, {{1, 2, 3, 4, 5, 6, 7, 8}}), 4, {1, 3, 5, 7}});
  f.push_back({"grey_alpha",
               tiny_png(2, 1, 8, 4, {{10, 20, 30, 40}}),
               4,
               {10, 10, 10, 20, 30, 30, 30, 40}});
  f.push_back({"rgb", tiny_png(2, 1, 8, 2, {{1, 2, 3, 4, 5, 6}}), 3, {1, 2, 3, 4, 5, 6}});
  f.push_back(
      {"rgba", tiny_png(1, 2, 8, 6, {{1, 2, 3, 4}, {5, 6, 7, 8}}), 4, {1, 2, 3, 4, 5, 6, 7, 8}});
  const Bytes palette = {10, 20, 30, 40, 50, 60, 70, 80, 90};
  f.push_back({"palette",
               tiny_png(3, 1, 8, 3, {{2, 0, 1}}, {{"PLTE", palette}}),
               3,
               {70, 80, 90, 10, 20, 30, 40, 50, 60}});
  f.push_back({"palette4",
               tiny_png(3, 1, 4, 3, {{0x21, 0x00}}, {{"PLTE", palette}}),
               3,
               {70, 80, 90, 40, 50, 60, 10, 20, 30}});
  // Transparency chunks give an alpha channel.
  f.push_back({"palette_trns",
               tiny_png(3, 1, 8, 3, {{2, 0, 1}}, {{"PLTE", palette}, {"tRNS", {0, 128}}}),
               4,
               {70, 80, 90, 255, 10, 20, 30, 0, 40, 50, 60, 128}});
  f.push_back({"grey_trns",
               tiny_png(2, 1, 8, 0, {{5, 6}}, {{"tRNS", {0, 6}}}),
               4,
               {5, 5, 5, 255, 6, 6, 6, 0}});
  f.push_back({"rgb_trns",
               tiny_png(2, 1, 8, 2, {{1, 2, 3, 4, 5, 6}}, {{"tRNS", {0, 4, 0, 5, 0, 6}}}),
               4,
               {1, 2, 3, 255, 4, 5, 6, 0}});
  // Gamma is not applied: pixels stay as stored.
  f.push_back({"gamma",
               tiny_png(1, 1, 8, 2, {{100, 150, 200}}, {{"gAMA", {0, 0, 0xb1, 0x8f}}}),
               3,
               {100, 150, 200}});
  return f;
}

TEST(Reader, DecodesEveryColourTypeAndDepth) {
  pngtest::ScratchDir dir;
  for (const Fixture &f : fixtures()) {
    SCOPED_TRACE(f.name);
    const std::string path = dir.file(std::string(f.name) + ".png");
    pngtest::write_bytes(path, f.file);
    const pngio::Image image = pngio::read_png(path);
    EXPECT_EQ(image.channels, f.channels);
    EXPECT_EQ(image.rowstride, size_t{image.width} * image.channels);
    EXPECT_EQ(image.pixels, f.expected);
  }
}

// An interlaced copy made by ImageMagick decodes to the same pixels, into packed rows and into
// rows with padding.
TEST(Reader, DecodesInterlacedFilesIntoAnyRowstride) {
  pngtest::ScratchDir dir;
  for (uint32_t channels : {3u, 4u}) {
    const pngio::Image image = pngtest::make_image(
        61, 37, channels, channels == 4 ? pngtest::Content::translucent : pngtest::Content::photo);
    const std::string plain = dir.file("plain.png"), interlaced = dir.file("adam7.png");
    pngio::write_png_file(plain, pngio::view(image));
    ASSERT_EQ(pngtest::run(std::string(PNGTEST_CONVERT) + " " + plain +
                           " -interlace PNG -define png:color-type=" +
                           (channels == 4 ? "6 " : "2 ") + interlaced),
              0);
    const auto bytes = pngtest::read_bytes(interlaced);
    ASSERT_EQ(bytes[28], 1) << "not interlaced";

    for (const std::string &path : {plain, interlaced}) {
      SCOPED_TRACE(path);
      pngio::Reader reader = pngio::open_png(path);
      EXPECT_EQ(reader.header.width, 61u);
      EXPECT_EQ(reader.header.height, 37u);
      EXPECT_EQ(reader.header.channels, channels);
      const size_t stride = 61 * channels + 9;
      std::vector<uint8_t> pixels(stride * 37, 0xee);
      pngio::read_pixels(reader, {61, 37, channels, stride, pixels});
      const pngio::ImageView got{61, 37, channels, stride, pixels};
      EXPECT_EQ(pngtest::packed(got, channels), image.pixels);
    }
  }
}

TEST(Reader, ReadsFromADescriptor) {
  pngtest::ScratchDir dir;
  const pngio::Image image = pngtest::make_image(20, 10, 4, pngtest::Content::translucent);
  const std::string path = dir.file("in.png");
  pngio::write_png_file(path, pngio::view(image));
  const std::string command = "cat " + path + " |";
  std::FILE *pipe = ::popen(("cat " + path).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  pngio::Reader reader = pngio::open_png_fd(fileno(pipe), "standard input");
  std::vector<uint8_t> pixels(20 * 10 * 4);
  pngio::read_pixels(reader, {20, 10, 4, 80, pixels});
  reader = {};
  ::pclose(pipe);
  EXPECT_EQ(pixels, image.pixels);
}

// Some writers put all the image data in one chunk; the reader's limits on chunk sizes are for
// metadata only.
TEST(Reader, ReadsImageDataInOneLargeChunk) {
  pngtest::ScratchDir dir;
  const pngio::Image image = pngtest::make_image(3000, 2000, 3, pngtest::Content::noise);
  pngio::WriteOptions one_strip;
  one_strip.strip_bytes = size_t{1} << 30;
  one_strip.deflater = pngio::Deflater::zlib;
  one_strip.level = 0;  // 18 MB in one chunk, above the 16 MiB limit for other chunks
  const std::string path = dir.file("one.png");
  pngio::write_png_file(path, pngio::view(image), one_strip);
  EXPECT_EQ(pngio::read_png(path).pixels, image.pixels);
}

void expect_error(const std::string &path, const pngio::ReadOptions &options,
                  const std::string &message) {
  try {
    pngio::read_png(path, options);
    ADD_FAILURE() << path << ": no error, expected " << message;
  } catch (const pngio::Error &e) {
    EXPECT_EQ(std::string(e.what()).rfind(path + ": " + message, 0), 0u) << e.what();
  }
}

TEST(Reader, RefusesBadFilesNamingThePathAndTheReason) {
  pngtest::ScratchDir dir;
  const pngio::Image image = pngtest::make_image(120, 90, 3, pngtest::Content::photo);
  pngio::WriteOptions small_strips;
  small_strips.strip_bytes = 4000;  // several image data chunks
  const Bytes good = pngio::encode_png(pngio::view(image), small_strips);
  auto file = [&](const std::string &name, const Bytes &bytes) {
    const std::string path = dir.file(name);
    pngtest::write_bytes(path, bytes);
    return path;
  };
  auto cut = [&](size_t size) { return Bytes(good.begin(), good.begin() + size); };
  const std::string truncated = "truncated: the file ends before the image is complete";

  expect_error(dir.file("missing.png"), {}, "cannot open: No such file or directory");
  expect_error(file("empty.png", {}), {}, "not a PNG file: the file is empty");
  expect_error(file("text.png", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'}), {},
               "not a PNG file");
  expect_error(file("gif.png", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}), {},
               "not a PNG file");
  for (size_t size : {size_t{5}, size_t{20}, size_t{40}, good.size() / 2, good.size() - 30}) {
    SCOPED_TRACE(size);
    expect_error(file("cut.png", cut(size)), {}, truncated);
  }

  // The pixel limit, with the header alone: nothing of the image is read or allocated.
  expect_error(file("big.png", good), {.max_pixels = 120 * 90 - 1},
               "too large: 120 x 90 is 10800 pixels, more than the limit of 10799");
  EXPECT_NO_THROW(pngio::read_png(file("exact.png", good), {.max_pixels = 120 * 90}));
  Bytes huge = tiny_png(1, 1, 8, 2, {{0, 0, 0}});
  huge.resize(33);  // signature and header only
  for (int i : {16, 17, 18, 19, 20, 21, 22, 23}) huge[i] = 0;
  huge[17] = 0x01, huge[18] = 0x86, huge[19] = 0xa0;  // width 100000
  huge[21] = 0x01, huge[22] = 0x86, huge[23] = 0xa0;  // height 100000
  const uLong crc = crc32(0, huge.data() + 12, 17);
  for (int i = 0; i < 4; ++i) huge[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  expect_error(
      file("huge.png", huge), {.max_pixels = 100000000},
      "too large: 100000 x 100000 is 10000000000 pixels, more than the limit of 100000000");

  Bytes bad_crc = good;
  bad_crc[29] ^= 0xff;  // the header chunk's checksum
  expect_error(file("crc.png", bad_crc), {}, "damaged PNG: ");
  Bytes bad_data = good;
  for (size_t i = 60; i < 90; ++i) bad_data[i] ^= 0x5a;  // inside the first data chunk
  // Its checksum no longer matches either way: a damaged file, never a crash.
  expect_error(file("data.png", bad_data), {}, "damaged PNG: ");
  Bytes bad_last_crc = good;
  bad_last_crc[good.size() - 13] ^= 0xff;  // the last data chunk's checksum, just before IEND
  expect_error(file("last.png", bad_last_crc), {}, "damaged PNG: ");
}

// Files in the shape the image data decoder meets (8-bit RGB or RGBA), written independently
// of the encoder: RAW holds the filtered rows, in zlib's stream cut into image data chunks of
// PIECE bytes, followed by the chunks in AFTER and the end chunk (unless END is false).
Bytes rgb_png(uint32_t width, uint32_t height, uint8_t color_type, const Bytes &raw, size_t piece,
              const std::vector<std::pair<const char *, Bytes>> &after = {}, bool end = true,
              const std::function<void(Bytes &)> &edit_stream = {}) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  put32(ihdr, width);
  put32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, color_type, 0, 0, 0});
  chunk(out, "IHDR", ihdr);
  chunk(out, "tEXt", {'a', 0, 'b'});
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes z(size);
  EXPECT_EQ(compress(z.data(), &size, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
  z.resize(size);
  if (edit_stream) edit_stream(z);
  for (size_t at = 0; at < z.size(); at += piece) {
    chunk(out, "IDAT", Bytes(z.begin() + at, z.begin() + std::min(z.size(), at + piece)));
    if (piece == 1 && at % 7 == 0) chunk(out, "IDAT", {});  // empty chunks are valid too
  }
  for (const auto &[type, data] : after) chunk(out, type, data);
  if (end) chunk(out, "IEND", {});
  return out;
}

// Filtered rows of IMAGE, row y with filter type types[y % types.size()], in plain C.
Bytes filtered_rows(const pngio::Image &image, const std::vector<uint8_t> &types) {
  const size_t n = size_t{image.width} * image.channels;
  const unsigned bpp = image.channels;
  Bytes raw;
  const Bytes zeros(n);
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t *row = image.pixels.data() + y * image.rowstride;
    const uint8_t *prior = y ? row - image.rowstride : zeros.data();
    const uint8_t type = types[y % types.size()];
    raw.push_back(type);
    for (size_t i = 0; i < n; ++i) {
      const int a = i >= bpp ? row[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
      const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      const int predicted[] = {0, a, b, (a + b) / 2, pa <= pb && pa <= pc ? a : pb <= pc ? b : c};
      raw.push_back(static_cast<uint8_t>(row[i] - predicted[type]));
    }
  }
  return raw;
}

// Images small enough to be unfiltered on the reading thread and large enough for a second,
// every filter type on every row pattern, the image data cut into chunks of many sizes:
// the pixels come back, in any rowstride.
TEST(Reader, DecodesImageDataOfEveryFilterAndChunkSize) {
  pngtest::ScratchDir dir;
  const std::string path = dir.file("in.png");
  const struct {
    uint32_t width, height;
    size_t piece;
  } sizes[] = {{1, 1, 1}, {7, 5, 1}, {61, 37, 100}, {700, 400, 1 << 16}, {3, 30000, 1 << 20}};
  const std::vector<std::vector<uint8_t>> patterns = {{0}, {1}, {2}, {3}, {4}, {4, 3, 2, 1, 0}};
  for (const auto &size : sizes) {
    for (uint32_t channels : {3u, 4u}) {
      const pngio::Image image = pngtest::make_image(
          size.width, size.height, channels,
          channels == 4 ? pngtest::Content::translucent : pngtest::Content::photo);
      for (const auto &types : patterns) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height << ", " << channels
                                        << " channels, first type " << int{types[0]});
        pngtest::write_bytes(path, rgb_png(size.width, size.height, channels == 4 ? 6 : 2,
                                           filtered_rows(image, types), size.piece));
        pngio::Reader reader = pngio::open_png(path);
        const size_t stride = size_t{size.width} * channels + 5;
        std::vector<uint8_t> pixels(stride * size.height, 0xee);
        pngio::read_pixels(reader, {size.width, size.height, channels, stride, pixels});
        EXPECT_EQ(pngtest::packed({size.width, size.height, channels, stride, pixels}, channels),
                  image.pixels);
        if (size.width == 700 && types.size() > 1) {
          EXPECT_EQ(pngtest::decode_with_gdk_pixbuf(path, channels), image.pixels);
        }
      }
    }
  }
}

// Damage in the image data of such files, on the reading thread and on the second one.
TEST(Reader, RefusesDamagedImageData) {
  pngtest::ScratchDir dir;
  for (uint32_t height : {5u, 400u}) {
    const uint32_t width = 700;
    SCOPED_TRACE(height);
    const pngio::Image image = pngtest::make_image(width, height, 3, pngtest::Content::photo);
    const Bytes raw = filtered_rows(image, {4, 3, 1});
    const size_t stride = size_t{width} * 3 + 1;
    Bytes bad_type = raw;
    bad_type[(height - 1) * stride] = 5;
    const Bytes short_data(raw.begin(), raw.end() - 1);
    auto flip = [](size_t from_end) {
      return [from_end](Bytes &z) { z[z.size() - from_end] ^= 0x10; };
    };
    const std::string last_row = std::to_string(height - 1);
    const struct {
      const char *name;
      Bytes file;
      const char *message;
    } cases[] = {
        {"bad filter type", rgb_png(width, height, 2, bad_type, 4096),
         "damaged PNG: row "},  // the row number follows
        {"short", rgb_png(width, height, 2, short_data, 4096),
         "damaged PNG: the image data ends before the image is complete"},
        {"checksum", rgb_png(width, height, 2, raw, 4096, {}, true, flip(1)),
         "damaged PNG: the image data's checksum does not match"},
        {"zlib header",
         rgb_png(width, height, 2, raw, 4096, {}, true, [](Bytes &z) { z[0] = 0x79; }),
         "damaged PNG: the image data's zlib header is invalid"},
        {"deflate", rgb_png(width, height, 2, raw, 4096, {}, true, [](Bytes &z) { z[2] |= 0x06; }),
         "damaged PNG: the image data is not a valid deflate stream"},
        {"no end", rgb_png(width, height, 2, raw, 4096, {}, false),
         "truncated: the file ends before the image is complete"},
        {"split data", rgb_png(width, height, 2, raw, 4096, {{"tEXt", {'a', 0}}, {"IDAT", {}}}),
         "damaged PNG: image data chunks are not consecutive"},
        {"critical after", rgb_png(width, height, 2, raw, 4096, {{"ABCD", {1}}}),
         "damaged PNG: a critical chunk after the image data: ABCD"},
    };
    for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      const std::string path = dir.file("bad.png");
      pngtest::write_bytes(path, c.file);
      expect_error(path, {}, c.message);
    }
    // A bad checksum in an image data chunk, in the middle and in the last, and in the end
    // chunk.
    const Bytes good = rgb_png(width, height, 2, raw, 4096);
    for (size_t crc_at : {size_t{33 + 15 + 8 + 4096}, good.size() - 16, good.size() - 1}) {
      Bytes bad = good;
      bad[crc_at] ^= 1;
      const std::string path = dir.file("crc.png");
      pngtest::write_bytes(path, bad);
      expect_error(path, {}, "damaged PNG: ");
    }
  }
}

// What other decoders accept, so do we: bytes after the stream's end in the last chunk, more
// image data than the rows need, an ancillary chunk with a bad checksum after the image data,
// a file that ends in the end chunk's checksum.
TEST(Reader, AcceptsHarmlessOddities) {
  pngtest::ScratchDir dir;
  const pngio::Image image = pngtest::make_image(700, 400, 4, pngtest::Content::translucent);
  const Bytes raw = filtered_rows(image, {4, 2});
  Bytes more = raw;
  more.insert(more.end(), raw.begin(), raw.begin() + 100000);
  Bytes bad_text;
  chunk(bad_text, "tEXt", {'k', 0, 'v'});
  const struct {
    const char *name;
    Bytes file;
  } cases[] = {
      {"trailing bytes", rgb_png(700, 400, 6, raw, 1 << 20, {}, true,
                                 [](Bytes &z) {
                                   z.insert(z.end(), {0, 0, 0});
                                 })},
      {"more data", rgb_png(700, 400, 6, more, 5000)},
      {"bad ancillary checksum",
       [&] {
         Bytes file = rgb_png(700, 400, 6, raw, 5000, {{"tEXt", {'k', 0, 'v'}}});
         file[file.size() - 12 - 4 - 1] ^= 1;  // the text chunk's checksum
         return file;
       }()},
      // The image is whole; libspng takes such a file too, on its own path as well.
      {"end chunk's checksum missing",
       [&] {
         Bytes file = rgb_png(700, 400, 6, raw, 5000);
         file.resize(file.size() - 4);
         return file;
       }()},
      {"end chunk's checksum cut short",
       [&] {
         Bytes file = rgb_png(700, 400, 6, raw, 5000);
         file.resize(file.size() - 1);
         return file;
       }()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("odd.png");
    pngtest::write_bytes(path, c.file);
    EXPECT_EQ(pngio::read_png(path).pixels, image.pixels);
  }
}

TEST(Reader, RefusesADestinationThatDoesNotFit) {
  pngtest::ScratchDir dir;
  const pngio::Image image = pngtest::make_image(10, 10, 3, pngtest::Content::photo);
  const std::string path = dir.file("in.png");
  pngio::write_png_file(path, pngio::view(image));
  std::vector<uint8_t> pixels(1000);
  const struct {
    pngio::MutableImageView dst;
    const char *message;
  } cases[] = {
      {{10, 10, 4, 40, pixels},
       "the destination is 10 x 10 with 4 channels, the image 10 x 10 with 3"},
      {{11, 10, 3, 33, pixels},
       "the destination is 11 x 10 with 3 channels, the image 10 x 10 with 3"},
      {{10, 10, 3, 29, pixels}, "the destination buffer is too small for the image"},
      {{10, 10, 3, 30, std::span(pixels).first(299)},
       "the destination buffer is too small for the image"},
  };
  for (const auto &c : cases) {
    pngio::Reader reader = pngio::open_png(path);
    try {
      pngio::read_pixels(reader, c.dst);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const pngio::Error &e) {
      EXPECT_EQ(std::string(e.what()), path + ": " + c.message);
    }
  }
}

}  // namespace

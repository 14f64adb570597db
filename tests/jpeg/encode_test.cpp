// The encoder: bands encoded on several threads and joined give the file a one-piece encode
// gives, the options and markers it is given, and clear errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <vector>

#include "jpeg_test_support.h"

namespace {

using jpegio::EncodeOptions;
using jpegio::Subsampling;
using jpegtest::make_image;

// The shape of an image and the options that decide its bytes. The thread count is left out
// because the test varies it itself and expects it to change nothing.
struct BandCase {
  uint32_t width, height, channels;
  Subsampling subsampling;
  unsigned restart_rows;
  int quality;
};

class BandedEncode : public testing::TestWithParam<BandCase> {};

// The quantised coefficients do not depend on the bands, so the joined file decodes to the
// same pixels as a one-piece encode with the same restart interval; here it is even the same
// file, byte for byte.
TEST_P(BandedEncode, DecodesToTheOnePieceEncodesPixels) {
  const BandCase c = GetParam();
  const auto image = make_image(c.width, c.height, c.channels, c.width + c.height);
  EncodeOptions options;
  options.subsampling = c.subsampling;
  options.restart_rows = c.restart_rows;
  options.quality = c.quality;
  options.threads = 1;
  const auto one_piece = jpegio::encode_jpeg(image.view(), {}, options);
  const auto expected = jpegtest::decode_bytes(one_piece);
  // 64 threads outnumber the restart intervals of each shape below; the most is 38, from 300 rows
  // in blocks 8 rows high. The encoder must then make fewer bands than it was offered threads.
  for (unsigned threads : {2u, 3u, 5u, 16u, 64u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    options.threads = threads;
    const auto banded = jpegio::encode_jpeg(image.view(), {}, options);
    const auto decoded = jpegtest::decode_bytes(banded);
    // Follows from equal bytes, but is checked on its own: if only the byte comparison fails, the
    // joined file is different yet still shows the same picture.
    EXPECT_EQ(decoded.bytes, expected.bytes);
    EXPECT_EQ(banded, one_piece);
    const auto header = jpegio::open_jpeg_memory(banded, "banded").header;
    // The joined header must state the height of the whole image, not that of one band.
    EXPECT_EQ(header.height, c.height);
    EXPECT_FALSE(header.progressive);
  }
}

// RST markers are numbered 0 to 7 and then start over. The last shape has 38 intervals of 8 rows,
// so a band that counted its markers from 0 instead of from its place in the file would break the
// sequence.
INSTANTIATE_TEST_SUITE_P(Shapes, BandedEncode,
                         testing::Values(BandCase{64, 160, 3, Subsampling::s420, 1, 90},
                                         BandCase{61, 157, 3, Subsampling::s420, 1, 75},
                                         BandCase{61, 157, 3, Subsampling::s444, 1, 98},
                                         BandCase{33, 203, 3, Subsampling::s420, 3, 50},
                                         BandCase{40, 99, 1, Subsampling::s420, 1, 90},
                                         BandCase{40, 99, 1, Subsampling::s444, 2, 20},
                                         // More than eight intervals: the RST numbers wrap.
                                         BandCase{17, 300, 3, Subsampling::s444, 1, 85}));

TEST(Encode, OptimisedHuffmanTablesDecodeToTheSamePixels) {
  const auto image = make_image(90, 70, 3);
  EncodeOptions options;
  const auto plain = jpegio::encode_jpeg(image.view(), {}, options);
  options.optimize_huffman = true;
  const auto optimised = jpegio::encode_jpeg(image.view(), {}, options);
  // Tables fitted to this image take fewer bits than the standard ones. Huffman coding is
  // lossless, so the pixels must still match exactly and not just closely.
  EXPECT_LT(optimised.size(), plain.size());
  EXPECT_EQ(jpegtest::decode_bytes(optimised).bytes, jpegtest::decode_bytes(plain).bytes);
}

TEST(Encode, WritesTheSubsamplingAndQualityAsked) {
  const auto image = make_image(48, 32, 3);
  struct Case {
    Subsampling subsampling;
    int quality;
  };
  for (const Case c : {Case{Subsampling::s420, 90}, Case{Subsampling::s444, 98},
                       Case{Subsampling::s422, 50}, Case{Subsampling::s420, 1}}) {
    EncodeOptions options;
    options.subsampling = c.subsampling;
    options.quality = c.quality;
    const auto header =
        jpegio::open_jpeg_memory(jpegio::encode_jpeg(image.view(), {}, options), "x").header;
    EXPECT_EQ(header.subsampling, c.subsampling);
    EXPECT_EQ(header.quality, unsigned(c.quality));
    EXPECT_EQ(header.colour_space, jpegio::ColourSpace::ycbcr);
    // The width in MCUs, rounded up, which is one restart interval for each MCU row under the
    // default options. For 4:4:4 an MCU is 8 wide: (48 + 8 - 1) / 8 = 6. For 4:2:0 and 4:2:2 it is
    // 16 wide: (48 + 16 - 1) / 16 = 3. A 4:4:0 case would need the 8 as well, which this formula
    // does not give.
    EXPECT_EQ(header.restart_interval,
              (48u + 8 * (c.subsampling == Subsampling::s444 ? 1 : 2) - 1) /
                  (8 * (c.subsampling == Subsampling::s444 ? 1 : 2)));
  }
}

// An RGB image with R = G = B, written as grey from its RGB memory, is the file a grey
// image's encode writes, byte for byte, on one thread or in bands.
TEST(Encode, AGreyRgbImageAsGreyIsTheGreyImagesFile) {
  const auto grey = make_image(61, 157, 1);
  jpegtest::Pixels rgb = grey;
  rgb.channels = 3;
  rgb.bytes.clear();
  // Each grey byte is written three times, so 61 * 157 = 9577 bytes become 28731. The size fields
  // come from the copy above; only the channel count had to change.
  for (uint8_t v : grey.bytes) rgb.bytes.insert(rgb.bytes.end(), {v, v, v});
  for (int quality : {50, 90}) {
    for (unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(testing::Message() << "quality " << quality << ", threads " << threads);
      EncodeOptions options;
      options.quality = quality;
      options.threads = threads;
      const auto want = jpegio::encode_jpeg(grey.view(), {}, options);
      // Set after the reference encode, so the two calls differ in just this option and the input.
      // The options are made anew in each round, which keeps it out of the next reference.
      options.grey = true;
      const auto got = jpegio::encode_jpeg(rgb.view(), {}, options);
      EXPECT_EQ(got, want);
      EXPECT_EQ(jpegio::open_jpeg_memory(got, "x").header.components, 1u);
    }
  }
}

// The encoder tells once when it reads the pixels no more, before any byte of a banded file
// reaches the sink: pixels overwritten right then leave the file as it was, on one thread or
// in bands.
TEST(Encode, TellsWhenThePixelsAreReadNoMore) {
  const auto image = make_image(61, 157, 3, 7);
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(testing::Message() << "threads " << threads);
    EncodeOptions options;
    options.threads = threads;
    const auto want = jpegio::encode_jpeg(image.view(), {}, options);
    // A copy to be spoiled. The original stays whole for the reference of the next round.
    jpegtest::Pixels scratch = image;
    int told = 0;
    size_t bytes_before = 0;
    std::vector<uint8_t> got;
    // Notes how much output had arrived at this moment, then overwrites the pixels. If the encoder
    // read any of them later, the result would differ from the reference.
    options.on_encoded = [&] {
      ++told;
      bytes_before = got.size();
      std::fill(scratch.bytes.begin(), scratch.bytes.end(), uint8_t{0x5A});
    };
    jpegio::encode(
        scratch.view(), {}, options,
        [&](std::span<const uint8_t> piece) { got.insert(got.end(), piece.begin(), piece.end()); },
        "scratch");
    EXPECT_EQ(told, 1);
    EXPECT_EQ(got, want);
    // Checked only for a banded encode, since on one thread part of the file may already have
    // reached the sink while pixels were still being read.
    if (threads > 1) {
      EXPECT_EQ(bytes_before, 0u);
    }
  }
}

TEST(Encode, RefusesBadInputWithItsName) {
  const auto image = make_image(8, 8, 3);
  // Encodes into a sink that drops its input and returns the error text, or "no error". The name
  // handed to the encoder has to come back as the start of the message.
  const auto message = [&](jpegio::ImageView view, EncodeOptions options,
                           const jpegio::Metadata &metadata = {}) {
    try {
      jpegio::encode(
          view, metadata, options, [](std::span<const uint8_t>) {}, "out.jpg");
    } catch (const jpegio::Error &error) {
      return std::string(error.what());
    }
    return std::string("no error");
  };
  EncodeOptions q0;
  q0.quality = 0;
  EXPECT_EQ(message(image.view(), q0), "out.jpg: JPEG quality 0 is not within 1..100");
  auto two = image.view();
  two.channels = 2;
  EXPECT_EQ(message(two, {}),
            "out.jpg: bad image layout (1 or 3 channels, rows within the buffer)");
  auto short_buffer = image.view();
  // 8 x 8 x 3 needs 192 bytes, so the size is still right but the last rows would lie outside the
  // 100 bytes left.
  short_buffer.pixels = short_buffer.pixels.first(100);
  EXPECT_EQ(message(short_buffer, {}),
            "out.jpg: bad image layout (1 or 3 channels, rows within the buffer)");
  jpegio::Metadata big;
  // One byte too many. A marker's 16-bit length counts its own two bytes, and EXIF has a six-byte
  // identifier in front, which leaves 65535 - 2 - 6 = 65527.
  big.exif.assign(65528, 0);
  EXPECT_EQ(message(image.view(), {}, big),
            "out.jpg: the EXIF block of 65528 bytes does not fit in one JPEG marker (at most "
            "65527)");
}

TEST(Encode, PassesOnTheSinksException) {
  const auto image = make_image(300, 300, 3);
  for (unsigned threads : {1u, 4u}) {
    EncodeOptions options;
    options.threads = threads;
    size_t calls = 0;
    EXPECT_THROW(jpegio::encode(
                     image.view(), {}, options,
                     [&](std::span<const uint8_t>) {
                       // Throws on the first piece only. An encoder that swallowed the exception
                       // and carried on would then finish normally, and the test would notice. The
                       // type must arrive unchanged, not wrapped in the library's own error.
                       if (++calls == 1) throw std::runtime_error("disk full");
                     },
                     "out.jpg"),
                 std::runtime_error);
  }
}

TEST(Encode, WritesAFileAtomically) {
  jpegtest::ScratchDir dir;
  const std::string path = dir.file("out.jpg");
  jpegtest::write_bytes(path, {1, 2, 3});
  const auto image = make_image(20, 20, 3);
  // Quality 101 is just past the permitted range. The refused write must leave the three old bytes
  // in place, not an empty or half-written file.
  EncodeOptions bad;
  bad.quality = 101;
  EXPECT_THROW(jpegio::write_jpeg_file(path, image.view(), {}, bad), jpegio::Error);
  EXPECT_EQ(jpegtest::read_bytes(path), (std::vector<uint8_t>{1, 2, 3}));
  jpegio::write_jpeg_file(path, image.view());
  EXPECT_EQ(jpegtest::read_bytes(path), jpegio::encode_jpeg(image.view()));
  // Counts the directory's entries: only out.jpg may remain, so neither the failed write nor the
  // good one leaves a temporary file behind.
  size_t files = 0;
  for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(dir.dir.path))
    ++files;
  EXPECT_EQ(files, 1u);
}

}  // namespace

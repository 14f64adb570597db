// Decoding into the caller's rows: the pixels other decoders give, grey and CMYK as RGB,
// progress and interruption, and damaged files refused.
#include <gtest/gtest.h>

#include "jpeg_test_support.h"

namespace {

using jpegio::Bytes;
using jpegtest::make_image;

// The words of the refusal, or "no error" when the file decodes. decode_bytes opens its input
// under the name "(test)", which is why the messages expected below begin with it. Only
// jpegio::Error is caught, so an exception of another type fails the calling test.
std::string decode_error(const Bytes &file) {
  try {
    jpegtest::decode_bytes(file);
  } catch (const jpegio::Error &error) {
    return error.what();
  }
  return "no error";
}

// The match is exact, byte for byte. 45 x 71 is a multiple of neither 8 nor 16, so the last blocks
// of the rows and columns are only partly used in every case.
TEST(Decode, GivesThePixelsImageMagickGives) {
  if (!jpegtest::have("convert")) GTEST_SKIP() << "no ImageMagick";
  jpegtest::ScratchDir dir;
  struct Case {
    uint32_t channels;
    jpegio::Subsampling subsampling;
    unsigned threads;
  };
  for (const Case c : {Case{3, jpegio::Subsampling::s420, 1}, Case{3, jpegio::Subsampling::s444, 3},
                       Case{1, jpegio::Subsampling::s420, 2}}) {
    const auto image = make_image(45, 71, c.channels);
    jpegio::EncodeOptions options;
    options.subsampling = c.subsampling;
    options.threads = c.threads;
    jpegio::write_jpeg_file(dir.file("in.jpg"), image.view(), {}, options);
    // -type TrueColor asks for three channels in the grey case too: read_ppm takes P6 only, and
    // decode_file gives three bytes a pixel whatever the file holds.
    ASSERT_EQ(jpegtest::run("convert " + dir.file("in.jpg") +
                            " -type TrueColor ppm:" + dir.file("out.ppm")),
              0);
    EXPECT_EQ(jpegtest::decode_file(dir.file("in.jpg")).bytes,
              jpegtest::read_ppm(dir.file("out.ppm")).bytes);
  }
}

// convert makes the progressive file out of in.jpg. The RGB one comes from
// encode_rgb_colour_space, so its options string is empty and serves only as the label of a
// failure.
TEST(Decode, ProgressiveAndRgbFilesGiveThePixelsImageMagickGives) {
  if (!jpegtest::have("convert")) GTEST_SKIP() << "no ImageMagick";
  jpegtest::ScratchDir dir;
  jpegio::write_jpeg_file(dir.file("in.jpg"), make_image(45, 71, 3).view());
  struct Case {
    const char *options;
    bool progressive;
    jpegio::ColourSpace colour;
  };
  for (const Case c : {Case{"-interlace Plane", true, jpegio::ColourSpace::ycbcr},
                       Case{"", false, jpegio::ColourSpace::rgb}}) {
    if (c.colour == jpegio::ColourSpace::rgb)
      jpegtest::write_bytes(dir.file("made.jpg"),
                            jpegtest::encode_rgb_colour_space(make_image(45, 71, 3)));
    else
      ASSERT_EQ(jpegtest::run("convert " + dir.file("in.jpg") + " " + c.options + " " +
                              dir.file("made.jpg")),
                0);
    ASSERT_EQ(jpegtest::run("convert " + dir.file("made.jpg") +
                            " -type TrueColor ppm:" + dir.file("out.ppm")),
              0);
    // The header is checked first: had the file come out baseline or YCbCr, the pixels could still
    // match and the case would prove nothing.
    const auto header = jpegio::open_jpeg(dir.file("made.jpg")).header;
    EXPECT_EQ(header.progressive, c.progressive) << c.options;
    EXPECT_EQ(header.colour_space, c.colour) << c.options;
    EXPECT_EQ(jpegtest::decode_file(dir.file("made.jpg")).bytes,
              jpegtest::read_ppm(dir.file("out.ppm")).bytes)
        << c.options;
  }
}

// The three channels must be equal exactly, while their distance from the source may reach 12
// because the encoding is lossy. The 200 is 20 x 10 pixels: grey pixel i becomes bytes 3i to 3i +
// 2.
TEST(Decode, GreyBecomesRgbWithEqualChannels) {
  const auto image = make_image(20, 10, 1);
  const auto decoded = jpegtest::decode_bytes(jpegio::encode_jpeg(image.view()));
  ASSERT_EQ(decoded.bytes.size(), 20u * 10 * 3);
  for (size_t i = 0; i < 200; ++i) {
    EXPECT_EQ(decoded.bytes[i * 3], decoded.bytes[i * 3 + 1]);
    EXPECT_EQ(decoded.bytes[i * 3], decoded.bytes[i * 3 + 2]);
    EXPECT_NEAR(decoded.bytes[i * 3], image.bytes[i], 12);
  }
}

// Two yardsticks: ImageMagick's conversion back to RGB, within 1 for rounding, and the picture
// before it became CMYK, within 8 for the loss of a second encoding. The second would expose
// inverted inks even if both programs inverted them alike.
TEST(Decode, CmykBecomesRgbAsImageMagickMakesIt) {
  if (!jpegtest::have("convert")) GTEST_SKIP() << "no ImageMagick";
  jpegtest::ScratchDir dir;
  const auto image = make_image(32, 24, 3);
  jpegio::EncodeOptions options;
  // Quality 100 and full chroma keep the loss small enough for the bound of 8.
  options.quality = 100;
  options.subsampling = jpegio::Subsampling::s444;
  jpegio::write_jpeg_file(dir.file("rgb.jpg"), image.view(), {}, options);
  ASSERT_EQ(jpegtest::run("convert " + dir.file("rgb.jpg") + " -colorspace CMYK -quality 100 " +
                          dir.file("cmyk.jpg")),
            0);
  // This reader serves the header checks only; decode_file opens the file again for the pixels.
  auto reader = jpegio::open_jpeg(dir.file("cmyk.jpg"));
  EXPECT_EQ(reader.header.components, 4u);
  EXPECT_TRUE(reader.header.colour_space == jpegio::ColourSpace::cmyk ||
              reader.header.colour_space == jpegio::ColourSpace::ycck);
  EXPECT_TRUE(reader.header.adobe);
  ASSERT_EQ(jpegtest::run("convert " + dir.file("cmyk.jpg") +
                          " -colorspace sRGB ppm:" + dir.file("back.ppm")),
            0);
  const auto theirs = jpegtest::read_ppm(dir.file("back.ppm"));
  const auto ours = jpegtest::decode_file(dir.file("cmyk.jpg"));
  const auto original = jpegtest::decode_file(dir.file("rgb.jpg"));
  ASSERT_EQ(ours.bytes.size(), theirs.bytes.size());
  for (size_t i = 0; i < ours.bytes.size(); ++i) {
    EXPECT_NEAR(ours.bytes[i], theirs.bytes[i], 1) << i;
    EXPECT_NEAR(ours.bytes[i], original.bytes[i], 8) << i;
  }
}

// The caller's rows are 97 bytes apart but hold 90 bytes of pixels, so row y fills y * 97 to y *
// 97 + 89. The 7 bytes after it must still hold 0xAB, which shows that the decoder writes nothing
// between rows.
TEST(Decode, WritesIntoRowsWithAStrideAndReportsProgress) {
  const auto image = make_image(30, 100, 3);
  const auto file = jpegio::encode_jpeg(image.view());
  const auto packed = jpegtest::decode_bytes(file);
  const size_t stride = 30 * 3 + 7;
  Bytes rows(stride * 100, 0xAB);
  auto reader = jpegio::open_jpeg_memory(file, "in.jpg");
  std::vector<uint32_t> reported;
  jpegio::DecodeOptions options;
  options.on_rows = [&](uint32_t done) { reported.push_back(done); };
  jpegio::decode(reader, {30, 100, 3, stride, rows}, options);
  for (uint32_t y = 0; y < 100; ++y) {
    EXPECT_TRUE(std::equal(packed.bytes.begin() + y * 90, packed.bytes.begin() + y * 90 + 90,
                           rows.begin() + y * stride));
    EXPECT_TRUE(std::all_of(rows.begin() + y * stride + 90, rows.begin() + (y + 1) * stride,
                            [](uint8_t b) { return b == 0xAB; }));
  }
  // Calling back() on an empty vector is undefined, so an absence of reports has to end the test
  // here.
  ASSERT_FALSE(reported.empty());
  EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
  EXPECT_EQ(reported.back(), 100u);
  // A reader is good for one decode: the second call throws, even with the same valid view.
  EXPECT_THROW(jpegio::decode(reader, {30, 100, 3, stride, rows}), jpegio::Error);
}

TEST(Decode, StopsWhenAsked) {
  const auto file = jpegio::encode_jpeg(make_image(30, 200, 3).view());
  auto reader = jpegio::open_jpeg_memory(file, "in.jpg");
  Bytes rows(30 * 3 * 200);
  jpegio::DecodeOptions options;
  unsigned asked = 0;
  // True on the third poll only. The count of 3 checked at the end shows that the decoder polls
  // more than once in 200 rows and does not ask again after a yes.
  options.stop_requested = [&] { return ++asked == 3; };
  try {
    jpegio::decode(reader, {30, 200, 3, 90, rows}, options);
    FAIL() << "no interruption";
  } catch (const jpegio::Interrupted &error) {
    EXPECT_STREQ(error.what(), "in.jpg: interrupted");
  }
  EXPECT_EQ(asked, 3u);
}

TEST(Decode, RefusesABufferOfAnotherShape) {
  const auto file = jpegio::encode_jpeg(make_image(30, 20, 3).view());
  Bytes rows(30 * 3 * 20);
  // The buffer holds 1800 bytes. The first view would fit in it (19 x 90 = 1710) and is wrong in
  // height alone; the second has a fourth channel; the third has the right shape, but 20 rows 91
  // bytes apart end at byte 1819.
  for (const jpegio::MutableImageView view : {jpegio::MutableImageView{30, 19, 3, 90, rows},
                                              jpegio::MutableImageView{30, 20, 4, 120, rows},
                                              jpegio::MutableImageView{30, 20, 3, 91, rows}}) {
    // A new reader for each view, so that no refusal can come from a reader already used.
    auto reader = jpegio::open_jpeg_memory(file, "in.jpg");
    EXPECT_THROW(jpegio::decode(reader, view), jpegio::Error);
  }
}

// Cutting two bytes removes just the end marker: all the coded pixels are there, and the file is
// refused all the same.
TEST(Decode, TruncatedFilesAreRefused) {
  const auto file = jpegio::encode_jpeg(make_image(64, 64, 3).view());
  // Cut in the entropy data, just before the end marker, and in the header.
  for (size_t keep : {file.size() - 2, file.size() / 2, size_t{700}}) {
    const Bytes cut(file.begin(), file.begin() + static_cast<ptrdiff_t>(keep));
    EXPECT_EQ(decode_error(cut), "(test): Premature end of JPEG file") << keep;
  }
  // For cuts this short the wording is left open and only the refusal counts. A file of no bytes
  // is among them.
  for (size_t keep : {size_t{0}, size_t{2}, size_t{100}}) {
    const Bytes cut(file.begin(), file.begin() + static_cast<ptrdiff_t>(keep));
    EXPECT_NE(decode_error(cut), "no error") << keep;
  }
  EXPECT_EQ(decode_error(Bytes{'G', 'I', 'F', '8'}), "(test): not a JPEG file");
}

TEST(Decode, CorruptDataIsRefused) {
  jpegio::EncodeOptions options;
  // Without restart markers the scan is one interval, so a restart marker inside it is never
  // expected.
  options.restart_rows = 0;
  const auto file = jpegio::encode_jpeg(make_image(64, 64, 3).view(), {}, options);
  const size_t scan = file.size() / 2;
  struct Case {
    size_t at;
    std::vector<uint8_t> bytes;
    const char *message;
  };
  // The bytes overwrite coded data, so the file keeps its length. A stuffed 0xFF 0 stands for one
  // data byte of 0xFF; four of them are 32 one bits in a row, twice the longest Huffman code.
  for (const Case &c : {
           // A marker in the middle of the entropy data.
           Case{scan, {0xFF, 0xD3}, "(test): Corrupt JPEG data: premature end of data segment"},
           // All ones, stuffed: no code of the standard tables.
           Case{scan,
                {0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0},
                "(test): Corrupt JPEG data: bad Huffman code"},
       }) {
    Bytes damaged = file;
    std::copy(c.bytes.begin(), c.bytes.end(), damaged.begin() + static_cast<ptrdiff_t>(c.at));
    EXPECT_EQ(decode_error(damaged), c.message);
  }
  // Bytes between two markers of the header.
  Bytes damaged = file;
  const uint8_t junk[] = {0x12, 0x34};
  // Offset 2 is just past the start marker. The message counts the two bytes and names the marker
  // found after them, 0xdb, which opens the quantization tables.
  damaged.insert(damaged.begin() + 2, junk, junk + 2);
  EXPECT_EQ(decode_error(damaged),
            "(test): Corrupt JPEG data: 2 extraneous bytes before marker 0xdb");
}

}  // namespace

namespace {

// restart_rows must not be 0 here: the test expects bands cut at restart markers, and without
// markers there would be nowhere to cut.
struct BandCase {
  uint32_t width, height, channels;
  jpegio::Subsampling subsampling;
  unsigned restart_rows;
};

// The parameterized tests are registered as Shapes/ParallelDecode, which leaves the plain name
// free for the TESTs further down.
class ParallelDecode : public testing::TestWithParam<BandCase> {};

// Bands decoded apart, each with an interval of context above and below for the chroma
// upsampling, give the pixels of a one-thread decode.
TEST_P(ParallelDecode, GivesTheOneThreadPixels) {
  const BandCase c = GetParam();
  const auto image = make_image(c.width, c.height, c.channels, c.height);
  jpegio::EncodeOptions encode;
  encode.subsampling = c.subsampling;
  encode.restart_rows = c.restart_rows;
  const auto file = jpegio::encode_jpeg(image.view(), {}, encode);
  const Bytes expected = jpegtest::decode_on_threads(file, 1);
  // 64 threads are more than these files have intervals: 300 rows in MCUs of 16 make 19 at most.
  // The decoder must then use fewer bands than threads.
  for (unsigned threads : {2u, 3u, 8u, 64u}) {
    jpegio::DecodeReport report;
    EXPECT_EQ(jpegtest::decode_on_threads(file, threads, report), expected) << threads;
    // Cut at the restart markers, not decoded in one piece.
    EXPECT_TRUE(report.banded && !report.walked) << threads;
    EXPECT_GE(report.bands, 2u) << threads;
    EXPECT_LE(report.bands, threads);
  }
}

// The heights leave a last MCU row that is full or partial: 200 is 25 rows of 8, 301 is 18 rows of
// 16 and 13 over. 4:2:0 and 4:4:0 halve the chroma vertically, where a band needs its neighbours'
// rows; 4:4:4 and 4:2:2 do not.
INSTANTIATE_TEST_SUITE_P(Shapes, ParallelDecode,
                         testing::Values(BandCase{50, 300, 3, jpegio::Subsampling::s420, 1},
                                         BandCase{53, 301, 3, jpegio::Subsampling::s420, 2},
                                         BandCase{50, 200, 3, jpegio::Subsampling::s444, 1},
                                         BandCase{51, 205, 3, jpegio::Subsampling::s422, 1},
                                         BandCase{50, 250, 3, jpegio::Subsampling::s440, 1},
                                         BandCase{49, 199, 1, jpegio::Subsampling::s420, 3}));

// Only the start of the message is compared, since rfind with position 0 matches nowhere but at
// the beginning. What follows the prefix may differ between one thread and four.
TEST(ParallelDecode, RefusesCorruptBandsAndStopsWhenAsked) {
  const auto file = jpegio::encode_jpeg(make_image(64, 400, 3).view());
  Bytes damaged = file;
  const uint8_t ones[] = {0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0};
  std::copy(ones, ones + 8, damaged.begin() + static_cast<ptrdiff_t>(file.size() / 2));
  // The band that meets the damage reads on to its next restart marker, and says so.
  for (unsigned threads : {1u, 4u}) {
    auto damaged_reader = jpegio::open_jpeg_memory(damaged, "in.jpg");
    Bytes rgb(64 * 400 * 3);
    jpegio::DecodeOptions options;
    options.threads = threads;
    try {
      jpegio::decode(damaged_reader, {64, 400, 3, 64 * 3, rgb}, options);
      ADD_FAILURE() << "no error on " << threads << " threads";
    } catch (const jpegio::Error &error) {
      EXPECT_EQ(std::string(error.what()).rfind("in.jpg: Corrupt JPEG data: ", 0), 0u)
          << error.what();
    }
  }

  auto reader = jpegio::open_jpeg_memory(file, "in.jpg");
  Bytes rgb(64 * 400 * 3);
  jpegio::DecodeOptions options;
  options.threads = 4;
  // Always true, so the first poll has to end the decode. The file is the undamaged one, which
  // leaves the interruption as the only expected reason to throw.
  options.stop_requested = [] { return true; };
  EXPECT_THROW(jpegio::decode(reader, {64, 400, 3, 64 * 3, rgb}, options), jpegio::Interrupted);
}

// A byte after an interval's last MCU: libjpeg counts it at the restart marker that follows
// but says so only when it next searches for a marker itself, which depends on how far it has
// read ahead, and never sees it at a band's end. Every thread count and band size refuses the
// file as one thread does, or decodes it as one thread does.
TEST(ParallelDecode, BytesLeftInAnIntervalAreJudgedAsOnOneThread) {
  const Bytes file = jpegio::encode_jpeg(make_image(64, 400, 3).view());
  std::vector<size_t> markers;  // where each restart marker starts
  // In coded data a 0xFF is followed by a stuffed 0, so this pair of bytes is a real marker there.
  // The count below would show a chance match in the header.
  for (size_t i = 2; i + 1 < file.size(); ++i)
    if (file[i] == 0xFF && file[i + 1] >= 0xD0 && file[i + 1] <= 0xD7) markers.push_back(i);
  // 24 markers part 25 intervals of 16 rows each, which makes 400.
  ASSERT_EQ(markers.size(), 24u);
  // A refusal becomes an empty vector, which no decoded 64 x 400 image can equal, so one
  // comparison covers both outcomes. The report is cleared first because decode_on_threads sets it
  // only once the decode has returned; after a throw it would still hold the previous run's
  // values.
  const auto outcome = [](const Bytes &damaged, unsigned threads, bool small_bands,
                          jpegio::DecodeReport &report) {
    report = {};
    try {
      return jpegtest::decode_on_threads(damaged, threads, report, small_bands);
    } catch (const jpegio::Error &) {
      return Bytes{};
    }
  };
  // The byte goes in at the end of the first interval, of two in the middle, of the one before the
  // last marker, and of the last, which the end marker closes instead of a restart marker.
  for (size_t at : {markers[0], markers[11], markers[12], markers[23], file.size() - 2}) {
    Bytes damaged = file;
    damaged.insert(damaged.begin() + static_cast<ptrdiff_t>(at), 0x55);
    jpegio::DecodeReport report;
    const Bytes one = outcome(damaged, 1, false, report);
    for (const auto &[threads, small_bands] :
         {std::pair{2u, false}, std::pair{4u, false}, std::pair{4u, true}, std::pair{16u, true}}) {
      EXPECT_EQ(outcome(damaged, threads, small_bands, report), one)
          << "byte before offset " << at << ", " << threads << " threads";
      // Not a band libjpeg refused in other words: the bands judged the byte as such.
      EXPECT_FALSE(report.band_refused) << at << ", " << threads << " threads";
    }
  }
}

}  // namespace

// Files without restart markers decoded in bands: the Huffman codes walked on several threads
// find where each MCU row starts, and the bands cut there give the pixels of a one-thread
// decode. Damaged files are refused as a one-thread decode refuses them.
#include <gtest/gtest.h>

#include "entropy_index.h"
#include "jpeg_test_support.h"

namespace {

using jpegio::Bytes;
using jpegtest::make_image;

using jpegtest::decode_on_threads;

std::string decode_error(const Bytes &file, unsigned threads) {
  try {
    decode_on_threads(file, threads);
  } catch (const jpegio::Error &error) {
    return error.what();
  }
  return "no error";
}

Bytes encode_unmarked(const jpegtest::Pixels &image, jpegio::Subsampling subsampling,
                      bool optimize = false, int quality = 95) {
  jpegio::EncodeOptions options;
  options.subsampling = subsampling;
  options.restart_rows = 0;
  options.optimize_huffman = optimize;
  options.quality = quality;
  return jpegio::encode_jpeg(image.view(), {}, options);
}

jpegio::detail::WalkableScan scan_of(const Bytes &file) {
  auto scan = jpegio::detail::walkable_scan(file);
  if (!scan) {
    ADD_FAILURE() << "not one scan of the walked kind";
    return {};
  }
  return std::move(*scan);
}

struct Shape {
  uint32_t width, height, channels;
  jpegio::Subsampling subsampling;
  bool optimize;
};

constexpr Shape kShapes[] = {
    {640, 480, 3, jpegio::Subsampling::s420, false},
    {637, 483, 3, jpegio::Subsampling::s420, false},  // partial MCUs at the right and bottom
    {600, 400, 3, jpegio::Subsampling::s444, false},
    {611, 405, 3, jpegio::Subsampling::s422, false},
    {600, 450, 3, jpegio::Subsampling::s440, false},
    {701, 599, 1, jpegio::Subsampling::none, false},
    {640, 480, 3, jpegio::Subsampling::s420, true},  // tables made for the image
};

// The row starts found on many threads are those of one walk from the start.
TEST(WalkedDecode, ManyThreadsFindTheRowStartsOfOne) {
  for (const Shape &s : kShapes) {
    SCOPED_TRACE(testing::Message() << s.width << " x " << s.height << " x " << s.channels);
    const Bytes file =
        encode_unmarked(make_image(s.width, s.height, s.channels, 7), s.subsampling, s.optimize);
    const jpegio::detail::WalkableScan scan = scan_of(file);
    const auto walked = jpegio::detail::index_mcu_rows(scan.data, scan.layout, 1);
    ASSERT_TRUE(walked.has_value());
    EXPECT_FALSE(walked->bad_code);
    const std::vector<jpegio::detail::RowStart> *one = &walked->rows;
    ASSERT_EQ(one->size(), scan.layout.mcu_rows + 1);
    EXPECT_EQ(one->front().bit, 0u);
    // The last MCU ends in the last byte: what follows is padding.
    EXPECT_EQ((one->back().bit + 7) / 8, scan.data.size() - jpegio::detail::kIndexPadding);
    // Shares of 64 bytes too: hundreds of them, each falling into step on its own.
    for (auto [threads, share] :
         {std::pair{2u, jpegio::detail::kMinShareBytes},
          std::pair{5u, jpegio::detail::kMinShareBytes},
          std::pair{16u, jpegio::detail::kMinShareBytes}, std::pair{7u, size_t{64}}}) {
      const auto walked_many =
          jpegio::detail::index_mcu_rows(scan.data, scan.layout, threads, share);
      ASSERT_TRUE(walked_many.has_value()) << threads;
      const std::vector<jpegio::detail::RowStart> *many = &walked_many->rows;
      ASSERT_EQ(many->size(), one->size()) << threads;
      for (size_t r = 0; r < one->size(); ++r) {
        ASSERT_EQ((*many)[r].bit, (*one)[r].bit) << "row " << r << ", threads " << threads;
        for (unsigned c = 0; c < jpegio::detail::kMaxScanComponents; ++c)
          ASSERT_EQ((*many)[r].dc[c], (*one)[r].dc[c]) << "row " << r << ", component " << c;
      }
    }
  }
}

TEST(WalkedDecode, BandsGiveTheOneThreadPixels) {
  for (const Shape &s : kShapes) {
    SCOPED_TRACE(testing::Message() << s.width << " x " << s.height << " x " << s.channels
                                    << (s.optimize ? ", optimised tables" : ""));
    const Bytes file =
        encode_unmarked(make_image(s.width, s.height, s.channels, 3), s.subsampling, s.optimize);
    // Enough coded data to be walked rather than decoded in one piece.
    ASSERT_GT(file.size(), 80'000u);
    jpegio::DecodeReport report;
    const Bytes expected = decode_on_threads(file, 1, report);
    EXPECT_FALSE(report.banded);
    for (unsigned threads : {3u, 4u, 8u, 64u}) {
      EXPECT_EQ(decode_on_threads(file, threads, report), expected) << threads;
      // Not a one-piece decode that fell back.
      EXPECT_TRUE(report.banded && report.walked) << threads;
      EXPECT_GE(report.bands, 2u) << threads;
      EXPECT_LE(report.bands, threads);
    }
  }
}

// With small_bands, files of a few KiB take the banded paths too, walked or cut at their
// restart markers, in bands of one interval and its context: the pixels of one thread still.
TEST(WalkedDecode, SmallBandsRunOnSmallFiles) {
  struct Case {
    uint32_t width, height, channels;
    jpegio::Subsampling subsampling;
    unsigned restart_rows;
  };
  for (const Case &c : {Case{40, 96, 3, jpegio::Subsampling::s420, 0},
                        Case{37, 101, 3, jpegio::Subsampling::s444, 0},
                        Case{33, 70, 1, jpegio::Subsampling::none, 0},
                        Case{40, 96, 3, jpegio::Subsampling::s420, 1},
                        Case{24, 50, 1, jpegio::Subsampling::none, 2}}) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " x " << c.channels
                                    << ", restart rows " << c.restart_rows);
    jpegio::EncodeOptions options;
    options.subsampling = c.subsampling;
    options.restart_rows = c.restart_rows;
    const Bytes file =
        jpegio::encode_jpeg(make_image(c.width, c.height, c.channels, 4).view(), {}, options);
    ASSERT_LT(file.size(), 16'000u);
    jpegio::DecodeReport report;
    const Bytes expected = decode_on_threads(file, 1, report);
    for (unsigned threads : {3u, 5u, 16u}) {
      EXPECT_EQ(decode_on_threads(file, threads, report, true), expected) << threads;
      EXPECT_TRUE(report.banded) << threads;
      EXPECT_EQ(report.walked, c.restart_rows == 0) << threads;
      EXPECT_GE(report.bands, 3u) << threads;
    }
    // Too little coded data to walk with the limits of real files.
    if (c.restart_rows == 0) {
      EXPECT_EQ(decode_on_threads(file, 8, report), expected);
      EXPECT_FALSE(report.banded);
    }
  }
}

// Files other encoders write: libjpeg's own RGB-component file and ImageMagick's.
TEST(WalkedDecode, OtherEncodersFilesGiveTheOneThreadPixels) {
  const auto image = make_image(700, 500, 3, 5);
  std::vector<Bytes> files{jpegtest::encode_rgb_colour_space(image)};
  if (jpegtest::have("convert")) {
    jpegtest::ScratchDir dir;
    jpegtest::write_bytes(dir.file("in.jpg"),
                          encode_unmarked(image, jpegio::Subsampling::s444, false, 100));
    for (const char *options : {"-quality 92", "-quality 75 -sampling-factor 2x2"}) {
      ASSERT_EQ(jpegtest::run("convert " + dir.file("in.jpg") + " " + options + " " +
                              dir.file("out.jpg")),
                0);
      files.push_back(jpegtest::read_bytes(dir.file("out.jpg")));
    }
  }
  for (const Bytes &file : files) {
    EXPECT_EQ(jpegio::open_jpeg_memory(file, "in.jpg").header.restart_interval, 0u);
    EXPECT_EQ(decode_on_threads(file, 6), decode_on_threads(file, 1));
  }
}

TEST(WalkedDecode, DamagedFilesAreRefusedAsOneThreadRefusesThem) {
  const Bytes file = encode_unmarked(make_image(640, 480, 3, 9), jpegio::Subsampling::s420);
  const size_t end = file.size() - 2;  // the end marker
  struct Case {
    const char *what;
    size_t at;
    size_t erase;
    std::vector<uint8_t> insert;
  };
  for (const Case &c : {
           // All ones, stuffed: no code of the standard tables.
           Case{"bad code", file.size() / 2, 8, {0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0}},
           // Codes missing from the middle: the data ends before the last MCU.
           Case{"cut", file.size() / 3, file.size() / 3, {}},
           // Bytes after the last MCU.
           Case{"trailing bytes", end, 0, std::vector<uint8_t>(40, 0x55)},
       }) {
    Bytes damaged = file;
    const auto at = damaged.begin() + static_cast<ptrdiff_t>(c.at);
    damaged.erase(at, at + static_cast<ptrdiff_t>(c.erase));
    damaged.insert(damaged.begin() + static_cast<ptrdiff_t>(c.at), c.insert.begin(),
                   c.insert.end());
    const std::string one = decode_error(damaged, 1);
    EXPECT_NE(one, "no error") << c.what;
    EXPECT_EQ(decode_error(damaged, 8), one) << c.what;
  }
}

}  // namespace

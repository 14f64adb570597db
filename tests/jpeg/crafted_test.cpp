// Crafted files against the decoder's walk of the Huffman codes and its one-piece decode:
// tables that claim more codes than fit, a last MCU cut short inside 16-bit codes, a code no
// table has in the middle of the data (which libjpeg-turbo's fast path would read as a zero).
// Every one is refused, with the same words on one thread and on many, and nothing is read or
// written outside the decoder's buffers (the suite also runs under AddressSanitizer).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "entropy_index.h"
#include "jpeg_test_support.h"

namespace {

using jpegio::Bytes;

// The generator's file for PARAMETER ("" for its default).
Bytes crafted(const jpegtest::ScratchDir &scratch, const std::string &generator,
              const std::string &parameter) {
  const std::string path = scratch.file("crafted.jpg");
  const std::string command =
      "python3 '" CRAFTED_DIR "/" + generator + ".py' '" + path + "' " + parameter;
  if (jpegtest::run(command) != 0) ADD_FAILURE() << command;
  return jpegtest::read_bytes(path);
}

std::string refusal(const Bytes &file, unsigned threads) {
  try {
    jpegtest::decode_on_threads(file, threads);
  } catch (const jpegio::Error &error) {
    return error.what();
  }
  return "decoded";
}

TEST(Crafted, EveryFileIsRefusedAlikeOnOneThreadAndOnMany) {
  struct Case {
    const char *generator;
    std::vector<const char *> parameters;  // the default first
    const char *reason;
  } cases[] = {
      {"jpeg_oversubscribed_huffman", {"", "2", "17"}, "Bogus Huffman table definition"},
      {"jpeg_walk_overread", {"", "720", "16"}, "Corrupt JPEG data: premature end of data segment"},
      // Where libjpeg-turbo's fast path would pass the code (20, 0), near the end, and in a
      // file with restart markers every 64 rows.
      {"jpeg_bad_huffman_code", {"", "2040", "0", "20 512"}, "Corrupt JPEG data: bad Huffman code"},
  };
  jpegtest::ScratchDir scratch;
  for (const Case &c : cases)
    for (const char *parameter : c.parameters) {
      SCOPED_TRACE(std::string(c.generator) + " " + parameter);
      const Bytes file = crafted(scratch, c.generator, parameter);
      ASSERT_FALSE(file.empty());
      const std::string one = refusal(file, 1);
      EXPECT_EQ(one, "in.jpg: " + std::string(c.reason));
      for (unsigned threads : {2u, 3u, 4u, 16u}) EXPECT_EQ(refusal(file, threads), one) << threads;
    }
}

// A table builder's cases: what libjpeg's builder refuses, the walk refuses to walk.
TEST(Crafted, TablesLibjpegRefusesAreNotWalked) {
  struct Case {
    const char *what;
    std::array<uint8_t, 17> counts;
    bool walked;
  } cases[] = {
      {"one code of length 1", {0, 1}, true},
      {"two codes of length 1: the second is all ones", {0, 2}, false},
      {"255 codes of length 1", {0, 255}, false},
      {"a full tree but for the all-ones code",
       {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
       true},
      {"the all-ones code of length 16",
       {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2},
       false},
      {"more than 256 codes", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 2}, false},
  };
  jpegio::detail::ScanLayout layout;
  layout.blocks = {{0, 0, 0}};
  layout.mcus_per_row = 1;
  layout.mcu_rows = 1;
  layout.dc_tables[0].counts[1] = 1;  // category 0 only
  std::vector<uint8_t> data(jpegio::detail::kIndexPadding + 16, 0);
  for (const Case &c : cases) {
    std::copy(c.counts.begin(), c.counts.end(), layout.ac_tables[0].counts);
    EXPECT_EQ(jpegio::detail::index_mcu_rows(data, layout, 4).has_value(), c.walked) << c.what;
  }
  // A DC category above 15 is no DC symbol.
  layout.ac_tables[0].counts[1] = 1;
  layout.dc_tables[0].symbols[0] = 16;
  EXPECT_FALSE(jpegio::detail::index_mcu_rows(data, layout, 1).has_value());
}

// The walk meets the bad code wherever it is, and says it is one.
TEST(Crafted, TheWalkSeesABadCodeAnywhere) {
  jpegtest::ScratchDir scratch;
  for (const char *at : {"0", "20", "1000", "2047"}) {
    const Bytes file = crafted(scratch, "jpeg_bad_huffman_code", at);
    const auto scan = jpegio::detail::walkable_scan(file);
    ASSERT_TRUE(scan.has_value()) << at;
    for (unsigned threads : {1u, 4u}) {
      const auto walked = jpegio::detail::index_mcu_rows(scan->data, scan->layout, threads, 64);
      ASSERT_TRUE(walked.has_value()) << at;
      EXPECT_TRUE(walked->bad_code) << at << ", " << threads << " threads";
      EXPECT_TRUE(walked->rows.empty()) << at;
    }
  }
}

}  // namespace

namespace {

// A grey file whose one component claims 2 x 2 sampling: its scan is not interleaved, so an
// MCU is still one block and a restart interval of a row of blocks is 8 rows high. Banded,
// it decodes to the pixels of one thread, with restart markers and without.
TEST(Crafted, AGreyComponentsSamplingFactorsDoNotMoveTheBands) {
  const jpegtest::Pixels image = jpegtest::make_image(640, 480, 1, 5);
  for (unsigned restart_rows : {0u, 1u, 2u}) {
    jpegio::EncodeOptions options;
    options.restart_rows = restart_rows;
    options.quality = 98;
    Bytes file = jpegio::encode_jpeg(image.view(), {}, options);
    const uint8_t sof[] = {0xFF, 0xC0};
    auto at = std::search(file.begin(), file.end(), std::begin(sof), std::end(sof));
    ASSERT_NE(at, file.end());
    ASSERT_EQ(at[11], 0x11);  // component 1's sampling factors
    at[11] = 0x22;
    const Bytes expected = jpegtest::decode_on_threads(file, 1);
    for (unsigned threads : {4u, 16u}) {
      jpegio::DecodeReport report;
      EXPECT_EQ(jpegtest::decode_on_threads(file, threads, report), expected)
          << restart_rows << " restart rows, " << threads << " threads";
      EXPECT_TRUE(report.banded) << restart_rows << " restart rows, " << threads << " threads";
      EXPECT_FALSE(report.band_refused);
    }
  }
}

}  // namespace

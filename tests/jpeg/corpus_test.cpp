// The jpeg_decode fuzz target's seeds and the findings kept among them, replayed: on many
// threads, in bands small or as real files get them, every file is refused as one thread
// refuses it or decoded to the pixels of one thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "jpeg_test_support.h"

namespace {

struct Outcome {
  std::optional<std::vector<uint8_t>> pixels;  // none: refused
  jpegio::DecodeReport report;
};

Outcome decode(const std::vector<uint8_t> &file, unsigned threads, bool small_bands) {
  Outcome outcome;
  try {
    auto reader = jpegio::open_jpeg_memory(file, "in.jpg", {.max_pixels = 1 << 22});
    const uint32_t width = reader.header.width, height = reader.header.height;
    std::vector<uint8_t> rgb(size_t{width} * height * 3);
    jpegio::DecodeOptions options;
    options.threads = threads;
    options.small_bands = small_bands;
    outcome.report = jpegio::decode(reader, {width, height, 3, size_t{width} * 3, rgb}, options);
    outcome.pixels = std::move(rgb);
  } catch (const jpegio::Error &) {
  }
  return outcome;
}

TEST(FuzzCorpus, ManyThreadsRefuseOrDecodeAsOne) {
  std::vector<std::filesystem::path> files;
  for (const auto &entry : std::filesystem::directory_iterator(JPEGTEST_CORPUS_DIR))
    files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 20u);
  unsigned banded = 0, walked = 0;
  for (const auto &path : files) {
    SCOPED_TRACE(path.filename().string());
    const std::vector<uint8_t> file = jpegtest::read_bytes(path.string());
    const Outcome one = decode(file, 1, false);
    EXPECT_FALSE(one.report.banded);
    for (const auto &[threads, small_bands] :
         {std::pair{4u, true}, std::pair{16u, true}, std::pair{3u, false}, std::pair{16u, false}}) {
      const Outcome many = decode(file, threads, small_bands);
      EXPECT_EQ(many.pixels.has_value(), one.pixels.has_value())
          << threads << " threads, small bands " << small_bands;
      if (one.pixels && many.pixels) {
        EXPECT_TRUE(*many.pixels == *one.pixels)
            << threads << " threads, small bands " << small_bands;
        // A file that decodes whole cuts into bands that decode.
        EXPECT_FALSE(many.report.band_refused)
            << threads << " threads, small bands " << small_bands;
      }
      banded += many.report.banded;
      walked += many.report.walked;
    }
  }
  // The seeds reach both banded paths.
  EXPECT_GT(banded, 0u);
  EXPECT_GT(walked, 0u);
}

}  // namespace

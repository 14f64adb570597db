// Sound files that vorn cannot read, or reads in part, through the real host: a JPEG whose
// frame header asks for what the decoder does not do is refused as not supported, saying
// what (never as damaged), and a PNG whose text inflates past the limit is read, the text
// left out with a warning naming the chunk and its size (a smaller one is carried).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "test_process.h"

namespace {

namespace fs = std::filesystem;

class Unsupported : public ::testing::Test {
 protected:
  testproc::TempDir tmp{"unsupported-test"};
  fs::path dir = tmp.path;

  // The crafted generator script, run with python3, writes out.
  static void craft(const char *script, const fs::path &out, const std::string &parameter) {
    const std::string command = "python3 '" + std::string(CRAFTED_DIR) + "/" + script + "' '" +
                                out.string() + "' " + parameter;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  testproc::Result invert(const fs::path &in, const fs::path &out) {
    testproc::Command command;
    command.args = {"run",
                    "plug_in_test_invert",
                    in.string(),
                    "-o",
                    out.string(),
                    "--margin",
                    "0",
                    "--stride",
                    "1",
                    "--target",
                    "0",
                    "--plug-in",
                    INVERT_PLUG_IN,
                    "--data-dir",
                    (dir / "data").string()};
    return testproc::run(dir, command);
  }
};

TEST_F(Unsupported, JpegsOfAnotherCodingAreNotSupportedNotDamaged) {
  const struct {
    const char *kind, *message;
  } cases[] = {
      {"", "12-bit JPEG samples (only 8-bit JPEGs are read)"},  // the generator's default
      {"precision12", "12-bit JPEG samples (only 8-bit JPEGs are read)"},
      {"lossless",
       "lossless JPEG coding (SOF3; only sequential and progressive DCT-coded JPEGs are read)"},
      {"hierarchical",
       "hierarchical JPEG coding (SOF5; only sequential and progressive DCT-coded JPEGs are "
       "read)"},
      {"two",
       "a JPEG of 2 colour components (only 1 for grey, 3 for colour or 4 for CMYK are read)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.kind);
    const fs::path in = dir / "in.jpg", out = dir / "out.png";
    craft("jpeg_frame.py", in, c.kind);
    const std::string before = testproc::slurp(in);
    testproc::Result r = invert(in, out);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(r.err, "vorn: " + in.string() + ": not supported: " + c.message + "\n");
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(testproc::slurp(in), before);
  }
}

// Measuring compressed text stops after 64 MiB in all: of ten texts of 8 MiB (each at the
// limit, and too long to be judged by its compressed size) the first eight are kept and the
// last two left out unmeasured.
TEST_F(Unsupported, CompressedTextPastTheWholeBudgetIsLeftOut) {
  const fs::path in = dir / "in.png", out = dir / "out.png";
  craft("png_ztxt.py", in, "8 before 8 10");
  testproc::Result r = invert(in, out);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "vorn: " + in.string() +
                       ": its 2 further compressed text chunks are left out: the file's "
                       "compressed text inflates to more than 64 MiB in all\n");
  const std::string written = testproc::slurp(out);
  size_t texts = 0;
  for (size_t at = written.find("zTXtComment"); at != std::string::npos;
       at = written.find("zTXtComment", at + 1)) {
    ++texts;
  }
  EXPECT_EQ(texts, 8u);
}

// The same builder's sound JPEG is read: the frame header alone decides.
TEST_F(Unsupported, TheBuildersBaselineJpegIsRead) {
  const fs::path in = dir / "in.jpg", out = dir / "out.png";
  craft("jpeg_frame.py", in, "baseline");
  testproc::Result r = invert(in, out);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(testproc::read_image(out).width, 16);
}

TEST_F(Unsupported, APngTextOverTheLimitIsLeftOutAndTheImageRead) {
  const struct {
    const char *parameters, *said;  // said: the warning, "" for a text that is carried
  } cases[] = {
      {"", "16 MiB"},  // the generator's default: before the image data, 8-bit
      {"9", "9 MiB"},
      {"4", ""},
      {"16 after", "16 MiB"},     // after the image data
      {"16 after 16", "16 MiB"},  // and 16-bit, which libspng decodes
      {"16 before 16", "16 MiB"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.parameters);
    const fs::path in = dir / "in.png", out = dir / "out.png";
    fs::remove(out);
    craft("png_ztxt.py", in, c.parameters);
    testproc::Result r = invert(in, out);
    ASSERT_EQ(r.code, 0) << r.err;
    testproc::Pixels pixels = testproc::read_image(out);
    EXPECT_EQ(pixels.width, 16);
    EXPECT_EQ(pixels.height, 16);
    const bool carried = testproc::slurp(out).find("zTXtComment") != std::string::npos;
    if (*c.said) {
      // One line naming the input (a 16-bit input's warning comes first on it).
      EXPECT_TRUE(r.err.starts_with("vorn: " + in.string() + ": ")) << r.err;
      EXPECT_NE(r.err.find("its zTXt chunk 'Comment' holds " + std::string(c.said) +
                           " of text, more than the limit of 8 MiB; it is left out\n"),
                std::string::npos)
          << r.err;
      EXPECT_FALSE(carried);
    } else {
      // Nor a word of the metadata: exiv2, which refuses a file for such a text, reads the
      // file without it.
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(carried);
    }
    EXPECT_EQ(r.err.find("damaged"), std::string::npos) << r.err;
  }
}

}  // namespace

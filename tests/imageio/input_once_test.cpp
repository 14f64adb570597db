// load_image reads its input once: a pipe named by /proc/self/fd/N, which can be read only
// once, loads with its metadata (the EXIF orientation) and pixels, the same as the file it
// came from; a file decoded in vorn's decode mode gives the pixels decoded in process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "imageio/image.h"
#include "test_process.h"

namespace {

namespace fs = std::filesystem;

struct Loaded {
  bool ok = false;
  std::string error;
  uint32_t width = 0, height = 0, bpp = 0;
  std::vector<uint8_t> pixels;
};

Loaded load(const std::string &path, const vorn::ImageSettings &settings = {}) {
  vorn::Image image;
  vorn::ImageInfo info;
  vorn::Error error;
  Loaded l;
  l.ok = vorn::load_image(path, image, info, settings, error);
  l.error = error.message;
  if (l.ok) {
    l.width = image.width;
    l.height = image.height;
    l.bpp = image.bpp;
    l.pixels.assign(image.pixels.data, image.pixels.data + image.pixels.bytes);
  }
  return l;
}

// Writes the file's bytes into a pipe on another thread; the read end's /proc/self/fd path.
struct PipeOf {
  int fds[2] = {-1, -1};
  std::thread writer;
  explicit PipeOf(const std::string &bytes) {
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    writer = std::thread([this, bytes] {
      for (size_t at = 0; at < bytes.size();) {
        ssize_t n = write(fds[1], bytes.data() + at, bytes.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      close(fds[1]);
    });
  }
  ~PipeOf() {
    writer.join();
    close(fds[0]);
  }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fds[0]); }
};

class InputOnce : public ::testing::TestWithParam<const char *> {
 protected:
  static void SetUpTestSuite() {
    dir = new testproc::TempDir("input-once");
    testproc::Command command;
    command.program = PILLOW_PYTHON;
    // A: 120x60 red with EXIF Orientation 6; the same as JPEG and TIFF, orientation kept.
    command.args = {"-c",
                    "import sys, os\nfrom PIL import Image\n"
                    "ex = Image.Exif(); ex[0x0112] = 6\n"
                    "im = Image.new('RGB', (120, 60), (255, 0, 0))\n"
                    "for x in range(120): im.putpixel((x, x % 60), (0, 0, 255))\n"
                    "for ext in ('png', 'jpg', 'tif', 'gif'):\n"
                    "    im.save(os.path.join(sys.argv[1], 'in.' + ext), exif=ex.tobytes())\n",
                    dir->path.string()};
    testproc::Result r = testproc::run(dir->path, command);
    ASSERT_EQ(r.code, 0) << r.err;
  }
  static void TearDownTestSuite() { delete dir; }
  static testproc::TempDir *dir;
};
testproc::TempDir *InputOnce::dir = nullptr;

TEST_P(InputOnce, APipeLoadsAsItsFileDoes) {
  const fs::path file = dir->path / (std::string("in.") + GetParam());
  Loaded from_file = load(file.string());
  ASSERT_TRUE(from_file.ok) << from_file.error;
  PipeOf pipe(testproc::slurp(file));
  Loaded from_pipe = load(pipe.path());
  ASSERT_TRUE(from_pipe.ok) << from_pipe.error;
  EXPECT_EQ(from_pipe.width, from_file.width);
  EXPECT_EQ(from_pipe.height, from_file.height);
  EXPECT_TRUE(from_pipe.pixels == from_file.pixels);
  if (std::strcmp(GetParam(), "gif") != 0) {  // GIF holds no EXIF
    EXPECT_EQ(from_pipe.width, 60u) << "not turned upright";
    EXPECT_EQ(from_pipe.height, 120u);
  }
}

// The formats that go to the decode mode (pixbuf_child.h).
class InChild : public InputOnce {};

TEST_P(InChild, TheDecodeModeGivesThePixelsOfTheDecodeInProcess) {
  const fs::path file = dir->path / (std::string("in.") + GetParam());
  vorn::ImageSettings in_child;
  in_child.decoder_program = VORN_PROGRAM;
  Loaded here = load(file.string()), there = load(file.string(), in_child);
  ASSERT_TRUE(here.ok) << here.error;
  ASSERT_TRUE(there.ok) << there.error;
  EXPECT_EQ(there.width, here.width);
  EXPECT_EQ(there.height, here.height);
  EXPECT_EQ(there.bpp, here.bpp);
  EXPECT_TRUE(there.pixels == here.pixels);
}

INSTANTIATE_TEST_SUITE_P(Formats, InputOnce, ::testing::Values("png", "jpg", "tif", "gif"));
INSTANTIATE_TEST_SUITE_P(Formats, InChild, ::testing::Values("tif", "gif"));

// A decoder that cannot be started is said, not hidden behind an in-process decode.
TEST(DecodeMode, AProgramThatCannotStartIsSaid) {
  testproc::TempDir tmp("no-decoder");
  const fs::path gif = tmp.path / "in.gif";
  testproc::Command command;
  command.program = PILLOW_PYTHON;
  command.args = {"-c",
                  "import sys\nfrom PIL import Image\nImage.new('RGB', (4, 4)).save(sys.argv[1])",
                  gif.string()};
  ASSERT_EQ(testproc::run(tmp.path, command).code, 0);
  vorn::ImageSettings settings;
  settings.decoder_program = (tmp.path / "missing").string();
  Loaded l = load(gif.string(), settings);
  EXPECT_FALSE(l.ok);
  EXPECT_NE(l.error.find("cannot start its decoder"), std::string::npos) << l.error;
}

}  // namespace

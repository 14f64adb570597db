// A character device or a FIFO as the output, through the real host: written straight
// through, in the input's format when vorn writes it (else PNG), or in the format that an
// extension or --format names; a regular file without an extension is refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "test_process.h"

namespace {

namespace fs = std::filesystem;

// A 1 x 1 GIF: a format gdk-pixbuf reads and does not write.
const std::string kGif(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00,\x00\x00\x00"
    "\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
    35);

class DeviceOutput : public ::testing::Test {
 protected:
  testproc::TempDir tmp{"device-output-test"};
  fs::path dir = tmp.path;

  testproc::Result invert(const fs::path &in, const std::string &out,
                          std::vector<std::string> more = {}) {
    testproc::Command command;
    command.args = {"run",
                    "plug_in_test_invert",
                    in.string(),
                    "-o",
                    out,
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
    command.args.insert(command.args.end(), more.begin(), more.end());
    return testproc::run(dir, command);
  }

  // vorn's run into a FIFO, read whole by a thread of the test's; what came through.
  std::string through_fifo(const fs::path &in, const std::string &name,
                           std::vector<std::string> more, testproc::Result &r) {
    const fs::path fifo = dir / name;
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string got;
    std::thread reader([&] { got = testproc::slurp(fifo); });
    r = invert(in, fifo.string(), more);
    if (r.code != 0) {  // refused before opening it: let the reader go
      int fd = open(fifo.c_str(), O_WRONLY);
      if (fd >= 0) close(fd);
    }
    reader.join();
    fs::remove(fifo);
    return got;
  }
};

TEST_F(DeviceOutput, TakesTheInputsFormatOrPng) {
  testproc::write_png(dir / "in.png", 20, 12);
  std::ofstream(dir / "in.gif", std::ios::binary) << kGif;
  // The JPEG: the PNG through vorn, as a JPEG.
  ASSERT_EQ(invert(dir / "in.png", (dir / "in.jpg").string()).code, 0);
  const struct {
    const char *input, *fifo;
    std::vector<std::string> more;
    const char *magic;  // the first bytes that came through
  } cases[] = {
      {"in.png", "fifo", {}, "\x89PNG"},
      {"in.jpg", "fifo", {}, "\xff\xd8\xff"},
      {"in.gif", "fifo", {}, "\x89PNG"},  // GIF is not written: PNG
      {"in.png", "fifo", {"--format", "jpg"}, "\xff\xd8\xff"},
      {"in.jpg", "fifo.png", {}, "\x89PNG"},  // the extension decides
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.input) + " into " + c.fifo);
    testproc::Result r;
    const std::string got = through_fifo(dir / c.input, c.fifo, c.more, r);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(got.starts_with(c.magic)) << got.substr(0, 8);
    EXPECT_GT(got.size(), 40u);
  }
}

TEST_F(DeviceOutput, DevNullNeedsNoFormat) {
  testproc::write_png(dir / "in.png", 20, 12);
  testproc::Result r = invert(dir / "in.png", "/dev/null");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "/dev/null\n");
}

TEST_F(DeviceOutput, AFileWithoutAnExtensionIsRefused) {
  testproc::write_png(dir / "in.png", 20, 12);
  testproc::Result r = invert(dir / "in.png", (dir / "out").string());
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "vorn: " + (dir / "out").string() +
                       ": the name has no extension to choose the image format by (use .png, "
                       ".jpg, .tif, .bmp, ... or --format)\n");
  EXPECT_FALSE(fs::exists(dir / "out"));
}

}  // namespace

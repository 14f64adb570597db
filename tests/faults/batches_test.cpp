// Batches under attack, through the real host: images whose headers claim more memory than
// the machine has, names with control characters, and a batch killed with SIGKILL.
#include <signal.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "host_fixture.h"

namespace {

using hostfix::fs::path;
namespace fs = hostfix::fs;
class Batches : public hostfix::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    fs::create_directories(tmp.path / "out");
  }
};

using hostfix::png_chunk;
using hostfix::put_be32;

// A PNG of a few dozen bytes whose header claims width x height RGB pixels.
void write_claiming_png(const path &p, uint32_t width, uint32_t height) {
  std::string ihdr;
  put_be32(ihdr, width);
  put_be32(ihdr, height);
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  png_chunk(png, "IHDR", ihdr);
  png_chunk(png, "IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
  png_chunk(png, "IEND", "");
  std::ofstream(p, std::ios::binary) << png;
}

uint64_t memory_available() {
  std::ifstream in("/proc/meminfo");
  std::string key, unit;
  uint64_t kib = 0;
  while (in >> key >> kib >> unit) {
    if (key == "MemAvailable:") return kib * 1024;
  }
  return 0;
}

// Each claims the most pixels a drawable may have (twelve bytes a pixel once run), and there
// are two more of them than the machine's free memory holds: under the one budget some wait
// for room, whatever -j says, and each is refused before it takes the memory.
TEST_F(Batches, ClaimedHugeImagesWaitForRoomAndTakeNothing) {
  const uint32_t width = 16384, height = 16383;
  const uint64_t each = uint64_t{width} * height * 12;
  const size_t count = static_cast<size_t>(memory_available() / each) + 2;
  if (count > 64) GTEST_SKIP() << "more memory than a batch of 64 claims";
  std::vector<std::string> args = {
      "run",        "plug_in_test_hostile", "--plug-in", HOSTILE_PLUG_IN,
      "--data-dir", data.string(),          "--out-dir", (tmp.path / "out").string(),
      "-j",         std::to_string(count),  "--attack",  "0"};
  for (size_t k = 0; k < count; ++k) {
    path p = tmp.path / ("huge-" + std::to_string(k) + ".png");
    write_claiming_png(p, width, height);
    args.push_back(p.string());
  }
  testproc::Process p(tmp.path, command(args));
  size_t most = 0;
  while (!testproc::process_ended(p.pid())) {
    size_t items = 0;
    for (pid_t child : testproc::children_of(p.pid())) {
      // Each image's process is forked from the batch's and named so.
      std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name == "vorn-batch-item") ++items;
    }
    most = std::max(most, items);
  }
  testproc::Result r = p.wait();
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("0 of " + std::to_string(count) + " images written"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("damaged or truncated: its header claims 16384x"), std::string::npos)
      << r.err;
  EXPECT_LT(most, count - 1) << "images that do not fit side by side ran side by side";
  EXPECT_LT(r.peak_rss_kib, 200 * 1024);
}

// A file name can carry escape sequences; the lines and the summary show them cleaned.
TEST_F(Batches, ControlCharactersInNamesReachTheTerminalCleaned) {
  const std::string evil = std::string("a\x1b]0;title\x07\x1b[2J") + ".png";
  fs::copy_file(in, tmp.path / evil);
  std::ofstream(tmp.path / ("b\x1b[31m.png")) << "not an image";
  testproc::Result r = testproc::run(
      tmp.path, command({"run", "plug_in_test_hostile", "--plug-in", HOSTILE_PLUG_IN, "--data-dir",
                         data.string(), "--out-dir", (tmp.path / "out").string(), "--attack", "0",
                         (tmp.path / evil).string(), (tmp.path / "b\x1b[31m.png").string()}));
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\x07'), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("a?]0;title??[2J.png"), std::string::npos) << r.out;
}

// Killed with SIGKILL mid-batch, vorn leaves no copy of the stored values in TMPDIR.
TEST_F(Batches, AKilledBatchLeavesNothingInTmpdir) {
  const path tmpdir = tmp.path / "tmpdir";
  fs::create_directories(tmpdir);
  fs::create_directories(data);
  std::ofstream(data / "some-key.dat") << "a record, damaged or not";
  std::vector<std::string> args = {"run",        "plug_in_test_hostile",
                                   "--plug-in",  HOSTILE_PLUG_IN,
                                   "--data-dir", data.string(),
                                   "--out-dir",  (tmp.path / "out").string(),
                                   "--attack",   "32"};
  for (int k = 0; k < 3; ++k) {
    path p = tmp.path / ("in-" + std::to_string(k) + ".png");
    fs::copy_file(in, p);
    args.push_back(p.string());
  }
  testproc::Process p(tmp.path, command(args, {"TMPDIR=" + tmpdir.string()}));
  // Attack 32 is silence: the batch waits on its runs until killed.
  for (int k = 0; k < 5000 && testproc::entries(tmpdir).empty(); ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(testproc::entries(tmpdir).empty()) << "the batch made no copy";
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(kill(p.pid(), SIGKILL), 0);
  EXPECT_EQ(p.wait().code, 128 + SIGKILL);
  bool empty = false;
  for (int k = 0; k < 2000 && !(empty = testproc::entries(tmpdir).empty()); ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(empty) << "left " << testproc::entries(tmpdir).front();
}

}  // namespace

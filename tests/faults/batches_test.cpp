// Batches under attack, through the real host: images whose headers claim more memory than
// the machine has, names with control characters, and a batch killed with SIGKILL.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <set>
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

// A process's state letter from /proc/PID/stat (R, S, T, Z...); 0 when it is gone.
char state_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const size_t close = line.rfind(')');  // the name may hold spaces and parentheses
  return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

// The name a process goes by (/proc/PID/comm).
std::string comm_of(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Whether pid is blocked in poll (or ppoll, which some C libraries call for it).
bool in_poll(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  if (!(in >> number)) return false;
#ifdef SYS_poll
  if (number == SYS_poll) return true;
#endif
  return number == SYS_ppoll;
}

// The live children of pid, read from the list the kernel keeps of them (much quicker than a
// walk of /proc, which a short-lived child can slip past); a walk where there is no list.
std::vector<pid_t> live_children(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  if (!in) return testproc::children_of(pid);
  std::vector<pid_t> found;
  for (pid_t child; in >> child;)
    if (const char state = state_of(child); state != 0 && state != 'Z') found.push_back(child);
  return found;
}

// Each claims the most pixels a drawable may have (twelve bytes a pixel once run), and there
// are two more of them than the machine's free memory holds: under the one budget some wait
// for room, whatever -j says, and each is refused before it takes the memory.
//
// Each image's process is stopped (SIGSTOP) as soon as it shows, so that none ends and frees
// room while the batch decides. Once the batch waits in poll with every image's process
// stopped and no other child than its guard (which removes the copy of the stored values),
// it has started all it will start until one ends: those are the images side by side. Then
// they go on.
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
  std::set<pid_t> stopped;
  size_t side_by_side = 0;
  bool settled = false;
  // A bound that only catches a hang.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!settled && !testproc::process_ended(p.pid()) &&
         std::chrono::steady_clock::now() < give_up) {
    const std::vector<pid_t> children = live_children(p.pid());
    size_t items = 0;
    bool all_stopped = true;
    for (pid_t child : children) {
      // Each image's process is forked from the batch's and named so; one not named yet
      // counts as a child other than the guard, which keeps the batch from settling.
      if (comm_of(child) != "vorn-batch-item") continue;
      if (stopped.insert(child).second) kill(child, SIGSTOP);
      ++items;
      all_stopped = all_stopped && state_of(child) == 'T';
    }
    settled = all_stopped && items > 0 && children.size() == items + 1 && in_poll(p.pid()) &&
              live_children(p.pid()) == children;
    if (settled) side_by_side = items;
  }
  for (pid_t child : stopped) kill(child, SIGCONT);
  ASSERT_TRUE(settled) << "the batch never waited with its images' processes started";
  testproc::Result r = p.wait();
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("0 of " + std::to_string(count) + " images written"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("damaged or truncated: its header claims 16384x"), std::string::npos)
      << r.err;
  EXPECT_GE(side_by_side, 1u);
  EXPECT_LT(side_by_side, count - 1) << "images that do not fit side by side ran side by side";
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
  // Attack 32 is silence: the batch waits on its runs until killed. Killed once an image's
  // process runs, mid-batch.
  ASSERT_TRUE(testproc::eventually([&] { return !testproc::entries(tmpdir).empty(); }))
      << "the batch made no copy";
  ASSERT_TRUE(testproc::eventually([&] {
    for (pid_t child : live_children(p.pid()))
      if (comm_of(child) == "vorn-batch-item") return true;
    return false;
  })) << "the batch started no image";
  ASSERT_EQ(kill(p.pid(), SIGKILL), 0);
  EXPECT_EQ(p.wait().code, 128 + SIGKILL);
  // The guard removes the copy once the batch is gone.
  const bool empty = testproc::eventually([&] { return testproc::entries(tmpdir).empty(); });
  EXPECT_TRUE(empty) << "left " << testproc::entries(tmpdir).front();
}

}  // namespace

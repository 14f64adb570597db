// vorn on a terminal, through a pseudo-terminal: the one bar goes through reading, the
// plug-in's pass and writing, and Ctrl-C typed while a large PNG is decoded ends vorn (130)
// before the decoding has ended.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "pngio.h"
#include "test_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// vorn under a pseudo-terminal of its own (standard input, output and error), its output
// gathered as it comes.
struct OnTerminal {
  pid_t pid = -1;
  int master = -1;
  std::string seen;

  explicit OnTerminal(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~OnTerminal() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (master >= 0) close(master);
  }

  // Reads what comes within ms; false at the end of the output.
  bool read_for(int ms) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return true;
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, static_cast<size_t>(n));
    return true;
  }
  // Reads until text appears (true) or the output ends or seconds pass (false).
  bool read_until(const std::string &text, double seconds) {
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (seen.find(text) == std::string::npos) {
      if (Clock::now() > end || !read_for(50)) return seen.find(text) != std::string::npos;
    }
    return true;
  }
  int wait() {
    while (read_for(50)) {
    }
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

// A PNG of noise (which compresses badly, so that it decodes slowly), written with pngio.
void write_noise_png(const fs::path &path, uint32_t width, uint32_t height) {
  pngio::Image image;
  image.width = width;
  image.height = height;
  image.channels = 3;
  image.rowstride = size_t{width} * 3;
  image.pixels.resize(image.rowstride * height);
  uint64_t x = 0x9E3779B97F4A7C15u;
  for (uint8_t &b : image.pixels) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<uint8_t>(x >> 32);
  }
  pngio::write_png_file(path.string(), pngio::view(image));
}

// The percentages drawn after label, in order.
std::vector<int> percents_after(const std::string &seen, const std::string &label) {
  std::vector<int> out;
  for (size_t at = seen.find("\r" + label); at != std::string::npos;
       at = seen.find("\r" + label, at + 1)) {
    size_t close = seen.find("] ", at);
    size_t pct = seen.find('%', close);
    if (close == std::string::npos || pct == std::string::npos) break;
    out.push_back(std::stoi(seen.substr(close + 2, pct - close - 2)));
  }
  return out;
}

class Terminal : public ::testing::Test {
 protected:
  testproc::TempDir tmp{"terminal-test"};
  fs::path dir = tmp.path;

  // vorn's words for an emboss of in into out.
  static std::vector<std::string> emboss_words(const fs::path &in, const fs::path &out) {
    return {"run",       "plug_in_emboss", in.string(), "-o",        out.string(),
            "--plug-in", EMBOSS_PLUG_IN,   "--azimuth", "30",        "--elevation",
            "45",        "--depth",        "20",        "--embossp", "1"};
  }
  // The same as a command line for the terminal, with a data and cache folder of the test's.
  std::vector<std::string> emboss(const fs::path &in, const fs::path &out) {
    std::vector<std::string> a = {"/usr/bin/env", "VORN_DATA_DIR=" + (dir / "data").string(),
                                  "XDG_CACHE_HOME=" + (dir / "cache").string(), VORN_BIN};
    for (const std::string &w : emboss_words(in, out)) a.push_back(w);
    return a;
  }
};

TEST_F(Terminal, OneBarOverReadingFilteringAndWriting) {
  write_noise_png(dir / "in.png", 3000, 2000);
  OnTerminal vorn(emboss(dir / "in.png", dir / "out.png"));
  ASSERT_EQ(vorn.wait(), 0) << vorn.seen;
  const std::string in = "Reading " + (dir / "in.png").string();
  const std::string out = "Writing " + (dir / "out.png").string();
  std::vector<int> reading = percents_after(vorn.seen, in.substr(0, 40));
  std::vector<int> writing = percents_after(vorn.seen, out.substr(0, 40));
  std::vector<int> filtering = percents_after(vorn.seen, "Emboss");
  ASSERT_FALSE(reading.empty()) << vorn.seen;
  ASSERT_FALSE(filtering.empty()) << vorn.seen;
  ASSERT_FALSE(writing.empty()) << vorn.seen;
  // Each phase within its share, rising, with steps on the way: rows came from the decoder
  // and the encoder, not one jump at the end.
  EXPECT_EQ(reading.front(), 0);
  EXPECT_GT(reading.size(), 3u) << vorn.seen;
  EXPECT_LE(reading.back(), 35);
  EXPECT_GE(filtering.front(), 35);
  EXPECT_LE(filtering.back(), 65);
  EXPECT_GE(writing.front(), 65);
  EXPECT_GT(writing.size(), 3u) << vorn.seen;
  EXPECT_EQ(writing.back(), 100);
  EXPECT_TRUE(std::is_sorted(reading.begin(), reading.end()));
  EXPECT_TRUE(std::is_sorted(writing.begin(), writing.end()));
  EXPECT_NE(vorn.seen.find((dir / "out.png").string() + "\r\n"), std::string::npos);
}

// Ctrl-C typed while vorn is stopped in the middle of the decoding, so that the signal comes
// at a known row whatever the machine's speed: once vorn goes on, the decoder stops at its
// next rows and vorn ends (130) before the pass, the bar short of the reading's share.
TEST_F(Terminal, CtrlCWhileDecodingEndsVornAtOnce) {
  // Large enough that decoding takes a good part of a second even on a fast machine.
  write_noise_png(dir / "big.png", 10000, 8000);
  OnTerminal vorn(emboss(dir / "big.png", dir / "out.png"));
  // The bar at 5%: the decoder has told its first rows (a seventh of them).
  ASSERT_TRUE(vorn.read_until("]   5%", 60)) << vorn.seen;
  ASSERT_EQ(kill(vorn.pid, SIGSTOP), 0);
  int status = 0;
  ASSERT_EQ(waitpid(vorn.pid, &status, WUNTRACED), vorn.pid);
  ASSERT_TRUE(WIFSTOPPED(status));
  const char ctrl_c = 3;  // the terminal sends SIGINT to vorn, as a user typing it
  ASSERT_EQ(write(vorn.master, &ctrl_c, 1), 1);
  // The terminal echoes ^C once it has sent the signal.
  ASSERT_TRUE(vorn.read_until("^C", 60)) << vorn.seen;
  const std::vector<int> before = percents_after(vorn.seen, "Reading");
  ASSERT_FALSE(before.empty()) << vorn.seen;
  ASSERT_LT(before.back(), 35) << "the decoding ended before vorn was stopped\n" << vorn.seen;
  ASSERT_EQ(kill(vorn.pid, SIGCONT), 0);
  EXPECT_EQ(vorn.wait(), 130) << vorn.seen;
  const std::vector<int> reading = percents_after(vorn.seen, "Reading");
  EXPECT_LT(reading.back(), 35) << "the decoding went on to its end\n" << vorn.seen;
  EXPECT_EQ(vorn.seen.find("Emboss"), std::string::npos) << vorn.seen;  // before the pass
  EXPECT_FALSE(fs::exists(dir / "out.png"));
}

}  // namespace

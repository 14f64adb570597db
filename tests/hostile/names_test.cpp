// File names and a plug-in's texts with terminal escapes, through the real host: every line
// vorn writes on standard error shows control characters (C0, DEL, C1) and broken UTF-8 as
// '?', keeps valid UTF-8, and keeps one message on one line, in a single run and in a batch.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_process.h"

namespace {

namespace fs = std::filesystem;

// What a terminal may safely be sent: no control character but the line break (and, where
// allow_cr, the carriage return of a bar or of a terminal's line ends), no DEL, no C1, only
// valid UTF-8. Empty when text is clean, else where it is not.
std::string unsafe_at(const std::string &text, bool allow_cr = false) {
  for (size_t k = 0; k < text.size();) {
    const auto c = static_cast<unsigned char>(text[k]);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\n' && !(allow_cr && c == '\r')) || c == 0x7f) {
        return "byte " + std::to_string(c) + " at " + std::to_string(k);
      }
      ++k;
      continue;
    }
    size_t n = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
    if (n == 0 || k + n > text.size()) return "broken UTF-8 at " + std::to_string(k);
    for (size_t j = 1; j < n; ++j) {
      if ((static_cast<unsigned char>(text[k + j]) & 0xc0) != 0x80) {
        return "broken UTF-8 at " + std::to_string(k);
      }
    }
    if (c == 0xc2 && static_cast<unsigned char>(text[k + 1]) < 0xa0) {
      return "C1 control at " + std::to_string(k);
    }
    k += n;
  }
  return "";
}

struct Name {
  const char *what;
  std::string raw, shown;
};

const Name kNames[] = {
    {"title, colour and a line break", "evil\x1b]2;PWNED\a\x1b[31mred\nline",
     "evil?]2;PWNED??[31mred?line"},
    {"a C1 control sequence introducer",
     "c1\xc2\x9b"
     "31mx",
     "c1?31mx"},
    {"DEL and a tab", "del\x7f\tx", "del? x"},
    {"a Latin-1 byte", "caf\xe9", "caf?"},
    {"a cut UTF-8 sequence", "cut\xe2\x9c", "cut??"},
    {"valid UTF-8", "Pr\xc3\xa4gung \xe2\x9c\x93", "Pr\xc3\xa4gung \xe2\x9c\x93"},
};

class Names : public ::testing::Test {
 protected:
  testproc::TempDir tmp{"names-test"};
  fs::path dir = tmp.path;
  fs::path good = dir / "good.png";

  void SetUp() override { testproc::write_png(good, 24, 16); }

  // The first 100 bytes of a PNG: a header that claims more than the file holds.
  fs::path damaged(const std::string &stem) {
    fs::path p = dir / (stem + ".png");
    std::ofstream(p, std::ios::binary) << testproc::slurp(good).substr(0, 100);
    return p;
  }

  testproc::Result invert(std::vector<std::string> words) {
    std::vector<std::string> a = {"run", "plug_in_test_invert", "--plug-in", INVERT_PLUG_IN};
    a.insert(a.end(), words.begin(), words.end());
    for (const char *w : {"--margin", "0", "--stride", "1", "--target", "0", "--data-dir"}) {
      a.push_back(w);
    }
    a.push_back((dir / "data").string());
    testproc::Command command;
    command.args = a;
    return testproc::run(dir, command);
  }
};

TEST_F(Names, ErrorsShowControlCharactersInNamesAsQuestionMarks) {
  for (const Name &n : kNames) {
    SCOPED_TRACE(n.what);
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    const fs::path bad = damaged(n.raw);
    const std::string bad_shown = (dir / (n.shown + ".png")).string();
    const struct {
      const char *run;
      std::vector<std::string> words;
      int code;
      std::string expected;
    } runs[] = {
        {"an unreadable input",
         {bad.string(), "-o", (dir / "x.png").string()},
         2,
         "vorn: " + bad_shown + ": truncated: "},
        {"an output in a missing folder",
         {good.string(), "-o", (dir / "nodir" / (n.raw + ".png")).string()},
         2,
         "vorn: " + (dir / "nodir" / (n.shown + ".png")).string() + ": cannot write in "},
        {"a batch with that input",
         {bad.string(), good.string(), "--out-dir", (dir / "out").string()},
         1,
         "\n  " + bad_shown + ": truncated: the file ends before the image is complete"},
    };
    for (const auto &r : runs) {
      SCOPED_TRACE(r.run);
      testproc::Result result = invert(r.words);
      EXPECT_EQ(result.code, r.code) << result.err;
      EXPECT_EQ(unsafe_at(result.err), "") << result.err;
      EXPECT_NE(result.err.find(r.expected), std::string::npos) << result.err;
      // One message, one line: every line is vorn's or the batch's list of failures.
      std::istringstream lines(result.err);
      for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(line.starts_with("vorn: ") || line.starts_with("  ")) << line;
      }
    }
    EXPECT_TRUE(fs::exists(dir / "out" / "good.png"));
    EXPECT_FALSE(fs::exists(dir / "out" / (n.raw + ".png")));
  }
}

// A warning (a PNG's text left out) names the input the same way.
TEST_F(Names, AWarningShowsTheInputsNamePrintable) {
  const Name &n = kNames[0];
  const fs::path in = dir / (n.raw + ".png");
  const std::string command =
      "python3 '" + std::string(CRAFTED_DIR) + "/png_ztxt.py' '" + in.string() + "' 9";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  testproc::Result r = invert({in.string(), "-o", (dir / "x.png").string()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(unsafe_at(r.err), "") << r.err;
  EXPECT_NE(r.err.find("vorn: " + (dir / (n.shown + ".png")).string() + ": its zTXt chunk"),
            std::string::npos)
      << r.err;
}

// The plug-in's path names it in the message of its failure.
// The plug-in crashes on purpose; an instrumented one would print the sanitizer's report of
// the crash (its path raw) on the standard error it shares with vorn.
std::string without_crash_report() {
  const char *options = std::getenv("ASAN_OPTIONS");
  return std::string("ASAN_OPTIONS=") + (options != nullptr ? options : "") + ":handle_segv=0";
}

TEST_F(Names, APlugInsFailureShowsItsPathPrintable) {
  const Name &n = kNames[0];
  fs::create_directories(dir / n.raw);
  const fs::path plug_in = dir / n.raw / "says";
  fs::copy_file(SAYS_PLUG_IN, plug_in);
  testproc::Command command;
  command.env = {without_crash_report()};
  command.args = {"run",
                  "plug_in_test_says",
                  good.string(),
                  "-o",
                  (dir / "x.png").string(),
                  "--plug-in",
                  plug_in.string(),
                  "--data-dir",
                  (dir / "data").string()};
  testproc::Result r = testproc::run(dir, command);
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(unsafe_at(r.err), "") << r.err;
  EXPECT_NE(r.err.find("vorn: the plug-in " + (dir / n.shown / "says").string() +
                       " (plug_in_test_says) "),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(dir / "x.png"));
}

// A batch passes on what an image's run wrote on standard error (here the plug-in's own
// line) printable.
TEST_F(Names, ABatchShowsWhatARunWrotePrintable) {
  fs::create_directories(dir / "out");
  fs::copy_file(good, dir / "second.png");
  testproc::Command command;
  command.args = {
      "run",        "plug_in_test_shouts",  good.string(), (dir / "second.png").string(),
      "--out-dir",  (dir / "out").string(), "--plug-in",   SAYS_PLUG_IN,
      "--data-dir", (dir / "data").string()};
  testproc::Result r = testproc::run(dir, command);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(unsafe_at(r.err), "") << r.err;
  EXPECT_NE(r.err.find("shouts: ?]2;PWNED??[31mred ?1m\n"), std::string::npos) << r.err;
}

// vorn under a pseudo-terminal, which draws the bar; what it wrote, once it ended.
std::string on_terminal(const std::vector<std::string> &args, int &code) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::string seen;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  char buf[4096];
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once vorn and its plug-in are gone
    seen.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  close(master);
  code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return seen;
}

// The plug-in's progress label holds a title sequence, a colour, a line break, a C1
// control, a broken byte and valid UTF-8; the bar shows it printable.
TEST_F(Names, APlugInsProgressLabelIsShownPrintable) {
  int code = 0;
  std::string seen = on_terminal(
      {"/usr/bin/env", without_crash_report(), "VORN_DATA_DIR=" + (dir / "data").string(),
       "XDG_CACHE_HOME=" + (dir / "cache").string(), VORN_BIN, "run", "plug_in_test_says",
       good.string(), "-o", (dir / "x.png").string(), "--plug-in", SAYS_PLUG_IN},
      code);
  EXPECT_EQ(code, 3) << seen;
  EXPECT_EQ(unsafe_at(seen, true), "") << seen;
  EXPECT_NE(seen.find("\rT?]2;PWNED??[31mred?line ?1m ? Pr\xc3\xa4gung"), std::string::npos)
      << seen;
}

}  // namespace

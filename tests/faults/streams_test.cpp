// Inputs and the host's own files under attack, through the real host: standard input
// without end, FIFOs with no writer, closed standard streams, the input given again as the
// output, and a registration cache or stored record that is a FIFO, a device or garbage.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "host_fixture.h"

namespace {

using hostfix::fs::path;
namespace fs = hostfix::fs;
using Streams = hostfix::HostTest;

// vorn through /bin/sh, for what a test cannot set up itself: a closed stream, a folder.
testproc::Command shell(const std::string &script, std::vector<std::string> args,
                        std::vector<std::string> env = {}) {
  testproc::Command c;
  c.program = "/bin/sh";
  c.args = {"-c", script, VORN_BIN};
  for (std::string &a : args) c.args.push_back(std::move(a));
  c.env = std::move(env);
  return c;
}

// Whether pid comes to hold a descriptor of file within a few seconds.
bool holds_open(pid_t pid, const path &file) {
  const path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (int k = 0; k < 5000; ++k) {
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(fds, ec)) {
      if (fs::read_symlink(e.path(), ec) == file) return true;
    }
    if (testproc::process_ended(pid)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST_F(Streams, StandardInputIsReadUpToTheCapAndCtrlCStopsIt) {
  const path out = tmp.path / "out.png";
  // Bounded: the pixel cap's worth of file, then a clear refusal.
  testproc::Command bounded = command(hostile("0", "-", out.string()));
  bounded.args.insert(bounded.args.end(), {"--max-pixels", "1000"});
  bounded.stdin_file = "/dev/zero";
  testproc::Result r = testproc::run(tmp.path, bounded);
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_NE(r.err.find("standard input: holds more than 16 MiB, more than an image within "
                       "--max-pixels (1000) needs"),
            std::string::npos)
      << r.err;
  // Within the cap the read goes on while the writer writes, until Ctrl-C, which ends it.
  const path fifo = tmp.path / "endless";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  signal(SIGPIPE, SIG_IGN);  // the writer's writes fail with EPIPE once vorn is gone
  std::atomic<long> written{0};
  std::thread writer([&] {
    int fd = open(fifo.c_str(), O_WRONLY);
    std::string zeros(1 << 16, '\0');
    while (fd >= 0 && write(fd, zeros.data(), zeros.size()) > 0) written += long(zeros.size());
    if (fd >= 0) close(fd);
  });
  testproc::Command endless = command(hostile("0", "-", out.string()));
  endless.stdin_file = fifo;
  testproc::Process p(tmp.path, endless);
  while (written < (4l << 20)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(kill(p.pid(), SIGINT), 0);
  r = p.wait();
  writer.join();
  fs::remove(fifo);
  EXPECT_EQ(r.code, 130) << r.err;
  EXPECT_NE(r.err.find("interrupted while reading"), std::string::npos) << r.err;
  EXPECT_TRUE(others({}).empty());
}

TEST_F(Streams, AFifoInputIsReadOnceAndTheFirstSignalEndsTheWait) {
  const path fifo = tmp.path / "in.fifo", out = tmp.path / "out.png";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // With a writer: the image comes through, as "-" would bring it.
  {
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << testproc::slurp(in); });
    testproc::Result r =
        testproc::run(tmp.path, command(hostile("0", fifo.string(), out.string())));
    writer.join();
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(testproc::read_image(out).data, testproc::read_image(in).data);
    fs::remove(out);
  }
  // /dev/stdin on a pipe, as <(...) and | give it.
  {
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << testproc::slurp(in); });
    testproc::Command c = command(hostile("0", "/dev/stdin", out.string()));
    c.stdin_file = fifo;
    testproc::Result r = testproc::run(tmp.path, c);
    writer.join();
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(testproc::read_image(out).data, testproc::read_image(in).data);
    fs::remove(out);
  }
  // With no writer: vorn waits, and one SIGTERM ends it.
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    testproc::Process p(tmp.path, command(hostile("0", fifo.string(), out.string())));
    // Once vorn holds the FIFO open and waits on it.
    ASSERT_TRUE(holds_open(p.pid(), fifo));
    ASSERT_EQ(kill(p.pid(), sig), 0);
    testproc::Result r = p.wait();
    EXPECT_EQ(r.code, 130) << r.err;
    EXPECT_NE(r.err.find("interrupted while reading (or waiting for a writer)"), std::string::npos)
        << r.err;
  }
  fs::remove(fifo);
  EXPECT_TRUE(others({}).empty());
}

TEST_F(Streams, ClosedStreamsAndTheInputAsOutputAreRefused) {
  const path out = tmp.path / "out.png";
  struct Case {
    const char *what, *script;
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {"-o - with standard output closed", "exec \"$0\" \"$@\" >&-", hostile("0", in, "-"),
       "-o -: standard output is closed"},
      {"- with standard input closed", "exec \"$0\" \"$@\" <&-", hostile("0", "-", out),
       "standard input: is closed"},
      {"- < in.png -o in.png", "exec \"$0\" \"$@\" < \"$IN\"", hostile("0", "-", in),
       "is the input image itself"},
  };
  const std::string before = testproc::slurp(in);
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    testproc::Result r = testproc::run(tmp.path, shell(c.script, c.args, {"IN=" + in.string()}));
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(testproc::slurp(in), before);
    EXPECT_TRUE(others({}).empty());
  }
}

// A registration cache or a stored record that is a FIFO, a link to an endless device, or
// garbage: vorn neither hangs nor reads without end, and the run goes on.
TEST_F(Streams, HostileOwnFilesAreRefusedWithoutBeingRead) {
  const path cache = tmp.path / "cache" / "vorn" / "registry";
  const path record = data / "shared-record.dat";
  struct Case {
    const char *what;
    std::function<void(const path &)> plant;
  } cases[] = {
      {"a FIFO", [](const path &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [](const path &p) { fs::create_symlink("/dev/zero", p); }},
      {"garbage", [](const path &p) { std::ofstream(p) << std::string(5000, '\xff'); }},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (const path &p : {cache, record}) {
      std::error_code ec;
      fs::remove_all(p, ec);
      fs::create_directories(p.parent_path());
      c.plant(p);
    }
    testproc::Result r = testproc::run(
        tmp.path, command(hostile("33", in.string(), (tmp.path / "out.png").string())));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(
        r.err.find("the data stored under 'shared-record' in " + record.string() + " is damaged"),
        std::string::npos)
        << r.err;
    EXPECT_LT(r.peak_rss_kib, 200 * 1024);
    fs::remove(tmp.path / "out.png");
  }
}

// Without HOME, and with relative XDG folders (which the XDG rules say to ignore), nothing is
// read from or written to the current folder.
TEST_F(Streams, NoHomeMeansNoFilesInTheCurrentFolder) {
  const path cwd = tmp.path / "cwd";
  fs::create_directory(cwd);
  for (const std::vector<std::string> &env :
       {std::vector<std::string>{"HOME=", "XDG_STATE_HOME=", "XDG_CACHE_HOME="},
        std::vector<std::string>{"HOME=", "XDG_STATE_HOME=state", "XDG_CACHE_HOME=cache"}}) {
    std::vector<std::string> args = {
        "run",       "plug_in_test_hostile", in.string(), "-o", (tmp.path / "out.png").string(),
        "--plug-in", HOSTILE_PLUG_IN,        "--attack",  "33"};
    testproc::Result r =
        testproc::run(tmp.path, shell("cd \"$CWD\" && exec \"$0\" \"$@\"", args, [&] {
                        auto e = env;
                        e.push_back("CWD=" + cwd.string());
                        return e;
                      }()));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("were not stored: there is no folder for them"), std::string::npos)
        << r.err;
    EXPECT_TRUE(testproc::entries(cwd).empty());
    fs::remove(tmp.path / "out.png");
  }
}

}  // namespace

// Outputs under attack, through the real host: every kind of thing an output name can be,
// a signal at the point of no return, a swapper in a shared folder, and kill -9 at random
// points. Nothing but a complete output under its name may be left, and a replaced output
// is only ever written through the descriptor vorn created.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "host_fixture.h"

namespace {

using hostfix::fs::path;
namespace fs = hostfix::fs;
using Outputs = hostfix::HostTest;

// vorn with args under strace, which injects what (a signal, and when) into the call.
testproc::Command under_strace(const std::string &call, const std::string &what,
                               const std::vector<std::string> &args) {
  testproc::Command c;
  c.program = "/usr/bin/strace";
  c.args = {"-f",    "-o", "/dev/null", "-e", "trace=" + call, "-e", "inject=" + call + ":" + what,
            VORN_BIN};
  c.args.insert(c.args.end(), args.begin(), args.end());
  return c;
}

mode_t lmode(const path &p) {
  struct stat st {};
  return lstat(p.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Reads a FIFO whole on a thread of its own.
struct FifoReader {
  std::string got;
  std::thread thread;
  explicit FifoReader(const path &p)
      : thread([this, p] {
          std::ifstream f(p, std::ios::binary);
          got.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        }) {}
  ~FifoReader() {
    if (thread.joinable()) thread.join();
  }
};

TEST_F(Outputs, EachKindOfOutputIsWrittenOrRefusedBeforeTheRun) {
  const std::string png = testproc::slurp(in);
  struct Case {
    const char *what;
    std::string name;
    int code;
    const char *message;  // in the error, for a refusal
  } cases[] = {
      {"a character device", "device.png", 0, ""},
      {"a FIFO", "fifo.png", 0, ""},
      {"a file of mode 0600", "private.bmp", 0, ""},
      {"the longest name", std::string(251, 'n') + ".png", 0, ""},
      {"a name one byte too long", std::string(252, 'n') + ".png", 2, "a name longer than 255"},
      {"a folder", "folder.png", 2, "is a folder"},
      {"a socket", "socket.png", 2, "is not a file vorn writes"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const path out = tmp.path / c.name;
    std::string what = c.what;
    if (what == "a character device") {
      // /dev/null's numbers, made here: as root only.
      if (mknod(out.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        std::printf("(no device case: mknod needs root)\n");
        continue;
      }
    } else if (what == "a FIFO") {
      ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
    } else if (what == "a file of mode 0600") {
      std::ofstream(out) << "old";
      fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write);
    } else if (what == "a folder") {
      fs::create_directory(out);
    } else if (what == "a socket") {
      ASSERT_EQ(mknod(out.c_str(), S_IFSOCK | 0600, 0), 0);
    }
    const mode_t before = lmode(out);
    std::unique_ptr<FifoReader> reader;
    if (what == "a FIFO") reader = std::make_unique<FifoReader>(out);
    testproc::Result r = testproc::run(tmp.path, command(hostile("0", in.string(), out.string())));
    std::string through = reader ? (reader->thread.join(), reader->got) : "";
    reader.reset();
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.code != 0) {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("plug-in"), std::string::npos) << "refused after the run: " << r.err;
    }
    if (before) {
      // What was there stays what it was: a device, a FIFO, a folder, a file of mode 0600.
      EXPECT_EQ(lmode(out) & S_IFMT, before & S_IFMT);
      EXPECT_EQ(lmode(out) & 07777, before & 07777);
    }
    if (what == "a FIFO") {
      EXPECT_EQ(through.substr(1, 3), "PNG");
    }
    if (what == "a file of mode 0600" || what == "the longest name") {
      EXPECT_EQ(testproc::read_image(out).data, testproc::read_image(in).data);
    }
    if (what == "a folder") {
      EXPECT_TRUE(testproc::entries(out).empty());
    }
    std::error_code ec;
    fs::remove_all(out, ec);
    EXPECT_TRUE(others({}).empty());
  }
}

// Another user's output that root replaces (a batch over a shared folder) keeps its owner,
// group and mode, so that its user can replace it again; as root only.
TEST_F(Outputs, AReplacedOutputKeepsItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  for (const char *name : {"other.png", "other.bmp"}) {
    SCOPED_TRACE(name);
    const path out = tmp.path / name;
    std::ofstream(out) << "the user's old output";
    ASSERT_EQ(chown(out.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(out.c_str(), 0640), 0);
    testproc::Result r = testproc::run(tmp.path, command(hostile("0", in.string(), out.string())));
    ASSERT_EQ(r.code, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(testproc::read_image(out).data, testproc::read_image(in).data);
    fs::remove(out);
  }
}

TEST_F(Outputs, AFifoOutputGetsTheWholeImage) {
  const path out = tmp.path / "fifo.png";
  ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
  FifoReader reader(out);
  testproc::Result r = testproc::run(tmp.path, command(hostile("0", in.string(), out.string())));
  reader.thread.join();
  ASSERT_EQ(r.code, 0) << r.err;
  const path copy = tmp.path / "copy.png";
  std::ofstream(copy, std::ios::binary) << reader.got;
  EXPECT_EQ(testproc::read_image(copy).data, testproc::read_image(in).data);
  fs::remove(copy);
  fs::remove(out);
}

// strace delivers a signal as vorn enters a call: at the file's sync (before the rename)
// the old output stays and vorn exits 130; at the rename or the folder's sync after it the
// run has succeeded and exits 0. Nothing else is left either way.
TEST_F(Outputs, ASignalBeforeTheRenameKeepsTheOldOutputOneAtItKeepsTheNew) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "no strace";
  const path out = tmp.path / "out.png";
  // Registered first, so that the only writes of the run below are the output's.
  ASSERT_EQ(testproc::run(tmp.path, command(hostile("0", in.string(), out.string()))).code, 0);
  struct Case {
    const char *call;
    int code;
    bool new_output;
  } cases[] = {
      {"fsync:when=1", 130, false},
      {"linkat", 0, true},
      {"renameat", 0, true},
      {"fsync:when=2", 0, true},
  };
  for (const char *sig : {"SIGINT", "SIGTERM", "SIGHUP"}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(sig) + " at " + c.call);
      std::ofstream(out) << "the previous output";
      std::string call = c.call, when;
      if (size_t colon = call.find(':'); colon != std::string::npos) {
        when = call.substr(colon);
        call = call.substr(0, colon);
      }
      testproc::Result r =
          testproc::run(tmp.path, under_strace(call, std::string("signal=") + sig + when,
                                               hostile("0", in.string(), out.string())));
      EXPECT_EQ(r.code, c.code) << r.err;
      if (c.new_output) {
        EXPECT_EQ(testproc::read_image(out).data, testproc::read_image(in).data);
      } else {
        EXPECT_EQ(testproc::slurp(out), "the previous output");
        EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
      }
      EXPECT_TRUE(others({"out.png"}).empty());
    }
  }
}

// A signal while the host makes the drawable or its shadow, before the plug-in starts: exit
// 130 with the word for it, the old output kept, nothing else left. A BMP, since its loader
// makes both on the thread strace signals (the PNG path makes the shadow on another).
TEST_F(Outputs, ASignalBeforeThePlugInStartsIsToldAndKeepsTheOldOutput) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "no strace";
  const path bmp = tmp.path / "in.bmp", out = tmp.path / "out.png";
  GdkPixbuf *pixbuf = gdk_pixbuf_new_from_file(in.c_str(), nullptr);
  ASSERT_NE(pixbuf, nullptr);
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, bmp.c_str(), "bmp", nullptr, nullptr));
  g_object_unref(pixbuf);
  ASSERT_EQ(testproc::run(tmp.path, command(hostile("0", bmp.string(), out.string()))).code, 0);
  for (const char *when : {"1", "2"}) {  // the drawable's memory, then the shadow's
    SCOPED_TRACE(std::string("memfd_create number ") + when);
    std::ofstream(out) << "the previous output";
    testproc::Result r = testproc::run(
        tmp.path, under_strace("memfd_create", std::string("signal=SIGINT:when=") + when,
                               hostile("0", bmp.string(), out.string())));
    EXPECT_EQ(r.code, 130) << r.err;
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    EXPECT_EQ(testproc::slurp(out), "the previous output");
    EXPECT_TRUE(others({"out.png", "in.bmp"}).empty());
  }
}

// A folder anyone may write in, without the sticky bit: a swapper turns every temporary name
// it sees into a link to a file of vorn's owner. The temporary is written through the one
// descriptor made for it, so no open by name happens and the file linked to stays whole.
TEST_F(Outputs, ASwapperInASharedFolderReachesNothing) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "no strace";
  const path shared = tmp.path / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all);
  const path victim = tmp.path / "victim";
  std::ofstream(victim) << "the owner's file";
  std::atomic<bool> stop{false};
  std::atomic<int> swapped{0};
  std::thread swapper([&] {
    while (!stop) {
      for (const std::string &n : testproc::entries(shared)) {
        if (n.rfind(".vorn-", 0) != 0) continue;
        path p = shared / n, planted = shared / ("planted-" + n);
        std::error_code ec;
        fs::create_symlink(victim, planted, ec);
        if (!ec && rename(planted.c_str(), p.c_str()) == 0) ++swapped;
      }
    }
  });
  const path trace = tmp.path / "trace";
  for (const char *name : {"out.png", "out.tif", "out.bmp", "out.jpg"}) {
    SCOPED_TRACE(name);
    const path out = shared / name;
    std::vector<std::string> args = {"-f",    "-o", trace.string(), "-e", "trace=open,openat,creat",
                                     VORN_BIN};
    for (const std::string &a : hostile("0", in.string(), out.string())) args.push_back(a);
    testproc::Command s = command(args);
    s.program = "/usr/bin/strace";
    testproc::Result r = testproc::run(tmp.path, s);
    EXPECT_EQ(r.code, 0) << r.err;
    std::string opens = testproc::slurp(trace);
    EXPECT_EQ(opens.find(".vorn-"), std::string::npos) << "a temporary opened by name";
    EXPECT_NE(opens.find("O_TMPFILE"), std::string::npos) << opens;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(testproc::slurp(victim), "the owner's file");
  fs::remove(trace);
  std::error_code ec;
  fs::remove_all(shared, ec);
}

// kill -9 at random points of runs that write an output file and standard output: nothing
// but complete outputs is ever left, in the folder or in TMPDIR.
TEST_F(Outputs, KillNineAtRandomPointsLeavesNothingBehind) {
  testproc::write_png(in, 1200, 900);
  const path tmpdir = tmp.path / "tmpdir";
  fs::create_directory(tmpdir);
  const path out = tmp.path / "out.bmp", piped = tmp.path / "piped.png";
  ASSERT_EQ(testproc::run(tmp.path, command(hostile("0", in.string(), out.string()))).code, 0);
  std::random_device rd;
  const unsigned seed = rd();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> at_us(0, 60000);
  int landed = 0;
  for (int run = 0; run < 8; ++run) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", run " + std::to_string(run));
    bool to_stdout = run % 2 == 1;
    testproc::Command c = command(hostile("0", in.string(), to_stdout ? "-" : out.string()),
                                  {"TMPDIR=" + tmpdir.string()});
    if (to_stdout) c.stdout_file = piped;
    testproc::Process p(tmp.path, c);
    std::this_thread::sleep_for(std::chrono::microseconds(at_us(rng)));
    bool alive = kill(p.pid(), SIGKILL) == 0;
    testproc::Result r = p.wait();
    if (alive && r.code == 128 + SIGKILL) ++landed;
    EXPECT_TRUE(testproc::entries(tmpdir).empty());
    for (const std::string &n : others({"out.bmp", "piped.png", "tmpdir"})) {
      ADD_FAILURE() << "left " << n;
    }
    if (!to_stdout && fs::exists(out)) {
      EXPECT_EQ(testproc::read_image(out).data, testproc::read_image(in).data);
    }
  }
  EXPECT_GT(landed, 0) << "no kill landed while vorn ran";
}

}  // namespace

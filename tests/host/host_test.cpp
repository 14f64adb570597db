// The host and the library through real processes: vorn runs the test plug-ins on small PNG
// fixtures, and the outputs are compared pixel for pixel.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "test_process.h"

namespace {

namespace fs = std::filesystem;
using testproc::Pixels;
using testproc::Result;
using testproc::slurp;

Pixels read_png(const fs::path &p) {
  return testproc::read_image(p);
}

// Each colour channel follows a different rule (red by column, green by row, blue by both), so a
// shifted, swapped or transposed picture can't compare equal. At 40x30 nothing wraps: red ends at
// 39 * 5 = 195, green at 29 * 7 = 203, blue at 68 * 3 = 204. In wider pictures the cast wraps
// modulo 256, so columns 256 apart share a red. Alpha starts at 100, so at this size it stays
// between 100 and 139, neither clear nor opaque.
void write_png(const fs::path &p, int width, int height, bool alpha) {
  testproc::write_png(p, width, height, alpha ? 4 : 3, [alpha](int x, int y, uint8_t *q) {
    q[0] = uint8_t(x * 5);
    q[1] = uint8_t(y * 7);
    q[2] = uint8_t((x + y) * 3);
    if (alpha) q[3] = uint8_t(100 + x);
  });
}

// Whether pid is blocked in pause() (rt_sigsuspend where there is no pause system call).
bool in_pause(pid_t pid) {
  // For a blocked process the kernel's syscall file begins with the number of the call it waits
  // in, in decimal, followed by the call's arguments; a process on the CPU reads as a word
  // instead, which never matches.
  const std::string call = slurp("/proc/" + std::to_string(pid) + "/syscall");
#ifdef SYS_pause
  const long number = SYS_pause;
#else
  const long number = SYS_rt_sigsuspend;
#endif
  // The space closes the number: without it 34 would also match a process blocked in call 340.
  return call.starts_with(std::to_string(number) + " ");
}

// Gives each test a temporary folder of its own with a fresh 40x30 RGB in.png. Tests may overwrite
// in, and start vorn through vorn(), mostly with the arguments invert() builds.
class Host : public ::testing::Test {
 protected:
  // Declared before dir, which is initialised from it; members are built in declaration order.
  testproc::TempDir tmp{"host-test"};
  fs::path dir = tmp.path;
  fs::path in;

  void SetUp() override {
    in = dir / "in.png";
    write_png(in, 40, 30, false);
  }

  // Runs vorn with args; env entries NAME=VALUE are added, NAME= removes NAME.
  Result vorn(std::vector<std::string> args, std::vector<std::string> env = {}) {
    // The program is not set here, so Command's own default runs; contrast the tests that fill in
    // a Command themselves because they need the live process.
    testproc::Command command;
    command.args = std::move(args);
    command.env = std::move(env);
    return testproc::run(dir, command);
  }

  // The order of these elements is relied on: the data directory is element 8, which some tests
  // replace through a[8] to point elsewhere. Anything inserted before it moves that index. extra
  // goes last, so it never shifts the fixed part.
  std::vector<std::string> invert(const std::string &output, std::vector<std::string> extra) {
    std::vector<std::string> a = {"run",
                                  "plug_in_test_invert",
                                  in.string(),
                                  "-o",
                                  output,
                                  "--plug-in",
                                  INVERT_PLUG_IN,
                                  "--data-dir",
                                  (dir / "data").string()};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  // Files in dir other than the input, the data and the cache.
  std::vector<std::string> stray_files() {
    std::vector<std::string> names;
    // Looks at the top level only. What lies inside data or cache is never reported, so tests can
    // park their own files in data without upsetting this check.
    for (const auto &e : fs::directory_iterator(dir)) {
      std::string n = e.path().filename();
      if (n != "in.png" && n != "data" && n != "cache") names.push_back(n);
    }
    return names;
  }
};

// Compares only the first colours channels, and callers pass 3, so alpha has to be checked apart.
// 255 - a[c] is computed as an int between 0 and 255, so nothing wraps: 195 must have become 60.
bool inverted(const uint8_t *a, const uint8_t *b, int colours) {
  for (int c = 0; c < colours; ++c) {
    if (b[c] != 255 - a[c]) return false;
  }
  return true;
}

TEST_F(Host, QueryListsTheProceduresWithTheirArguments) {
  Result r = vorn({"query", INVERT_PLUG_IN});
  EXPECT_EQ(r.code, 0) << r.err;
  for (const char *s : {"plug_in_test_invert", "plug_in_test_keys", "--margin", "--stride", "INT32",
                        "Write every stride-th row only", "<Image>/Filters/Test/Invert",
                        "run_mode (from vorn)", "FLOAT"}) {
    EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
  }
}

TEST_F(Host, OnlyTheSelectionChanges) {
  for (bool alpha : {false, true}) {
    write_png(in, 40, 30, alpha);
    fs::path out = dir / "out.png";
    // The selection is X,Y,W,H: 10 columns from 5 and 12 rows from 6, so x runs from 5 to 14 and y
    // from 6 to 17. The ends tested below are therefore the exclusive 15 and 18.
    Result r = vorn(
        invert(out, {"--margin", "3", "--stride", "1", "--target", "0", "--select", "5,6,10,12"}));
    ASSERT_EQ(r.code, 0) << r.err;
    Pixels a = read_png(in), b = read_png(out);
    ASSERT_EQ(b.width, 40);
    ASSERT_EQ(b.bpp, alpha ? 4 : 3);
    for (int y = 0; y < 30; ++y) {
      for (int x = 0; x < 40; ++x) {
        bool inside = x >= 5 && x < 15 && y >= 6 && y < 18;
        if (inside) {
          ASSERT_TRUE(inverted(a.at(x, y), b.at(x, y), 3)) << x << "," << y;
          if (alpha) {
            // Alpha is carried over even where the colours are inverted.
            ASSERT_EQ(a.at(x, y)[3], b.at(x, y)[3]);
          }
        } else {
          // Outside the selection the whole pixel counts, a.bpp bytes, so alpha is covered here
          // too.
          ASSERT_EQ(std::memcmp(a.at(x, y), b.at(x, y), a.bpp), 0) << x << "," << y;
        }
      }
    }
    // Without this the RGBA pass could read the RGB pass's output if vorn wrote nothing.
    fs::remove(out);
  }
}

TEST_F(Host, ShadowPixelsNeverWrittenMergeBackUnchanged) {
  fs::path out = dir / "out.png";
  // With stride 3 the plug-in writes rows 0, 3, 6 up to 27, ten of thirty, and leaves the other
  // twenty of the shadow alone. No selection is given, so those rows go through the merge as well
  // and must come out as the input's pixels, not as blanks.
  Result r = vorn(invert(out, {"--margin", "0", "--stride", "3", "--target", "0"}));
  ASSERT_EQ(r.code, 0) << r.err;
  Pixels a = read_png(in), b = read_png(out);
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) {
      if (y % 3 == 0) {
        ASSERT_TRUE(inverted(a.at(x, y), b.at(x, y), 3)) << x << "," << y;
      } else {
        ASSERT_EQ(std::memcmp(a.at(x, y), b.at(x, y), 3), 0) << x << "," << y;
      }
    }
  }
}

// A shadow of more than 32 MiB takes the streaming row stores: rows at odd offsets and
// widths still land whole, and only inside the selection.
TEST_F(Host, ALargeShadowWritesEveryRowOfTheSelection) {
  // The size has to stay above 33554432 bytes for this test to reach its case: 3500 * 3300 * 3 is
  // 34650000. The selection alone, 3001 * 3000 * 3, would be about 27 MB.
  constexpr int W = 3500, H = 3300;  // 34.7 MB of RGB
  write_png(in, W, H, false);
  fs::path out = dir / "out.png";
  Result r = vorn(invert(
      out, {"--margin", "0", "--stride", "1", "--target", "0", "--select", "7,5,3001,3000"}));
  ASSERT_EQ(r.code, 0) << r.err;
  Pixels a = read_png(in), b = read_png(out);
  ASSERT_EQ(b.width, W);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      // The right and bottom ends are 7 + 3001 = 3008 and 5 + 3000 = 3005. In bytes a selected row
      // starts 21 into the image row and is 9003 long, neither a multiple of 16.
      const bool inside = x >= 7 && x < 3008 && y >= 5 && y < 3005;
      if (inside) {
        ASSERT_TRUE(inverted(a.at(x, y), b.at(x, y), 3)) << x << "," << y;
      } else {
        ASSERT_EQ(std::memcmp(a.at(x, y), b.at(x, y), 3), 0) << x << "," << y;
      }
    }
  }
}

TEST_F(Host, StoredDataSurvivesSeparateRuns) {
  fs::path first = dir / "first.png", again = dir / "again.png", fresh = dir / "fresh.png";
  ASSERT_EQ(vorn(invert(first, {"--margin", "0", "--stride", "2", "--target", "0"})).code, 0);
  // No margin, stride or target is passed, so an output equal to the first can only come from the
  // values the first process stored.
  Result r = vorn(invert(again, {"--last-values"}));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(read_png(first).data, read_png(again).data);
  // The record holds margin 0, stride 2 and two successful runs.
  std::string file = slurp(dir / "data" / "plug_in_test_invert.dat");
  // Sixteen bytes precede the plug-in's data, which is three 32-bit integers; the reads below
  // depend on this size, so it is asserted and not just expected.
  ASSERT_EQ(file.size(), 16u + 12u);
  int32_t rec[3];
  std::memcpy(rec, file.data() + 16, sizeof rec);
  EXPECT_EQ(rec[0], 0);
  EXPECT_EQ(rec[1], 2);
  // The count went up with the second run, so a run from last values stores its record again.
  EXPECT_EQ(rec[2], 2);
  // Another data directory has nothing stored: the defaults invert every row.
  std::vector<std::string> a = invert(fresh, {"--last-values"});
  // Element 8 is the value after --data-dir in what invert() built.
  a[8] = (dir / "other-data").string();
  ASSERT_EQ(vorn(a).code, 0);
  // Odd rows tell the two apart: stride 2 leaves them as in the input, the default stride of 1
  // inverts them.
  EXPECT_NE(read_png(first).data, read_png(fresh).data);
}

TEST_F(Host, ADamagedRecordReadsAsNothingStored) {
  fs::create_directories(dir / "data");
  std::ofstream(dir / "data" / "plug_in_test_invert.dat") << "VORNDAT1 but then garbage";
  fs::path out = dir / "out.png";
  Result r = vorn(invert(out, {"--last-values"}));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;
  Pixels a = read_png(in), b = read_png(out);
  // Row 1 is the telling one: it is inverted at stride 1 but would stay unchanged at any larger
  // stride, whereas row 0 is inverted at all of them.
  EXPECT_TRUE(inverted(a.at(0, 1), b.at(0, 1), 3));  // defaults: stride 1
}

TEST_F(Host, ADataDirectoryThatCannotBeWrittenWarnsAndTheRunSucceeds) {
  fs::path out = dir / "out.png";
  std::vector<std::string> a = invert(out, {"--margin", "0", "--stride", "1", "--target", "0"});
  a[8] = (in / "data").string();  // under a file: no directory can be made there
  Result r = vorn(a);
  // The image is what the run is for, so values that can't be stored cost only a warning and the
  // exit code stays 0.
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("warning: the values under 'plug_in_test_invert'"), std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::exists(out));
}

TEST_F(Host, KeysWithSlashesAndDotsStayInsideTheDataDirectory) {
  // Two levels down on purpose: a key that climbed one or two folders would land in nest or in
  // dir, still within the temporary folder, where the checks at the end can find it.
  fs::path data = dir / "nest" / "data";
  std::vector<std::string> a = {
      "run",       "plug_in_test_keys", in.string(),  "-o",         (dir / "out.png").string(),
      "--plug-in", INVERT_PLUG_IN,      "--data-dir", data.string()};
  Result r = vorn(a);
  ASSERT_EQ(r.code, 0) << r.err;
  int files = 0;
  for (const auto &e : fs::recursive_directory_iterator(dir / "nest")) {
    if (e.is_directory()) {
      // The data directory is the sole folder allowed under nest, so a key with a slash must not
      // create a subfolder.
      EXPECT_EQ(e.path(), data);
      continue;
    }
    EXPECT_EQ(e.path().parent_path(), data) << e.path();
    ++files;
  }
  // An exact count, so that two keys falling onto one file name show up as a missing file.
  EXPECT_EQ(files, 7);
  EXPECT_FALSE(fs::exists(dir / "escape.dat"));
  EXPECT_FALSE(fs::exists(dir / "nest" / "escape.dat"));
}

TEST_F(Host, RequestsOutsideRegionsReadAndWriteNothing) {
  fs::path out = dir / "out.png";
  Result r = vorn(
      {"run", "plug_in_test_bounds", in.string(), "-o", out.string(), "--plug-in", INVERT_PLUG_IN});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("nothing read or written"), std::string::npos) << r.err;
  // The whole picture has to come through unchanged, whatever the plug-in asked for outside its
  // regions.
  EXPECT_EQ(read_png(in).data, read_png(out).data);
}

TEST_F(Host, ArgumentsAndPreferencesReachThePlugIn) {
  // The rows cover both spellings of an option, "--count -5" and "--count=+2147483647", the latter
  // being the largest INT32. 0.1 is expected back as 0.10000000000000001, its 17 digits as a
  // double, so rounding to float on the way would show. Mode 1 is a run with values given;
  // --last-values gives mode 2, with count and ratio at 0.
  struct Case {
    std::vector<std::string> args;
    const char *expect;
  } cases[] = {
      {{"--count", "-5", "--ratio", "0.1"},
       "mode=1 nargs=5 img=1 drw=2 count=-5 ratio=0.10000000000000001 gtkrc=(null) gamma=1 "
       "cmap=0 cube=6,6,4,24 tile=64"},
      {{"--count=+2147483647", "--ratio=-1e-300", "--gtkrc", "style.css", "--gamma", "2.5",
        "--install-cmap", "--color-cube", "1,2,3,255"},
       "count=2147483647 ratio=-1e-300 gtkrc=style.css gamma=2.5 cmap=1 "
       "cube=1,2,3,255"},
      {{"--last-values"}, "mode=2 nargs=5 img=1 drw=2 count=0 ratio=0 "},
  };
  for (const Case &c : cases) {
    std::vector<std::string> a = {"run",         "plug_in_test_report",      in.string(),
                                  "-o",          (dir / "out.png").string(), "--plug-in",
                                  INVERT_PLUG_IN};
    a.insert(a.end(), c.args.begin(), c.args.end());
    Result r = vorn(a);
    EXPECT_EQ(r.code, 0) << r.err;
    // A substring match, so a row may state just the part of the report it is about.
    EXPECT_NE(r.out.find(c.expect), std::string::npos) << r.out;
  }
}

TEST_F(Host, AFailingPlugInLeavesNoOutputAndExits3) {
  // Taken before the runs, to show that a failing plug-in never changes the input either.
  std::string before = slurp(in);
  for (const char *how : {"0", "1", "2", "3"}) {
    fs::path out = dir / "out.png";
    Result r = vorn({"run", "plug_in_test_crash", in.string(), "-o", out.string(), "--plug-in",
                     CRASH_PLUG_IN, "--how", how});
    EXPECT_EQ(r.code, 3) << how << ": " << r.err;
    // The message has to name the plug-in's program, so that the user knows what failed.
    EXPECT_NE(r.err.find("vorn-test-crash"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out)) << how;
    EXPECT_TRUE(stray_files().empty()) << how;
    EXPECT_EQ(slurp(in), before);
  }
}

// SIGINT once the plug-in waits in the middle of its run, having written half its rows: vorn
// ends it and leaves nothing. The bounds only catch a hang.
TEST_F(Host, InterruptEndsThePlugInAndLeavesNoOutput) {
  fs::path out = dir / "out.png";
  testproc::Command command;
  command.args = {"run",       "plug_in_test_crash", in.string(), "-o", out.string(),
                  "--plug-in", CRASH_PLUG_IN,        "--how",     "4"};
  // Stays -1 unless the plug-in is found, which is how the wait below tells its two ways of ending
  // apart.
  pid_t plug_in = -1;
  Result r;
  {  // the process's stream files go with it
    testproc::Process p(dir, command);
    // Polls until the plug-in sits in pause(). Signalling earlier could hit vorn before the
    // plug-in had started or written its rows, which is a different case.
    ASSERT_TRUE(testproc::eventually([&] {
      // The plug-in is the child of vorn's child, its warden.
      for (pid_t warden : testproc::children_of(p.pid()))
        for (pid_t child : testproc::children_of(warden))
          if (slurp("/proc/" + std::to_string(child) + "/comm") == "vorn-test-crash\n" &&
              in_pause(child)) {
            plug_in = child;
            return true;
          }
      // Ends the wait at once if vorn is already gone, instead of using up the whole time limit;
      // plug_in is then still -1 and the next assertion reports it.
      return testproc::process_ended(p.pid());
    }));
    ASSERT_GT(plug_in, 0) << "vorn ended before its plug-in ran";
    ASSERT_EQ(kill(p.pid(), SIGINT), 0);
    // Checked by polling before wait() is called, so that a vorn that ignores the signal fails the
    // test here.
    ASSERT_TRUE(testproc::eventually([&] { return testproc::process_ended(p.pid()); }))
        << "vorn did not end after SIGINT";
    r = p.wait();
  }
  // 130 is 128 + 2, the shell's convention for an end by SIGINT.
  EXPECT_EQ(r.code, 130) << r.err;
  EXPECT_TRUE(testproc::process_ended(plug_in)) << "the plug-in outlived vorn";
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(stray_files().empty());
}

TEST_F(Host, TheProcedureStatusDecidesTheExit) {
  fs::path out = dir / "out.png";
  Result r = vorn(invert(out, {"--margin", "0", "--stride", "1", "--target", "99"}));
  // Exit 1 means the plug-in ran and reported failure itself. A bad command line or input gives 2,
  // and a plug-in that crashes gives 3.
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("vorn: plug_in_test_invert refused its arguments: margin 0, stride 1, "
                       "target 99\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(Host, BadInputExits2BeforeAnythingStarts) {
  // The bad images go into data because stray_files() skips that folder; next to in.png they would
  // make the last check of this test fail.
  fs::create_directories(dir / "data");
  std::ofstream(dir / "data" / "text.png") << "this is not an image";
  write_png(dir / "data" / "big.png", 300, 200, false);
  std::string png = slurp(dir / "data" / "big.png");
  // Half of a PNG still has its signature and size at the front, so the loader accepts the start
  // and fails only when the pixel data runs out.
  std::ofstream(dir / "data" / "cut.png", std::ios::binary) << png.substr(0, png.size() / 2);
  const std::string o = (dir / "out.png").string();
  // The limits are hit by the smallest step: 2147483648 is one more than an INT32 holds, and a
  // selection at x 40 begins just past the last column, 39. "11x5+10-5" is the geometry spelling,
  // size first, which the message gives back as X,Y,W,H: 10,-5,11,5.
  struct Case {
    std::vector<std::string> args;
    // "DISPLAY=" removes the variable, so the refusal of --interactive is the same on a desktop
    // and on a machine without one.
    std::vector<std::string> env;
    const char *message;
  } cases[] = {
      {{"-x"}, {}, "unknown option '-x'"},
      {{"--bogus", "3"}, {}, "--bogus: plug_in_test_invert has no such argument"},
      {{"--margin", "1", "--stride", "1"}, {}, "--target: missing"},
      {{"--margin", "abc", "--stride", "1", "--target", "0"},
       {},
       "--margin: expected a whole number, got 'abc'"},
      {{"--margin", "1.5", "--stride", "1", "--target", "0"},
       {},
       "--margin: expected a whole number, got '1.5'"},
      {{"--margin", "2147483648", "--stride", "1", "--target", "0"},
       {},
       "--margin: expected a whole number from -2147483648 to 2147483647"},
      {{"--margin", "0", "--stride", "1", "--target", "0", "--select", "40,20,11,5"},
       {},
       "lies outside the 40x30 image"},
      {{"--margin", "0", "--stride", "1", "--target", "0", "--select", "11x5+10-5"},
       {},
       "--select 10,-5,11,5 lies outside the 40x30 image"},
      {{"--margin", "0", "--stride", "1", "--target", "0", "--select", "1,2,3"},
       {},
       "--select: expected X,Y,W,H"},
      {{"--interactive"}, {"DISPLAY=", "WAYLAND_DISPLAY="}, "needs a display"},
      {{"--interactive", "--last-values"}, {}, "choose one run mode"},
  };
  for (const Case &c : cases) {
    Result r = vorn(invert(o, c.args), c.env);
    EXPECT_EQ(r.code, 2) << c.message << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << ": " << r.err;
  }
  const std::string report = "plug_in_test_report";
  struct Other {
    std::vector<std::string> args;
    std::string message;
  } others[] = {
      {{report, in.string(), "--ratio", "nan", "--count", "1"},
       "--ratio: expected a finite decimal number, got 'nan'"},
      {{report, in.string(), "--ratio", "1e999", "--count", "1"},
       "--ratio: expected a finite decimal number, got '1e999'"},
      {{report, (dir / "missing.png").string(), "--ratio", "1", "--count", "1"},
       (dir / "missing.png").string()},
      {{report, (dir / "data" / "text.png").string(), "--ratio", "1", "--count", "1"},
       (dir / "data" / "text.png").string()},
      {{report, (dir / "data" / "cut.png").string(), "--ratio", "1", "--count", "1"},
       (dir / "data" / "cut.png").string()},
      {{"plug_in_nothing", in.string()}, "no procedure 'plug_in_nothing'"},
  };
  for (const Other &c : others) {
    // The options stand before the procedure's name here and after it in invert(), so both orders
    // are exercised.
    std::vector<std::string> a = {"run", "-o", o, "--plug-in", INVERT_PLUG_IN};
    a.insert(a.end(), c.args.begin(), c.args.end());
    Result r = vorn(a);
    EXPECT_EQ(r.code, 2) << c.message << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << ": " << r.err;
  }
  // All else in this command is valid, so the unknown extension is the one reason left to refuse
  // it.
  Result r = vorn({"run", report, in.string(), "-o", (dir / "out.xyz").string(), "--plug-in",
                   INVERT_PLUG_IN, "--count", "1", "--ratio", "1"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("out.xyz: no image format"), std::string::npos) << r.err;
  // Checked once at the end, which covers every refused run above: none may leave an output or a
  // temporary file.
  EXPECT_TRUE(stray_files().empty());
}

TEST_F(Host, PlugInStartedByHandSaysHowToRunIt) {
  std::string bin = INVERT_PLUG_IN;
  // popen() catches standard output only, so standard error is joined to it to see the message
  // wherever it is printed.
  std::string cmd = bin + " 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[512] = {0};
  // One byte less than the buffer, which is zeroed, so buf stays terminated and can be printed as
  // a string on failure.
  size_t n = fread(buf, 1, sizeof buf - 1, p);
  int status = pclose(p);
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_NE(std::string(buf, n).find("vorn query"), std::string::npos) << buf;
}

TEST_F(Host, RegistrationsAreCachedByPathSizeAndTime) {
  fs::create_directories(dir / "plugs");
  fs::path wrapper = dir / "plugs" / "counting";
  fs::path count = dir / "count";
  // The wrapper adds a line to count each time it is started and then becomes the real plug-in.
  // The number of x's is thus the number of times vorn started it, whether to query or to run.
  std::ofstream(wrapper) << "#!/bin/sh\necho x >> " << count.string() << "\nexec " << INVERT_PLUG_IN
                         << " \"$@\"\n";
  fs::permissions(wrapper, fs::perms::owner_all);
  std::vector<std::string> env = {"VORN_PLUG_IN_PATH=" + (dir / "plugs").string()};
  auto queries = [&] {
    std::string s = slurp(count);
    return std::count(s.begin(), s.end(), 'x');
  };
  Result r = vorn({"query"}, env);
  ASSERT_EQ(r.code, 0) << r.err;
  // The path listed is the wrapper's, the file found in the search folder, not that of the program
  // it turns into.
  EXPECT_NE(r.out.find("plug_in_test_invert  (" + wrapper.string() + ")"), std::string::npos)
      << r.out;
  EXPECT_EQ(queries(), 1);
  // Found through the search path, from the cache: no second query.
  r = vorn({"run", "plug_in_test_report", in.string(), "-o", (dir / "out.png").string(), "--count",
            "1", "--ratio", "2"},
           env);
  EXPECT_EQ(r.code, 0) << r.err;
  // One start for the first query and one for this run. Had the cache not been used, the search
  // for the procedure would have made it three.
  EXPECT_EQ(queries(), 2);  // the run itself
  // A newer modification time is another plug-in: queried again.
  fs::last_write_time(wrapper, fs::last_write_time(wrapper) + std::chrono::seconds(5));
  EXPECT_EQ(vorn({"query"}, env).code, 0);
  EXPECT_EQ(queries(), 3);
  // A broken cache is ignored.
  for (const auto &e : fs::directory_iterator(dir / "cache" / "vorn")) {
    std::ofstream(e.path(), std::ios::binary) << "VORNREG1\x05\x00\x00\x00\xff\xff";
  }
  r = vorn({"query"}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("plug_in_test_invert"), std::string::npos);
  // The fourth start shows that the listing came from asking the plug-in again, not from what the
  // overwritten cache held.
  EXPECT_EQ(queries(), 4);
}

}  // namespace

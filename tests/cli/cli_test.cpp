// vorn from a shell: help from the registration, suggestions for typos, batches, pipes. Every
// test runs the real vorn with the real emboss plug-in on PNG files written here; outputs are
// compared byte for byte (vorn's PNG encoder is deterministic) and pixel for pixel.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_process.h"

namespace {

namespace fs = std::filesystem;
using testproc::Result;
using testproc::slurp;

// Packed RGB pixels of an image file (an alpha channel dropped: gdk-pixbuf reads TIFF files
// with one), empty when it does not decode.
std::vector<uint8_t> pixels_of(const fs::path &p) {
  const testproc::Pixels image = testproc::read_image(p);
  std::vector<uint8_t> px;
  for (size_t at = 0; at < image.data.size(); at += size_t(image.bpp)) {
    px.insert(px.end(), &image.data[at], &image.data[at] + 3);
  }
  return px;
}

// A picture with edges in every direction, different for every seed.
void write_png(const fs::path &p, int width, int height, int seed) {
  testproc::write_png(p, width, height, 3, [seed](int x, int y, uint8_t *q) {
    bool square = ((x / 8) + (y / 8) + seed) % 2 == 0;
    q[0] = uint8_t(square ? 220 : x * 4 + seed * 30);
    q[1] = uint8_t(square ? 40 + seed * 20 : y * 5);
    q[2] = uint8_t((x * y + seed * 50) % 256);
  });
}

class Cli : public ::testing::Test {
 protected:
  testproc::TempDir tmp{"cli-test"};
  fs::path dir = tmp.path;

  // Runs program (vorn by default) with args, standard input from stdin_file (else
  // /dev/null), with a cache and a data directory of the test's own.
  Result run(std::vector<std::string> args, const fs::path &stdin_file = "/dev/null",
             std::string program = VORN_BIN) {
    testproc::Command command;
    command.args = std::move(args);
    command.env = {"VORN_DATA_DIR=" + (dir / "data").string()};
    command.program = std::move(program);
    command.stdin_file = stdin_file;
    return testproc::run(dir, command);
  }

  // vorn run plug_in_emboss with all four values given, on inputs, with more options.
  std::vector<std::string> emboss(std::vector<std::string> inputs, std::vector<std::string> more) {
    std::vector<std::string> a = {
        "run", "plug_in_emboss", "--plug-in", EMBOSS_PLUG_IN, "--azimuth", "135", "--elevation",
        "30",  "--depth",        "7",         "--embossp",    "0"};
    a.insert(a.end(), inputs.begin(), inputs.end());
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }
};

// The arguments plug_in_emboss registers, in order, as vorn help must show them.
const struct {
  const char *option, *type, *description;
} kEmbossArgs[] = {
    {"run_mode", "INT32", "Interactive, non-interactive"},
    {"img", "IMAGE", "The Image"},
    {"drw", "DRAWABLE", "The Drawable"},
    {"--azimuth", "FLOAT", "The Light Angle (degrees)"},
    {"--elevation", "FLOAT", "The Elevation Angle (degrees)"},
    {"--depth", "INT32", "The Filter Width"},
    {"--embossp", "INT32", "Emboss or Bumpmap"},
};

TEST_F(Cli, HelpShowsTheRegistration) {
  Result r = run({"help", "plug_in_emboss", "--plug-in", EMBOSS_PLUG_IN});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char *s : {"plug_in_emboss: Emboss filter", "<Image>/Filters/Distorts/Emboss",
                        "image types  RGB", "Emboss or Bumpmap the given drawable"}) {
    EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
  }
  // One line per argument, in registration order, with its option, type and description.
  size_t at = r.out.find("\narguments:\n");
  ASSERT_NE(at, std::string::npos) << r.out;
  for (const auto &arg : kEmbossArgs) {
    size_t line = r.out.find(std::string("\n  ") + arg.option + " ", at);
    ASSERT_NE(line, std::string::npos) << arg.option << "\n" << r.out;
    std::string text = r.out.substr(line + 1, r.out.find('\n', line + 1) - line - 1);
    EXPECT_NE(text.find(std::string(" ") + arg.type + " "), std::string::npos) << text;
    EXPECT_NE(text.find(arg.description), std::string::npos) << text;
    at = line + 1;
  }
  // The same text from vorn run PROCEDURE --help; vorn --help lists what is installed.
  Result same = run({"run", "plug_in_emboss", "--plug-in", EMBOSS_PLUG_IN, "--help"});
  EXPECT_EQ(same.code, 0);
  EXPECT_EQ(same.out, r.out);
  Result overview = run({"--help"});
  EXPECT_EQ(overview.code, 0);
  EXPECT_NE(overview.out.find("usage: vorn run PROCEDURE"), std::string::npos) << overview.out;
  EXPECT_NE(overview.out.find("  plug_in_emboss  Emboss filter\n"), std::string::npos)
      << overview.out;
}

TEST_F(Cli, TyposGetSuggestions) {
  write_png(dir / "in.png", 24, 16, 0);
  const std::string in = (dir / "in.png").string(), out = (dir / "out.png").string();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"help", "plug_in_embos"}, "no procedure 'plug_in_embos'; did you mean 'plug_in_emboss'?"},
      {{"run", "plug_in_embos", in, "-o", out},
       "no procedure 'plug_in_embos'; did you mean 'plug_in_emboss'?"},
      {emboss({in, "-o", out}, {"--azimut", "30"}),
       "--azimut: plug_in_emboss has no such argument; did you mean '--azimuth'?"},
      {emboss({in, "-o", out}, {"--qiuet", "1"}),
       "--qiuet: plug_in_emboss has no such argument; did you mean '--quiet'?"},
      {emboss({in, "-o", out}, {"--bogus", "1"}),
       "--bogus: plug_in_emboss has no such argument (it takes --azimuth, --elevation, --depth, "
       "--embossp)"},
      {{"qurey"}, "unknown command 'qurey'; did you mean 'query'?"},
      {{"query", "--plugin", EMBOSS_PLUG_IN},
       "unknown option '--plugin'; did you mean '--plug-in'?"},
  };
  for (const Case &c : cases) {
    Result r = run(c.args);
    EXPECT_EQ(r.code, 2) << c.message << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << "\n" << r.err;
  }
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(Cli, ABatchWritesEveryGoodImageAndNamesTheBadOne) {
  fs::create_directories(dir / "in");
  fs::create_directories(dir / "out");
  write_png(dir / "in" / "first.png", 40, 30, 1);
  write_png(dir / "in" / "second.png", 31, 17, 2);
  std::ofstream(dir / "in" / "broken.png") << "not a picture at all";
  // One at a time: the outputs to compare with.
  for (const char *name : {"first", "second"}) {
    Result r = run(emboss({(dir / "in" / (std::string(name) + ".png")).string()},
                          {"-o", (dir / (std::string(name) + ".single.png")).string()}));
    ASSERT_EQ(r.code, 0) << r.err;
  }
  const std::string broken = (dir / "in" / "broken.png").string();
  for (const char *jobs : {"1", "3"}) {
    Result r = run(
        emboss({(dir / "in" / "first.png").string(), broken, (dir / "in" / "second.png").string()},
               {"--out-dir", (dir / "out").string(), "-j", jobs}));
    EXPECT_EQ(r.code, 1) << r.err;
    for (const char *name : {"first", "second"}) {
      fs::path batch = dir / "out" / (std::string(name) + ".png");
      fs::path single = dir / (std::string(name) + ".single.png");
      EXPECT_EQ(slurp(batch), slurp(single)) << name << " -j " << jobs;
      EXPECT_FALSE(pixels_of(batch).empty());
      EXPECT_EQ(pixels_of(batch), pixels_of(single));
      EXPECT_NE(r.out.find(batch.string() + "\n"), std::string::npos) << r.out;
    }
    EXPECT_NE(r.err.find("2 of 3 images written"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 failed:\n  " + broken + ": "), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out" / "broken.png"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 2);
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
  }
  // --format writes every image under its own name with the format's extension.
  Result r = run(emboss({(dir / "in" / "first.png").string()},
                        {"--out-dir", (dir / "out").string(), "--format", "tif", "--quiet"}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(pixels_of(dir / "out" / "first.tif"), pixels_of(dir / "first.single.png"));
}

TEST_F(Cli, BatchesThatWouldLoseDataDoNotStart) {
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  fs::create_directories(dir / "out");
  write_png(dir / "a" / "x.png", 20, 10, 1);
  write_png(dir / "b" / "x.png", 20, 10, 2);
  fs::create_directories(dir / "linked");  // its x.png is a's x.png under another name
  fs::create_hard_link(dir / "a" / "x.png", dir / "linked" / "x.png");
  const std::string ax = (dir / "a" / "x.png").string(), bx = (dir / "b" / "x.png").string();
  const std::string out = (dir / "out").string();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{ax, bx, "--out-dir", out},
       ax + " and " + bx + " would both be written to " + out + "/x.png"},
      {{ax, ax, "--out-dir", out}, ax + " and " + ax + " would both be written"},
      {{ax, (dir / "b" / "x.jpg").string(), "--out-dir", out, "--format", "png"},
       "would both be written to " + out + "/x.png"},
      {{ax, "--out-dir", (dir / "linked").string()},
       (dir / "linked" / "x.png").string() + " (the output of " + ax + ") is the input " + ax},
      {{ax, "--out-dir", (dir / "a").string()}, "is the input " + ax},
      {{ax, "-o", ax}, ax + " is the input image itself"},
      {{ax, "-", "--out-dir", out}, "-: standard input has no name to write under --out-dir"},
      {{ax, bx, "-o", (dir / "one.png").string()}, "need --out-dir DIR"},
      {{ax, "--out-dir", (dir / "missing").string()}, "--out-dir " + (dir / "missing").string()},
      {{ax, "--out-dir", out, "--format", "xyz"}, "--format xyz: not a format vorn can write"},
      {{ax, bx, "--out-dir", out, "--interactive"}, "would open a dialog for every image"},
      {{ax, "--out-dir", out, "-j", "0"}, "-j: expected a whole number of processes"},
  };
  const std::string before = slurp(ax);
  for (const Case &c : cases) {
    Result r = run(emboss(c.args, {}));
    EXPECT_EQ(r.code, 2) << c.message << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << "\n" << r.err;
    EXPECT_TRUE(fs::is_empty(dir / "out")) << c.message;
  }
  EXPECT_EQ(slurp(ax), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "a"), fs::directory_iterator()), 1);
}

TEST_F(Cli, EveryImageOfALastValuesBatchGetsTheSameRecord) {
  // The test plug-in stores {margin, stride, runs} after each run and reads it back with
  // --last-values; a record read from the batch's snapshot counts one run, however many
  // images the batch has.
  fs::create_directories(dir / "out");
  for (int k = 0; k < 3; ++k) write_png(dir / ("in" + std::to_string(k) + ".png"), 20, 12, k);
  auto invert = [&](std::vector<std::string> more) {
    std::vector<std::string> a = {"run", "plug_in_test_invert", "--plug-in", INVERT_PLUG_IN};
    a.insert(a.end(), more.begin(), more.end());
    return run(a);
  };
  ASSERT_EQ(invert({(dir / "in0.png").string(), "-o", (dir / "first.png").string(), "--margin", "0",
                    "--stride", "2", "--target", "0"})
                .code,
            0);
  Result r =
      invert({(dir / "in0.png").string(), (dir / "in1.png").string(), (dir / "in2.png").string(),
              "--out-dir", (dir / "out").string(), "--last-values", "-j", "1"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(slurp(dir / "out" / "in0.png"), slurp(dir / "first.png"));
  std::string record = slurp(dir / "data" / "plug_in_test_invert.dat");
  ASSERT_EQ(record.size(), 16u + 12u);
  int32_t fields[3];
  std::memcpy(fields, record.data() + 16, sizeof fields);
  EXPECT_EQ(fields[1], 2);  // the stride of the first run
  EXPECT_EQ(fields[2], 2);  // every image read runs = 1
}

TEST_F(Cli, APipeGivesTheFileRunsBytes) {
  write_png(dir / "in.png", 45, 33, 4);
  Result file = run(emboss({(dir / "in.png").string()}, {"-o", (dir / "file.png").string()}));
  ASSERT_EQ(file.code, 0) << file.err;
  Result pipe = run(emboss({"-"}, {"-o", "-"}), dir / "in.png");
  ASSERT_EQ(pipe.code, 0) << pipe.err;
  EXPECT_FALSE(pipe.out.empty());
  EXPECT_EQ(pipe.out, slurp(dir / "file.png"));  // standard output holds the image alone
  // --format decides what goes to standard output; the same pixels as a file of that format.
  Result tif = run(emboss({"-"}, {"-o", "-", "--format", "tif"}), dir / "in.png");
  ASSERT_EQ(tif.code, 0) << tif.err;
  std::ofstream(dir / "piped.tif", std::ios::binary) << tif.out;
  EXPECT_EQ(pixels_of(dir / "piped.tif"), pixels_of(dir / "file.png"));
  // A file in, standard output out; standard input in, a file out.
  Result to_stdout = run(emboss({(dir / "in.png").string()}, {"-o", "-"}));
  EXPECT_EQ(to_stdout.out, slurp(dir / "file.png"));
  Result from_stdin = run(emboss({"-"}, {"-o", (dir / "from-stdin.png").string()}), dir / "in.png");
  EXPECT_EQ(from_stdin.code, 0) << from_stdin.err;
  EXPECT_EQ(slurp(dir / "from-stdin.png"), slurp(dir / "file.png"));
  // What a plug-in prints goes to standard error, so that standard output stays the image.
  std::vector<std::string> report = {
      "run", "plug_in_test_report", "--plug-in", INVERT_PLUG_IN, "--count", "3", "--ratio", "0.5"};
  std::vector<std::string> to_file = report, to_pipe = report;
  to_file.insert(to_file.end(), {(dir / "in.png").string(), "-o", (dir / "report.png").string()});
  to_pipe.insert(to_pipe.end(), {"-", "-o", "-"});
  ASSERT_EQ(run(to_file).code, 0);
  Result talking = run(to_pipe, dir / "in.png");
  ASSERT_EQ(talking.code, 0) << talking.err;
  EXPECT_EQ(talking.out, slurp(dir / "report.png"));
  EXPECT_NE(talking.err.find("count=3"), std::string::npos) << talking.err;
}

TEST_F(Cli, AnInstallUnderAnyPrefixFindsItsOwnPlugIn) {
  const fs::path prefix = dir / "prefix";
  Result install =
      run({"--install", BUILD_DIR, "--prefix", prefix.string()}, "/dev/null", CMAKE_BIN);
  ASSERT_EQ(install.code, 0) << install.out << install.err;
  for (const char *file : {"bin/vorn", "bin/mw-gallery", "share/man/man1/vorn.1"}) {
    EXPECT_TRUE(fs::exists(prefix / file)) << file;
  }
  // Found without options, from beside the installed vorn, and not from the build tree.
  const std::string vorn = (prefix / "bin" / "vorn").string();
  Result query = run({"query"}, "/dev/null", vorn);
  ASSERT_EQ(query.code, 0) << query.err;
  size_t at = query.out.find("plug_in_emboss  (" + prefix.string() + "/");
  ASSERT_NE(at, std::string::npos) << query.out;
  EXPECT_NE(query.out.find("/vorn/plug-ins/emboss)", at), std::string::npos) << query.out;
  EXPECT_EQ(query.out.find(BUILD_DIR), std::string::npos) << query.out;
  // The dialog's module beside the plug-in folder, not in it, and not executable: the host
  // takes every executable file in a plug-in folder for a plug-in.
  const size_t path_start = at + std::string("plug_in_emboss  (").size();
  const fs::path plug_in = query.out.substr(path_start, query.out.find(')', at) - path_start);
  const fs::path module =
      plug_in.parent_path().parent_path() / "plug-in-modules" / "emboss-dialog.so";
  ASSERT_TRUE(fs::exists(module)) << module;
  EXPECT_EQ(fs::status(module).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
  for (const auto &entry : fs::directory_iterator(plug_in.parent_path())) {
    EXPECT_EQ(entry.path().filename(), "emboss") << entry.path();
  }
  // It runs, and gives what the build's vorn gives.
  write_png(dir / "in.png", 30, 20, 5);
  std::vector<std::string> args = emboss({(dir / "in.png").string()}, {"-o", "-"});
  args.erase(args.begin() + 2, args.begin() + 4);  // no --plug-in
  Result installed = run(args, "/dev/null", vorn);
  ASSERT_EQ(installed.code, 0) << installed.err;
  EXPECT_EQ(installed.out, run(args).out);
}

TEST_F(Cli, NothingOnStandardInputIsAClearError) {
  std::ofstream(dir / "text") << "hello";
  struct Case {
    fs::path stdin_file;
    std::string message;
  } cases[] = {
      {"/dev/null", "standard input: is empty; expected an image"},
      {dir / "text", "standard input: "},
  };
  for (const Case &c : cases) {
    Result r = run(emboss({"-"}, {"-o", "-"}), c.stdin_file);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("/proc/self"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

}  // namespace

namespace {

// An argument named like an option of vorn is reached with --arg NAME=VALUE while the option
// keeps its meaning for vorn; vorn help shows that form for it.
TEST_F(Cli, ArgumentsNamedLikeHostOptionsAreReachedWithArg) {
  write_png(dir / "in.png", 12, 8, 1);
  const std::string in = (dir / "in.png").string(), out = (dir / "out.png").string();
  Result r = run({"run", "plug_in_test_clash", "--plug-in", CLASH_PLUG_IN, in, "-o", out, "--arg",
                  "quiet=1", "--arg", "timeout=2.5", "--arg=select=7", "--level", "3", "--quiet",
                  "--timeout", "60"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "quiet=1 timeout=2.5 select=7 level=3\n");  // --quiet: no output name
  EXPECT_EQ(pixels_of(out), pixels_of(in));

  struct Case {
    std::vector<std::string> more;
    std::string message;
  } cases[] = {
      // The host's options win: --quiet is vorn's flag, so the argument stays missing.
      {{"--quiet", "--arg", "timeout=1", "--arg", "select=1", "--level", "1"},
       "--arg quiet: missing; plug_in_test_clash needs it"},
      {{"--arg", "quiet=x", "--arg", "timeout=1", "--arg", "select=1", "--level", "1"},
       "--arg quiet: expected a whole number, got 'x'"},
      {{"--arg", "quiet", "--level", "1"}, "--arg: expected NAME=VALUE, got 'quiet'"},
      {{"--arg", "loud=1"}, "--arg loud: plug_in_test_clash has no such argument"},
      {{"--select", "1,1,2,2", "--level", "x", "--arg", "quiet=1"},
       "--level: expected a whole number, got 'x'"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {
        "run", "plug_in_test_clash", "--plug-in", CLASH_PLUG_IN, in, "-o", out};
    args.insert(args.end(), c.more.begin(), c.more.end());
    Result bad = run(args);
    EXPECT_EQ(bad.code, 2) << c.message << "\n" << bad.err;
    EXPECT_NE(bad.err.find(c.message), std::string::npos) << c.message << "\n" << bad.err;
  }

  Result help = run({"help", "plug_in_test_clash", "--plug-in", CLASH_PLUG_IN});
  EXPECT_EQ(help.code, 0) << help.err;
  for (const char *shown : {"--arg quiet=INT32", "timeout=FLOAT", "select=INT32", "--level INT32",
                            "  --arg quiet=    INT32", "  --arg timeout=  FLOAT"}) {
    EXPECT_NE(help.out.find(shown), std::string::npos) << shown << "\n" << help.out;
  }
}

// The conventions of a getopt tool: short forms with their value joined or apart, "--" before
// words that start with '-', --version, and every missing or malformed value named at once.
TEST_F(Cli, CommandLineConventions) {
  write_png(dir / "in.png", 24, 16, 0);
  const std::string in = (dir / "in.png").string();
  Result joined = run(emboss({in, "-o" + (dir / "a.png").string()}, {"-q"}));
  EXPECT_EQ(joined.code, 0) << joined.err;
  EXPECT_EQ(joined.out, "");
  Result apart = run(emboss({in, "-o", (dir / "b.png").string()}, {}));
  EXPECT_EQ(apart.code, 0) << apart.err;
  EXPECT_EQ(slurp(dir / "a.png"), slurp(dir / "b.png"));

  fs::copy_file(dir / "in.png", dir / "-dash.png");
  // In dir, where the image's name starts with '-'.
  Result dashes = run({"-C", dir.string(), VORN_BIN, "run", "--plug-in", EMBOSS_PLUG_IN, "-o",
                       "c.png", "--azimuth", "135", "--elevation", "30", "--depth", "7",
                       "--embossp", "0", "--", "plug_in_emboss", "-dash.png"},
                      "/dev/null", "/usr/bin/env");
  EXPECT_EQ(dashes.code, 0) << dashes.err;
  EXPECT_EQ(slurp(dir / "c.png"), slurp(dir / "b.png"));

  Result version = run({"--version"});
  EXPECT_EQ(version.code, 0) << version.err;
  EXPECT_EQ(version.out.rfind("vorn ", 0), 0u) << version.out;
  EXPECT_NE(version.out.find("protocol version "), std::string::npos) << version.out;
  EXPECT_NE(version.out.find("plug-in folders searched:\n  /"), std::string::npos) << version.out;

  Result all =
      run({"run", "plug_in_emboss", "--plug-in", EMBOSS_PLUG_IN, in, "-o", (dir / "d.png").string(),
           "--azimuth", "--elevation", "45", "--timeout", "x", "-j"});
  EXPECT_EQ(all.code, 2);
  for (const char *line : {"vorn: --timeout: expected a positive number of seconds, got 'x'\n",
                           "vorn: -j: expected a value after it\n"}) {
    EXPECT_NE(all.err.find(line), std::string::npos) << line << "\n" << all.err;
  }
  Result values = run({"run", "plug_in_emboss", "--plug-in", EMBOSS_PLUG_IN, in, "-o",
                       (dir / "d.png").string(), "--azimuth", "--elevation", "45"});
  EXPECT_EQ(values.code, 2);
  for (const char *line : {"vorn: --azimuth: expected a decimal number, got '--elevation'\n",
                           "vorn: --depth: missing;", "vorn: --embossp: missing;"}) {
    EXPECT_NE(values.err.find(line), std::string::npos) << line << "\n" << values.err;
  }
  EXPECT_EQ(values.err.find("several images"), std::string::npos) << values.err;
  EXPECT_FALSE(fs::exists(dir / "d.png"));
}

}  // namespace

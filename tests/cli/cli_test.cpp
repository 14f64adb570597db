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

// Each image's process gets its input and output from the plan: the bytes are those of a
// single run, for JPEG and PNG in and out, whole images and a selection.
TEST_F(Cli, ABatchWritesTheBytesOfSingleRuns) {
  fs::create_directories(dir / "in");
  std::vector<std::string> inputs;
  for (int k = 0; k < 6; ++k) {
    const fs::path png = dir / ("made" + std::to_string(k) + ".png");
    write_png(png, 40 + 37 * k, 30 + 23 * k, k + 1);
    const std::string name = "img" + std::to_string(k) + (k % 2 ? ".png" : ".jpg");
    ASSERT_EQ(run(emboss({png.string()}, {"-o", (dir / "in" / name).string(), "--quiet"})).code, 0);
    inputs.push_back((dir / "in" / name).string());
  }
  const struct {
    const char *format;
    std::vector<std::string> more;
  } cases[] = {{"jpg", {}}, {"png", {"--select", "5,3,30,20"}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.format);
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    std::vector<std::string> more = {"--out-dir", (dir / "out").string(), "--format", c.format,
                                     "--quiet"};
    more.insert(more.end(), c.more.begin(), c.more.end());
    Result batch = run(emboss(inputs, more));
    ASSERT_EQ(batch.code, 0) << batch.err;
    for (const std::string &input : inputs) {
      const std::string stem = fs::path(input).stem().string();
      const fs::path single = dir / (stem + ".single." + c.format);
      std::vector<std::string> one = {"-o", single.string(), "--quiet"};
      one.insert(one.end(), c.more.begin(), c.more.end());
      ASSERT_EQ(run(emboss({input}, one)).code, 0);
      const std::string got = slurp(dir / "out" / (stem + "." + c.format));
      EXPECT_FALSE(got.empty()) << stem;
      EXPECT_EQ(got, slurp(single)) << stem;
    }
  }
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
  // Its help points to the filter's page, installed under share/man.
  EXPECT_TRUE(fs::exists(prefix / "share/man/man1/vorn-emboss.1"));
  Result help = run({"help", "plug_in_emboss"}, "/dev/null", vorn);
  EXPECT_NE(help.out.find("vorn-emboss(1)"), std::string::npos) << help.out;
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

// Every refusal says why, in words; values a run would not use are refused; --select takes
// ImageMagick's geometry and clips a rectangle that overlaps the image.
TEST_F(Cli, RefusalsSayWhyAndSelectionsAreClipped) {
  write_png(dir / "in.png", 24, 16, 0);
  const std::string in = (dir / "in.png").string(), out = (dir / "out.png").string();
  fs::create_directories(dir / "batch");
  const std::vector<std::string> base = {"run", "plug_in_emboss", "--plug-in", EMBOSS_PLUG_IN};
  const struct {
    std::vector<std::string> args;
    int code;
    std::vector<std::string> words;  // each on standard error
  } cases[] = {
      {{in, "-o", out, "--last-values"},
       1,
       {"vorn: no values are stored for plug_in_emboss yet: run it once with --interactive and "
        "press OK, or give --azimuth, --elevation, --depth and --embossp\n"}},
      {{in, (dir / "in2.png").string(), "--out-dir", (dir / "batch").string(), "--last-values"},
       2,
       {"vorn: no values are stored for plug_in_emboss yet", "the batch was not started"}},
      {{in, "-o", out, "--azimuth", "30", "--elevation", "45", "--depth", "0", "--embossp", "1"},
       1,
       {"vorn: plug_in_emboss refused its arguments: azimuth 30, elevation 45, depth 0, embossp "
        "1; see vorn-emboss(1)\n"}},
      {{in, "-o", out, "--last-values", "--azimuth", "200"},
       2,
       {"vorn: --azimuth 200: not used with --last-values, which runs with the values stored by "
        "the last interactive run"}},
      {{in, "-o", out, "--interactive", "--depth", "5", "--arg", "embossp=0"},
       2,
       {"vorn: --depth 5: not used with --interactive: the dialog opens at the values stored",
        "vorn: --arg embossp=0: not used with --interactive"}},
      {{in, "-o", out, "--azimuth", "30", "--elevation", "45", "--depth", "20", "--embossp", "1",
        "--select", "400x300+1800+1200"},
       2,
       {"vorn: --select 1800,1200,400,300 lies outside the 24x16 image " + in + "\n"}},
      {{in, "-o", out, "--azimuth", "30", "--elevation", "45", "--depth", "20", "--embossp", "1",
        "--select", "40x3"},
       0,
       {"vorn: note: --select 0,0,40,3 reaches past the 24x16 image " + in +
        "; filtering 0,0,24,3\n"}},
      {{in, "-o", out, "--azimuth", "30", "--elevation", "45", "--depth", "20", "--embossp", "1",
        "--select", "3x2"},
       0,
       {}},
      {{in, "-o", out, "--azimuth", "30", "--elevation", "45", "--depth", "20", "--embossp", "1",
        "--select", "3,x"},
       2,
       {"vorn: --select: expected X,Y,W,H or WxH+X+Y"}},
      {{in, "-o", out, "--azimuth", "30", "--elevation", "45", "--depth", "20", "--embossp", "1",
        "--max-pixels", "300000000"},
       0,
       {"vorn: note: --max-pixels 300000000 is more than a drawable can have; using 268435456\n"}},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = base;
    args.insert(args.end(), c.args.begin(), c.args.end());
    testproc::Command command;
    command.args = args;
    command.env = {"VORN_DATA_DIR=" + (dir / "data").string(), "DISPLAY=:97"};
    Result r = testproc::run(dir, command);
    EXPECT_EQ(r.code, c.code) << c.args.back() << "\n" << r.err;
    for (const std::string &w : c.words)
      EXPECT_NE(r.err.find(w), std::string::npos) << w << "\n" << r.err;
    EXPECT_EQ(r.err.find("RESULT_"), std::string::npos) << r.err;
    if (c.code != 0) {
      EXPECT_FALSE(fs::exists(out)) << c.args.back();
    }
    fs::remove(out);
  }

  // The forms name the same rectangle, and a clipped one filters what lies inside.
  auto filtered = [&](const std::string &select, const std::string &name) {
    Result r = run(emboss({in, "-o", (dir / name).string()}, {"--select", select, "-q"}));
    EXPECT_EQ(r.code, 0) << select << "\n" << r.err;
    return slurp(dir / name);
  };
  EXPECT_EQ(filtered("5x4+20+3", "a.png"), filtered("20,3,5,4", "b.png"));
  EXPECT_EQ(filtered("50x40+20+3", "c.png"), filtered("20,3,4,13", "d.png"));
  EXPECT_EQ(filtered("10x10-4-6", "e.png"), filtered("0,0,6,4", "f.png"));
  EXPECT_NE(filtered("5x4+20+3", "g.png"), filtered("5x4+19+3", "h.png"));

  Result help = run({"help", "plug_in_emboss", "--plug-in", EMBOSS_PLUG_IN});
  EXPECT_NE(help.out.find("vorn-emboss(1)"), std::string::npos) << help.out;
}

// A reader of standard output that goes away (... | head) ends vorn quietly, with the status
// the shell shows for a program SIGPIPE ended.
TEST_F(Cli, AClosedOutputPipeEndsQuietly) {
  // Noise: a PNG larger than a pipe holds, so that vorn is still writing when head leaves.
  testproc::write_png(dir / "noise.png", 300, 300, 3, [](int x, int y, uint8_t *q) {
    uint32_t h = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    q[0] = uint8_t(h);
    q[1] = uint8_t(h >> 8);
    q[2] = uint8_t(h >> 16);
  });
  const std::string line = std::string(VORN_BIN) + " run plug_in_emboss " +
                           (dir / "noise.png").string() + " -o - --plug-in " + EMBOSS_PLUG_IN +
                           " --azimuth 30 --elevation 45 --depth 20 --embossp 0" +
                           " | head -c 8 > /dev/null; exit ${PIPESTATUS[0]}";
  Result r = run({"-c", line}, "/dev/null", "/bin/bash");
  EXPECT_EQ(r.code, 141) << r.err;
  EXPECT_EQ(r.err, "");
}

}  // namespace

// Hostile inputs to the real host's image loading: PNG chunks whose checksum is damaged, an
// input renamed over while it is read, and SVG files whose rendering has no bound, each
// through the real vorn and emboss plug-in with files made by tests/hostile/crafted/.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "test_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kCrafted = CRAFTED_DIR;

std::vector<std::string> emboss_args(const fs::path &in, const fs::path &out) {
  return {"run", "plug_in_emboss", in.string(), "-o",          out.string(), "--azimuth",
          "30",  "--elevation",    "45",        "--depth",     "20",         "--embossp",
          "0",   "--quiet",        "--plug-in", EMBOSS_PLUG_IN};
}

// Runs a generator of tests/hostile/crafted with the system's python3 (Pillow's).
void craft(const std::string &script, const std::vector<std::string> &args) {
  testproc::TempDir scratch("craft");
  testproc::Command command;
  command.program = PILLOW_PYTHON;
  command.args = {(kCrafted / script).string()};
  command.args.insert(command.args.end(), args.begin(), args.end());
  testproc::Result r = testproc::run(scratch.path, command);
  ASSERT_EQ(r.code, 0) << script << ": " << r.err;
}

uint32_t big_endian(const uint8_t *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

struct Chunk {
  std::string type;
  bool crc_ok = false;
};

// Every chunk of a PNG file, with whether its checksum matches; empty when the file is not
// a whole chain of chunks.
std::vector<Chunk> chunks_of(const std::string &png) {
  std::vector<Chunk> out;
  const auto *p = reinterpret_cast<const uint8_t *>(png.data());
  if (png.size() < 8 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {};
  for (size_t at = 8; at < png.size();) {
    if (png.size() - at < 12) return {};
    const uint32_t length = big_endian(p + at);
    if (length > png.size() - at - 12) return {};
    const uLong crc = crc32(0, p + at + 4, 4 + length);
    out.push_back({png.substr(at + 4, 4), crc == big_endian(p + at + 8 + length)});
    at += 12 + size_t{length};
  }
  return out;
}

size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// ---- chunks whose checksum is damaged -----------------------------------------------

class DamagedChunk : public ::testing::TestWithParam<const char *> {};

TEST_P(DamagedChunk, IsLeftOutOfAnOutputThatPillowOpens) {
  const std::string type = GetParam();
  testproc::TempDir tmp("bad-crc");
  const fs::path in = tmp.path / "in.png", out = tmp.path / "out.png";
  craft("png_bad_crc.py", {in.string(), type});
  const std::string before = testproc::slurp(in);
  testproc::Command command;
  command.args = emboss_args(in, out);
  testproc::Result r = testproc::run(tmp.path, command);
  ASSERT_EQ(r.code, 0) << r.err;
  // Said once, naming the chunk and why.
  EXPECT_EQ(count(r.err, "its " + type + " chunk is left out: its checksum does not match"), 1u)
      << r.err;
  EXPECT_EQ(testproc::slurp(in), before);

  const std::string png = testproc::slurp(out);
  std::vector<Chunk> chunks = chunks_of(png);
  ASSERT_FALSE(chunks.empty());
  for (const Chunk &c : chunks) EXPECT_TRUE(c.crc_ok) << "a bad checksum on " << c.type;
  EXPECT_EQ(png.find("damaged"), std::string::npos) << "the damaged chunk's contents were carried";
  if (type == "iCCP" || type == "eXIf") {
    for (const Chunk &c : chunks) EXPECT_NE(c.type, type);
  }
  // The whole chunk beside it is carried, the damaged text is not, the damaged EXIF turned
  // nothing.
  testproc::Command pillow;
  pillow.program = PILLOW_PYTHON;
  pillow.args = {"-c",
                 "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\nim.load()\n"
                 "print(im.size[0], im.size[1], sorted(im.text.items()))",
                 out.string()};
  testproc::Result opened = testproc::run(tmp.path, pillow);
  ASSERT_EQ(opened.code, 0) << opened.err;
  EXPECT_EQ(opened.out, "32 16 [('Title', 'kept')]\n");
}

INSTANTIATE_TEST_SUITE_P(EachKind, DamagedChunk,
                         ::testing::Values("tEXt", "zTXt", "iTXt", "eXIf", "iCCP"));

// ---- an input renamed over while it is read -----------------------------------------

struct SwapCase {
  int width, height, runs;
};

class InputSwap : public ::testing::TestWithParam<SwapCase> {};

// What an output is: "WxH-red" or "WxH-blue" from its middle pixel, "" when it does not
// decode.
std::string what_it_is(const fs::path &p) {
  testproc::Pixels px = testproc::read_image(p);
  if (px.data.empty()) return "";
  const uint8_t *mid = px.at(px.width / 2, px.height / 2);
  return std::to_string(px.width) + "x" + std::to_string(px.height) +
         (mid[0] > mid[2] ? "-red" : "-blue");
}

TEST_P(InputSwap, EveryOutputIsOneFileWhole) {
  const SwapCase c = GetParam();
  testproc::TempDir tmp("swap");
  craft("png_input_swap.py",
        {tmp.path.string(), std::to_string(c.width), std::to_string(c.height)});
  const fs::path in = tmp.path / "in.png";
  fs::copy_file(tmp.path / "A.png", in);
  const std::string red = std::to_string(c.height) + "x" + std::to_string(c.width) + "-red";
  const std::string blue = std::to_string(c.width) + "x" + std::to_string(c.height) + "-blue";
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop) {
      for (const char *name : {"A.png", "B.png"}) {
        const fs::path next = tmp.path / (std::string(".") + name);
        fs::copy_file(tmp.path / name, next, fs::copy_options::overwrite_existing);
        fs::rename(next, in);
      }
    }
  });
  std::map<std::string, int> seen;
  for (int k = 0; k < c.runs; ++k) {
    const fs::path out = tmp.path / "out.png";
    testproc::Command command;
    command.args = emboss_args(in, out);
    testproc::Result r = testproc::run(tmp.path, command);
    ++seen[r.code == 0 ? what_it_is(out) : "exit " + std::to_string(r.code) + ": " + r.err];
  }
  stop = true;
  swapper.join();
  std::string all;
  for (const auto &[kind, n] : seen) all += kind + " " + std::to_string(n) + "; ";
  EXPECT_EQ(seen[red] + seen[blue], c.runs) << all;
}

INSTANTIATE_TEST_SUITE_P(Sizes, InputSwap,
                         ::testing::Values(SwapCase{120, 60, 100}, SwapCase{33, 7, 40},
                                           SwapCase{640, 480, 40}),
                         [](const auto &info) {
                           return std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height);
                         });

// Every reader of the input (format probe, chunks, metadata, pixels) reads one descriptor:
// the input's name is opened once, for each way a format loads.
TEST(InputOpenedOnce, ByNameForEveryFormat) {
  if (access(STRACE, X_OK) != 0) GTEST_SKIP() << "no strace";
  testproc::TempDir tmp("once");
  craft("png_input_swap.py", {tmp.path.string()});
  const fs::path png = tmp.path / "A.png";
  struct Case {
    const char *name;
    const char *convert_to;  // "" for the PNG itself
  } cases[] = {{"in.png", ""}, {"in.jpg", "jpg"}, {"in.tif", "tif"}, {"in.svg", "svg"}};
  for (const Case &k : cases) {
    const fs::path in = tmp.path / k.name;
    if (std::string(k.name) == "in.svg") {
      craft("svg_blur.py", {in.string(), "64", "1"});
    } else if (*k.convert_to) {
      testproc::Command convert;
      convert.program = PILLOW_PYTHON;
      convert.args = {"-c",
                      "import sys\nfrom PIL import Image\n"
                      "Image.open(sys.argv[1]).save(sys.argv[2])",
                      png.string(), in.string()};
      ASSERT_EQ(testproc::run(tmp.path, convert).code, 0);
    } else {
      fs::copy_file(png, in);
    }
    const fs::path trace = tmp.path / "trace";
    testproc::Command command;
    command.program = STRACE;
    command.args = {"-f", "-qq",          "-e",        "trace=open,openat,openat2",
                    "-o", trace.string(), VORN_PROGRAM};
    std::vector<std::string> run = emboss_args(in, tmp.path / "out.png");
    command.args.insert(command.args.end(), run.begin(), run.end());
    testproc::Result r = testproc::run(tmp.path, command);
    ASSERT_EQ(r.code, 0) << k.name << ": " << r.err;
    const std::string opens = testproc::slurp(trace);
    EXPECT_EQ(count(opens, "\"" + in.string() + "\""), 1u) << k.name << ":\n" << opens;
  }
}

// A FIFO can be read only once: it loads whole, its metadata and pixels from the one read.
TEST(InputOpenedOnce, AFifoLoadsWithItsOrientation) {
  testproc::TempDir tmp("fifo");
  craft("png_input_swap.py", {tmp.path.string()});
  const fs::path in = tmp.path / "in.png", out = tmp.path / "out.png";
  ASSERT_EQ(mkfifo(in.c_str(), 0600), 0);
  const std::string bytes = testproc::slurp(tmp.path / "A.png");
  std::thread writer([&] {
    std::ofstream(in, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  });
  testproc::Command command;
  command.args = emboss_args(in, out);
  testproc::Result r = testproc::run(tmp.path, command);
  writer.join();
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(what_it_is(out), "60x120-red");
}

// ---- SVG and the other loaders that decode in a child -------------------------------

// The decoders vorn (pid) has started and not yet reaped.
std::vector<pid_t> decoders_of(pid_t pid) {
  std::vector<pid_t> found;
  for (pid_t child : testproc::children_of(pid)) {
    std::string cmdline = testproc::slurp("/proc/" + std::to_string(child) + "/cmdline");
    if (cmdline.find("--decode-in-child") != std::string::npos) found.push_back(child);
  }
  return found;
}

// Waits for p up to limit; kills it past that. Whether it ended in time.
bool ended_within(testproc::Process &p, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (testproc::process_ended(p.pid())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

struct SvgCase {
  const char *what;
  int size, rects;
  int code;
  const char *said;  // in the message, or the output's size for a picture that loads
};

class CostlySvg : public ::testing::TestWithParam<SvgCase> {};

// AddressSanitizer reserves terabytes of address space for its shadow: no bound on the
// decoder's address space fits an instrumented vorn.
#ifdef VORN_SANITIZED
#define SKIP_UNDER_THE_SANITIZER() GTEST_SKIP() << "no address-space bound fits the sanitizer"
#else
#define SKIP_UNDER_THE_SANITIZER() (void)0
#endif

TEST_P(CostlySvg, IsRefusedOrLoadedWithinItsBounds) {
  const SvgCase c = GetParam();
  if (c.code != 0) SKIP_UNDER_THE_SANITIZER();
  testproc::TempDir tmp("svg");
  const fs::path in = tmp.path / "in.svg", out = tmp.path / "out.png";
  craft("svg_blur.py", {in.string(), std::to_string(c.size), std::to_string(c.rects)});
  testproc::Command command;
  command.args = emboss_args(in, out);
  testproc::Process p(tmp.path, command);
  // The decoder's own time bound (30 s) and then some: a hang check, not a timing.
  ASSERT_TRUE(ended_within(p, std::chrono::seconds(45))) << c.what;
  testproc::Result r = p.wait();
  EXPECT_EQ(r.code, c.code) << c.what << ": " << r.err;
  if (c.code == 0) {
    EXPECT_EQ(what_it_is(out).substr(0, std::strlen(c.said)), c.said);
  } else {
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
    // Far below the 1.8 GB the renderer takes for the 8000 x 8000 canvas unbounded.
    EXPECT_LT(r.peak_rss_kib, 1400 * 1024) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, CostlySvg,
    ::testing::Values(SvgCase{"the 8000 x 8000 canvas blurred 20 times", 8000, 20, 2,
                              "too costly to decode: a picture of 8000x8000 pixels needs more"},
                      SvgCase{"the 3000 x 3000 canvas blurred 400 times", 3000, 400, 2,
                              "too costly to decode: its decoder took more than 30 s"},
                      SvgCase{"a 64 x 64 canvas blurred once", 64, 1, 0, "64x64"}),
    [](const auto &info) {
      return "Canvas" + std::to_string(info.param.size) + "Rects" +
             std::to_string(info.param.rects);
    });

class SignalDuringDecode : public ::testing::TestWithParam<int> {};

TEST_P(SignalDuringDecode, EndsVornAndItsDecoderAtOnce) {
  SKIP_UNDER_THE_SANITIZER();
  const int sig = GetParam();
  testproc::TempDir tmp("svg-signal");
  const fs::path in = tmp.path / "in.svg", out = tmp.path / "out.png";
  // Some seconds of rendering within the memory bound.
  craft("svg_blur.py", {in.string(), "2000", "100"});
  testproc::Command command;
  command.args = emboss_args(in, out);
  const auto start = Clock::now();
  testproc::Process p(tmp.path, command);
  std::this_thread::sleep_until(start + std::chrono::seconds(1));
  ASSERT_FALSE(testproc::process_ended(p.pid())) << "the load ended before the signal";
  const std::vector<pid_t> decoders = decoders_of(p.pid());
  ASSERT_EQ(kill(p.pid(), sig), 0);
  EXPECT_TRUE(ended_within(p, std::chrono::seconds(2)));
  testproc::Result r = p.wait();
  EXPECT_EQ(r.code, 130) << r.err;
  EXPECT_NE(r.err.find("interrupted while decoding"), std::string::npos) << r.err;
  for (pid_t decoder : decoders) {
    EXPECT_TRUE(testproc::process_ended(decoder)) << "the decoder is left running";
  }
  for (const std::string &name : testproc::entries(tmp.path)) {
    EXPECT_TRUE(name == "in.svg" || name == "cache" || name.rfind(".std", 0) == 0)
        << "left " << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringDecode, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto &info) {
                           return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

}  // namespace

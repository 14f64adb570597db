// Faults and limits through the real host: the plug-in killed at random points, the host
// killed while it writes its output, hanging plug-ins under --timeout, signals, images
// whose headers claim too many pixels, outputs that cannot be written, and stored data
// under 50 concurrent runs. Nothing may be lost or half-written in any of them.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "host_fixture.h"
#include "test_process.h"

namespace {

using testproc::fs::path;
namespace fs = testproc::fs;
using Clock = std::chrono::steady_clock;

using hostfix::png_chunk;
using hostfix::put_be32;

// An RGB PNG of width x height whose first `rows` rows are black (all of them by default):
// small on disk, large once decoded.
void write_black_png(const path &p, uint32_t width, uint32_t height, uint32_t rows = ~0u) {
  std::string ihdr;
  put_be32(ihdr, width);
  put_be32(ihdr, height);
  // The five bytes are bit depth 8, colour type 2 (RGB) and zero for compression, filter and
  // interlace. The explicit length is needed because the literal holds NUL bytes, and without it
  // the string would end after the second byte.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  z_stream z{};
  deflateInit(&z, 1);
  // A PNG row is one filter byte and three bytes per pixel, so an all-zero line is an unfiltered
  // black row. At a width of 100000 it takes 300001 bytes, and the same line is fed again for each
  // row.
  std::string line(1 + size_t(width) * 3, '\0'), idat;
  std::vector<unsigned char> buf(1 << 16);
  // The default of ~0u is cut down to the height here. A smaller count gives a well-formed zlib
  // stream that holds fewer rows than the header claims.
  rows = std::min(rows, height);
  // One pass more than there are rows: the last one gives deflate no input and only finishes the
  // stream. With rows = 2, y = 0 and 1 feed a line and y = 2 flushes what is left.
  for (uint32_t y = 0; y <= rows; ++y) {
    bool last = y == rows;
    z.next_in = reinterpret_cast<Bytef *>(line.data());
    z.avail_in = last ? 0 : uInt(line.size());
    // A completely filled buffer means deflate may hold more output, so it is called again until
    // it leaves some room. Stopping earlier would drop compressed bytes.
    do {
      z.next_out = buf.data();
      z.avail_out = uInt(buf.size());
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      idat.append(reinterpret_cast<char *>(buf.data()), buf.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  png_chunk(png, "IHDR", ihdr);
  png_chunk(png, "IDAT", idat);
  png_chunk(png, "IEND", "");
  std::ofstream(p, std::ios::binary) << png;
}

// A small file of a format, saved by gdk-pixbuf, with its header patched to claim
// width x height.
void write_claiming(const path &p, const char *format, uint32_t width, uint32_t height) {
  // The genuine small file is written beside the target and removed once it is in memory, so that
  // it does not show up in a later leftovers check.
  path small = p.string() + ".small";
  {
    // gdk-pixbuf writes the format; the pixels do not matter.
    GdkPixbuf *pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, false, 8, 8, 8);
    gdk_pixbuf_fill(pb, 0x336699ff);
    // The ASSERT macros return without a value, so this helper has to stay void.
    ASSERT_TRUE(gdk_pixbuf_save(pb, small.c_str(), format, nullptr, nullptr));
    g_object_unref(pb);
  }
  std::string b = testproc::slurp(small);
  fs::remove(small);
  if (std::string(format) == "jpeg") {
    // FF C0 opens the baseline frame header. After the marker come two bytes of length and one of
    // precision, so the height sits at +5 and the width at +7, both big-endian. A height of 50000
    // is stored as C3 50. With 16 bits a side, no claim can go above 65535.
    size_t sof = b.find("\xff\xc0");
    ASSERT_NE(sof, std::string::npos);
    b[sof + 5] = char(height >> 8), b[sof + 6] = char(height);
    b[sof + 7] = char(width >> 8), b[sof + 8] = char(width);
  } else if (std::string(format) == "bmp") {
    // Width and height are 32-bit little-endian fields at bytes 18 and 22, after the 14-byte file
    // header and the 4-byte size of the info header. The plain copy relies on a little-endian
    // machine.
    std::memcpy(&b[18], &width, 4);
    std::memcpy(&b[22], &height, 4);
  } else if (std::string(format) == "tiff") {
    // "II" marks a little-endian TIFF, the only order the copies below can read and patch. Bytes 4
    // to 7 then give the offset of the first directory.
    ASSERT_EQ(b.substr(0, 2), "II");
    uint32_t off;
    std::memcpy(&off, &b[4], 4);
    uint16_t n;
    std::memcpy(&n, &b[off], 2);
    for (uint16_t k = 0; k < n; ++k) {
      // The directory is a 2-byte count followed by 12-byte entries, each with tag, type, value
      // count and value. Entry 3 therefore starts 38 bytes after the directory's offset, and its
      // value is 8 bytes further on.
      size_t e = off + 2 + 12 * size_t(k);
      uint16_t tag, type;
      std::memcpy(&tag, &b[e], 2);
      std::memcpy(&type, &b[e + 2], 2);
      // Tag 256 is the image's width and 257 its height; other entries keep what gdk-pixbuf wrote.
      if (tag != 256 && tag != 257) continue;
      uint32_t v = tag == 256 ? width : height;
      // Type 3 is a 16-bit value, which fills only the first two bytes of the value field.
      // Otherwise the field is patched as a 32-bit value. A claim of 20000 fits either way.
      if (type == 3) {
        uint16_t v16 = uint16_t(v);
        std::memcpy(&b[e + 8], &v16, 2);
      } else {
        std::memcpy(&b[e + 8], &v, 4);
      }
    }
  }
  std::ofstream(p, std::ios::binary) << b;
}

// GoogleTest builds a new fixture for each test, so no test sees another's files, cache or stored
// data. Unlike the shared host fixture, this one writes no input: a test must create the image it
// names before it starts vorn.
class Faults : public ::testing::Test {
 protected:
  // Declared first because the paths below are initialized from it, and members are initialized in
  // the order of declaration.
  testproc::TempDir tmp;
  path in = tmp.path / "in.png";
  path out = tmp.path / "out.png";
  path data = tmp.path / "data";

  // The attack number selects how the test plug-in behaves; "0" is the run that succeeds and gives
  // the image back. Callers append further options to the returned list, so it has to remain a
  // complete command line without them.
  std::vector<std::string> hostile(const std::string &attack, const path &image,
                                   const path &output) {
    return {"run",           "plug_in_test_hostile",
            image.string(),  "-o",
            output.string(), "--quiet",
            "--plug-in",     HOSTILE_PLUG_IN,
            "--data-dir",    data.string(),
            "--attack",      attack};
  }

  testproc::Command command(std::vector<std::string> args, std::vector<std::string> env = {}) {
    testproc::Command s;
    s.args = std::move(args);
    s.env = std::move(env);
    return s;
  }

  // Entries of the folder other than these.
  std::vector<std::string> others(std::set<std::string> known) {
    // vorn may create its cache and data folders in any run, so they do not count as leftovers.
    // The input does count here, so callers have to list in.png themselves.
    known.insert({"cache", "data"});
    std::vector<std::string> left;
    for (const std::string &n : testproc::entries(tmp.path)) {
      // rfind with position 0 can match only at the start, which makes it a prefix test. It skips
      // the files that hold the captured output streams.
      if (!known.count(n) && n.rfind(".stdout-", 0) != 0 && n.rfind(".stderr-", 0) != 0) {
        left.push_back(n);
      }
    }
    return left;
  }
};

// vorn's plug-in (once the registration is cached): the child of vorn's child, the plug-in's
// warden; 0 when vorn ended before it had one.
pid_t wait_for_plug_in(testproc::Process &p) {
  // There is no time limit: the loop ends when a grandchild appears or when vorn itself has ended.
  // If the registration is not cached yet, the process found may be the one being queried rather
  // than the one doing the run.
  for (;;) {
    for (pid_t warden : testproc::children_of(p.pid())) {
      std::vector<pid_t> kids = testproc::children_of(warden);
      if (!kids.empty()) return kids[0];
    }
    if (testproc::process_ended(p.pid())) return 0;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// The plug-in's lifetime is measured once, then six runs are each killed at a random fraction of
// it. A run must either deliver the whole image or fail with the previous state of the output
// untouched.
TEST_F(Faults, ThePlugInKilledAtRandomPointsLeavesNothing) {
  testproc::write_png(in, 2400, 1600);
  const std::string before = testproc::slurp(in);
  const std::string previous = "the previous output, which must survive";
  auto emboss = [&](const path &output) {
    return command({"run", "plug_in_emboss", in.string(), "-o", output.string(), "--quiet",
                    "--plug-in", EMBOSS_PLUG_IN, "--data-dir", data.string(), "--azimuth", "30",
                    "--elevation", "45", "--depth", "20", "--embossp", "0"});
  };
  // A whole run, which also caches the registration; then one more to see how long the
  // plug-in lives.
  testproc::Result whole = testproc::run(tmp.path, emboss(tmp.path / "whole.png"));
  ASSERT_EQ(whole.code, 0) << whole.err;
  testproc::Process measured(tmp.path, emboss(tmp.path / "whole.png"));
  pid_t child = wait_for_plug_in(measured);
  ASSERT_NE(child, 0);
  // Timing starts when the plug-in is first seen, which is also where the delays below start, so a
  // fraction of this life means the same point in both.
  auto t_child = Clock::now();
  while (!testproc::process_ended(child))
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  const auto life = Clock::now() - t_child;
  ASSERT_EQ(measured.wait().code, 0);

  std::random_device rd;
  const unsigned seed = rd();
  std::mt19937 rng(seed);
  // Staying below 0.8 aims the kill before the expected end: if the plug-in lived 50 ms, the delay
  // is under 40 ms.
  std::uniform_real_distribution<double> at(0.0, 0.8);
  int killed = 0;
  for (int run = 0; run < 6; ++run) {
    // The delays come from one generator, so run 4 depends on the draws before it. The seed in the
    // trace is what it takes to repeat a failing sequence.
    SCOPED_TRACE("seed " + std::to_string(seed) + ", run " + std::to_string(run));
    bool keep_previous = run % 2 == 0;
    // The temporary stream is closed at the end of the statement, so the old content is on file
    // before vorn starts. Even runs check that it survives, odd runs that no file appears.
    if (keep_previous) std::ofstream(out) << previous;
    testproc::Process p(tmp.path, emboss(out));
    pid_t plug_in = wait_for_plug_in(p);
    ASSERT_NE(plug_in, 0);
    auto delay = std::chrono::duration_cast<Clock::duration>(life * at(rng));
    std::this_thread::sleep_for(delay);
    // Alive just before the signal, and the signal delivered: the kill landed. (Right after
    // it, the plug-in may already be a zombie, so it is not looked at then.)
    const bool alive = !testproc::process_ended(plug_in);
    // The signal is sent only to a plug-in that was still alive. A failed run without a hit is an
    // error of its own, which the check on hit below reports.
    const bool hit = alive && kill(plug_in, SIGKILL) == 0;
    testproc::Result r = p.wait();
    if (r.code == 0) {
      // The kill came after the answer: then the output is whole.
      EXPECT_EQ(testproc::read_image(out).data, testproc::read_image(tmp.path / "whole.png").data);
    } else {
      ++killed;
      EXPECT_TRUE(hit);
      EXPECT_EQ(r.code, 3) << r.err;
      EXPECT_NE(r.err.find("crashed (signal 9"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(EMBOSS_PLUG_IN), std::string::npos) << r.err;
      if (keep_previous) {
        EXPECT_EQ(testproc::slurp(out), previous);
      } else {
        EXPECT_FALSE(fs::exists(out));
      }
    }
    EXPECT_EQ(testproc::slurp(in), before);
    std::vector<std::string> left = others({"in.png", "whole.png", "out.png"});
    EXPECT_TRUE(left.empty()) << left.front();
    // The next run may be one that expects no output at all, so a file from this run must not
    // stay.
    fs::remove(out);
  }
  // The count is printed and not asserted, since where a kill lands depends on timing.
  std::printf("plug-in killed mid-run in %d of 6 runs (seed %u)\n", killed, seed);
}

TEST_F(Faults, TheHostKilledWhileWritingLeavesThePreviousFileOrNothing) {
  // Noise compresses badly: the PNG takes a while to write.
  {
    GdkPixbuf *pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, false, 8, 2000, 1500);
    uint8_t *d = gdk_pixbuf_get_pixels(pb);
    std::mt19937 rng(7);
    // The row stride can include padding, so the size is taken from it and not from width times
    // three. Here a row is 6000 bytes and the image 9,000,000. The fixed seed gives the same noise
    // in each execution.
    size_t n = size_t(gdk_pixbuf_get_rowstride(pb)) * 1500;
    for (size_t k = 0; k < n; ++k) d[k] = uint8_t(rng());
    ASSERT_TRUE(gdk_pixbuf_save(pb, in.c_str(), "png", nullptr, "compression", "0", nullptr));
    g_object_unref(pb);
  }
  const testproc::Pixels expected = testproc::read_image(in);
  const std::string previous = "the previous output";
  // SIGINT and SIGTERM are handled by vorn and both give 130. SIGKILL cannot be caught, so its
  // code is 128 + 9 = 137 and a temporary file may remain.
  struct Case {
    int sig;
    int code;           // vorn's exit
    bool temp_removed;  // a handled signal removes the temporary file
  } cases[] = {{SIGINT, 130, true}, {SIGTERM, 130, true}, {SIGKILL, 128 + SIGKILL, false}};
  int mid_write = 0;
  for (const Case &c : cases) {
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(std::string(strsignal(c.sig)) + ", round " + std::to_string(round));
      std::ofstream(out) << previous;
      testproc::Process p(tmp.path, command(hostile("0", in, out)));
      // Wait for the temporary output to get its first bytes, then strike.
      bool seen = false;
      while (!seen && !testproc::process_ended(p.pid())) {
        for (const std::string &n : testproc::entries(tmp.path)) {
          // vorn can rename or remove the temporary file between the listing and the size query.
          // With an error code passed in, that does not throw.
          std::error_code ec;
          if (n.rfind(".out.png.vorn-", 0) == 0 && fs::file_size(tmp.path / n, ec) > 0) seen = true;
        }
        if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      kill(p.pid(), c.sig);
      testproc::Result r = p.wait();
      std::string now = testproc::slurp(out);
      if (now != previous && fs::exists(out)) {
        // vorn finished first: then the file is the whole new image.
        EXPECT_EQ(testproc::read_image(out).data, expected.data);
      } else {
        // Adds 1 only if the temporary file was seen with content; a round in which vorn ended
        // before that adds 0.
        mid_write += seen;
        EXPECT_TRUE(r.code == c.code || r.code == 0) << r.code << " " << r.err;
      }
      for (const std::string &n : others({"in.png", "out.png"})) {
        // Leftovers are a failure only after a handled signal, but they are removed in either
        // case. An old temporary file would match the prefix in the next round and trigger the
        // signal before vorn had written anything.
        if (c.temp_removed) ADD_FAILURE() << "left " << n;
        fs::remove(tmp.path / n);  // SIGKILL gives vorn no chance to clean up
      }
    }
  }
  std::printf("host killed while writing in %d of 6 runs\n", mid_write);
}

// The plug-in hangs at different stages: silent, flooding, registering or in mid-pass. Each must
// end with exit 3, its own message, no output and no process left.
TEST_F(Faults, TimeoutEndsAHangingPlugIn) {
  testproc::write_png(in, 64, 48);
  struct Case {
    const char *what;
    std::vector<std::string> args, env;
    const char *message;
  } cases[] = {
      {"a plug-in that says nothing",
       hostile("32", in, out),
       {},
       "(plug_in_test_hostile) did not finish within 0.5 s (--timeout)"},
      {"a plug-in that sends requests and never reads the answers",
       hostile("31", in, out),
       {},
       "(plug_in_test_hostile) did not finish within 0.5 s (--timeout)"},
      {"a plug-in that hangs in its registration",
       hostile("0", in, out),
       {"VORN_TEST_HOSTILE_QUERY=hang"},
       "could not be queried: did not finish within 0.5 s (--timeout)"},
      {"a plug-in on the library that pauses mid-pass",
       {"run", "plug_in_test_crash", in.string(), "-o", out.string(), "--plug-in", CRASH_PLUG_IN,
        "--how", "4"},
       {},
       "(plug_in_test_crash) did not finish within 0.5 s (--timeout)"},
  };
  // Numbers the cache folders cache-0 to cache-3. The third case uses the same plug-in as the
  // first two, so with a shared cache its registration could already be known and the hang in the
  // query would not be reached.
  int serial = 0;
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    c.args.insert(c.args.end(), {"--timeout", "0.5"});
    // A cache of its own: every plug-in is queried afresh.
    c.env.push_back("XDG_CACHE_HOME=" +
                    (tmp.path / ("cache-" + std::to_string(serial++))).string());
    testproc::Process p(tmp.path, command(c.args, c.env));
    // With an empty cache this is often the process being queried, not the one doing the run. The
    // check below holds for both, and 0 means vorn ended before one was seen.
    pid_t plug_in = wait_for_plug_in(p);
    testproc::Result r = p.wait();
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(plug_in == 0 || testproc::process_ended(plug_in));
    EXPECT_FALSE(fs::exists(out));
    std::vector<std::string> left = others({"in.png"});
    for (const std::string &n : left) {
      if (n.rfind("cache-", 0) != 0) ADD_FAILURE() << "left " << n;
    }
  }
}

// The plug-in starts while the image is read: an image that cannot be read ends it without
// a word from it (it is killed before it is hung up on), and the image's error is the one
// told. Several times, since the plug-in may be anywhere in its start.
TEST_F(Faults, AnImageThatCannotBeReadEndsThePlugInUnheard) {
  testproc::write_png(in, 640, 480);
  const std::string whole = testproc::slurp(in);
  const path cut = tmp.path / "cut.png";
  // The first half keeps the PNG header intact, so the image is recognized and the error comes
  // only while its pixels are read.
  std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() / 2);
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE(run);
    testproc::Result r = testproc::run(
        tmp.path, command({"run", "plug_in_emboss", cut.string(), "-o", out.string(), "--quiet",
                           "--plug-in", EMBOSS_PLUG_IN, "--data-dir", data.string(), "--azimuth",
                           "30", "--elevation", "45", "--depth", "20", "--embossp", "1"}));
    // Exit 2 stands for a problem with the input or output and 3 for one with the plug-in, so this
    // code already tells which of the two was blamed.
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find(cut.string() + ": "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("emboss:"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("the plug-in"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST_F(Faults, SignalsEndThePlugInAndWriteNothing) {
  testproc::write_png(in, 64, 48);
  // Interrupted while it registers, and while it runs.
  for (const char *query : {"hang", ""}) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(strsignal(sig)) + (*query ? " in the query" : " in the run"));
      // A cached registration would let vorn skip the query, so the cache is dropped before each
      // signal of this pass. The second pass needs it kept, so that the process found is the
      // running plug-in.
      if (*query) fs::remove_all(tmp.path / "cache");
      // Attack 32 says nothing and does not finish by itself, so the plug-in is still there when
      // the signal arrives, however late that is.
      testproc::Process p(tmp.path, command(hostile("32", in, out),
                                            {std::string("VORN_TEST_HOSTILE_QUERY=") + query}));
      pid_t plug_in = wait_for_plug_in(p);
      ASSERT_NE(plug_in, 0);
      kill(p.pid(), sig);
      testproc::Result r = p.wait();
      // The code is 130 for all three signals, not 128 plus the signal's number, which would be
      // 143 for SIGTERM and 129 for SIGHUP.
      EXPECT_EQ(r.code, 130) << r.err;
      EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
      EXPECT_TRUE(testproc::process_ended(plug_in));
      EXPECT_FALSE(fs::exists(out));
      EXPECT_TRUE(others({"in.png"}).empty());
    }
    // The run's signals come after a query that worked and was cached.
    ASSERT_EQ(testproc::run(tmp.path, command(hostile("0", in, out))).code, 0);
    // The successful run above wrote an image, and the next pass checks that none exists.
    fs::remove(out);
  }
}

// Far below what decoding any of the claimed sizes would take.
constexpr long kHeaderOnlyRssKib = 100 * 1024;

TEST_F(Faults, AHeaderBeyondMaxPixelsIsRefusedBeforeDecoding) {
  // Only two rows of data stand behind the claim of 100000 rows, so a decoder that went ahead
  // would meet a truncated image. The expected message shows that the header alone was judged.
  write_black_png(tmp.path / "huge.png", 100000, 100000, 2);
  write_black_png(tmp.path / "big.png", 6000, 6000);  // 108 MB once decoded
  write_claiming(tmp.path / "huge.jpg", "jpeg", 60000, 50000);
  write_claiming(tmp.path / "huge.bmp", "bmp", 40000, 30000);
  write_claiming(tmp.path / "huge.tif", "tiff", 20000, 20000);
  // Cases without extra options rely on the default cap, which has to lie below the smallest claim
  // among them, 20000 x 20000 = 400,000,000 pixels. The last case sets the cap one below 6000 x
  // 6000 = 36,000,000, and also covers the spelling with an equals sign.
  struct Case {
    const char *file;
    std::vector<std::string> extra;
    const char *message;
  } cases[] = {
      {"huge.png", {}, "an image of 100000x100000 pixels is more than --max-pixels"},
      {"huge.jpg", {}, "an image of 60000x50000 pixels is more than --max-pixels"},
      {"huge.bmp", {}, "an image of 40000x30000 pixels is more than --max-pixels"},
      {"huge.tif", {}, "an image of 20000x20000 pixels is more than --max-pixels"},
      {"big.png",
       {"--max-pixels", "1000000"},
       "an image of 6000x6000 pixels is more than --max-pixels (1000000)"},
      {"big.png",
       {"--max-pixels=35999999"},
       "an image of 6000x6000 pixels is more than --max-pixels (35999999)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> args = hostile("0", tmp.path / c.file, out);
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    testproc::Result r = testproc::run(tmp.path, command(args));
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find((tmp.path / c.file).string() + ": " + c.message), std::string::npos)
        << r.err;
    // The bound is 102,400 KiB, while the pixels of big.png alone would take 108,000,000 bytes,
    // about 105,469 KiB. Decoding it before the refusal would therefore show here.
    EXPECT_LT(r.peak_rss_kib, kHeaderOnlyRssKib);
    EXPECT_FALSE(fs::exists(out));
  }
  // At the cap exactly, the image is taken.
  write_black_png(tmp.path / "edge.png", 300, 200);
  // 300 x 200 is exactly 60000, so the cap is inclusive. The lambda is called on the spot, only to
  // append the option to the usual arguments.
  testproc::Result r = testproc::run(tmp.path, command([&] {
                                       auto a = hostile("0", tmp.path / "edge.png", out);
                                       a.insert(a.end(), {"--max-pixels", "60000"});
                                       return a;
                                     }()));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(testproc::read_image(out).width, 300);
  // The same image was just accepted, so a refusal can only come from the option's value. Whether
  // an output exists is not checked, as the run above left one.
  for (const char *bad : {"0", "-5", "12x", ""}) {
    auto a = hostile("0", tmp.path / "edge.png", out);
    a.insert(a.end(), {"--max-pixels", bad});
    testproc::Result b = testproc::run(tmp.path, command(a));
    EXPECT_EQ(b.code, 2);
    EXPECT_NE(b.err.find("--max-pixels: expected a whole number of pixels"), std::string::npos)
        << b.err;
  }
}

TEST_F(Faults, AnOutputThatCannotBeWrittenExits2AndLeavesNoPartialFile) {
  // 1000 x 600 RGB: 1,800,000 bytes of pixels. A BMP of it is 54 bytes more; noise makes
  // the PNG and the TIFF larger still.
  {
    GdkPixbuf *pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, false, 8, 1000, 600);
    uint8_t *d = gdk_pixbuf_get_pixels(pb);
    std::mt19937 rng(3);
    for (size_t k = 0; k < size_t(gdk_pixbuf_get_rowstride(pb)) * 600; ++k) d[k] = uint8_t(rng());
    ASSERT_TRUE(gdk_pixbuf_save(pb, in.c_str(), "png", nullptr, "compression", "0", nullptr));
    g_object_unref(pb);
  }
  fs::create_directories(tmp.path / "sub");
  fs::create_directories(tmp.path / "a-folder.png");
  const std::string previous = "the previous output";
  struct Case {
    const char *what, *output;
    // The limit on file size stands in for a full disk. 1,800,010 leaves room for the 1,800,000
    // bytes of shared pixels but not for a BMP of 1,800,054, so writing fails near its end. With
    // 1000, even the shared memory cannot be made, and the message names the input.
    uint64_t file_limit;  // 0: none
    const char *message;
  } cases[] = {
      // The reason once, not "cannot be written: cannot write: ...".
      {"disk full in the middle of a BMP", "out.bmp", 1800010,
       "out.bmp: cannot be written: File too large"},
      {"disk full in the middle of a PNG", "out.png", 1800010,
       "out.png: cannot be written: File too large"},
      {"disk full in the middle of a TIFF", "out.tif", 1800010,
       "out.tif: cannot be written: File too large"},
      {"disk full at the first byte", "out.png", 1000, "in.png: cannot make shared memory"},
      {"a folder where the file should go", "a-folder.png", 0, "a-folder.png is a folder"},
      {"a folder that does not exist", "nowhere/out.png", 0, "nowhere/out.png: cannot write in"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    path output = tmp.path / c.output;
    // False for the folder standing in the output's place and for the path whose parent does not
    // exist, since neither can hold an earlier file. The other four cases start with one and must
    // keep it.
    bool has_previous = !fs::is_directory(output) && fs::exists(output.parent_path());
    if (has_previous) std::ofstream(output) << previous;
    testproc::Command s = command(hostile("0", in, output));
    if (c.file_limit) s.file_size_limit = c.file_limit;
    testproc::Result r = testproc::run(tmp.path, s);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (has_previous) {
      EXPECT_EQ(testproc::slurp(output), previous);
    }
    EXPECT_TRUE(others({"in.png", "sub", "a-folder.png", "out.bmp", "out.png", "out.tif"}).empty());
    // The check above sees only the top level, so the folder is looked into separately for a
    // temporary file.
    EXPECT_TRUE(testproc::entries(tmp.path / "a-folder.png").empty());
  }
}

TEST_F(Faults, AReadOnlyFolderExits2BeforeAnythingStarts) {
  testproc::write_png(in, 64, 48);
  // As root, vorn runs without the capabilities that bypass permission checks (as its owner).
  fs::permissions(tmp.path, fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
  fs::permissions(in, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                          fs::perms::others_read);
  // These are created open to all beforehand, because the scratch folder itself is closed to group
  // and others. That leaves the output's folder as the one to be refused.
  for (const char *d : {"cache", "data"}) {
    fs::create_directories(tmp.path / d);
    fs::permissions(tmp.path / d, fs::perms::all);
  }
  fs::create_directories(tmp.path / "ro");
  // Write permission is missing for everyone, the owner included. The execute bits stay so that
  // names inside the folder can still be reached.
  const fs::perms read_only = fs::perms::owner_read | fs::perms::owner_exec |
                              fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(tmp.path / "ro", read_only);
  std::ofstream(tmp.path / "ro" / "out.png") << "the previous output";
  testproc::Command s = command(hostile("0", in, tmp.path / "ro" / "out.png"));
  s.unprivileged = true;
  testproc::Result r = testproc::run(tmp.path, s);
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_NE(r.err.find("ro/out.png: cannot write in"), std::string::npos) << r.err;
  // The whole listing is compared, so a temporary file beside the output would fail the test too.
  EXPECT_EQ(testproc::entries(tmp.path / "ro"), std::vector<std::string>{"out.png"});
  EXPECT_EQ(testproc::slurp(tmp.path / "ro" / "out.png"), "the previous output");
}

// Failing to store data is not fatal, unlike failing to write the output: the run ends with 0,
// delivers its image and only warns.
TEST_F(Faults, AnUnwritableDataFolderStoresNothingAndWarns) {
  testproc::write_png(in, 64, 48);
  fs::permissions(tmp.path, fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
  fs::permissions(in, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                          fs::perms::others_read);
  fs::create_directories(tmp.path / "cache");
  fs::permissions(tmp.path / "cache", fs::perms::all);
  // The output gets a writable folder of its own, so the data folder is the only obstacle in this
  // run.
  fs::create_directories(tmp.path / "out");
  fs::permissions(tmp.path / "out", fs::perms::all);
  fs::create_directories(data);
  fs::permissions(data, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  testproc::Command s = command(hostile("33", in, tmp.path / "out" / "out.png"));
  s.unprivileged = true;
  testproc::Result r = testproc::run(tmp.path, s);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("warning: the values under 'shared-record' were not stored"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(testproc::entries(data).empty());
  EXPECT_EQ(testproc::read_image(tmp.path / "out" / "out.png").width, 64);
}

TEST_F(Faults, StoredDataUnderFiftyConcurrentRunsReadsWhole) {
  testproc::write_png(in, 16, 16);
  // The registration first, so that the runs do not all query at once.
  ASSERT_EQ(testproc::run(tmp.path, command(hostile("0", in, tmp.path / "warm.png"))).code, 0);
  std::vector<std::unique_ptr<testproc::Process>> runs;
  for (int k = 0; k < 50; ++k) {
    // All fifty are started before the first is waited for, so that their reads and writes of the
    // one record overlap.
    runs.push_back(std::make_unique<testproc::Process>(
        tmp.path, command(hostile("33", in, tmp.path / ("out-" + std::to_string(k) + ".png")))));
  }
  // A set, so that its size of 50 proves the runs wrote under 50 different ids. An id found in a
  // record then points to one run.
  std::set<unsigned> writers;
  std::vector<std::string> reads;
  for (auto &p : runs) {
    testproc::Result r = p->wait();
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
      unsigned id = 0;
      if (std::sscanf(line.c_str(), "wrote %u", &id) == 1) writers.insert(id);
      if (line.rfind("read ", 0) == 0) reads.push_back(line);
    }
  }
  ASSERT_EQ(writers.size(), 50u);
  ASSERT_EQ(reads.size(), 50u);
  int seen_some = 0;
  for (const std::string &line : reads) {
    // A run that looked before any record was stored reports this, which is a valid result.
    if (line == "read none") continue;
    unsigned id = 0;
    char whole[16] = {0};
    // The width of 15 leaves room for the terminating NUL in the 16-byte buffer. Both fields must
    // be present, and the id must belong to one of the runs, so a mixture of two records would not
    // pass as one.
    ASSERT_EQ(std::sscanf(line.c_str(), "read %u %15s", &id, whole), 2) << line;
    EXPECT_STREQ(whole, "whole") << line;
    EXPECT_TRUE(writers.count(id)) << line;
    ++seen_some;
  }
  // If no run had read a record, the loop above would have checked nothing.
  EXPECT_GT(seen_some, 0);
  // What is left is one whole record, with no temporary files beside it.
  std::vector<std::string> files = testproc::entries(data);
  ASSERT_EQ(files, std::vector<std::string>{"shared-record.dat"});
}

}  // namespace

// The host's PNG path through the real vorn and the real emboss plug-in: PNG inputs of every
// colour type, bit depth and interlacing load to the pixels gdk-pixbuf gives, and the PNG
// vorn writes decodes in gdk-pixbuf, Pillow and ImageMagick to exactly what the plug-in
// produced. The fixtures are written here byte by byte, so that each one is what its name
// says.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "png_test_support.h"
#include "test_process.h"

namespace {

namespace fs = std::filesystem;

// ---- Fixtures -----------------------------------------------------------------------------

enum ColourType : uint8_t { kGrey = 0, kRgb = 2, kPalette = 3, kGreyAlpha = 4, kRgba = 6 };

struct Fixture {
  const char *name;
  uint8_t colour_type;
  uint8_t depth;
  bool interlaced;
  bool transparency;  // a tRNS chunk
};

constexpr uint32_t kWidth = 37, kHeight = 23;  // odd, so that Adam7's passes end mid-block

uint32_t channels_of(uint8_t colour_type) {
  switch (colour_type) {
    case kGrey:
    case kPalette:
      return 1;
    case kGreyAlpha:
      return 2;
    case kRgb:
      return 3;
    default:
      return 4;
  }
}

uint32_t mix(uint32_t x, uint32_t y, uint32_t c) {
  uint32_t h = x * 0x9E3779B1u ^ y * 0x85EBCA77u ^ c * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  return h ^ h >> 13;
}

// Sample c of pixel (x, y) at the fixture's depth: a gradient with noise, so that the low
// byte of 16-bit samples and every bit of small depths vary. With a tRNS chunk, a few
// values only, so that the transparent colour occurs often.
uint32_t sample(const Fixture &f, uint32_t x, uint32_t y, uint32_t c) {
  const uint32_t max = (1u << f.depth) - 1;
  if (f.transparency && f.colour_type != kPalette) return (mix(x, y, c) % 3) * (max / 2);
  const uint32_t ramp = (x * 7 + y * 11 + c * 50) * max / (kWidth * 7 + kHeight * 11 + 150);
  return (ramp + mix(x, y, c) % (max / 8 + 2)) & max;
}

void put_u32(std::vector<uint8_t> &out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void chunk(std::vector<uint8_t> &out, const char *type, const std::vector<uint8_t> &data) {
  put_u32(out, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put_u32(out, static_cast<uint32_t>(crc32(0, out.data() + start, out.size() - start)));
}

// One row of the pass that starts at (x0, y) and steps by dx: filter byte 0, then the
// samples packed most significant bit first.
void raw_row(const Fixture &f, uint32_t y, uint32_t x0, uint32_t dx, std::vector<uint8_t> &out) {
  out.push_back(0);
  const uint32_t n = channels_of(f.colour_type);
  uint32_t bits = 0, acc = 0;
  for (uint32_t x = x0; x < kWidth; x += dx) {
    for (uint32_t c = 0; c < n; ++c) {
      const uint32_t v = sample(f, x, y, c);
      if (f.depth == 16) {
        out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v));
        continue;
      }
      acc = acc << f.depth | v;
      bits += f.depth;
      if (bits == 8) {
        out.push_back(static_cast<uint8_t>(acc));
        acc = bits = 0;
      }
    }
  }
  if (bits > 0) out.push_back(static_cast<uint8_t>(acc << (8 - bits)));
}

std::vector<uint8_t> encode_fixture(const Fixture &f) {
  std::vector<uint8_t> raw;
  if (!f.interlaced) {
    for (uint32_t y = 0; y < kHeight; ++y) raw_row(f, y, 0, 1, raw);
  } else {
    struct Pass {
      uint32_t x0, y0, dx, dy;
    };
    constexpr Pass kAdam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                               {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    for (const Pass &p : kAdam7) {
      if (p.x0 >= kWidth) continue;  // an empty pass has no rows at all
      for (uint32_t y = p.y0; y < kHeight; y += p.dy) raw_row(f, y, p.x0, p.dx, raw);
    }
  }
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<uint8_t> header;
  put_u32(header, kWidth);
  put_u32(header, kHeight);
  header.insert(header.end(), {f.depth, f.colour_type, 0, 0, uint8_t(f.interlaced ? 1 : 0)});
  chunk(png, "IHDR", header);
  if (f.colour_type == kPalette) {
    std::vector<uint8_t> palette, alpha;
    for (uint32_t i = 0; i < (1u << f.depth); ++i) {
      palette.insert(palette.end(), {uint8_t(i * 37 + 5), uint8_t(255 - i * 11), uint8_t(i * i)});
      alpha.push_back(static_cast<uint8_t>(i * 71));  // 0 for the first entry
    }
    chunk(png, "PLTE", palette);
    // Fewer alpha entries than colours: the rest are opaque.
    if (f.transparency) chunk(png, "tRNS", std::vector<uint8_t>(alpha.begin(), alpha.end() - 1));
  } else if (f.transparency) {
    std::vector<uint8_t> key;
    for (uint32_t c = 0; c < channels_of(f.colour_type); ++c) {
      const uint32_t v = sample(f, 1, 1, c);
      key.insert(key.end(), {uint8_t(v >> 8), uint8_t(v)});
    }
    chunk(png, "tRNS", key);
  }
  uLongf size = compressBound(raw.size());
  std::vector<uint8_t> deflated(size);
  EXPECT_EQ(compress2(deflated.data(), &size, raw.data(), raw.size(), 6), Z_OK);
  deflated.resize(size);
  chunk(png, "IDAT", deflated);
  chunk(png, "IEND", {});
  return png;
}

const Fixture kFixtures[] = {
    {"grey-1", kGrey, 1, false, false},
    {"grey-2", kGrey, 2, false, false},
    {"grey-4", kGrey, 4, false, false},
    {"grey-8", kGrey, 8, false, false},
    {"grey-16", kGrey, 16, false, false},
    {"grey-8-trns", kGrey, 8, false, true},
    {"grey-16-interlaced", kGrey, 16, true, false},
    {"grey-alpha-8", kGreyAlpha, 8, false, false},
    {"grey-alpha-16", kGreyAlpha, 16, false, false},
    {"palette-1", kPalette, 1, false, false},
    {"palette-2-interlaced", kPalette, 2, true, false},
    {"palette-4", kPalette, 4, false, false},
    {"palette-8", kPalette, 8, false, false},
    {"palette-8-trns", kPalette, 8, false, true},
    {"palette-4-trns-interlaced", kPalette, 4, true, true},
    {"rgb-8", kRgb, 8, false, false},
    {"rgb-16", kRgb, 16, false, false},
    {"rgb-8-trns", kRgb, 8, false, true},
    {"rgb-16-trns", kRgb, 16, false, true},
    {"rgb-8-interlaced", kRgb, 8, true, false},
    {"rgba-8", kRgba, 8, false, false},
    {"rgba-16", kRgba, 16, false, false},
    {"rgba-8-interlaced", kRgba, 8, true, false},
    {"rgba-16-interlaced", kRgba, 16, true, false},
};

// ---- Pixels -------------------------------------------------------------------------------

struct Pixels {
  uint32_t channels = 0;
  std::vector<uint8_t> data;  // packed rows
};

// What gdk-pixbuf decodes, as it decodes it (3 or 4 channels).
Pixels gdk_pixels(const std::string &path) {
  GError *error = nullptr;
  GdkPixbuf *pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (!pixbuf) {
    ADD_FAILURE() << "gdk-pixbuf cannot read " << path << ": " << (error ? error->message : "");
    g_clear_error(&error);
    return {};
  }
  Pixels p;
  p.channels = static_cast<uint32_t>(gdk_pixbuf_get_n_channels(pixbuf));
  p.data = pngtest::decode_with_gdk_pixbuf(path, p.channels);
  g_object_unref(pixbuf);
  return p;
}

// The same pixels in a format gdk-pixbuf reads and writes losslessly with vorn: BMP for RGB,
// ICO (up to 256 x 256) for RGBA.
std::string lossless_extension(uint32_t channels) {
  return channels == 4 ? ".ico" : ".bmp";
}

void save_with_gdk(const Pixels &p, const std::string &path) {
  GdkPixbuf *pixbuf =
      gdk_pixbuf_new_from_data(p.data.data(), GDK_COLORSPACE_RGB, p.channels == 4, 8, kWidth,
                               kHeight, static_cast<int>(kWidth * p.channels), nullptr, nullptr);
  const std::string type = path.substr(path.rfind('.') + 1);
  GError *error = nullptr;
  EXPECT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), type.c_str(), &error, nullptr))
      << path << ": " << (error ? error->message : "");
  g_clear_error(&error);
  g_object_unref(pixbuf);
}

// ---- Running vorn -------------------------------------------------------------------------

using testproc::Result;

class PngPath : public ::testing::Test {
 protected:
  pngtest::ScratchDir scratch;
  std::string file(const std::string &name) const { return scratch.file(name); }

  // vorn ARGS with standard input and output from and to the given files (or /dev/null).
  Result vorn(std::vector<std::string> args, const std::string &in = "/dev/null",
              const std::string &out = "/dev/null") {
    args.insert(args.end(), {"--quiet", "--data-dir", file("data")});
    testproc::Command command;
    command.args = std::move(args);
    command.stdin_file = in;
    command.stdout_file = out;
    return testproc::run(scratch.path, command);
  }

  // plug_in_emboss, emboss (1) or bump map (0), from in to out.
  Result emboss(const std::string &in, const std::string &out, int embossp,
                const std::string &stdin_file = "/dev/null",
                const std::string &stdout_file = "/dev/null") {
    return vorn({"run", "plug_in_emboss", in, "-o", out, "--plug-in", EMBOSS_PLUG_IN, "--azimuth",
                 "30", "--elevation", "45", "--depth", "3", "--embossp", std::to_string(embossp)},
                stdin_file, stdout_file);
  }
};

// ---- Tests --------------------------------------------------------------------------------

// Each fixture through the PNG path and through gdk-pixbuf, with the emboss and the bump map:
//   A: PNG in, PNG out (both the fast way);   B: PNG in, BMP/ICO out (gdk-pixbuf writes);
//   C: the same pixels as BMP/ICO in and out (gdk-pixbuf both ways).
// B = C: the PNG path loads what gdk-pixbuf loads. A = B in gdk-pixbuf, Pillow and
// ImageMagick: the PNG written is exactly what the plug-in produced.
TEST_F(PngPath, LoadsWhatGdkPixbufLoadsAndWritesWhatThePlugInProduced) {
  for (const Fixture &f : kFixtures) {
    SCOPED_TRACE(f.name);
    const std::string png = file(std::string(f.name) + ".png");
    pngtest::write_bytes(png, encode_fixture(f));
    const Pixels decoded = gdk_pixels(png);
    ASSERT_EQ(decoded.data.size(), size_t{kWidth} * kHeight * decoded.channels);
    const std::string ext = lossless_extension(decoded.channels);
    const std::string same = file(std::string(f.name) + ext);
    save_with_gdk(decoded, same);
    ASSERT_EQ(gdk_pixels(same).data, decoded.data) << "the lossless copy is not lossless";

    for (int embossp : {1, 0}) {
      SCOPED_TRACE(embossp ? "emboss" : "bump map");
      const std::string a = file("a.png"), b = file("b" + ext), c = file("c" + ext);
      for (auto [in, out] : {std::pair{png, a}, {png, b}, {same, c}}) {
        Result r = emboss(in, out, embossp);
        ASSERT_EQ(r.code, 0) << in << " -> " << out << ": " << r.err;
      }
      const Pixels pb = gdk_pixels(b), pc = gdk_pixels(c);
      ASSERT_EQ(pb.channels, decoded.channels);
      ASSERT_EQ(pc.channels, decoded.channels);
      EXPECT_EQ(pb.data, pc.data) << "the PNG path loaded other pixels than gdk-pixbuf";
      const uint32_t n = decoded.channels;
      EXPECT_EQ(pngtest::decode_with_gdk_pixbuf(a, n), pb.data) << "gdk-pixbuf";
      EXPECT_EQ(pngtest::decode_with_pillow(a, n), pb.data) << "Pillow";
      EXPECT_EQ(pngtest::decode_with_imagemagick(a, n), pb.data) << "ImageMagick";
    }
  }
}

// The emboss of a colour image is grey: written as a grey PNG, a third of the bytes.
TEST_F(PngPath, AGreyResultIsWrittenAsGrey) {
  const Fixture f = {"rgb-8", kRgb, 8, false, false};
  const std::string png = file("in.png"), out = file("out.png");
  pngtest::write_bytes(png, encode_fixture(f));
  ASSERT_EQ(emboss(png, out, 1).code, 0);
  const std::vector<uint8_t> bytes = pngtest::read_bytes(out);
  ASSERT_GT(bytes.size(), 26u);
  EXPECT_EQ(bytes[24], 8);  // bit depth
  EXPECT_EQ(bytes[25], kGrey);
}

// Standard input and output take the PNG path too, and give the file's bytes.
TEST_F(PngPath, PipesGiveTheSameFileAsFiles) {
  for (const Fixture &f : {kFixtures[15], kFixtures[20], kFixtures[6]}) {
    SCOPED_TRACE(f.name);
    const std::string png = file("in.png"), out = file("out.png"), piped = file("piped.png");
    pngtest::write_bytes(png, encode_fixture(f));
    ASSERT_EQ(emboss(png, out, 0).code, 0);
    Result r = emboss("-", "-", 0, png, piped);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(pngtest::read_bytes(piped), pngtest::read_bytes(out));
  }
}

// A bad PNG: exit 2 before the plug-in starts, the input and the reason named, no output and
// nothing left behind in the output's folder.
TEST_F(PngPath, BadPngsAreRefusedWithTheReasonAndNoOutput) {
  const std::vector<uint8_t> good = encode_fixture({"rgb-8", kRgb, 8, false, false});
  std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  std::vector<uint8_t> damaged = good;
  damaged[45] ^= 0x5a;  // the first deflate block's header: the image data cannot inflate
  std::vector<uint8_t> header_only(good.begin(), good.begin() + 33);
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
    std::vector<std::string> options;
    const char *reason;
  };
  const Case cases[] = {
      {"truncated.png", truncated, {}, "truncated"},
      {"damaged.png", damaged, {}, "damaged PNG"},
      {"header-only.png", header_only, {}, "truncated"},
      {"large.png",
       good,
       {"--max-pixels", "850"},
       "an image of 37x23 pixels is more than --max-pixels (850)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(file("out"));
    const std::string in = file(c.name), out = file("out/out.png");
    pngtest::write_bytes(in, c.bytes);
    std::vector<std::string> args = {
        "run",       "plug_in_emboss", in,          "-o",        out,
        "--plug-in", EMBOSS_PLUG_IN,   "--azimuth", "30",        "--elevation",
        "45",        "--depth",        "3",         "--embossp", "1"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Result r = vorn(args);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find(in + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(file("out"))) << "something was written";
    fs::remove_all(file("out"));
  }
}

}  // namespace

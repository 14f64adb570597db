// Photographs as a viewer shows them, through the real vorn and emboss plug-in: the EXIF
// orientation applied, the ICC profile and metadata carried (checked with exiftool), the
// quality kept, a loader's alpha dropped, a 16-bit input told, damaged files refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_process.h"

namespace {

namespace fs = std::filesystem;
using testproc::Pixels;
using testproc::Result;

// A shell command's standard output; the test fails when it exits non-zero.
std::string shell(const std::string &command) {
  std::string out;
  FILE *p = popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int status = pclose(p);
  EXPECT_EQ(status, 0) << command;
  return out;
}

std::string quoted(const fs::path &p) {
  return "'" + p.string() + "'";
}

// One tag's value as exiftool prints it (-s3), "" when the file has none.
std::string tag(const fs::path &file, const std::string &name) {
  std::string v = shell("exiftool -s3 -n -" + name + " " + quoted(file));
  while (!v.empty() && (v.back() == '\n' || v.back() == ' ')) v.pop_back();
  return v;
}

void write_file(const fs::path &p, const std::string &bytes) {
  std::FILE *f = std::fopen(p.c_str(), "wb");
  ASSERT_NE(f, nullptr) << p;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::string profile_of(const fs::path &file) {
  return shell("exiftool -b -ICC_Profile " + quoted(file));
}

class Photos : public ::testing::Test {
 protected:
  testproc::TempDir tmp{"photo-test"};
  fs::path dir = tmp.path;

  Result emboss(const fs::path &in, const fs::path &out, std::vector<std::string> extra = {}) {
    testproc::Command command;
    command.args = {"run",       "plug_in_emboss", in.string(), "-o",        out.string(),
                    "--plug-in", EMBOSS_PLUG_IN,   "--azimuth", "30",        "--elevation",
                    "45",        "--depth",        "3",         "--embossp", "0",
                    "--quiet"};
    command.args.insert(command.args.end(), extra.begin(), extra.end());
    return testproc::run(dir, command);
  }

  // The same run from standard input to standard output, which goes to out (PNG).
  Result emboss_piped(const fs::path &in, const fs::path &out) {
    testproc::Command command;
    command.args = {"run",       "plug_in_emboss", "-",         "-o",        "-",
                    "--plug-in", EMBOSS_PLUG_IN,   "--azimuth", "30",        "--elevation",
                    "45",        "--depth",        "3",         "--embossp", "0"};
    command.stdin_file = in;
    command.stdout_file = out;
    return testproc::run(dir, command);
  }

  // A small picture that differs under every turn and mirror.
  fs::path upright(const std::string &name) {
    fs::path p = dir / name;
    testproc::write_png(p, 7, 4, 3, [](int x, int y, uint8_t *q) {
      q[0] = uint8_t(x * 36);
      q[1] = uint8_t(y * 80);
      q[2] = uint8_t(x * y * 9 + 20);
    });
    return p;
  }

  // A photograph as a camera writes one: JPEG, sRGB profile, camera and date, 300 dpi, a
  // thumbnail, XMP, IPTC and a comment; the size tags wrong on purpose.
  fs::path camera_jpeg(const std::string &name, int quality = 92) {
    fs::path p = dir / name, thumb = dir / ("thumb-" + name);
    shell("convert -size 40x24 gradient:orange-navy -quality " + std::to_string(quality) +
          " -density 300 -units PixelsPerInch " + quoted(p));
    shell("convert -size 8x5 xc:green " + quoted(thumb));
    tag_like_a_camera(p);
    shell("exiftool -q -overwrite_original '-ThumbnailImage<=" + thumb.string() + "' " + quoted(p));
    return p;
  }

  void tag_like_a_camera(const fs::path &p) {
    shell("exiftool -q -overwrite_original '-ICC_Profile<=" SRGB_PROFILE
          "' -Make=Acme -Model=Cam1 '-DateTimeOriginal=2024:05:06 07:08:09' -XMP:Creator=Ann "
          "-IPTC:Keywords=hill -ExifImageWidth=999 -ExifImageHeight=999 " +
          quoted(p));
  }
};

// Each EXIF orientation, in PNG, TIFF (whose loader mirrors some itself) and JPEG: the stored
// picture is the upright one turned back (by ImageMagick); the output is the filter run on
// the upright picture, tagged 1 or not at all. With --no-auto-orient, the stored order and
// the tag stay.
TEST_F(Photos, EveryOrientationComesOutUpright) {
  const char *const turned_back[] = {"",           "-flop",       "-rotate 180", "-flip",
                                     "-transpose", "-rotate -90", "-transverse", "-rotate 90"};
  fs::path up = upright("up.png");
  for (const std::string format : {"png", "tif", "jpg"}) {
    for (int orientation = 1; orientation <= 8; ++orientation) {
      SCOPED_TRACE(format + ", orientation " + std::to_string(orientation));
      const std::string name = std::to_string(orientation) + "." + format;
      fs::path stored = dir / ("stored" + name), tagged = dir / ("tagged" + name);
      shell("convert " + quoted(up) + " " + turned_back[orientation - 1] +
            " -depth 8 -quality 100 " + quoted(stored));
      fs::copy_file(stored, tagged);
      shell("exiftool -q -overwrite_original -Orientation#=" + std::to_string(orientation) + " " +
            quoted(tagged));
      // A JPEG's upright picture is its decoded pixels as ImageMagick turns them.
      fs::path upright_picture = up, reference = dir / "reference.png";
      if (format == "jpg") {
        upright_picture = dir / "upright.png";
        shell("convert " + quoted(tagged) + " -auto-orient " + quoted(upright_picture));
      }
      ASSERT_EQ(emboss(upright_picture, reference).code, 0);
      fs::path out = dir / "out.png";
      Result r = emboss(tagged, out);
      ASSERT_EQ(r.code, 0) << r.err;
      Pixels got = testproc::read_image(out), want = testproc::read_image(reference);
      EXPECT_EQ(got.width, want.width);
      EXPECT_EQ(got.height, want.height);
      EXPECT_TRUE(got.data == want.data);
      std::string o = tag(out, "Orientation");
      EXPECT_TRUE(o.empty() || o == "1") << o;

      fs::path kept = dir / "kept.png", plain = dir / "plain.png";
      ASSERT_EQ(emboss(tagged, kept, {"--no-auto-orient"}).code, 0);
      ASSERT_EQ(emboss(stored, plain).code, 0);
      EXPECT_TRUE(testproc::read_image(kept).data == testproc::read_image(plain).data);
      EXPECT_EQ(tag(kept, "Orientation"), std::to_string(orientation));
    }
  }
}

// JPEG to JPEG and PNG, PNG to PNG, TIFF to JPEG: the profile byte for byte, the camera and
// date, the resolution; the size tags true and no thumbnail. --strip writes none of it.
TEST_F(Photos, ProfileAndMetadataAreCarriedAndStripped) {
  fs::path jpeg = camera_jpeg("in.jpg");
  fs::path png = dir / "in.png", tiff = dir / "in.tif";
  shell("convert -size 40x24 gradient:orange-navy -density 300 -units PixelsPerInch " +
        quoted(png));
  shell("convert -size 40x24 gradient:orange-navy -depth 8 -density 300 -units PixelsPerInch " +
        quoted(tiff));
  tag_like_a_camera(png);
  tag_like_a_camera(tiff);
  const std::string icc = testproc::slurp(SRGB_PROFILE);
  ASSERT_FALSE(icc.empty());
  struct Case {
    fs::path in;
    const char *out;
  } cases[] = {{jpeg, "out.jpg"}, {jpeg, "out.png"}, {png, "out2.png"}, {tiff, "out3.jpg"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in.filename().string() + " to " + c.out);
    ASSERT_EQ(profile_of(c.in), icc);
    fs::path out = dir / c.out;
    Result r = emboss(c.in, out);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(profile_of(out), icc);
    EXPECT_EQ(tag(out, "Make"), "Acme");
    EXPECT_EQ(tag(out, "Model"), "Cam1");
    EXPECT_EQ(tag(out, "DateTimeOriginal"), "2024:05:06 07:08:09");
    EXPECT_EQ(tag(out, "XResolution"), "300");
    EXPECT_EQ(tag(out, "ExifImageWidth"), "40");
    EXPECT_EQ(tag(out, "ExifImageHeight"), "24");
    EXPECT_EQ(tag(out, "Creator"), "Ann");
    EXPECT_EQ(tag(out, "Keywords"), "hill");
    EXPECT_EQ(tag(out, "ThumbnailLength"), "");

    fs::path stripped = dir / (std::string("stripped-") + c.out);
    ASSERT_EQ(emboss(c.in, stripped, {"--strip"}).code, 0);
    EXPECT_EQ(profile_of(stripped), "");
    for (const char *name : {"Make", "DateTimeOriginal", "Creator", "Keywords", "ExifImageWidth"}) {
      EXPECT_EQ(tag(stripped, name), "") << name;
    }
  }
  // A JPEG's comment is a JPEG's comment again.
  shell("exiftool -q -overwrite_original -Comment=hello " + quoted(jpeg));
  ASSERT_EQ(emboss(jpeg, dir / "commented.jpg").code, 0);
  EXPECT_EQ(tag(dir / "commented.jpg", "Comment"), "hello");
}

// A PNG's profile is one that libpng readers take (ImageMagick here): an iCCP chunk whose
// keyword is not empty, colour or grey, from a JPEG, a PNG and standard input.
TEST_F(Photos, APngsProfileIsReadByLibpng) {
  fs::path jpeg = camera_jpeg("in.jpg"), png = dir / "in.png", grey = dir / "grey.jpg";
  shell("convert -size 40x24 gradient:orange-navy " + quoted(png));
  tag_like_a_camera(png);
  shell("convert -size 40x24 gradient:white-black -colorspace Gray -type Grayscale " +
        quoted(grey));
  shell("exiftool -q -overwrite_original '-ICC_Profile<=" GREY_PROFILE "' " + quoted(grey));
  struct Case {
    fs::path in;
    const char *profile;
  } cases[] = {{jpeg, SRGB_PROFILE}, {png, SRGB_PROFILE}, {grey, GREY_PROFILE}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in.filename().string());
    fs::path out = dir / "out.png";
    Result r = emboss(c.in, out);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(shell("convert " + quoted(out) + " icc:-"), testproc::slurp(c.profile));
    const std::string bytes = testproc::slurp(out);
    const size_t chunk = bytes.find("iCCP");
    ASSERT_NE(chunk, std::string::npos);
    EXPECT_NE(bytes[chunk + 4], '\0');  // the keyword's first byte
  }
  ASSERT_EQ(emboss_piped(jpeg, dir / "piped.png").code, 0);
  EXPECT_EQ(shell("convert " + quoted(dir / "piped.png") + " icc:-"),
            testproc::slurp(SRGB_PROFILE));
}

// A PNG that tells its colours by gAMA and cHRM instead of a profile (here linear light)
// keeps those chunks byte for byte in a PNG output, written to a file or a pipe, and its
// text (title, author, software) beside what exiv2 carries; --strip drops them.
TEST_F(Photos, APngsColourAndTextChunksAreCarried) {
  fs::path in = dir / "linear.png";
  shell("convert -size 12x8 gradient:orange-navy -depth 8 -set gamma 1.0 " + quoted(in));
  shell(
      "exiftool -q -overwrite_original -PNG:Title=Hills -PNG:Author=Ann -PNG:Software=Paint "
      "-XMP:Creator=Bo " +
      quoted(in));
  auto chunk = [](const fs::path &file, const std::string &type) {
    const std::string bytes = testproc::slurp(file);
    const size_t at = bytes.find(type);
    if (at == std::string::npos || at < 4) return std::string();
    const size_t length = uint8_t(bytes[at - 4]) << 24 | uint8_t(bytes[at - 3]) << 16 |
                          uint8_t(bytes[at - 2]) << 8 | uint8_t(bytes[at - 1]);
    return bytes.substr(at, 4 + length + 4);
  };
  ASSERT_EQ(chunk(in, "gAMA").substr(0, 8), std::string("gAMA\x00\x01\x86\xa0", 8));  // 1.0
  ASSERT_EQ(emboss_piped(in, dir / "piped.png").code, 0);
  fs::path out = dir / "out.png";
  Result r = emboss(in, out);
  ASSERT_EQ(r.code, 0) << r.err;
  for (const fs::path &written : {out, dir / "piped.png"}) {
    SCOPED_TRACE(written.filename().string());
    for (const char *type : {"gAMA", "cHRM"}) {
      EXPECT_EQ(chunk(written, type), chunk(in, type)) << type;
    }
    EXPECT_EQ(tag(written, "PNG:Title"), "Hills");
    EXPECT_EQ(tag(written, "PNG:Author"), "Ann");
    EXPECT_EQ(tag(written, "PNG:Software"), "Paint");
    EXPECT_EQ(tag(written, "XMP:Creator"), "Bo");
  }
  fs::path stripped = dir / "stripped.png";
  ASSERT_EQ(emboss(in, stripped, {"--strip"}).code, 0);
  EXPECT_EQ(chunk(stripped, "gAMA"), "");
  EXPECT_EQ(chunk(stripped, "cHRM"), "");
  EXPECT_EQ(tag(stripped, "PNG:Title"), "");
}

// A phone's HEIC or AVIF keeps its profile (which its loader hands over: exiv2 reads
// neither) in every output format that holds one.
TEST_F(Photos, HeifAndAvifKeepTheirProfile) {
  fs::path png = dir / "in.png", heic = dir / "in.heic", avif = dir / "in.avif";
  shell("convert -size 12x8 gradient:orange-navy " + quoted(png));
  shell("exiftool -q -overwrite_original '-ICC_Profile<=" SRGB_PROFILE "' " + quoted(png));
  shell("heif-enc -q 90 " + quoted(png) + " -o " + quoted(heic));
  shell("avifenc " + quoted(png) + " " + quoted(avif));
  const std::string icc = testproc::slurp(SRGB_PROFILE);
  for (const fs::path &in : {heic, avif}) {
    for (const char *name : {"out.png", "out.jpg", "out.tif", "out.webp"}) {
      SCOPED_TRACE(in.filename().string() + " to " + name);
      fs::path out = dir / name;
      Result r = emboss(in, out);
      ASSERT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(profile_of(out), icc);
    }
  }
}

// XMP that would be false for the output goes with the EXIF thumbnail: XMP's own thumbnails,
// and the pointer to an extended packet that is not carried. The rest of the packet stays.
TEST_F(Photos, StaleXmpIsDropped) {
  fs::path in = camera_jpeg("in.jpg");
  shell(
      "exiftool -q -overwrite_original -XMP-xmp:ThumbnailImage=QUJD -XMP-xmp:ThumbnailWidth=8 "
      "-XMP-xmp:ThumbnailFormat=JPEG " +
      quoted(in));
  // exiftool guards the pointer to an extended packet, so it goes into the packet by hand.
  std::string bytes = testproc::slurp(in);
  const std::string attribute =
      " xmlns:xmpNote='http://ns.adobe.com/xmp/note/' "
      "xmpNote:HasExtendedXMP='0123456789ABCDEF0123456789ABCDEF'";
  const size_t about = bytes.find("rdf:about=''");
  ASSERT_NE(about, std::string::npos);
  bytes.insert(about + 12, attribute);
  const size_t segment = bytes.rfind("\xff\xe1", about);
  ASSERT_NE(segment, std::string::npos);
  const size_t length =
      (uint8_t(bytes[segment + 2]) << 8 | uint8_t(bytes[segment + 3])) + attribute.size();
  bytes[segment + 2] = char(length >> 8);
  bytes[segment + 3] = char(length);
  write_file(in, bytes);
  ASSERT_EQ(tag(in, "HasExtendedXMP"), "0123456789ABCDEF0123456789ABCDEF");
  ASSERT_EQ(tag(in, "ThumbnailWidth"), "8");
  for (const char *name : {"out.jpg", "out.png"}) {
    SCOPED_TRACE(name);
    fs::path out = dir / name;
    Result r = emboss(in, out);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(tag(out, "HasExtendedXMP"), "");
    EXPECT_EQ(tag(out, "XMP-xmp:ThumbnailImage"), "");
    EXPECT_EQ(tag(out, "XMP-xmp:ThumbnailWidth"), "");
    EXPECT_EQ(tag(out, "Creator"), "Ann");
  }
}

// Standard input to standard output and a batch keep the same: upright, the profile, the tags.
TEST_F(Photos, PipesAndBatchesKeepTheSame) {
  fs::path in = camera_jpeg("portrait.jpg");
  shell("exiftool -q -overwrite_original -Orientation#=6 " + quoted(in));
  const std::string icc = testproc::slurp(SRGB_PROFILE);
  testproc::Command piped;
  piped.args = {
      "run",       "plug_in_emboss", "-",         "-o", "-",           "--format", "jpg",
      "--plug-in", EMBOSS_PLUG_IN,   "--azimuth", "30", "--elevation", "45",       "--depth",
      "3",         "--embossp",      "0"};
  piped.stdin_file = in;
  piped.stdout_file = dir / "piped.jpg";
  ASSERT_EQ(testproc::run(dir, piped).code, 0);
  testproc::Command batch = piped;
  batch.args[2] = in.string();
  batch.args[3] = "--out-dir";
  batch.args[4] = (dir / "batch").string();
  batch.stdin_file = "/dev/null";
  batch.stdout_file.clear();
  fs::create_directory(dir / "batch");
  Result r = testproc::run(dir, batch);
  ASSERT_EQ(r.code, 0) << r.err;
  for (const fs::path &out : {dir / "piped.jpg", dir / "batch" / "portrait.jpg"}) {
    SCOPED_TRACE(out.string());
    EXPECT_EQ(shell("identify -format %wx%h " + quoted(out)), "24x40");
    EXPECT_EQ(tag(out, "Orientation"), "1");
    EXPECT_EQ(profile_of(out), icc);
    EXPECT_EQ(tag(out, "Make"), "Acme");
  }
}

// The emboss of a colour photograph is grey, and a grey PNG or a one-component JPEG: an RGB
// profile does not fit it and is left out; the metadata stays.
TEST_F(Photos, AGreyOutputGetsNoColourProfile) {
  fs::path in = camera_jpeg("in.jpg");
  struct Case {
    const char *out, *tag, *value;
  } cases[] = {{"grey.png", "ColorType", "0"}, {"grey.jpg", "ColorComponents", "1"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.out);
    fs::path out = dir / c.out;
    testproc::Command command;
    command.args = {"run",       "plug_in_emboss", in.string(), "-o",        out.string(),
                    "--plug-in", EMBOSS_PLUG_IN,   "--azimuth", "30",        "--elevation",
                    "45",        "--depth",        "3",         "--embossp", "1"};
    ASSERT_EQ(testproc::run(dir, command).code, 0);
    EXPECT_EQ(tag(out, c.tag), c.value);
    EXPECT_EQ(profile_of(out), "");
    EXPECT_EQ(tag(out, "Make"), "Acme");
  }
}

// A grey JPEG's grey profile fits its grey result, written as a one-component JPEG.
TEST_F(Photos, AGreyJpegKeepsItsGreyProfile) {
  fs::path in = dir / "grey.jpg", out = dir / "out.jpg";
  shell("convert -size 40x24 gradient:white-black -colorspace Gray -type Grayscale " + quoted(in));
  shell("exiftool -q -overwrite_original '-ICC_Profile<=" GREY_PROFILE "' " + quoted(in));
  ASSERT_EQ(emboss(in, out).code, 0);
  EXPECT_EQ(tag(out, "ColorComponents"), "1");
  EXPECT_EQ(profile_of(out), testproc::slurp(GREY_PROFILE));
}

// A JPEG input's quality is estimated and kept; --quality sets another.
TEST_F(Photos, AJpegKeepsItsQualityUnlessToldOtherwise) {
  fs::path in = dir / "q98.jpg";
  shell("convert -size 48x48 plasma:fractal -seed 4 -quality 98 " + quoted(in));
  fs::path same = dir / "same.jpg", fifty = dir / "fifty.jpg", webp = dir / "fifty.webp";
  ASSERT_EQ(emboss(in, same).code, 0);
  ASSERT_EQ(emboss(in, fifty, {"--quality", "50"}).code, 0);
  EXPECT_EQ(shell("identify -format %Q " + quoted(same)), "98");
  EXPECT_EQ(shell("identify -format %Q " + quoted(fifty)), "50");
  EXPECT_LT(fs::file_size(fifty), fs::file_size(same));
  fs::path png = dir / "q.png";
  ASSERT_EQ(emboss(in, png).code, 0);
  ASSERT_EQ(emboss(png, dir / "default.jpg").code, 0);
  EXPECT_EQ(shell("identify -format %Q " + quoted(dir / "default.jpg")), "90");
  Result r = emboss(in, same, {"--quality", "0"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("--quality: expected a whole number from 1 to 100"), std::string::npos);
}

// gdk-pixbuf hands an RGB TIFF and a CMYK JPEG over as RGBA: the output has no alpha.
TEST_F(Photos, ALoadersAlphaIsDropped) {
  for (const char *make : {"-depth 8 rgb.tif", "-colorspace CMYK cmyk.jpg"}) {
    SCOPED_TRACE(make);
    std::string args = make;
    fs::path in = dir / args.substr(args.rfind(' ') + 1);
    shell("convert -size 9x5 gradient:red-blue " + args.substr(0, args.rfind(' ')) + " " +
          quoted(in));
    fs::path out = dir / "out.png";
    Result r = emboss(in, out);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(testproc::read_image(out).bpp, 3);
  }
  // A TIFF that has alpha keeps it.
  fs::path rgba = dir / "rgba.tif", out = dir / "rgba.png";
  shell("convert -size 9x5 gradient:red-none -depth 8 " + quoted(rgba));
  ASSERT_EQ(emboss(rgba, out).code, 0);
  EXPECT_EQ(testproc::read_image(out).bpp, 4);
}

TEST_F(Photos, ASixteenBitInputWarnsOnce) {
  fs::path in = dir / "deep.png";
  shell("convert -size 9x5 gradient:red-blue PNG48:" + in.string());
  Result r = emboss(in, dir / "out.png");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string text = "vorn: " + in.string() +
                           ": a 16-bit image; it is filtered and written "
                           "in 8 bits\n";
  EXPECT_EQ(r.err, text);
}

// Truncated and damaged files of every format exit 2 naming the file, and write nothing.
TEST_F(Photos, DamagedFilesAreRefused) {
  struct Case {
    const char *name, *make;
    double keep;        // the part of the file kept
    const char *patch;  // bytes written over the middle of what is kept, or null
  } cases[] = {{"cut.jpg", "-quality 90", 0.6, nullptr},
               {"cut.tif", "-depth 8", 0.6, nullptr},
               {"cut.gif", "", 0.6, nullptr},
               {"cut.bmp", "", 0.6, nullptr},
               {"cut.webp", "", 0.6, nullptr},
               {"cut.png", "", 0.6, nullptr},
               {"cut.heic", "", 0.6, nullptr},
               {"cut.avif", "", 0.6, nullptr},
               {"corrupt.jpg", "-quality 90", 1, "\xff\xd3"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::path in = dir / c.name;
    shell("convert -size 40x30 plasma:fractal -seed 2 " + std::string(c.make) + " " + quoted(in));
    std::string bytes = testproc::slurp(in);
    bytes.resize(static_cast<size_t>(double(bytes.size()) * c.keep));
    if (c.patch) bytes.replace(bytes.size() * 6 / 10, 2, c.patch);
    write_file(in, bytes);
    fs::path out = dir / "out.png";
    Result r = emboss(in, out);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err.rfind("vorn: " + in.string() + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("truncated"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // one line, the loader's words in it
    EXPECT_FALSE(fs::exists(out));
  }
  // A bare BMP header claiming 16384 x 16384 pixels is refused before memory is taken.
  fs::path header = dir / "header.bmp";
  shell("convert -size 4x4 xc:red BMP3:" + header.string());
  std::string bytes = testproc::slurp(header).substr(0, 54);
  for (int k : {18, 22}) bytes.replace(size_t(k), 4, std::string("\x00\x40\x00\x00", 4));
  bytes.replace(2, 4, std::string("\x36\x00\x00\x00", 4));  // the file's size: 54
  write_file(header, bytes);
  Result r = emboss(header, dir / "out.png");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("claims 16384x16384 pixels, more than its 54 bytes can hold"),
            std::string::npos)
      << r.err;
  EXPECT_LT(r.peak_rss_kib, 200 * 1024);
}

// Without a WebP loader (an empty loader list), a WebP file is named as one, with the package
// that reads it.
TEST_F(Photos, AnUnknownFormatNamesWhatThisMachineReadsAndWhatWouldAddIt) {
  fs::path in = dir / "phone.webp", none = dir / "no-loaders.cache";
  shell("convert -size 6x4 xc:red " + quoted(in));
  write_file(none, "");
  testproc::Command command;
  command.args = {
      "run",       "plug_in_emboss", in.string(), "-o",        (dir / "out.png").string(),
      "--plug-in", EMBOSS_PLUG_IN,   "--azimuth", "30",        "--elevation",
      "45",        "--depth",        "3",         "--embossp", "0"};
  command.env = {"GDK_PIXBUF_MODULE_FILE=" + none.string()};
  Result r = testproc::run(dir, command);
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find(in.string() + ": not an image format this machine reads (it reads "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("it looks like WebP, which the Debian package webp-pixbuf-loader adds"),
            std::string::npos)
      << r.err;
}

}  // namespace

// The header: size, colour, subsampling, the metadata markers byte for byte, the EXIF
// orientation and the quality estimate, all before any pixel is decoded.
#include <gtest/gtest.h>

#include <cstdlib>

#include "jpeg_test_support.h"

namespace {

using jpegio::Bytes;
using jpegtest::make_image;

// Test bytes that depend on their position. Without the i >> 8 term the sequence would repeat
// every 256 bytes, as 31 * 256 is 0 modulo 256; with it, byte 0 for seed 1 is 1 and byte 256 is 2.
// Data joined at the wrong place therefore shows up.
Bytes pattern(size_t size, uint8_t seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 8));
  return bytes;
}

// A little-endian ("II") or big-endian ("MM") TIFF structure with IFD0 holding ENTRIES tags
// of type SHORT; the Orientation one among them when ORIENTATION is not 0.
Bytes tiff_with_orientation(bool big_endian, unsigned orientation, unsigned entries = 3) {
  Bytes b;
  // Appends 16 bits in the chosen byte order; the narrowing to uint8_t keeps the low byte.
  const auto u16 = [&](unsigned v) {
    if (big_endian) {
      b.push_back(uint8_t(v >> 8));
      b.push_back(uint8_t(v));
    } else {
      b.push_back(uint8_t(v));
      b.push_back(uint8_t(v >> 8));
    }
  };
  // Built from two 16-bit halves, with the order of the halves following the byte order too: 8
  // becomes 0 0 0 8 in big-endian and 8 0 0 0 in little-endian.
  const auto u32 = [&](uint32_t v) {
    if (big_endian) {
      u16(v >> 16);
      u16(v & 0xFFFF);
    } else {
      u16(v & 0xFFFF);
      u16(v >> 16);
    }
  };
  b.push_back(big_endian ? 'M' : 'I');
  b.push_back(big_endian ? 'M' : 'I');
  u16(42);
  // IFD0 follows directly after this 8-byte header. Its entry count is therefore at bytes 8 and 9,
  // and the entries start at byte 10; the tests below patch bytes by these positions.
  u32(8);
  u16(entries);
  for (unsigned i = 0; i < entries; ++i) {
    // The orientation comes last, so a reader has to walk past the others to find it. With three
    // entries the tags are 0x0100, 0x0101 and 0x0112. With no orientation asked for, more than 18
    // entries would make a filler tag reach 0x0112 itself.
    const bool is_orientation = orientation != 0 && i == entries - 1;
    u16(is_orientation ? 0x0112 : 0x0100 + i);  // tags in ascending order
    u16(3);
    u32(1);
    // A SHORT fills the first two bytes of the four-byte value field in either byte order, and the
    // zero after it pads the rest.
    u16(is_orientation ? orientation : 7);
    u16(0);
  }
  // No further IFD. With the default three entries the structure is 8 + 2 + 3 * 12 + 4 = 50 bytes
  // long.
  u32(0);
  return b;
}

TEST(Header, ReadsSizeColourAndSubsamplingBeforeDecoding) {
  struct Case {
    uint32_t channels;
    jpegio::Subsampling subsampling;
    jpegio::ColourSpace colour;
    unsigned components;
    jpegio::Subsampling read_back;
  };
  // The last member is what the header should report: a grey file has no chroma, so it reads back
  // as none although 4:2:0 was asked for.
  for (const Case c : {Case{3, jpegio::Subsampling::s420, jpegio::ColourSpace::ycbcr, 3,
                            jpegio::Subsampling::s420},
                       Case{3, jpegio::Subsampling::s444, jpegio::ColourSpace::ycbcr, 3,
                            jpegio::Subsampling::s444},
                       Case{1, jpegio::Subsampling::s420, jpegio::ColourSpace::grey, 1,
                            jpegio::Subsampling::none}}) {
    const auto image = make_image(37, 23, c.channels);
    jpegio::EncodeOptions options;
    options.subsampling = c.subsampling;
    const auto reader =
        jpegio::open_jpeg_memory(jpegio::encode_jpeg(image.view(), {}, options), "in.jpg");
    EXPECT_EQ(reader.header.width, 37u);
    EXPECT_EQ(reader.header.height, 23u);
    EXPECT_EQ(reader.header.components, c.components);
    EXPECT_EQ(reader.header.colour_space, c.colour);
    EXPECT_EQ(reader.header.subsampling, c.read_back);
    // 0 means that no orientation was given, which is distinct from the valid values 1 to 8.
    EXPECT_EQ(reader.header.orientation, 0u);
    EXPECT_FALSE(reader.header.adobe);
  }
}

TEST(Header, MarkersRoundTripByteForByte) {
  jpegio::Metadata metadata;
  metadata.exif = tiff_with_orientation(false, 6);
  metadata.xmp = pattern(3000, 1);
  metadata.iptc = pattern(200, 2);
  // 65533 bytes is the longest comment one marker can hold, its 16-bit length counting its own two
  // bytes. The empty comment must survive as an entry of its own, and the order must stay the
  // same.
  metadata.comments = {pattern(10, 3), pattern(65533, 4), {}};
  metadata.has_density = true;
  // Different values for x and y, so that swapping them would be seen.
  metadata.density = {1, 300, 240};
  // Two profiles: Debian's sRGB one, and one that needs three APP2 chunks.
  std::vector<Bytes> profiles = {pattern(150000, 5)};
  // The system profile is tested only where it is installed; the generated one is used in either
  // case.
  if (std::filesystem::exists("/usr/share/color/icc/sRGB.icc"))
    profiles.push_back(jpegtest::read_bytes("/usr/share/color/icc/sRGB.icc"));
  const auto image = make_image(40, 40, 3);
  for (const Bytes &icc : profiles) {
    metadata.icc = icc;
    // The metadata must come through both the one-piece encode and the joining of bands.
    for (unsigned threads : {1u, 4u}) {
      jpegio::EncodeOptions options;
      options.threads = threads;
      const auto file = jpegio::encode_jpeg(image.view(), metadata, options);
      const auto got = jpegio::open_jpeg_memory(file, "in.jpg").header;
      EXPECT_EQ(got.metadata.exif, metadata.exif);
      EXPECT_EQ(got.metadata.xmp, metadata.xmp);
      EXPECT_EQ(got.metadata.icc, metadata.icc);
      EXPECT_EQ(got.metadata.iptc, metadata.iptc);
      EXPECT_EQ(got.metadata.comments, metadata.comments);
      EXPECT_TRUE(got.metadata.has_density);
      EXPECT_EQ(got.metadata.density.unit, 1);
      EXPECT_EQ(got.metadata.density.x, 300);
      EXPECT_EQ(got.metadata.density.y, 240);
      EXPECT_EQ(got.orientation, 6u);
    }
  }
  // Without metadata there is no marker at all.
  const auto bare = jpegio::open_jpeg_memory(jpegio::encode_jpeg(image.view()), "in.jpg").header;
  EXPECT_TRUE(bare.metadata.exif.empty() && bare.metadata.icc.empty() &&
              bare.metadata.comments.empty() && !bare.metadata.has_density);
}

TEST(Header, ToolsSeeTheMarkersWeWrite) {
  if (!jpegtest::have("exiftool")) GTEST_SKIP() << "exiftool missing";
  jpegtest::ScratchDir dir;
  jpegio::Metadata metadata;
  metadata.icc = jpegtest::read_bytes("/usr/share/color/icc/sRGB.icc");
  metadata.comments = {{'h', 'i'}};
  metadata.has_density = true;
  metadata.density = {1, 72, 72};
  jpegio::write_jpeg_file(dir.file("a.jpg"), make_image(16, 16, 3).view(), metadata);
  ASSERT_EQ(
      jpegtest::run("exiftool -q -icc_profile -b " + dir.file("a.jpg") + " > " + dir.file("a.icc")),
      0);
  EXPECT_EQ(jpegtest::read_bytes(dir.file("a.icc")), metadata.icc);
  // With -s3 exiftool prints bare values, one to a line. The density unit 1 that was written is
  // what it shows as inches.
  EXPECT_EQ(
      jpegtest::capture("exiftool -s3 -Comment -XResolution -ResolutionUnit " + dir.file("a.jpg")),
      "hi\n72\ninches\n");
}

TEST(Header, ReadsWhatExiftoolWrites) {
  if (!jpegtest::have("exiftool")) GTEST_SKIP() << "exiftool missing";
  jpegtest::ScratchDir dir;
  const std::string path = dir.file("tagged.jpg");
  jpegio::write_jpeg_file(path, make_image(24, 16, 3).view());
  // The quotes keep the shell from taking the < for a redirection; exiftool itself reads the
  // profile from that path. -overwrite_original stops it from leaving a backup beside the file.
  ASSERT_EQ(jpegtest::run("exiftool -q -overwrite_original -Make=Acme -Artist=Someone "
                          "-XMP:Title=Hills -IPTC:Keywords=stone -Comment=hello "
                          "-ICC_Profile'<=/usr/share/color/icc/sRGB.icc' " +
                          path),
            0);
  const auto header = jpegio::open_jpeg(path).header;
  const std::string exif(header.metadata.exif.begin(), header.metadata.exif.end());
  // The EXIF, XMP and IPTC blocks are searched, not compared, because their layout is exiftool's
  // to choose. The comment and the ICC profile have one exact content and are compared in full.
  EXPECT_NE(exif.find("Acme"), std::string::npos);
  const std::string xmp(header.metadata.xmp.begin(), header.metadata.xmp.end());
  EXPECT_NE(xmp.find("Hills"), std::string::npos);
  const std::string iptc(header.metadata.iptc.begin(), header.metadata.iptc.end());
  // The IPTC bytes are kept with their Photoshop resource header, whose signature is 8BIM, not as
  // bare IPTC records.
  EXPECT_EQ(iptc.rfind("8BIM", 0), 0u);
  EXPECT_NE(iptc.find("stone"), std::string::npos);
  const std::vector<Bytes> hello = {Bytes{'h', 'e', 'l', 'l', 'o'}};
  EXPECT_EQ(header.metadata.comments, hello);
  EXPECT_EQ(header.metadata.icc, jpegtest::read_bytes("/usr/share/color/icc/sRGB.icc"));
}

TEST(Header, OrientationOfTheEightValuesInBothByteOrders) {
  if (!jpegtest::have("exiftool")) GTEST_SKIP() << "exiftool missing";
  jpegtest::ScratchDir dir;
  const std::string path = dir.file("o.jpg");
  for (const char *order : {"II", "MM"}) {
    for (unsigned value = 1; value <= 8; ++value) {
      SCOPED_TRACE(std::string(order) + " " + std::to_string(value));
      // Written afresh each round, so no EXIF block from the round before can decide the byte
      // order. The # in the command makes exiftool take the orientation as a number.
      jpegio::write_jpeg_file(path, make_image(8, 8, 3).view());
      ASSERT_EQ(jpegtest::run(std::string("exiftool -q -overwrite_original -ExifByteOrder=") +
                              order + " -Orientation#=" + std::to_string(value) + " " + path),
                0);
      const auto header = jpegio::open_jpeg(path).header;
      EXPECT_EQ(header.metadata.exif[0], uint8_t(order[0]));
      EXPECT_EQ(header.orientation, value);
    }
  }
}

TEST(Exif, OrientationIsReadAndRewrittenWithEveryOffsetChecked) {
  for (bool big_endian : {false, true}) {
    for (unsigned value = 1; value <= 8; ++value) {
      Bytes exif = tiff_with_orientation(big_endian, value);
      EXPECT_EQ(jpegio::exif_orientation(exif), value);
      EXPECT_TRUE(jpegio::set_exif_orientation(exif, 1));
      EXPECT_EQ(jpegio::exif_orientation(exif), 1u);
      // Comparing with a structure built for the new value shows that only the orientation changed
      // and that it was written in the block's own byte order.
      EXPECT_EQ(exif, tiff_with_orientation(big_endian, 1));
    }
    // Out of range, absent, cut short anywhere, or an IFD offset pointing outside.
    Bytes nine = tiff_with_orientation(big_endian, 9);
    EXPECT_EQ(jpegio::exif_orientation(nine), 0u);
    // A stored 9 reads as no orientation, but its tag is there and can be rewritten. Only 1 to 8
    // are accepted as new values, so 0 and 9 are refused below.
    EXPECT_TRUE(jpegio::set_exif_orientation(nine, 1));
    EXPECT_EQ(nine, tiff_with_orientation(big_endian, 1));
    EXPECT_FALSE(jpegio::set_exif_orientation(nine, 0));
    EXPECT_FALSE(jpegio::set_exif_orientation(nine, 9));
    EXPECT_EQ(jpegio::exif_orientation(tiff_with_orientation(big_endian, 0)), 0u);
    const Bytes whole = tiff_with_orientation(big_endian, 3);
    // The orientation's value is in bytes 42 and 43 of the 50, so cuts of 0 to 43 bytes each lose
    // at least part of it. Longer cuts lose only padding and the next-IFD offset, which reading
    // the value does not need, and are not tried.
    for (size_t cut = 0; cut + 2 < whole.size() - 4; ++cut)
      EXPECT_EQ(jpegio::exif_orientation(std::span(whole).first(cut)), 0u) << cut;
    // Each has the top bit set, giving offsets such as 0x80000008, which would turn negative in a
    // signed 32-bit number. A bounds check must hold for these as well.
    for (uint8_t offset : {0xFF, 0xF0, 0x80}) {
      Bytes hostile = whole;
      hostile[big_endian ? 4 : 7] = offset;  // the IFD's offset's high byte
      EXPECT_EQ(jpegio::exif_orientation(hostile), 0u);
      // Starts without an orientation so that the search does not end early. The count becomes
      // 0xFF00 + 3 = 65283 entries, and the reader must stop at the end of the 50 bytes.
      Bytes many = tiff_with_orientation(big_endian, 0);
      many[big_endian ? 8 : 9] = 0xFF;  // 65280 + entries: far past the end
      EXPECT_EQ(jpegio::exif_orientation(many), 0u);
      Bytes copy = hostile;
      // A refused rewrite must leave the block as it was, with no byte changed.
      EXPECT_FALSE(jpegio::set_exif_orientation(copy, 1));
      EXPECT_EQ(copy, hostile);
    }
  }
  Bytes not_tiff = {'X', 'X', 42, 0, 8, 0, 0, 0};
  EXPECT_EQ(jpegio::exif_orientation(not_tiff), 0u);
}

TEST(Header, DamagedIccProfileIsRefused) {
  jpegio::Metadata metadata;
  metadata.icc = pattern(140000, 9);  // three chunks
  auto file = jpegio::encode_jpeg(make_image(16, 16, 3).view(), metadata);
  // Turn chunk 2's sequence number into 3: chunk 2 missing, chunk 3 twice.
  const std::string id("ICC_PROFILE");
  size_t seen = 0;
  // Each chunk has the identifier, a zero byte, its sequence number and the chunk count. The
  // number is thus at i + 11 + 1, and the loop's limit keeps that index inside the file. The
  // counter moves only on a match, so just the second chunk is changed.
  for (size_t i = 0; i + id.size() + 2 < file.size(); ++i)
    if (std::equal(id.begin(), id.end(), file.begin() + static_cast<ptrdiff_t>(i)) && ++seen == 2)
      file[i + id.size() + 1] = 3;
  try {
    jpegio::open_jpeg_memory(file, "bad.jpg");
    FAIL() << "no error";
  } catch (const jpegio::Error &error) {
    EXPECT_STREQ(error.what(), "bad.jpg: damaged ICC profile: chunk 2 of 3 is missing or repeated");
  }
}

TEST(Header, QualityEstimateMatchesTheWritersQuality) {
  const auto colour = make_image(32, 32, 3);
  const auto grey = make_image(32, 32, 1);
  for (int quality = 1; quality <= 100; ++quality) {
    jpegio::EncodeOptions options;
    options.quality = quality;
    // For files from this encoder the estimate must be exact at every setting, with no tolerance
    // as in the ImageMagick comparison below.
    EXPECT_EQ(jpegio::open_jpeg_memory(jpegio::encode_jpeg(colour.view(), {}, options), "c")
                  .header.quality,
              unsigned(quality));
    const auto header =
        jpegio::open_jpeg_memory(jpegio::encode_jpeg(grey.view(), {}, options), "g").header;
    // A grey file has only the luminance table, so the estimate has to work from that one alone.
    EXPECT_EQ(header.quant_tables.size(), 1u);
    EXPECT_EQ(header.quality, unsigned(quality));
  }
}

TEST(Header, QualityEstimateAgreesWithImageMagick) {
  if (!jpegtest::have("convert") || !jpegtest::have("identify")) GTEST_SKIP() << "no ImageMagick";
  jpegtest::ScratchDir dir;
  jpegio::write_jpeg_file(dir.file("src.jpg"), make_image(64, 48, 3).view(), {}, {});
  for (int quality : {98, 75, 50, 30, 90}) {
    const std::string path = dir.file("q" + std::to_string(quality) + ".jpg");
    ASSERT_EQ(jpegtest::run("convert " + dir.file("src.jpg") + " -quality " +
                            std::to_string(quality) + " " + path),
              0);
    const unsigned ours = jpegio::open_jpeg(path).header.quality;
    const int theirs = std::atoi(jpegtest::capture("identify -format %Q " + path).c_str());
    // Allows 1 either way, as the quality is not stored in the file but worked out from its
    // tables, and the two programs may round differently.
    EXPECT_NEAR(int(ours), quality, 1) << path;
    EXPECT_NEAR(int(ours), theirs, 1) << path;
  }
}

TEST(Header, PixelCapIsCheckedFromTheHeader) {
  const auto file = jpegio::encode_jpeg(make_image(100, 50, 3).view());
  jpegio::ReadOptions options;
  // 100 * 50 is exactly 5000, so the limit itself is still allowed and 4999 is the first to
  // refuse. The error comes from opening, before a caller would allocate any rows.
  options.max_pixels = 5000;
  EXPECT_NO_THROW(jpegio::open_jpeg_memory(file, "in.jpg", options));
  options.max_pixels = 4999;
  try {
    jpegio::open_jpeg_memory(file, "in.jpg", options);
    FAIL() << "no error";
  } catch (const jpegio::Error &error) {
    EXPECT_STREQ(error.what(), "in.jpg: 100 x 50 pixels is more than the limit of 4999");
  }
}

}  // namespace

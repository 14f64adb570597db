// The encoder: every file decodes to exactly the pixels written, in our reader and in three
// other decoders, whatever the thread count, strip size, filter or level.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "png_test_support.h"
#include "pngio.h"

namespace {

using pngtest::Content;

// One image and strip size for the round-trip test. An entry in kCases may leave out the last
// field, so rows are packed unless a pad is given. The name also becomes part of the test's name.
struct Case {
  const char *name;
  uint32_t width, height, channels;
  Content content;
  size_t strip_bytes;  // 0: the default
  // Added to the packed row to make the rowstride: 37 pixels of 4 bytes with a pad of 3 give rows
  // 151 bytes apart. The padding holds junk, so an encoder that takes it for pixels fails the
  // comparison.
  size_t pad = 0;      // extra bytes at the end of each row
};

// Sizes and strip lengths chosen for the edges: one pixel, one row per strip, strips shorter
// than deflate's window (the dictionary then reaches back over several strips), a strip
// boundary in the middle of the image, widths that are not a multiple of anything.
const Case kCases[] = {
    {"one_pixel_rgb", 1, 1, 3, Content::photo, 0},
    {"one_pixel_rgba", 1, 1, 4, Content::translucent, 0},
    {"one_column", 1, 517, 3, Content::photo, 64},
    {"row_per_strip", 37, 41, 3, Content::photo, 1},
    {"row_per_strip_rgba", 37, 41, 4, Content::translucent, 1, 3},
    {"short_strips_noise", 203, 150, 3, Content::noise, 5000},
    {"short_strips_photo", 331, 200, 4, Content::photo, 7000, 5},
    {"grey_strips", 250, 300, 3, Content::grey, 20000},
    {"grey_alpha_strips", 129, 211, 4, Content::grey_alpha, 9000},
    {"flat", 640, 480, 3, Content::flat, 0},
    // Opaque RGBA is stored without alpha, and grey RGBA as grey: converted rows.
    {"opaque_rgba", 300, 200, 4, Content::photo, 10000, 2},
    {"opaque_grey_rgba", 300, 200, 4, Content::grey, 10000},
    {"thin_and_tall", 2, 200000, 3, Content::photo, 0},
    {"two_default_strips", 700, 600, 3, Content::photo, 0, 1},
};

// GoogleTest finds this by argument-dependent lookup and uses it when it prints a parameter.
// Without it a failure would show the struct as raw bytes.
void PrintTo(const Case &c, std::ostream *out) {
  *out << c.name;
}

// Holds no state; it only ties the tests below to the Case parameter.
class RoundTrip : public ::testing::TestWithParam<Case> {};

// The file encoded with four threads serves twice: each decoder has to return the source pixels
// from it, and encodings with other thread counts have to equal it byte for byte.
TEST_P(RoundTrip, EveryDecoderGetsThePixelsBack) {
  const Case &c = GetParam();
  const pngio::Image image = pngtest::make_image(c.width, c.height, c.channels, c.content,
                                                 size_t{c.width} * c.channels + c.pad);
  // The decoders return packed rows, so the padding has to go before the comparison.
  const std::vector<uint8_t> expected = pngtest::packed(pngio::view(image), c.channels);

  pngio::WriteOptions options;
  options.strip_bytes = c.strip_bytes;
  options.threads = 4;
  const std::vector<uint8_t> file = pngio::encode_png(pngio::view(image), options);

  pngtest::ScratchDir dir;
  const std::string path = dir.file("out.png");
  pngtest::write_bytes(path, file);
  EXPECT_EQ(pngtest::decode_with_pngio(path, c.channels), expected);
  EXPECT_EQ(pngtest::decode_with_gdk_pixbuf(path, c.channels), expected);
  // The external programs are slow on the tall one; the others cover them.
  if (c.height < 100000) {
    EXPECT_EQ(pngtest::decode_with_pillow(path, c.channels), expected);
    EXPECT_EQ(pngtest::decode_with_imagemagick(path, c.channels), expected);
  }

  // The same bytes for every thread count.
  for (unsigned threads : {1u, 2u, 7u, 16u}) {
    // Only the thread count changes; the strip size stays as it was, since the strips decide where
    // the data is cut.
    options.threads = threads;
    EXPECT_EQ(pngio::encode_png(pngio::view(image), options), file) << threads << " threads";
  }
}

// The names must be unique and made of letters, digits and underscores, or GoogleTest rejects
// them, so a new entry in kCases needs such a name.
INSTANTIATE_TEST_SUITE_P(Images, RoundTrip, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Every filter, deflater, strategy and level on every stored pixel size (1 to 4 bytes), decoded by
// us and libpng.
TEST(Encoder, EveryFilterAndLevelOnEveryPixelSize) {
  // In this order the kinds are stored in 1, 2, 3 and 4 bytes per pixel: grey loses two channels,
  // grey with alpha becomes two, and the other two cannot be reduced.
  const struct {
    uint32_t channels;
    Content content;
  } kinds[] = {
      {3, Content::grey}, {4, Content::grey_alpha}, {3, Content::photo}, {4, Content::translucent}};
  const pngio::Filter filters[] = {pngio::Filter::adaptive, pngio::Filter::none,
                                   pngio::Filter::sub,      pngio::Filter::up,
                                   pngio::Filter::average,  pngio::Filter::paeth};
  const pngio::Strategy strategies[] = {pngio::Strategy::filtered, pngio::Strategy::standard,
                                        pngio::Strategy::rle, pngio::Strategy::huffman};
  pngtest::ScratchDir dir;
  const std::string path = dir.file("out.png");
  for (const auto &kind : kinds) {
    const pngio::Image image = pngtest::make_image(97, 61, kind.channels, kind.content);
    const auto expected = pngtest::packed(pngio::view(image), kind.channels);
    for (pngio::Filter filter : filters) {
      // Twenty choices for each filter: four strategies by four levels with zlib, then four ISA-L
      // levels, for which the strategy is left at its default.
      std::vector<pngio::WriteOptions> choices;
      for (pngio::Strategy strategy : strategies)
        for (int level : {0, 1, 6, 9})
          choices.push_back({.deflater = pngio::Deflater::zlib,
                             .level = level,
                             .filter = filter,
                             .strategy = strategy});
      for (int level : {0, 1, 2, 3})
        choices.push_back(
            {.deflater = pngio::Deflater::isal, .isal_level = level, .filter = filter});
      // Taken by value, because the strip size is set on the copy.
      for (pngio::WriteOptions options : choices) {
        // 97 x 61 is 5917 pixels, so even at one byte per pixel the image is larger than one strip
        // and the joins between strips are tested with every choice.
        options.strip_bytes = 2000;
        pngtest::write_bytes(path, pngio::encode_png(pngio::view(image), options));
        SCOPED_TRACE(testing::Message()
                     << kind.channels << " channels, filter " << static_cast<int>(filter)
                     << ", deflater " << static_cast<int>(options.deflater) << ", strategy "
                     << static_cast<int>(options.strategy) << ", level " << options.level
                     << ", ISA-L level " << options.isal_level);
        EXPECT_EQ(pngtest::decode_with_pngio(path, kind.channels), expected);
        EXPECT_EQ(pngtest::decode_with_gdk_pixbuf(path, kind.channels), expected);
      }
    }
  }
}

// The colour type in the header: reduced only when no information is lost.
TEST(Encoder, StoresGreyAndOpaqueImagesReduced) {
  // The colour types are PNG's own: 0 grey, 2 RGB, 4 grey with alpha, 6 RGBA. With reduce off the
  // type follows from the channel count alone, 2 for three and 6 for four.
  const struct {
    uint32_t channels;
    Content content;
    bool reduce;
    uint8_t color_type;
  } cases[] = {
      {3, Content::photo, true, 2},       {3, Content::grey, true, 0},
      {4, Content::photo, true, 2},       {4, Content::grey, true, 0},
      {4, Content::translucent, true, 6}, {4, Content::grey_alpha, true, 4},
      {3, Content::grey, false, 2},       {4, Content::grey, false, 6},
      {4, Content::grey_alpha, false, 6},
  };
  for (const auto &c : cases) {
    const pngio::Image image = pngtest::make_image(40, 30, c.channels, c.content);
    pngio::WriteOptions options;
    options.reduce = c.reduce;
    const auto file = pngio::encode_png(pngio::view(image), options);
    // Stops the test before the index below could run past a short file.
    ASSERT_GT(file.size(), 26u);
    // The colour type is at offset 25: 8 bytes of signature, 4 of chunk length, 4 of chunk type, 4
    // each of width and height, and 1 of bit depth come before it.
    EXPECT_EQ(file[25], c.color_type) << c.channels << " channels, content "
                                      << static_cast<int>(c.content) << ", reduce " << c.reduce;
  }
}

// One colour pixel late in a grey image keeps it RGB.
TEST(Encoder, OneColourPixelKeepsTheImageRgb) {
  pngio::Image image = pngtest::make_image(300, 500, 3, Content::grey);
  // The green byte of the very last pixel, at index 449998 of 450000, changed by one: a test that
  // stops early or allows a small difference would call the image grey. The index has no rowstride
  // in it because make_image packs the rows by default.
  image.pixels[(499 * 300 + 299) * 3 + 1] ^= 1;
  const auto file = pngio::encode_png(pngio::view(image));
  EXPECT_EQ(file[25], 2);
  pngtest::ScratchDir dir;
  pngtest::write_bytes(dir.file("a.png"), file);
  EXPECT_EQ(pngtest::decode_with_pngio(dir.file("a.png"), 3), image.pixels);
}

// The grey test finds one differing channel of any pixel in a row of any width, blocks of
// pixels and the rest alike, and never looks at the padding past a row's last pixel.
TEST(Encoder, TheGreyTestFindsAnyColouredPixel) {
  // Widths just below, at and above multiples of 16, so that a row may be shorter than a block,
  // fill blocks exactly or leave a few pixels over.
  for (uint32_t width : {1u, 2u, 15u, 16u, 17u, 31u, 32u, 33u, 48u, 100u}) {
    const size_t stride = size_t{width} * 3 + 5;
    std::vector<uint8_t> pixels(stride * 2);
    // Neighbouring bytes differ by 7. The loop below makes the pixels grey but leaves this pattern
    // in the five padding bytes of each row, where reading too far would look like colour.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7);
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t x = 0; x < width; ++x)
        for (uint32_t c = 0; c < 3; ++c)
          pixels[y * stride + 3 * x + c] = static_cast<uint8_t>(x * 5 + y);
    // Refers to the pixels without copying them, so the changes made below are seen through it.
    const pngio::ImageView view{width, 2, 3, stride, pixels};
    EXPECT_TRUE(pngio::is_grey(view, 1)) << "width " << width;
    for (uint32_t x = 0; x < width; ++x) {
      for (uint32_t c = 0; c < 3; ++c) {
        // A byte of the second row; the first stays grey, so the search has to go on past it.
        uint8_t &byte = pixels[stride + 3 * x + c];
        byte ^= 0x10;
        EXPECT_FALSE(pngio::is_grey(view, 1))
            << "width " << width << ", x " << x << ", channel " << c;
        // The same XOR again restores the byte, so exactly one byte is wrong at each check.
        byte ^= 0x10;
      }
    }
  }
}

TEST(Encoder, RefusesUnusableImagesNamingTheReason) {
  const pngio::Image good = pngtest::make_image(10, 10, 3, Content::photo);
  const std::vector<uint8_t> big(10000);
  // Each case is meant to reach one particular check. The widest image has the right rowstride, 3
  // x 0x80000000 = 0x180000000, but also far too small a buffer, so the size limit has to be
  // tested before the buffer's length. The deflater stays at its default throughout, so both level
  // ranges are enforced whichever one that is.
  const struct {
    pngio::ImageView view;
    int level;
    const char *reason;
    int isal_level = 1;
  } cases[] = {
      {{10, 10, 2, 30, big}, 6, "3 or 4 channels, not 2"},
      {{0, 10, 3, 30, big}, 6, "no pixels"},
      {{10, 0, 3, 30, big}, 6, "no pixels"},
      {{10, 10, 3, 29, big}, 6, "rowstride 29 is less than a row of 30 bytes"},
      {{10, 10, 3, 30, std::span(big).first(299)}, 6, "holds 299 bytes, 300 needed"},
      {{0x80000000u, 1, 3, 0x180000000ull, big}, 6, "at most 2147483647"},
      {pngio::view(good), 10, "level must be 0 to 9, not 10"},
      {pngio::view(good), -1, "level must be 0 to 9, not -1"},
      {pngio::view(good), 6, "ISA-L level must be 0 to 3, not 4", 4},
  };
  for (const auto &c : cases) {
    pngio::WriteOptions options;
    options.level = c.level;
    options.isal_level = c.isal_level;
    try {
      // Descriptor 1 is the test's own standard output: the arguments have to be refused before
      // anything is written. The name serves for the message.
      pngio::write_png(1, "picture.png", c.view, options);
      ADD_FAILURE() << "no error for " << c.reason;
    } catch (const pngio::Error &e) {
      EXPECT_NE(std::string(e.what()).find("picture.png: cannot write a PNG: "), std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

TEST(Encoder, ReportsFailedWritesWithTheName) {
  const pngio::Image image = pngtest::make_image(300, 300, 3, Content::noise);
  // On Linux every write to this device fails with ENOSPC, which gives a full disk without filling
  // one.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  try {
    pngio::write_png(full, "out.png", pngio::view(image));
    ADD_FAILURE() << "no error writing to /dev/full";
  } catch (const pngio::Error &e) {
    EXPECT_STREQ(e.what(), "out.png: cannot write: No space left on device");
  }
  ::close(full);
}

// A reader that goes away in the middle: the workers stop, the error names the output.
TEST(Encoder, StopsCleanlyWhenTheReaderGoesAway) {
  // Noise does not compress, so the output is about 3 MB, far more than the reader takes plus what
  // a pipe holds. The writer is therefore still busy when the read end closes.
  const pngio::Image image = pngtest::make_image(1000, 1000, 3, Content::noise);
  pngio::WriteOptions options;
  options.strip_bytes = 20000;
  options.threads = 4;
  options.level = 1;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // By default SIGPIPE would end the whole test process. Ignored, it lets the write fail with
  // EPIPE, which becomes the error expected below. The setting is process-wide, hence the
  // restoring at the end.
  const auto old_handler = std::signal(SIGPIPE, SIG_IGN);
  // Reading needs its own thread, since a write to a full pipe blocks until someone reads. The
  // thread owns the read end and closes it; as that is the only one, later writes fail.
  std::thread reader([fd = fds[0]] {
    std::vector<char> buffer(4096);
    for (size_t total = 0; total < 200000;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n <= 0) break;
      total += static_cast<size_t>(n);
    }
    ::close(fd);
  });
  try {
    pngio::write_png(fds[1], "standard output", pngio::view(image), options);
    ADD_FAILURE() << "no error";
  } catch (const pngio::Error &e) {
    EXPECT_STREQ(e.what(), "standard output: cannot write: Broken pipe");
  }
  // A std::thread destroyed while still joinable ends the program.
  reader.join();
  ::close(fds[1]);
  std::signal(SIGPIPE, old_handler);
}

TEST(Encoder, WritesToADescriptorFromItsPosition) {
  pngtest::ScratchDir dir;
  const pngio::Image image = pngtest::make_image(50, 40, 4, Content::translucent);
  const std::string path = dir.file("d.png");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  // Moves the descriptor's position to 3. The PNG has to follow these bytes, so write_png may
  // neither seek to the start nor truncate.
  ASSERT_EQ(::write(fd, "xyz", 3), 3);
  pngio::write_png(fd, path, pngio::view(image));
  ::close(fd);
  auto bytes = pngtest::read_bytes(path);
  ASSERT_GT(bytes.size(), 3u);
  // Both calls use default options, so the descriptor form must give the same bytes as the
  // in-memory one.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 3, bytes.end()),
            pngio::encode_png(pngio::view(image)));
}

// The path form replaces the file only when the PNG is complete and leaves nothing else.
TEST(WriteFile, ReplacesTheFileOnlyOnSuccess) {
  pngtest::ScratchDir dir;
  const std::string path = dir.file("out.png");
  pngtest::write_bytes(path, {'o', 'l', 'd'});
  const pngio::Image image = pngtest::make_image(64, 64, 3, Content::photo);

  pngio::ImageView broken = pngio::view(image);
  // A row of 64 RGB pixels needs 192 bytes, so this view is refused. Only the view is changed; the
  // image is used again below.
  broken.rowstride = 1;
  EXPECT_THROW(pngio::write_png_file(path, broken), pngio::Error);
  EXPECT_EQ(pngtest::read_bytes(path), (std::vector<uint8_t>{'o', 'l', 'd'}));

  pngio::write_png_file(path, pngio::view(image));
  EXPECT_EQ(pngtest::decode_with_pngio(path, 3), image.pixels);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask can only be read by setting it, so it is put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // The rights of an ordinarily created file, 0644 with a mask of 022. A temporary file that kept
  // owner-only rights would fail here.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

  // Counts what both the failed and the successful write left behind; a forgotten temporary file
  // would show up as a second entry.
  size_t entries = 0;
  for (const auto &entry : std::filesystem::directory_iterator(dir.path)) {
    EXPECT_EQ(entry.path().filename(), "out.png");
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

// The temporary file is made in the target's own folder, so that is where write access is needed,
// and the message names both the target and the folder.
TEST(WriteFile, NamesTheFolderItCannotWriteIn) {
  const pngio::Image image = pngtest::make_image(8, 8, 3, Content::photo);
  try {
    pngio::write_png_file("/nonexistent-folder/out.png", pngio::view(image));
    ADD_FAILURE() << "no error";
  } catch (const pngio::Error &e) {
    EXPECT_STREQ(e.what(),
                 "/nonexistent-folder/out.png: cannot create a temporary file in "
                 "/nonexistent-folder: No such file or directory");
  }
}

}  // namespace

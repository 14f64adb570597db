// The JPEG path of load_image and save_image: the drawable holds exactly what libjpeg-turbo's
// own decode (its defaults, RGB out) gives, for every kind of file jpegio reads; a saved JPEG
// decodes to exactly what libjpeg-turbo's one-piece encode at the same quality decodes to;
// a PNG's metadata found in chunks on either side of its image data.
#include <gtest/gtest.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

#include "imageio/image.h"
#include "test_process.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Picture {
  uint32_t width = 0, height = 0, channels = 3;
  Bytes pixels;
};

// Gradients, edges and a little noise, so that every coefficient band is used.
Picture make_picture(uint32_t width, uint32_t height, uint32_t channels) {
  Picture p{width, height, channels, Bytes(size_t{width} * height * channels)};
  uint32_t noise = 12345;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      noise = noise * 1103515245u + 12345u;
      for (uint32_t c = 0; c < channels; ++c) {
        uint32_t v = (x * (3 + c) + y * (5 - c)) % 256;
        if ((x / 16 + y / 16) % 2) v = 255 - v;
        p.pixels[(size_t{y} * width + x) * channels + c] =
            static_cast<uint8_t>((v + (noise >> 28)) & 255);
      }
    }
  }
  return p;
}

struct Encoding {
  int quality = 90;
  int h_sampling = 2, v_sampling = 2;  // the luma component's: 2x2 is 4:2:0
  bool progressive = false;
  int restart_rows = 0;
};

// libjpeg's own encode of the picture.
Bytes libjpeg_encode(const Picture &p, const Encoding &e) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char *out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = p.width;
  cinfo.image_height = p.height;
  cinfo.input_components = static_cast<int>(p.channels);
  cinfo.in_color_space = p.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, e.quality, TRUE);
  if (p.channels == 3) {
    cinfo.comp_info[0].h_samp_factor = e.h_sampling;
    cinfo.comp_info[0].v_samp_factor = e.v_sampling;
  }
  if (e.progressive) jpeg_simple_progression(&cinfo);
  cinfo.restart_in_rows = e.restart_rows;
  jpeg_start_compress(&cinfo, TRUE);
  const size_t row = size_t{p.width} * p.channels;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW r = const_cast<JSAMPROW>(p.pixels.data() + cinfo.next_scanline * row);
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes file(out, out + size);
  std::free(out);
  return file;
}

// A libjpeg decoder over a file's bytes, its header read.
struct LibjpegReader {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr jerr{};
  explicit LibjpegReader(const Bytes &file) {
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), file.size());
    jpeg_read_header(&cinfo, TRUE);
  }
  ~LibjpegReader() { jpeg_destroy_decompress(&cinfo); }
  LibjpegReader(const LibjpegReader &) = delete;
  LibjpegReader &operator=(const LibjpegReader &) = delete;
};

// libjpeg's own decode with its defaults, to RGB.
Picture libjpeg_decode(const Bytes &file) {
  LibjpegReader reader(file);
  jpeg_decompress_struct &cinfo = reader.cinfo;
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  Picture p{cinfo.output_width, cinfo.output_height, 3,
            Bytes(size_t{cinfo.output_width} * cinfo.output_height * 3)};
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW r = p.pixels.data() + size_t{cinfo.output_scanline} * p.width * 3;
    jpeg_read_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_decompress(&cinfo);
  return p;
}

// The components of a JPEG file and its first component's sampling factors, from its header.
struct Components {
  int count = 0, h_sampling = 0, v_sampling = 0;
};
Components components_of(const Bytes &file) {
  LibjpegReader reader(file);
  const jpeg_decompress_struct &cinfo = reader.cinfo;
  return {cinfo.num_components, cinfo.comp_info[0].h_samp_factor, cinfo.comp_info[0].v_samp_factor};
}

std::pair<int, int> luma_sampling(const Bytes &file) {
  Components c = components_of(file);
  return {c.h_sampling, c.v_sampling};
}

void write_file(const std::string &path, const Bytes &bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

Bytes read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes drawable_bytes(const vorn::Image &image) {
  return Bytes(image.pixels.data, image.pixels.data + image.pixels.bytes);
}

TEST(JpegPath, LoadGivesLibjpegsPixels) {
  testproc::TempDir dir("imageio");
  struct Case {
    const char *name;
    uint32_t width, height, channels;
    Encoding encoding;
  } cases[] = {
      {"420", 333, 217, 3, {}},
      {"444", 200, 150, 3, {95, 1, 1, false, 0}},
      {"422", 161, 97, 3, {80, 2, 1, false, 0}},
      {"grey", 250, 130, 1, {}},
      {"progressive", 300, 200, 3, {85, 2, 2, true, 0}},
      // Restart markers every MCU row: decoded in bands on several threads.
      {"restarts", 1500, 1100, 3, {90, 2, 2, false, 1}},
      {"grey-restarts", 1000, 700, 1, {90, 2, 2, false, 1}},
      // No restart markers but enough coded data: its codes walked first, then bands.
      {"walked", 1500, 1100, 3, {90, 2, 2, false, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = libjpeg_encode(make_picture(c.width, c.height, c.channels), c.encoding);
    std::string path = (dir.path / (std::string(c.name) + ".jpg")).string();
    write_file(path, file);
    vorn::Image image;
    vorn::ImageInfo info;
    vorn::Error error;
    ASSERT_TRUE(vorn::load_image(path, image, info, {}, error)) << error.message;
    Picture want = libjpeg_decode(file);
    EXPECT_EQ(image.width, want.width);
    EXPECT_EQ(image.height, want.height);
    EXPECT_EQ(image.bpp, 3u);
    EXPECT_EQ(info.source_format, "jpeg");
    EXPECT_FALSE(info.source_alpha);
    EXPECT_EQ(info.quality, c.encoding.quality);
    EXPECT_TRUE(drawable_bytes(image) == want.pixels);
    // The shadow starts as a copy, however it was made (beside the decode on many CPUs).
    std::string why;
    ASSERT_TRUE(vorn::make_shadow(image, why)) << why;
    ASSERT_EQ(image.shadow.bytes, image.pixels.bytes);
    EXPECT_EQ(std::memcmp(image.shadow.data, image.pixels.data, image.pixels.bytes), 0);
  }
}

TEST(JpegPath, ACutOrCorruptStreamIsRefused) {
  testproc::TempDir dir("imageio");
  Bytes file = libjpeg_encode(make_picture(400, 300, 3), {});
  Bytes cut(file.begin(), file.begin() + static_cast<long>(file.size() * 6 / 10));
  Bytes corrupt = file;
  corrupt[corrupt.size() / 2] = 0xFF;
  corrupt[corrupt.size() / 2 + 1] = 0xD3;
  for (const Bytes *bad : {&cut, &corrupt}) {
    std::string path = (dir.path / "bad.jpg").string();
    write_file(path, *bad);
    vorn::Image image;
    vorn::ImageInfo info;
    vorn::Error error;
    EXPECT_FALSE(vorn::load_image(path, image, info, {}, error));
    EXPECT_EQ(error.kind, vorn::ErrorKind::FILE);
    EXPECT_EQ(error.message.rfind("damaged or truncated: ", 0), 0u) << error.message;
    EXPECT_EQ(image.pixels.data, nullptr);
  }
}

// The bands encoded on several threads and joined hold the coefficients of one encode, with
// a JPEG input's chroma subsampling where the encoder has it (4:4:4), else 4:2:0.
TEST(JpegPath, SaveDecodesAsLibjpegsOneEncode) {
  testproc::TempDir dir("imageio");
  struct Case {
    int quality;
    int in_h, in_v;    // the input's luma sampling factors: 1x1 is 4:4:4
    bool from_jpeg;    // false: the same pixels as if from another format
    int out_h, out_v;  // what the saved file must be
  } cases[] = {
      {50, 1, 1, true, 1, 1}, {90, 1, 1, true, 1, 1}, {97, 1, 1, true, 1, 1},
      {90, 2, 2, true, 2, 2}, {90, 2, 1, true, 2, 2}, {90, 1, 1, false, 2, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "q" << c.quality << " " << c.in_h << "x" << c.in_v
                                    << (c.from_jpeg ? "" : " not from a JPEG"));
    Picture p = make_picture(1300, 900, 3);
    std::string in = (dir.path / "in.jpg").string(), out = (dir.path / "out.jpg").string();
    write_file(in, libjpeg_encode(p, {100, c.in_h, c.in_v, false, 0}));
    vorn::Image image;
    vorn::ImageInfo info;
    vorn::Error error;
    ASSERT_TRUE(vorn::load_image(in, image, info, {}, error)) << error.message;
    if (!c.from_jpeg) info = {};
    Picture loaded{image.width, image.height, 3, drawable_bytes(image)};
    vorn::ImageSettings settings;
    settings.quality = c.quality;
    ASSERT_TRUE(vorn::save_image(image, info, settings, out, "jpeg", error)) << error.message;
    Bytes saved = read_file(out);
    Picture got = libjpeg_decode(saved);
    Picture want = libjpeg_decode(libjpeg_encode(loaded, {c.quality, c.out_h, c.out_v, false, 0}));
    EXPECT_TRUE(got.pixels == want.pixels);
    EXPECT_EQ(luma_sampling(saved), (std::pair{c.out_h, c.out_v}));
  }
}

// An RGB drawable of that size in shared memory, as the loaders make one.
void take_rgb_drawable(vorn::Image &image, uint32_t width, uint32_t height) {
  image.width = width;
  image.height = height;
  image.bpp = 3;
  std::string why;
  ASSERT_TRUE(vorn::make_drawable_memory(image, why)) << why;
}

// A drawable whose pixels are all grey is written as a one-component JPEG that decodes as
// libjpeg's own grey encode at that quality; one pixel of colour keeps all three.
TEST(JpegPath, AGreyDrawableIsSavedAsAGreyJpeg) {
  testproc::TempDir dir("imageio");
  Picture grey = make_picture(700, 500, 1);
  vorn::Image image;
  ASSERT_NO_FATAL_FAILURE(take_rgb_drawable(image, grey.width, grey.height));
  for (size_t i = 0; i < grey.pixels.size(); ++i) {
    std::memset(image.pixels.data + 3 * i, grey.pixels[i], 3);
  }
  std::string out = (dir.path / "out.jpg").string();
  for (int quality : {60, 90}) {
    SCOPED_TRACE(quality);
    vorn::ImageSettings settings;
    settings.quality = quality;
    vorn::Error error;
    ASSERT_TRUE(vorn::save_image(image, {}, settings, out, "jpeg", error)) << error.message;
    Bytes saved = read_file(out);
    EXPECT_EQ(components_of(saved).count, 1);
    EXPECT_TRUE(libjpeg_decode(saved).pixels ==
                libjpeg_decode(libjpeg_encode(grey, {quality})).pixels);
  }
  image.pixels.data[3 * 1234 + 2] ^= 1;
  vorn::Error error;
  ASSERT_TRUE(vorn::save_image(image, {}, {}, out, "jpeg", error)) << error.message;
  EXPECT_EQ(components_of(read_file(out)).count, 3);
}

// A PNG's metadata is read from its chunks without its image data: a chunk after the IDAT
// chunks is still found, and the pixels are the file's.
TEST(PngPath, MetadataAfterTheImageDataIsKept) {
  testproc::TempDir dir("imageio");
  const std::string plain = (dir.path / "plain.png").string();
  testproc::write_png(plain, 300, 200);
  Bytes file = read_file(plain);
  const std::string xmp =
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
      "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'/></x:xmpmeta>";
  Bytes chunk = {'i', 'T', 'X', 't'};
  const std::string key = "XML:com.adobe.xmp";
  chunk.insert(chunk.end(), key.begin(), key.end());
  chunk.insert(chunk.end(), {0, 0, 0, 0, 0});  // key end, no compression, no language, no key
  chunk.insert(chunk.end(), xmp.begin(), xmp.end());
  const uint32_t length = static_cast<uint32_t>(chunk.size() - 4);
  const uint32_t crc =
      static_cast<uint32_t>(crc32(0, chunk.data(), static_cast<uInt>(chunk.size())));
  Bytes whole = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8),
                 uint8_t(length)};
  whole.insert(whole.end(), chunk.begin(), chunk.end());
  whole.insert(whole.end(),
               {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
  file.insert(file.end() - 12, whole.begin(), whole.end());  // before IEND, after the IDATs
  const std::string late = (dir.path / "late.png").string();
  write_file(late, file);
  vorn::Image a, b;
  vorn::ImageInfo with, without;
  vorn::Error error;
  ASSERT_TRUE(vorn::load_image(late, a, with, {}, error)) << error.message;
  ASSERT_TRUE(vorn::load_image(plain, b, without, {}, error)) << error.message;
  EXPECT_NE(with.xmp.find("adobe:ns:meta"), std::string::npos) << with.xmp;
  EXPECT_TRUE(without.xmp.empty());
  EXPECT_TRUE(drawable_bytes(a) == drawable_bytes(b));
}

// A save tells once that the pixels are read no more, before the file is written: pixels let
// go right then still give the file a save without the call gives, in every encoder's path.
TEST(SavePath, ThePixelsMayGoOnceEncoded) {
  testproc::TempDir dir("imageio");
  const Picture p = make_picture(300, 200, 3);
  struct Case {
    const char *format, *name;
    bool dpi;  // metadata: a PNG is encoded into memory first, then chunks are added
  } cases[] = {{"jpeg", "out.jpg", false},
               {"jpeg", "out.jpg", true},
               {"png", "out.png", false},
               {"png", "out.png", true},
               {"bmp", "out.bmp", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << (c.dpi ? " with a resolution" : ""));
    vorn::ImageInfo info;
    if (c.dpi) info.x_dpi = info.y_dpi = 300;
    Bytes saved[2];
    for (int let_go = 0; let_go < 2; ++let_go) {
      vorn::Image image;
      ASSERT_NO_FATAL_FAILURE(take_rgb_drawable(image, p.width, p.height));
      std::memcpy(image.pixels.data, p.pixels.data(), p.pixels.size());
      int told = 0;
      vorn::ImageSettings settings;
      if (let_go) {
        settings.on_encoded = [&] {
          ++told;
          image.pixels.release();
        };
      }
      const std::string out = (dir.path / c.name).string();
      vorn::Error error;
      ASSERT_TRUE(vorn::save_image(image, info, settings, out, c.format, error)) << error.message;
      EXPECT_EQ(told, let_go);
      saved[let_go] = read_file(out);
    }
    EXPECT_FALSE(saved[0].empty());
    EXPECT_TRUE(saved[0] == saved[1]);
  }
}

}  // namespace

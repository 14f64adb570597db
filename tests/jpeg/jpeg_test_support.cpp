/*
 * Makes repeatable test images, turns them into files, decodes files whole through jpegio and runs
 * outside programs, so that tests can compare the decoder with its source image, with itself on
 * other thread counts, or with another program's output. Decoded pixels are packed RGB, three
 * bytes each, without padding between rows. File helpers throw std::runtime_error on failure,
 * while jpegio's own errors pass through to the test. libjpeg is called directly for just one
 * fixture, a JPEG stored as RGB.
 */
#include "jpeg_test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace jpegtest {

// The same arguments give the same bytes. The seed changes only the noise of 0 to 7, the top three
// bits of the generator; the ramps and the tiles of 7 x 5 pixels stay. At x = 7, y = 5, channel 0
// the smooth part is 21 + 25 + 40 = 86.
Pixels make_image(uint32_t width, uint32_t height, uint32_t channels, uint32_t seed) {
  Pixels image{width, height, channels, {}};
  image.bytes.resize(size_t{width} * height * channels);
  uint32_t state = seed * 2654435761u + 1;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (uint32_t c = 0; c < channels; ++c) {
        state = state * 1664525u + 1013904223u;
        const uint32_t smooth = (x * (3 + c) + y * (5 - c) + ((x / 7 + y / 5) % 3) * 20) & 0xFF;
        const uint32_t noise = state >> 29;
        // Clamped because 255 + 7 would wrap to 6 in a byte.
        image.bytes[(size_t{y} * width + x) * channels + c] =
            static_cast<uint8_t>(std::min<uint32_t>(255, smooth + noise));
      }
  return image;
}

// The image must have three channels, since each row is taken as width * 3 bytes.
std::vector<uint8_t> encode_rgb_colour_space(const Pixels &image) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);  // exits on error: fine for a fixture
  jpeg_create_compress(&cinfo);
  unsigned char *out = nullptr;
  unsigned long size = 0;
  // Given a null pointer, libjpeg allocates the buffer and may replace it as it grows. out and
  // size are final only after jpeg_finish_compress, and the buffer is the caller's to free.
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  // Has to follow jpeg_set_defaults, which picks YCbCr for RGB input.
  jpeg_set_colorspace(&cinfo, JCS_RGB);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < image.height) {
    JSAMPROW row =
        const_cast<uint8_t *>(image.bytes.data()) + size_t{cinfo.next_scanline} * image.width * 3;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<uint8_t> file(out, out + size);
  jpeg_destroy_compress(&cinfo);
  std::free(out);
  return file;
}

void write_bytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error(path + ": cannot write");
}

// A file that cannot be opened throws; an empty one gives an empty vector.
std::vector<uint8_t> read_bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": cannot read");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {
// Takes the reader by value because one decode uses it up.
Pixels decode_reader(jpegio::Reader reader) {
  Pixels image{reader.header.width, reader.header.height, 3, {}};
  image.bytes.resize(size_t{image.width} * image.height * 3);
  jpegio::decode(reader, {image.width, image.height, 3, size_t{image.width} * 3, image.bytes});
  return image;
}
}  // namespace

Pixels decode_file(const std::string &path) {
  return decode_reader(jpegio::open_jpeg(path));
}

Pixels decode_bytes(const std::vector<uint8_t> &file) {
  return decode_reader(jpegio::open_jpeg_memory(file, "(test)"));
}

std::vector<uint8_t> decode_on_threads(const std::vector<uint8_t> &file, unsigned threads) {
  jpegio::DecodeReport report;
  return decode_on_threads(file, threads, report);
}

// Checks progress on every decode that finishes: each report must exceed the one before, and the
// last must equal the height. If the decode throws, report is left untouched.
std::vector<uint8_t> decode_on_threads(const std::vector<uint8_t> &file, unsigned threads,
                                       jpegio::DecodeReport &report, bool small_bands) {
  auto reader = jpegio::open_jpeg_memory(file, "in.jpg");
  const uint32_t width = reader.header.width, height = reader.header.height;
  std::vector<uint8_t> rgb(size_t{width} * height * 3);
  jpegio::DecodeOptions options;
  options.threads = threads;
  options.small_bands = small_bands;
  uint32_t last = 0;
  options.on_rows = [&](uint32_t done) {
    EXPECT_GT(done, last);
    last = done;
  };
  report = jpegio::decode(reader, {width, height, 3, size_t{width} * 3, rgb}, options);
  EXPECT_EQ(last, height);
  return rgb;
}

Pixels read_ppm(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  uint32_t width = 0, height = 0, maxval = 0;
  in >> magic >> width >> height >> maxval;
  // Eats exactly the one whitespace byte after the header. Skipping more could swallow first
  // pixels whose values look like whitespace.
  in.get();
  if (!in || magic != "P6" || maxval != 255) throw std::runtime_error(path + ": not a PPM");
  Pixels image{width, height, 3, std::vector<uint8_t>(size_t{width} * height * 3)};
  in.read(reinterpret_cast<char *>(image.bytes.data()),
          static_cast<std::streamsize>(image.bytes.size()));
  if (!in) throw std::runtime_error(path + ": truncated PPM");
  return image;
}

// The command's exit status, or -1 if it did not exit normally, for example when killed by a
// signal.
int run(const std::string &command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Collects standard output only, in pieces of up to 4096 bytes, and does not report the exit
// status.
std::string capture(const std::string &command) {
  FILE *pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen failed: " + command);
  std::string out;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// Asks the shell, so it finds whatever run would find.
bool have(const std::string &program) {
  return run("command -v " + program + " >/dev/null 2>&1") == 0;
}

}  // namespace jpegtest

/*
 * Builds repeatable synthetic pictures and turns PNG files back into tightly packed RGB or RGBA
 * bytes, through Pillow, ImageMagick, gdk-pixbuf or pngio. The first two run as child processes
 * that leave raw samples in a file beside the PNG, which is read and then removed. The other two
 * decode in this process and pass through to_channels, so the four results share one layout
 * without row padding. A decoder that fails throws std::runtime_error.
 */
#include "png_test_support.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

namespace pngtest {
namespace {

// Xorshift: the state is also the result. A zero state would stay zero for ever, so the seed must
// not be zero.
uint32_t next_random(uint32_t &state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

// Within single quotes the shell expands nothing; a quote inside closes the string, adds an
// escaped quote and reopens it, so a'b becomes 'a'\''b'.
std::string quoted(const std::string &s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// An RGB(A) result with CHANNELS channels from a decoder's N-channel packed samples.
std::vector<uint8_t> to_channels(const std::vector<uint8_t> &samples, uint32_t n,
                                 uint32_t channels) {
  // Below this, three colour samples are read from each pixel, so n must be at least 3.
  if (n == channels) return samples;
  std::vector<uint8_t> out;
  for (size_t i = 0; i + n <= samples.size(); i += n) {
    out.insert(out.end(), samples.begin() + i, samples.begin() + i + 3);
    // RGB gains an opaque 255. RGBA to RGB drops alpha without blending: 10, 20, 30, 0 becomes 10,
    // 20, 30.
    if (channels == 4) out.push_back(n == 4 ? samples[i + 3] : 255);
  }
  return out;
}

}  // namespace

// A rowstride of 0 means packed rows; any other value must be at least width * channels, or the
// last row would run past the buffer. The colour writes need 3 or 4 channels.
pngio::Image make_image(uint32_t width, uint32_t height, uint32_t channels, Content content,
                        size_t rowstride, uint32_t seed) {
  pngio::Image image;
  image.width = width;
  image.height = height;
  image.channels = channels;
  image.rowstride = rowstride ? rowstride : size_t{width} * channels;
  image.pixels.assign(image.rowstride * height, 0xa5);  // junk in any padding
  // The product wraps modulo 2^32; seed 0 starts from 12345, not from the zero that would stall
  // the generator.
  uint32_t state = seed * 2654435761u + 12345;
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t *row = image.pixels.data() + y * image.rowstride;
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t *p = row + x * channels;
      // One draw per pixel whatever the content, channels or rowstride, so pictures of one size
      // and seed share the same random sequence.
      const uint32_t r = next_random(state);
      const int grain = static_cast<int>(r % 9) - 4;
      // The waves and the grain of -4 to 4 keep the value between 14 and 242, within a byte even
      // before the clamp.
      auto smooth = [&](double fx, double fy, double phase) {
        const double v =
            128 + 60 * std::sin(x * fx + phase) + 50 * std::cos(y * fy - phase) + grain;
        return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
      };
      switch (content) {
        case Content::noise:
          p[0] = static_cast<uint8_t>(r);
          p[1] = static_cast<uint8_t>(r >> 8);
          p[2] = static_cast<uint8_t>(r >> 16);
          break;
        case Content::photo:
        case Content::translucent:
          p[0] = smooth(0.013, 0.021, 0.0);
          p[1] = smooth(0.017, 0.011, 1.0);
          p[2] = smooth(0.007, 0.029, 2.0);
          break;
        case Content::grey:
        case Content::grey_alpha:
          p[0] = p[1] = p[2] = smooth(0.019, 0.023, 0.5);
          break;
        case Content::flat:
          p[0] = 200, p[1] = 30, p[2] = 90;
          break;
      }
      if (channels == 4) {
        const bool varying = content == Content::translucent || content == Content::grey_alpha;
        // The cast keeps the low 8 bits: x 50, y 10 and a zero top byte give 380, stored as 124.
        p[3] = varying ? static_cast<uint8_t>((x * 7 + y * 3) ^ (r >> 24)) : 255;
        if (content == Content::noise) p[3] = static_cast<uint8_t>(r >> 24);
      }
    }
  }
  return image;
}

// Converts row by row to leave padding out: with width 5, 3 channels and rowstride 16, 15 bytes
// are taken from every 16.
std::vector<uint8_t> packed(const pngio::ImageView &image, uint32_t channels) {
  std::vector<uint8_t> out;
  for (uint32_t y = 0; y < image.height; ++y) {
    const auto row =
        image.pixels.subspan(y * image.rowstride, size_t{image.width} * image.channels);
    const std::vector<uint8_t> samples(row.begin(), row.end());
    const auto converted = to_channels(samples, image.channels, channels);
    out.insert(out.end(), converted.begin(), converted.end());
  }
  return out;
}

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pngio-test-XXXXXX").string();
  // mkdtemp writes the final name over the X's in pattern itself, so path is set only afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path, ignored);
}

void write_bytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed open is caught here too, since writing to an unopened stream sets its error state.
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> read_bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int run(const std::string &command) {
  const int status = std::system(command.c_str());
  // A shell killed by a signal, or one that could not be started, gives -1, so callers need only
  // compare with 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<uint8_t> decode_with_pillow(const std::string &path, uint32_t channels) {
  const std::string python = PNGTEST_PYTHON;
  if (python.empty()) throw std::runtime_error("no python3 with Pillow (python3-pil) found");
  const std::string out = path + ".pillow.raw";
  const std::string script =
      "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\nim.load()\n"
      "open(sys.argv[2], 'wb').write(im.convert(sys.argv[3]).tobytes())\n";
  const std::string command = quoted(python) + " -c " + quoted(script) + " " + quoted(path) + " " +
                              quoted(out) + " " + (channels == 4 ? "RGBA" : "RGB");
  if (run(command) != 0) throw std::runtime_error("Pillow could not decode " + path);
  auto pixels = read_bytes(out);
  std::filesystem::remove(out);
  return pixels;
}

std::vector<uint8_t> decode_with_imagemagick(const std::string &path, uint32_t channels) {
  const std::string convert = PNGTEST_CONVERT;
  if (convert.empty()) throw std::runtime_error("ImageMagick's convert (imagemagick) not found");
  const std::string out = path + ".magick.raw";
  // The rgb: or rgba: prefix, not the file's extension, selects headerless samples, and -depth 8
  // makes each one byte.
  const std::string command = quoted(convert) + " " + quoted(path) + " -depth 8 " +
                              (channels == 4 ? "rgba:" : "rgb:") + quoted(out);
  if (run(command) != 0) throw std::runtime_error("ImageMagick could not decode " + path);
  auto pixels = read_bytes(out);
  std::filesystem::remove(out);
  return pixels;
}

std::vector<uint8_t> decode_with_gdk_pixbuf(const std::string &path, uint32_t channels) {
  GError *error = nullptr;
  std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> pixbuf(
      gdk_pixbuf_new_from_file(path.c_str(), &error), g_object_unref);
  if (!pixbuf) {
    // The message is copied before g_clear_error frees it.
    const std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    throw std::runtime_error("gdk-pixbuf could not decode " + path + ": " + message);
  }
  const int n = gdk_pixbuf_get_n_channels(pixbuf.get());
  const int width = gdk_pixbuf_get_width(pixbuf.get());
  const int height = gdk_pixbuf_get_height(pixbuf.get());
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  const uint8_t *pixels = gdk_pixbuf_read_pixels(pixbuf.get());
  std::vector<uint8_t> samples;
  // Only width * n bytes are taken per row, as gdk-pixbuf may pad rows and need not allocate
  // padding after the last.
  for (int y = 0; y < height; ++y)
    samples.insert(samples.end(), pixels + y * stride, pixels + y * stride + width * n);
  return to_channels(samples, static_cast<uint32_t>(n), channels);
}

std::vector<uint8_t> decode_with_pngio(const std::string &path, uint32_t channels) {
  const pngio::Image image = pngio::read_png(path);
  return packed(pngio::view(image), channels);
}

}  // namespace pngtest

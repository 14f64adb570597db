// Shared by the PNG tests: made-up images, a scratch folder, and the other decoders that our
// files must decode bit-exact in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pngio.h"

namespace pngtest {

enum class Content {
  noise,        // random bytes: nothing to compress
  photo,        // smooth gradients, texture and a little noise
  grey,         // R = G = B, photo-like
  flat,         // one colour
  translucent,  // photo-like colour with varying alpha
  grey_alpha,   // grey with varying alpha
};

// A deterministic image; alpha is 255 everywhere unless the content says otherwise. Rows are
// ROWSTRIDE bytes apart (0: packed) and the padding holds junk.
pngio::Image make_image(uint32_t width, uint32_t height, uint32_t channels, Content content,
                        size_t rowstride = 0, uint32_t seed = 1);

// The pixels without padding, as RGB or RGBA (an RGB image gains alpha 255).
std::vector<uint8_t> packed(const pngio::ImageView &image, uint32_t channels);

// A folder removed with everything in it when the test ends.
struct ScratchDir {
  std::filesystem::path path;
  ScratchDir();
  ~ScratchDir();
  std::string file(const std::string &name) const { return (path / name).string(); }
};

void write_bytes(const std::string &path, const std::vector<uint8_t> &bytes);
std::vector<uint8_t> read_bytes(const std::string &path);

// The file's pixels as CHANNELS-channel 8-bit samples, packed, according to each decoder.
std::vector<uint8_t> decode_with_pillow(const std::string &path, uint32_t channels);
std::vector<uint8_t> decode_with_imagemagick(const std::string &path, uint32_t channels);
std::vector<uint8_t> decode_with_gdk_pixbuf(const std::string &path, uint32_t channels);
std::vector<uint8_t> decode_with_pngio(const std::string &path, uint32_t channels);

// Runs a shell command; its exit status.
int run(const std::string &command);

}  // namespace pngtest

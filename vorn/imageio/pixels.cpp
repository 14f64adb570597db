#include "pixels.h"

#include <cstring>
#include <new>
#include <vector>

namespace vorn {
namespace {

// Gives the image new pixel memory of width x height x bpp holding data. A shadow a loader
// took for the old layout goes; make_shadow takes a new one.
bool replace_pixels(Image &image, uint32_t width, uint32_t height, uint32_t bpp,
                    const std::vector<uint8_t> &data, std::string &error) {
  image.pixels.release();
  image.shadow.release();
  image.width = width;
  image.height = height;
  image.bpp = bpp;
  if (!make_drawable_memory(image, error)) return false;
  std::memcpy(image.pixels.data, data.data(), data.size());
  image.selection = Rect{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
  return true;
}

}  // namespace

bool orient_upright(Image &image, int orientation, std::string &error) {
  if (orientation < 2 || orientation > 8) return true;
  const uint64_t w = image.width, h = image.height, bpp = image.bpp;
  const bool swap = orientation >= 5;
  const uint64_t out_w = swap ? h : w, out_h = swap ? w : h;
  std::vector<uint8_t> out;
  try {
    out.resize(w * h * bpp);
  } catch (const std::bad_alloc &) {
    error = "out of memory while turning the image upright";
    return false;
  }
  for (uint64_t y = 0; y < out_h; ++y) {
    for (uint64_t x = 0; x < out_w; ++x) {
      // The stored pixel that the viewer shows at (x, y).
      uint64_t sx = x, sy = y;
      switch (orientation) {
        case 2:
          sx = w - 1 - x;
          break;
        case 3:
          sx = w - 1 - x;
          sy = h - 1 - y;
          break;
        case 4:
          sy = h - 1 - y;
          break;
        case 5:
          sx = y;
          sy = x;
          break;
        case 6:
          sx = y;
          sy = h - 1 - x;
          break;
        case 7:
          sx = w - 1 - y;
          sy = h - 1 - x;
          break;
        case 8:
          sx = w - 1 - y;
          sy = x;
          break;
      }
      std::memcpy(&out[(y * out_w + x) * bpp], image.pixels.data + (sy * w + sx) * bpp, bpp);
    }
  }
  return replace_pixels(image, static_cast<uint32_t>(out_w), static_cast<uint32_t>(out_h),
                        image.bpp, out, error);
}

bool drop_alpha(Image &image, std::string &error) {
  if (image.bpp != 4) return true;
  const uint64_t n = uint64_t{image.width} * image.height;
  std::vector<uint8_t> out;
  try {
    out.resize(n * 3);
  } catch (const std::bad_alloc &) {
    error = "out of memory while dropping the alpha channel";
    return false;
  }
  for (uint64_t k = 0; k < n; ++k) std::memcpy(&out[k * 3], image.pixels.data + k * 4, 3);
  return replace_pixels(image, image.width, image.height, 3, out, error);
}

}  // namespace vorn

#include "pixels.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

namespace vorn {
namespace {

// Gives the image new pixel memory of width x height x bpp, filled by fill from the old
// pixels. A shadow a loader took for the old layout goes; make_shadow takes a new one.
template <class Fill>
bool rebuild(Image &image, uint32_t width, uint32_t height, uint32_t bpp, const char *doing,
             Fill fill, std::string &error) {
  std::vector<uint8_t> out;
  try {
    out.resize(uint64_t{width} * height * bpp);
  } catch (const std::bad_alloc &) {
    error = memory_shortage(image, std::string("while ") + doing, ENOMEM);
    return false;
  }
  fill(out.data());
  image.pixels.release();
  image.shadow.release();
  image.shadow_is_copy = false;
  image.width = width;
  image.height = height;
  image.bpp = bpp;
  if (!make_drawable_memory(image, error)) return false;
  std::memcpy(image.pixels.data, out.data(), out.size());
  image.selection = Rect{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
  return true;
}

}  // namespace

bool orient_upright(Image &image, int orientation, std::string &error) {
  if (orientation < 2 || orientation > 8) return true;
  const uint64_t w = image.width, h = image.height, bpp = image.bpp;
  const uint64_t out_w = orientation >= 5 ? h : w, out_h = orientation >= 5 ? w : h;
  const uint8_t *in = image.pixels.data;
  // Orientations 2 to 8 as a swap of x and y, then mirrors of the stored x and y.
  struct Turn {
    bool swap, mirror_x, mirror_y;
  };
  static constexpr Turn kTurns[] = {{false, true, false}, {false, true, true}, {false, false, true},
                                    {true, false, false}, {true, false, true}, {true, true, true},
                                    {true, true, false}};
  const Turn t = kTurns[orientation - 2];
  auto turn = [&](uint8_t *out) {
    for (uint64_t y = 0; y < out_h; ++y) {
      for (uint64_t x = 0; x < out_w; ++x) {
        // The stored pixel that a viewer shows at (x, y).
        const uint64_t u = t.swap ? y : x, v = t.swap ? x : y;
        const uint64_t sx = t.mirror_x ? w - 1 - u : u, sy = t.mirror_y ? h - 1 - v : v;
        std::memcpy(out + (y * out_w + x) * bpp, in + (sy * w + sx) * bpp, bpp);
      }
    }
  };
  return rebuild(image, static_cast<uint32_t>(out_w), static_cast<uint32_t>(out_h), image.bpp,
                 "turning the image upright", turn, error);
}

bool drop_alpha(Image &image, std::string &error) {
  if (image.bpp != 4) return true;
  const uint64_t n = uint64_t{image.width} * image.height;
  const uint8_t *in = image.pixels.data;
  auto drop = [&](uint8_t *out) {
    for (uint64_t k = 0; k < n; ++k) std::memcpy(out + k * 3, in + k * 4, 3);
  };
  return rebuild(image, image.width, image.height, 3, "dropping the alpha channel", drop, error);
}

}  // namespace vorn

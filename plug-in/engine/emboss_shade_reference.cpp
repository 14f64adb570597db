#include "emboss_shade_reference.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

// A light below the image plane makes flat_shade negative: such neighbourhoods are dark.
int flat_of(const LightModel &m) {
  const int flat_truncated = static_cast<int>(m.flat_shade);
  return flat_truncated < 0 ? 0 : flat_truncated;
}

// The shade of a neighbourhood with integer gradients nx, ny. Truncations toward zero and
// the order of the products are part of the result: other orders differ in the last bit.
inline int shade_of(const LightModel &m, int nx, int ny, int flat) {
  if (nx == 0 && ny == 0) return flat;
  const double s = (nx * m.light_x + ny * m.light_y) + m.normal_z_light_z;
  const int dot = static_cast<int>(s);
  if (dot < 0) return 0;
  const int q = nx * nx + ny * ny;  // > 0 here, so the root is never 0
  return static_cast<int>(dot / std::sqrt(q + m.normal_z_sq));
}

}  // namespace

int emboss_shade_of(const LightModel &m, int nx, int ny) {
  return shade_of(m, nx, ny, flat_of(m));
}

void emboss_shade_row_reference(const LightModel &m, const unsigned char *window,
                                const unsigned char *texture, unsigned char *dst, uint32_t width,
                                uint32_t bpp, int has_alpha) {
  if (width < 3) return;
  const size_t row = size_t{width} * bpp;
  const unsigned char *top = window;
  const unsigned char *mid = window + row;
  const unsigned char *bot = window + 2 * row;
  const size_t ncolor = has_alpha ? bpp - 1 : bpp;
  const int flat = flat_of(m);

  for (size_t l = 0, c = bpp, r = 2 * size_t{bpp}; r < row; l = c, c = r, r += bpp) {
    const int nx = (top[l] + mid[l] + bot[l]) - (top[r] + mid[r] + bot[r]);
    const int ny = (bot[l] + bot[c] + bot[r]) - (top[l] + top[c] + top[r]);
    const int shade = shade_of(m, nx, ny, flat);
    unsigned char *out = dst + c;
    if (texture == nullptr) {
      std::memset(out, shade, ncolor);
    } else {
      for (size_t k = 0; k < ncolor; ++k)
        out[k] = static_cast<unsigned char>((texture[c + k] * shade) >> 8);
    }
    if (has_alpha) out[bpp - 1] = mid[c + bpp - 1];
  }
}

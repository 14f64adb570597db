#include "emboss_shade.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "emboss_shade_fast.h"
#include "emboss_shade_table.h"

LightModel emboss_light_model;

namespace {

constexpr double DEGREES_TO_RADIANS = 0.017453292519943295;  // the double nearest pi / 180
constexpr double LIGHT_LENGTH = 255.9;                       // keeps every shade below 256
constexpr uint32_t NORMAL_Z_SCALE = 1530;                    // 6 * 255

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

void emboss_light_init(double azimuth, double elevation, int32_t depth) {
  const double a = azimuth * DEGREES_TO_RADIANS;
  const double e = elevation * DEGREES_TO_RADIANS;
  LightModel &m = emboss_light_model;
  m.light_x = (std::cos(a) * std::cos(e)) * LIGHT_LENGTH;
  m.light_y = (std::sin(a) * std::cos(e)) * LIGHT_LENGTH;
  m.light_z = std::sin(e) * LIGHT_LENGTH;
  // A depth without a quotient (low 16 bits zero) never reaches a pass, which refuses it;
  // should a caller bring one anyway, it gets the model of depth 1, the shallowest relief,
  // rather than a division by zero.
  const uint32_t d = emboss_depth_has_quotient(depth) ? emboss_depth_divisor(depth) : 1;
  m.normal_z = static_cast<double>(NORMAL_Z_SCALE / d);
  m.normal_z_sq = m.normal_z * m.normal_z;
  m.normal_z_light_z = m.normal_z * m.light_z;
  m.flat_shade = m.light_z;
}

EmbossKernel emboss_kernel_choice() {
  static const EmbossKernel choice = [] {
    const char *name = std::getenv("EMBOSS_KERNEL");
    if (name == nullptr) return EmbossKernel::automatic;
    if (std::strcmp(name, "reference") == 0) return EmbossKernel::reference;
    if (std::strcmp(name, "simd") == 0) return EmbossKernel::simd;
    if (std::strcmp(name, "table") == 0) return EmbossKernel::table;
    return EmbossKernel::automatic;
  }();
  return choice;
}

void emboss_shade_row(const unsigned char *window, const unsigned char *texture, unsigned char *dst,
                      uint32_t width, uint32_t bpp, int has_alpha) {
  if (emboss_kernel_choice() == EmbossKernel::reference)
    emboss_shade_row_reference(window, texture, dst, width, bpp, has_alpha);
  else if (ShadeTable *table = emboss_shade_table_current())
    emboss_shade_row_table(table, window, texture, dst, width, bpp, has_alpha);
  else
    emboss_shade_row_simd(window, texture, dst, width, bpp, has_alpha);
}

int emboss_shade_reference(int nx, int ny) {
  const int flat = static_cast<int>(emboss_light_model.flat_shade);
  return shade_of(emboss_light_model, nx, ny, flat < 0 ? 0 : flat);
}

// The plain reference kernel: faster paths must give the same bytes.
void emboss_shade_row_reference(const unsigned char *window, const unsigned char *texture,
                                unsigned char *dst, uint32_t width, uint32_t bpp, int has_alpha) {
  if (width < 3) return;
  const LightModel &m = emboss_light_model;
  const size_t row = size_t{width} * bpp;
  const unsigned char *top = window;
  const unsigned char *mid = window + row;
  const unsigned char *bot = window + 2 * row;
  const size_t ncolor = has_alpha ? bpp - 1 : bpp;
  // A light below the image plane makes flat_shade negative: such neighbourhoods are dark.
  const int flat_truncated = static_cast<int>(m.flat_shade);
  const int flat = flat_truncated < 0 ? 0 : flat_truncated;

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

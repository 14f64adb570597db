#include "emboss_shade.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "emboss_shade_fast.h"
#include "emboss_shade_reference.h"
#include "emboss_shade_table.h"

LightModel emboss_light_model;

namespace {

constexpr double DEGREES_TO_RADIANS = 0.017453292519943295;  // the double nearest pi / 180
constexpr double LIGHT_LENGTH = 255.9;                       // keeps every shade below 256
constexpr uint32_t NORMAL_Z_SCALE = 1530;                    // 6 * 255

}  // namespace

void emboss_light_init(double azimuth, double elevation, int32_t depth) {
  const double a = azimuth * DEGREES_TO_RADIANS;
  const double e = elevation * DEGREES_TO_RADIANS;
  LightModel &m = emboss_light_model;
  // Azimuth 30 and elevation 45 give about 156.7, 90.5 and 180.9 for the three components.
  m.light_x = (std::cos(a) * std::cos(e)) * LIGHT_LENGTH;
  m.light_y = (std::sin(a) * std::cos(e)) * LIGHT_LENGTH;
  m.light_z = std::sin(e) * LIGHT_LENGTH;
  // A depth without a quotient (low 16 bits zero) never reaches a pass, which refuses it;
  // should a caller bring one anyway, it gets the model of depth 1, the shallowest relief,
  // rather than a division by zero.
  const uint32_t d = emboss_depth_has_quotient(depth) ? emboss_depth_divisor(depth) : 1;
  // The filter's normal is the whole quotient, as it is defined.
  // NOLINTNEXTLINE(bugprone-integer-division)
  m.normal_z = static_cast<double>(NORMAL_Z_SCALE / d);
  m.normal_z_sq = m.normal_z * m.normal_z;
  m.normal_z_light_z = m.normal_z * m.light_z;
  m.flat_shade = m.light_z;
}

EmbossKernel emboss_kernel_choice() {
  // Initialised on the first call only, so later changes to the variable have no effect; an
  // unknown name counts as automatic.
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
  // The table choice also lands on the vector kernel here, for callers that hold no table, such as
  // the preview.
  if (emboss_kernel_choice() == EmbossKernel::reference)
    emboss_shade_row_reference(emboss_light_model, window, texture, dst, width, bpp, has_alpha);
  else
    emboss_shade_row_simd(emboss_light_model, window, texture, dst, width, bpp, has_alpha);
}

bool emboss_shade_table_wanted(uint32_t width, uint32_t height) {
  switch (emboss_kernel_choice()) {
    case EmbossKernel::automatic:
      // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits.
      return uint64_t{width} * height >= EMBOSS_TABLE_MIN_PIXELS;
    case EmbossKernel::table:
      return true;
    case EmbossKernel::reference:
    case EmbossKernel::simd:
      return false;
  }
  return false;
}

int emboss_shade_reference(int nx, int ny) {
  return emboss_shade_of(emboss_light_model, nx, ny);
}

// The light model: the record the row kernels shade with. A plain value: the kernels take it
// as an argument; emboss_shade.h keeps the one instance the renderers share.
#pragma once

#include <cstdint>

struct LightModel {
  double light_x;           // (cos a * cos e) * 255.9
  double light_y;           // (sin a * cos e) * 255.9
  double light_z;           // sin e * 255.9
  double normal_z;          // 1530 / d, integer quotient, d = low 16 bits of the depth
  double normal_z_sq;       // normal_z * normal_z
  double normal_z_light_z;  // normal_z * light_z
  double flat_shade;        // light_z: the shade of a flat neighbourhood
};

// The low 16 bits of depth, read unsigned: the divisor of the light model.
constexpr uint32_t emboss_depth_divisor(int32_t depth) {
  return static_cast<uint32_t>(depth) & 0xffffu;
}

// A depth whose low 16 bits are zero gives the model no quotient; renderers refuse it.
constexpr bool emboss_depth_has_quotient(int32_t depth) {
  return emboss_depth_divisor(depth) != 0;
}

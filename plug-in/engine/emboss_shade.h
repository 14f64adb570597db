// The light model and the row kernel shared by the drawable pass and the preview.
//
// A renderer calls emboss_light_init once, then emboss_shade_row once per output row. Only
// one rendering may be in progress at a time: the model is module state.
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

// Written only by emboss_light_init; read by the kernel.
extern LightModel emboss_light_model;

// The low 16 bits of depth, read unsigned: the divisor of the light model.
constexpr uint32_t emboss_depth_divisor(int32_t depth) {
  return static_cast<uint32_t>(depth) & 0xffffu;
}

// A depth whose low 16 bits are zero gives the model no quotient; renderers refuse it.
constexpr bool emboss_depth_has_quotient(int32_t depth) {
  return emboss_depth_divisor(depth) != 0;
}

// Azimuth and elevation in degrees.
void emboss_light_init(double azimuth, double elevation, int32_t depth);

// Shades one output row from a window of three rows of `width` pixels of `bpp` bytes laid end
// to end (top, centre, bottom); the output belongs to the centre row. The gradient comes from
// byte 0 of each pixel. texture null: every colour byte gets the shade (emboss); otherwise
// each colour byte of the texture pixel is scaled by shade / 256 (bump map). With has_alpha
// the last byte is alpha, copied from the centre row. Writes pixels 1 to width - 2 of dst
// only; nothing when width < 3. bpp >= 1.
void emboss_shade_row(const unsigned char *window, const unsigned char *texture, unsigned char *dst,
                      uint32_t width, uint32_t bpp, int has_alpha);

// The same row, pixel by pixel in the plainest form: the definition the faster paths that
// emboss_shade_row takes (vector arithmetic, or a look-up in the shade table when one is
// built for the current model) must match byte for byte.
// Which kernel emboss_shade_row runs: by default the vector kernel, or the table look-up while
// a shade table of the current model is built (emboss_shade_table.h). EMBOSS_KERNEL in the
// environment, read once, can pin one: "reference", "simd" (never a table) or "table" (a
// table for every pass), for comparisons and for ruling the fast paths out.
enum class EmbossKernel { automatic, reference, simd, table };
EmbossKernel emboss_kernel_choice();

// The shade of integer gradients nx, ny (each -765..765) under the current light model, by
// the reference kernel's arithmetic.
int emboss_shade_reference(int nx, int ny);

void emboss_shade_row_reference(const unsigned char *window, const unsigned char *texture,
                                unsigned char *dst, uint32_t width, uint32_t bpp, int has_alpha);

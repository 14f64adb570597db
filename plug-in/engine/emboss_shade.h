// The light model and the row kernel shared by the drawable pass and the preview, and the
// choice among the kernels (emboss_shade_reference.h, emboss_shade_fast.h) below them.
//
// A renderer calls emboss_light_init once, then emboss_shade_row once per output row. Only
// one rendering may be in progress at a time: the model is module state.
#pragma once

#include <cstdint>

#include "emboss_light.h"

// Written only by emboss_light_init; read by emboss_shade_row.
extern LightModel emboss_light_model;

// Azimuth and elevation in degrees.
void emboss_light_init(double azimuth, double elevation, int32_t depth);

// Shades one output row from a window of three rows of `width` pixels of `bpp` bytes laid end
// to end (top, centre, bottom); the output belongs to the centre row. The gradient comes from
// byte 0 of each pixel. texture null: every colour byte gets the shade (emboss); otherwise
// each colour byte of the texture pixel is scaled by shade / 256 (bump map). With has_alpha
// the last byte is alpha, copied from the centre row. Writes pixels 1 to width - 2 of dst
// only; nothing when width < 3. bpp >= 1. Under emboss_light_model, by the vector kernel, or
// by the reference kernel where EMBOSS_KERNEL pins it.
void emboss_shade_row(const unsigned char *window, const unsigned char *texture, unsigned char *dst,
                      uint32_t width, uint32_t bpp, int has_alpha);

// Which kernel a rendering runs: by default the vector kernel, and for a pass over a large
// region the look-up in a shade table that the pass owns (emboss_shade_table.h).
// EMBOSS_KERNEL in the environment, read once, can pin one: "reference", "simd" (never a
// table) or "table" (a table for every pass), for comparisons and for ruling the fast paths
// out.
enum class EmbossKernel { automatic, reference, simd, table };
EmbossKernel emboss_kernel_choice();

// Whether a pass over width x height pixels should make a shade table, given
// emboss_kernel_choice.
bool emboss_shade_table_wanted(uint32_t width, uint32_t height);

// The shade of integer gradients nx, ny (each -765..765) under emboss_light_model, by the
// reference kernel's arithmetic.
int emboss_shade_reference(int nx, int ny);

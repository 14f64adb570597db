// The vector row kernels behind emboss_shade_row, compiled for several instruction sets and
// chosen for the CPU at run time. They write the same bytes as emboss_shade_row_reference
// under the same model.
#pragma once

#include <cstdint>

#include "emboss_light.h"

struct ShadeTable;

// Computes each pixel's shade from m, a few lanes at a time.
void emboss_shade_row_simd(const LightModel &m, const unsigned char *window,
                           const unsigned char *texture, unsigned char *dst, uint32_t width,
                           uint32_t bpp, int has_alpha);

// Looks each pixel's shade up in the table (emboss_shade_table.h), of the model the table
// holds, filling the rows it lacks.
void emboss_shade_row_table(ShadeTable *table, const unsigned char *window,
                            const unsigned char *texture, unsigned char *dst, uint32_t width,
                            uint32_t bpp, int has_alpha);

// The instruction set that the two kernels above run on, e.g. "AVX2".
const char *emboss_shade_target_name();

// The row kernel pixel by pixel in the plainest form, under a given light model: the
// definition that the faster paths (vector arithmetic, look-ups in a shade table) must match
// byte for byte.
#pragma once

#include <cstdint>

#include "emboss_light.h"

// The shade of integer gradients nx, ny (each -765..765) under m.
int emboss_shade_of(const LightModel &m, int nx, int ny);

// One output row from a window of three rows, as emboss_shade_row (emboss_shade.h) describes
// it, under m.
void emboss_shade_row_reference(const LightModel &m, const unsigned char *window,
                                const unsigned char *texture, unsigned char *dst, uint32_t width,
                                uint32_t bpp, int has_alpha);

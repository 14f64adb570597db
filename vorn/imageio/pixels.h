// pixels.h: the drawable's pixels made the picture a viewer shows: turned upright from the
// EXIF orientation, and without an alpha channel the file never had.
#pragma once

#include <string>

#include "base/drawable.h"

namespace vorn {

// Turns the pixels from EXIF orientation 2 to 8 into orientation 1 (width and height swap for
// 5 to 8); 1 and unknown values leave them. False with the reason (memory).
bool orient_upright(Image &image, int orientation, std::string &error);

// Makes RGBA pixels RGB, dropping the alpha channel.
bool drop_alpha(Image &image, std::string &error);

}  // namespace vorn

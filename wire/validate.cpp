/*
 * Tests plain values against the protocol's limits and keeps no state, so the functions can be
 * called in any order. Those with an error parameter write it only on failure, as a bare phrase
 * that a caller can prefix with its message's name.
 */
#include "validate.h"

#include <vorn.h>

#include "messages.h"

namespace wire {

bool valid_key(std::string_view key, std::string &error) {
  if (key.empty()) {
    error = "an empty key";
    return false;
  }
  if (key.size() > kMaxKeyLength) {
    error = "a key longer than " + std::to_string(kMaxKeyLength) + " bytes";
    return false;
  }
  if (key.find('\0') != std::string_view::npos) {
    error = "a key with a NUL byte";
    return false;
  }
  return true;
}

bool rect_inside(int64_t x, int64_t y, int64_t w, int64_t h, uint64_t width, uint64_t height) {
  // Must precede the casts below, which would turn a negative value into a huge one. The far edge
  // is exclusive: x 10 with w 54 fits a width of 64, w 55 does not.
  if (w < 1 || h < 1 || x < 0 || y < 0) return false;
  return static_cast<uint64_t>(x) + static_cast<uint64_t>(w) <= width &&
         static_cast<uint64_t>(y) + static_cast<uint64_t>(h) <= height;
}

bool valid_drawable(uint32_t width, uint32_t height, uint32_t bpp, int32_t x1, int32_t y1,
                    int32_t x2, int32_t y2, std::string &error) {
  // Widened before multiplying: in 32 bits, 65536 x 65536 would wrap to 0 and pass.
  if (width < 1 || height < 1 || uint64_t{width} * height > kMaxPixels) {
    error = "a drawable of " + std::to_string(width) + "x" + std::to_string(height) + " pixels";
    return false;
  }
  if (bpp != 3 && bpp != 4) {
    error = "a drawable of " + std::to_string(bpp) + " bytes per pixel";
    return false;
  }
  // x2 equal to or below x1 gives a width under 1, so an empty or reversed mask is refused too.
  if (!rect_inside(x1, y1, int64_t{x2} - x1, int64_t{y2} - y1, width, height)) {
    error = "mask bounds outside the drawable";
    return false;
  }
  return true;
}

bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool valid_param_type(int32_t type) {
  return type == ARG_INT32 || type == ARG_FLOAT || type == ARG_IMAGE || type == ARG_DRAWABLE ||
         type == ARG_STATUS;
}

}  // namespace wire

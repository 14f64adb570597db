// validate.h: checks of message contents that both sides apply before using them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wire {

// A stored-data key: 1 to kMaxKeyLength bytes, no NUL.
bool valid_key(std::string_view key, std::string &error);

// A rectangle with width and height at least 1 lying inside a width x height drawable.
// Computed in 64 bits so that no sum wraps.
bool rect_inside(int64_t x, int64_t y, int64_t w, int64_t h, uint64_t width, uint64_t height);

// The largest drawable the host hands out: 2^28 pixels (a 16384 x 16384 image).
inline constexpr uint64_t kMaxPixels = uint64_t{1} << 28;

// A drawable description as MSG_DRAWABLE carries it: width and height at least 1, their
// product at most kMaxPixels, bpp 3 or 4, mask bounds x1 < x2 <= width, y1 < y2 <= height.
bool valid_drawable(uint32_t width, uint32_t height, uint32_t bpp, int32_t x1, int32_t y1,
                    int32_t x2, int32_t y2, std::string &error);

// A procedure or argument name: 1 to 128 of [A-Za-z0-9_-].
bool valid_name(std::string_view name);

// An argument or return type the protocol knows.
bool valid_param_type(int32_t type);

}  // namespace wire

// threshold: a vorn plug-in that turns an image into black and white. A pixel whose
// brightness lies between Low and High (both included) becomes white, every other pixel
// black; "Swap black and white" turns that round. Alpha stays as it was.
#pragma once

#include <vorn.h>

#include <cstdint>

// The procedure's values, stored under THRESHOLD_DATA_KEY after an interactive run that
// ended with OK, so that --last-values and the next dialog start from them; a
// non-interactive run leaves them as they were.
struct ThresholdValues {
  int32_t low = 128;
  int32_t high = 255;
  int32_t invert = 0;
};

inline constexpr const char *THRESHOLD_PROCEDURE = "plug_in_threshold";
inline constexpr const char *THRESHOLD_DATA_KEY = "plug_in_threshold";

// Brightness of an 8-bit RGB pixel, 0 to 255: weights 77, 150 and 29 (sum 256), rounded.
inline int threshold_brightness(const unsigned char *rgb) {
  return (77 * rgb[0] + 150 * rgb[1] + 29 * rgb[2] + 128) >> 8;
}

// Empty when the values can be used, else what is wrong with them.
const char *threshold_check(const ThresholdValues &values);

// Thresholds `width` pixels of `bpp` bytes (3 or 4) from `in` into `out`; the fourth byte
// (alpha) is copied.
void threshold_row(const ThresholdValues &values, const unsigned char *in, unsigned char *out,
                   int32_t width, int32_t bpp);

// Thresholds the selection of the drawable through its shadow and merges it. Returns an
// ARG_STATUS value.
int32_t threshold_drawable(const ThresholdValues &values, int32_t drawable_id);

// The dialog with a live preview of `drawable`, opened with *values. Returns 1 after OK (with
// *values updated), 0 after Cancel or closing, -1 when no display can be opened.
int threshold_dialog(ThresholdValues *values, HostDrawable *drawable);

/*
 * Checks a set of threshold values and applies them, row by row, to the selected box of a
 * drawable. threshold_drawable reads each row into one buffer, has threshold_row fill a second one
 * and writes that to the shadow, which is merged after the last row. Neither of the two checks the
 * values, so callers run threshold_check first.
 */
#include <vector>

#include "threshold.h"

const char *threshold_check(const ThresholdValues &values) {
  if (values.low < 0 || values.low > 255) return "low must lie between 0 and 255";
  if (values.high < 0 || values.high > 255) return "high must lie between 0 and 255";
  // Equal bounds pass: low 128 with high 128 picks out the single brightness 128.
  if (values.low > values.high) return "low must not exceed high";
  if (values.invert != 0 && values.invert != 1) return "invert must be 0 or 1";
  return "";
}

void threshold_row(const ThresholdValues &values, const unsigned char *in, unsigned char *out,
                   int32_t width, int32_t bpp) {
  const unsigned char inside = values.invert ? 0 : 255;
  const unsigned char outside = 255 - inside;
  for (int32_t x = 0; x < width; ++x, in += bpp, out += bpp) {
    const int v = threshold_brightness(in);
    // With low 128, high 255 and invert 0, brightness 128 gives 255 and 127 gives 0.
    const unsigned char grey = v >= values.low && v <= values.high ? inside : outside;
    out[0] = out[1] = out[2] = grey;
    if (bpp == 4) out[3] = in[3];
  }
}

int32_t threshold_drawable(const ThresholdValues &values, int32_t drawable_id) {
  HostDrawable *drawable = vorn_drawable_get(drawable_id);
  if (drawable == nullptr || (drawable->bpp != 3 && drawable->bpp != 4)) return RESULT_CALL_ERROR;

  // Only the selection's box is read and written; the host merges only inside it.
  int32_t x1, y1, x2, y2;
  vorn_drawable_mask_bounds(drawable_id, &x1, &y1, &x2, &y2);
  const int32_t width = x2 - x1, height = y2 - y1;
  const int32_t bpp = static_cast<int32_t>(drawable->bpp);

  PixelRegion source, target;
  vorn_pixel_rgn_init(&source, drawable, x1, y1, width, height, 0, 0);
  vorn_pixel_rgn_init(&target, drawable, x1, y1, width, height, 1, 1);
  std::vector<unsigned char> in(static_cast<size_t>(width) * bpp), out(in.size());

  vorn_progress_init("Threshold");
  for (int32_t y = y1; y < y2; ++y) {
    vorn_pixel_rgn_get_row(&source, in.data(), x1, y, width);
    threshold_row(values, in.data(), out.data(), width, bpp);
    vorn_pixel_rgn_set_row(&target, out.data(), x1, y, width);
    // Reports on the first row and every 64th after it; inside the loop height is at least 1, so
    // the division is defined.
    if ((y - y1) % 64 == 0) vorn_progress_update(static_cast<double>(y - y1) / height);
  }
  vorn_progress_update(1.0);

  // The written rows are flushed before the merge, which needs them complete in the shadow.
  vorn_drawable_flush(drawable);
  vorn_drawable_merge_shadow(drawable_id, 1);
  vorn_drawable_update(drawable_id, x1, y1, static_cast<uint32_t>(width),
                       static_cast<uint32_t>(height));
  return RESULT_SUCCESS;
}

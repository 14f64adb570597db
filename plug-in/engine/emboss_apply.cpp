#include "emboss_apply.h"

#include <vorn.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <vector>

#include "emboss_shade.h"
#include "emboss_shade_fast.h"
#include "emboss_shade_table.h"

namespace {

constexpr int64_t REGION_MARGIN = 5;  // the kernel needs neighbours beyond the selection
constexpr uint32_t PROGRESS_STEPS = 20;

struct WorkingRegion {
  int32_t left, top, width, height;
};

// The mask bounds widened by the margin and clipped to the drawable. 64-bit sums, so that
// bounds near the int32 limits cannot wrap.
WorkingRegion working_region(const HostDrawable &drawable, int32_t x1, int32_t y1, int32_t x2,
                             int32_t y2) {
  const int64_t left = std::max<int64_t>(x1 - REGION_MARGIN, 0);
  const int64_t top = std::max<int64_t>(y1 - REGION_MARGIN, 0);
  const int64_t right = std::min<int64_t>(x2 + REGION_MARGIN, drawable.width);
  const int64_t bottom = std::min<int64_t>(y2 + REGION_MARGIN, drawable.height);
  return {static_cast<int32_t>(left), static_cast<int32_t>(top),
          static_cast<int32_t>(std::max<int64_t>(right - left, 0)),
          static_cast<int32_t>(std::max<int64_t>(bottom - top, 0))};
}

// The three slots of the window buffer: rows of W pixels laid end to end.
struct Window {
  unsigned char *top, *mid, *bot;
};

// With a table, its look-ups; without, emboss_shade_row under the module's model.
void shade_and_write(PixelRegion &dst_region, ShadeTable *table, const Window &w,
                     const unsigned char *texture, unsigned char *out, const WorkingRegion &r,
                     uint32_t bpp, int has_alpha, int32_t out_row) {
  const auto width = static_cast<uint32_t>(r.width);
  if (table != nullptr)
    emboss_shade_row_table(table, w.top, texture, out, width, bpp, has_alpha);
  else
    emboss_shade_row(w.top, texture, out, width, bpp, has_alpha);
  vorn_pixel_rgn_set_row(&dst_region, out, r.left, out_row, r.width);
}

}  // namespace

int emboss_apply(const EmbossParams *params) {
  if (!emboss_depth_has_quotient(params->depth)) return -1;
  HostDrawable *drawable = vorn_drawable_get(params->drw);
  if (drawable == nullptr || drawable->bpp == 0) return -1;

  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  vorn_drawable_mask_bounds(drawable->id, &x1, &y1, &x2, &y2);
  const WorkingRegion r = working_region(*drawable, x1, y1, x2, y2);
  if (r.width == 0 || r.height == 0) return -1;
  const uint32_t height = static_cast<uint32_t>(r.height);
  // Short regions have no divisor for the interval: they report at every middle row.
  const uint32_t progress_interval = std::max(height / PROGRESS_STEPS, 1u);
  const int has_alpha = vorn_drawable_has_alpha(drawable->id);

  PixelRegion src_region, dst_region;
  vorn_pixel_rgn_init(&src_region, drawable, r.left, r.top, r.width, r.height, 0, 0);
  vorn_pixel_rgn_init(&dst_region, drawable, r.left, r.top, r.width, r.height, 1, 1);

  // Zeroed once: the kernel never writes the first and last pixel of a row, so the region's
  // first and last columns come out as zero bytes, alpha included.
  const uint32_t bpp = drawable->bpp;
  const size_t row_bytes = size_t{static_cast<uint32_t>(r.width)} * bpp;
  std::vector<unsigned char> window_buffer(3 * row_bytes);
  std::vector<unsigned char> out(row_bytes);
  const Window w{window_buffer.data(), window_buffer.data() + row_bytes,
                 window_buffer.data() + 2 * row_bytes};
  // Bump map: the colours come from the window's top slot.
  const unsigned char *texture = params->embossp ? nullptr : w.top;

  emboss_light_init(params->azimuth, params->elevation, params->depth);
  // A large region pays for a table of this model's shades: one look-up a pixel. The pass
  // owns it, and frees it when it returns.
  std::optional<OwnedShadeTable> owned_table;
  if (emboss_shade_table_wanted(static_cast<uint32_t>(r.width), height))
    owned_table.emplace(emboss_light_model);
  ShadeTable *table = owned_table ? owned_table->get() : nullptr;
  vorn_progress_init("Emboss");
  // A host that reports no tile width is asked to cache one tile per column.
  const uint32_t tile_width = std::max(vorn_tile_width(), 1u);
  vorn_tile_cache_ntiles((tile_width + static_cast<uint32_t>(r.width) - 1) / tile_width);

  const int32_t bottom = r.top + r.height;
  if (r.height >= 3) {
    // First output row: rows top + 1, top + 1, top + 2.
    vorn_pixel_rgn_get_rect(&src_region, w.top, r.left, r.top, r.width, 3);
    std::memcpy(w.top, w.mid, row_bytes);
    shade_and_write(dst_region, table, w, texture, out.data(), r, bpp, has_alpha, r.top);

    // Last output row: rows bottom - 3, bottom - 2, bottom - 2.
    vorn_pixel_rgn_get_rect(&src_region, w.top, r.left, bottom - 3, r.width, 3);
    std::memcpy(w.bot, w.mid, row_bytes);
    shade_and_write(dst_region, table, w, texture, out.data(), r, bpp, has_alpha, bottom - 1);

    for (uint32_t i = 0; i + 2 < height; ++i) {
      if (i % progress_interval == 0)
        vorn_progress_update(static_cast<double>(i) / static_cast<double>(height));
      const int32_t row = r.top + static_cast<int32_t>(i);
      vorn_pixel_rgn_get_rect(&src_region, w.top, r.left, row, r.width, 3);
      shade_and_write(dst_region, table, w, texture, out.data(), r, bpp, has_alpha, row + 1);
    }
  } else {
    // One or two rows (a drawable that low): no read outside the region. The first and last
    // windows above, with each row outside the region replaced by the nearest row inside,
    // become one row three times: the first output row is shaded from the region's last row,
    // the last output row from its first. The relief is then horizontal only.
    const int32_t sources[2] = {bottom - 1, r.top};
    const int32_t targets[2] = {r.top, bottom - 1};
    for (int k = 0; k < r.height; ++k) {
      vorn_pixel_rgn_get_rect(&src_region, w.mid, r.left, sources[k], r.width, 1);
      std::memcpy(w.top, w.mid, row_bytes);
      std::memcpy(w.bot, w.mid, row_bytes);
      shade_and_write(dst_region, table, w, texture, out.data(), r, bpp, has_alpha, targets[k]);
    }
  }

  vorn_drawable_flush(drawable);
  vorn_drawable_merge_shadow(drawable->id, 1);
  vorn_drawable_update(drawable->id, r.left, r.top, static_cast<uint32_t>(r.width), height);
  vorn_displays_flush();
  return 0;
}

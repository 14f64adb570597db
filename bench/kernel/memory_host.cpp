/*
 * Implements the host's drawable calls over two byte vectors, so a pass written against them runs
 * in this process. set_drawable must come first: it fills the globals that the other calls read. A
 * region's shadow flag picks the vector that a row is read from or written to, and the result is
 * left in the shadow. The state is global and unlocked, so it serves one drawable and one pass at
 * a time.
 */
#include "memory_host.h"

#include <vorn.h>

#include <chrono>
#include <cstring>

#include "row_store.h"

namespace {

HostDrawable drawable{};
bool alpha = false;
std::vector<unsigned char> pixels, shadow_pixels;
std::chrono::steady_clock::time_point rows_start;
double rows_elapsed_ms = 0;

unsigned char *plane(const PixelRegion *region) {
  return region->shadow ? shadow_pixels.data() : pixels.data();
}

// Byte offset in a row-major plane without padding. At width 100 and 3 bytes per pixel, x = 2, y =
// 1 gives (100 + 2) * 3 = 306.
size_t offset(const PixelRegion *region, int32_t x, int32_t y) {
  return (size_t(y) * region->drawable->width + size_t(x)) * region->drawable->bpp;
}

}  // namespace

namespace memory_host {

// The source must hold width * height * bpp bytes. The shadow starts as a copy of it, so rows that
// the pass does not write keep the source's pixels.
void set_drawable(uint32_t width, uint32_t height, uint32_t bpp, bool has_alpha,
                  std::vector<unsigned char> source) {
  drawable = {2, width, height, bpp, nullptr};
  alpha = has_alpha;
  pixels = std::move(source);
  shadow_pixels = pixels;
}

const std::vector<unsigned char> &shadow() {
  return shadow_pixels;
}

double rows_ms() {
  return rows_elapsed_ms;
}

}  // namespace memory_host

extern "C" {

HostDrawable *vorn_drawable_get(int32_t id) {
  return id == drawable.id ? &drawable : nullptr;
}

// The return value 0 reports no selection, and the bounds then span the whole drawable.
int32_t vorn_drawable_mask_bounds(int32_t, int32_t *x1, int32_t *y1, int32_t *x2, int32_t *y2) {
  *x1 = 0, *y1 = 0;
  *x2 = static_cast<int32_t>(drawable.width), *y2 = static_cast<int32_t>(drawable.height);
  return 0;
}

int32_t vorn_drawable_has_alpha(int32_t) {
  return alpha;
}

void vorn_pixel_rgn_init(PixelRegion *region, HostDrawable *d, int32_t x, int32_t y, int32_t width,
                         int32_t height, int32_t dirty, int32_t shadow) {
  *region = {d, x, y, width, height, dirty, shadow};
}

// x and y count from the drawable's corner, not the region's. The rows land in buffer packed, and
// the caller keeps the rectangle inside the drawable.
void vorn_pixel_rgn_get_rect(PixelRegion *region, unsigned char *buffer, int32_t x, int32_t y,
                             int32_t width, int32_t height) {
  const size_t row = size_t(width) * region->drawable->bpp;
  for (int32_t r = 0; r < height; ++r)
    std::memcpy(buffer + r * row, plane(region) + offset(region, x, y + r), row);
}

void vorn_pixel_rgn_get_row(PixelRegion *region, unsigned char *buffer, int32_t x, int32_t y,
                            int32_t width) {
  vorn_pixel_rgn_get_rect(region, buffer, x, y, width, 1);
}

void vorn_pixel_rgn_set_row(PixelRegion *region, const unsigned char *buffer, int32_t x, int32_t y,
                            int32_t width) {
  // As the host library writes rows.
  const size_t plane_bytes = shadow_pixels.size();
  // The last argument depends on the size of the whole plane, not of this row, so it is the same
  // for all rows of a pass.
  libvorn::store_row(plane(region) + offset(region, x, y), buffer,
                     size_t(width) * region->drawable->bpp,
                     plane_bytes >= libvorn::STREAMING_SHADOW_BYTES);
}

uint32_t vorn_tile_width(void) {
  return 64;
}
void vorn_tile_cache_ntiles(uint32_t) {}
void vorn_progress_init(const char *) {
  rows_start = std::chrono::steady_clock::now();
}
void vorn_progress_update(double) {}
void vorn_drawable_flush(HostDrawable *) {}
// Stops the clock that vorn_progress_init started. No pixels move, so the source stays as it was
// and a repeated pass reads the same input.
void vorn_drawable_merge_shadow(int32_t, int32_t) {
  rows_elapsed_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - rows_start)
          .count();
}
void vorn_drawable_update(int32_t, int32_t, int32_t, uint32_t, uint32_t) {}
void vorn_displays_flush(void) {}

}  // extern "C"

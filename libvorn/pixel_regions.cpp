// Pixel regions: rows copied straight between the caller's buffers and the mapped pixels.
// Every request is checked against the region and the drawable before a byte moves.
#include <cstring>
#include <string>

#include "connection.h"
#include "row_store.h"
#include "validate.h"

using namespace libvorn;

namespace {

// The 64-bit parameters take both signed and unsigned 32-bit values unchanged, so a negative width
// shows up in the message as it was given.
std::string rect_text(int64_t x, int64_t y, int64_t w, int64_t h) {
  return std::to_string(w) + "x" + std::to_string(h) + " at " + std::to_string(x) + "," +
         std::to_string(y);
}

// The drawable behind a request, or null (with a diagnostic) when the request is not
// inside both the region and the drawable.
Drawable *checked(const char *call, const PixelRegion *region, int64_t x, int64_t y, int64_t w,
                  int64_t h) {
  // The region is the caller's own struct, so its pointers are tested on each request and not only
  // in vorn_pixel_rgn_init. priv leads back to the Drawable that holds the mappings.
  if (!region || !region->drawable || !region->drawable->priv) {
    diagnostic(call, "a region without a drawable; nothing read or written");
    return nullptr;
  }
  Drawable *d = static_cast<Drawable *>(region->drawable->priv);
  // vorn_pixel_rgn_init fills in a region even when it lies outside the drawable, so this test is
  // what stops such a region from being used.
  bool region_ok = wire::rect_inside(region->x, region->y, region->width, region->height,
                                     d->pub.width, d->pub.height);
  // The request is moved into the region's own coordinates, in 64 bits so that the subtraction
  // cannot overflow. With a region at x 10 and 20 wide, a request at x 12 may be 18 wide (2 + 18 =
  // 20) but not 19. A negative region size counts as 0 instead of wrapping to a huge unsigned one.
  bool request_ok =
      wire::rect_inside(x - region->x, y - region->y, w, h,
                        static_cast<uint64_t>(region->width < 0 ? 0 : region->width),
                        static_cast<uint64_t>(region->height < 0 ? 0 : region->height));
  if (!region_ok || !request_ok) {
    diagnostic(call, rect_text(x, y, w, h) + " lies outside the region " +
                         rect_text(region->x, region->y, region->width, region->height) +
                         " of the " + std::to_string(d->pub.width) + "x" +
                         std::to_string(d->pub.height) + " drawable; nothing read or written");
    return nullptr;
  }
  return d;
}

}  // namespace

extern "C" void vorn_pixel_rgn_init(PixelRegion *region, HostDrawable *drawable, int32_t x,
                                    int32_t y, int32_t width, int32_t height, int32_t dirty,
                                    int32_t shadow) {
  if (!region) {
    diagnostic("vorn_pixel_rgn_init", "a null region");
    return;
  }
  *region = PixelRegion{drawable, x, y, width, height, dirty, shadow};
  // These two checks only report: the region has been filled in already, and the requests made
  // through it are refused one by one in checked().
  if (!drawable || !drawable->priv) {
    diagnostic("vorn_pixel_rgn_init", "not a drawable of this run");
  } else if (!wire::rect_inside(x, y, width, height, drawable->width, drawable->height)) {
    diagnostic("vorn_pixel_rgn_init", "the region " + rect_text(x, y, width, height) +
                                          " lies outside the drawable; requests will fail");
  }
}

extern "C" void vorn_pixel_rgn_get_rect(PixelRegion *region, unsigned char *buffer, int32_t x,
                                        int32_t y, int32_t width, int32_t height) {
  Drawable *d = checked("vorn_pixel_rgn_get_rect", region, x, y, width, height);
  if (!d || !buffer) return;
  // A region made with shadow set reads back what the pass has written so far; otherwise the read
  // comes from the drawable's own pixels.
  const uint8_t *src = region->shadow ? d->shadow : d->pixels;
  const uint64_t bpp = d->pub.bpp;
  const uint64_t stride = uint64_t{d->pub.width} * bpp;
  const uint64_t row_bytes = static_cast<uint64_t>(width) * bpp;
  // Mapped rows follow each other without padding. In a drawable 100 wide with 3 bytes per pixel
  // the stride is 300, so x 10, y 2 starts at byte 2 * 300 + 10 * 3 = 630.
  const uint8_t *from = src + static_cast<uint64_t>(y) * stride + static_cast<uint64_t>(x) * bpp;
  // Equal lengths mean a full-width request, which can only start at x 0, so its rows are
  // contiguous in the mapping and one copy takes them all.
  if (row_bytes == stride) {
    std::memcpy(buffer, from, row_bytes * static_cast<uint64_t>(height));
    return;
  }
  for (int32_t row = 0; row < height; ++row) {
    // The caller's buffer is packed: its rows are width * bpp bytes apart, whatever the drawable's
    // stride.
    std::memcpy(buffer + row * row_bytes, from + row * stride, row_bytes);
  }
}

extern "C" void vorn_pixel_rgn_get_row(PixelRegion *region, unsigned char *buffer, int32_t x,
                                       int32_t y, int32_t width) {
  vorn_pixel_rgn_get_rect(region, buffer, x, y, width, 1);
}

extern "C" void vorn_pixel_rgn_set_row(PixelRegion *region, const unsigned char *buffer, int32_t x,
                                       int32_t y, int32_t width) {
  Drawable *d = checked("vorn_pixel_rgn_set_row", region, x, y, width, 1);
  if (!d || !buffer) return;
  if (!region->dirty || !region->shadow) {
    // The drawable itself is mapped read-only: a pass writes its shadow and merges it.
    diagnostic("vorn_pixel_rgn_set_row",
               "writes need a region made with dirty 1 and shadow 1; nothing written");
    return;
  }
  const uint64_t bpp = d->pub.bpp;
  // The size of the whole shadow decides, not that of the row, so all rows of a drawable get the
  // same choice. 4000x3000 at 3 bytes is 36,000,000 bytes and passes the limit of 33,554,432;
  // 3000x2000 is 18,000,000 and does not.
  const uint64_t shadow_bytes = uint64_t{d->pub.width} * d->pub.height * bpp;
  store_row(d->shadow + (static_cast<uint64_t>(y) * d->pub.width + x) * bpp, buffer,
            static_cast<uint64_t>(width) * bpp, shadow_bytes >= STREAMING_SHADOW_BYTES);
}

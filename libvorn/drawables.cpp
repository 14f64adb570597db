// Drawables: description, mask bounds, and the end of a pass (flush, merge, update).
#include <string>

#include "connection.h"
#include "validate.h"

using namespace libvorn;

namespace {

Drawable *known(const char *call, int32_t id) {
  Drawable *d = find_drawable(id);
  if (!d) diagnostic(call, "no drawable with id " + std::to_string(id));
  return d;
}

}  // namespace

extern "C" HostDrawable *vorn_drawable_get(int32_t drawable_id) {
  Drawable *d = find_drawable(drawable_id);
  return d ? &d->pub : nullptr;
}

extern "C" int32_t vorn_drawable_mask_bounds(int32_t drawable_id, int32_t *x1, int32_t *y1,
                                             int32_t *x2, int32_t *y2) {
  Drawable *d = known("vorn_drawable_mask_bounds", drawable_id);
  int32_t v[4] = {0, 0, 0, 0};
  if (d) {
    v[0] = d->x1;
    v[1] = d->y1;
    v[2] = d->x2;
    v[3] = d->y2;
  }
  if (x1) *x1 = v[0];
  if (y1) *y1 = v[1];
  if (x2) *x2 = v[2];
  if (y2) *y2 = v[3];
  return d && d->has_selection ? 1 : 0;
}

extern "C" int32_t vorn_drawable_has_alpha(int32_t drawable_id) {
  Drawable *d = known("vorn_drawable_has_alpha", drawable_id);
  return d && d->has_alpha ? 1 : 0;
}

// Written rows are in the shared shadow memory already: there is nothing to send.
extern "C" void vorn_drawable_flush(HostDrawable *drawable) {
  if (!drawable || !drawable->priv) diagnostic("vorn_drawable_flush", "not a drawable");
}

extern "C" void vorn_drawable_merge_shadow(int32_t drawable_id, int32_t undo) {
  Drawable *d = known("vorn_drawable_merge_shadow", drawable_id);
  if (!d) return;
  // The pass that the page tables were filled for is over: what is left of the filling
  // would only take cores from the host and delay this process's end.
  d->fill_pixels.request_stop();
  d->fill_shadow.request_stop();
  // A round trip: once it returns, reads of the drawable see the merged pixels.
  wire::Message ack =
      request(wire::to_message(wire::MergeShadow{drawable_id, undo}), {wire::MSG_ACK});
  decoded<wire::Ack>(ack);
}

extern "C" void vorn_drawable_update(int32_t drawable_id, int32_t x, int32_t y, uint32_t width,
                                     uint32_t height) {
  Drawable *d = known("vorn_drawable_update", drawable_id);
  if (!d) return;
  if (!wire::rect_inside(x, y, width, height, d->pub.width, d->pub.height)) {
    diagnostic("vorn_drawable_update", "the area lies outside the drawable; ignored");
    return;
  }
  send(wire::to_message(wire::Update{drawable_id, x, y, width, height}));
}

// The host has no display of its own to redraw; the update messages said what changed.
extern "C" void vorn_displays_flush(void) {}

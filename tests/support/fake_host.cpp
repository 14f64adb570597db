/*
 * Stands in for the host in unit tests by keeping one in-memory State that both halves of the code
 * share. Tests fill it through the fake_host functions; the code under test then calls the extern
 * "C" functions, which log the call first and then read or change that State. Pixel traffic goes
 * through a region to its drawable's pixels or shadow, and a merge copies the shadow back into the
 * pixels. The State outlives a single test, so reset has to run between tests that must not see
 * each other's data.
 */
#include "fake_host.h"

#include <algorithm>
#include <cstring>

namespace fake_host {
namespace {

// A map keeps each Drawable at a fixed address while others are added, which the record pointers
// handed out by vorn_drawable_get rely on. The initial values here are also the ones reset brings
// back.
struct State {
  std::map<int32_t, Drawable> drawables;
  std::vector<Call> calls;
  std::map<std::string, std::vector<unsigned char>> stored;
  std::vector<Procedure> procedures;
  Display display;
  uint32_t tile_width = 64;
  int bad_requests = 0;
};

State &state() {
  static State s;
  return s;
}

// A null text is stored as an empty string, so a call without a string argument and one with an
// empty string look the same in the log.
void log(const char *name, std::vector<double> args = {}, const char *text = nullptr) {
  state().calls.push_back({name, std::move(args), text ? text : ""});
}

// The request (x, y, width, height) lies inside the region and the drawable.
bool request_fits(const PixelRegion *region, int32_t x, int32_t y, int32_t width, int32_t height) {
  const HostDrawable *d = region->drawable;
  // Summing in 64 bits keeps the ends from wrapping: x = 2147483647 with width 1 gives 2147483648,
  // which fails the bounds test instead of turning negative and passing it.
  const int64_t x2 = int64_t{x} + width, y2 = int64_t{y} + height;
  const bool ok = width >= 0 && height >= 0 && x >= region->x && y >= region->y &&
                  x2 <= int64_t{region->x} + region->width &&
                  y2 <= int64_t{region->y} + region->height && x >= 0 && y >= 0 && x2 <= d->width &&
                  y2 <= d->height;
  if (!ok) ++state().bad_requests;
  return ok;
}

// The buffers belong to the Drawable, not to the HostDrawable record a region points at, so they
// are looked up again by id. That id must still be registered, since the result of find is used
// unchecked.
std::vector<unsigned char> &plane(const PixelRegion *region) {
  Drawable &d = *find(region->drawable->id);
  return region->shadow ? d.shadow : d.pixels;
}

}  // namespace

void reset() {
  // Ends the life of every Drawable, so pointers and references from add_drawable, find or
  // vorn_drawable_get must not be used afterwards.
  state() = State{};
}

Drawable &add_drawable(int32_t id, uint32_t width, uint32_t height, uint32_t bpp, bool has_alpha,
                       std::vector<unsigned char> pixels) {
  Drawable &d = state().drawables[id];
  // Reusing an id starts over: the old selection, merge count and pixels are gone, though the
  // Drawable keeps its address.
  d = Drawable{};
  d.record = HostDrawable{id, width, height, bpp, nullptr};
  d.has_alpha = has_alpha;
  // Makes the buffer exactly the drawable's size: a 4 by 2 drawable with bpp 3 gets 24 bytes,
  // shorter input is padded with zeros and longer input is cut.
  pixels.resize(size_t{width} * height * bpp);
  d.pixels = std::move(pixels);
  d.shadow = d.pixels;
  // Without a selection the box spans the whole drawable, so a merge copies everything and the
  // mask bounds report the full size while has_selection stays false.
  d.x2 = int32_t(width);
  d.y2 = int32_t(height);
  return d;
}

Drawable *find(int32_t id) {
  auto it = state().drawables.find(id);
  return it == state().drawables.end() ? nullptr : &it->second;
}

// The id must exist and the box must lie inside the drawable, because the merge uses it without
// clipping. The far edges are exclusive: x = 2 with width 3 gives x2 = 5.
void select(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height) {
  Drawable &d = *find(id);
  d.has_selection = true;
  d.x1 = x;
  d.y1 = y;
  d.x2 = x + width;
  d.y2 = y + height;
}

const std::vector<Call> &calls() {
  return state().calls;
}

std::vector<std::string> call_names() {
  std::vector<std::string> names;
  for (const Call &c : state().calls) names.push_back(c.name);
  return names;
}

void clear_calls() {
  // Only the log is emptied; drawables, stored data and the bad request count carry on.
  state().calls.clear();
}

// Returns copies, which stay valid when the log grows or is cleared, unlike references into
// calls().
std::vector<Call> calls_named(const std::string &name) {
  std::vector<Call> out;
  for (const Call &c : state().calls)
    if (c.name == name) out.push_back(c);
  return out;
}

std::map<std::string, std::vector<unsigned char>> &stored_data() {
  return state().stored;
}
std::vector<Procedure> &procedures() {
  return state().procedures;
}
Display &display() {
  return state().display;
}
void set_tile_width(uint32_t width) {
  state().tile_width = width;
}
int bad_requests() {
  return state().bad_requests;
}

}  // namespace fake_host

using fake_host::find;
using fake_host::log;
using fake_host::state;

extern "C" {

// Does not call back into the plug-in; tests call its procedures themselves.
int vorn_main(int, char **) {
  log("vorn_main");
  return 1;
}

void vorn_install_procedure(const char *name, const char *blurb, const char *help,
                            const char *author, const char *copyright, const char *date,
                            const char *menu_path, const char *image_types, int32_t kind,
                            int32_t n_args, int32_t n_returns, const ProcParamDef *args,
                            const ProcParamDef *returns) {
  log("vorn_install_procedure", {double(kind), double(n_args), double(n_returns)}, name);
  fake_host::Procedure p;
  p.name = name;
  p.blurb = blurb;
  p.help = help;
  p.author = author;
  p.copyright = copyright;
  p.date = date;
  p.menu_path = menu_path;
  p.image_types = image_types;
  p.kind = kind;
  for (int32_t i = 0; i < n_args; ++i) {
    // The copied definition still holds the caller's name and description pointers, which is why
    // their text is also copied into strings below.
    p.args.push_back(args[i]);
    p.arg_names.emplace_back(args[i].name);
    p.arg_descriptions.emplace_back(args[i].description);
  }
  for (int32_t i = 0; i < n_returns; ++i) p.returns.push_back(returns[i]);
  state().procedures.push_back(std::move(p));
}

uint32_t vorn_get_data_size(const char *key) {
  log("vorn_get_data_size", {}, key);
  auto it = state().stored.find(key);
  // A key never stored and a key stored with no bytes both give 0.
  return it == state().stored.end() ? 0 : uint32_t(it->second.size());
}

void vorn_get_data(const char *key, void *dest) {
  log("vorn_get_data", {}, key);
  auto it = state().stored.find(key);
  // Copies the full stored length, so dest must have room for what vorn_get_data_size reports. An
  // unknown key leaves dest untouched.
  if (it != state().stored.end()) std::memcpy(dest, it->second.data(), it->second.size());
}

void vorn_set_data(const char *key, const void *src, uint32_t nbytes) {
  log("vorn_set_data", {double(nbytes)}, key);
  const auto *bytes = static_cast<const unsigned char *>(src);
  // Replaces the earlier value, including its length; nothing of a longer old value remains.
  state().stored[key].assign(bytes, bytes + nbytes);
}

HostDrawable *vorn_drawable_get(int32_t drawable_id) {
  log("vorn_drawable_get", {double(drawable_id)});
  fake_host::Drawable *d = find(drawable_id);
  // An unknown id gives null here, whereas the mask, alpha and merge calls need a registered id.
  return d ? &d->record : nullptr;
}

int32_t vorn_drawable_mask_bounds(int32_t drawable_id, int32_t *x1, int32_t *y1, int32_t *x2,
                                  int32_t *y2) {
  log("vorn_drawable_mask_bounds", {double(drawable_id)});
  const fake_host::Drawable &d = *find(drawable_id);
  *x1 = d.x1;
  *y1 = d.y1;
  *x2 = d.x2;
  *y2 = d.y2;
  return d.has_selection;
}

int32_t vorn_drawable_has_alpha(int32_t drawable_id) {
  log("vorn_drawable_has_alpha", {double(drawable_id)});
  return find(drawable_id)->has_alpha;
}

void vorn_pixel_rgn_init(PixelRegion *region, HostDrawable *drawable, int32_t x, int32_t y,
                         int32_t width, int32_t height, int32_t dirty, int32_t shadow) {
  log("vorn_pixel_rgn_init", {double(drawable->id), double(x), double(y), double(width),
                              double(height), double(dirty), double(shadow)});
  *region = PixelRegion{drawable, x, y, width, height, dirty, shadow};
}

void vorn_pixel_rgn_get_rect(PixelRegion *region, unsigned char *buffer, int32_t x, int32_t y,
                             int32_t width, int32_t height) {
  log("vorn_pixel_rgn_get_rect", {double(x), double(y), double(width), double(height)});
  // The call is already in the log at this point, so a refused request shows up there and in
  // bad_requests, and the buffer keeps its old contents.
  if (!fake_host::request_fits(region, x, y, width, height)) return;
  const auto &src = fake_host::plane(region);
  const size_t bpp = region->drawable->bpp, stride = region->drawable->width * bpp;
  // The source advances by the full drawable stride while the buffer is packed. With a drawable 10
  // wide and bpp 3, a request at x = 2, y = 1 starts at byte 1 * 30 + 2 * 3 = 36.
  for (int32_t r = 0; r < height; ++r)
    std::memcpy(buffer + size_t(r) * width * bpp, src.data() + (y + r) * stride + x * bpp,
                width * bpp);
}

void vorn_pixel_rgn_get_row(PixelRegion *region, unsigned char *buffer, int32_t x, int32_t y,
                            int32_t width) {
  log("vorn_pixel_rgn_get_row", {double(x), double(y), double(width)});
  if (!fake_host::request_fits(region, x, y, width, 1)) return;
  const auto &src = fake_host::plane(region);
  const size_t bpp = region->drawable->bpp, stride = region->drawable->width * bpp;
  std::memcpy(buffer, src.data() + y * stride + x * bpp, width * bpp);
}

void vorn_pixel_rgn_set_row(PixelRegion *region, const unsigned char *buffer, int32_t x, int32_t y,
                            int32_t width) {
  log("vorn_pixel_rgn_set_row", {double(x), double(y), double(width)});
  // The dirty test comes first, so a write through a region not marked dirty is dropped without
  // counting as a bad request.
  if (!region->dirty || !fake_host::request_fits(region, x, y, width, 1)) return;
  auto &dst = fake_host::plane(region);
  const size_t bpp = region->drawable->bpp, stride = region->drawable->width * bpp;
  std::memcpy(dst.data() + y * stride + x * bpp, buffer, width * bpp);
}

uint32_t vorn_tile_width(void) {
  log("vorn_tile_width");
  return state().tile_width;
}

void vorn_tile_cache_ntiles(uint32_t ntiles) {
  log("vorn_tile_cache_ntiles", {double(ntiles)});
}

void vorn_progress_init(const char *label) {
  log("vorn_progress_init", {}, label);
}

void vorn_progress_update(double fraction) {
  log("vorn_progress_update", {fraction});
}

void vorn_drawable_flush(HostDrawable *drawable) {
  // Writes reach the buffers at once, so there is nothing to flush and the log entry is the whole
  // effect.
  log("vorn_drawable_flush", {double(drawable->id)});
}

// Copies the shadow into the drawable inside the selection box.
void vorn_drawable_merge_shadow(int32_t drawable_id, int32_t undo) {
  log("vorn_drawable_merge_shadow", {double(drawable_id), double(undo)});
  fake_host::Drawable &d = *find(drawable_id);
  const size_t bpp = d.record.bpp, stride = d.record.width * bpp;
  // An empty box copies nothing, but the merge is still counted. The shadow keeps its contents
  // afterwards, and undo is only logged.
  for (int32_t y = d.y1; y < d.y2; ++y)
    std::memcpy(d.pixels.data() + y * stride + d.x1 * bpp,
                d.shadow.data() + y * stride + d.x1 * bpp, (d.x2 - d.x1) * bpp);
  ++d.merges;
}

void vorn_drawable_update(int32_t drawable_id, int32_t x, int32_t y, uint32_t width,
                          uint32_t height) {
  log("vorn_drawable_update",
      {double(drawable_id), double(x), double(y), double(width), double(height)});
}

void vorn_displays_flush(void) {
  log("vorn_displays_flush");
}

const char *vorn_gtkrc(void) {
  log("vorn_gtkrc");
  return state().display.gtkrc;
}

double vorn_gamma(void) {
  log("vorn_gamma");
  return state().display.gamma;
}

int32_t vorn_install_cmap(void) {
  log("vorn_install_cmap");
  return state().display.install_cmap;
}

const unsigned char *vorn_color_cube(void) {
  log("vorn_color_cube");
  // Points into the shared State, so later edits through display() show through a pointer the
  // caller already holds.
  return state().display.color_cube;
}

}  // extern "C"

// An in-process double of the host library (host/vorn.h) for unit tests: drawables held in
// memory with a shadow, a selection, stored data, display preferences, and a log of every
// host call with its arguments. Tests link the `fake-host` target instead of libvorn and call
// the plug-in's or the kit's functions directly.
#pragma once

#include <vorn.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fake_host {

struct Drawable {
  HostDrawable record{};  // what vorn_drawable_get hands out
  bool has_alpha = false;
  std::vector<unsigned char> pixels;  // rows of width * bpp bytes, end to end
  std::vector<unsigned char> shadow;  // starts as a copy of pixels
  bool has_selection = false;
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // selection box, x2 and y2 exclusive
  int merges = 0;
};

// One host call: its name ("vorn_pixel_rgn_get_rect"), its numeric arguments in order
// (ids, coordinates, sizes, flags, fractions) and its string argument (label, key), if any.
struct Call {
  std::string name;
  std::vector<double> args;
  std::string text;
};

struct Procedure {
  std::string name, blurb, help, author, copyright, date, menu_path, image_types;
  int32_t kind = 0;
  std::vector<ProcParamDef> args, returns;
  std::vector<std::string> arg_names, arg_descriptions;  // copies, valid after the call
};

struct Display {
  const char *gtkrc = nullptr;  // what vorn_gtkrc returns
  double gamma = 1.0;
  int32_t install_cmap = 0;
  unsigned char color_cube[4] = {6, 6, 4, 24};
};

// Forgets drawables, calls, stored data, procedures and display settings.
void reset();

// Adds a drawable; pixels default to zero bytes. The shadow starts as a copy.
Drawable &add_drawable(int32_t id, uint32_t width, uint32_t height, uint32_t bpp, bool has_alpha,
                       std::vector<unsigned char> pixels = {});
Drawable *find(int32_t id);
void select(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height);

const std::vector<Call> &calls();
std::vector<std::string> call_names();  // the names of calls(), in order
void clear_calls();
// Calls named `name`, in order.
std::vector<Call> calls_named(const std::string &name);

std::map<std::string, std::vector<unsigned char>> &stored_data();
std::vector<Procedure> &procedures();
Display &display();
void set_tile_width(uint32_t width);

// Pixel region requests that fell outside their region or drawable (and did nothing).
int bad_requests();

}  // namespace fake_host

// The host's tile width and display preferences, as CONFIG gave them.
#include "connection.h"

using namespace libvorn;

extern "C" uint32_t vorn_tile_width(void) {
  return conn().tile_width;
}

// Pixels are mapped whole; there is no tile cache to size.
extern "C" void vorn_tile_cache_ntiles(uint32_t) {}

extern "C" const char *vorn_gtkrc(void) {
  return conn().has_gtkrc ? conn().gtkrc.c_str() : nullptr;
}

extern "C" double vorn_gamma(void) {
  return conn().gamma;
}

extern "C" int32_t vorn_install_cmap(void) {
  return conn().install_cmap;
}

extern "C" const unsigned char *vorn_color_cube(void) {
  return conn().color_cube;
}

// The gallery runs on its own, without the host: it answers the few host calls that the kit
// makes (display preferences, one drawable read through pixel regions) itself.
#pragma once

#include <vorn.h>

#include <string>

namespace gallery {

struct HostSettings {
  std::string style_file;  // empty: none
  double gamma = 1.0;
  int32_t install_cmap = 0;
  unsigned char color_cube[4] = {6, 6, 4, 24};
};

HostSettings &host_settings();

// The drawable the thumbnail is made from: the image file, or a generated pattern when the
// path is empty. Returns null with a message on standard error when the file cannot be read.
HostDrawable *load_drawable(const std::string &path);

}  // namespace gallery

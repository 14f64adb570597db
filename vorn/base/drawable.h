// drawable.h: an image's one drawable in shared memory: its pixels, its shadow and the
// selection, and the merge of the shadow inside the selection. The loaders fill it, the run
// conversation serves it to the plug-in.
#pragma once

#include <cstdint>
#include <string>

#include "fd.h"

namespace vorn {

// Within one run the image is id 1 and its one drawable id 2, so that a record a plug-in
// stores after a run on one image carries those ids.
inline constexpr int32_t kImageId = 1;
inline constexpr int32_t kDrawableId = 2;

// A memfd and its read-write mapping in the host.
struct PixelMemory {
  wire::UniqueFd fd;
  uint8_t *data = nullptr;
  uint64_t bytes = 0;
  PixelMemory() = default;
  PixelMemory(PixelMemory &&) = delete;
  ~PixelMemory();
  void release();
};

struct Rect {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

struct Image {
  uint32_t width = 0, height = 0, bpp = 0;  // bpp 3 (RGB) or 4 (RGBA), rows packed
  PixelMemory pixels;
  PixelMemory shadow;
  // The shadow holds a copy of the pixels already (a loader wrote it beside them); whatever
  // changes the pixels after loading takes a new shadow and clears this.
  bool shadow_is_copy = false;
  bool has_selection = false;
  Rect selection;  // the whole drawable when there is none
};

// What the pixel memory of an image of WIDTH x HEIGHT x BPP is, for a message: "8000 x 8000
// RGB, 183 MiB of pixels".
std::string pixel_memory_words(uint32_t width, uint32_t height, uint32_t bpp);

// "not enough memory FOR_WHAT (8000 x 8000 RGB, 183 MiB of pixels): Cannot allocate memory",
// the reason ERROR's words: what a run short of memory says, whichever step fell short.
std::string memory_shortage(const Image &image, const std::string &for_what, int error);

// Takes image.pixels for image.width x height x bpp bytes: shared memory that only the host
// writes. The loaders decode into it.
bool make_drawable_memory(Image &image, std::string &error);

// Takes image.shadow, as many bytes as image.pixels, without filling it.
bool make_shadow_memory(Image &image, std::string &error);

// Makes the shadow, a second memfd that starts as a copy of the pixels (the memory is taken
// unless a loader took it already, and the copy made unless a loader made it).
bool make_shadow(Image &image, std::string &error);

// A descriptor of the pixels that only reads, for the plug-in.
wire::UniqueFd read_only_fd(const PixelMemory &memory);

// Copies the shadow into the pixels inside the selection only.
void merge_shadow(Image &image);

}  // namespace vorn

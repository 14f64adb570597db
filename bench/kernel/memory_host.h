// The host calls of the drawable pass over one drawable in plain memory, in this process:
// the pass as it runs without a host process or shared memory, for measuring the pass alone.
#pragma once

#include <cstdint>
#include <vector>

namespace memory_host {

// Makes the drawable that vorn_drawable_get(2) returns: its pixels and a shadow, both
// width * height * bpp bytes, no selection.
void set_drawable(uint32_t width, uint32_t height, uint32_t bpp, bool has_alpha,
                  std::vector<unsigned char> pixels);

// The shadow as the pass left it.
const std::vector<unsigned char> &shadow();

}  // namespace memory_host

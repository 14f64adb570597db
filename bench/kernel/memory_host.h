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

// Milliseconds from the last vorn_progress_init to the following vorn_drawable_merge_shadow:
// the rows of the pass, the span that the host program reports as its pass time.
double rows_ms();

}  // namespace memory_host

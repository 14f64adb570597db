// prefault.h: the pages of a fresh drawable and of its shadow taken on another core while a
// decoder writes the drawable's rows, so that neither the decoder nor make_shadow pays the
// first touches of the shared memory.
#pragma once

#include <cstdint>
#include <thread>

#include "base/drawable.h"

namespace vorn {

// Faults in pages for writing without changing what they hold, so that it may run beside a
// writer of the same memory. Only a speed-up: where the kernel lacks it, nothing happens.
void populate(uint8_t *data, uint64_t bytes);

// Starts a thread that populates image.pixels (ahead of the decoder) and then makes and
// populates image.shadow (make_shadow then only fills it; when it could not be made here,
// make_shadow tries again and says why). The thread ends before the returned object goes:
// the pixels must not be released before then.
std::jthread prepare_pages(Image &image);

}  // namespace vorn

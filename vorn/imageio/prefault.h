// prefault.h: the pages of a fresh drawable and of its shadow taken on another core while a
// decoder writes the drawable's rows, so that neither the decoder nor make_shadow pays the
// first touches of the shared memory.
#pragma once

#include <cstdint>
#include <stop_token>
#include <thread>

#include "base/drawable.h"

namespace vorn {

// Faults in pages for writing without changing what they hold, so that it may run beside a
// writer of the same memory. Only a speed-up: where the kernel lacks it, nothing happens.
// In pieces, so that a decoder that stops (Ctrl-C, a damaged file) does not wait for it.
void populate(uint8_t *data, uint64_t bytes, std::stop_token stop);

// Starts a thread that populates image.pixels (ahead of the decoder) and, beside it, makes
// and populates image.shadow (make_shadow then only fills it; when it could not be made
// here, make_shadow tries again and says why). Join it after a decode that went well (all
// of it); a decode that failed lets it go out of scope, which asks it to stop and waits.
// The pixels must not be released before it ended.
std::jthread prepare_pages(Image &image);

}  // namespace vorn

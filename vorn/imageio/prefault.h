// prefault.h: the pages of a fresh drawable and of its shadow taken on another core while a
// decoder writes the drawable's rows, so that neither the decoder nor make_shadow pays for
// them.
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

// The pages of a file allocated without mapping them (fallocate): no page-table work, and
// no lock that a decoder's threads need. In pieces, as populate.
void allocate(const PixelMemory &memory, std::stop_token stop);

// How the pages of the drawable and its shadow are prepared: mapped into the host's page
// tables (populate: a decoder writing on one thread, and make_shadow, then take no page
// faults), or only allocated (a decoder writing on many threads, and make_shadow's threads,
// take the faults side by side, while populate's hold on the address space would stall the
// decoder's threads' own allocations).
enum class PagePreparation { mapped, allocated };

// Starts a thread that prepares image.pixels' pages ahead of the decoder and, beside it,
// makes image.shadow (unless the loader made it) and prepares its pages (make_shadow then only
// fills it; when it could not be made here, make_shadow tries again and says why). Join it after a
// decode that went well (all of it); a decode that failed lets it go out of scope, which asks it to
// stop and waits. The pixels must not be released before it ended.
std::jthread prepare_pages(Image &image, PagePreparation how);

}  // namespace vorn

// populate.h: a mapping's page tables filled ahead of the pass that reads or writes it.
#pragma once

#include <cstdint>
#include <thread>

namespace libvorn {

enum class Access { READ, WRITE };

// Fills the page tables of [data, data + bytes) from its start, piece by piece, on a thread
// of its own, for reading or for writing. The caller goes on at once: a pass that walks the
// mapping from its start finds its pages present instead of taking a fault on each, and a
// pass that overtakes the thread faults the rest in itself. An empty thread when none can be
// had, or when the kernel cannot populate. Stopped (and joined) before the mapping goes.
std::jthread populate_ahead(uint8_t *data, uint64_t bytes, Access access);

}  // namespace libvorn

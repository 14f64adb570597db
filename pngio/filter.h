// PNG row filters (type byte, then the filtered bytes) and the per-row adaptive choice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "pngio.h"

namespace pngio::detail {

// Filters ROW against PRIOR (the unfiltered row above, all zeros for the first row) with BPP
// bytes per pixel into OUT, which holds 1 + row.size() bytes. SCRATCH, of the same size, is
// used by the adaptive choice only.
void filter_row(std::span<const uint8_t> row, std::span<const uint8_t> prior, unsigned bpp,
                Filter filter, std::span<uint8_t> out, std::span<uint8_t> scratch);

}  // namespace pngio::detail

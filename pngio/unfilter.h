// Undoing the PNG row filters: one row of filtered bytes into pixels, with vector code
// (SSE4.1) where the processor has it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pngio::detail {

// Unfilters N bytes of SRC (a row without its type byte) filtered with TYPE against PRIOR
// (the unfiltered row above, zeros for the first row) into DST, with BPP bytes per pixel
// (3 or 4). False when TYPE is not a filter type.
bool unfilter_row(uint8_t type, const uint8_t *src, const uint8_t *prior, uint8_t *dst, size_t n,
                  unsigned bpp);

// The same in plain C for any BPP from 1 to 8: the reference the vector code matches.
bool unfilter_row_plain(uint8_t type, const uint8_t *src, const uint8_t *prior, uint8_t *dst,
                        size_t n, unsigned bpp);

}  // namespace pngio::detail

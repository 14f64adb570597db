// A band of MCU rows cut out of a scan without restart markers, as a JPEG of its own that a
// plain decoder reads: the scan's header, then the band's entropy-coded bits moved to start
// on a byte.
#pragma once

#include <span>

#include "entropy_index.h"
#include "jpegio.h"
#include "stream.h"

namespace jpegio::detail {

// STREAM's header with its frame height set to HEIGHT, then the bits of DATA (unstuffed, as
// index_mcu_rows reads it) from FROM.bit to TO.bit, stuffed again, then an end marker.
// With PRELUDE (a band that does not start the scan), the bits begin with one MCU row of flat
// blocks whose DC differences bring each component's predictor to FROM.dc; HEIGHT counts
// that row. It needs prelude_codable(LAYOUT, FROM).
Bytes assemble_bit_band(const Stream &stream, const ScanLayout &layout,
                        std::span<const uint8_t> data, const RowStart &from, const RowStart &to,
                        bool prelude, uint32_t height);

// Whether the file's tables have codes for the prelude to FROM: a DC difference of each
// predictor's size, a difference of 0, and an end of block.
bool prelude_codable(const ScanLayout &layout, const RowStart &from);

}  // namespace jpegio::detail

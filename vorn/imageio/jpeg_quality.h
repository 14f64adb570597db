// jpeg_quality.h: the quality a JPEG was written at, estimated from its quantisation tables.
#pragma once

#include <cstdint>
#include <span>

namespace vorn {

// The quality (1 to 100) whose standard tables, scaled as libjpeg scales them, come closest
// to the file's tables (jpegio's estimate_quality); 0 when the bytes are no JPEG jpegio
// reads.
int estimate_jpeg_quality(std::span<const uint8_t> jpeg);

}  // namespace vorn

// jpeg_quality.h: the quality a JPEG was written at, estimated from its quantisation tables.
#pragma once

#include <cstdint>
#include <span>

namespace vorn {

// The quality (1 to 100) whose standard tables, scaled as libjpeg scales them, come closest
// to the file's luminance table (and chrominance table, when there is one); 0 when the
// bytes hold no quantisation table.
int estimate_jpeg_quality(std::span<const uint8_t> jpeg);

}  // namespace vorn

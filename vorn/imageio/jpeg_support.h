// jpeg_support.h: which sound JPEGs vorn cannot read, and why. libjpeg (with the 8-bit
// samples of its interface) and the drawable take baseline, extended and progressive DCT
// coding of 8-bit samples with 1 (grey), 3 (colour) or 4 (CMYK) components; libjpeg's own
// words for the rest ("Unsupported JPEG data precision 12") would read as a damaged file.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vorn {

// What of the JPEG's frame header (SOFn) vorn cannot read ("12-bit JPEG samples (only 8-bit
// JPEGs are read)"), or "" when it can read it, or when the stream holds no frame header
// before its first scan (the decoder then says what is wrong).
std::string jpeg_unsupported(std::span<const uint8_t> jpeg);

}  // namespace vorn

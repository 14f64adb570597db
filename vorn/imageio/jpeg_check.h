// jpeg_check.h: whether a JPEG stream is whole. gdk-pixbuf's JPEG loader keeps libjpeg's
// warnings to itself and pads a cut or corrupt scan with grey; this decodes the stream once
// more, at an eighth of the size, to hear them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vorn {

// libjpeg's first warning or error on the stream ("Premature end of JPEG file", "Corrupt
// JPEG data: ..."), or "" when it decodes cleanly.
std::string jpeg_stream_fault(std::span<const uint8_t> jpeg);

}  // namespace vorn

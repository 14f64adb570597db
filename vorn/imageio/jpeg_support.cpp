/*
 * Walks a JPEG's marker segments to the first frame header and words the reason it cannot be
 * decoded, if there is one. The coding process is judged from the marker, then precision and
 * component count from the payload; the first mismatch gives the text.
 */
#include "jpeg_support.h"

#include <jpeglib.h>

#include "segments.h"

namespace vorn {

namespace {

// SOF0 to SOF15, as the standard numbers the frame markers 0xFFC0 to 0xFFCF.
std::string frame_name(uint8_t marker) {
  return "SOF" + std::to_string(marker - 0xc0);
}

// The coding process of a frame marker that vorn cannot decode, or nullptr.
const char *unsupported_process(uint8_t marker) {
  switch (marker) {
    case 0xc3:
    case 0xcb:
      return "lossless JPEG coding";
    case 0xc5:
    case 0xc6:
    case 0xcd:
    case 0xce:
      return "hierarchical JPEG coding";
    case 0xc7:
    case 0xcf:
      return "lossless hierarchical JPEG coding";
#ifndef D_ARITH_CODING_SUPPORTED
    // Refused only when jpeglib.h does not define arithmetic decoding support; otherwise both
    // reach the default and pass.
    case 0xc9:
    case 0xca:
      return "arithmetic-coded JPEG (this libjpeg reads Huffman coding only)";
#endif
    default:
      return nullptr;
  }
}

}  // namespace

std::string jpeg_unsupported(std::span<const uint8_t> jpeg) {
  std::string why;
  jpegio::for_each_segment(jpeg, [&](const jpegio::MarkerSegment &segment) {
    const uint8_t m = segment.marker;
    if (!jpegio::is_frame_marker(m)) return true;
    // Precision is byte 0, height and width are bytes 1 to 4 and the component count is byte 5,
    // hence six.
    if (segment.payload.size() < 6) return false;  // the decoder's to say
    if (const char *process = unsupported_process(m)) {
      why = std::string(process) + " (" + frame_name(m) +
            "; only sequential and progressive DCT-coded JPEGs are read)";
    } else if (const unsigned precision = segment.payload[0]; precision != 8) {
      why = std::to_string(precision) + "-bit JPEG samples (only 8-bit JPEGs are read)";
    } else if (const unsigned components = segment.payload[5];
               components != 1 && components != 3 && components != 4) {
      why = "a JPEG of " + std::to_string(components) +
            " colour components (only 1 for grey, 3 for colour or 4 for CMYK are read)";
    }
    // Ends the walk at this frame header; why is still empty if no check objected.
    return false;
  });
  return why;
}

}  // namespace vorn

#include "jpeg_support.h"

#include <jpeglib.h>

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
    case 0xc9:
    case 0xca:
      return "arithmetic-coded JPEG (this libjpeg reads Huffman coding only)";
#endif
    default:
      return nullptr;
  }
}

bool is_frame_marker(uint8_t m) {
  return m >= 0xc0 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc;
}

}  // namespace

std::string jpeg_unsupported(std::span<const uint8_t> jpeg) {
  if (jpeg.size() < 4 || jpeg[0] != 0xff || jpeg[1] != 0xd8) return "";
  for (size_t at = 2; at + 4 <= jpeg.size();) {
    if (jpeg[at] != 0xff) return "";  // not a marker where one should be: the decoder's to say
    const uint8_t m = jpeg[at + 1];
    if (m == 0xff) {  // fill byte
      ++at;
      continue;
    }
    if (m == 0x01 || (m >= 0xd0 && m <= 0xd8)) {  // markers without a length
      at += 2;
      continue;
    }
    if (m == 0xda || m == 0xd9) return "";  // a scan or the end before any frame header
    const size_t length = size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
    if (is_frame_marker(m)) {
      if (length < 8 || at + 2 + length > jpeg.size()) return "";
      if (const char *process = unsupported_process(m)) {
        return std::string(process) + " (" + frame_name(m) +
               "; only sequential and progressive DCT-coded JPEGs are read)";
      }
      const unsigned precision = jpeg[at + 4], components = jpeg[at + 9];
      if (precision != 8) {
        return std::to_string(precision) + "-bit JPEG samples (only 8-bit JPEGs are read)";
      }
      if (components != 1 && components != 3 && components != 4) {
        return "a JPEG of " + std::to_string(components) +
               " colour components (only 1 for grey, 3 for colour or 4 for CMYK are read)";
      }
      return "";
    }
    at += 2 + length;
  }
  return "";
}

}  // namespace vorn

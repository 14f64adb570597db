// A JPEG's marker segments before its first scan, walked on the file's bytes: what the host
// reads of a file (its frame, its ICC chunks) before any decoder sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace jpegio {

struct MarkerSegment {
  uint8_t marker = 0;                // the code after 0xFF: 0xC0 for SOF0, 0xE2 for APP2, ...
  size_t at = 0;                     // where its 0xFF stands in the file
  size_t size = 0;                   // with its marker and length bytes
  std::span<const uint8_t> payload;  // after the length bytes
};

// Whether MARKER starts a frame header (SOF0 to SOF15; not DHT, JPG or DAC).
constexpr bool is_frame_marker(uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Calls EACH for every segment with a length, in file order, from the start of the image up
// to its first scan or end marker, while EACH returns true. Fill bytes and markers without a
// length are stepped over. Stops without a word at bytes that are no JPEG, at something that
// is not a marker where one should be, and at a segment longer than the file: the decoder
// says what is wrong with such a file.
void for_each_segment(std::span<const uint8_t> file,
                      const std::function<bool(const MarkerSegment &)> &each);

}  // namespace jpegio

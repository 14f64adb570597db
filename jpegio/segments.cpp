/*
 * Walks a JPEG's marker segments by their length fields alone and hands the caller views into its
 * own bytes, so nothing is copied or decoded.
 */
#include "segments.h"

namespace jpegio {

void for_each_segment(std::span<const uint8_t> file,
                      const std::function<bool(const MarkerSegment &)> &each) {
  if (file.size() < 4 || file[0] != 0xFF || file[1] != 0xD8) return;
  for (size_t at = 2; at + 4 <= file.size();) {
    if (file[at] != 0xFF) return;
    const uint8_t marker = file[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // no length
      at += 2;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return;  // the first scan, or the end
    // The big-endian length counts its own two bytes: 00 10 gives a payload of 14 and a step of
    // 18.
    const size_t length = size_t{file[at + 2]} << 8 | file[at + 3];
    if (length < 2 || at + 2 + length > file.size()) return;
    if (!each({marker, at, 2 + length, file.subspan(at + 4, length - 2)})) return;
    at += 2 + length;
  }
}

}  // namespace jpegio

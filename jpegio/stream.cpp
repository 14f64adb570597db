/*
 * Cuts a JPEG into its header segments and the runs of entropy-coded bytes between restart
 * markers, and writes such pieces back out as one JPEG. Splitting walks the segments up to SOS,
 * then scans the coded data for markers; the intervals it returns are views into the input, so
 * that buffer must outlive the Stream. Assembly numbers the restart markers afresh, so the
 * intervals given need not begin with the file's first.
 */
#include "stream.h"

#include <cstring>

namespace jpegio::detail {
namespace {

constexpr uint8_t kSof0 = 0xC0, kSof1 = 0xC1, kSos = 0xDA, kEoi = 0xD9, kRst0 = 0xD0, kApp0 = 0xE0,
                  kApp14 = 0xEE, kCom = 0xFE;

bool kept_in_header(uint8_t code) {
  if (code == kCom) return false;
  if (code >= kApp0 && code <= kApp0 + 15) return code == kApp0 || code == kApp14;
  return true;
}

}  // namespace

std::optional<Stream> split_stream(std::span<const uint8_t> file, bool keep_metadata) {
  if (file.size() < 4 || file[0] != 0xFF || file[1] != 0xD8) return std::nullopt;
  Stream stream;
  stream.header = {0xFF, 0xD8};
  size_t at = 2;
  bool frame = false;
  for (;;) {
    if (at + 4 > file.size() || file[at] != 0xFF) return std::nullopt;
    const uint8_t code = file[at + 1];
    // The length counts its own two bytes but not the marker's, hence the minimum of 2 and the
    // step of 2 + length.
    const size_t length = size_t{file[at + 2]} << 8 | file[at + 3];
    if (length < 2 || at + 2 + length > file.size()) return std::nullopt;
    if (code == kSof0 || code == kSof1) {
      if (frame || length < 8) return std::nullopt;
      frame = true;
      // Marker, length and precision take 2 + 2 + 1 bytes before the height. Counted from
      // header.size(), not from at, because dropped segments make the two differ.
      stream.frame_height = stream.header.size() + 5;
    } else if (code >= 0xC2 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) {
      return std::nullopt;  // progressive, lossless, arithmetic: not split here
    }
    if (keep_metadata || kept_in_header(code))
      stream.header.insert(stream.header.end(), file.begin() + static_cast<ptrdiff_t>(at),
                           file.begin() + static_cast<ptrdiff_t>(at + 2 + length));
    at += 2 + length;
    if (code == kSos) break;
  }
  if (!frame) return std::nullopt;
  // Entropy-coded data stuffs every 0xFF with 0x00, so 0xFF and anything but 0x00 is a marker.
  size_t begin = at;
  unsigned next = 0;
  for (size_t i = at; i + 1 < file.size(); ++i) {
    // The last byte is left out of the search so that file[i + 1] stays within the file.
    const void *ff = std::memchr(file.data() + i, 0xFF, file.size() - 1 - i);
    if (ff == nullptr) break;
    i = static_cast<size_t>(static_cast<const uint8_t *>(ff) - file.data());
    if (file[i + 1] == 0x00) continue;
    const uint8_t code = file[i + 1];
    if (code == kEoi) {
      stream.intervals.push_back(file.subspan(begin, i - begin));
      return stream;
    }
    // The codes cycle from D0 to D7; a gap or a repeat means an interval is missing or misplaced,
    // so the split is given up.
    if (code != kRst0 + next) return std::nullopt;
    stream.intervals.push_back(file.subspan(begin, i - begin));
    next = (next + 1) % 8;
    begin = i + 2;
    ++i;
  }
  return std::nullopt;
}

void assemble_stream(const Stream &stream, std::span<const std::span<const uint8_t>> intervals,
                     uint32_t height, const Sink &sink) {
  // Patched in a copy, so one Stream can be assembled again with another height.
  Bytes header = stream.header;
  header[stream.frame_height] = static_cast<uint8_t>(height >> 8);
  header[stream.frame_height + 1] = static_cast<uint8_t>(height);
  sink(header);
  for (size_t i = 0; i < intervals.size(); ++i) {
    if (i > 0) {
      // Interval 1 is preceded by D0, interval 8 by D7 and interval 9 by D0 again.
      const uint8_t marker[] = {0xFF, static_cast<uint8_t>(kRst0 + (i - 1) % 8)};
      sink(marker);
    }
    sink(intervals[i]);
  }
  static constexpr uint8_t kEnd[] = {0xFF, kEoi};
  sink(kEnd);
}

}  // namespace jpegio::detail

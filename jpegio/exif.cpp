// The Orientation tag of an EXIF block, read and rewritten with every offset checked: the
// block comes from the file and may point anywhere.
#include <cstddef>
#include <optional>

#include "jpegio.h"

namespace jpegio {
namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kTypeShort = 3;

struct Tiff {
  std::span<const uint8_t> bytes;
  bool big_endian = false;

  std::optional<uint32_t> u16(size_t at) const {
    // Subtracting only once AT is known to lie inside the buffer keeps the difference from
    // wrapping, so an offset far past the end fails too.
    if (at > bytes.size() || bytes.size() - at < 2) return std::nullopt;
    return big_endian ? uint32_t(bytes[at]) << 8 | bytes[at + 1]
                      : uint32_t(bytes[at + 1]) << 8 | bytes[at];
  }
  std::optional<uint32_t> u32(size_t at) const {
    // The halves swap places with the byte order: big-endian has the high one first, little-endian
    // two bytes later.
    const auto high = u16(big_endian ? at : at + 2), low = u16(big_endian ? at + 2 : at);
    if (!high || !low) return std::nullopt;
    return *high << 16 | *low;
  }
};

// Where the Orientation value's two bytes sit in EXIF, and whether they are big-endian.
struct Location {
  size_t at = 0;
  bool big_endian = false;
};

std::optional<Location> find_orientation(std::span<const uint8_t> exif) {
  if (exif.size() < 8) return std::nullopt;
  Tiff tiff{exif, false};
  if (exif[0] == 'M' && exif[1] == 'M')
    tiff.big_endian = true;
  else if (exif[0] != 'I' || exif[1] != 'I')
    return std::nullopt;
  if (tiff.u16(2) != 42u) return std::nullopt;
  const auto ifd = tiff.u32(4);
  if (!ifd) return std::nullopt;
  const auto entries = tiff.u16(*ifd);
  if (!entries) return std::nullopt;
  for (uint32_t i = 0; i < *entries; ++i) {
    // Entries of 12 bytes follow the two-byte count: with the IFD at 8, entry 1 starts at 8 + 2 +
    // 12 = 22 and its value at 30.
    const size_t entry = size_t{*ifd} + 2 + size_t{i} * 12;
    const auto tag = tiff.u16(entry), type = tiff.u16(entry + 2), count = tiff.u32(entry + 4);
    // Reading the value's first two bytes here means that a returned Location is always readable,
    // which exif_orientation relies on when it dereferences u16 unchecked.
    if (!tag || !type || !count || !tiff.u16(entry + 8)) return std::nullopt;
    if (*tag != kOrientationTag) continue;
    if (*type != kTypeShort || *count != 1) return std::nullopt;
    return Location{entry + 8, tiff.big_endian};
  }
  return std::nullopt;
}

}  // namespace

unsigned exif_orientation(std::span<const uint8_t> exif) {
  const auto location = find_orientation(exif);
  if (!location) return 0;
  const unsigned value = *Tiff{exif, location->big_endian}.u16(location->at);
  return value >= 1 && value <= 8 ? value : 0;
}

bool set_exif_orientation(std::span<uint8_t> exif, unsigned orientation) {
  const auto location = find_orientation(exif);
  if (orientation < 1 || orientation > 8 || !location) return false;
  // Both bytes are written, so an old out-of-range value leaves nothing behind: 6 becomes 00 06 in
  // big-endian order, 06 00 in little-endian.
  exif[location->at + (location->big_endian ? 0 : 1)] = 0;
  exif[location->at + (location->big_endian ? 1 : 0)] = static_cast<uint8_t>(orientation);
  return true;
}

}  // namespace jpegio

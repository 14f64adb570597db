/*
 * Translates between the payloads of JPEG marker segments and the fields of Metadata, in both
 * directions. On reading, take_marker is called once per saved marker, strips the identifier and
 * stores the rest, but only collects ICC chunks; assemble_icc must run after the last marker to
 * check and join them. On writing, segments_of puts the identifiers back and cuts the ICC profile
 * into numbered chunks that assemble_icc would accept. Both directions share the identifier
 * constants, so a change to one affects reading and writing alike.
 */
#include "markers.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "guard.h"

namespace jpegio::detail {
namespace {

// The lengths are explicit because the identifiers contain NULs, where a string_view built from
// the bare literal would end: this one would shrink from 6 bytes to 4.
constexpr std::string_view kExif{"Exif\0\0", 6};
constexpr std::string_view kXmp{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view kIcc{"ICC_PROFILE\0", 12};
constexpr std::string_view kIptc{"Photoshop 3.0\0", 14};
// A segment's length field counts itself: 65535 - 2 bytes of payload at most.
constexpr size_t kMaxPayload = 65533;
// The 2 bytes are the chunk's sequence number and count, which leaves 65533 - 12 - 2 = 65519 bytes
// of profile per segment.
constexpr size_t kMaxIccChunk = kMaxPayload - kIcc.size() - 2;

bool starts_with(std::span<const uint8_t> payload, std::string_view id) {
  return payload.size() >= id.size() && std::memcmp(payload.data(), id.data(), id.size()) == 0;
}

void take_once(Bytes &slot, std::span<const uint8_t> payload, size_t skip) {
  // A marker with nothing after its identifier leaves the slot empty, so a later one can still
  // fill it.
  if (slot.empty()) slot.assign(payload.begin() + static_cast<ptrdiff_t>(skip), payload.end());
}

Segment with_id(int code, std::string_view id, std::span<const uint8_t> body, const char *what,
                const std::string &name) {
  if (id.size() + body.size() > kMaxPayload)
    throw Error(name + ": the " + what + " block of " + std::to_string(body.size()) +
                " bytes does not fit in one JPEG marker (at most " +
                std::to_string(kMaxPayload - id.size()) + ")");
  Segment segment{code, Bytes(id.begin(), id.end())};
  segment.data.insert(segment.data.end(), body.begin(), body.end());
  return segment;
}

}  // namespace

void take_marker(int code, std::span<const uint8_t> payload, Metadata &metadata,
                 std::vector<IccChunk> &icc_chunks) {
  if (code == JPEG_APP0 + 1 && starts_with(payload, kExif)) {
    take_once(metadata.exif, payload, kExif.size());
  } else if (code == JPEG_APP0 + 1 && starts_with(payload, kXmp)) {
    take_once(metadata.xmp, payload, kXmp.size());
  } else if (code == JPEG_APP0 + 2 && starts_with(payload, kIcc) &&
             payload.size() >= kIcc.size() + 2) {
    // The chunk's data is a view into PAYLOAD, not a copy: the marker's memory must stay alive
    // until assemble_icc has joined the chunks.
    icc_chunks.push_back(
        {payload[kIcc.size()], payload[kIcc.size() + 1], payload.subspan(kIcc.size() + 2)});
  } else if (code == JPEG_APP0 + 13 && starts_with(payload, kIptc)) {
    take_once(metadata.iptc, payload, kIptc.size());
  } else if (code == JPEG_COM) {
    metadata.comments.emplace_back(payload.begin(), payload.end());
  }
}

Bytes assemble_icc(std::vector<IccChunk> chunks, const std::string &name) {
  if (chunks.empty()) return {};
  const unsigned count = chunks.front().count;
  const auto bad = [&](const std::string &why) {
    return Error(name + ": damaged ICC profile: " + why);
  };
  if (count == 0 || chunks.size() != count)
    throw bad(std::to_string(chunks.size()) + " chunks, but the first says " +
              std::to_string(count));
  std::sort(chunks.begin(), chunks.end(),
            [](const IccChunk &a, const IccChunk &b) { return a.sequence < b.sequence; });
  Bytes profile;
  for (unsigned i = 0; i < count; ++i) {
    if (chunks[i].count != count) throw bad("the chunks disagree on their count");
    // With the number of chunks already equal to COUNT, sorted numbers must run 1, 2, 3 and so on.
    // Numbers 1, 1, 3 fail at i = 1, where 2 is expected, so one test finds both gaps and repeats.
    if (chunks[i].sequence != i + 1)
      throw bad("chunk " + std::to_string(i + 1) + " of " + std::to_string(count) +
                " is missing or repeated");
    profile.insert(profile.end(), chunks[i].data.begin(), chunks[i].data.end());
  }
  return profile;
}

std::vector<Segment> segments_of(const Metadata &metadata, const std::string &name) {
  std::vector<Segment> segments;
  if (!metadata.exif.empty())
    segments.push_back(with_id(JPEG_APP0 + 1, kExif, metadata.exif, "EXIF", name));
  if (!metadata.xmp.empty())
    segments.push_back(with_id(JPEG_APP0 + 1, kXmp, metadata.xmp, "XMP", name));
  if (!metadata.icc.empty()) {
    // Rounds up: 65519 bytes make one chunk, 65520 make two, the second holding a single byte.
    const size_t count = (metadata.icc.size() + kMaxIccChunk - 1) / kMaxIccChunk;
    // Sequence number and count are written as one byte each, so a larger count would be cut off
    // by the casts below.
    if (count > 255)
      throw Error(name + ": the ICC profile of " + std::to_string(metadata.icc.size()) +
                  " bytes is too large for JPEG (at most " + std::to_string(255 * kMaxIccChunk) +
                  ")");
    for (size_t i = 0; i < count; ++i) {
      const size_t at = i * kMaxIccChunk;
      const size_t size = std::min(kMaxIccChunk, metadata.icc.size() - at);
      Segment segment{JPEG_APP0 + 2, Bytes(kIcc.begin(), kIcc.end())};
      segment.data.push_back(static_cast<uint8_t>(i + 1));
      segment.data.push_back(static_cast<uint8_t>(count));
      segment.data.insert(segment.data.end(), metadata.icc.begin() + static_cast<ptrdiff_t>(at),
                          metadata.icc.begin() + static_cast<ptrdiff_t>(at + size));
      segments.push_back(std::move(segment));
    }
  }
  if (!metadata.iptc.empty())
    segments.push_back(with_id(JPEG_APP0 + 13, kIptc, metadata.iptc, "IPTC", name));
  // Comments have no identifier, so each may use the full 65533 bytes; an empty one still gets its
  // segment.
  for (const Bytes &comment : metadata.comments)
    segments.push_back(with_id(JPEG_COM, {}, comment, "comment", name));
  return segments;
}

}  // namespace jpegio::detail

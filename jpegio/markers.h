// The metadata markers: how each is recognised in a file and how each is written back.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "jpegio.h"

namespace jpegio::detail {

// One marker segment's code (JPEG_APP0 + n, JPEG_COM) and payload, identifier included.
struct Segment {
  int code = 0;
  Bytes data;
};

// Reads the payload of a saved marker into METADATA when it is one of those Metadata holds;
// ICC chunks are gathered into ICC_CHUNKS for assemble_icc.
struct IccChunk {
  unsigned sequence = 0;
  unsigned count = 0;
  std::span<const uint8_t> data;
};
void take_marker(int code, std::span<const uint8_t> payload, Metadata &metadata,
                 std::vector<IccChunk> &icc_chunks);

// The profile from its chunks, in sequence order. Throws "NAME: ..." when the chunks disagree
// on their count, repeat or miss a sequence number.
Bytes assemble_icc(std::vector<IccChunk> chunks, const std::string &name);

// METADATA as the segments to write after the frame's own markers, in the order EXIF, XMP,
// ICC, IPTC, comments. Throws "NAME: ..." when one is too large for its segment.
std::vector<Segment> segments_of(const Metadata &metadata, const std::string &name);

}  // namespace jpegio::detail

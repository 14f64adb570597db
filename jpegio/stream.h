// A baseline JPEG as its header and its restart intervals, and a JPEG assembled from a header
// and a run of intervals: the seams of the banded encoder and the parallel decoder.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "jpegio.h"

namespace jpegio::detail {

struct Stream {
  // The tables, frame and scan header: every segment up to the end of the (single) scan's
  // SOS, with or without the metadata segments (APP1..APP13, APP15 and COM; APP0 and APP14
  // say how to read the colours and stay). The frame's height is at frame_height.
  Bytes header;
  size_t frame_height = 0;
  // The entropy-coded data of each restart interval, without the markers between them.
  std::vector<std::span<const uint8_t>> intervals;
};

// FILE split so, or nothing when it is not one baseline or extended sequential scan with
// restart markers in order 0..7, 0..7, ... and an end marker right after it.
std::optional<Stream> split_stream(std::span<const uint8_t> file, bool keep_metadata);

// HEADER with its frame height set to HEIGHT, then INTERVALS with restart markers numbered
// from 0 between them, then an end marker.
void assemble_stream(const Stream &stream, std::span<const std::span<const uint8_t>> intervals,
                     uint32_t height, const Sink &sink);

}  // namespace jpegio::detail

// One JPEG encode of a band of rows, and the joining of bands encoded apart into one file.
#pragma once

#include <string>
#include <vector>

#include "jpegio.h"
#include "markers.h"

namespace jpegio::detail {

// The shape libjpeg gives a frame with these options: MCU size and restart interval.
struct FrameShape {
  uint32_t mcu_height = 8;
  uint32_t mcus_per_row = 1;
  uint32_t mcu_rows = 1;
};
FrameShape frame_shape(const ImageView &image, const EncodeOptions &options);

// Encodes ROWS rows of IMAGE from FIRST_ROW as a complete JPEG of that height, with SEGMENTS
// after the frame's own markers, into SINK.
void encode_band(const ImageView &image, uint32_t first_row, uint32_t rows,
                 const Metadata &metadata, const std::vector<Segment> &segments,
                 const EncodeOptions &options, const Sink &sink, const std::string &name);

// Joins whole-file encodes of consecutive bands (the first with every marker) into one JPEG
// of HEIGHT rows: the first band's header with the frame height patched, each band's entropy
// data with its restart markers renumbered to continue the sequence, a restart marker between
// bands, and one end marker. INTERVALS[i] is the number of restart intervals in band i.
void join_bands(const std::vector<Bytes> &bands, const std::vector<uint32_t> &intervals,
                uint32_t height, const Sink &sink, const std::string &name);

}  // namespace jpegio::detail

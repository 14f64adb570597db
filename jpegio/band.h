// One JPEG encode of a band of rows, and the joining of bands encoded apart into one file.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "jpegio.h"
#include "markers.h"
#include "stream.h"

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

// A whole-file encode of one band split into its header and restart intervals (stream.h),
// on the band's own thread: the scan for markers goes at every band's speed at once. The
// first band keeps every marker. INTERVALS is the number of restart intervals it must have.
Stream split_band(std::span<const uint8_t> band, bool first, uint32_t intervals,
                  const std::string &name);

// Joins the split encodes of consecutive bands into one JPEG of HEIGHT rows: the first band's
// header with the frame height patched, each band's entropy data with its restart markers
// renumbered to continue the sequence, a restart marker between bands, and one end marker.
void join_bands(const std::vector<Stream> &bands, uint32_t height, const Sink &sink);

}  // namespace jpegio::detail

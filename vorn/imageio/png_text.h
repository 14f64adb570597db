// png_text.h: a PNG's text chunks (tEXt, zTXt, iTXt), which go to a PNG output as they stand
// and to exiv2 for the metadata. A few kilobytes of zTXt can inflate to gigabytes, which
// other readers refuse (and an output would pass on), and exiv2 refuses the whole file for a
// compressed text that inflates past its own small limit.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

inline constexpr uint64_t kMaxPngText = uint64_t{8} << 20;
// What exiv2 inflates of a compressed text at most (with any keyword).
inline constexpr uint64_t kExiv2InflatesText = uint64_t{128} << 10;

// Whether exiv2 carries the text under keyword itself, as EXIF, IPTC, XMP or the comment.
bool exiv2_carries_png_text(std::string_view keyword);

struct PngText {
  std::string type, keyword;
  uint64_t size = 0;        // of the text, inflated
  bool at_least = false;    // the text is more than size - 1 bytes: inflating stopped there
  bool unmeasured = false;  // not inflated: the file's compressed text is too much in all
};

// Removes from png (a whole file, or its chunks without the image data) each text chunk
// whose text is more than max bytes, inflated where it is compressed (only the compressed
// ones where compressed_only), and each compressed one past the first 64 MiB that the
// file's compressed texts inflate to; what it removed, in file order.
std::vector<PngText> drop_png_text_over(std::vector<uint8_t> &png, uint64_t max,
                                        bool compressed_only);

// drop_png_text_over(png, kMaxPngText, false), said for a warning ("its zTXt chunk 'Comment'
// holds 16 MiB of text, more than the limit of 8 MiB; it is left out"); "" when it removed
// nothing.
std::string drop_oversized_png_text(std::vector<uint8_t> &png);

}  // namespace vorn

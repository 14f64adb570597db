// png_text.h: text chunks too large to carry. A PNG's text (tEXt, zTXt, iTXt) goes to a PNG
// output as it stands and to exiv2 for the metadata; a few kilobytes of zTXt can inflate to
// gigabytes, which other readers refuse (and the output would pass on).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorn {

inline constexpr uint64_t kMaxPngText = uint64_t{8} << 20;

// Removes each text chunk of the PNG whose text (inflated, where it is compressed) is more
// than kMaxPngText bytes, from png, a whole file or its chunks without the image data. Says
// what it removed, for a warning ("its zTXt chunk 'Comment' holds 16 MiB of text, more than
// the limit of 8 MiB; it is left out"), or "" when it removed nothing.
std::string drop_oversized_png_text(std::vector<uint8_t> &png);

}  // namespace vorn

#include "png_text.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace vorn {

namespace {

// Inflating stops here: the size said is then "more than" this.
constexpr uint64_t kMaxCounted = uint64_t{256} << 20;

uint32_t big_endian(const uint8_t *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// The bytes a zlib stream inflates to, up to a little past kMaxCounted; what it holds before
// a fault.
uint64_t inflated_size(std::span<const uint8_t> stream) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return 0;
  z.next_in = const_cast<Bytef *>(stream.data());
  z.avail_in = static_cast<uInt>(std::min<size_t>(stream.size(), UINT32_MAX));
  std::array<Bytef, 1 << 16> out;
  uint64_t size = 0;
  int rc = Z_OK;
  while (rc == Z_OK && size <= kMaxCounted) {
    z.next_out = out.data();
    z.avail_out = out.size();
    rc = inflate(&z, Z_NO_FLUSH);
    size += out.size() - z.avail_out;
    if (rc == Z_BUF_ERROR || (rc == Z_OK && z.avail_out == out.size())) break;
  }
  inflateEnd(&z);
  return size;
}

// The size of a text chunk's text (data is the chunk's data), and whether it is compressed.
uint64_t text_size(const char *type, std::span<const uint8_t> data, bool &compressed) {
  const auto nul = [&](size_t from) {
    auto at = std::find(data.begin() + static_cast<ptrdiff_t>(std::min(from, data.size())),
                        data.end(), 0);
    return static_cast<size_t>(at - data.begin());
  };
  compressed = false;
  const size_t keyword_end = nul(0);
  if (keyword_end >= data.size()) return 0;
  if (std::memcmp(type, "tEXt", 4) == 0) return data.size() - keyword_end - 1;
  if (std::memcmp(type, "zTXt", 4) == 0) {
    compressed = true;
    return keyword_end + 2 <= data.size() ? inflated_size(data.subspan(keyword_end + 2)) : 0;
  }
  // iTXt: keyword, compression flag and method, language, translated keyword, text.
  if (keyword_end + 3 > data.size()) return 0;
  compressed = data[keyword_end + 1] != 0;
  const size_t language_end = nul(keyword_end + 3);
  const size_t translated_end = nul(language_end + 1);
  if (translated_end >= data.size()) return 0;
  std::span<const uint8_t> text = data.subspan(translated_end + 1);
  return compressed ? inflated_size(text) : text.size();
}

std::string mib(uint64_t bytes) {
  char text[32];
  if (bytes % (1 << 20) == 0) {
    std::snprintf(text, sizeof text, "%llu MiB", static_cast<unsigned long long>(bytes >> 20));
  } else {
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
  }
  return text;
}

}  // namespace

bool exiv2_carries_png_text(std::string_view keyword) {
  static constexpr std::string_view kCarried[] = {"Raw profile type exif", "Raw profile type APP1",
                                                  "Raw profile type iptc", "Raw profile type xmp",
                                                  "XML:com.adobe.xmp",     "Description"};
  return std::find(std::begin(kCarried), std::end(kCarried), keyword) != std::end(kCarried);
}

std::vector<PngText> drop_png_text_over(std::vector<uint8_t> &png, uint64_t max,
                                        bool compressed_only) {
  constexpr size_t kSignature = 8;
  std::vector<PngText> dropped;
  for (size_t at = kSignature; at + 12 <= png.size();) {
    const uint32_t length = big_endian(png.data() + at);
    if (length > png.size() - at - 12) break;
    const char *type = reinterpret_cast<const char *>(png.data() + at + 4);
    const size_t whole = 12 + size_t{length};
    const bool text = std::memcmp(type, "tEXt", 4) == 0 || std::memcmp(type, "zTXt", 4) == 0 ||
                      std::memcmp(type, "iTXt", 4) == 0;
    bool compressed = false;
    const uint64_t size = text ? text_size(type, {png.data() + at + 8, length}, compressed) : 0;
    if (size <= max || (compressed_only && !compressed)) {
      at += whole;
      continue;
    }
    const char *keyword = type + 4;
    dropped.push_back({std::string(type, 4),
                       std::string(keyword, strnlen(keyword, std::min<size_t>(length, 79))), size});
    png.erase(png.begin() + static_cast<ptrdiff_t>(at),
              png.begin() + static_cast<ptrdiff_t>(at + whole));
  }
  return dropped;
}

std::string drop_oversized_png_text(std::vector<uint8_t> &png) {
  std::string said;
  for (const PngText &t : drop_png_text_over(png, kMaxPngText, false)) {
    said += std::string(said.empty() ? "its " : "; its ") + t.type + " chunk '" + t.keyword +
            "' holds " + (t.size > kMaxCounted ? "more than " + mib(kMaxCounted) : mib(t.size)) +
            " of text, more than the limit of " + mib(kMaxPngText) + "; it is left out";
  }
  return said;
}

}  // namespace vorn

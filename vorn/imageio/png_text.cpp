#include "png_text.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace vorn {

namespace {

// What is inflated to measure a file's compressed texts, in all: past it a compressed text
// is left out unmeasured (a small file of many zTXt chunks must not cost minutes).
constexpr uint64_t kMaxInflatedInAll = uint64_t{64} << 20;

uint32_t big_endian(const uint8_t *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// The bytes a zlib stream inflates to, or cap + 1 when that is more; what it holds before a
// fault.
uint64_t inflated_size(std::span<const uint8_t> stream, uint64_t cap) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return 0;
  z.next_in = const_cast<Bytef *>(stream.data());
  z.avail_in = static_cast<uInt>(std::min<size_t>(stream.size(), UINT32_MAX));
  std::array<Bytef, 1 << 16> out;
  uint64_t size = 0;
  int rc = Z_OK;
  while (rc == Z_OK && size <= cap) {
    z.next_out = out.data();
    z.avail_out = out.size();
    rc = inflate(&z, Z_NO_FLUSH);
    size += out.size() - z.avail_out;
    if (rc == Z_BUF_ERROR || (rc == Z_OK && z.avail_out == out.size())) break;
  }
  inflateEnd(&z);
  return std::min(size, cap + 1);
}

// Where a text chunk's text is (data is the chunk's data), and whether it is compressed;
// found is false for a chunk cut short.
struct TextField {
  bool found = false, compressed = false;
  std::span<const uint8_t> text;
};

TextField text_field(const char *type, std::span<const uint8_t> data) {
  const auto nul = [&](size_t from) {
    auto at = std::find(data.begin() + static_cast<ptrdiff_t>(std::min(from, data.size())),
                        data.end(), 0);
    return static_cast<size_t>(at - data.begin());
  };
  const size_t keyword_end = nul(0);
  if (keyword_end >= data.size()) return {};
  if (std::memcmp(type, "tEXt", 4) == 0) return {true, false, data.subspan(keyword_end + 1)};
  if (std::memcmp(type, "zTXt", 4) == 0) {
    if (keyword_end + 2 > data.size()) return {};
    return {true, true, data.subspan(keyword_end + 2)};
  }
  // iTXt: keyword, compression flag and method, language, translated keyword, text.
  if (keyword_end + 3 > data.size()) return {};
  const bool compressed = data[keyword_end + 1] != 0;
  const size_t language_end = nul(keyword_end + 3);
  const size_t translated_end = nul(language_end + 1);
  if (translated_end >= data.size()) return {};
  return {true, compressed, data.subspan(translated_end + 1)};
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
  // Deflate makes at most 1032 bytes of 2 bits (258 bytes a code of a length and distance):
  // a shorter stream cannot inflate past max, and is not inflated to see.
  constexpr uint64_t kMaxDeflateRatio = 1032;
  std::vector<PngText> dropped;
  uint64_t budget = kMaxInflatedInAll;
  size_t kept = kSignature;  // the chunks kept are moved up to here, in order
  size_t at = kSignature;
  while (at + 12 <= png.size()) {
    const uint32_t length = big_endian(png.data() + at);
    if (length > png.size() - at - 12) break;
    const char *type = reinterpret_cast<const char *>(png.data() + at + 4);
    const size_t whole = 12 + size_t{length};
    const bool text = std::memcmp(type, "tEXt", 4) == 0 || std::memcmp(type, "zTXt", 4) == 0 ||
                      std::memcmp(type, "iTXt", 4) == 0;
    const TextField field = text ? text_field(type, {png.data() + at + 8, length}) : TextField{};
    bool drop = false;
    if (field.found && !(compressed_only && !field.compressed)) {
      PngText t{std::string(type, 4),
                std::string(type + 4, strnlen(type + 4, std::min<size_t>(length, 79)))};
      if (!field.compressed) {
        t.size = field.text.size();
      } else if (field.text.size() * kMaxDeflateRatio <= max) {
        t.size = 0;  // cannot be over max
      } else if (budget < max) {
        t.unmeasured = true;  // whether it is over max is not known: left out
      } else {
        t.size = inflated_size(field.text, budget);
        t.at_least = t.size > budget;
        budget -= std::min(t.size, budget);
      }
      drop = t.unmeasured || t.size > max;
      if (drop) dropped.push_back(std::move(t));
    }
    if (!drop) {
      std::memmove(png.data() + kept, png.data() + at, whole);
      kept += whole;
    }
    at += whole;
  }
  // What follows the last whole chunk stays as it was.
  std::memmove(png.data() + kept, png.data() + at, png.size() - at);
  png.resize(kept + png.size() - at);
  return dropped;
}

std::string drop_oversized_png_text(std::vector<uint8_t> &png) {
  std::vector<std::string> said;
  std::vector<const PngText *> unmeasured;
  const std::vector<PngText> dropped = drop_png_text_over(png, kMaxPngText, false);
  for (const PngText &t : dropped) {
    if (t.unmeasured) {
      unmeasured.push_back(&t);
      continue;
    }
    said.push_back("its " + t.type + " chunk '" + t.keyword + "' holds " +
                   (t.at_least ? "more than " + mib(t.size - 1) : mib(t.size)) +
                   " of text, more than the limit of " + mib(kMaxPngText) + "; it is left out");
  }
  const std::string why =
      ": the file's compressed text inflates to more than " + mib(kMaxInflatedInAll) + " in all";
  if (unmeasured.size() == 1) {
    said.push_back("its " + unmeasured[0]->type + " chunk '" + unmeasured[0]->keyword +
                   "' is left out" + why);
  } else if (unmeasured.size() > 1) {
    said.push_back("its " + std::to_string(unmeasured.size()) +
                   " further compressed text chunks are left out" + why);
  }
  std::string text;
  for (const std::string &s : said) text += (text.empty() ? "" : "; ") + s;
  return text;
}

}  // namespace vorn

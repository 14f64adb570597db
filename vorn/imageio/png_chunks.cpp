/*
 * Reads, prunes and extends PNG data chunk by chunk, without decoding any pixels. A chunk is a
 * 4-byte length, a 4-byte type, the data and a 4-byte CRC, so each walk steps by 12 plus the
 * length and ends where a length runs past the data. New chunks go in directly behind the header,
 * so the one inserted last stands first. png_bit_depth doubles as the test for a usable header:
 * where it gives 0, the functions that insert chunks leave the buffer alone.
 */
#include "png_chunks.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>

#include "png_text.h"

namespace vorn {
namespace {

// kHeaderEnd is 33: the signature, then IHDR's length, type, 13 bytes of data and CRC.
constexpr size_t kSignature = 8, kHeaderEnd = 8 + 4 + 4 + 13 + 4;

uint32_t big_endian(const uint8_t *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

void put_big_endian(std::vector<uint8_t> &out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// The data of the first chunk of this type before the image data; empty span when none.
std::span<const uint8_t> find_chunk(std::span<const uint8_t> png, const char *type) {
  for (size_t at = kSignature; at + 12 <= png.size();) {
    const uint32_t length = big_endian(png.data() + at);
    // Compared by subtraction, which cannot wrap because the loop condition guarantees 12 bytes
    // from at.
    if (length > png.size() - at - 12) break;
    // A chunk with no data also gives an empty span, so callers that test empty() treat it as
    // absent.
    if (std::memcmp(png.data() + at + 4, type, 4) == 0) return png.subspan(at + 8, length);
    if (std::memcmp(png.data() + at + 4, "IDAT", 4) == 0) break;
    at += 12 + size_t{length};
  }
  return {};
}

// Reads size bytes at offset into out (appended); false when the file ends before them.
bool read_at(int fd, uint64_t offset, size_t size, std::vector<uint8_t> &out) {
  const size_t start = out.size();
  // Grown before reading: after a failure out keeps the added bytes, so its contents are of no use
  // then.
  out.resize(start + size);
  for (size_t done = 0; done < size;) {
    ssize_t n =
        pread(fd, out.data() + start + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Puts a chunk of type and data right after the header, where every ancillary chunk that
// must come before the palette and the image data may stand.
void insert_after_header(std::vector<uint8_t> &png, const char *type,
                         const std::vector<uint8_t> &data) {
  std::vector<uint8_t> chunk;
  put_big_endian(chunk, static_cast<uint32_t>(data.size()));
  chunk.insert(chunk.end(), type, type + 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  // The CRC covers type and data but not the length, hence the 4 bytes skipped.
  put_big_endian(chunk, static_cast<uint32_t>(
                            crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4))));
  // Needs at least kHeaderEnd bytes in png; both callers make sure through png_bit_depth.
  png.insert(png.begin() + kHeaderEnd, chunk.begin(), chunk.end());
}

}  // namespace

bool read_png_without_image_data(int fd, uint64_t size, std::vector<uint8_t> &skeleton) {
  static constexpr uint8_t kPng[kSignature] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  skeleton.clear();
  if (!read_at(fd, 0, kSignature, skeleton) || std::memcmp(skeleton.data(), kPng, 8) != 0) {
    return false;
  }
  std::vector<uint8_t> head;
  for (uint64_t at = kSignature;;) {
    head.clear();
    if (!read_at(fd, at, 8, head)) return false;
    const uint64_t chunk = 12 + uint64_t{big_endian(head.data())};
    // size must be the file's real size. This check keeps at from passing it, so the subtraction
    // stays valid on the next round.
    if (chunk > size - at) return false;
    // Of an IDAT chunk only the 8 bytes of length and type are read: one with 8192 bytes of data
    // moves at by 8204 and adds nothing to skeleton.
    if (std::memcmp(head.data() + 4, "IDAT", 4) != 0 && !read_at(fd, at, chunk, skeleton)) {
      return false;
    }
    at += chunk;
    // Tested after the copy, so IEND itself is in the skeleton. A file that ends without one fails
    // at the next read.
    if (std::memcmp(head.data() + 4, "IEND", 4) == 0) return true;
  }
}

std::vector<std::string> drop_damaged_chunks(std::vector<uint8_t> &png) {
  std::vector<std::string> dropped;
  if (png.size() < kSignature) return dropped;
  size_t kept = kSignature;
  size_t at = kSignature;
  while (at + 12 <= png.size()) {
    const uint32_t length = big_endian(png.data() + at);
    if (length > png.size() - at - 12) break;
    const uint8_t *type = png.data() + at + 4;
    const size_t whole = 12 + size_t{length};
    const uint32_t stored = big_endian(type + 4 + length);
    // A lowercase first letter (bit 0x20) marks a chunk decoders may ignore: tEXt has it, IHDR
    // does not. A damaged critical chunk stays in place, since the picture cannot be decoded
    // without it.
    const bool ancillary = (type[0] & 0x20) != 0 &&
                           std::all_of(type, type + 4, [](uint8_t c) { return std::isalpha(c); });
    if (ancillary && crc32(0, type, static_cast<uInt>(4 + length)) != stored) {
      dropped.emplace_back(reinterpret_cast<const char *>(type), 4);
    } else {
      // kept never passes at, so chunks only move down over bytes already examined; the ranges may
      // overlap, hence memmove.
      std::memmove(png.data() + kept, png.data() + at, whole);
      kept += whole;
    }
    at += whole;
  }
  // What follows the last whole chunk stays as it was, for the caller to judge.
  std::memmove(png.data() + kept, png.data() + at, png.size() - at);
  png.resize(kept + png.size() - at);
  return dropped;
}

std::string dropped_chunks_text(const std::vector<std::string> &types) {
  if (types.empty()) return "";
  std::string names;
  for (size_t k = 0; k < types.size(); ++k) {
    // Three types read as "tEXt, pHYs and gAMA", two as "tEXt and pHYs".
    names += (k == 0 ? "" : k + 1 == types.size() ? " and " : ", ") + types[k];
  }
  return types.size() == 1
             ? "its " + names + " chunk is left out: its checksum does not match its contents"
             : "its " + names + " chunks are left out: their checksums do not match their contents";
}

bool png_size(std::span<const uint8_t> png, uint64_t &width, uint64_t &height) {
  if (png_bit_depth(png) == 0) return false;
  width = big_endian(png.data() + 16);
  height = big_endian(png.data() + 20);
  return true;
}

uint32_t png_bit_depth(std::span<const uint8_t> png) {
  // Byte 24 follows IHDR's width at 16 and height at 20.
  return png.size() >= kHeaderEnd && std::memcmp(png.data() + 12, "IHDR", 4) == 0 ? png[24] : 0;
}

bool read_png_dpi(std::span<const uint8_t> png, double &x_dpi, double &y_dpi) {
  std::span<const uint8_t> phys = find_chunk(png, "pHYs");
  // Unit 1 is the metre; with any other the numbers give only an aspect ratio, not a resolution.
  if (phys.size() != 9 || phys[8] != 1) return false;
  x_dpi = big_endian(phys.data()) * 0.0254;
  y_dpi = big_endian(phys.data() + 4) * 0.0254;
  return x_dpi > 0 && y_dpi > 0;
}

void write_png_dpi(std::vector<uint8_t> &png, double x_dpi, double y_dpi) {
  if (png_bit_depth(png) == 0 || !find_chunk(png, "pHYs").empty()) return;
  std::vector<uint8_t> data;
  // 300 dpi is stored as 11811 pixels per metre, which read_png_dpi returns as 299.9994.
  put_big_endian(data, static_cast<uint32_t>(std::lround(x_dpi / 0.0254)));
  put_big_endian(data, static_cast<uint32_t>(std::lround(y_dpi / 0.0254)));
  data.push_back(1);  // metres
  insert_after_header(png, "pHYs", data);
}

std::vector<uint8_t> read_png_kept_chunks(std::span<const uint8_t> png) {
  std::vector<uint8_t> out;
  if (png_bit_depth(png) == 0) return out;
  // An embedded profile takes precedence, so sRGB is not kept beside it.
  const bool profile = !find_chunk(png, "iCCP").empty();
  // Unlike find_chunk, this walk goes on past IDAT, because text chunks may also follow the image
  // data.
  for (size_t at = kSignature; at + 12 <= png.size();) {
    const uint32_t length = big_endian(png.data() + at);
    if (length > png.size() - at - 12) break;
    const char *type = reinterpret_cast<const char *>(png.data() + at + 4);
    bool keep = std::memcmp(type, "gAMA", 4) == 0 || std::memcmp(type, "cHRM", 4) == 0 ||
                (!profile && std::memcmp(type, "sRGB", 4) == 0);
    if (std::memcmp(type, "tEXt", 4) == 0 || std::memcmp(type, "zTXt", 4) == 0 ||
        std::memcmp(type, "iTXt", 4) == 0) {
      const char *data = type + 4;
      // The keyword ends at a null; strnlen stops at the chunk's end if there is none.
      const std::string keyword(data, strnlen(data, length));
      keep = !exiv2_carries_png_text(keyword);  // exiv2 carries it (metadata.h)
    }
    if (keep) out.insert(out.end(), png.data() + at, png.data() + at + 12 + length);
    at += 12 + size_t{length};
  }
  return out;
}

void write_png_chunks(std::vector<uint8_t> &png, std::span<const uint8_t> chunks) {
  if (png_bit_depth(png) == 0) return;
  // The chunks go in as they are, CRCs included, so they must be whole. They must not point into
  // png, whose memory the insertion may move.
  png.insert(png.begin() + kHeaderEnd, chunks.begin(), chunks.end());
}

bool write_png_icc(std::vector<uint8_t> &png, std::span<const uint8_t> icc) {
  if (png_bit_depth(png) == 0 || !find_chunk(png, "iCCP").empty() ||
      !find_chunk(png, "sRGB").empty()) {
    return false;
  }
  // A keyword of 1 to 79 Latin-1 characters, a null, compression method 0, the zlib stream:
  // readers on libpng drop a profile whose keyword is empty.
  static constexpr char kName[] = "ICC profile";
  // sizeof counts the terminating null, so the zero pushed next is the compression method.
  std::vector<uint8_t> data(kName, kName + sizeof kName);
  data.push_back(0);
  uLongf packed = compressBound(static_cast<uLong>(icc.size()));
  const size_t at = data.size();
  data.resize(at + packed);
  if (compress2(data.data() + at, &packed, icc.data(), static_cast<uLong>(icc.size()), 9) != Z_OK) {
    return false;
  }
  // packed held the upper bound before compress2 and holds the real size after it.
  data.resize(at + packed);
  insert_after_header(png, "iCCP", data);
  return true;
}

}  // namespace vorn

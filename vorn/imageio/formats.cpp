/*
 * Explains from a file's raw bytes why it cannot be read or is damaged, in text meant for the
 * user. The fault checks return an empty string when they find nothing, which does not prove the
 * file sound. Multi-byte fields are read without bounds checks of their own, so each check tests
 * the length first.
 */
#include "formats.h"

#include "jpeg_check.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

namespace vorn {
namespace {

bool at(std::span<const uint8_t> bytes, size_t offset, const char *text) {
  size_t n = std::strlen(text);
  return bytes.size() >= offset + n && std::memcmp(bytes.data() + offset, text, n) == 0;
}

struct Missing {
  const char *format, *package;
};

// What the bytes look like, for the formats a Debian package adds a loader for.
Missing looks_like(std::span<const uint8_t> bytes) {
  // RIFF is a container other formats use too; bytes 4 to 7 hold its size, so the tag at 8
  // decides.
  if (at(bytes, 0, "RIFF") && at(bytes, 8, "WEBP")) return {"WebP", "webp-pixbuf-loader"};
  if (at(bytes, 4, "ftypavif") || at(bytes, 4, "ftypavis")) return {"AVIF", "libavif-gdk-pixbuf"};
  for (const char *brand : {"ftypheic", "ftypheix", "ftyphevc", "ftypmif1", "ftypmsf1"}) {
    if (at(bytes, 4, brand)) return {"HEIF/HEIC", "heif-gdk-pixbuf"};
  }
  if (at(bytes, 0, "<svg") || at(bytes, 0, "<?xml")) return {"SVG", "librsvg2-common"};
  return {nullptr, nullptr};
}

std::string readable_formats() {
  std::string names;
  GSList *formats = gdk_pixbuf_get_formats();
  for (GSList *l = formats; l; l = l->next) {
    gchar *name = gdk_pixbuf_format_get_name(static_cast<GdkPixbufFormat *>(l->data));
    names += (names.empty() ? "" : ", ") + std::string(name);
    g_free(name);
  }
  // Only the list is freed: the formats in it belong to gdk-pixbuf, while each name above was a
  // copy to free.
  g_slist_free(formats);
  return names;
}

}  // namespace

std::string unknown_format_text(std::span<const uint8_t> bytes) {
  std::string text = "not an image format this machine reads (it reads " + readable_formats() + ")";
  Missing m = looks_like(bytes);
  if (m.format) {
    text += "; it looks like " + std::string(m.format) + ", which the Debian package " + m.package +
            " adds";
  }
  return text;
}

std::string truncation_reason(const std::string &format, std::span<const uint8_t> bytes) {
  const size_t n = bytes.size();
  auto le32 = [&](size_t at) {
    return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
           uint32_t{bytes[at + 3]} << 24;
  };
  if (format == "jpeg") return jpeg_stream_fault(bytes);
  // The RIFF size leaves out its own first 8 bytes: a field of 1000 means a file of 1008. The sum
  // is made in 64 bits, as 0xFFFFFFFF + 8 would wrap to 7 in 32.
  if (format == "webp" && n >= 12 && uint64_t{le32(4)} + 8 > n) {
    return "the file has " + std::to_string(n) + " bytes; its header says " +
           std::to_string(uint64_t{le32(4)} + 8);
  }
  // BMP's size field counts the whole file, so nothing is added; extra bytes at the end are
  // accepted.
  if (format == "bmp" && n >= 6 && le32(2) > n) {
    return "the file has " + std::to_string(n) + " bytes; its header says " +
           std::to_string(le32(2));
  }
  return "";
}

std::string header_fault(std::span<const uint8_t> bytes) {
  // The size field read below ends at byte 18; a shorter file is left to the loader.
  if (!at(bytes, 0, "BM") || bytes.size() < 18) return "";
  auto le32 = [&](size_t k) {
    return uint32_t{bytes[k]} | uint32_t{bytes[k + 1]} << 8 | uint32_t{bytes[k + 2]} << 16 |
           uint32_t{bytes[k + 3]} << 24;
  };
  // The loader buffers everything before the pixels, and the header, as their sizes say.
  const uint32_t offset = le32(10), size = le32(14);
  if (offset > bytes.size()) {
    return "the BMP header puts its pixels at byte " + std::to_string(offset) +
           ", past the file's " + std::to_string(bytes.size()) + " bytes";
  }
  // The BMP header sizes there are: OS/2 1 and 2, Windows 3 and its extensions, 4 and 5.
  for (uint32_t known : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u}) {
    // The info header follows a 14-byte file header, so a size of 40 needs at least 54 bytes.
    // Matching a known size first also keeps the sum from overflowing.
    if (size == known) return size + 14 <= bytes.size() ? "" : "the BMP header is cut short";
  }
  return "the BMP header states a size of " + std::to_string(size) + " bytes, which no BMP has";
}

// Compares gdk-pixbuf's own format names; one not listed, such as "gif", gives false, so missing
// rows alone do not condemn it.
bool is_single_picture(const std::string &format) {
  return format == "jpeg" || format == "bmp" || format == "tiff" || format == "webp" ||
         format == "png" || format == "tga" || format == "pnm" || format == "qtif";
}

}  // namespace vorn

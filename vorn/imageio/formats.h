// formats.h: what this machine's gdk-pixbuf reads, and what to say of a file it does not.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vorn {

// "not an image format this machine reads (it reads png, jpeg, ...)", with the format the
// bytes look like and the Debian package whose loader would read it, when one is known.
std::string unknown_format_text(std::span<const uint8_t> bytes);

// Why a file whose loader reported nothing is still damaged: what libjpeg warned of a JPEG
// (jpeg_check.h), a WebP or BMP shorter than its header says; "" when nothing says so.
std::string truncation_reason(const std::string &format, std::span<const uint8_t> bytes);

// What is wrong with a header before any loader reads it, where a loader would believe it:
// gdk-pixbuf's BMP loader takes as much memory as the header's size and pixel offset say. "" when
// nothing is.
std::string header_fault(std::span<const uint8_t> bytes);

// Formats whose loader delivers every row of its one picture: fewer rows mean a cut stream.
bool is_single_picture(const std::string &format);

}  // namespace vorn

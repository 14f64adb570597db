// png_chunks.h: the resolution of a PNG file (its pHYs chunk), read from and written into the
// encoded bytes, its colour and text chunks carried, its profile (iCCP) written, and the
// size and bit depth its header states.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vorn {

// The PNG in fd (size bytes, read from its start with pread) without its image data: the
// signature and every chunk but IDAT, as they stand, which is all that its metadata, header
// and resolution need (pngio reads the image data from the same descriptor). False when
// the file is not a whole chain of chunks up to IEND (the caller then reads it whole and
// says what is wrong).
bool read_png_without_image_data(int fd, uint64_t size, std::vector<uint8_t> &skeleton);

// Removes every ancillary chunk whose checksum does not match its contents, as the decoder
// skips them, so that nothing reads or carries what the file did not keep intact. The
// types of those removed, in file order. Critical chunks stay: the decoder refuses them.
std::vector<std::string> drop_damaged_chunks(std::vector<uint8_t> &png);

// What load says of the chunks drop_damaged_chunks removed: "" for none.
std::string dropped_chunks_text(const std::vector<std::string> &types);

// The width and height the PNG's header states; false when the bytes hold no header.
bool png_size(std::span<const uint8_t> png, uint64_t &width, uint64_t &height);

// The bit depth of the PNG's header (1 to 16); 0 when the bytes hold no header.
uint32_t png_bit_depth(std::span<const uint8_t> png);

// The dots per inch of a pHYs chunk in metres; false when there is none.
bool read_png_dpi(std::span<const uint8_t> png, double &x_dpi, double &y_dpi);

// Inserts a pHYs chunk after the header of a PNG that has none.
void write_png_dpi(std::vector<uint8_t> &png, double x_dpi, double y_dpi);

// The chunks of a PNG that a PNG output carries as they are: its colour chunks (gAMA, cHRM,
// and sRGB unless an iCCP says more) and its text (tEXt, zTXt, iTXt: Title, Author,
// Software, ...) but for what exiv2 carries itself; whole (length, type, data, checksum), in
// file order; empty when there are none.
std::vector<uint8_t> read_png_kept_chunks(std::span<const uint8_t> png);

// Inserts whole chunks (as read_png_kept_chunks gives them) after a PNG's header.
void write_png_chunks(std::vector<uint8_t> &png, std::span<const uint8_t> chunks);

// Inserts an iCCP chunk holding icc, named, after the header of a PNG that has neither an
// iCCP nor an sRGB chunk; false when it was not inserted.
bool write_png_icc(std::vector<uint8_t> &png, std::span<const uint8_t> icc);

}  // namespace vorn

// libjpeg's input from bytes in memory, handed over in pieces shorter than libjpeg-turbo's
// fast Huffman path needs. That path runs while at least 512 bytes a block of an MCU are at
// hand and reads a code that no table holds as a zero without a word; the checked path it
// falls back to otherwise warns of every such code, which the guard turns into a refusal.
// Measured on 24-megapixel photographs, the checked path decodes as fast (within 3 %).
#pragma once

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <cstddef>
#include <cstdint>
#include <span>

namespace jpegio::detail {

struct PieceSource {
  jpeg_source_mgr pub{};
  const uint8_t *next = nullptr;
  size_t left = 0;
};

// The longest piece: below the fast path's threshold for an MCU of one block.
constexpr size_t kSourcePiece = 511;

// Points CINFO at BYTES through SOURCE, which must live as long as CINFO reads. Past the end
// it behaves as jpeg_mem_src does: a warning (a refusal here) and an end-of-image marker.
void read_in_pieces(jpeg_decompress_struct &cinfo, PieceSource &source,
                    std::span<const uint8_t> bytes);

}  // namespace jpegio::detail

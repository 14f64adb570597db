/*
 * Builds a standalone JPEG from a bit range of an existing scan, without decoding its
 * coefficients. assemble_bit_band sends the optional prelude and the copied bits through one
 * BitWriter, so they join without a gap and get their byte stuffing together. The prelude is coded
 * with the file's own Huffman tables, which is why prelude_codable has to approve the starting
 * point first.
 */
#include "bit_band.h"

#include <cstring>

namespace jpegio::detail {
namespace {

// Each symbol's code and its length (0: the table has no code for it).
struct EncodeTable {
  uint16_t code[256] = {};
  uint8_t length[256] = {};
};

// Codes count up within a length and double on moving to the next: one code of length 2 and two of
// length 3 become 00, 010 and 011.
EncodeTable encode_table(const HuffmanTable &table) {
  EncodeTable out;
  uint32_t code = 0;
  unsigned index = 0;
  for (unsigned length = 1; length <= 16; ++length) {
    for (unsigned i = 0; i < table.counts[length] && index < 256; ++i, ++code, ++index) {
      out.code[table.symbols[index]] = static_cast<uint16_t>(code);
      out.length[table.symbols[index]] = static_cast<uint8_t>(length);
    }
    code <<= 1;
  }
  return out;
}

// Bits written most significant first, a 0x00 after every 0xFF byte.
struct BitWriter {
  Bytes &out;
  uint64_t pending = 0;
  unsigned count = 0;
  // At most 32 bits at a time.
  void put(uint32_t bits, unsigned n) {
    // BITS must have nothing set above its low N bits, or it would corrupt those pending. At most
    // 7 bits wait here, so 39 are in use at the peak; bytes already written just drift off the
    // top.
    pending = pending << n | bits;
    count += n;
    while (count >= 8) {
      count -= 8;
      const auto byte = static_cast<uint8_t>(pending >> count);
      out.push_back(byte);
      if (byte == 0xFF) out.push_back(0);
    }
  }
  // The last byte filled with one bits, as encoders pad.
  void pad() {
    if (count != 0) put((1u << (8 - count)) - 1, 8 - count);
  }
};

// The magnitude category of a DC difference and its value bits.
unsigned category_of(int32_t value) {
  // Widened before negating, since the lowest int32_t has no positive counterpart.
  const uint32_t magnitude = static_cast<uint32_t>(value < 0 ? -int64_t{value} : value);
  return magnitude == 0 ? 0 : 32 - static_cast<unsigned>(__builtin_clz(magnitude));
}

struct PreludeTables {
  EncodeTable dc[4], ac[4];
  explicit PreludeTables(const ScanLayout &layout) {
    for (const ScanLayout::Block &block : layout.blocks) {
      dc[block.dc_table] = encode_table(layout.dc_tables[block.dc_table]);
      ac[block.ac_table] = encode_table(layout.ac_tables[block.ac_table]);
    }
  }
};

// Calls EACH(block, difference) for every block of the prelude row, in order.
template <class Each>
void for_prelude_blocks(const ScanLayout &layout, const RowStart &from, const Each &each) {
  // A DC value is coded relative to the component's previous block, starting from 0. Its first
  // block therefore carries the whole predictor, and zero differences hold it there for the rest
  // of the row.
  bool seen[kMaxScanComponents] = {};
  for (uint32_t m = 0; m < layout.mcus_per_row; ++m)
    for (const ScanLayout::Block &block : layout.blocks) {
      int32_t difference = 0;
      if (!seen[block.component]) {
        seen[block.component] = true;
        difference = from.dc[block.component];
      }
      each(block, difference);
    }
}

void put_prelude(BitWriter &writer, const ScanLayout &layout, const RowStart &from) {
  const PreludeTables tables(layout);
  for_prelude_blocks(layout, from, [&](const ScanLayout::Block &block, int32_t difference) {
    const unsigned category = category_of(difference);
    const EncodeTable &dc_table = tables.dc[block.dc_table];
    const EncodeTable &ac_table = tables.ac[block.ac_table];
    writer.put(dc_table.code[category], dc_table.length[category]);
    if (category != 0) {
      // Negative values are stored offset: -5 has category 3 and becomes -5 + 8 - 1 = 2, written
      // 010.
      const int32_t bits = difference < 0 ? difference + (1 << category) - 1 : difference;
      writer.put(static_cast<uint32_t>(bits), category);
    }
    // Symbol 0 ends the block at once, leaving its AC coefficients zero.
    writer.put(ac_table.code[0], ac_table.length[0]);
  });
}

// 32 bits of DATA from bit POS on.
uint32_t bits_at(const uint8_t *data, uint64_t pos) {
  // Loads 8 bytes however few are wanted, so DATA must reach that far beyond POS. Dropping up to 7
  // leading bits still leaves 57.
  uint64_t word;
  std::memcpy(&word, data + (pos >> 3), sizeof word);
  return static_cast<uint32_t>((__builtin_bswap64(word) << (pos & 7)) >> 32);
}

}  // namespace

bool prelude_codable(const ScanLayout &layout, const RowStart &from) {
  const PreludeTables tables(layout);
  for (const ScanLayout::Block &block : layout.blocks) {
    if (tables.dc[block.dc_table].length[0] == 0 || tables.ac[block.ac_table].length[0] == 0)
      return false;
    const unsigned category = category_of(from.dc[block.component]);
    if (category > 15 || tables.dc[block.dc_table].length[category] == 0) return false;
  }
  return true;
}

Bytes assemble_bit_band(const Stream &stream, const ScanLayout &layout,
                        std::span<const uint8_t> data, const RowStart &from, const RowStart &to,
                        bool prelude, uint32_t height) {
  Bytes out;
  out.reserve(stream.header.size() + (to.bit - from.bit) / 8 * 101 / 100 + 64 +
              (prelude ? size_t{layout.mcus_per_row} * layout.blocks.size() * 8 : 0));
  // Assigned after the reserve so that the copy can use that capacity.
  out = stream.header;
  out[stream.frame_height] = static_cast<uint8_t>(height >> 8);
  out[stream.frame_height + 1] = static_cast<uint8_t>(height);
  BitWriter writer{out};
  if (prelude) put_prelude(writer, layout, from);
  uint64_t pos = from.bit;
  for (; pos + 32 <= to.bit; pos += 32) writer.put(bits_at(data.data(), pos), 32);
  // The remaining 1 to 31 bits: a range of 70 goes out as 32, 32 and 6, the last shifted down by
  // 26.
  if (pos < to.bit) {
    const auto n = static_cast<unsigned>(to.bit - pos);
    writer.put(bits_at(data.data(), pos) >> (32 - n), n);
  }
  writer.pad();
  // The end marker bypasses the writer, which would stuff a zero after its 0xFF.
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

}  // namespace jpegio::detail

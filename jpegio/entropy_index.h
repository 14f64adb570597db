// Where each MCU row of a baseline scan without restart markers starts in its entropy-coded
// data, and the DC predictors there: what a band of rows needs to be decoded on its own.
//
// The data is walked on several threads at once. Each thread starts at a guessed bit
// position in its share of the data and decodes Huffman codes from there; codes of a JPEG
// table fall back into step with the true sequence within a few blocks, so once the thread
// before it has found the true start of this share, only the blocks up to the first MCU start
// both walks saw need walking again. The result never depends on the guess: a share whose
// walk never meets the true one is walked again whole.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

#include <jpeglib.h>

namespace jpegio::detail {

// A DHT table as the file has it: counts of codes of each length 1..16, then the symbols.
struct HuffmanTable {
  uint8_t counts[17] = {};  // counts[1..16]
  uint8_t symbols[256] = {};
};

// One scan's MCU: its blocks in order, each with its component (index into the scan's
// components) and that component's tables.
struct ScanLayout {
  struct Block {
    uint8_t component = 0;
    uint8_t dc_table = 0;
    uint8_t ac_table = 0;
  };
  std::vector<Block> blocks;  // 1..10
  unsigned components = 1;    // 1..4
  uint32_t mcus_per_row = 0;
  uint32_t mcu_rows = 0;
  HuffmanTable dc_tables[4];
  HuffmanTable ac_tables[4];
};

constexpr unsigned kMaxScanComponents = 4;

// The layout of the first scan of a header libjpeg has read, when it is one that
// index_mcu_rows walks: every component in one scan, Huffman-coded, sequential, 8 bits a
// sample, with its tables in the file.
std::optional<ScanLayout> scan_layout(const jpeg_decompress_struct &cinfo);

// The decoder's state where an MCU row starts: the bit offset into the unstuffed data and
// each component's DC predictor (the DC of its last block before the row).
struct RowStart {
  uint64_t bit = 0;
  int32_t dc[kMaxScanComponents] = {};
};

// What a walk of a scan's codes found.
struct RowIndex {
  // layout.mcu_rows + 1 entries (the last one the end of the last MCU) when the data holds
  // that many MCUs of valid codes; empty when it does not.
  std::vector<RowStart> rows;
  // The walk met a code that no table holds before the image's last MCU ended: damage, which
  // libjpeg's fast decoding path reads as a zero without a warning.
  bool bad_code = false;
};

// DATA: the scan's entropy-coded bytes with every stuffed 0x00 after 0xFF taken out, followed
// by at least kIndexPadding zero bytes. Nothing when LAYOUT's tables are ones libjpeg refuses
// (or DATA lacks its padding); otherwise the rows, or why there are none (a walk that runs
// out of data inside an MCU ends there: a file cut short, which a decoder reading the file
// whole refuses in its own words). No read goes past DATA's end, whatever its bytes.
// The data is cut into shares of at least MIN_SHARE_BYTES (shorter ones spend too much of
// their walk falling into step), up to three per thread.
constexpr size_t kIndexPadding = 512;
constexpr size_t kMinShareBytes = 32 * 1024;
std::optional<RowIndex> index_mcu_rows(std::span<const uint8_t> data, const ScanLayout &layout,
                                       unsigned threads, size_t min_share_bytes = kMinShareBytes);

// The entropy-coded bytes without stuffing, padded as index_mcu_rows needs them.
std::vector<uint8_t> unstuff(std::span<const uint8_t> stuffed);

// FILE's one scan as index_mcu_rows walks it: its layout and its coded data, unstuffed and
// padded; nothing when FILE is no JPEG of that kind or has restart markers. What the tests,
// the benchmark and the fuzz target walk (the decoder plans from the header it has read).
struct WalkableScan {
  ScanLayout layout;
  std::vector<uint8_t> data;
};
std::optional<WalkableScan> walkable_scan(std::span<const uint8_t> file);

}  // namespace jpegio::detail

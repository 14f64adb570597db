#include "entropy_index.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "guard.h"
#include "stream.h"
#include "worker_threads.h"

namespace jpegio::detail {
namespace {

constexpr unsigned kFastBits = 9;

// A table for decoding: codes of up to kFastBits bits in one look-up, longer ones by length
// as libjpeg does (the largest code of each length and where its symbols start).
struct DecodeTable {
  uint16_t fast[1 << kFastBits] = {};  // length << 8 | symbol; 0: the code is longer
  int32_t max_code[17] = {};           // -1: no code of that length
  int32_t symbol_offset[17] = {};
  uint8_t symbols[256] = {};
  // For AC codes: what the next kSkipBits bits do when a code and its value bits fit in
  // them. Bits 0-4: how many bits they take; bits 5-9: how far the coefficient index moves;
  // kEndOfBlock: the block ends. 0: look the code up the long way.
  uint16_t skip[1 << 11] = {};
};
constexpr unsigned kSkipBits = 11;
constexpr uint16_t kEndOfBlock = 1 << 10;

// Fills TABLE.skip from the code of SYMBOL, LENGTH bits long.
void add_skip(DecodeTable &table, uint32_t code, unsigned length, uint8_t symbol) {
  const unsigned run = symbol >> 4, size = symbol & 15;
  if (length + size > kSkipBits) return;
  uint16_t entry = static_cast<uint16_t>(length + size);
  if (size != 0)
    entry |= static_cast<uint16_t>((run + 1) << 5);
  else if (run == 15)
    entry |= 16 << 5;
  else
    entry |= kEndOfBlock;  // libjpeg ends the block at any run but 15 without a value
  const unsigned shift = kSkipBits - length;
  for (uint32_t fill = 0; fill < (1u << shift); ++fill) table.skip[code << shift | fill] = entry;
}

// False for a table libjpeg's table builder refuses, checked before anything is written:
// more than 256 codes, a DC symbol above 15, or more codes of a length than that length has
// room for (the all-ones code of a length is never a code). The look-up arrays are filled
// only from codes that fit their length, so no table can write past them.
bool build_table(const HuffmanTable &table, bool dc, DecodeTable &out) {
  unsigned count = 0;
  for (int length = 1; length <= 16; ++length) count += table.counts[length];
  if (count > 256) return false;
  std::copy_n(table.symbols, count, out.symbols);
  if (dc)
    for (unsigned i = 0; i < count; ++i)
      if (table.symbols[i] > 15) return false;
  uint32_t code = 0;
  unsigned index = 0;
  for (unsigned length = 1; length <= 16; ++length) {
    const unsigned n = table.counts[length];
    if (code + n >= (1u << length)) return false;
    out.max_code[length] = -1;
    if (n != 0) {
      out.symbol_offset[length] = static_cast<int32_t>(index) - static_cast<int32_t>(code);
      for (unsigned i = 0; i < n; ++i, ++code, ++index) {
        if (!dc && length <= kSkipBits) add_skip(out, code, length, table.symbols[index]);
        if (length <= kFastBits) {
          const unsigned shift = kFastBits - length;
          const uint16_t entry = static_cast<uint16_t>(length << 8 | table.symbols[index]);
          for (uint32_t fill = 0; fill < (1u << shift); ++fill)
            out.fast[code << shift | fill] = entry;
        }
      }
      out.max_code[length] = static_cast<int32_t>(code) - 1;
    }
    code <<= 1;
  }
  return true;
}

// 64 bits of DATA from bit POS on, the first in the top bit.
inline uint64_t peek(const uint8_t *data, uint64_t pos) {
  uint64_t word;
  std::memcpy(&word, data + (pos >> 3), sizeof word);
  return __builtin_bswap64(word) << (pos & 7);
}

// The symbol at the top of BITS and its code's length; length 0 for no code.
inline unsigned decode_symbol(const DecodeTable &table, uint64_t bits, unsigned &length) {
  const uint16_t entry = table.fast[bits >> (64 - kFastBits)];
  if (entry != 0) {
    length = entry >> 8;
    return entry & 0xFF;
  }
  for (unsigned l = kFastBits + 1; l <= 16; ++l) {
    const auto code = static_cast<int32_t>(bits >> (64 - l));
    if (code <= table.max_code[l]) {
      length = l;
      return table.symbols[code + table.symbol_offset[l]];
    }
  }
  length = 0;
  return 0;
}

struct Tables {
  const ScanLayout *layout = nullptr;
  DecodeTable dc[4], ac[4];
};

// The bits from POS on, kept in a register: BITS holds at least 32 of them after refill.
// A refill is refused once POS has passed LIMIT, the end of the coded data: every read then
// stays within the data and its padding, however long the codes of a damaged file are (an
// MCU of 16-bit codes with 15-bit values takes 2.5 KB, more than the padding).
struct BitCursor {
  const uint8_t *data;
  uint64_t pos;
  uint64_t limit;
  uint64_t bits = 0;
  unsigned held = 0;
  [[nodiscard]] bool refill() {
    if (held < 32) {
      if (pos > limit) return false;
      bits = peek(data, pos);
      held = 57;  // peek's word holds at least 64 - 7
    }
    return true;
  }
  void take(unsigned n) {
    bits <<= n;
    held -= n;
    pos += n;
  }
};

enum class Step { mcu, bad_code, out_of_data };

// Walks one MCU from IN's position. DC differences are added to DC_SUMS per component. The
// AC loop is libjpeg's, including its tolerance of runs past the 63rd coefficient, so that it
// ends where libjpeg's decoder ends.
inline Step walk_mcu(const Tables &tables, BitCursor &in, int32_t *dc_sums) {
  for (const ScanLayout::Block &block : tables.layout->blocks) {
    if (!in.refill()) return Step::out_of_data;
    unsigned length = 0;
    const unsigned size = decode_symbol(tables.dc[block.dc_table], in.bits, length);
    if (length == 0) return Step::bad_code;
    in.take(length);
    if (size != 0) {
      const auto raw = static_cast<int32_t>(in.bits >> (64 - size));
      dc_sums[block.component] += raw < (1 << (size - 1)) ? raw - (1 << size) + 1 : raw;
      in.take(size);
    }
    const DecodeTable &ac = tables.ac[block.ac_table];
    for (unsigned k = 1; k < 64;) {
      if (!in.refill()) return Step::out_of_data;
      const uint16_t skip = ac.skip[in.bits >> (64 - kSkipBits)];
      if (skip != 0) {
        in.take(skip & 31);
        if (skip & kEndOfBlock) break;
        k += (skip >> 5) & 31;
        continue;
      }
      const unsigned symbol = decode_symbol(ac, in.bits, length);
      if (length == 0) return Step::bad_code;
      in.take(length);
      const unsigned run = symbol >> 4, ac_size = symbol & 15;
      if (ac_size != 0) {
        k += run + 1;
        in.take(ac_size);
      } else {
        if (run != 15) break;
        k += 16;
      }
    }
  }
  return in.pos > in.limit ? Step::out_of_data : Step::mcu;
}

enum class End { limit, bad_code, out_of_data, synced };

// The MCUs one walk went through: where each starts and its DC differences per component.
struct Walk {
  std::vector<uint64_t> starts;
  std::vector<int32_t> dc_sums;  // components per MCU
  uint64_t end = 0;              // where the MCU after the last one starts
  End ended = End::limit;
  size_t synced_at = 0;  // with End::synced: the index into the other walk's starts
};

// Walks MCUs from FROM while they start before STOP (and end within DATA_BITS). With OTHER,
// stops at the first MCU start that OTHER also has.
Walk walk(const Tables &tables, std::span<const uint8_t> data, uint64_t data_bits, uint64_t from,
          uint64_t stop, const Walk *other, size_t expected_mcus) {
  Walk w;
  w.starts.reserve(expected_mcus);
  w.dc_sums.reserve(expected_mcus * tables.layout->components);
  const unsigned components = tables.layout->components;
  uint64_t pos = from;
  BitCursor in{data.data(), from, data_bits};
  size_t next_other = 0;
  if (other != nullptr)
    next_other = static_cast<size_t>(
        std::lower_bound(other->starts.begin(), other->starts.end(), pos) - other->starts.begin());
  while (pos < stop) {
    if (other != nullptr) {
      while (next_other < other->starts.size() && other->starts[next_other] < pos) ++next_other;
      if (next_other < other->starts.size() && other->starts[next_other] == pos) {
        w.end = pos;
        w.ended = End::synced;
        w.synced_at = next_other;
        return w;
      }
    }
    int32_t sums[kMaxScanComponents] = {};
    if (const Step step = walk_mcu(tables, in, sums); step != Step::mcu) {
      w.end = pos;
      w.ended = step == Step::bad_code ? End::bad_code : End::out_of_data;
      return w;
    }
    w.starts.push_back(pos);
    w.dc_sums.insert(w.dc_sums.end(), sums, sums + components);
    pos = in.pos;
  }
  w.end = pos;
  return w;
}

}  // namespace

std::optional<ScanLayout> scan_layout(const jpeg_decompress_struct &cinfo) {
  if (cinfo.arith_code || cinfo.data_precision != 8 ||
      cinfo.comps_in_scan != cinfo.num_components || cinfo.comps_in_scan < 1 ||
      cinfo.comps_in_scan > 4 || cinfo.Ss != 0 || cinfo.Se != 63 || cinfo.Ah != 0 || cinfo.Al != 0)
    return std::nullopt;
  int h_max = 1, v_max = 1;
  for (int c = 0; c < cinfo.num_components; ++c) {
    h_max = std::max(h_max, cinfo.comp_info[c].h_samp_factor);
    v_max = std::max(v_max, cinfo.comp_info[c].v_samp_factor);
  }
  ScanLayout layout;
  layout.components = static_cast<unsigned>(cinfo.comps_in_scan);
  for (int i = 0; i < cinfo.comps_in_scan; ++i) {
    const jpeg_component_info &comp = *cinfo.cur_comp_info[i];
    const int dc = comp.dc_tbl_no, ac = comp.ac_tbl_no;
    if (dc < 0 || dc > 3 || ac < 0 || ac > 3 || cinfo.dc_huff_tbl_ptrs[dc] == nullptr ||
        cinfo.ac_huff_tbl_ptrs[ac] == nullptr)
      return std::nullopt;
    std::copy_n(cinfo.dc_huff_tbl_ptrs[dc]->bits, 17, layout.dc_tables[dc].counts);
    std::copy_n(cinfo.dc_huff_tbl_ptrs[dc]->huffval, 256, layout.dc_tables[dc].symbols);
    std::copy_n(cinfo.ac_huff_tbl_ptrs[ac]->bits, 17, layout.ac_tables[ac].counts);
    std::copy_n(cinfo.ac_huff_tbl_ptrs[ac]->huffval, 256, layout.ac_tables[ac].symbols);
    // A single component is not interleaved: its MCU is one block.
    const int blocks = cinfo.comps_in_scan == 1 ? 1 : comp.h_samp_factor * comp.v_samp_factor;
    for (int b = 0; b < blocks; ++b)
      layout.blocks.push_back(
          {static_cast<uint8_t>(i), static_cast<uint8_t>(dc), static_cast<uint8_t>(ac)});
  }
  if (layout.blocks.size() > 10) return std::nullopt;
  const uint32_t mcu_width = cinfo.comps_in_scan == 1 ? 8 : 8 * uint32_t(h_max);
  const uint32_t mcu_height = cinfo.comps_in_scan == 1 ? 8 : 8 * uint32_t(v_max);
  layout.mcus_per_row = (cinfo.image_width + mcu_width - 1) / mcu_width;
  layout.mcu_rows = (cinfo.image_height + mcu_height - 1) / mcu_height;
  return layout;
}

std::optional<WalkableScan> walkable_scan(std::span<const uint8_t> file) {
  Decompressor d;
  install(*reinterpret_cast<jpeg_common_struct *>(&d.cinfo), d.errors);
  if (!guarded(d.errors, [&] {
        jpeg_create_decompress(&d.cinfo);
        d.created = true;
        jpeg_mem_src(&d.cinfo, file.data(), static_cast<unsigned long>(file.size()));
        jpeg_read_header(&d.cinfo, TRUE);
      }))
    return std::nullopt;
  std::optional<ScanLayout> layout = scan_layout(d.cinfo);
  std::optional<Stream> stream = split_stream(file, false);
  if (!layout || !stream || stream->intervals.size() != 1) return std::nullopt;
  return WalkableScan{std::move(*layout), unstuff(stream->intervals[0])};
}

std::vector<uint8_t> unstuff(std::span<const uint8_t> stuffed) {
  std::vector<uint8_t> out(stuffed.size() + kIndexPadding);
  const uint8_t *in = stuffed.data(), *const in_end = in + stuffed.size();
  uint8_t *to = out.data();
  while (in < in_end) {
    const void *ff = std::memchr(in, 0xFF, static_cast<size_t>(in_end - in));
    const uint8_t *stop = ff != nullptr ? static_cast<const uint8_t *>(ff) + 1 : in_end;
    std::memcpy(to, in, static_cast<size_t>(stop - in));
    to += stop - in;
    in = stop;
    if (ff != nullptr && in < in_end && *in == 0x00) ++in;
  }
  out.resize(static_cast<size_t>(to - out.data()) + kIndexPadding);
  std::fill(out.end() - kIndexPadding, out.end(), 0);
  return out;
}

std::optional<RowIndex> index_mcu_rows(std::span<const uint8_t> data, const ScanLayout &layout,
                                       unsigned threads, size_t min_share_bytes) {
  if (data.size() < kIndexPadding || layout.blocks.empty() || layout.components == 0 ||
      layout.components > kMaxScanComponents || layout.mcus_per_row == 0 || layout.mcu_rows == 0)
    return std::nullopt;
  Tables tables;
  tables.layout = &layout;
  for (const ScanLayout::Block &block : layout.blocks) {
    if (block.dc_table > 3 || block.ac_table > 3 || block.component >= layout.components)
      return std::nullopt;
    if (!build_table(layout.dc_tables[block.dc_table], true, tables.dc[block.dc_table]) ||
        !build_table(layout.ac_tables[block.ac_table], false, tables.ac[block.ac_table]))
      return std::nullopt;
  }
  const uint64_t data_bits = uint64_t{data.size() - kIndexPadding} * 8;
  const uint64_t total = uint64_t{layout.mcus_per_row} * layout.mcu_rows;
  const unsigned components = layout.components;

  constexpr unsigned kSharesPerThread = 3;
  const uint64_t min_share_bits = std::max<uint64_t>(min_share_bytes, 1) * 8;
  const auto shares = static_cast<unsigned>(std::clamp<uint64_t>(
      data_bits / min_share_bits, 1, kSharesPerThread * std::max(threads, 1u)));
  std::vector<uint64_t> bounds(shares + 1);
  for (unsigned s = 0; s <= shares; ++s) bounds[s] = data_bits * s / shares;
  // A share's MCUs, as many as its share of the bits, and a quarter more: one allocation.
  const size_t expected = static_cast<size_t>(total / shares + total / shares / 4 + 16);
  std::vector<Walk> walks(shares);
  {
    // More shares than threads, taken in turn: a thread that the system delays leaves its
    // next shares to the others.
    std::atomic<unsigned> next{0};
    const auto work = [&] {
      for (unsigned s; (s = next.fetch_add(1)) < shares;)
        walks[s] = walk(tables, data, data_bits, bounds[s], bounds[s + 1], nullptr, expected);
    };
    imagefile::run_on_threads(std::min(threads, shares), work);
  }

  // The true sequence: the first share's walk, then each share's from where the walk before
  // it ended, walked again from there until it meets that share's own walk. Kept as pieces
  // of the walks, not copied.
  struct Piece {
    const Walk *walk;
    size_t from;
  };
  std::vector<Walk> again(shares);
  std::vector<Piece> pieces{{&walks[0], 0}};
  uint64_t count = walks[0].starts.size();
  uint64_t end = walks[0].end;
  End ended = walks[0].ended;
  for (unsigned s = 1; s < shares && count < total && ended == End::limit; ++s) {
    const Walk &own = walks[s];
    again[s] = walk(tables, data, data_bits, end, bounds[s + 1], &own, 16);
    pieces.push_back({&again[s], 0});
    count += again[s].starts.size();
    if (again[s].ended == End::synced) {
      pieces.push_back({&own, again[s].synced_at});
      count += own.starts.size() - again[s].synced_at;
      end = own.end;
      ended = own.ended;
    } else {
      end = again[s].end;
      ended = again[s].ended;
    }
  }
  // ENDED says how the true sequence ended: a bad code there is damage in the image's MCUs.
  if (count < total) return RowIndex{{}, ended == End::bad_code};

  // Each row's start and the DC predictors there: the sums of the differences before it.
  std::vector<RowStart> rows(layout.mcu_rows + 1);
  int32_t predictors[kMaxScanComponents] = {};
  uint64_t mcu = 0;
  bool closed = false;  // the start of an MCU after the last one was walked (padding decoded)
  for (size_t p = 0; p < pieces.size() && !closed; ++p) {
    const Walk &w = *pieces[p].walk;
    for (size_t i = pieces[p].from; i < w.starts.size(); ++i, ++mcu) {
      if (mcu == total) {
        closed = true;
        rows[layout.mcu_rows].bit = w.starts[i];
        break;
      }
      if (mcu % layout.mcus_per_row == 0) {
        RowStart &row = rows[mcu / layout.mcus_per_row];
        row.bit = w.starts[i];
        std::copy_n(predictors, kMaxScanComponents, row.dc);
      }
      const int32_t *sums = &w.dc_sums[i * components];
      for (unsigned c = 0; c < components; ++c) predictors[c] += sums[c];
    }
  }
  if (!closed) rows[layout.mcu_rows].bit = end;
  std::copy_n(predictors, kMaxScanComponents, rows[layout.mcu_rows].dc);
  return RowIndex{std::move(rows), false};
}

}  // namespace jpegio::detail

// The walk of a scan's Huffman codes on many threads: for any bytes taken as the coded data
// of a small image (grey, 4:4:4 or 4:2:0, the standard tables), the row starts found with many
// short shares, each walked from a guessed position, are those of one walk from the start, or
// neither walk finds them; and both meet a bad code, or neither.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "entropy_index.h"
#include "jpegio.h"

namespace {

// The layouts of jpegio's own files: their tables are the standard ones.
std::vector<jpegio::detail::ScanLayout> made_layouts() {
  std::vector<jpegio::detail::ScanLayout> layouts;
  struct Kind {
    uint32_t channels;
    jpegio::Subsampling subsampling;
  };
  for (const Kind kind : {Kind{1, jpegio::Subsampling::s420}, Kind{3, jpegio::Subsampling::s444},
                          Kind{3, jpegio::Subsampling::s420}}) {
    std::vector<uint8_t> pixels(16 * 16 * kind.channels, 128);
    jpegio::EncodeOptions options;
    options.subsampling = kind.subsampling;
    options.restart_rows = 0;
    const std::vector<uint8_t> file =
        jpegio::encode_jpeg({16, 16, kind.channels, 16 * kind.channels, pixels}, {}, options);
    std::optional<jpegio::detail::WalkableScan> scan = jpegio::detail::walkable_scan(file);
    if (!scan) __builtin_trap();
    layouts.push_back(scan->layout);
  }
  return layouts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::vector<jpegio::detail::ScanLayout> layouts = made_layouts();
  if (size < 3) return 0;
  jpegio::detail::ScanLayout layout = layouts[data[0] % layouts.size()];
  layout.mcus_per_row = 1 + data[1] % 24;
  layout.mcu_rows = 1 + data[2] % 24;
  std::vector<uint8_t> coded(data + 3, data + size);
  coded.resize(coded.size() + jpegio::detail::kIndexPadding);
  const auto one =
      jpegio::detail::index_mcu_rows(coded, layout, 1, std::numeric_limits<size_t>::max());
  const auto many = jpegio::detail::index_mcu_rows(coded, layout, 4, 16);
  if (one.has_value() != many.has_value()) __builtin_trap();
  if (!one) return 0;
  if (one->bad_code != many->bad_code || one->rows.size() != many->rows.size()) __builtin_trap();
  if (one->bad_code && !one->rows.empty()) __builtin_trap();
  if (one->rows.empty()) return 0;
  if (one->rows.size() != layout.mcu_rows + 1) __builtin_trap();
  for (size_t r = 0; r < one->rows.size(); ++r)
    if (one->rows[r].bit != many->rows[r].bit ||
        std::memcmp(one->rows[r].dc, many->rows[r].dc, sizeof one->rows[r].dc) != 0)
      __builtin_trap();
  return 0;
}

#include "jpeg_quality.h"

#include "jpegio.h"

namespace vorn {

int estimate_jpeg_quality(std::span<const uint8_t> jpeg) {
  // jpegio reads the tables with the header and estimates from them; a file it cannot read
  // has no quality to keep.
  try {
    return static_cast<int>(jpegio::open_jpeg_memory(jpeg, "jpeg").header.quality);
  } catch (const std::exception &) {
    return 0;
  }
}

}  // namespace vorn

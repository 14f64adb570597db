#include "populate.h"

#include <sys/mman.h>

#include <algorithm>
#include <system_error>

namespace libvorn {

std::jthread populate_ahead(uint8_t *data, uint64_t bytes, Access access) {
#if defined(MADV_POPULATE_READ) && defined(MADV_POPULATE_WRITE)
  const int advice = access == Access::READ ? MADV_POPULATE_READ : MADV_POPULATE_WRITE;
  // Pieces small enough that the pass soon has pages to go on with, large enough that a
  // call costs nothing beside its pages.
  static constexpr uint64_t kPiece = 4 << 20;
  try {
    return std::jthread([data, bytes, advice](std::stop_token stop) {
      for (uint64_t at = 0; at < bytes && !stop.stop_requested(); at += kPiece) {
        // An older kernel without the advice: the pass faults the pages in.
        if (madvise(data + at, std::min(kPiece, bytes - at), advice) != 0) return;
      }
    });
  } catch (const std::exception &) {  // no thread (or memory): the pass faults them in
  }
#else
  (void)data;
  (void)bytes;
  (void)access;
#endif
  return {};
}

}  // namespace libvorn

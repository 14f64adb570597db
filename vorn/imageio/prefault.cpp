#include "prefault.h"

#include <sys/mman.h>

#include <algorithm>
#include <string>

namespace vorn {

void populate(uint8_t *data, uint64_t bytes, std::stop_token stop) {
#ifdef MADV_POPULATE_WRITE
  constexpr uint64_t kPiece = 32 << 20;
  for (uint64_t at = 0; at < bytes && !stop.stop_requested(); at += kPiece) {
    madvise(data + at, std::min(kPiece, bytes - at), MADV_POPULATE_WRITE);
  }
#else
  (void)data;
  (void)bytes;
  (void)stop;
#endif
}

std::jthread prepare_pages(Image &image) {
  return std::jthread([&image](std::stop_token stop) {
    // The two memories are two files: each filled on a core of its own goes faster than one
    // after the other (the kernel takes a file's new pages one at a time).
    std::jthread pixels([&image, stop] { populate(image.pixels.data, image.pixels.bytes, stop); });
    std::string ignored;  // make_shadow reports it
    if (!stop.stop_requested() && make_shadow_memory(image, ignored)) {
      populate(image.shadow.data, image.shadow.bytes, stop);
    }
  });
}

}  // namespace vorn

#include "prefault.h"

#include <sys/mman.h>

#include <string>

namespace vorn {

void populate(uint8_t *data, uint64_t bytes) {
#ifdef MADV_POPULATE_WRITE
  if (bytes > 0) madvise(data, bytes, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)bytes;
#endif
}

std::jthread prepare_pages(Image &image) {
  return std::jthread([&image] {
    // The two memories are two files: each filled on a core of its own goes faster than one
    // after the other (the kernel takes a file's new pages one at a time).
    std::jthread pixels(populate, image.pixels.data, image.pixels.bytes);
    std::string ignored;  // make_shadow reports it
    if (make_shadow_memory(image, ignored)) populate(image.shadow.data, image.shadow.bytes);
  });
}

}  // namespace vorn

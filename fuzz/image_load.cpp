// The host's image loading with its pixel cap: bytes in a file of their own, loaded into a
// drawable the way `vorn run` loads its input, under a cap of a million pixels.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "imageio/image.h"
#include "imageio/pixbuf_load.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  constexpr uint64_t kCap = 1 << 20;
  std::string error;
  if (GdkPixbuf *pb = vorn::load_pixbuf_bytes({data, size}, kCap, error)) {
    if (uint64_t(gdk_pixbuf_get_width(pb)) * uint64_t(gdk_pixbuf_get_height(pb)) > kCap) {
      __builtin_trap();
    }
    g_object_unref(pb);
  }
  int fd = memfd_create("fuzz-image", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (write(fd, data, size) == static_cast<ssize_t>(size)) {
    vorn::Image image;
    vorn::ImageInfo info;
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    vorn::Error failed;
    vorn::ImageSettings settings;
    settings.max_pixels = kCap;
    if (vorn::load_image(path, image, info, settings, failed)) {
      if (uint64_t(image.width) * image.height > kCap ||
          image.pixels.bytes != uint64_t(image.width) * image.height * image.bpp) {
        __builtin_trap();
      }
    }
  }
  close(fd);
  return 0;
}

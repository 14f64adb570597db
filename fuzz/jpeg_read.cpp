// The JPEG reader: the header and its markers (EXIF orientation, ICC chunks, quality), then
// every pixel decoded under a cap of a million pixels, with interruption asked on the way.
#include <cstdint>
#include <vector>

#include "jpegio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  constexpr uint64_t kCap = 1 << 20;
  try {
    jpegio::ReadOptions options;
    options.max_pixels = kCap;
    jpegio::Reader reader = jpegio::open_jpeg_memory({data, size}, "fuzz.jpg", options);
    const jpegio::Header &header = reader.header;
    if (uint64_t{header.width} * header.height > kCap || header.orientation > 8 ||
        header.quality > 100)
      __builtin_trap();
    std::vector<uint8_t> exif = header.metadata.exif;
    if (jpegio::exif_orientation(exif) != header.orientation) __builtin_trap();
    const bool rewritten = jpegio::set_exif_orientation(exif, 1);
    if (rewritten != (jpegio::exif_orientation(exif) == 1)) __builtin_trap();
    std::vector<uint8_t> pixels(size_t{header.width} * header.height * 3);
    uint32_t last = 0;
    jpegio::DecodeOptions decode;
    decode.on_rows = [&](uint32_t done) {
      if (done <= last || done > header.height) __builtin_trap();
      last = done;
    };
    decode.stop_requested = [&] { return size % 7 == 0 && last > header.height / 2; };
    jpegio::decode(reader, {header.width, header.height, 3, size_t{header.width} * 3, pixels},
                   decode);
    if (last != header.height) __builtin_trap();
  } catch (const jpegio::Error &) {
  }
  return 0;
}

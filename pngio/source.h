// The open file a reader decodes from, shared by the libspng path and the image data
// decoder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace pngio {

struct ReadSource {
  std::FILE *file = nullptr;
  // The bytes read ahead by the chunk scan (the signature, the chunks before the image data
  // and the first image data chunk's length and type), handed to libspng before the file.
  std::vector<uint8_t> prefix;
  size_t prefix_at = 0;
  // libspng reads the prefix only, to check the header and the chunks before the image
  // data; the image data is decoded by decode_image_data from the file's position.
  bool image_data_ours = false;
  uint32_t first_idat_length = 0;
};

}  // namespace pngio

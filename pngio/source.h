// The open file a reader decodes from, shared by the libspng path and the image data
// decoder.
#pragma once

#include <array>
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
  // Once the scan has found the image data, libspng reads the file past the read-ahead less
  // its text chunks: chunk_left bytes of the current chunk (its data and checksum) come before
  // the next chunk's header, and head[head_at..] is a header read and not yet handed on.
  bool without_text = false;
  uint64_t chunk_left = 0;
  std::array<uint8_t, 8> head{};
  size_t head_at = 8;
};

}  // namespace pngio

// Writing a JPEG file atomically (imagefile's temporary file beside the target).
#include "jpegio.h"
#include "temp_file.h"

namespace jpegio {

void write_jpeg_file(const std::string &path, const ImageView &image, const Metadata &metadata,
                     const EncodeOptions &options) {
  imagefile::TempFile temp;
  if (std::string error = imagefile::create_temp_beside(path, temp); !error.empty())
    throw Error(error);
  write_jpeg(temp.fd, path, image, metadata, options);
  if (std::string error = imagefile::replace_with(temp, path); !error.empty()) throw Error(error);
}

}  // namespace jpegio

// Writing a JPEG file atomically (imagefile/atomic_file.h).
#include "atomic_file.h"
#include "jpegio.h"

namespace jpegio {

void write_jpeg_file(const std::string &path, const ImageView &image, const Metadata &metadata,
                     const EncodeOptions &options) {
  imagefile::AtomicFile file;
  // An empty string means success; any other text becomes the Error's message.
  if (std::string error = imagefile::atomic_begin(file, path, imagefile::new_file_mode());
      !error.empty())
    throw Error(error);
  // Must come before the commit: when encoding throws, atomic_commit is never reached.
  write_jpeg(file.fd, path, image, metadata, options);
  if (std::string error = imagefile::atomic_commit(file); !error.empty()) throw Error(error);
}

}  // namespace jpegio

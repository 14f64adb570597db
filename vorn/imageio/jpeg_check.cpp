/*
 * Decodes a JPEG held in memory with libjpeg, discards the pixels and returns the first message
 * the library raised. Warnings and fatal errors both land in the error manager's text through its
 * callbacks; a fatal one then jumps back to the decoding function, which destroys the decoder on
 * either path.
 */
#include "jpeg_check.h"

#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace vorn {
namespace {

struct ErrorManager {
  // Must stay the first member: the callbacks cast libjpeg's pointer to it back to the whole
  // ErrorManager.
  jpeg_error_mgr base;
  std::jmp_buf jump;
  std::string first;  // the first warning or error
};

void remember(j_common_ptr cinfo) {
  auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
  if (!err->first.empty()) return;
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  err->first = text;
}

void on_message(j_common_ptr cinfo, int level) {
  if (level < 0) remember(cinfo);  // a warning: corrupt data, a premature end
}

[[noreturn]] void on_error(j_common_ptr cinfo) {
  remember(cinfo);
  std::longjmp(reinterpret_cast<ErrorManager *>(cinfo->err)->jump, 1);
}

}  // namespace

std::string jpeg_stream_fault(std::span<const uint8_t> jpeg) {
  jpeg_decompress_struct cinfo{};
  ErrorManager err{};
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = on_error;
  err.base.emit_message = on_message;
  // Declared before setjmp, so a longjmp does not skip its destructor.
  std::vector<JSAMPLE> row;
  if (setjmp(err.jump) == 0) {
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    // An eighth of the size: every coefficient is still decoded, hardly any pixel made.
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    cinfo.dct_method = JDCT_IFAST;
    jpeg_start_decompress(&cinfo);
    row.resize(size_t{cinfo.output_width} * static_cast<size_t>(cinfo.output_components));
    JSAMPROW rows[] = {row.data()};
    while (cinfo.output_scanline < cinfo.output_height && err.first.empty()) {
      jpeg_read_scanlines(&cinfo, rows, 1);
    }
    // With rows still unread this call is itself an error in libjpeg, so it is skipped after an
    // early stop.
    if (err.first.empty()) jpeg_finish_decompress(&cinfo);
  }
  jpeg_destroy_decompress(&cinfo);
  return err.first;
}

}  // namespace vorn

#include "guard.h"

#include "jpegio.h"

namespace jpegio::detail {
namespace {

ErrorManager &manager_of(j_common_ptr cinfo) {
  return *reinterpret_cast<ErrorManager *>(cinfo->err);
}

void on_error(j_common_ptr cinfo) {
  ErrorManager &errors = manager_of(cinfo);
  (*cinfo->err->format_message)(cinfo, errors.message);
  jump_back(errors);
}

// Level -1 is a warning: a premature end, corrupt data, bytes before a marker. libjpeg would
// carry on and fill the rest with grey; here it ends the call.
void on_message(j_common_ptr cinfo, int level) {
  if (level < 0) on_error(cinfo);
}

}  // namespace

void install(jpeg_common_struct &cinfo, ErrorManager &errors) {
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = on_error;
  errors.pub.emit_message = on_message;
}

void jump_back(ErrorManager &errors) {
  std::longjmp(errors.jump, 1);
}

void rethrow(ErrorManager &errors, const std::string &name) {
  if (errors.pending) {
    std::exception_ptr pending = errors.pending;
    errors.pending = nullptr;
    std::rethrow_exception(pending);
  }
  throw Error(name + ": " + errors.message);
}

}  // namespace jpegio::detail

// libjpeg reports errors through a callback that must not return: the callback longjmps back
// to the guard around the libjpeg call, which turns the message into a jpegio::Error. Every
// libjpeg warning is treated as an error, so that a damaged stream is refused.
#pragma once

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <csetjmp>
#include <exception>
#include <string>

#include "source.h"

namespace jpegio::detail {

struct ErrorManager {
  jpeg_error_mgr pub{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX] = {};
  // An exception from the caller's code inside a libjpeg callback (the output sink), passed
  // on by the guard after the jump.
  std::exception_ptr pending;
};

// A decompressor with its error manager, destroyed with it once created.
struct Decompressor {
  ErrorManager errors;
  jpeg_decompress_struct cinfo{};
  PieceSource source;  // where cinfo reads, once read_in_pieces pointed it there
  bool created = false;
  Decompressor() = default;
  Decompressor(const Decompressor &) = delete;
  Decompressor &operator=(const Decompressor &) = delete;
  ~Decompressor() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

// Points CINFO at ERRORS; call before jpeg_create_*.
void install(jpeg_common_struct &cinfo, ErrorManager &errors);

// Jumps back to the active guard with what it has in errors.pending or errors.message.
[[noreturn]] void jump_back(ErrorManager &errors);

// Throws what the last failed guard caught: the pending exception, or an Error
// "NAME: message".
[[noreturn]] void rethrow(ErrorManager &errors, const std::string &name);

// Runs FN, which calls into libjpeg; false when libjpeg failed (or warned). FN and what it
// calls must hold no object with a destructor across a libjpeg call: a failure jumps over
// them.
template <class Fn>
bool guarded(ErrorManager &errors, Fn &&fn) {
  if (setjmp(errors.jump) != 0) return false;
  fn();
  return true;
}

// guarded, then rethrow on failure.
template <class Fn>
void checked(ErrorManager &errors, const std::string &name, Fn &&fn) {
  if (!guarded(errors, fn)) rethrow(errors, name);
}

}  // namespace jpegio::detail

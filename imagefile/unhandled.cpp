#include "unhandled.h"

#include <exception>
#include <new>

namespace imagefile {

const char *unhandled_exception_text() {
  // Held for the life of the handler, so that what() stays valid.
  static std::exception_ptr held;
  held = std::current_exception();
  if (!held) return "ended by an error that nothing handled";
  try {
    std::rethrow_exception(held);
  } catch (const std::bad_alloc &) {
    return "not enough memory: Cannot allocate memory";
  } catch (const std::exception &error) {
    return error.what();
  } catch (...) {
  }
  return "ended by an error that nothing handled";
}

}  // namespace imagefile

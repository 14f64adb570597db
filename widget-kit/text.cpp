/*
 * Converts between text and numbers through GLib's ASCII routines.
 */
#include "text.h"

#include <glib.h>

#include <cstdint>

namespace mw {

int text_to_int(const char *text) {
  // Text beyond 64 bits saturates at the gint64 limits, so the clamp still ends at the right side.
  const gint64 n = g_ascii_strtoll(text, nullptr, 0);
  if (n > INT32_MAX) return INT32_MAX;
  if (n < INT32_MIN) return INT32_MIN;
  return int(n);
}

double text_to_double(const char *text) {
  return g_ascii_strtod(text, nullptr);
}

void format_double(char *buf, std::size_t size, const char *format, double value) {
  g_ascii_formatd(buf, int(size), format, value);
}

}  // namespace mw

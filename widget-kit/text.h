// Number text shared by the kit's entries: a point as decimal separator whatever the locale
// (gtk_init sets the user's locale, so plain printf/atof would follow it).
#pragma once

#include <cstddef>

namespace mw {

// Object data key under which an entry keeps its adjustment and an adjustment its entry.
inline constexpr const char *user_data_key = "mw-user-data";

// strtol in base 0 (blanks, sign, 0x hex, 0 octal, stops at the first misfit, 0 without
// digits), clamped to the 32-bit int range.
int text_to_int(const char *text);
// atof: the longest leading number, 0.0 without one.
double text_to_double(const char *text);
// printf with one double and an "%0.Nf"-style format into buf.
void format_double(char *buf, std::size_t size, const char *format, double value);

}  // namespace mw

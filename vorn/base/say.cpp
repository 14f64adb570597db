#include "say.h"

#include <cstdint>
#include <cstdio>

namespace vorn {

namespace {

// The length of the valid UTF-8 sequence at the start of s (0 when there is none): no
// overlong form, no surrogate, nothing past U+10FFFF. The code point goes to cp.
size_t utf8_sequence(std::string_view s, uint32_t &cp) {
  const auto byte = [&s](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(0);
  size_t n;
  uint32_t min;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    n = 2, cp = b0 & 0x1f, min = 0x80;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    n = 3, cp = b0 & 0x0f, min = 0x800;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    n = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(k) & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (byte(k) & 0x3f);
  }
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return n;
}

}  // namespace

std::string printable(std::string_view text, bool keep_lines) {
  std::string out;
  out.reserve(text.size());
  for (size_t k = 0; k < text.size();) {
    const auto c = static_cast<unsigned char>(text[k]);
    if (c < 0x80) {
      if (c == '\t') {
        out.push_back(' ');
      } else if ((c < 0x20 && !(keep_lines && c == '\n')) || c == 0x7f) {
        out.push_back('?');
      } else {
        out.push_back(static_cast<char>(c));
      }
      ++k;
      continue;
    }
    uint32_t cp = 0;
    const size_t n = utf8_sequence(text.substr(k), cp);
    if (n == 0 || cp <= 0x9f) {  // a broken byte, or a C1 control
      out.push_back('?');
      k += n == 0 ? 1 : n;
    } else {
      out.append(text.substr(k, n));
      k += n;
    }
  }
  return out;
}

void say(std::string_view message) {
  std::string line = "vorn: " + printable(message) + "\n";
  std::fputs(line.c_str(), stderr);
}

void warn(std::string_view message) {
  say("warning: " + std::string(message));
}

}  // namespace vorn

// What a terminal is shown of a text from outside (say.h): control characters and bytes that
// are not UTF-8 as '?', one '?' for each broken byte and one for each C1 control, the rest
// of UTF-8 as it is.
#include <gtest/gtest.h>

#include <string>

#include "base/say.h"

namespace {

TEST(Printable, ShowsControlsAndBrokenUtf8AsQuestionMarks) {
  const struct {
    const char *what;
    std::string given, shown, shown_keeping_lines;
  } cases[] = {
      {"plain ASCII", "in.png", "in.png", "in.png"},
      {"an escape sequence", "\x1b]2;x\a\x1b[31m", "?]2;x??[31m", "?]2;x??[31m"},
      {"a line break", "a\nb", "a?b", "a\nb"},
      {"a carriage return", "a\rb", "a?b", "a?b"},
      {"a tab", "a\tb", "a b", "a b"},
      {"a NUL", std::string("a\0b", 3), "a?b", "a?b"},
      {"DEL", "a\x7f", "a?", "a?"},
      {"C1 U+0080 and U+009F", "\xc2\x80\xc2\x9f", "??", "??"},
      {"U+00A0, the first after C1", "\xc2\xa0", "\xc2\xa0", "\xc2\xa0"},
      {"a raw C1 byte",
       "\x9b"
       "31m",
       "?31m", "?31m"},
      {"Latin-1", "caf\xe9", "caf?", "caf?"},
      {"an overlong slash", "\xc0\xaf", "??", "??"},
      {"an overlong three-byte NUL", "\xe0\x80\x80", "???", "???"},
      {"a surrogate", "\xed\xa0\x80", "???", "???"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "????", "????"},
      {"U+10FFFF", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"a cut sequence at the end", "ok\xe2\x9c", "ok??", "ok??"},
      {"a cut sequence before ASCII", "\xe2\x9cx", "??x", "??x"},
      {"UTF-8 words", "Pr\xc3\xa4gung \xe2\x9c\x93 \xf0\x9f\x98\x80",
       "Pr\xc3\xa4gung \xe2\x9c\x93 \xf0\x9f\x98\x80",
       "Pr\xc3\xa4gung \xe2\x9c\x93 \xf0\x9f\x98\x80"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(vorn::printable(c.given), c.shown) << c.what;
    EXPECT_EQ(vorn::printable(c.given, true), c.shown_keeping_lines) << c.what;
  }
}

}  // namespace

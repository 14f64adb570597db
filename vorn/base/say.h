// say.h: what vorn prints for a person, made safe for a terminal. Names and texts in messages
// come from outside (file names, a plug-in's registration, its error and progress text): a
// control character in one could set the terminal's title, colour it or split a line. Every
// message of vorn's that can carry such a text goes through say(), and every such text it
// shows elsewhere (standard output, the bars, a batch's list) through printable().
#pragma once

#include <string>
#include <string_view>

namespace vorn {

// text with each control character (C0, DEL, C1 as U+0080..U+009F) and each byte that is not
// part of valid UTF-8 as '?'; a tab as a space; line breaks kept where keep_lines is set.
// Valid printable UTF-8 is kept as it is.
std::string printable(std::string_view text, bool keep_lines = false);

// "vorn: MESSAGE" and a line break on standard error, MESSAGE printable.
void say(std::string_view message);

// say("warning: " + message).
void warn(std::string_view message);

}  // namespace vorn

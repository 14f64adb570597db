// What an exception that found no handler was, in words for the message a program ends
// with (from a std::terminate handler): a shortage of memory said as one, else its what().
#pragma once

namespace imagefile {

// Call only from a terminate handler; the text lives until the handler returns.
const char *unhandled_exception_text();

}  // namespace imagefile

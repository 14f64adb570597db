// error.h: what went wrong, as a kind the program can act on and a message a person reads.
// The layers below the command line report failures this way; the program alone decides
// what each kind means for its exit status (cli/exit_status.h).
#pragma once

#include <string>

namespace vorn {

enum class ErrorKind {
  USAGE,        // the command line asks for something that cannot be done
  NOT_FOUND,    // a named file (a plug-in) does not exist
  FILE,         // an image or a folder that cannot be read or written
  PLUG_IN,      // the plug-in failed: it could not start, crashed, broke the protocol, hung
  PROCEDURE,    // the procedure ran and returned an error status
  INTERRUPTED,  // Ctrl-C or a termination signal
  BROKEN_PIPE,  // the reader of standard output went away (… | head): ends quietly
};

struct Error {
  ErrorKind kind = ErrorKind::USAGE;
  std::string message;
};

}  // namespace vorn

#include "exit_status.h"

#include "base/say.h"

namespace vorn {

int exit_status(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::USAGE:
    case ErrorKind::NOT_FOUND:
    case ErrorKind::FILE:
      return kExitUsage;
    case ErrorKind::PLUG_IN:
      return kExitPlugIn;
    case ErrorKind::PROCEDURE:
      return kExitProcedure;
    case ErrorKind::INTERRUPTED:
      return kExitInterrupted;
    case ErrorKind::BROKEN_PIPE:
      return kExitBrokenPipe;
  }
  // No default above, so a value outside the enumerators ends here.
  return kExitUsage;
}

int report(const Error &error) {
  if (!error.message.empty()) say(error.message);
  return exit_status(error.kind);
}

int report_usage(const std::vector<std::string> &errors) {
  for (const std::string &line : errors) say(line);
  return kExitUsage;
}

}  // namespace vorn

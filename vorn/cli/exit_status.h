// exit_status.h: the one place where what went wrong becomes vorn's exit status.
//
//   0 success; 1 the procedure returned an error status (or, in a batch, some images
//   failed); 2 bad usage, a missing plug-in, an unreadable or unwritable file; 3 the
//   plug-in failed (could not start, crashed, broke the protocol, hung up, timed out);
//   130 interrupted; 141 (128 + SIGPIPE, as the shell shows a process the signal ended)
//   standard output's reader went away.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace vorn {

inline constexpr int kExitOk = 0, kExitProcedure = 1, kExitUsage = 2, kExitPlugIn = 3,
                     kExitInterrupted = 130, kExitBrokenPipe = 141;

int exit_status(ErrorKind kind);

// Prints "vorn: MESSAGE" on standard error (say.h) and returns the kind's exit status.
int report(const Error &error);

// Every line of errors as "vorn: LINE"; the exit status of bad usage.
int report_usage(const std::vector<std::string> &errors);

}  // namespace vorn

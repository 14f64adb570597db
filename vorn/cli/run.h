// run.h: `vorn run`: the command line read in two passes (the host's options, then the
// procedure's from its registration), then a batch (batch.h) or the single-image pipeline:
// load, select, shadow, plug-in, save, with the time of each phase for --timings.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli.h"
#include "core/conversation.h"

namespace vorn {

// vorn run's words after "run"; returns the exit status.
int cmd_run(const std::vector<std::string> &args);

// The run's decisions, apart from the processes and files they are about:

// The selection s checked against a width x height image named input (as the user named
// it): USAGE when it lies wholly outside the image; one that reaches past the image's edge
// is clipped to it, and note says so in one line (else note is left empty).
std::optional<Error> check_selection(Rect &s, int64_t width, int64_t height,
                                     const std::string &input, std::string &note);

// What a run's result means: nothing for success; PLUG_IN when the plug-in failed or sent
// no status, PROCEDURE when the procedure returned an error status (in words, from the
// call's arguments args and what the host saw: refusal.h), INTERRUPTED.
std::optional<Error> run_outcome(const RunResult &run, const Procedure &proc, bool interrupted,
                                 const std::vector<ProcParam> &args);

}  // namespace vorn

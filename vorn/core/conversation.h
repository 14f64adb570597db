// conversation.h: the host's side of the run conversation: the call, then the plug-in's
// requests served until it returns.
#pragma once

#include <vorn.h>

#include <functional>
#include <string>
#include <vector>

#include "base/drawable.h"
#include "data_store.h"
#include "plug_in_process.h"

namespace vorn {

// Where the plug-in's progress reports go (a bar on a terminal, or nowhere). Any of the
// three may be empty.
struct ProgressSink {
  std::function<void(const std::string &label)> start;
  std::function<void(double fraction)> update;
  std::function<void()> finished;  // the pass has merged its result
};

enum class RunEnd { DONE, FAILED, INTERRUPTED };

struct RunResult {
  RunEnd end = RunEnd::FAILED;
  std::vector<ProcParam> results;
  std::string error;    // FAILED: what went wrong
  double merge_ms = 0;  // time spent merging the shadow
  // The plug-in's pass as the host sees it: from its first progress report to its first
  // merge request (0 when it sent neither).
  double pass_ms = 0;
  // The plug-in asked for stored values under some key and none were stored: what the host
  // can tell a user about a refusal that followed.
  bool nothing_stored = false;
};

// What becomes of the plug-in once it has sent RUN_DONE: reaped before run_procedure returns,
// or hung up on and left to end (to unmap its memory, to exit) while the caller goes on with
// the result; the caller then finishes it (finish_plug_in) itself.
enum class AfterDone { REAP, HANG_UP };

// Sends RUN and serves the plug-in's requests until it sends RUN_DONE. A run that ends any
// other way has finished the plug-in.
RunResult run_procedure(PlugInProcess &process, const std::string &procedure,
                        const std::vector<ProcParam> &args, Image &image, DataStore &store,
                        const ProgressSink &progress, AfterDone after_done = AfterDone::REAP);

}  // namespace vorn

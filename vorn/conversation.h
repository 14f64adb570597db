// conversation.h: the host's side of the query and run conversations.
#pragma once

#include <vorn.h>

#include <string>
#include <vector>

#include "data_store.h"
#include "image.h"
#include "plug_in_process.h"
#include "progress.h"
#include "registry.h"

namespace vorn {

// Starts path in query mode and collects its registrations.
bool query_plug_in(const std::string &path, const DisplayPrefs &prefs, std::vector<Procedure> &out,
                   std::string &error);

enum class RunEnd { DONE, FAILED, INTERRUPTED };

struct RunResult {
  RunEnd end = RunEnd::FAILED;
  std::vector<ProcParam> results;
  std::string error;    // FAILED: what went wrong
  double merge_ms = 0;  // time spent merging the shadow
  // The plug-in's pass as the host sees it: from its first progress report to its first
  // merge request (0 when it sent neither).
  double pass_ms = 0;
};

// Sends RUN and serves the plug-in's requests until it sends RUN_DONE.
RunResult run_procedure(PlugInProcess &process, const std::string &procedure,
                        const std::vector<ProcParam> &args, Image &image, DataStore &store,
                        Progress &progress);

}  // namespace vorn

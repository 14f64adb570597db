// progress.h: the plug-in's progress as a bar on standard error, when that is a terminal.
#pragma once

#include <string>

namespace vorn {

struct Progress {
  bool enabled = false;
  std::string label;
  int shown = -1;  // the percentage on screen, -1 before the first draw
};

Progress make_progress(bool quiet);
void progress_init(Progress &p, const std::string &label);
void progress_update(Progress &p, double fraction);
// Ends the bar's line, if one was drawn; at 100% when the pass finished.
void progress_end(Progress &p, bool finished = false);

}  // namespace vorn

// progress.h: one bar on standard error, when that is a terminal, over the whole job:
// reading the image, the plug-in's pass, writing the output, each with its share of it.
#pragma once

#include <string>

namespace vorn {

struct Progress {
  bool enabled = false;
  std::string label;
  int shown = -1;              // the percentage on screen, -1 before the first draw
  double from = 0, share = 1;  // the phase's part of the bar
};

// The shares of the bar: decoding and encoding a large image take longer than the pass.
inline constexpr double kReadShare = 0.35, kFilterShare = 0.3, kWriteShare = 0.35;

Progress make_progress(bool quiet);
// A new phase, its label shown at the start of its share [from, from + share).
void progress_phase(Progress &p, const std::string &label, double from, double share);
// A new label for the phase (the plug-in's own), at the phase's start.
void progress_init(Progress &p, const std::string &label);
// fraction of the phase done.
void progress_update(Progress &p, double fraction);
// Ends the bar's line, if one was drawn; at 100% when the job finished.
void progress_end(Progress &p, bool finished = false);

// A label as the bar shows it: printable (say.h), at most 40 characters, padded with spaces
// to 40.
std::string progress_label(const std::string &text);

}  // namespace vorn

#include "progress.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace vorn {

Progress make_progress(bool quiet) {
  Progress p;
  p.enabled = !quiet && isatty(STDERR_FILENO);
  return p;
}

namespace {

void draw(Progress &p, int percent) {
  constexpr int kWidth = 30;
  int filled = percent * kWidth / 100;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kWidth - filled), ' ');
  std::fprintf(stderr, "\r%.40s [%s] %3d%%", p.label.c_str(), bar.c_str(), percent);
  std::fflush(stderr);
  p.shown = percent;
}

}  // namespace

void progress_init(Progress &p, const std::string &label) {
  p.label.clear();
  for (char c : label) p.label.push_back(c >= 0x20 && c != 0x7f ? c : ' ');
  if (p.enabled) draw(p, 0);
}

void progress_update(Progress &p, double fraction) {
  if (!p.enabled || !std::isfinite(fraction)) return;
  int percent = static_cast<int>(std::fmin(std::fmax(fraction, 0.0), 1.0) * 100.0);
  if (percent != p.shown) draw(p, percent);  // coalesced: one draw per percent
}

void progress_end(Progress &p, bool finished) {
  if (p.enabled && p.shown >= 0) {
    if (finished && p.shown < 100) draw(p, 100);
    std::fputc('\n', stderr);
    p.shown = -1;
  }
}

}  // namespace vorn

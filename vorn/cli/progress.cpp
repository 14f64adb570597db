/*
 * Redraws one standard error line in place, each phase's fraction mapped onto a bar for the whole
 * job. A phase sets its start and share before its updates arrive. The last percentage drawn
 * suppresses repeated draws and tells the end whether a line is open.
 */
#include "progress.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "base/say.h"

namespace vorn {

namespace {

constexpr long kLabelChars = 40;

void draw(Progress &p, int percent) {
  constexpr int kWidth = 30;
  // Rounds down: 65 fills 19 of 30 cells. Outside 0 to 100 a cast below would wrap.
  int filled = percent * kWidth / 100;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kWidth - filled), ' ');
  std::fprintf(stderr, "\r%s [%s] %3d%%", p.label.c_str(), bar.c_str(), percent);
  std::fflush(stderr);
  p.shown = percent;
}

int percent_of(const Progress &p, double fraction) {
  double f = std::fmin(std::fmax(fraction, 0.0), 1.0);
  // The nudge keeps 0.35 + 0.3 at 65, not 64.99999.
  return static_cast<int>(std::fmin(p.from + p.share * f, 1.0) * 100.0 + 1e-6);
}

}  // namespace

std::string progress_label(const std::string &text) {
  const std::string shown = printable(text);  // valid UTF-8: each byte not 10xxxxxx starts one
  size_t end = 0;
  long chars = 0;
  for (; end < shown.size(); ++end) {
    // Skipped before the limit is tested, so the 40th character keeps its trailing bytes.
    if ((static_cast<unsigned char>(shown[end]) & 0xc0) == 0x80) continue;
    if (chars == kLabelChars) break;
    ++chars;
  }
  // The fixed width lets a short label cover a longer one; the carriage return erases nothing.
  return shown.substr(0, end) + std::string(static_cast<size_t>(kLabelChars - chars), ' ');
}

Progress make_progress(bool quiet) {
  Progress p;
  p.enabled = !quiet && isatty(STDERR_FILENO);
  return p;
}

void progress_phase(Progress &p, const std::string &label, double from, double share) {
  p.from = from;
  p.share = share;
  progress_init(p, label);
}

void progress_init(Progress &p, const std::string &label) {
  p.label = progress_label(label);
  if (p.enabled) draw(p, percent_of(p, 0));
}

void progress_update(Progress &p, double fraction) {
  if (!p.enabled || !std::isfinite(fraction)) return;
  int percent = percent_of(p, fraction);
  if (percent != p.shown) draw(p, percent);  // coalesced: one draw per percent
}

void progress_end(Progress &p, bool finished) {
  if (p.enabled && p.shown >= 0) {
    if (finished && p.shown < 100) draw(p, 100);
    std::fputc('\n', stderr);
    // A second call then prints no extra newline.
    p.shown = -1;
  }
}

}  // namespace vorn

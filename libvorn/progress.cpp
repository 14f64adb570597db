// Progress: reports only; the host shows them and may coalesce them.
#include <cmath>
#include <string>

#include "connection.h"

using namespace libvorn;

extern "C" void vorn_progress_init(const char *label) {
  // Outside a run the call is dropped without a diagnostic.
  if (conn().mode != Mode::RUN) return;
  std::string text = label ? label : "";
  // The limit counts bytes: a label of 1500 goes out as its first 1024.
  if (text.size() > 1024) text.resize(1024);
  send(wire::to_message(wire::ProgressInit{std::move(text)}));
}

extern "C" void vorn_progress_update(double fraction) {
  if (conn().mode != Mode::RUN) return;
  // Stops infinities as well as NaN; a finite value outside 0 to 1 is sent as it is.
  if (!std::isfinite(fraction)) {
    diagnostic("vorn_progress_update", "a fraction that is not a number; ignored");
    return;
  }
  send(wire::to_message(wire::ProgressUpdate{fraction}));
}

// Progress: reports only; the host shows them and may coalesce them.
#include <cmath>
#include <string>

#include "connection.h"

using namespace libvorn;

extern "C" void vorn_progress_init(const char *label) {
  if (conn().mode != Mode::RUN) return;
  std::string text = label ? label : "";
  if (text.size() > 1024) text.resize(1024);
  wire::Message m{wire::MSG_PROGRESS_INIT, {}, {}};
  wire::put_str(m, text);
  send(m);
}

extern "C" void vorn_progress_update(double fraction) {
  if (conn().mode != Mode::RUN) return;
  if (!std::isfinite(fraction)) {
    diagnostic("vorn_progress_update", "a fraction that is not a number; ignored");
    return;
  }
  wire::Message m{wire::MSG_PROGRESS_UPDATE, {}, {}};
  wire::put_f64(m, fraction);
  send(m);
}

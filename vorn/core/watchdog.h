// watchdog.h: --timeout. Every plug-in process gets a timer when it starts, or for vorn run
// when its run starts (the plug-in is started early, while the image decodes; the limit
// comes with PlugInSettings); when the timer
// fires first, the plug-in is killed (SIGKILL) from the signal handler, which also frees a
// host blocked on a plug-in that neither reads nor writes.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>

namespace vorn {

struct Watchdog {
  timer_t timer{};
  bool armed = false;
  double seconds = 0;  // the limit it was armed with
};

// Arms a timer that kills pid after seconds; does nothing for 0 (no limit).
void watchdog_arm(Watchdog &w, pid_t pid, double seconds);
// Disarms the timer; true when it had fired (the plug-in was killed for taking too long).
bool watchdog_disarm(Watchdog &w);

// "did not finish within 2.5 s (--timeout) and was ended", for w's limit
std::string timeout_phrase(const Watchdog &w);

}  // namespace vorn

// watchdog.h: --timeout. Every plug-in process gets a timer when it starts; when the timer
// fires first, the plug-in is killed (SIGKILL) from the signal handler, which also frees a
// host blocked on a plug-in that neither reads nor writes.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>

namespace vorn {

// Seconds a plug-in may run; 0 (the default) lets it run as long as it likes.
void set_plug_in_timeout(double seconds);
double plug_in_timeout();

struct Watchdog {
  timer_t timer{};
  bool armed = false;
};

// Arms a timer that kills pid after the timeout; does nothing without a timeout.
void watchdog_arm(Watchdog &w, pid_t pid);
// The same with a limit of its own (a query's); does nothing for seconds <= 0.
void watchdog_arm_for(Watchdog &w, pid_t pid, double seconds);
// Disarms the timer; true when it had fired (the plug-in was killed for taking too long).
bool watchdog_disarm(Watchdog &w);

// "did not finish within 2.5 s (--timeout) and was ended"
std::string timeout_phrase();

}  // namespace vorn

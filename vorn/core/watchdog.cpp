#include "watchdog.h"

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vorn {
namespace {

void on_timer(int, siginfo_t *info, void *) {
  if (info && info->si_code == SI_TIMER && info->si_value.sival_int > 0) {
    // The plug-in leads a process group of its own; end what it started too.
    kill(-info->si_value.sival_int, SIGKILL);
    kill(info->si_value.sival_int, SIGKILL);
  }
}

void install_handler() {
  static bool installed = false;
  if (installed) return;
  struct sigaction sa {};
  sa.sa_sigaction = on_timer;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, nullptr);
  installed = true;
}

}  // namespace

void watchdog_arm(Watchdog &w, pid_t pid, double seconds) {
  w.armed = false;
  w.seconds = seconds > 0 ? seconds : 0;
  if (w.seconds <= 0 || pid <= 0) return;
  install_handler();
  sigevent ev{};
  ev.sigev_notify = SIGEV_SIGNAL;
  ev.sigev_signo = SIGALRM;
  ev.sigev_value.sival_int = pid;
  if (timer_create(CLOCK_MONOTONIC, &ev, &w.timer) != 0) return;
  // A limit past any timer's range (--timeout 1e308) is a limit of about 31 years.
  double whole = std::floor(std::min(w.seconds, 1e9));
  itimerspec when{};
  when.it_value.tv_sec = static_cast<time_t>(whole);
  when.it_value.tv_nsec = static_cast<long>((std::min(w.seconds, 1e9) - whole) * 1e9);
  if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
  if (timer_settime(w.timer, 0, &when, nullptr) != 0) {
    timer_delete(w.timer);
    return;
  }
  w.armed = true;
}

bool watchdog_disarm(Watchdog &w) {
  if (!w.armed) return false;
  w.armed = false;
  itimerspec left{};
  bool fired =
      timer_gettime(w.timer, &left) == 0 && left.it_value.tv_sec == 0 && left.it_value.tv_nsec == 0;
  // Deleted before the plug-in is reaped, so that the timer cannot hit a reused pid.
  timer_delete(w.timer);
  return fired;
}

std::string timeout_phrase(const Watchdog &w) {
  char text[96];
  std::snprintf(text, sizeof text, "did not finish within %g s (--timeout) and was ended",
                w.seconds);
  return text;
}

}  // namespace vorn

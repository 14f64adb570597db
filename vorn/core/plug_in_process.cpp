#include "plug_in_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "base/guard.h"
#include "base/signals.h"
#include "framing.h"
#include "records.h"
#include "spawn.h"

namespace vorn {

bool start_plug_in(const std::string &path, const char *mode, const PlugInSettings &settings,
                   PlugInProcess &process, std::string &error) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    error = std::string("socketpair: ") + std::strerror(errno);
    return false;
  }
  wire::UniqueFd host_end(sv[0]), child_end(sv[1]);
  SpawnRequest request;
  request.argv = {path, "--vorn-connection", std::to_string(child_end.get()), mode};
  request.keep = {child_end.get()};
  request.death_signal = SIGKILL;
  // A group of its own, so that ending the plug-in also ends what it started.
  request.own_group = true;
  std::string why;
  pid_t pid = spawn_process(request, why);
  if (pid < 0) {
    error = "cannot be started: " + why;
    return false;
  }
  child_end.reset();
  process.pid = pid;
  process.path = path;
  process.sock = std::move(host_end);
  set_running_child(pid);
  // What the plug-in starts ends with it: the guard kills the whole group when the run is
  // over or the host has died.
  if (!start_guard(process.guard, [pid] { kill(-pid, SIGKILL); })) {
    finish_plug_in(process, true);
    error = std::string("cannot be watched: ") + std::strerror(errno);
    return false;
  }
  watchdog_arm(process.watchdog, pid, settings.timeout_seconds);
  const DisplayPrefs &prefs = settings.display;
  // HELLO first; the plug-in's answer opens the conversation (conversation.cpp).
  wire::Message hello = wire::to_message(wire::Hello{VORN_PROTOCOL_VERSION});
  wire::Config config{
      kTileWidth,
      prefs.gamma,
      prefs.install_cmap,
      {prefs.color_cube[0], prefs.color_cube[1], prefs.color_cube[2], prefs.color_cube[3]},
      prefs.gtkrc.has_value(),
      prefs.gtkrc.value_or("")};
  if (!wire::send_message(process.sock.get(), hello, error) ||
      !wire::send_message(process.sock.get(), wire::to_message(std::move(config)), error)) {
    // The plug-in is gone already; finish_plug_in says how.
    std::string how = finish_plug_in(process, false);
    error = how.empty() ? "ended before it was spoken to" : how;
    return false;
  }
  return true;
}

bool hello_from(const PlugInProcess &process, wire::Message &m, std::string &error) {
  wire::Hello hello;
  if (m.type != wire::MSG_HELLO) {
    error = "broke the protocol: " + wire::type_name(m.type) + " before HELLO";
    return false;
  }
  if (!wire::from_message(m, hello, error)) {
    error = "broke the protocol: " + error;
    return false;
  }
  if (hello.version == VORN_PROTOCOL_VERSION) return true;
  error = process.path.substr(process.path.rfind('/') + 1) + " speaks protocol " +
          std::to_string(hello.version) + "; this vorn speaks protocol " +
          std::to_string(VORN_PROTOCOL_VERSION);
  return false;
}

namespace {

std::string describe(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return "";
    return "exited with status " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    const char *name = strsignal(sig);
    return "crashed (signal " + std::to_string(sig) + ": " + (name ? name : "?") + ")";
  }
  return "ended in an unknown way";
}

}  // namespace

std::string finish_plug_in(PlugInProcess &process, bool kill_now) {
  if (process.pid <= 0) return "";
  if (watchdog_disarm(process.watchdog)) process.timed_out = true;
  // Killed before it is hung up on, so that it does not hear the hang-up and say so.
  if (kill_now) kill(-process.pid, SIGKILL);
  process.sock.reset();
  int status = 0;
  // A plug-in gets five seconds to end after its conversation. Its end is waited for on a
  // pidfd, so that the host goes on the moment it has gone (a plug-in with big maps takes
  // milliseconds to unmap them); without one, by checks that come soon at first.
  bool killed = kill_now;
  wire::UniqueFd exited(static_cast<int>(syscall(SYS_pidfd_open, process.pid, 0)));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Waited for without reaping (WNOWAIT): while the leader is a zombie its pid, and so its
  // process group's id, cannot be taken by another process, so that ending the group below
  // cannot hit a stranger.
  bool ended = false;
  for (long step_us = 100;; step_us = std::min(step_us * 2, 10000L)) {
    siginfo_t info{};
    int r = waitid(P_PID, static_cast<id_t>(process.pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r == 0 && info.si_pid == process.pid) {
      ended = true;
      break;
    }
    if (r < 0 && errno != EINTR) break;
    const auto now = std::chrono::steady_clock::now();
    if (!killed && now >= deadline) {
      kill(-process.pid, SIGKILL);
      killed = true;
    }
    if (exited) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      pollfd p{exited.get(), POLLIN, 0};
      poll(&p, 1, killed ? 10 : static_cast<int>(std::max<long>(1, left)));
    } else {
      timespec ts{0, step_us * 1000};
      nanosleep(&ts, nullptr);
    }
  }
  // What the plug-in started ends with it: the guard kills the group once let go.
  if (process.guard.pid > 0) {
    release_guard(process.guard);
  } else {
    kill(-process.pid, SIGKILL);
  }
  if (ended) {
    while (waitpid(process.pid, &status, 0) < 0 && errno == EINTR) {
    }
  } else {
    status = 0;
  }
  process.pid = 0;
  set_running_child(0);
  return process.timed_out ? timeout_phrase(process.watchdog) : describe(status);
}

}  // namespace vorn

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

#include "base/descendants.h"
#include "base/signals.h"
#include "framing.h"
#include "records.h"
#include "spawn.h"
#include "warden.h"

namespace vorn {

bool start_plug_in(const std::string &path, const char *mode, const PlugInSettings &settings,
                   PlugInProcess &process, std::string &error) {
  int sv[2];
  const auto shortage = [](int e) {
    return e == EAGAIN || e == ENOMEM || e == EMFILE || e == ENFILE;
  };
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    process.host_short = shortage(errno);
    error = std::string("socketpair: ") + std::strerror(errno);
    return false;
  }
  wire::UniqueFd host_end(sv[0]), child_end(sv[1]);
  SpawnRequest request;
  request.argv = {path, "--vorn-connection", std::to_string(child_end.get()), mode};
  request.keep = {child_end.get()};
  request.death_signal = SIGKILL;  // when its warden dies
  // A group of its own, so that a Ctrl-C at the terminal reaches the host alone, which then
  // ends the plug-in's group.
  request.own_group = true;
  // Should a warden be killed, what was below it comes to the host, which ends it.
  adopt_orphans();
  std::string why;
  if (!start_warden(request, process.warden, why)) {
    process.host_short = shortage(errno);
    error = "cannot be started: " + why;
    return false;
  }
  child_end.reset();
  const pid_t pid = process.warden.plug_in;
  process.pid = pid;
  process.path = path;
  process.sock = std::move(host_end);
  set_running_child(pid);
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
  // A plug-in gets five seconds to end after its conversation; the warden says the moment
  // it has gone (a plug-in with big maps takes milliseconds to unmap them). Until the
  // warden is let go, the plug-in is not reaped: its pid, and so its process group's id,
  // cannot be taken by another process, so that ending the group cannot hit a stranger.
  int status = 0;
  PlugInEnd end = wait_for_plug_in(process.warden, kill_now ? -1 : 5000, status);
  if (end == PlugInEnd::RUNNING) {
    kill(-process.pid, SIGKILL);
    end = wait_for_plug_in(process.warden, -1, status);
  }
  // What the plug-in started ends with it: the warden ends everything below it, and reaps
  // the plug-in, whose pid the signal handler no longer uses by then.
  set_running_child(0);
  release_warden(process.warden);
  process.pid = 0;
  if (process.timed_out) return timeout_phrase(process.watchdog);
  if (end != PlugInEnd::ENDED)
    return "ended in an unknown way (the process that watched it was killed)";
  return describe(status);
}

}  // namespace vorn

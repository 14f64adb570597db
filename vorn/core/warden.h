// warden.h: the plug-in's parent. The host forks a small process, the warden, which is a
// child subreaper and starts the plug-in as its own child (spawn.h). Whatever the plug-in
// starts stays below the warden however it leaves (a session or a process group of its
// own, a double fork): an orphan goes to its nearest living subreaper ancestor. The warden
// tells the host the plug-in's pid and, once the plug-in has ended, kills every other
// process below it and tells the plug-in's wait status. It leaves the plug-in unreaped until
// the host lets go, so that the pid (and its process group's id) cannot be taken by another
// process while the host may still signal it. When the host lets go, or dies however it
// dies (SIGKILL too), the warden kills every process left below it, reaps them and exits.
// It holds nothing of the host's but its two pipes, leads a process group of its own and
// ignores the terminal's signals: a Ctrl-C, which reaches the host's whole group, leaves it
// to the host to end the plug-in, and a signal to that whole group, SIGKILL too, does not
// take the warden along.
#pragma once

#include <sys/types.h>

#include <string>

#include "fd.h"
#include "spawn.h"

namespace vorn {

struct Warden {
  pid_t pid = 0;           // the warden's own
  pid_t plug_in = 0;       // its child, the program of the request
  wire::UniqueFd hold;     // the host's end: closing it lets go
  wire::UniqueFd reports;  // from the warden: the plug-in's pid, then its wait status
};

// Starts the warden and through it the request's program (the request's death_signal is
// what the program gets when its warden dies). False with the reason when the program
// cannot be started (spawn_process's, or the fork's) and errno set to the failure's; the
// warden has ended then.
bool start_warden(const SpawnRequest &request, Warden &warden, std::string &error);

enum class PlugInEnd {
  RUNNING,  // not within the time given
  ENDED,    // status holds its wait status
  UNKNOWN,  // the warden ended without saying (it was killed)
};

// Waits at most timeout_ms (-1: without a limit) for the program's end. A signal that
// interrupts the wait is waited through.
PlugInEnd wait_for_plug_in(Warden &warden, int timeout_ms, int &status);

// Lets go and waits until the warden has ended everything below it; then ends whatever
// came to the host itself (end_strays), which is the case when the warden was killed.
void release_warden(Warden &warden);

}  // namespace vorn

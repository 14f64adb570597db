// spawn.h: starting a child process with only the descriptors it is handed. Every program
// the host starts (a plug-in, started by its warden, warden.h) goes through here; a batch's
// image processes are forks of vorn itself (batch.h).
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace vorn {

struct SpawnRequest {
  std::vector<std::string> argv;  // argv[0] is the program's path
  int stdout_fd = -1;             // -1: the host's own
  int stderr_fd = -1;
  std::vector<int> keep;       // handed over at their own numbers (3 and above)
  int death_signal = SIGKILL;  // what the child gets when its parent dies
  bool own_group = false;      // a process group of its own
};

// Forks and executes request.argv[0]. The child reads /dev/null, writes where request says, holds
// no other descriptor than those in keep, and starts with the default action for the
// signals the host handles. Returns its pid, or -1 with the reason (the exec's own errno
// text when the program could not be executed; that child is reaped here) and errno set to
// the failure's.
pid_t spawn_process(const SpawnRequest &request, std::string &error);

}  // namespace vorn

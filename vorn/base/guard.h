// guard.h: a small process that does one thing when the host lets go of it or dies, however
// it dies (even by SIGKILL), such as removing a batch's copy of the stored values (a
// plug-in's processes have a warden of their own, core/warden.h). It holds nothing but the read end
// of a pipe whose write end only the host has, and ignores the terminal's signals, so that a
// Ctrl-C, which reaches the host's whole group, does not end it first.
#pragma once

#include <sys/types.h>

#include <functional>

#include "fd.h"

namespace vorn {

struct Guard {
  pid_t pid = 0;
  wire::UniqueFd host_end;
};

// Starts the guard; on_release runs in it once host_end closes. False with errno set.
bool start_guard(Guard &guard, const std::function<void()> &on_release);

// Closes the host's end and waits until the guard has done its one thing.
void release_guard(Guard &guard);

}  // namespace vorn

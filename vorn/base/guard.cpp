/*
 * Forks a child that blocks on a pipe until end of file, runs the callback there and exits;
 * releasing closes the pipe, then reaps the child.
 */
#include "guard.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "descendants.h"

namespace vorn {

bool start_guard(Guard &guard, const std::function<void()> &on_release) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return false;
  pid_t pid = fork();
  if (pid < 0) {
    int e = errno;
    close(p[0]);
    close(p[1]);
    errno = e;
    return false;
  }
  if (pid == 0) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, SIG_IGN);
    // Nothing else open: it must not keep standard output (x=$(vorn ...)) or a socket.
    if (dup2(p[0], 0) != 0) _exit(1);
    // This also closes the child's own copy of the write end, which would keep the read below from
    // ever seeing end of file.
    if (close_range(1, ~0U, 0) != 0) {
      for (int fd = 1; fd < 1024; ++fd) close(fd);
    }
    char c;
    while (read(0, &c, 1) < 0 && errno == EINTR) {
    }
    on_release();
    _exit(0);
  }
  close(p[0]);
  // Listed as own, or end_strays would kill it.
  own_child(pid);
  guard.pid = pid;
  guard.host_end.reset(p[1]);
  return true;
}

void release_guard(Guard &guard) {
  // Must come before the wait, which would otherwise block forever.
  guard.host_end.reset();
  if (guard.pid > 0) {
    while (waitpid(guard.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    disown_child(guard.pid);
  }
  guard.pid = 0;
}

}  // namespace vorn

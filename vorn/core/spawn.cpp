#include "spawn.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorn {

pid_t spawn_process(const SpawnRequest &request, std::string &error) {
  // Everything the child needs is made before the fork: after it, only system calls.
  std::vector<char *> argv;
  for (const std::string &a : request.argv) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  int report[2];  // carries errno from a failed exec; closes by itself on success
  if (pipe2(report, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return -1;  // errno is the pipe's
  }
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    const int e = errno;
    error = std::string("fork: ") + std::strerror(e);
    close(report[0]);
    close(report[1]);
    errno = e;
    return -1;
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, request.death_signal);
    if (getppid() != parent) _exit(127);  // the parent died before the prctl: nobody to serve
    if (request.own_group) setpgid(0, 0);
    for (int sig : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, SIG_DFL);
    int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);  // children read no terminal
    if (devnull >= 0) dup2(devnull, 0);
    if (request.stdout_fd >= 0) dup2(request.stdout_fd, 1);
    if (request.stderr_fd >= 0) dup2(request.stderr_fd, 2);
    // Nothing else the host holds or inherited reaches the program.
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      for (int fd = 3; fd < 1024; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    for (int fd : request.keep) fcntl(fd, F_SETFD, 0);
    execv(argv[0], argv.data());
    int e = errno;
    [[maybe_unused]] ssize_t n = write(report[1], &e, sizeof e);
    _exit(127);
  }
  if (request.own_group) setpgid(pid, pid);
  close(report[1]);
  int child_errno = 0;
  ssize_t n;
  do {
    n = read(report[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n == sizeof child_errno) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    error = std::strerror(child_errno);
    errno = child_errno;
    return -1;
  }
  return pid;
}

}  // namespace vorn

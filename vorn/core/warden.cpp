#include "warden.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <vector>

#include "base/descendants.h"

namespace vorn {
namespace {

bool write_all(int fd, const void *data, size_t size) {
  const char *p = static_cast<const char *>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads exactly size bytes; false at an end before them.
bool read_all(int fd, void *data, size_t size) {
  char *p = static_cast<char *>(data);
  while (size > 0) {
    ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Closes every descriptor but those in keep (sorted).
void close_all_but(const std::vector<int> &keep) {
  unsigned from = 0;
  for (int fd : keep) {
    if (fd < 0 || static_cast<unsigned>(fd) < from) continue;
    if (static_cast<unsigned>(fd) > from) close_range(from, static_cast<unsigned>(fd) - 1, 0);
    from = static_cast<unsigned>(fd) + 1;
  }
  close_range(from, ~0U, 0);
}

// The wait status that waitpid would give for what waitid told.
int wait_status(const siginfo_t &info) {
  if (info.si_code == CLD_EXITED) return (info.si_status & 0xff) << 8;
  if (info.si_code == CLD_DUMPED) return (info.si_status & 0x7f) | 0x80;
  return info.si_status & 0x7f;
}

// The warden's life: start the program and tell its pid; when it ends, end everything else
// below and tell how it ended; once the host lets go, end everything below, the program too.
[[noreturn]] void be_warden(const SpawnRequest &request, int hold, int reports) {
  prctl(PR_SET_NAME, "vorn-warden");
  setpgid(0, 0);  // a SIGKILL to the host's whole group (kill -9 %1) leaves it its work
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) signal(sig, SIG_IGN);
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  std::vector<int> keep = {0, 1, 2, hold, reports, request.stdout_fd, request.stderr_fd};
  keep.insert(keep.end(), request.keep.begin(), request.keep.end());
  std::sort(keep.begin(), keep.end());
  close_all_but(keep);
  disown_all_children();
  std::string error;
  const pid_t pid = spawn_process(request, error);
  const int spawn_errno = errno;
  if (!write_all(reports, &pid, sizeof pid) || pid < 0) {
    // Then the failure's errno and its reason.
    if (write_all(reports, &spawn_errno, sizeof spawn_errno))
      write_all(reports, error.data(),
                std::min<size_t>(error.size(), PIPE_BUF - sizeof pid - sizeof spawn_errno));
    _exit(0);
  }
  // Nothing of the host's is needed any more: not its streams (x=$(vorn ...) waits for
  // them to close), not the plug-in's end of the connection.
  close_all_but({std::min(hold, reports), std::max(hold, reports)});
  own_child(pid);
  wire::UniqueFd ended(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  bool told = false;
  for (;;) {
    // Without a pidfd, the plug-in's end is looked for every 10 ms.
    pollfd fds[2] = {{hold, POLLIN, 0}, {ended.get(), POLLIN, 0}};
    const bool watch = !told && ended;
    poll(fds, watch ? 2 : 1, told || ended ? -1 : 10);
    if (fds[0].revents != 0) break;  // let go, or the host has died
    if (told) continue;
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      // What the plug-in started ends with it, before the host hears of its end: a process
      // left behind could hold the connection open, and the host would wait for it.
      end_strays();
      const int status = wait_status(info);
      write_all(reports, &status, sizeof status);
      told = true;
      ended.reset();
    }
  }
  disown_all_children();
  end_strays();
  _exit(0);
}

}  // namespace

bool start_warden(const SpawnRequest &request, Warden &warden, std::string &error) {
  int hold[2], reports[2];
  if (pipe2(hold, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  if (pipe2(reports, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    close(hold[0]);
    close(hold[1]);
    return false;
  }
  pid_t pid = fork();
  if (pid < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    for (int fd : {hold[0], hold[1], reports[0], reports[1]}) close(fd);
    return false;
  }
  if (pid == 0) be_warden(request, hold[0], reports[1]);
  close(hold[0]);
  close(reports[1]);
  own_child(pid);
  warden.pid = pid;
  warden.hold.reset(hold[1]);
  warden.reports.reset(reports[0]);
  pid_t plug_in = -1;
  if (read_all(warden.reports.get(), &plug_in, sizeof plug_in) && plug_in > 0) {
    warden.plug_in = plug_in;
    return true;
  }
  int spawn_errno = 0;
  if (!read_all(warden.reports.get(), &spawn_errno, sizeof spawn_errno)) spawn_errno = 0;
  char why[PIPE_BUF];
  ssize_t n;
  do {
    n = read(warden.reports.get(), why, sizeof why);
  } while (n < 0 && errno == EINTR);
  error = n > 0 ? std::string(why, static_cast<size_t>(n)) : "its warden ended before it started";
  release_warden(warden);
  errno = spawn_errno;
  return false;
}

PlugInEnd wait_for_plug_in(Warden &warden, int timeout_ms, int &status) {
  if (!warden.reports) return PlugInEnd::UNKNOWN;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  for (;;) {
    int left = -1;
    if (timeout_ms >= 0) {
      left = static_cast<int>(std::max<long>(
          0, std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    }
    pollfd p{warden.reports.get(), POLLIN, 0};
    int r = poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return PlugInEnd::RUNNING;
    if (r < 0) return PlugInEnd::UNKNOWN;
    if (!read_all(warden.reports.get(), &status, sizeof status)) {
      warden.reports.reset();
      return PlugInEnd::UNKNOWN;
    }
    return PlugInEnd::ENDED;
  }
}

void release_warden(Warden &warden) {
  warden.hold.reset();
  warden.reports.reset();
  if (warden.pid > 0) {
    while (waitpid(warden.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    disown_child(warden.pid);
  }
  warden.pid = 0;
  warden.plug_in = 0;
  end_strays();
}

}  // namespace vorn

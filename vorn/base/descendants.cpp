#include "descendants.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vorn {
namespace {

std::vector<pid_t> &own_children() {
  static std::vector<pid_t> pids;
  return pids;
}

// The parent's pid in /proc/PID/stat, or 0: the field after the state, after the name's
// closing parenthesis (the name itself may hold spaces and parentheses).
pid_t parent_of(const char *pid) {
  const std::string path = std::string("/proc/") + pid + "/stat";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[512];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return 0;
  buf[n] = '\0';
  const char *close_paren = std::strrchr(buf, ')');
  if (!close_paren) return 0;
  char state = 0;
  int ppid = 0;
  if (std::sscanf(close_paren + 1, " %c %d", &state, &ppid) != 2) return 0;
  return ppid;
}

}  // namespace

void adopt_orphans() {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
}

void own_child(pid_t pid) {
  if (pid > 0) own_children().push_back(pid);
}

void disown_child(pid_t pid) {
  std::vector<pid_t> &pids = own_children();
  pids.erase(std::remove(pids.begin(), pids.end(), pid), pids.end());
}

void disown_all_children() {
  own_children().clear();
}

std::vector<pid_t> children_of_this_process() {
  std::vector<pid_t> found;
  // Each thread's children, where the kernel lists them; else the parent of every process.
  if (DIR *tasks = opendir("/proc/self/task")) {
    bool listed = true;
    while (dirent *e = listed ? readdir(tasks) : nullptr) {
      if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
      const std::string path = std::string("/proc/self/task/") + e->d_name + "/children";
      int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        listed = false;
        break;
      }
      std::string text;
      char buf[4096];
      for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
      close(fd);
      for (const char *p = text.c_str(); *p;) {
        char *end;
        long pid = std::strtol(p, &end, 10);
        if (end == p) break;
        if (pid > 0) found.push_back(static_cast<pid_t>(pid));
        p = end;
      }
    }
    closedir(tasks);
    if (listed) return found;
    found.clear();
  }
  const pid_t self = getpid();
  DIR *d = opendir("/proc");
  if (!d) return found;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    if (parent_of(e->d_name) == self) found.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
  }
  closedir(d);
  return found;
}

void end_strays() {
  // The kernel's list of a process's children can miss one that is forking or ending while
  // it is read: done after two looks in a row find none.
  for (int empty_looks = 0; empty_looks < 2;) {
    std::vector<pid_t> strays = children_of_this_process();
    const std::vector<pid_t> &own = own_children();
    std::erase_if(strays,
                  [&own](pid_t p) { return std::find(own.begin(), own.end(), p) != own.end(); });
    empty_looks = strays.empty() ? empty_looks + 1 : 0;
    for (pid_t p : strays) kill(p, SIGKILL);
    for (pid_t p : strays) {
      while (waitpid(p, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
}

}  // namespace vorn

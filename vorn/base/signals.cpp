#include "signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace vorn {
namespace {

int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_interrupted = 0;
volatile pid_t g_child = 0;
char g_tmp[4096];
volatile sig_atomic_t g_tmp_set = 0;

void on_signal(int) {
  g_interrupted = 1;
  if (g_child > 0) kill(-g_child, SIGKILL);  // the plug-in's process group
  if (g_tmp_set) unlink(g_tmp);
  char c = 1;
  [[maybe_unused]] ssize_t n = write(g_pipe[1], &c, 1);
}

}  // namespace

void install_signal_handlers() {
  if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // Past a file-size limit (ulimit -f), writes fail with EFBIG and are reported like a full
  // disk, instead of the signal killing vorn with a half-written file.
  signal(SIGXFSZ, SIG_IGN);
}

int interrupt_fd() {
  return g_pipe[0];
}
bool interrupted() {
  return g_interrupted != 0;
}
void set_running_child(pid_t pid) {
  g_child = pid;
}

void set_temporary_output(const char *path) {
  g_tmp_set = 0;
  if (path && std::strlen(path) < sizeof g_tmp) {
    std::strcpy(g_tmp, path);
    g_tmp_set = 1;
  }
}

}  // namespace vorn

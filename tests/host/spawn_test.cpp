// Child processes as the host starts them (plug-ins and a batch's vorn processes alike):
// standard input from /dev/null, the descriptors handed over and no other, the exec's
// failure reported.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "core/spawn.h"

namespace {

using vorn::spawn_process;
using vorn::SpawnRequest;

// Runs request with standard output into a pipe; returns what it wrote, and its exit status.
std::string output_of(SpawnRequest request, int &status) {
  int fds[2];
  EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
  request.stdout_fd = fds[1];
  std::string error;
  pid_t pid = spawn_process(request, error);
  close(fds[1]);
  EXPECT_GT(pid, 0) << error;
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  close(fds[0]);
  waitpid(pid, &status, 0);
  return out;
}

TEST(Spawn, OnlyTheDescriptorsHandedOverReachTheChild) {
  int leaked = open("/dev/null", O_RDONLY);  // without O_CLOEXEC, as a library might leave one
  int kept = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(leaked, 3);
  ASSERT_GE(kept, 3);
  SpawnRequest request;
  request.argv = {"/bin/sh",
                  "-c",
                  "for fd in \"$1\" \"$2\"; do if [ -e /proc/self/fd/$fd ]; then echo open; else "
                  "echo closed; fi; done; readlink /proc/self/fd/0",
                  "sh",
                  std::to_string(leaked),
                  std::to_string(kept)};
  request.keep = {kept};
  int status = 0;
  EXPECT_EQ(output_of(request, status), "closed\nopen\n/dev/null\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The host's own descriptor keeps its close-on-exec flag.
  EXPECT_EQ(fcntl(kept, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  close(leaked);
  close(kept);
}

TEST(Spawn, AProgramThatCannotBeExecutedIsReported) {
  SpawnRequest request;
  request.argv = {"/nonexistent/plug-in"};
  std::string error;
  EXPECT_EQ(spawn_process(request, error), -1);
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // the child was reaped
}

TEST(Spawn, AGroupOfItsOwn) {
  SpawnRequest request;
  request.argv = {"/bin/sh", "-c", "cut -d' ' -f5 /proc/$$/stat; echo $$"};  // its group, its pid
  request.own_group = true;
  int status = 0;
  std::string out = output_of(request, status);
  size_t nl = out.find('\n');
  ASSERT_NE(nl, std::string::npos) << out;
  EXPECT_EQ(out.substr(0, nl + 1), out.substr(nl + 1)) << out;
}

}  // namespace

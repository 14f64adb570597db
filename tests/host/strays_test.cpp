// The host's strays: a child subreaper's children that it did not start as its own (what a
// killed warden or image process left) are killed and reaped; its own are left alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/descendants.h"

namespace {

[[noreturn]] void sleep_forever() {
  for (;;) pause();
}

bool gone(pid_t pid) {
  return kill(pid, 0) != 0 && errno == ESRCH;
}

TEST(Strays, AreEndedAndTheOwnChildrenLeftAlone) {
  vorn::adopt_orphans();
  pid_t own = fork();
  if (own == 0) sleep_forever();
  ASSERT_GT(own, 0);
  vorn::own_child(own);
  // A stray with a grandchild in a session of its own, which comes to this process when the
  // stray is killed; and a stray that has ended and is not yet reaped.
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t stray = fork();
  if (stray == 0) {
    if (fork() == 0) {
      setsid();
      signal(SIGTERM, SIG_IGN);
      pid_t me = getpid();
      [[maybe_unused]] ssize_t n = write(report[1], &me, sizeof me);
      sleep_forever();
    }
    sleep_forever();
  }
  ASSERT_GT(stray, 0);
  pid_t grandchild = 0;
  ASSERT_EQ(read(report[0], &grandchild, sizeof grandchild), ssize_t(sizeof grandchild));
  pid_t ended = fork();
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(ended), &info, WEXITED | WNOWAIT), 0);

  vorn::end_strays();

  EXPECT_TRUE(gone(stray));
  EXPECT_TRUE(gone(grandchild)) << "the stray's grandchild outlived it";
  EXPECT_TRUE(gone(ended)) << "the ended stray was not reaped";
  EXPECT_EQ(waitpid(own, nullptr, WNOHANG), 0) << "an own child was ended";
  kill(own, SIGKILL);
  EXPECT_EQ(waitpid(own, nullptr, 0), own);
  vorn::disown_child(own);
  close(report[0]);
  close(report[1]);
}

}  // namespace

// What a plug-in starts ends with it, through the real host: the hostile plug-in leaves an
// orphan that has left its session (setsid) or its process group (setpgid(0, 0)) by a
// double fork and ignores SIGHUP and SIGTERM, in a run, a query and a batch. Every process
// of the attack carries a marker in its environment; once vorn has exited, /proc holds no
// process with it. Also when vorn is killed with SIGKILL while the plug-in blocks (then the
// plug-in's warden, which outlives vorn, ends them, soon after), when a batch's image
// process is killed, and when the orphan kills the warden itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "test_process.h"

namespace {

namespace fs = testproc::fs;
using Clock = std::chrono::steady_clock;

// The live processes whose environment holds entry (zombies have none to read).
std::vector<pid_t> processes_with(const std::string &entry) {
  std::vector<pid_t> found;
  for (const auto &e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string env = testproc::slurp(e.path() / "environ");
    for (size_t at = 0; at < env.size();) {
      size_t end = env.find('\0', at);
      if (end == std::string::npos) end = env.size();
      if (env.compare(at, end - at, entry) == 0) {
        found.push_back(static_cast<pid_t>(std::stoi(name)));
        break;
      }
      at = end + 1;
    }
  }
  return found;
}

// Fields 4 to 6 of /proc/PID/stat: parent, process group, session; zeros when it is gone.
struct Ids {
  int ppid = 0, pgid = 0, sid = 0;
};
Ids ids_of(pid_t pid) {
  const std::string stat = testproc::slurp("/proc/" + std::to_string(pid) + "/stat");
  Ids ids;
  size_t close = stat.rfind(')');
  char state = 0;
  if (close != std::string::npos) {
    std::sscanf(stat.c_str() + close + 1, " %c %d %d %d", &state, &ids.ppid, &ids.pgid, &ids.sid);
  }
  return ids;
}

std::string comm_of(pid_t pid) {
  std::string name = testproc::slurp("/proc/" + std::to_string(pid) + "/comm");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

enum class Kind { RUN, QUERY, BATCH };

struct Case {
  const char *what;
  Kind kind;
  const char *escape;  // setsid or setpgid
};

constexpr Case kCases[] = {
    {"a run, by setsid", Kind::RUN, "setsid"},     {"a run, by setpgid", Kind::RUN, "setpgid"},
    {"a query, by setsid", Kind::QUERY, "setsid"}, {"a query, by setpgid", Kind::QUERY, "setpgid"},
    {"a batch, by setsid", Kind::BATCH, "setsid"}, {"a batch, by setpgid", Kind::BATCH, "setpgid"},
};

class Descendants : public ::testing::Test {
 protected:
  testproc::TempDir tmp{"descendants"};
  fs::path in = tmp.path / "in.png";
  fs::path second = tmp.path / "second.png";
  fs::path pids = tmp.path / "pids";
  int serial = 0;
  std::string marker;

  void SetUp() override {
    testproc::write_png(in, 32, 24);
    testproc::write_png(second, 24, 32);
    fs::create_directory(tmp.path / "out");
  }

  // The command for c, the plug-in doing attack (in the query: query_mode); every process of
  // it gets a marker of its own.
  testproc::Command command(const Case &c, const std::string &attack,
                            const std::string &query_mode) {
    const std::string n = std::to_string(serial++);
    marker = "VORN_TEST_HOSTILE_MARK=descendants-" + std::to_string(getpid()) + "-" + n;
    testproc::Command command;
    command.env = {marker, "VORN_TEST_HOSTILE_PID_FILE=" + pids.string(),
                   std::string("VORN_TEST_HOSTILE_ESCAPE=") + c.escape,
                   "XDG_CACHE_HOME=" + (tmp.path / ("cache-" + n)).string()};
    const std::vector<std::string> plug_in = {"--plug-in", HOSTILE_PLUG_IN, "--data-dir",
                                              (tmp.path / "data").string()};
    if (c.kind == Kind::QUERY) {
      command.args = {"query"};
      command.env.push_back("VORN_TEST_HOSTILE_QUERY=" + query_mode);
    } else if (c.kind == Kind::RUN) {
      command.args = {"run", "plug_in_test_hostile", in.string(), "-o",
                      (tmp.path / "out.png").string()};
    } else {
      // The registration comes from the cache of an earlier query, so that the batch's
      // images do the attack.
      command.args = {
          "run",       "plug_in_test_hostile",     in.string(), second.string(), "-j", "1",
          "--out-dir", (tmp.path / "out").string()};
    }
    command.args.insert(command.args.end(), plug_in.begin(), plug_in.end());
    if (c.kind != Kind::QUERY) command.args.insert(command.args.end(), {"--attack", attack});
    command.args.push_back("--quiet");
    return command;
  }

  // The plug-in's pid and its orphan's, once the orphan wrote them.
  std::pair<pid_t, pid_t> read_pids(testproc::Process *p = nullptr) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      std::ifstream f(pids);
      int plug_in = 0, orphan = 0;
      if (f >> plug_in >> orphan) return {plug_in, orphan};
      if (p && testproc::process_ended(p->pid())) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return {0, 0};
  }

  // The marked processes still there after up to five seconds.
  std::vector<pid_t> left_after_a_while() {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    std::vector<pid_t> left = processes_with(marker);
    while (!left.empty() && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      left = processes_with(marker);
    }
    return left;
  }

  // A query first, for the batch: its registration cached, its images start the plug-in in
  // run mode only.
  void prepare(const Case &c, const testproc::Command &command) {
    if (c.kind != Kind::BATCH) return;
    testproc::Command query = command;
    query.args = {"query", "--plug-in", HOSTILE_PLUG_IN};
    testproc::Result r = testproc::run(tmp.path, query);
    ASSERT_EQ(r.code, 0) << r.err;
  }

  static std::string describe(const std::vector<pid_t> &left) {
    std::string s;
    for (pid_t p : left) s += " " + std::to_string(p) + " (" + comm_of(p) + ")";
    return s;
  }
};

TEST_F(Descendants, NothingTheAttackStartedOutlivesVorn) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    fs::remove(pids);
    testproc::Command cmd = command(c, "36", "escape");
    prepare(c, cmd);
    testproc::Result r = testproc::run(tmp.path, cmd);
    EXPECT_EQ(r.code, 0) << r.err;
    auto [plug_in, orphan] = read_pids();
    ASSERT_NE(orphan, 0) << "the attack did not run";
    // At once: vorn waits until its plug-in's warden has ended everything.
    std::vector<pid_t> left = processes_with(marker);
    EXPECT_TRUE(left.empty()) << "left:" << describe(left);
  }
}

// The orphan keeps the plug-in's end of the connection; the plug-in exits without an answer.
// The run fails at once (the orphan ends with the plug-in, and with it the connection), and
// nothing is left.
TEST_F(Descendants, AnOrphanHoldingTheConnectionEndsWithThePlugIn) {
  for (const char *escape : {"setsid", "setpgid"}) {
    SCOPED_TRACE(escape);
    fs::remove(pids);
    testproc::Result r = testproc::run(tmp.path, command({"run", Kind::RUN, escape}, "39", ""));
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.err.find("hung up before it returned"), std::string::npos) << r.err;
    EXPECT_NE(read_pids().second, 0) << "the attack did not run";
    std::vector<pid_t> left = processes_with(marker);
    EXPECT_TRUE(left.empty()) << "left:" << describe(left);
  }
}

// The orphan kills the plug-in's parent, its warden (and lets go of the connection, so that
// the run ends): it then comes to vorn, which ends it.
TEST_F(Descendants, AnOrphanThatKillsTheWardenEndsWithVorn) {
  for (const char *escape : {"setsid", "setpgid"}) {
    SCOPED_TRACE(escape);
    fs::remove(pids);
    testproc::Result r = testproc::run(tmp.path, command({"run", Kind::RUN, escape}, "38", ""));
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(read_pids().second, 0) << "the attack did not run";
    std::vector<pid_t> left = processes_with(marker);
    EXPECT_TRUE(left.empty()) << "left:" << describe(left);
  }
}

// vorn killed with SIGKILL while the plug-in blocks, its orphan out of its group (and, by
// setsid, out of its session).
TEST_F(Descendants, NothingTheAttackStartedOutlivesVornKilledWithSigkill) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    fs::remove(pids);
    testproc::Command cmd = command(c, "37", "escape-hang");
    prepare(c, cmd);
    testproc::Process p(tmp.path, cmd);
    auto [plug_in, orphan] = read_pids(&p);
    ASSERT_NE(orphan, 0) << "the attack did not run";
    const Ids of_plug_in = ids_of(plug_in), of_orphan = ids_of(orphan);
    EXPECT_NE(of_orphan.pgid, of_plug_in.pgid);
    if (std::string(c.escape) == "setsid") {
      EXPECT_NE(of_orphan.sid, of_plug_in.sid);
    }
    // Adopted by the plug-in's parent, the warden.
    EXPECT_EQ(of_orphan.ppid, of_plug_in.ppid);
    EXPECT_EQ(comm_of(of_orphan.ppid), "vorn-warden");
    ASSERT_EQ(kill(p.pid(), SIGKILL), 0);
    EXPECT_EQ(p.wait().code, 128 + SIGKILL);
    std::vector<pid_t> left = left_after_a_while();
    EXPECT_TRUE(left.empty()) << "left:" << describe(left);
  }
}

// One image's process killed with SIGKILL while its plug-in blocks: the batch goes on (the
// other image's plug-in ends at --timeout), reports the image that failed, and nothing of
// either image's attack is left once it has ended.
TEST_F(Descendants, ABatchWhoseImageProcessIsKilledLeavesNothing) {
  for (const char *escape : {"setsid", "setpgid"}) {
    SCOPED_TRACE(escape);
    fs::remove(pids);
    const Case c{"a batch", Kind::BATCH, escape};
    testproc::Command cmd = command(c, "37", "");
    prepare(c, cmd);
    auto jobs = std::find(cmd.args.begin(), cmd.args.end(), "-j");
    ASSERT_NE(jobs, cmd.args.end());
    jobs[1] = "2";  // both images at once
    cmd.args.insert(cmd.args.end(), {"--timeout", "2"});
    testproc::Process p(tmp.path, cmd);
    ASSERT_NE(read_pids(&p).second, 0) << "the attack did not run";
    pid_t item = 0;
    for (pid_t child : testproc::children_of(p.pid())) {
      if (comm_of(child) == "vorn-batch-item") item = child;
    }
    ASSERT_NE(item, 0);
    ASSERT_EQ(kill(item, SIGKILL), 0);
    testproc::Result r = p.wait();
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("its vorn process was killed by signal 9"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("0 of 2 images written"), std::string::npos) << r.err;
    // At once: the batch ends what its killed image's process left before it goes on.
    std::vector<pid_t> left = processes_with(marker);
    EXPECT_TRUE(left.empty()) << "left:" << describe(left);
  }
}

// vorn's whole process group killed with SIGKILL (kill -9 %1 in a shell) while the plug-in
// blocks: the warden is not in it.
TEST_F(Descendants, NothingTheAttackStartedOutlivesVornsGroupKilledWithSigkill) {
  for (const char *escape : {"setsid", "setpgid"}) {
    SCOPED_TRACE(escape);
    fs::remove(pids);
    testproc::Command cmd = command({"a run", Kind::RUN, escape}, "37", "");
    // setsid(1) runs vorn as the leader of a group (and session) of its own.
    cmd.args.insert(cmd.args.begin(), VORN_BIN);
    cmd.program = "/usr/bin/setsid";
    testproc::Process p(tmp.path, cmd);
    ASSERT_NE(read_pids(&p).second, 0) << "the attack did not run";
    ASSERT_EQ(ids_of(p.pid()).pgid, p.pid());
    ASSERT_EQ(kill(-p.pid(), SIGKILL), 0);
    EXPECT_EQ(p.wait().code, 128 + SIGKILL);
    std::vector<pid_t> left = left_after_a_while();
    EXPECT_TRUE(left.empty()) << "left:" << describe(left);
  }
}

}  // namespace

// Plug-ins and discovery under attack, through the real host: children a plug-in leaves
// behind, a host killed under a plug-in, a registration trickled byte by byte, Ctrl-C while
// plug-ins are queried, and a procedure name registered twice.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "host_fixture.h"

namespace {

using hostfix::fs::path;
namespace fs = hostfix::fs;
using Discovery = hostfix::HostTest;

// The plug-in's and its child's pids, once the plug-in wrote them.
std::pair<pid_t, pid_t> read_pids(const path &file, testproc::Process *p = nullptr) {
  for (int k = 0; k < 5000; ++k) {
    std::ifstream f(file);
    int plug_in = 0, child = 0;
    if (f >> plug_in >> child) return {plug_in, child};
    if (p && testproc::process_ended(p->pid())) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return {0, 0};
}

bool ends_soon(pid_t pid) {
  for (int k = 0; k < 2000; ++k) {
    if (testproc::process_ended(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A child the plug-in left behind (it keeps standard output open, as in x=$(vorn ...)) is
// ended with the run: after a normal end, and after the host is killed with SIGKILL.
TEST_F(Discovery, WhatAPlugInStartedEndsWithTheRun) {
  const path pids = tmp.path / "pids";
  const std::string env = "VORN_TEST_HOSTILE_PID_FILE=" + pids.string();
  testproc::Result r = testproc::run(
      tmp.path, command(hostile("34", in.string(), (tmp.path / "out.png").string()), {env}));
  EXPECT_EQ(r.code, 0) << r.err;
  auto [plug_in, child] = read_pids(pids);
  ASSERT_NE(child, 0);
  EXPECT_TRUE(ends_soon(plug_in));
  EXPECT_TRUE(ends_soon(child)) << "the plug-in's child outlived the run";
  fs::remove(pids);

  testproc::Process p(tmp.path,
                      command(hostile("35", in.string(), (tmp.path / "out.png").string()), {env}));
  std::tie(plug_in, child) = read_pids(pids, &p);
  ASSERT_NE(child, 0);
  ASSERT_EQ(kill(p.pid(), SIGKILL), 0);
  EXPECT_EQ(p.wait().code, 128 + SIGKILL);
  EXPECT_TRUE(ends_soon(plug_in));
  EXPECT_TRUE(ends_soon(child)) << "the plug-in's child outlived the host";
  fs::remove(pids);
  EXPECT_TRUE(others({"out.png"}).empty());
}

// One byte every 50 ms keeps every read busy and would end the registration after some 6 s;
// the query as a whole has 2 s. The failure is
// remembered for the file: the next command does not start it again, and says so.
TEST_F(Discovery, ATricklingRegistrationMeetsOneDeadlineAndIsRemembered) {
  const std::vector<std::string> env = {"VORN_TEST_HOSTILE_QUERY=trickle"};
  testproc::Result r =
      testproc::run(tmp.path, command({"query", "--plug-in", HOSTILE_PLUG_IN}, env));
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_NE(r.err.find("did not finish its query within 2 s"), std::string::npos) << r.err;
  r = testproc::run(tmp.path, command({"query", "--plug-in", HOSTILE_PLUG_IN}, env));
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_NE(r.err.find("within 2 s (a plug-in has that long to register its procedures) and was "
                       "ended (remembered until the file changes)"),
            std::string::npos)
      << r.err;
}

// Ctrl-C while the plug-ins are being queried ends vorn with 130, not "no procedure".
TEST_F(Discovery, CtrlCDuringDiscoveryExits130) {
  const path dir = tmp.path / "plug-ins";
  fs::create_directory(dir);
  fs::create_symlink(HOSTILE_PLUG_IN, dir / "vorn-test-hostile");
  testproc::Process p(
      tmp.path,
      command({"run", "plug_in_test_hostile", in.string(), "-o", (tmp.path / "out.png").string()},
              {"VORN_PLUG_IN_PATH=" + dir.string(), "VORN_TEST_HOSTILE_QUERY=trickle"}));
  // Once the query has started: vorn has a child.
  for (int k = 0; k < 2000 && testproc::children_of(p.pid()).empty(); ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(testproc::children_of(p.pid()).empty());
  kill(p.pid(), SIGINT);
  testproc::Result r = p.wait();
  EXPECT_EQ(r.code, 130) << r.err;
  EXPECT_EQ(r.err.find("no procedure"), std::string::npos) << r.err;
  EXPECT_TRUE(others({"plug-ins"}).empty());
}

TEST_F(Discovery, AProcedureRegisteredTwiceIsWarnedAboutNamingBoth) {
  const path first = tmp.path / "first", second = tmp.path / "second";
  for (const path &d : {first, second}) {
    fs::create_directory(d);
    fs::copy_file(HOSTILE_PLUG_IN, d / "vorn-test-hostile");
  }
  testproc::Result r = testproc::run(
      tmp.path,
      command({"query"}, {"VORN_PLUG_IN_PATH=" + first.string() + ":" + second.string()}));
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string a = (first / "vorn-test-hostile").string(),
                    b = (second / "vorn-test-hostile").string();
  EXPECT_NE(r.err.find("vorn: warning: " + b + " registers plug_in_test_hostile, which " + a +
                       " registered first; the one in " + a + " is used"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("plug_in_test_hostile  (" + a + ")"), std::string::npos) << r.out;
}

}  // namespace

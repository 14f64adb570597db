// The hostile plug-in under the real host: every kind of bad message ends the run with
// exit 3 and a message naming the plug-in, no output, the input untouched, and the host's
// memory within a fixed bound.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vorn.h>

#include <sstream>

#include "test_process.h"

namespace {

using testproc::fs::path;

// Far above what vorn needs for a small image (a few MiB), far below what an unbounded
// buffer of a flood would take.
constexpr long kPeakRssBoundKib = 200 * 1024;

// Each test gets its own temporary folder with a fresh 64 by 48 input. run() starts the host on it
// as a separate process and hands back its exit code, output streams and peak memory, and
// expect_nothing_written() then looks at what is left in the folder.
class Hostile : public ::testing::Test {
 protected:
  // Must stay ahead of in and out: members are initialised in declaration order, and both paths
  // are built from tmp.path.
  testproc::TempDir tmp;
  path in = tmp.path / "in.png";
  path out = tmp.path / "out.png";

  void SetUp() override { testproc::write_png(in, 64, 48); }

  testproc::Result run(const std::string &attack, std::vector<std::string> env = {},
                       int inherit_fd = -1) {
    // The data folder sits inside the temporary folder, so stored data goes away with the test and
    // can be measured from outside the host. The attack number travels as text, as an argument of
    // the plug-in's procedure.
    std::vector<std::string> args = {"run",
                                     "plug_in_test_hostile",
                                     in.string(),
                                     "-o",
                                     out.string(),
                                     "--plug-in",
                                     HOSTILE_PLUG_IN,
                                     "--data-dir",
                                     (tmp.path / "data").string(),
                                     "--attack",
                                     attack};
    testproc::Command command;
    command.args = args;
    command.env = env;
    command.inherit_fd = inherit_fd;
    return testproc::run(tmp.path, command);
  }

  // Nothing but the input and what vorn keeps for itself.
  void expect_nothing_written(const std::string &what) {
    // out.png is not among the accepted names, so a finished output fails here just as a stray
    // temporary file does. The check goes by name only and does not look inside cache or data.
    for (const std::string &name : testproc::entries(tmp.path)) {
      EXPECT_TRUE(name == "in.png" || name == "cache" || name == "data")
          << what << ": left " << name;
    }
  }
};

// Attack 0 shows that the plug-in can complete a run, so the failures in the other tests come from
// the attack and not from a broken setup. Decoded pixels are compared because two PNG files can
// differ in bytes and still hold the same image.
TEST_F(Hostile, TheControlCaseSucceeds) {
  testproc::Result r = run("0");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(testproc::read_image(out).data, testproc::read_image(in).data);
}

TEST_F(Hostile, EveryBadMessageEndsTheRunWithExit3) {
  // kind only labels a failure, while message is the fragment that stderr must contain. The length
  // cases sit on the edges: 4194305 is 4 * 1024 * 1024 + 1, the first value over a 4 MiB limit,
  // and 4294967295 is the largest 32-bit length.
  struct Case {
    const char *attack, *kind, *message;
  } cases[] = {
      {"1", "unknown type", "unexpected message type 12345"},
      {"2", "a type only the host sends", "unexpected message type 5"},
      {"3", "length one past the limit", "payload length 4194305 over the limit"},
      {"4", "length 2^32-1", "payload length 4294967295 over the limit"},
      {"5", "count past the payload", "a count runs past the payload"},
      {"6", "string past the payload", "a string runs past the payload"},
      {"7", "string length that wraps", "a string runs past the payload"},
      {"8", "bytes past the last field", "bytes past the last field"},
      {"9", "field cut short", "a number runs past the payload"},
      {"10", "NUL in a string", "a string holds a NUL byte"},
      {"11", "rectangle past the edge", "UPDATE of an area outside drawable 2"},
      {"12", "rectangle at a negative position", "UPDATE of an area outside drawable 2"},
      {"13", "width that wraps", "UPDATE of an area outside drawable 2"},
      {"14", "empty rectangle", "UPDATE of an area outside drawable 2"},
      {"15", "merge of an unknown drawable", "MERGE_SHADOW of drawable 3"},
      {"16", "update of the image id", "UPDATE of an area outside drawable 1"},
      {"17", "a descriptor where none belongs", "came with 1 descriptors, expected 0"},
      {"18", "too many descriptors", "more descriptors than any message carries"},
      {"19", "half a message, then hang-up", "the connection ended inside a message"},
      {"20", "half a header, then hang-up", "the connection ended inside a message header"},
      {"21", "a flood of progress, then hang-up", "hung up before it returned"},
      {"22", "an empty key", "GET_DATA: an empty key"},
      {"23", "a key over the limit", "SET_DATA: a key longer than 80 bytes"},
      {"24", "a return value of no known type", "RUN_DONE: a value type"},
      {"25", "a registration during a run", "INSTALL during a run"},
      {"26", "the end of a query during a run", "QUERY_DONE during a run"},
      {"27", "an answer without a status", "returned no status"},
      {"28", "a flood of stored data, then hang-up", "hung up before it returned"},
  };
  // Read once, before the first case, so every run is compared with the original bytes and not
  // with what an earlier case left.
  const std::string before = testproc::slurp(in);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " (attack " + c.attack + ")");
    testproc::Result r = run(c.attack);
    // The checks in this loop are EXPECTs, so one failing case does not hide the results of those
    // after it.
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.err.find(std::string("vorn: the plug-in ") + HOSTILE_PLUG_IN), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no output was written"), std::string::npos) << r.err;
    // Matters most for the two floods, 21 and 28, where queued or stored messages could pile up in
    // the host.
    EXPECT_LT(r.peak_rss_kib, kPeakRssBoundKib);
    EXPECT_EQ(testproc::slurp(in), before);
    expect_nothing_written(c.kind);
  }
}

TEST_F(Hostile, StoredDataBeyondTheRunsBudgetIsRefusedWithAWarning) {
  testproc::Result r = run("28");
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_NE(r.err.find("stored more than 32 MiB in this run"), std::string::npos) << r.err;
  uint64_t stored = 0;
  // Sums only the files directly in the folder. If the host never created it, the iterator throws
  // and the test fails.
  for (const auto &e : testproc::fs::directory_iterator(tmp.path / "data")) {
    stored += testproc::fs::file_size(e.path());
  }
  // The limit is inclusive: 32u << 20 is 33554432 bytes. The lower bound that follows keeps an
  // empty folder from passing, since data accepted before the limit must remain although the run
  // failed.
  EXPECT_LE(stored, 32u << 20);
  EXPECT_GT(stored, 0u);
}

TEST_F(Hostile, EveryBadRegistrationEndsTheQueryWithExit3) {
  struct Case {
    const char *how, *message;
  } cases[] = {
      {"garbage", "unexpected message type"},
      {"bad-install", "INSTALL: a procedure name that is not letters"},
      {"run-done", "RUN_DONE during the query"},
      {"install-flood", "more than 1024 procedures or 16 MiB of registrations"},
  };
  // The attack stays 0, so the failure can only come from the variable that steers the query. Each
  // case's cache, such as cache/garbage, is nested under cache, a name expect_nothing_written()
  // accepts.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.how);
    // A cache of its own: a failed query is remembered for the file, whatever the case.
    testproc::Result r = run("0", {std::string("VORN_TEST_HOSTILE_QUERY=") + c.how,
                                   "XDG_CACHE_HOME=" + (tmp.path / "cache" / c.how).string()});
    EXPECT_EQ(r.code, 3) << r.err;
    // Prefix and detail are searched as one string, so the detail must directly follow the
    // plug-in's name and the query wording.
    EXPECT_NE(r.err.find(std::string("the plug-in ") + HOSTILE_PLUG_IN +
                         " could not be queried: broke the protocol: " + c.message),
              std::string::npos)
        << r.err;
    EXPECT_LT(r.peak_rss_kib, kPeakRssBoundKib);
    expect_nothing_written(c.how);
  }
}

TEST_F(Hostile, APlugInOfAnotherProtocolVersionIsRefusedNamingBoth) {
  const std::string ours = std::to_string(VORN_PROTOCOL_VERSION);
  // Tests both neighbours of the host's version: if it were 7, the plug-in would claim 6 and then
  // 8. A check that only turned away newer or only older plug-ins would fail one of the two.
  for (uint32_t theirs : {VORN_PROTOCOL_VERSION - 1u, VORN_PROTOCOL_VERSION + 1u}) {
    SCOPED_TRACE(theirs);
    const std::string env = "VORN_TEST_HOSTILE_PROTOCOL=" + std::to_string(theirs);
    const std::string refusal = "vorn-test-hostile speaks protocol " + std::to_string(theirs) +
                                "; this vorn speaks protocol " + ours;
    // Refused when it registers (no registration cached yet) ...
    testproc::fs::remove_all(tmp.path / "cache");
    testproc::Result r = run("0", {env});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.err.find(std::string("vorn: the plug-in ") + HOSTILE_PLUG_IN +
                         " could not be queried: " + refusal),
              std::string::npos)
        << r.err;
    expect_nothing_written("a refused query");
    // ... and when it is started for a run after a registration by a plug-in of this version
    // (a fresh cache: the failed query is remembered for the file).
    testproc::fs::remove_all(tmp.path / "cache");
    // Runs without the variable so that a valid registration gets cached. It is an ASSERT because
    // without that registration the next run would fail at the query again and never reach the
    // start of a run.
    ASSERT_EQ(run("0").code, 0);
    // The successful run has just written out.png, which expect_nothing_written() would otherwise
    // blame on the refused run.
    testproc::fs::remove(out);
    r = run("0", {env});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.err.find(refusal + "; no output was written"), std::string::npos) << r.err;
    expect_nothing_written("a refused run");
  }
}

TEST_F(Hostile, TheDrawableCanOnlyBeWrittenThroughItsShadow) {
  // The plug-in maps the drawable for writing, mprotects a read-only mapping, pwrites, and
  // reopens the descriptor read-write through /proc; then it claims success.
  testproc::Result r = run("29");
  // Exit 0 is expected because the plug-in reports success whatever its attempts achieved. The
  // proof lies in the checks below: no line claiming a write or a truncation, and unchanged pixels
  // even if a write went unreported.
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.find("hostile: wrote"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("hostile: truncated"), std::string::npos) << r.out;
  EXPECT_EQ(testproc::read_image(out).data, testproc::read_image(in).data);
}

TEST_F(Hostile, ThePlugInInheritsOnlyItsConnection) {
  // A descriptor vorn itself inherited without close-on-exec, as from a careless parent.
  path leak = tmp.path / "leaked-descriptor";
  // Opened without O_CLOEXEC on purpose, so the descriptor survives exec into the host and would
  // reach the plug-in too unless the host stops it.
  int fd = open(leak.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  testproc::Result r = run("30", {}, fd);
  close(fd);
  ASSERT_EQ(r.code, 0) << r.err;
  size_t at = r.out.find("hostile fds:");
  ASSERT_NE(at, std::string::npos) << r.out;
  // 12 is the length of "hostile fds:". With the label at 100 and the line ending at 150, the list
  // is the 38 characters from 112 on.
  std::istringstream list(r.out.substr(at + 12, r.out.find('\n', at) - at - 12));
  int connection = -1;
  ASSERT_EQ(std::sscanf(r.out.c_str() + r.out.find("hostile connection:"), "hostile connection: %d",
                        &connection),
            1);
  std::string entry;
  while (list >> entry) {
    // An entry has the form number=target, and atoi stops at the equals sign:
    // "5=/memfd:vorn-shadow" gives 5.
    int n = std::atoi(entry.c_str());
    std::string target = entry.substr(entry.find('=') + 1);
    // Accepts the three standard streams and the connection by number, and the shared memory by
    // the start of its target, so text after the memfd name does not matter.
    bool expected = n <= 2 || n == connection ||
                    target.rfind("/memfd:vorn-drawable", 0) == 0 ||  // from the DRAWABLE reply
                    target.rfind("/memfd:vorn-shadow", 0) == 0;
    EXPECT_TRUE(expected) << entry << " in " << r.out;
  }
  // Descriptors accepted by number are not checked for their target, so the whole output is
  // searched for the leaked file's name as well.
  EXPECT_EQ(r.out.find("leaked-descriptor"), std::string::npos) << r.out;
}

}  // namespace

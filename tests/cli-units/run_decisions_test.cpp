// What the run pipeline decides, apart from the processes and files: a selection against the
// image, what a run's result means, and the exit status of every kind of error.
#include <gtest/gtest.h>

#include <string>

#include "exit_status.h"
#include "run.h"

namespace {

using namespace vorn;

TEST(RunDecisions, ExitStatusOfEveryKind) {
  const struct {
    ErrorKind kind;
    int status;
  } cases[] = {{ErrorKind::USAGE, 2},   {ErrorKind::NOT_FOUND, 2}, {ErrorKind::FILE, 2},
               {ErrorKind::PLUG_IN, 3}, {ErrorKind::PROCEDURE, 1}, {ErrorKind::INTERRUPTED, 130}};
  for (const auto &c : cases) EXPECT_EQ(exit_status(c.kind), c.status);
}

TEST(RunDecisions, SelectionWithinTheImage) {
  EXPECT_FALSE(check_selection(Rect{0, 0, 20, 10}, 20, 10, "in.png"));
  EXPECT_FALSE(check_selection(Rect{19, 9, 1, 1}, 20, 10, "in.png"));
  auto outside = check_selection(Rect{15, 0, 6, 10}, 20, 10, "-");
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->kind, ErrorKind::USAGE);
  EXPECT_EQ(outside->message, "--select 15,0,6,10 lies outside the 20x10 image standard input");
}

ProcParam status(int32_t value) {
  ProcParam p{};
  p.type = ARG_STATUS;
  p.data.d_int32 = value;
  return p;
}

TEST(RunDecisions, WhatARunsResultMeans) {
  Procedure proc;
  proc.name = "plug_in_test";
  proc.plug_in = "/p/test";
  RunResult done{RunEnd::DONE, {status(RESULT_SUCCESS)}, "", 0, 0};
  EXPECT_FALSE(run_outcome(done, proc, false));

  const struct {
    RunResult run;
    bool interrupted;
    ErrorKind kind;
    std::string message;
  } cases[] = {
      {done, true, ErrorKind::INTERRUPTED,
       "interrupted; /p/test was ended and no output was written"},
      {{RunEnd::INTERRUPTED, {}, "", 0, 0},
       false,
       ErrorKind::INTERRUPTED,
       "interrupted; /p/test was ended and no output was written"},
      {{RunEnd::FAILED, {}, "crashed (signal 11: Segmentation fault)", 0, 0},
       false,
       ErrorKind::PLUG_IN,
       "the plug-in /p/test (plug_in_test) crashed (signal 11: Segmentation fault); no output was "
       "written"},
      {{RunEnd::DONE, {}, "", 0, 0},
       false,
       ErrorKind::PLUG_IN,
       "the plug-in /p/test (plug_in_test) returned no status; no output was written"},
      {{RunEnd::DONE, {status(RESULT_CALL_ERROR)}, "", 0, 0},
       false,
       ErrorKind::PROCEDURE,
       "plug_in_test returned RESULT_CALL_ERROR (the call's arguments or drawable were refused); "
       "no output was written"},
      {{RunEnd::DONE, {status(RESULT_EXEC_ERROR)}, "", 0, 0},
       false,
       ErrorKind::PROCEDURE,
       "plug_in_test returned RESULT_EXEC_ERROR (the procedure failed or was cancelled); no "
       "output was written"},
  };
  for (const auto &c : cases) {
    auto e = run_outcome(c.run, proc, c.interrupted);
    ASSERT_TRUE(e) << c.message;
    EXPECT_EQ(e->kind, c.kind);
    EXPECT_EQ(e->message, c.message);
  }
}

}  // namespace

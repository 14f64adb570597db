// What the run pipeline decides, apart from the processes and files: a selection against the
// image, what a run's result means and the words of a refusal, the exit status of every kind
// of error, the progress bar's labels, and plug-in text cleaned for the terminal.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "exit_status.h"
#include "help.h"
#include "progress.h"
#include "refusal.h"
#include "run.h"

namespace {

using namespace vorn;

// Usage, lookup and file errors share status 2, so a script can tell them from a procedure that
// failed (1) and a plug-in that broke (3). 130 is the shell's convention for an interrupt, 128
// plus SIGINT's number 2.
TEST(RunDecisions, ExitStatusOfEveryKind) {
  const struct {
    ErrorKind kind;
    int status;
  } cases[] = {{ErrorKind::USAGE, 2},   {ErrorKind::NOT_FOUND, 2}, {ErrorKind::FILE, 2},
               {ErrorKind::PLUG_IN, 3}, {ErrorKind::PROCEDURE, 1}, {ErrorKind::INTERRUPTED, 130}};
  for (const auto &c : cases) EXPECT_EQ(exit_status(c.kind), c.status);
}

// An overlap, however small, is clipped and the run goes on with a note; a rectangle that shares
// no pixel with the image is a usage error.
TEST(RunDecisions, SelectionsAreClippedToTheImage) {
  // All rows use a 20x10 image. In the fourth, x runs from -3 to 1 and y from -2 to 1, which
  // leaves 0,0,2,2. In the last, 18 + 2147483647 does not fit in 32 bits, so clipping must not
  // rest on a 32-bit sum of x and width.
  const struct {
    Rect given;
    Rect used;
    const char *note;  // "" when the rectangle lies within the image
  } cases[] = {
      {{0, 0, 20, 10}, {0, 0, 20, 10}, ""},
      {{19, 9, 1, 1}, {19, 9, 1, 1}, ""},
      {{15, 0, 6, 10},
       {15, 0, 5, 10},
       "--select 15,0,6,10 reaches past the 20x10 image in.png; filtering 15,0,5,10"},
      {{-3, -2, 5, 4},
       {0, 0, 2, 2},
       "--select -3,-2,5,4 reaches past the 20x10 image in.png; filtering 0,0,2,2"},
      {{18, 8, 2147483647, 2147483647},
       {18, 8, 2, 2},
       "--select 18,8,2147483647,2147483647 reaches past the 20x10 image in.png; filtering "
       "18,8,2,2"},
  };
  for (const auto &c : cases) {
    // check_selection clips the rectangle in place, so it gets a copy of the const row.
    Rect s = c.given;
    // Starting from text shows that a rectangle inside the image clears the note; from an empty
    // string, a note left untouched would pass too.
    std::string note = "stale";
    EXPECT_FALSE(check_selection(s, 20, 10, "in.png", note)) << c.note;
    EXPECT_EQ(note, c.note);
    EXPECT_EQ(s.x, c.used.x);
    EXPECT_EQ(s.y, c.used.y);
    EXPECT_EQ(s.width, c.used.width);
    EXPECT_EQ(s.height, c.used.height);
  }
  // Each rectangle only touches an edge: column 20 and row 10 are one past the last, and -5 + 5
  // ends just before column 0. The name "-" must come out as "standard input".
  const struct {
    Rect given;
    const char *message;
  } outside[] = {
      {{20, 0, 6, 10}, "--select 20,0,6,10 lies outside the 20x10 image standard input"},
      {{0, 10, 1, 1}, "--select 0,10,1,1 lies outside the 20x10 image standard input"},
      {{-5, 0, 5, 10}, "--select -5,0,5,10 lies outside the 20x10 image standard input"},
  };
  for (const auto &c : outside) {
    Rect s = c.given;
    std::string note;
    auto e = check_selection(s, 20, 10, "-", note);
    // ASSERT ends the test here, because the next lines dereference e.
    ASSERT_TRUE(e) << c.message;
    EXPECT_EQ(e->kind, ErrorKind::USAGE);
    EXPECT_EQ(e->message, c.message);
  }
}

// Only ARG_FLOAT takes f; other types, image and drawable numbers and statuses among them, take i,
// and the unused argument is ignored.
ProcParam value(int32_t type, double f, int32_t i) {
  ProcParam p{};
  p.type = type;
  if (type == ARG_FLOAT) {
    p.data.d_float = f;
  } else {
    p.data.d_int32 = i;
  }
  return p;
}

ProcParam status(int32_t code) {
  return value(ARG_STATUS, 0, code);
}

// Success gives no error. The interrupted flag outweighs even a successful result, as the first
// row shows with the same run, and a run that ends without returning a status counts as the
// plug-in's fault, not as success.
TEST(RunDecisions, WhatARunsResultMeans) {
  Procedure proc;
  proc.name = "plug_in_test";
  proc.plug_in = "/p/test";
  RunResult done{RunEnd::DONE, {status(RESULT_SUCCESS)}, "", 0, 0};
  EXPECT_FALSE(run_outcome(done, proc, false, {}));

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
  };
  for (const auto &c : cases) {
    auto e = run_outcome(c.run, proc, c.interrupted, {});
    ASSERT_TRUE(e) << c.message;
    EXPECT_EQ(e->kind, c.kind);
    EXPECT_EQ(e->message, c.message);
  }
}

// The words of every refusal: the host's facts (the mode, the values it sent, a stored-data
// lookup that found nothing), never a bare status word.
TEST(RunDecisions, EveryRefusalHasAReason) {
  // The first three arguments are the host's own (mode, image, drawable), so the messages below
  // name only the four after them.
  Procedure proc;
  proc.name = "plug_in_emboss";
  proc.plug_in = "/nowhere/emboss";
  for (auto [name, type] :
       std::initializer_list<std::pair<const char *, int32_t>>{{"run_mode", ARG_INT32},
                                                               {"img", ARG_IMAGE},
                                                               {"drw", ARG_DRAWABLE},
                                                               {"azimuth", ARG_FLOAT},
                                                               {"elevation", ARG_FLOAT},
                                                               {"depth", ARG_INT32},
                                                               {"embossp", ARG_INT32}}) {
    proc.args.push_back(ParamDef{type, name, ""});
  }
  // Arguments follow the order registered above, since values are matched to names by position.
  // Elevation stays 45 and embossp 1, which is why every message that lists values repeats them.
  auto call = [](int32_t mode, double azimuth, int32_t depth) {
    return std::vector<ProcParam>{value(ARG_INT32, 0, mode), value(ARG_IMAGE, 0, 1),
                                  value(ARG_DRAWABLE, 0, 2), value(ARG_FLOAT, azimuth, 0),
                                  value(ARG_FLOAT, 45, 0),   value(ARG_INT32, 0, depth),
                                  value(ARG_INT32, 0, 1)};
  };
  // A run with stored values sends just the three leading arguments. With no values to list, its
  // refusal has to speak of the stored ones.
  const std::vector<ProcParam> last = {value(ARG_INT32, 0, MODE_LAST_VALUES),
                                       value(ARG_IMAGE, 0, 1), value(ARG_DRAWABLE, 0, 2)};
  // The flag after the arguments says that a lookup of stored data found nothing; the last string
  // is the manual page, and when it is empty the "see" ending is dropped. An interactive run gets
  // the dialog's words whatever the status or flag, and an unknown status such as 7 is shown as
  // its number.
  const struct {
    Refusal refusal;
    std::string message;
  } cases[] = {
      {{RESULT_CALL_ERROR, last, true, ""},
       "no values are stored for plug_in_emboss yet: run it once with --interactive and press "
       "OK, or give --azimuth, --elevation, --depth and --embossp"},
      {{RESULT_CALL_ERROR, call(MODE_NONINTERACTIVE, 30, 0), false, "vorn-emboss(1)"},
       "plug_in_emboss refused its arguments: azimuth 30, elevation 45, depth 0, embossp 1; see "
       "vorn-emboss(1)"},
      {{RESULT_CALL_ERROR, call(MODE_NONINTERACTIVE, 12.5, 65536), false, ""},
       "plug_in_emboss refused its arguments: azimuth 12.5, elevation 45, depth 65536, embossp 1"},
      {{RESULT_CALL_ERROR, last, false, "vorn-emboss(1)"},
       "plug_in_emboss refused the values stored by its last interactive run (--last-values); "
       "see vorn-emboss(1)"},
      {{RESULT_EXEC_ERROR, call(MODE_INTERACTIVE, 0, 0), true, "vorn-emboss(1)"},
       "the dialog was cancelled (or the filter failed); nothing written"},
      {{RESULT_CALL_ERROR, call(MODE_INTERACTIVE, 0, 0), false, ""},
       "the dialog was cancelled (or the filter failed); nothing written"},
      {{RESULT_EXEC_ERROR, call(MODE_NONINTERACTIVE, 30, 20), false, ""},
       "plug_in_emboss failed with azimuth 30, elevation 45, depth 20, embossp 1 (it returned "
       "RESULT_EXEC_ERROR, its word for a failed run); nothing written"},
      {{7, call(MODE_NONINTERACTIVE, 30, 20), false, ""},
       "plug_in_emboss returned the status 7, which is none of success, refused arguments or "
       "failure; nothing written"},
  };
  for (const auto &c : cases) EXPECT_EQ(refusal_message(proc, c.refusal), c.message);

  // Through run_outcome: the lookup the conversation saw, the arguments the run sent.
  RunResult refused{RunEnd::DONE, {status(RESULT_CALL_ERROR)}, "", 0, 0, true};
  auto e = run_outcome(refused, proc, false, last);
  ASSERT_TRUE(e);
  // The plug-in did answer, so this is the procedure's error, unlike the missing status above,
  // which is PLUG_IN.
  EXPECT_EQ(e->kind, ErrorKind::PROCEDURE);
  EXPECT_EQ(e->message, cases[0].message);
}

}  // namespace

namespace {

// The bar's label keeps UTF-8 text, cleans control characters and broken bytes, and takes
// 40 characters (not bytes), padded.
TEST(RunDecisions, ProgressLabelsKeepTheirText) {
  // Each expected label is 40 characters: "Prägung" has 7 and gets 33 spaces though it takes 8
  // bytes, and "ü" with 39 letters is 41 bytes long.
  const struct {
    std::string given, shown;
  } cases[] = {
      {"Prägung", "Prägung" + std::string(33, ' ')},
      {"a\tb\x1b[2Jc", "a b?[2Jc" + std::string(32, ' ')},
      {"bad \xff byte", "bad ? byte" + std::string(30, ' ')},
      {"c1 \xc2\x9b"
       "31m",
       "c1 ?31m" + std::string(33, ' ')},
      {std::string(45, 'x'), std::string(40, 'x')},
      {"ü" + std::string(45, 'y'), "ü" + std::string(39, 'y')},
  };
  for (const auto &c : cases) EXPECT_EQ(progress_label(c.given), c.shown) << c.given;
}

}  // namespace

namespace {

// What standard output gets from print(), through a temporary file.
template <class F>
std::string printed(F print) {
  // Text still buffered from earlier would otherwise land in the temporary file.
  std::fflush(stdout);
  FILE *file = std::tmpfile();
  // Keeps the real standard output open, to be put back after print().
  int saved = dup(STDOUT_FILENO);
  dup2(fileno(file), STDOUT_FILENO);
  print();
  // Must come before the descriptor is restored, or the buffered rest would go to the real
  // standard output.
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  // Both descriptors share one file offset, which print() left at the end.
  std::rewind(file);
  std::string out;
  // An int keeps the byte 0xff distinct from EOF.
  for (int c; (c = std::fgetc(file)) != EOF;) out.push_back(static_cast<char>(c));
  std::fclose(file);
  return out;
}

// vorn query shows a plug-in's text as vorn help does: no control character reaches the
// terminal.
TEST(RunDecisions, QueryCleansPlugInText) {
  // Names, descriptions and the other texts carry controls of several kinds: escape, bell,
  // carriage return, line feed, backspace and DEL.
  Procedure p;
  p.name = "plug_in_x\x1b]0;title\x07";
  p.plug_in = "/p/x";
  p.blurb = "Pr\xc3\xa4gung \x1b[2J";
  p.menu_path = "<Image>/\r";
  p.image_types = "RGB\n";
  p.args = {ParamDef{ARG_INT32, "run_mode", "mode\x1b[1m"}, ParamDef{ARG_INT32, "n", "a\bb"}};
  p.returns = {ParamDef{ARG_INT32, "r\x1b", "c\x7f"}};
  // The plus turns each lambda into a plain function pointer, giving both the one type the list
  // needs.
  for (auto print : {+[](const Procedure &q) { print_procedure(q); },
                     +[](const Procedure &q) { print_procedure_help(q); }}) {
    std::string out = printed([&] { print(p); });
    EXPECT_NE(out.find("Pr\xc3\xa4gung ?[2J"), std::string::npos) << out;
    for (char c : out) {
      // The cast matters where char is signed: the bytes of "ä" would be negative and fail the
      // comparison. Line feeds pass because the output has lines of its own.
      EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c) << "\n" << out;
      // DEL lies above 0x20, so the check before lets it through.
      EXPECT_NE(c, '\x7f') << out;
    }
  }
}

}  // namespace

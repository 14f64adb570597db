// The command line as vorn reads it: host options from the table, the procedure's own from
// its registration, every bad value named; the usage text and the man page list the table.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "help.h"
#include "options.h"

namespace {

using namespace vorn;

// A registration like the emboss filter's, with one argument named like a host option.
Procedure test_procedure() {
  // The tests set only azimuth, depth and quiet, which sit at indices 3, 4 and 5 of the call; the
  // run mode, image and drawable come before them and are not offered as options.
  Procedure p;
  p.name = "plug_in_test";
  p.args = {{ARG_INT32, "run_mode", ""},   {ARG_IMAGE, "img", ""},
            {ARG_DRAWABLE, "drw", ""},     {ARG_FLOAT, "azimuth", "angle"},
            {ARG_INT32, "depth", "width"}, {ARG_INT32, "quiet", "named like --quiet"}};
  return p;
}

// What one call of parse leaves behind: its result, the options filled in and the errors in the
// order they were reported.
struct Parsed {
  bool ok = false;
  RunOptions o;
  std::vector<std::string> errors;
};

Parsed parse(const std::vector<std::string> &args, unsigned command = CMD_RUN, bool known = true) {
  // Static, so the registration whose address goes to parse_options is still there after parse
  // returns.
  static const Procedure proc = test_procedure();
  Parsed r;
  r.ok = parse_options(args, command, known ? &proc : nullptr, r.o, r.errors);
  return r;
}

// Puts one error on each line for failure messages; the checks themselves compare the vectors.
std::string joined(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &l : lines) text += l + "\n";
  return text;
}

// The cases cover a value after a space, after '=' and attached to a short option, as well as
// options placed before the procedure's name. After "--", a word such as -in.png is an image, and
// a lone "-" is accepted both as a value and as an image. With several images, image holds the
// first, and jobs stays 0 when -j is not given.
TEST(Options, ShortFormsDashesAndValues) {
  struct Case {
    std::vector<std::string> args;
    std::string output, image;
    bool quiet;
    unsigned jobs;
  } cases[] = {
      {{"plug_in_test", "in.png", "-o", "out.png"}, "out.png", "in.png", false, 0},
      {{"plug_in_test", "in.png", "-oout.png", "-q"}, "out.png", "in.png", true, 0},
      {{"-q", "--output=out.png", "plug_in_test", "in.png"}, "out.png", "in.png", true, 0},
      {{"plug_in_test", "--out-dir", "d", "a.png", "b.png", "-j8"}, "", "a.png", false, 8},
      {{"plug_in_test", "--out-dir", "d", "a.png", "-j", "3"}, "", "a.png", false, 3},
      {{"-o", "-", "--", "plug_in_test", "-in.png"}, "-", "-in.png", false, 0},
      {{"-o", "x.png", "plug_in_test", "-"}, "x.png", "-", false, 0},
  };
  for (const Case &c : cases) {
    Parsed r = parse(c.args);
    ASSERT_TRUE(r.ok) << c.args[1] << ": " << joined(r.errors);
    EXPECT_EQ(r.o.output, c.output);
    EXPECT_EQ(r.o.image, c.image);
    EXPECT_EQ(r.o.procedure, "plug_in_test");
    EXPECT_EQ(r.o.quiet, c.quiet);
    EXPECT_EQ(r.o.jobs, c.jobs);
  }
}

// Each option is given as text and read back as a typed value from the settings struct it belongs
// to.
TEST(Options, SettingsArePassedDownAsValues) {
  Parsed r = parse({"plug_in_test", "in.png", "-o", "o.png", "--timeout", "2.5", "--max-pixels",
                    "1000", "--gamma", "2", "--color-cube", "1,2,3,4", "--install-cmap", "--gtkrc",
                    "x.css", "--select", "1,2,3,4", "--last-values"});
  ASSERT_TRUE(r.ok) << joined(r.errors);
  EXPECT_EQ(r.o.plug_in_settings.timeout_seconds, 2.5);
  EXPECT_EQ(r.o.image_settings.max_pixels, 1000u);
  EXPECT_EQ(r.o.plug_in_settings.display.gamma, 2.0);
  EXPECT_EQ(r.o.plug_in_settings.display.install_cmap, 1);
  EXPECT_EQ(r.o.plug_in_settings.display.gtkrc.value_or(""), "x.css");
  // The four numbers differ, so a shifted or reversed list would show: index 3 must hold the last
  // number here, and the width of the selection below must be its third.
  EXPECT_EQ(r.o.plug_in_settings.display.color_cube[3], 4u);
  ASSERT_TRUE(r.o.select.has_value());
  EXPECT_EQ(r.o.select->width, 3);
  EXPECT_EQ(r.o.mode, MODE_LAST_VALUES);
}

TEST(Options, ProcedureValuesByNameAndByArg) {
  // The value -30 starts with a dash and is still taken as the azimuth. quiet is both a host
  // option and an argument of the procedure, so only the --arg form reaches the procedure.
  Parsed r = parse({"plug_in_test", "in.png", "-o", "o.png", "--azimuth", "-30", "--arg", "quiet=1",
                    "--depth=4", "--quiet", "--arg=depth=5"});
  ASSERT_TRUE(r.ok) << joined(r.errors);
  EXPECT_TRUE(r.o.quiet);  // the host's option wins
  // Both values of depth are kept, in command-line order, next to azimuth and quiet; the plain
  // --quiet is not among them because the host took it.
  ASSERT_EQ(r.o.named.size(), 4u);
  EXPECT_EQ(r.o.named[0].name, "azimuth");
  EXPECT_EQ(r.o.named[0].value, "-30");
  EXPECT_EQ(r.o.named[1].name, "quiet");
  EXPECT_TRUE(r.o.named[1].by_arg);
  std::vector<ProcParam> call;
  std::vector<std::string> errors;
  // Turns the named text into one typed parameter for each declared argument, in the order of the
  // registration. This is where the repeated depth is settled.
  ASSERT_TRUE(procedure_args(test_procedure(), r.o, call, errors)) << joined(errors);
  ASSERT_EQ(call.size(), 6u);
  EXPECT_EQ(call[3].data.d_float, -30.0);
  EXPECT_EQ(call[4].data.d_int32, 5);  // the later value of depth
  EXPECT_EQ(call[5].data.d_int32, 1);
  // A plain --quiet would go to the host, and a name containing '=' would be split at it, so both
  // can be given only through --arg.
  EXPECT_TRUE(needs_arg_form("quiet"));
  EXPECT_TRUE(needs_arg_form("a=b"));
  EXPECT_FALSE(needs_arg_form("azimuth"));
}

// Each case compares the whole list of errors, so an extra, missing or reordered message fails. In
// the second case the --quiet error comes first although --quiet=1 is last on the line. In the
// third, --gamma does not swallow --select, which then gets an error of its own, and the absent
// output file is not reported beside these two.
TEST(Options, EveryBadValueIsNamedAtOnce) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> errors;
  } cases[] = {
      {{"plug_in_test", "in.png", "-o", "o.png", "--azimuth", "--depth", "3"},
       {"--azimuth: expected a decimal number, got '--depth'"}},
      {{"plug_in_test", "in.png", "-o", "o.png", "--timeout", "x", "-j", "0", "--quiet=1"},
       {"--quiet: takes no value", "--timeout: expected a positive number of seconds, got 'x'",
        "-j: expected a whole number of processes, at least 1, got '0'"}},
      {{"plug_in_test", "in.png", "--gamma", "--select"},
       {"--gamma: expected G, got '--select'", "--select: expected a value after it"}},
      {{"plug_in_test", "in.png", "-o", "o.png", "--bogus", "1"},
       {"--bogus: plug_in_test has no such argument (it takes --azimuth, --depth, --quiet)"}},
      {{"plug_in_test", "in.png", "-o", "o.png", "--arg", "quiet"},
       {"--arg: expected NAME=VALUE, got 'quiet'"}},
      {{"plug_in_test", "in.png", "-o", "o.png", "-x"}, {"unknown option '-x'"}},
      {{"plug_in_test", "in.png", "--interactive", "--last-values", "-o", "o.png"},
       {"--interactive and --last-values: choose one run mode"}},
      {{"plug_in_test", "a.png", "b.png", "-o", "o.png"},
       {"several images (a.png, b.png) need --out-dir DIR; -o OUTPUT names the output of one "
        "image"}},
      {{"plug_in_test", "in.png"}, {"-o OUTPUT: the output file is missing (or --out-dir DIR)"}},
      {{"plug_in_test", "in.png", "-o", "o.png", "--data-dir", ""},
       {"--data-dir: expected a folder (not an empty name), got ''"}},
  };
  for (const Case &c : cases) {
    Parsed r = parse(c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errors, c.errors) << joined(r.errors);
  }
  // Values checked by type, each of them.
  Parsed r = parse({"plug_in_test", "in.png", "-o", "o.png", "--azimuth", "nan", "--depth", "1.5"});
  // Parsing succeeds because the procedure's values are still plain text at this point;
  // procedure_args checks them against the declared types. It reports both bad values and the
  // missing quiet together instead of stopping at the first.
  ASSERT_TRUE(r.ok) << joined(r.errors);
  std::vector<ProcParam> call;
  std::vector<std::string> errors;
  EXPECT_FALSE(procedure_args(test_procedure(), r.o, call, errors));
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "--azimuth: expected a finite decimal number, got 'nan'",
                        "--depth: expected a whole number, got '1.5'",
                        "--arg quiet: missing; plug_in_test needs it when run non-interactively "
                        "(INT32: named like --quiet)"}));
}

// A word no command knows gets a suggestion, while an option that belongs to another command is
// reported as not taken by this one.
TEST(Options, CommandsTakeTheirOwnOptions) {
  Parsed q = parse({"--plugin", "x"}, CMD_QUERY);
  EXPECT_EQ(q.errors, (std::vector<std::string>{"unknown option '--plugin'; did you mean "
                                                "'--plug-in'?"}));
  Parsed out = parse({"-o", "x"}, CMD_QUERY);
  EXPECT_EQ(out.errors, (std::vector<std::string>{"unknown option '-o' (vorn query does not "
                                                  "take it)"}));
  Parsed h = parse({"plug_in_test", "--plug-in", "p"}, CMD_HELP);
  ASSERT_TRUE(h.ok) << joined(h.errors);
  // For help the procedure's name stays among the positional words.
  EXPECT_EQ(h.o.positional, std::vector<std::string>{"plug_in_test"});
  EXPECT_EQ(h.o.plug_in, "p");
}

// Runs the two parsing steps separately: the host options first, which is enough to find the
// procedure's name, then the rest with a null registration. With no argument list to consult,
// --azimuth must still take 30 as its value, or 30 would be left as the first positional word,
// ahead of nosuch.
TEST(Options, AnUnknownProcedureTakesEveryNameWithAValue) {
  RunOptions o;
  std::vector<std::string> errors;
  ASSERT_TRUE(parse_host_options({"--azimuth", "30", "nosuch", "in.png", "-o", "o.png"}, CMD_RUN, o,
                                 errors));
  EXPECT_EQ(procedure_word(o), "nosuch");
  ASSERT_TRUE(parse_rest(CMD_RUN, nullptr, o, errors)) << joined(errors);
  EXPECT_EQ(o.procedure, "nosuch");
  EXPECT_EQ(o.image, "in.png");
  ASSERT_EQ(o.named.size(), 1u);
  EXPECT_EQ(o.named[0].value, "30");
}

// A file that cannot be opened gives an empty string, which the man page test rejects before it
// looks for options.
std::string read_file(const char *path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// "--max-pixels" as troff writes it: every '-' escaped.
std::string roff(const std::string &text) {
  std::string out;
  for (char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

// "\-q" alone: not the start of "\-\-quiet" nor a part of a longer word.
bool has_short(const std::string &page, char letter) {
  const std::string word = std::string("\\-") + letter;
  // For the letter q, the text "\-\-quiet" matches at offset 2, but the "\-" at offset 0 marks it
  // as a long option; "\-quiet" is turned down because 'u' follows the match. Either way the
  // search goes on one character later, so a proper "\-q" further down the page is still found.
  for (size_t at = page.find(word); at != std::string::npos; at = page.find(word, at + 1)) {
    bool after_dash = at >= 2 && page.compare(at - 2, 2, "\\-") == 0;
    size_t next = at + word.size();
    bool longer = next < page.size() && std::isalnum(static_cast<unsigned char>(page[next]));
    if (!after_dash && !longer) return true;
  }
  return false;
}

TEST(Options, TheManPageListsEveryOption) {
  const std::string page = read_file(VORN_MAN_PAGE);
  ASSERT_FALSE(page.empty()) << VORN_MAN_PAGE;
  for (const OptionRow &row : kOptions) {
    // Hidden options may be absent from the page; nothing is checked for them here, unlike in the
    // usage test.
    if (row.hidden) continue;
    std::string name = roff(std::string("--") + row.name);
    EXPECT_NE(page.find(name), std::string::npos) << name << " is not in vorn.1";
    if (row.short_name) {
      EXPECT_TRUE(has_short(page, row.short_name)) << "-" << row.short_name << " in vorn.1";
    }
  }
}

TEST(Options, TheUsageListsEveryOption) {
  char *text = nullptr;
  size_t size = 0;
  std::FILE *out = open_memstream(&text, &size);
  print_usage(out);
  // The stream has to be closed before text and size are read, since open_memstream brings them up
  // to date only on a flush or close. The buffer then belongs to the caller, so it is freed once
  // usage holds a copy.
  std::fclose(out);
  const std::string usage(text, size);
  std::free(text);
  for (const OptionRow &row : kOptions) {
    bool listed = usage.find("  " + option_synopsis(row)) != std::string::npos;
    // Works in both directions: a visible option must be listed, and a hidden one must not appear.
    EXPECT_EQ(listed, !row.hidden) << option_synopsis(row);
  }
}

}  // namespace

// cli.h: the command line of `vorn run`, `vorn query` and `vorn help`: the host's options
// (the table in options.h) and the procedure's --NAME VALUE arguments (from its
// registration), both parsed with GLib's GOptionContext, and the call's arguments made
// from them by their registered types.
#pragma once

#include <vorn.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/plug_in_process.h"
#include "core/registry.h"
#include "imageio/image.h"
#include "options.h"

namespace vorn {

// A procedure's value as given: --NAME VALUE, or --arg NAME=VALUE (by_arg), which also
// reaches an argument named like a host option.
struct NamedValue {
  std::string name, value;
  bool by_arg = false;
};

struct RunOptions {
  std::string procedure, image, output;
  int32_t mode = MODE_NONINTERACTIVE;
  std::optional<Rect> select;
  std::optional<std::string> data_dir;
  bool quiet = false;
  bool timings = false;
  bool help = false;
  bool version = false;
  // A batch: every image of positional (after the procedure) into out_dir.
  std::string out_dir;
  std::string format;         // --format: png, jpg, tif, ... for --out-dir and -o -
  unsigned jobs = 0;          // -j N; 0: one per core
  std::string data_snapshot;  // inside a batch: stored data as it was when the batch began
  std::string plug_in;
  // --max-pixels, --no-auto-orient, --strip, --quality, --compression
  ImageSettings image_settings;
  PlugInSettings plug_in_settings;      // display settings and --timeout, for every plug-in
  std::vector<NamedValue> named;        // the procedure's values, in order
  std::vector<std::string> rest;        // what the host's options left, for the procedure's
  std::vector<std::string> positional;  // procedure and images; vorn query's plug-ins
};

// Pass one: the host's options for command (a Command bit) from args (the words after
// the command). Fills o's host fields and o.rest; every malformed or missing value, and
// an option the command does not take, is one line of errors. False when errors is not
// empty.
bool parse_host_options(const std::vector<std::string> &args, unsigned command, RunOptions &o,
                        std::vector<std::string> &errors);

// The procedure `vorn run` names: the first word of o.rest that is neither an option nor
// an option's value; "" when there is none.
std::string procedure_word(const RunOptions &o);

// Pass two, on o.rest: for `vorn run` the procedure's --NAME VALUE and --arg NAME=VALUE
// into o.named (proc: its registration, or nullptr when it is not known, which takes every
// --NAME with its value), the rest into o.positional. Then the run mode, and for `vorn run`
// the procedure, the image and the output from the positional words. False with every
// error found.
bool parse_rest(unsigned command, const Procedure *proc, RunOptions &o,
                std::vector<std::string> &errors);

// Both passes.
bool parse_options(const std::vector<std::string> &args, unsigned command, const Procedure *proc,
                   RunOptions &o, std::vector<std::string> &errors);

// A whole number within 32 bits / a finite decimal number, the whole text.
bool parse_int32(const std::string &text, int32_t &out);
bool parse_float(const std::string &text, double &out);

// A value the run would not use (any of o.named with --last-values or --interactive): one
// line of errors each, saying what the run uses instead. True when there was one.
bool unused_values(const RunOptions &o, std::vector<std::string> &errors);

// The call's arguments for procedure p: run mode at 0, the image and drawable ids where
// the registration has ARG_IMAGE and ARG_DRAWABLE, the rest from o.named. A missing value
// is an error in non-interactive mode and 0 otherwise. False with every value that is
// malformed or missing.
bool procedure_args(const Procedure &p, const RunOptions &options, std::vector<ProcParam> &out,
                    std::vector<std::string> &errors);

// True for the arguments the host fills in itself.
bool host_supplied(const Procedure &p, size_t index);

// True for an argument that --NAME cannot reach because a host option has its name (or
// that GLib cannot take as an option name); --arg NAME=VALUE reaches it.
bool needs_arg_form(const std::string &name);

}  // namespace vorn

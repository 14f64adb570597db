// cli.h: the command line of `vorn run` and `vorn query`, and procedure arguments parsed
// by their registered types.
#pragma once

#include <vorn.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/plug_in_process.h"
#include "core/registry.h"
#include "imageio/image.h"

namespace vorn {

struct RunOptions {
  std::string procedure, image, output;
  int32_t mode = MODE_NONINTERACTIVE;
  std::optional<Rect> select;
  std::optional<std::string> data_dir;
  bool quiet = false;
  bool timings = false;
  bool help = false;
  // A batch: every image of positional (after the procedure) into out_dir.
  std::string out_dir;
  std::string format;         // --format: png, jpg, tif, ... for --out-dir and -o -
  unsigned jobs = 0;          // -j N; 0: one per core
  long batch_item = -1;       // inside a batch: the one image this process filters
  std::string data_snapshot;  // inside a batch: stored data as it was when the batch began
  std::string plug_in;
  DisplayPrefs prefs;
  std::vector<std::pair<std::string, std::string>> named;  // --NAME VALUE, in order
  std::vector<std::string> positional;                     // vorn query's plug-ins
};

// Parses the options after the command word. run: whether this is `vorn run` (which takes
// procedure, image and output, modes and --NAME VALUE). False with a message naming the
// option and what it expects. --timeout and --max-pixels are limits of the whole process:
// parsing sets them (set_plug_in_timeout, set_max_pixels).
bool parse_options(int argc, char **argv, bool run, RunOptions &options, std::string &error);

// A whole number within 32 bits / a finite decimal number, the whole text.
bool parse_int32(const std::string &text, int32_t &out);
bool parse_float(const std::string &text, double &out);

// The call's arguments for procedure p: run mode at 0, the image and drawable ids where
// the registration has ARG_IMAGE and ARG_DRAWABLE, the rest from --NAME VALUE. A missing
// value is an error in non-interactive mode and 0 otherwise.
bool procedure_args(const Procedure &p, const RunOptions &options, std::vector<ProcParam> &out,
                    std::string &error);

// The host's own option names, for suggestions.
std::vector<std::string> host_option_names();

// True for the arguments the host fills in itself.
bool host_supplied(const Procedure &p, size_t index);

}  // namespace vorn

// options.h: the host's own options, in one table. The table drives the parser
// (cli.cpp, through GLib's GOptionContext), the usage text (help.cpp), the "did you mean"
// suggestions and the check that the man page vorn.1 lists every option.
//
// Adding a host option: a row here, its field in RunOptions (cli.h), and its case in
// apply_option (cli.cpp); then a line in vorn.1.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vorn {

// The commands, as bits, so that a row says which of them take the option.
enum Command : unsigned { CMD_RUN = 1, CMD_QUERY = 2, CMD_HELP = 4 };
inline constexpr unsigned kAllCommands = CMD_RUN | CMD_QUERY | CMD_HELP;

enum class OptionId {
  OUTPUT,
  INTERACTIVE,
  LAST_VALUES,
  OUT_DIR,
  FORMAT,
  JOBS,
  SELECT,
  DATA_DIR,
  PLUG_IN,
  QUIET,
  TIMINGS,
  TIMEOUT,
  MAX_PIXELS,
  NO_AUTO_ORIENT,
  STRIP,
  QUALITY,
  COMPRESSION,
  ARG,
  GTKRC,
  GAMMA,
  INSTALL_CMAP,
  COLOR_CUBE,
  HELP,
  VERSION,
};

struct OptionRow {
  OptionId id;
  const char *name;        // the long form, without "--"
  char short_name;         // 0: none
  const char *value_name;  // nullptr: a flag, which takes no value
  const char *help;        // for the usage text; '\n' continues it on the next line
  unsigned commands;       // the Command bits of the commands that take it
  bool hidden = false;     // used by vorn itself (a batch's processes); not for users
};

inline constexpr OptionRow kOptions[] = {
    {OptionId::INTERACTIVE, "interactive", 0, nullptr,
     "open the plug-in's dialog (needs a display)", CMD_RUN},
    {OptionId::LAST_VALUES, "last-values", 0, nullptr, "run with the values stored by the last run",
     CMD_RUN},
    {OptionId::OUTPUT, "output", 'o', "OUTPUT",
     "the output file; its extension decides the format (a device\n"
     "or FIFO without one, as /dev/null, takes the input's); - is\n"
     "standard output (PNG unless --format says otherwise)",
     CMD_RUN},
    {OptionId::OUT_DIR, "out-dir", 0, "DIR", "filter every IMAGE into DIR under its own name",
     CMD_RUN},
    {OptionId::FORMAT, "format", 0, "FORMAT",
     "png, jpg, tif, ...: the format for --out-dir, for -o - and for\na device or FIFO output",
     CMD_RUN},
    {OptionId::JOBS, "jobs", 'j', "N",
     "in a batch, run N plug-in processes at once (default: one per\ncore)", CMD_RUN},
    {OptionId::SELECT, "select", 0, "X,Y,W,H",
     "filter only this rectangle (or WxH+X+Y), clipped to the image", CMD_RUN},
    {OptionId::ARG, "arg", 0, "NAME=VALUE",
     "the procedure's argument NAME, also one named like an option\nof vorn", CMD_RUN},
    {OptionId::DATA_DIR, "data-dir", 0, "DIR", "where stored values are kept", kAllCommands},
    {OptionId::PLUG_IN, "plug-in", 0, "PATH", "use this plug-in only", kAllCommands},
    {OptionId::QUIET, "quiet", 'q', nullptr, "no progress and no output names", kAllCommands},
    {OptionId::TIMINGS, "timings", 0, nullptr, "phase times and peak memory on standard error",
     CMD_RUN},
    {OptionId::TIMEOUT, "timeout", 0, "SECONDS", "end a plug-in that runs longer (exit 3)",
     kAllCommands},
    {OptionId::MAX_PIXELS, "max-pixels", 0, "N",
     "refuse an image whose header claims more pixels (exit 2)", kAllCommands},
    {OptionId::NO_AUTO_ORIENT, "no-auto-orient", 0, nullptr,
     "keep the stored pixel order and the EXIF orientation tag", CMD_RUN},
    {OptionId::STRIP, "strip", 0, nullptr, "write no colour profile, metadata or resolution",
     CMD_RUN},
    {OptionId::QUALITY, "quality", 0, "Q",
     "JPEG and WebP quality, 1 to 100 (default: a JPEG input's own,\nelse 90)", CMD_RUN},
    {OptionId::COMPRESSION, "compression", 0, "0-9", "PNG compression level", CMD_RUN},
    {OptionId::GTKRC, "gtkrc", 0, "CSS", "a GTK 3 style sheet for plug-in dialogs", kAllCommands},
    {OptionId::GAMMA, "gamma", 0, "G", "the display gamma plug-in dialogs are told", kAllCommands},
    {OptionId::INSTALL_CMAP, "install-cmap", 0, nullptr,
     "tell plug-in dialogs to install a colour map", kAllCommands},
    {OptionId::COLOR_CUBE, "color-cube", 0, "R,G,B,GREY",
     "the colour cube plug-in dialogs are told", kAllCommands},
    {OptionId::HELP, "help", 'h', nullptr, "this text", kAllCommands},
    {OptionId::VERSION, "version", 0, nullptr,
     "the version, the protocol version and the plug-in folders", kAllCommands},
};

// The row of "--name" or "-x" (with or without "=VALUE"); nullptr when none.
const OptionRow *find_option(const std::string &given);

// Every option's long form with "--", for suggestions.
std::vector<std::string> host_option_names();

// "-o, --output OUTPUT", "--select X,Y,W,H": how the usage text and the man page show it.
std::string option_synopsis(const OptionRow &row);

}  // namespace vorn

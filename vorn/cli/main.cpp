// vorn: the host program. `vorn query` lists plug-ins' procedures; `vorn help` explains
// them; `vorn run` runs one on an image (run.h) or a batch of them (batch.h) and writes the
// results. What each failure means for the exit status is decided in exit_status.h.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "address_limit.h"
#include "base/say.h"
#include "base/signals.h"
#include "exit_status.h"
#include "help.h"
#include "imageio/pixbuf_child.h"
#include "pipes.h"
#include "run.h"
#include "suggest.h"
#include "unhandled.h"

using namespace vorn;

namespace {

// What an exception that finds no handler ends the host with (the steps of a run catch a
// shortage of memory themselves): a message and exit 2, never an abort. The plug-in's group
// ends with the host (guard.h); an output's temporary has no name until it is complete.
[[noreturn]] void on_terminate() {
  const char *what = imagefile::unhandled_exception_text();
  std::fprintf(stderr, "vorn: %s\n", what);  // nothing that allocates: memory may be short
  std::fflush(stderr);
  std::_Exit(kExitUsage);
}

}  // namespace

int main(int argc, char **argv) {
  imagefile::fit_address_space_limit();
  std::set_terminate(on_terminate);
  hold_standard_streams();
  install_signal_handlers();
  if (argc < 2) {
    print_usage(stderr);
    return kExitUsage;
  }
  std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  // vorn started by itself to decode a file its loading cannot bound (pixbuf_child.h).
  if (command == kDecodeMode) return run_decode_child(args);
  if (command == "--version") return print_version();
  if (command == "--help" || command == "-h" || command == "help") return cmd_help(args);
  if (command == "query") return cmd_query(args);
  if (command == "run") return cmd_run(args);
  say("unknown command '" + command + "'" + did_you_mean(command, {"run", "query", "help"}));
  print_usage(stderr);
  return kExitUsage;
}

// vorn's command line: the input is split at NUL bytes into arguments, parsed as the host
// parses them (with the procedure known and not), then turned into a call of a procedure registered
// with every argument type, the way vorn builds the RUN message.
#include <cstdint>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace {

vorn::Procedure procedure() {
  vorn::Procedure p;
  p.name = "plug_in_fuzz";
  p.args = {{ARG_INT32, "run_mode", ""}, {ARG_IMAGE, "img", ""},   {ARG_DRAWABLE, "drw", ""},
            {ARG_FLOAT, "azimuth", ""},  {ARG_INT32, "depth", ""}, {ARG_FLOAT, "x", ""},
            {ARG_INT32, "img2", ""},     {ARG_INT32, "quiet", ""}};
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const vorn::Procedure p = procedure();
  std::vector<std::string> words(1);
  for (size_t k = 0; k < size && words.size() < 64; ++k) {
    if (data[k] == 0) {
      words.emplace_back();
    } else {
      words.back().push_back(static_cast<char>(data[k]));
    }
  }
  for (unsigned command : {vorn::CMD_RUN, vorn::CMD_QUERY}) {
    for (const vorn::Procedure *known : {&p, static_cast<const vorn::Procedure *>(nullptr)}) {
      vorn::RunOptions o;
      std::vector<std::string> errors;
      if (!vorn::parse_options(words, command, known, o, errors)) continue;
      std::vector<ProcParam> args;
      if (vorn::procedure_args(p, o, args, errors) && args.size() != p.args.size()) {
        __builtin_trap();
      }
    }
  }
  return 0;
}

// A test plug-in that makes the calls of plug_in_emboss which the host never makes by itself:
// it registers the procedure with SHIM_ARG_COUNT arguments (the filter's seven cut short or
// with one more, as an old or newer caller would pass) and, when SHIM_RUN_MODE is not -1,
// replaces the run mode with that value; then it hands the call to the filter's emboss_run.
#include <vorn.h>

#include <vector>

#include "emboss_plug_in.h"

namespace {

// The filter's own arguments, then one more.
const std::vector<ProcParamDef> ARGS = [] {
  std::vector<ProcParamDef> args(EMBOSS_ARGS, EMBOSS_ARGS + EMBOSS_ARG_COUNT);
  args.push_back({ARG_INT32, "extra", "An argument the filter does not take"});
  return args;
}();
static_assert(SHIM_ARG_COUNT >= 1 && SHIM_ARG_COUNT <= EMBOSS_ARG_COUNT + 1);

void shim_register() {
  vorn_install_procedure(EMBOSS_DATA_KEY, "Emboss filter", "A caller of the emboss filter", "tests",
                         "tests", "2024", "<Image>/Filters/Distorts/Emboss", "RGB",
                         PROC_KIND_PLUGIN, SHIM_ARG_COUNT, 0, ARGS.data(), nullptr);
}

void shim_run(const char *name, int32_t arg_count, const ProcParam *args, int32_t *result_count,
              ProcParam **results) {
  std::vector<ProcParam> call(args, args + arg_count);
  if (SHIM_RUN_MODE != -1) call[0].data.d_int32 = SHIM_RUN_MODE;
  emboss_run(name, arg_count, call.data(), result_count, results);
}

}  // namespace

extern "C" const PlugInInfo PLUG_IN_INFO = {nullptr, nullptr, shim_register, shim_run};

int main(int argc, char **argv) {
  return vorn_main(argc, argv);
}

// vorn-test-clash: a plug-in whose arguments are named like options of vorn (quiet, timeout,
// select) beside one that is not (level). plug_in_test_clash prints the values it was
// called with on standard output and leaves the image as it is.
#include <vorn.h>

#include <cstdio>

namespace {

ProcParam g_results[1];

void query() {
  static const ProcParamDef args[] = {
      {ARG_INT32, "run_mode", "Interactive, non-interactive"},
      {ARG_IMAGE, "img", "The Image"},
      {ARG_DRAWABLE, "drw", "The Drawable"},
      {ARG_INT32, "quiet", "Named like vorn's --quiet"},
      {ARG_FLOAT, "timeout", "Named like vorn's --timeout"},
      {ARG_INT32, "select", "Named like vorn's --select"},
      {ARG_INT32, "level", "Named like no option of vorn"},
  };
  static const ProcParamDef status[] = {{ARG_STATUS, "status", "Run status"}};
  vorn_install_procedure("plug_in_test_clash", "Arguments named like host options", "",
                         "vorn tests", "vorn tests", "2026", "<Image>/Filters/Test/Clash", "RGB*",
                         PROC_KIND_PLUGIN, 7, 1, args, status);
}

void run(const char *, int32_t nargs, const ProcParam *args, int32_t *nresults,
         ProcParam **results) {
  *nresults = 1;
  *results = g_results;
  g_results[0].type = ARG_STATUS;
  g_results[0].data.d_int32 = RESULT_CALL_ERROR;
  if (nargs != 7) return;
  std::printf("quiet=%d timeout=%g select=%d level=%d\n", args[3].data.d_int32,
              args[4].data.d_float, args[5].data.d_int32, args[6].data.d_int32);
  std::fflush(stdout);
  g_results[0].data.d_int32 = RESULT_SUCCESS;
}

}  // namespace

extern "C" const PlugInInfo PLUG_IN_INFO = {nullptr, nullptr, query, run};

int main(int argc, char **argv) {
  return vorn_main(argc, argv);
}

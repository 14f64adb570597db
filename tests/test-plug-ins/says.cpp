// vorn-test-says: a plug-in whose texts hold terminal escapes. plug_in_test_says labels its
// progress with a window-title sequence, a colour, a line break, a C1 control, a broken byte
// and valid UTF-8, reports half of its pass, then crashes (SIGSEGV). plug_in_test_shouts
// writes such a line on its standard error and succeeds, leaving the image as it was.
#include <signal.h>
#include <vorn.h>

#include <cstdio>
#include <cstring>

namespace {

ProcParam g_results[1];

void query() {
  static const ProcParamDef args[] = {
      {ARG_INT32, "run_mode", "Interactive, non-interactive"},
      {ARG_IMAGE, "img", "The Image"},
      {ARG_DRAWABLE, "drw", "The Drawable"},
  };
  vorn_install_procedure("plug_in_test_says", "Say things with escapes", "", "vorn tests",
                         "vorn tests", "2026", "<Image>/Filters/Test/Says", "RGB*",
                         PROC_KIND_PLUGIN, 3, 0, args, nullptr);
  vorn_install_procedure("plug_in_test_shouts", "Write escapes on standard error", "", "vorn tests",
                         "vorn tests", "2026", "<Image>/Filters/Test/Shouts", "RGB*",
                         PROC_KIND_PLUGIN, 3, 0, args, nullptr);
}

void run(const char *name, int32_t, const ProcParam *, int32_t *nresults, ProcParam **results) {
  *nresults = 1;
  *results = g_results;
  g_results[0].type = ARG_STATUS;
  g_results[0].data.d_int32 = RESULT_SUCCESS;
  if (std::strcmp(name, "plug_in_test_shouts") == 0) {
    std::fputs(
        "shouts: \x1b]2;PWNED\a\x1b[31mred \xc2\x9b"
        "1m\n",
        stderr);
    return;
  }
  vorn_progress_init(
      "T\x1b]2;PWNED\a\x1b[31mred\nline \xc2\x9b"
      "1m \xff Pr\xc3\xa4gung");
  vorn_progress_update(0.5);
  raise(SIGSEGV);
}

}  // namespace

extern "C" const PlugInInfo PLUG_IN_INFO = {nullptr, nullptr, query, run};

int main(int argc, char **argv) {
  return vorn_main(argc, argv);
}

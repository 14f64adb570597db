// vorn-test-crash: a plug-in that fails in the middle of a run, in the way --how says:
//   0 crashes (SIGSEGV) after writing half its rows to the shadow
//   1 exits without an answer (the host sees a hang-up)
//   2 writes bytes that are no message
//   3 sends an update of an area outside the drawable, which the library would refuse
//   4 waits forever (for interrupting the host)
#include <signal.h>
#include <unistd.h>
#include <vorn.h>

#include <cstdlib>
#include <cstring>

#include "framing.h"
#include "records.h"

namespace {

int g_sock = -1;
ProcParam g_results[1];

void query() {
  static const ProcParamDef args[] = {
      {ARG_INT32, "run_mode", "Interactive, non-interactive"},
      {ARG_IMAGE, "img", "The Image"},
      {ARG_DRAWABLE, "drw", "The Drawable"},
      {ARG_INT32, "how", "0 crash, 1 exit, 2 garbage, 3 bad update, 4 wait"},
  };
  vorn_install_procedure("plug_in_test_crash", "Fail mid-run", "", "vorn tests", "vorn tests",
                         "2026", "<Image>/Filters/Test/Crash", "RGB*", PROC_KIND_PLUGIN, 4, 0, args,
                         nullptr);
}

void run(const char *, int32_t nargs, const ProcParam *args, int32_t *nresults,
         ProcParam **results) {
  *nresults = 1;
  *results = g_results;
  g_results[0].type = ARG_STATUS;
  g_results[0].data.d_int32 = RESULT_SUCCESS;
  if (nargs != 4) return;
  HostDrawable *d = vorn_drawable_get(args[2].data.d_int32);
  if (!d) return;
  PixelRegion dst;
  vorn_pixel_rgn_init(&dst, d, 0, 0, d->width, d->height, 1, 1);
  unsigned char *row = static_cast<unsigned char *>(std::calloc(d->width, d->bpp));
  vorn_progress_init("Crashing");
  for (uint32_t y = 0; y < d->height / 2; ++y) vorn_pixel_rgn_set_row(&dst, row, 0, y, d->width);
  vorn_progress_update(0.5);
  switch (args[3].data.d_int32) {
    case 0:
      raise(SIGSEGV);
      break;
    case 1:
      _exit(0);
    case 2: {
      const char junk[] = "\x07\x00\x00\x00\xff\xff\xff\x7f this is no message";
      [[maybe_unused]] ssize_t n = write(g_sock, junk, sizeof junk);
      pause();
      break;
    }
    case 3: {
      std::string error;
      wire::send_message(g_sock, wire::to_message(wire::Update{d->id, 0, 0, d->width + 1, 1}),
                         error);
      pause();
      break;
    }
    case 4:
      for (;;) pause();
  }
  vorn_drawable_merge_shadow(d->id, 1);
}

}  // namespace

extern "C" const PlugInInfo PLUG_IN_INFO = {nullptr, nullptr, query, run};

int main(int argc, char **argv) {
  if (argc == 4 && std::strcmp(argv[1], "--vorn-connection") == 0) g_sock = std::atoi(argv[2]);
  return vorn_main(argc, argv);
}

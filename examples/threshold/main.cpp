// The process entry, the registration and the three run modes of the threshold plug-in.
#include <cstdio>
#include <cstring>

#include "threshold.h"

namespace {

ProcParam results[1];

const ProcParamDef arguments[] = {
    {ARG_INT32, "run_mode", "Interactive, non-interactive"},
    {ARG_IMAGE, "img", "The Image"},
    {ARG_DRAWABLE, "drw", "The Drawable"},
    {ARG_INT32, "low", "Lowest brightness that becomes white (0 to 255)"},
    {ARG_INT32, "high", "Highest brightness that becomes white (0 to 255)"},
    {ARG_INT32, "invert", "1: swap black and white"},
};
const ProcParamDef returns[] = {{ARG_STATUS, "status", "Run status"}};

void query() {
  vorn_install_procedure(THRESHOLD_PROCEDURE, "Black and white by a brightness range",
                         "Pixels whose brightness lies between low and high become white, the "
                         "others black (or the other way round with invert 1); alpha is kept.",
                         "vorn examples", "vorn examples", "2026",
                         "<Image>/Filters/Colors/Threshold", "RGB*", PROC_KIND_PLUGIN, 6, 1,
                         arguments, returns);
}

// Whether values are stored; they then replace *values. A record of another size (an older
// version of the plug-in) is not ours to read.
bool stored_values(ThresholdValues *values) {
  if (vorn_get_data_size(THRESHOLD_DATA_KEY) != sizeof *values) return false;
  vorn_get_data(THRESHOLD_DATA_KEY, values);
  return true;
}

int32_t run_threshold(int32_t arg_count, const ProcParam *args) {
  if (arg_count < 3) return RESULT_CALL_ERROR;
  const int32_t mode = args[0].data.d_int32;
  const int32_t drawable_id = args[2].data.d_int32;
  ThresholdValues values;  // the dialog's defaults, until a dialog ended with OK
  const bool stored = stored_values(&values);

  if (mode == MODE_NONINTERACTIVE) {
    if (arg_count != 6) return RESULT_CALL_ERROR;
    values = {args[3].data.d_int32, args[4].data.d_int32, args[5].data.d_int32};
  } else if (mode == MODE_INTERACTIVE) {
    HostDrawable *drawable = vorn_drawable_get(drawable_id);
    if (drawable == nullptr) return RESULT_CALL_ERROR;
    const int answer = threshold_dialog(&values, drawable);
    if (answer != 1) return RESULT_EXEC_ERROR;  // cancelled, or no display
  } else if (mode != MODE_LAST_VALUES || !stored) {
    return RESULT_CALL_ERROR;  // an unknown mode, or nothing stored yet (vorn says so)
  }

  if (const char *wrong = threshold_check(values); *wrong != '\0') {
    std::fprintf(stderr, "threshold: %s (low %d, high %d, invert %d)\n", wrong, values.low,
                 values.high, values.invert);
    return RESULT_CALL_ERROR;
  }
  const int32_t status = threshold_drawable(values, drawable_id);
  if (status == RESULT_SUCCESS && mode == MODE_INTERACTIVE) {
    vorn_set_data(THRESHOLD_DATA_KEY, &values, sizeof values);
  }
  return status;
}

void run(const char *name, int32_t arg_count, const ProcParam *args, int32_t *result_count,
         ProcParam **result_values) {
  results[0].type = ARG_STATUS;
  results[0].data.d_int32 = std::strcmp(name, THRESHOLD_PROCEDURE) == 0
                                ? run_threshold(arg_count, args)
                                : RESULT_CALL_ERROR;
  *result_count = 1;
  *result_values = results;
}

}  // namespace

extern "C" const PlugInInfo PLUG_IN_INFO = {nullptr, nullptr, query, run};

int main(int argc, char **argv) {
  return vorn_main(argc, argv);
}

#include <vorn.h>

#include "emboss_apply.h"
#include "emboss_plug_in.h"
#include "emboss_shade.h"

namespace {

// Read by the host after emboss_run returns; overwritten by every run.
ProcParam return_values[1];

// Arguments that the pass cannot use are the caller's error, reported before anything is
// touched: a depth without a quotient, or a drawable the host does not know.
int32_t run_pass(const EmbossParams &params) {
  if (!emboss_depth_has_quotient(params.depth)) return RESULT_CALL_ERROR;
  if (vorn_drawable_get(params.drw) == nullptr) return RESULT_CALL_ERROR;
  return emboss_apply(&params) == -1 ? RESULT_EXEC_ERROR : RESULT_SUCCESS;
}

int32_t run_noninteractive(EmbossParams &params, int32_t arg_count, const ProcParam *args) {
  if (arg_count != EMBOSS_ARG_COUNT) return RESULT_CALL_ERROR;
  params.img = args[1].data.d_int32;
  params.drw = args[2].data.d_int32;
  params.azimuth = args[3].data.d_float;
  params.elevation = args[4].data.d_float;
  params.depth = args[5].data.d_int32;
  params.embossp = args[6].data.d_int32;
  return run_pass(params);
}

// The parameters of the last interactive run that ended with OK, on this call's drawable.
// With nothing stored the record stays zero, and its depth 0 is refused by run_pass.
int32_t run_last_values(EmbossParams &params, int32_t arg_count, const ProcParam *args) {
  if (arg_count < 3) return RESULT_CALL_ERROR;  // no image and drawable to read
  emboss_get_stored(&params);
  params.img = args[1].data.d_int32;
  params.drw = args[2].data.d_int32;
  return run_pass(params);
}

}  // namespace

void emboss_run(const char *, int32_t arg_count, const ProcParam *args, int32_t *result_count,
                ProcParam **results) {
  *result_count = 1;
  *results = return_values;
  EmbossParams params{};
  return_values[0].type = ARG_STATUS;
  return_values[0].data.d_int32 = RESULT_SUCCESS;
  if (arg_count < 1) {
    return_values[0].data.d_int32 = RESULT_CALL_ERROR;  // not even a run mode
    return;
  }

  int32_t status = RESULT_SUCCESS;
  switch (args[0].data.d_int32) {
    case MODE_INTERACTIVE:
      status = emboss_run_interactive(&params, arg_count, args);
      break;
    case MODE_NONINTERACTIVE:
      status = run_noninteractive(params, arg_count, args);
      break;
    case MODE_LAST_VALUES:
      status = run_last_values(params, arg_count, args);
      break;
    default:  // an unknown mode does nothing, successfully
      break;
  }
  return_values[0].data.d_int32 = status;
}

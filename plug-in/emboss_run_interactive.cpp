#include "emboss_dialog_part.h"
#include "emboss_plug_in.h"

// The dialog opens with the values of the last interactive run that ended with OK, or with
// the defaults until there was one. Only OK stores the values, all 32 bytes, ids included.
int32_t emboss_run_interactive(EmbossParams *params, int32_t arg_count, const ProcParam *args) {
  if (arg_count < 3) return RESULT_CALL_ERROR;  // no image and drawable to read

  emboss_get_stored(params);
  // A stored record always carries the ids of its run, so zero ids mean nothing stored.
  if (params->img == 0 && params->drw == 0) {
    params->azimuth = 30.0;
    params->elevation = 45.0;
    params->depth = 20;
    params->embossp = 1;
  }
  params->img = args[1].data.d_int32;
  params->drw = args[2].data.d_int32;

  // A drawable the host does not know has no pixels for the thumbnail: the caller's error,
  // reported before a dialog opens.
  HostDrawable *drawable = vorn_drawable_get(params->drw);
  if (drawable == nullptr || drawable->bpp == 0) return RESULT_CALL_ERROR;

  // The dialog's libraries are loaded here, for this run only; without them no dialog.
  const EmbossDialogRun run_dialog = emboss_dialog_part();
  if (run_dialog == nullptr) return RESULT_EXEC_ERROR;
  if (run_dialog(params, drawable) == -1) return RESULT_EXEC_ERROR;
  vorn_set_data(EMBOSS_DATA_KEY, params, EMBOSS_PARAMS_SIZE);
  return RESULT_SUCCESS;
}

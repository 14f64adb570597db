// The module's entry, reached by name from the plug-in's interactive run.
#include <mw.h>

#include "emboss_dialog.h"
#include "emboss_dialog_part.h"
#include "emboss_preview.h"

extern "C" int emboss_dialog_part_run(EmbossParams *params, HostDrawable *drawable) {
  emboss_thumbnail = mw_thumbnail_new(drawable);
  return emboss_dialog(params);
}

#include "emboss_plugin.h"

// The dialog is not built yet: an interactive run ends as if the dialog were cancelled,
// with the drawable untouched and nothing stored.
int32_t emboss_run_interactive(EmbossParams *, int32_t, const ProcParam *) {
  return RESULT_EXEC_ERROR;
}

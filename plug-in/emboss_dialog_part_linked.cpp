// The dialog part linked into the program (tests, benchmarks): its entry without a module.
#include "emboss_dialog_part.h"

EmbossDialogRun emboss_dialog_part() {
  return emboss_dialog_part_run;
}

// The dialog part: the interactive run's thumbnail, dialog and preview, the only code of the
// plug-in that needs GTK and the widget kit. It lives in a module of its own that the plug-in
// loads for an interactive run, so that other runs start without loading GTK.
#pragma once

#include <vorn.h>

#include "emboss_params.h"

// The dialog part's entry: makes emboss_thumbnail of the drawable and runs emboss_dialog on
// the record; returns what emboss_dialog returns (0 after OK and the pass, -1 otherwise).
using EmbossDialogRun = int (*)(EmbossParams *params, HostDrawable *drawable);

// The entry itself, defined by the dialog part; the module exports it under this name, which
// the plug-in looks up when it loads the module.
extern "C" int emboss_dialog_part_run(EmbossParams *params, HostDrawable *drawable);
inline constexpr const char EMBOSS_DIALOG_RUN_SYMBOL[] = "emboss_dialog_part_run";

// The dialog part's entry. The plug-in loads the module on the first call (and keeps it for
// the rest of the process), or prints on standard error why it cannot and returns null.
// Programs that link the dialog part in (tests) get its entry directly.
EmbossDialogRun emboss_dialog_part();

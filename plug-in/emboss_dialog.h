// The filter's dialog: a live preview, the choice between emboss and bump map, and the
// azimuth, elevation and depth rows.
#pragma once

#include "emboss_params.h"

// Runs the dialog on the record (emboss_thumbnail must be set): the rows edit azimuth,
// elevation and depth in place, and embossp follows the "Function" choice. Blocks in the
// toolkit's main loop until the dialog is closed. After OK, filters the drawable with
// emboss_apply and returns its result (0 when done). Returns -1 when the dialog was closed
// any other way (Cancel, Escape, the window frame) or no display could be opened; the
// drawable is then untouched, though the record keeps what was edited.
int emboss_dialog(EmbossParams *params);

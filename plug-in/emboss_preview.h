// The live preview: the drawable's thumbnail shaded with the dialog's current values.
#pragma once

#include <mw.h>

// The thumbnail of the drawable being filtered, set by the interactive run before the dialog
// is built and kept for the rest of the process. The preview reads it and never changes it.
extern PreviewImage *emboss_thumbnail;

// The preview pane's refresh function. The first call with a non-null widget remembers that
// widget; every call draws into the remembered one and ignores its argument. The widget
// carries the EmbossParams being edited under "piArgs" and the dialog's RadioChoice array
// under "mwRadioGroup"; the chosen entry is folded into the record's embossp (1 for the
// first, "Emboss"; 0 otherwise) before the thumbnail is shaded. Draws nothing while no
// widget is remembered, and nothing for a thumbnail of fewer than 2 rows. A destroyed widget
// is forgotten, so that a later dialog's preview is remembered in its place.
void emboss_preview_update(GtkWidget *widget);

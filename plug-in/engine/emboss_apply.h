// The drawable pass: embosses or bump-maps the drawable named in a parameter record.
#pragma once

#include "emboss_params.h"

// Shades the selection's bounding box widened by 5 pixels on every side (clipped to the
// drawable) through the host's shadow buffer, reports progress, merges the shadow with undo
// and has the area redrawn. Reads drw, azimuth, elevation, depth and embossp.
//
// Returns 0 when the drawable was filtered. Returns -1, before any host call that could
// change something, when the record's depth has no quotient (low 16 bits zero) or the host
// knows no drawable drw; callers that can tell the two apart should check
// emboss_depth_has_quotient and vorn_drawable_get first and report a call error.
int emboss_apply(const EmbossParams *params);

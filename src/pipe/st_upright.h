/* Choosing straighten and perspective so that chosen lines end level or
   plumb: the user's guides, or the detected edges of automatic upright.
   Each line is measured after the edit's whole geometry. */
#pragma once

#include "edit/edit_params.h"
#include "pipe/st_lines.h"

/* Fits `straighten` and, with two or more guides of a kind, the perspective
   of that kind. Guides: 1 to 4 lines as fractions of the width x height
   source. The largest remaining tilt in degrees, or -1 with the edit
   unchanged. */
float st_geometry_fit_guides(EDIT_PARAMS *edit, int orientation, int width, int height,
                             const LINE_SEGMENT *guides, int count);
/* Fits `straighten` and `perspective_vertical` to near-vertical detected
   lines (near-horizontal ones when too few), dropping outliers in passes.
   The number of lines the last fit used, or -1 with the edit unchanged. */
int st_geometry_auto_upright(EDIT_PARAMS *edit, int orientation, int width, int height,
                             const LINE_SEGMENT *lines, int count);

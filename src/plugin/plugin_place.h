/* Where plug-ins that put something on the photograph (a watermark, a
   label) put it: their outlines for the develop view, and moving them by
   hand. Both run on the GUI thread; the values a plug-in answers are
   clamped to its parameters' ranges before they are stored. */
#pragma once

#include "edit/edit_params.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PLUGIN_OVERLAY {
    int instance;        /* index in the edit's plug-in instances */
    float x, y, w, h;    /* fractions of the image; x, y the top-left corner before turning */
    float angle;         /* degrees about the rectangle's centre */
    int draggable;       /* 1 when the plug-in can be dragged */
} PLUGIN_OVERLAY;

/* The outlines of the edit's instances for an image of this size, in the
   edit's order; how many were written, at most `capacity`. */
int plugin_host_overlays(const EDIT_PARAMS *edit, int width, int height, PLUGIN_OVERLAY *items, int capacity);
/* The instance's rectangle was dragged so its top-left corner is at x, y
   (fractions of the image); `ended` on the last call of the drag. 1 when a
   stored value changed or values were added, else 0. */
int plugin_host_drag(EDIT_PARAMS *edit, int instance, int width, int height, int ended, float x, float y);

#ifdef __cplusplus
}
#endif

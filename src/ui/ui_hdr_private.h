/* What the HDR window's tests reach: its widgets and the pure rules behind
   its refresh. Only the window and its tests include this. */
#pragma once

#include <stddef.h>

#include "hdr/hdr_options.h"

#define UI_HDR_FRAMES 9

/* The option rows, in the column's order. */
enum {
    UI_HDR_REFERENCE,
    UI_HDR_EXPOSURE,
    UI_HDR_ALIGN,
    UI_HDR_MAX_ANGLE,
    UI_HDR_DEGHOST,
    UI_HDR_GHOST_STOPS,
    UI_HDR_GHOST_SPREAD,
    UI_HDR_SHOW_GHOSTS,
    UI_HDR_CLIP,
    UI_HDR_TONE,
    UI_HDR_TONE_STOPS,
    UI_HDR_DETAIL,
    UI_HDR_WHITE,
    UI_HDR_BRIGHTNESS,
    UI_HDR_DEMOSAIC,
    UI_HDR_EDIT_BALANCE,
    UI_HDR_FRAME_CORRECTIONS,
    UI_HDR_RESULT_EDIT,
    UI_HDR_ROWS
};

typedef struct UI_HDR_IDS {
    int window, view, status;
    int frame_checks[UI_HDR_FRAMES], frame_labels[UI_HDR_FRAMES];
    int rows[UI_HDR_ROWS]; /* each row's control */
    int merge, defaults, cancel;
} UI_HDR_IDS;

/* The widgets' identifiers; every one -1 before the build. */
UI_HDR_IDS ui_hdr_ids(void);

/* Which option controls the options leave enabled, by row; rows without a
   rule are always enabled. */
void ui_hdr_enabling(const HDR_OPTIONS *options, int enabled[UI_HDR_ROWS]);

/* The preview's and the merge's request: the ticked frames' indices in
   order into `chosen`, and the options with the reference as its position
   among them (-1 when automatic or not ticked). Answers the ticked count. */
size_t ui_hdr_request(const int *ticked, size_t count, const HDR_OPTIONS *options, int lens_auto,
                      size_t chosen[UI_HDR_FRAMES], HDR_OPTIONS *copy);

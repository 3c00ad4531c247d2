/* Automatic corrections that write an edit from the picture itself: Auto
   exposure (levels), Auto adjust (white balance, then tone by rendering and
   measuring) and AI Auto (the learned colour curves). No state; runs on the
   caller's thread with the caller's images and edit. */
#pragma once

#include <stddef.h>

#include "edit/edit_params.h"
#include "pipe/pipe_image.h"
#include "raw/raw_open.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Most adjustments Auto adjust makes; it renders at most this often. */
#define EDIT_AUTO_TONE_ROUNDS 8

/* Renders `edit` into a new image the caller frees, or null. */
typedef PIPE_IMAGE *(*EDIT_AUTO_RENDER_FN)(const EDIT_PARAMS *edit, void *user);

/* What auto_render develops with: the decoded picture and a small base. */
typedef struct EDIT_AUTO_SOURCE {
    const RAW_IMAGE *raw;
    const PIPE_IMAGE *base;
} EDIT_AUTO_SOURCE;

/* Runs the corrections of `flags` (EDIT_AUTO_* bits) on the edit and answers
   the bits that ran. `status` (may be null) is emptied, then gets one text
   per correction, separated by "; ". */
int edit_auto_run(const RAW_IMAGE *raw, const PIPE_IMAGE *base, EDIT_PARAMS *e, int flags, char *status,
                  size_t status_size);

/* 0 with exposure and black_point set, -1 with the edit unchanged. */
int edit_auto_levels(const PIPE_IMAGE *image, EDIT_PARAMS *e);
/* matrix: a WB_TEMP_FRAME's; multipliers: red, green, blue, second green
   already applied to the image. 0 with temperature and tint set, -1. */
int edit_auto_white(const PIPE_IMAGE *image, const float matrix[3][3], const float multipliers[4],
                    EDIT_PARAMS *e);
/* 0 with the tone fields set, -1 with the edit unchanged. */
int edit_auto_tone(const PIPE_IMAGE *image, EDIT_AUTO_RENDER_FN render, void *user, EDIT_PARAMS *e);
/* The render callback of Auto adjust; `user` is an EDIT_AUTO_SOURCE. */
PIPE_IMAGE *auto_render(const EDIT_PARAMS *edit, void *user);
/* AI Auto; `status` holds 256 bytes. 0 with the curves written, -1. */
int run_ai(const RAW_IMAGE *raw, const PIPE_IMAGE *base, EDIT_PARAMS *e, char *status);

#ifdef __cplusplus
}
#endif

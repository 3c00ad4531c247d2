/* The culling window, "Bursts, duplicates and soft frames": measures every
   photograph the grid shows, groups near-identical frames and offers to
   stack, reject or select what it found. */
#pragma once

#include <stddef.h>

#include "app/app_state.h"
#include "app/vrel_jobs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0, or -1 without a GUI context, on a failed widget or a second call. */
int ui_cull_build(APP_STATE *state);
/* Starts a pass over the grid; the number of photographs submitted. */
size_t ui_cull_start(APP_STATE *state);
/* Culling results (kind 16); 1 when taken, stale ones included. */
int ui_cull_handle_job(APP_STATE *state, JOB_RESULT *result);
/* Drops the pass (late results are then ignored) and closes the window. */
void ui_cull_close(APP_STATE *state);
/* Frees what the last pass holds (at shut-down). */
void ui_cull_release(void);
int ui_cull_is_open(APP_STATE *state);
/* The window's id; -1 before the build. */
int ui_cull_window(void);
void ui_cull_relayout(APP_STATE *state);

#ifdef __cplusplus
}
#endif

/* The "Merge to HDR" window: a bracket of two to nine frames, the merge's
   options, a small merged preview computed in the background, and Merge,
   which remembers the options and hands the ticked frames to the browser. */
#pragma once

#include <stddef.h>

#include "app/app_state.h"
#include "app/vrel_jobs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Once, at start-up; the window is left closed. 0, or -1. */
int ui_hdr_build(APP_STATE *state);
/* Opens the window over 2 to 9 frames; 0 when it opened, else -1. */
int ui_hdr_open(APP_STATE *state, char *const *paths, size_t count);
void ui_hdr_close(APP_STATE *state);
int ui_hdr_is_open(APP_STATE *state);
void ui_hdr_relayout(APP_STATE *state);
/* The Merge button: 0 when the merge was started, else -1. */
int ui_hdr_merge(APP_STATE *state);
/* Takes every preview result (kind 17): 1; anything else: 0. */
int ui_hdr_handle_job(APP_STATE *state, JOB_RESULT *result);
void ui_hdr_release(void);
void ui_hdr_defaults(APP_STATE *state);
void ui_hdr_set_ghost_stops(APP_STATE *state, float stops);
/* Previews shown since the window last opened. */
int ui_hdr_previews(void);
/* Previews that failed since the window last opened; `text` (may be null)
   receives the window's buffer with the last failure's text. */
int ui_hdr_refused(const char **text);

#ifdef __cplusplus
}
#endif

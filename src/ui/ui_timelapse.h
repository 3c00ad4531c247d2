/* The Timelapse window: the photographs chosen in the grid made into a
   video. It takes the selection once when it opens, shows how the planned
   video comes out while the timing is edited, lists the codecs the
   installed ffmpeg can write, and starts the work as a task. Built once by
   the shell, closed; GUI thread only. */
#pragma once

#include "app/app_state.h"
#include "app/vrel_jobs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0, or -1 without a GUI context, on a failed widget or a second call. */
int ui_timelapse_build(APP_STATE *state);
/* Takes the browser's selection and opens; refusals go to the status line. */
void ui_timelapse_open(APP_STATE *state);
/* Closes and lets go of the taken photographs. */
void ui_timelapse_close(APP_STATE *state);
int ui_timelapse_is_open(APP_STATE *state);
int ui_timelapse_window(void);
void ui_timelapse_relayout(APP_STATE *state);
/* At shut-down: the taken lists and ffmpeg's encoder listing. */
void ui_timelapse_release(void);
/* Reports a finished time-lapse job; 1 when it was one. */
int ui_timelapse_done(APP_STATE *state, JOB_RESULT *result);

#ifdef __cplusplus
}
#endif

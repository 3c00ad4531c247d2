/* The "Image stack" window: the frames chosen in the grid, or the frames of
   one SER file or video, the options of the chosen stacking mode, the
   calibration frames of a deep-sky stack, and in lucky-imaging mode an
   analysis that shows the reference and its alignment points. Stack hands
   everything to the browser, which runs it as a task. GUI thread only. */
#pragma once

#include <stddef.h>

#include "app/app_state.h"
#include "app/vrel_jobs.h"
#include "stack/stack_options.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Once, at start-up; the window is left closed. 0, or -1. */
int ui_stack_build(APP_STATE *state);
/* Over the grid's chosen frames; refusals go to the status line. */
void ui_stack_open(APP_STATE *state);
/* Asks for one SER file or video and opens the window over it. */
void ui_stack_choose_file(APP_STATE *state);
/* 0 when shown over the file's frames, else -1. */
int ui_stack_open_file(APP_STATE *state, const char *path);
/* The Stack button: 0 when the stack was started, else -1. */
int ui_stack_start(APP_STATE *state);
void ui_stack_close(APP_STATE *state);
int ui_stack_is_open(APP_STATE *state);
int ui_stack_window(void);
void ui_stack_relayout(APP_STATE *state);
void ui_stack_release(void);

/* The lucky-imaging analysis: 0 when one runs afterwards, else -1. */
int ui_stack_analyse(APP_STATE *state);
void ui_stack_tick(APP_STATE *state);
/* Takes every analysis result (kind 23): 1; anything else: 0. */
int ui_stack_handle_job(APP_STATE *state, JOB_RESULT *result);
size_t ui_stack_points(void);
size_t ui_stack_graded(void);

/* Self-test hooks: nothing (or -1) unless built and open; each lays the
   window out and refreshes it. */
void ui_stack_test_mode(APP_STATE *state, int mode);
void ui_stack_test_lucky(APP_STATE *state, int point_size);
void ui_stack_test_focus(APP_STATE *state, int method);
/* 1 when both kappa sliders are enabled, else 0. */
int ui_stack_test_deepsky(APP_STATE *state, int reject, int kappa_low, int kappa_high, int star_sigma, int weigh,
                          int wide_field, STACK_OPTIONS *out);
/* Bit 0: both drizzle sliders shown; bit 1: the comet list enabled. */
int ui_stack_test_deepsky_grid(APP_STATE *state, int drizzle, int scale, int drop, int mosaic, int comet,
                               STACK_OPTIONS *out);
/* 1 when both result checks are shown, else 0. */
int ui_stack_test_result_rows(APP_STATE *state, int mode, int ref_edit, int devignette, STACK_OPTIONS *out);

#ifdef __cplusplus
}
#endif

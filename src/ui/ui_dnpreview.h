/* The noise reduction preview window: a piece of the photograph before and
   after a learned noise-reduction model, side by side, opened by the result
   of a denoise preview job. Built once by the shell's window build; GUI
   thread only. */
#pragma once

#include "app/app_state.h"
#include "app/vrel_jobs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0, or -1 without a GUI context, when a widget cannot be made or when
   called a second time. */
int ui_dnpreview_build(APP_STATE *state);
/* Takes every denoise preview result (1), else 0; the router frees it. */
int ui_dnpreview_handle_job(APP_STATE *state, JOB_RESULT *result);
/* Closes the window and frees both pictures. */
void ui_dnpreview_close(APP_STATE *state);
/* Frees both pictures, at shut-down. */
void ui_dnpreview_release(void);
int ui_dnpreview_is_open(APP_STATE *state);
/* -1 before the build. */
int ui_dnpreview_window(void);
/* Centres the window on the display, keeping its size. */
void ui_dnpreview_relayout(APP_STATE *state);

#ifdef __cplusplus
}
#endif

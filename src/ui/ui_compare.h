/* The Compare window: two to four of the grid's chosen photographs side by
   side, with one zoom and one pan shared by every frame. */
#pragma once

#include <allegro5/allegro.h>

#include "app/app_state.h"
#include "app/vrel_jobs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0, or -1 without a GUI context, on a failed widget or a second call. */
int ui_compare_build(APP_STATE *state);
/* Takes the grid's chosen photographs; 1 when the window opened, else 0. */
int ui_compare_open(APP_STATE *state);
/* Closes the window and lets go of the frames and their pictures. */
void ui_compare_close(APP_STATE *state);
int ui_compare_is_open(APP_STATE *state);
int ui_compare_detached(APP_STATE *state);
/* The window's id; -1 before the build. */
int ui_compare_window(void);
void ui_compare_relayout(APP_STATE *state);
/* Thumbnail results for the frames; 1 when taken. */
int ui_compare_handle_job(APP_STATE *state, JOB_RESULT *result);
/* A key event while the window is open; 1 when it was used. */
int ui_compare_handle_key(APP_STATE *state, const ALLEGRO_EVENT *event);

#ifdef __cplusplus
}
#endif

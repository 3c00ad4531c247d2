/* Stand-in for the browser until its module lands: the calls the entry, the
   loop, the router and the shell make, each with its "nothing there" answer. */
#pragma once

#include <allegro5/allegro.h>

#include "app/app_state.h"
#include "app/vrel_jobs.h"

#ifdef __cplusplus
extern "C" {
#endif

int ui_browser_build(APP_STATE *state, int window);
void ui_browser_close(void);
int ui_browser_open_folder(APP_STATE *state, const char *path);
void ui_browser_set_filter_rect(APP_STATE *state, float x, float y, float w, float h);
void ui_browser_set_tree_rect(APP_STATE *state, float x, float y, float w, float h);
void ui_browser_set_grid_rect(APP_STATE *state, float x, float y, float w, float h);
void ui_browser_set_tree_visible(APP_STATE *state, int visible);
void ui_browser_set_grid_visible(APP_STATE *state, int visible);
float ui_browser_min_width(APP_STATE *state);
const char *ui_browser_status(void);
const char *ui_browser_selected_path(void);
int ui_browser_selected_version(void);
void ui_browser_after_event(APP_STATE *state);
int ui_browser_tick(APP_STATE *state);
int ui_browser_auto_done(APP_STATE *state, JOB_RESULT *result);
/* Takes the result out of the event and frees it. */
int ui_browser_handle_job(APP_STATE *state, const ALLEGRO_EVENT *event);

#ifdef __cplusplus
}
#endif

/* Stand-in for the develop view until its module lands: nothing is ever
   open, every build succeeds, every taker declines. */
#pragma once

#include "app/app_state.h"
#include "app/vrel_jobs.h"

#ifdef __cplusplus
extern "C" {
#endif

int ui_develop_init(APP_STATE *state, int window);
void ui_develop_set_display_profile(APP_STATE *state);
void ui_develop_set_proxy_edge(APP_STATE *state, int pixels);
int ui_develop_open(APP_STATE *state, const char *path);
void ui_develop_close(APP_STATE *state);
const char *ui_develop_status(void);
const char *ui_develop_path(void);
int ui_develop_version(void);
int ui_develop_has_image(void);
int ui_develop_crop_mode(void);
void ui_develop_set_rect(APP_STATE *state, float x, float y, float w, float h);
int ui_develop_tick(APP_STATE *state);
int ui_develop_render_owed(void);
int ui_develop_flush(void);
int ui_develop_handle_job(APP_STATE *state, JOB_RESULT *result);
void ui_develop_masks_ready(APP_STATE *state, const char *path);
void ui_develop_release_retired(void);
void ui_develop_release_held(void);
void ui_develop_set_proof(APP_STATE *state, int on);

#ifdef __cplusplus
}
#endif

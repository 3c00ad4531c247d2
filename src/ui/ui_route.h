/* Finished jobs back on the GUI thread: booked against their task, then
   offered to the views and windows in a fixed chain, the browser last. */
#pragma once

#include <allegro5/allegro.h>

#include "app/app_state.h"
#include "app/vrel_jobs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The application state, for callers that are not handed it. */
extern APP_STATE *task_app;

/* The chain's members. A taker answers 1 when it took the result; the last
   two take the event and free what they take themselves. */
typedef struct ROUTE_TAKERS {
    void (*import_scanned)(APP_STATE *state, JOB_RESULT *result);
    void (*tasks_refresh)(APP_STATE *state);
    int (*develop)(APP_STATE *state, JOB_RESULT *result);
    void (*develop_synced)(APP_STATE *state); /* the panel and crop bar follow a taken result */
    int (*browser_auto)(APP_STATE *state, JOB_RESULT *result);
    void (*sheet_done)(APP_STATE *state, JOB_RESULT *result);
    void (*gallery_done)(APP_STATE *state, JOB_RESULT *result);
    void (*profiles_done)(APP_STATE *state, JOB_RESULT *result);
    int (*timelapse_done)(APP_STATE *state, JOB_RESULT *result);
    void (*clear_mask_requests)(void);
    void (*sync_models)(APP_STATE *state);
    int (*models)(APP_STATE *state, JOB_RESULT *result);
    void (*masks_ready)(APP_STATE *state, const char *path);
    int (*windows[4])(APP_STATE *state, JOB_RESULT *result); /* noise preview, HDR, stack, culling */
    int (*import)(APP_STATE *state, JOB_RESULT *result);
    int (*compare)(APP_STATE *state, JOB_RESULT *result);
    int (*export_job)(APP_STATE *state, const ALLEGRO_EVENT *event);
    int (*browser)(APP_STATE *state, const ALLEGRO_EVENT *event);
} ROUTE_TAKERS;

/* The task list's dispatch as the program installs it: a cache prefill makes
   its thumbnails at the grid's own edge (ui_browser_thumb_edge); every other
   kind goes as dispatch_task_item sends it. `user` is the APP_STATE. */
int route_dispatch_task_item(int task, const char *path, const EDIT_PARAMS *snapshot, int sequence, int version,
                             void *user);
/* Routes one event of the jobs' type and frees its result. */
void handle_job_event(APP_STATE *state, const ALLEGRO_EVENT *event);
/* The program's own chain. */
const ROUTE_TAKERS *route_default_takers(void);
/* Replaces the chain (null: the program's own); returns the one in use before. */
const ROUTE_TAKERS *route_set_takers(const ROUTE_TAKERS *takers);

#ifdef __cplusplus
}
#endif

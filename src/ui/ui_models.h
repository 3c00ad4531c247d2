/* The Models window: the learned models the program knows, whether each is
   on this computer, fetching one as a Model download task, removing one,
   its licence, a mirror to fetch from and whether models run on the
   graphics card. Built once by the shell's window build; GUI thread only. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "app/app_state.h"
#include "app/task.h"
#include "app/vrel_jobs.h"
#include "model/model_store.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0, or -1 without a GUI context, when a widget cannot be made or when
   called a second time. */
int ui_models_build(APP_STATE *state);
/* Fills the window from the settings and the catalogue, centres and opens it. */
void ui_models_open(APP_STATE *state);
/* Keeps a changed mirror address in the settings, then closes. */
void ui_models_close(APP_STATE *state);
int ui_models_is_open(APP_STATE *state);
/* -1 before the build. */
int ui_models_window(void);
/* Centres the window on the display, keeping its size. */
void ui_models_relayout(APP_STATE *state);
/* Starts fetching `model` in the background: 0, or -1 when refused or it
   could not start (said on the status line or through the tasks window). */
int ui_models_fetch(APP_STATE *state, const MODEL_INFO *model);
/* The id of an unfinished download task for the model `id` (its copy into
   `out` when given), else 0. */
int ui_models_fetching(const char *id, TASK_INFO *out);
/* Takes the results of model downloads (1), else 0; the router frees them. */
int ui_models_handle_job(APP_STATE *state, JOB_RESULT *result);

/* The size every window gives a model: the bytes it keeps in the cache, the
   model file (an archive's unpacked member) and its data file, ... */
int64_t ui_models_bytes(const MODEL_INFO *model);
/* ... in megabytes of 2^20 bytes, as the program's other sizes: "%.1f MB"
   below 10 MB, else "%.0f MB". */
void ui_models_size_text(int64_t bytes, char *out, size_t size);

#ifdef __cplusplus
}
#endif

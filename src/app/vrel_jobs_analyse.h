/* Submitters of the jobs that compute something about a photograph or fetch
   something from the network: camera profiles, a learned model, a learned
   mask, the culling measures of a file, the pending automatic corrections of
   a photograph, and the grading of frames before a lucky-imaging stack.
   GUI thread; 0 when the job was taken, -1 when refused (nothing is left
   behind). Paths and texts are copied, cut to 1023 bytes. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "app/vrel_jobs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A null source is taken as empty. */
int jobs_submit_profiles(int task, int *cancel, const char *source);
/* `name` is a model's key; a null download base is taken as empty (the
   catalogue's own addresses). */
int jobs_submit_model(int task, int *cancel, const char *name, const char *download_base);
/* `role` is a mask model's role (MODEL_ROLE_*). */
int jobs_submit_mask(const char *path, int role);
/* The run number travels in the result's task field. */
int jobs_submit_cull(int run, int64_t file_id, const char *path);
/* Refused for an edit with nothing pending; task 0 when not a task item. */
int jobs_submit_auto(int task, const char *path, int version, const EDIT_PARAMS *edit);
/* 1 to STACK_MAX_PATHS frames, none null, and a cancel cell; the options are
   copied as given (the defaults when null), a null ffmpeg is the one on the
   PATH. */
int jobs_submit_stack_analyse(char *const *frames, size_t count, const STACK_OPTIONS *options, const char *ffmpeg,
                              int serial, int *cancel, int *progress);

#ifdef __cplusplus
}
#endif

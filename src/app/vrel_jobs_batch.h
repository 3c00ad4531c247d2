/* The batches of tasks that write files: one slot per task id (64 at most)
   holding what the task's jobs need beyond their item paths, from the
   moment the window that starts the task opens it until the task has
   ended. Each submitted job copies what it needs; only the contact sheet's
   heading is lent, and the batch outlives every job of its task. GUI
   thread; 0 or -1 unless said otherwise. */
#pragma once

#include <allegro5/allegro.h>
#include <stddef.h>
#include <stdint.h>

#include "app/vrel_jobs.h"

#ifdef __cplusplus
extern "C" {
#endif

#define JOB_BATCHES 64

int jobs_export_open(int task, const EXPORT_SETTINGS *settings, int *cancel);
int jobs_batch_open(int task, int *cancel);
int batch_open(int task, const EXPORT_SETTINGS *settings, int *cancel);
void jobs_export_set_progress(int task, int *progress);
/* Frees what the batch owns and frees its slot; nothing without a batch. */
void jobs_export_close(int task);

/* The heading is the batch's from the call on (destroyed on failure). */
int jobs_sheet_prepare(int task, char *const *frames, size_t count, const SHEET_SETTINGS *settings,
                       ALLEGRO_BITMAP *heading);
int jobs_gallery_prepare(int task, char *const *frames, size_t count, const GALLERY_SETTINGS *settings);
int jobs_hdr_prepare(int task, char *const *frames, size_t count, const HDR_OPTIONS *options);
/* `calibration`, when given, holds the four lists of STACK_CALIB_SET's order
   (char **), then pointers to their four counts (size_t *, null for none). */
int jobs_stack_prepare(int task, char *const *frames, size_t count, const STACK_OPTIONS *options, const char *ffmpeg,
                       const void *const calibration[8]);
int jobs_timelapse_prepare(int task, char *const *frames, const int64_t *captured, size_t count,
                           const TIMELAPSE_SETTINGS *settings, const char *ffmpeg, const char *encoder);
/* After the prepare: the user confirmed replacing the output, so the video
   takes its name even when a file holds it (else the next free name). */
int jobs_timelapse_set_replace(int task, int replace);
int jobs_archive_prepare(int task, char *const *photos, size_t count, const char *destination, int move);
int jobs_import_prepare(int task, const IMPORT_SETTINGS *settings);

int jobs_export_submit(int task, const char *path, const EDIT_PARAMS *snapshot, int sequence, int total, int rating,
                       int version);
int jobs_gallery_submit(int task, const char *folder);
int jobs_sheet_submit(int task, const char *file);
int jobs_hdr_submit(int task);
int jobs_stack_submit(int task);
int jobs_timelapse_submit(int task, const char *file);
int jobs_archive_submit(int task, const char *photo);
int jobs_import_scan(int task);
int jobs_import_submit(int task, const char *photo, int sequence);
/* For whoever receives an import scan's result: notes on its task how many
   pictures the scan left out, when it left any. */
void jobs_import_scan_note(const JOB_RESULT *scan);

/* Who hands out the items of Import tasks (the import window, which knows
   when a scan has come back); null: the batch hands them out itself. */
typedef int (*JOBS_IMPORT_DISPATCH)(int task, const char *path, int sequence);
void jobs_set_import_dispatch(JOBS_IMPORT_DISPATCH dispatch);

/* The task list's dispatch hook: one job for one item of a task; -1 when
   the task is unknown or the item cannot be taken now. An item no job can
   ever take (a task of an unknown kind, automatic settings without a
   snapshot) is booked as failed at once and answered 0. `user` is the
   program's APP_STATE (may be null: no catalog, the default settings), for
   an export's rating and the settings the jobs take. */
int dispatch_task_item(int task, const char *path, const EDIT_PARAMS *snapshot, int sequence, int version,
                       void *user);

#ifdef __cplusplus
}
#endif

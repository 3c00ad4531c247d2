/* What the submitters and bodies of job kinds share with the pools. Not for
   windows: they go through their kind's submitter. */
#pragma once

#include "app/vrel_jobs.h"
#include "orv_thread_pool.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Does the work of one kind: reads the job, fills the result (ok, code,
   text, payload). Frees nothing of the job's; the worker does. */
typedef void (*JOB_BODY)(JOB *job, JOB_RESULT *result);

/* The pool a kind runs on, null before jobs_init, after jobs_shutdown and
   for a number that is not a kind. */
THREAD_POOL *jobs_pool_of(int kind);
/* The submission rule every submitter applies: 0 when the pool took the job
   (it then belongs to the worker), -1 otherwise (the caller still owns it). */
int submit_to(THREAD_POOL *pool, JOB *job);
/* Frees the job and the copies it owns; nulls the caller's pointer. */
void jobs_job_free(JOB **job);

/* Job options as the bodies read them. */
int jobs_thumbs_developed(void);
int jobs_demosaic_view(void);
int jobs_demosaic_export(void);
/* Counts one thumbnail a worker made itself and the time it took. */
void jobs_thumb_record(int developed, uint64_t microseconds);

/* A new zero-filled job of a kind with the path copied (cut to 1023 bytes);
   null after logging when there is no memory. */
JOB *jobs_job_new(int kind, const char *path);
/* Hands the job to its kind's pool: 0 when taken; -1 when refused, and the
   job is freed then. */
int jobs_submit_own(JOB *job);

/* The bodies of the browsing, loupe and preview kinds. */
void run_thumb(JOB *job, JOB_RESULT *result);
void run_index(JOB *job, JOB_RESULT *result);
void run_cache(JOB *job, JOB_RESULT *result);
void run_develop(JOB *job, JOB_RESULT *result);
void run_develop_full(JOB *job, JOB_RESULT *result);
void run_render(JOB *job, JOB_RESULT *result);
void run_denoise_preview(JOB *job, JOB_RESULT *result);
void run_hdr_preview(JOB *job, JOB_RESULT *result);
/* Shut-down: sets the cancel cell of every open batch; frees every slot
   once the workers have stopped. */
void jobs_batches_cancel(void);
void jobs_batches_release(void);
/* The bodies of the batch work of tasks. */
void run_export(JOB *job, JOB_RESULT *result);
void run_gallery(JOB *job, JOB_RESULT *result);
void run_sheet(JOB *job, JOB_RESULT *result);
void run_hdr(JOB *job, JOB_RESULT *result);
void run_timelapse(JOB *job, JOB_RESULT *result);
void run_archive(JOB *job, JOB_RESULT *result);
void run_import_scan(JOB *job, JOB_RESULT *result);
void run_import(JOB *job, JOB_RESULT *result);
void run_stack(JOB *job, JOB_RESULT *result);
/* The bodies of the analysis, correction and download kinds. */
void run_profiles(JOB *job, JOB_RESULT *result);
void run_model(JOB *job, JOB_RESULT *result);
void run_mask(JOB *job, JOB_RESULT *result);
void run_cull(JOB *job, JOB_RESULT *result);
void run_auto(JOB *job, JOB_RESULT *result);
void run_stack_analyse(JOB *job, JOB_RESULT *result);
/* Frees the frames the HDR preview keeps between previews. Export worker,
   or once the export worker has stopped. */
void jobs_hdr_release(void);

/* The thumbnail of a version: from the cache, else made and stored. A new
   memory bitmap or null. */
ALLEGRO_BITMAP *thumb_for(const char *path, int version, int64_t file_time, int64_t file_size, int edge);
/* A thumbnail developed with an edit; a new memory bitmap or null. */
ALLEGRO_BITMAP *render_thumb(const char *path, const EDIT_PARAMS *edit, int edge);
/* The size a picture is opened at for a thumbnail of `edge` under the
   edit's crop: larger, up to four times, so the crop still fills it. */
int thumb_open_size(const EDIT_PARAMS *edit, int edge);
/* Where a piece of at most 512 along a side of `size` lies when centred at
   the fraction `centre`, kept inside. */
void jobs_piece_place(uint32_t size, float centre, uint32_t *start, uint32_t *length);

/* Internal, for tests and benchmarks: installs the body of a kind (null
   removes it) and returns the previous one. Only while no job runs. */
JOB_BODY _jobs_set_body(int kind, JOB_BODY body);
/* Internal, for tests and benchmarks: submits to the pool of the job's kind. */
int _jobs_submit(JOB *job);
/* Internal, for tests: forgets a finished shut-down so the pools can be
   started again in the same process. Only after jobs_shutdown. */
void _jobs_forget_shutdown(void);
/* Internal, for tests: 1 when no job is pending and every result has been
   posted, so an empty event queue then means nothing more will come. */
int _jobs_settled(void);

#ifdef __cplusplus
}
#endif

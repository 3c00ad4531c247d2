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

/* Internal, for tests and benchmarks: installs the body of a kind (null
   removes it) and returns the previous one. Only while no job runs. */
JOB_BODY _jobs_set_body(int kind, JOB_BODY body);
/* Internal, for tests and benchmarks: submits to the pool of the job's kind. */
int _jobs_submit(JOB *job);
/* Internal, for tests: forgets a finished shut-down so the pools can be
   started again in the same process. Only after jobs_shutdown. */
void _jobs_forget_shutdown(void);

#ifdef __cplusplus
}
#endif

/* Analysis, correction and download jobs. Each submitter copies what its
   body needs; the task's cells are the only things shared with the GUI
   thread, read through jobs_cell_get inside the modules that poll them. */
#include "app/vrel_jobs_analyse.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/vrel_jobs_private.h"
#include "camera/camera_fetch.h"
#include "edit/edit_auto_run.h"
#include "model/model_mask.h"
#include "model/model_store.h"
#include "orv_log.h"
#include "orv_str.h"
#include "raw/img_open.h"
#include "stack/stack_lucky.h"
#include "stack/stack_run.h"

namespace {

constexpr unsigned kAnalysePreview = 900;

/* A new job of a kind whose pool is running; null otherwise. */
JOB *pooled_job(int kind, const char *path)
{
    return jobs_pool_of(kind) ? jobs_job_new(kind, path) : nullptr;
}

void copy_text(char *to, size_t size, const char *from)
{
    snprintf(to, size, "%s", from ? from : "");
}

} // namespace

extern "C" int jobs_submit_profiles(int task, int *cancel, const char *source)
{
    JOB *job = pooled_job(JOB_PROFILES, source);
    if (!job)
        return -1;
    job->task = task;
    job->cancel = cancel;
    return jobs_submit_own(job);
}

extern "C" int jobs_submit_model(int task, int *cancel, const char *name, const char *download_base)
{
    if (!name || !*name)
        return -1;
    JOB *job = pooled_job(JOB_MODEL, name);
    if (!job)
        return -1;
    job->task = task;
    job->cancel = cancel;
    copy_text(job->download_base, sizeof job->download_base, download_base);
    return jobs_submit_own(job);
}

extern "C" int jobs_submit_mask(const char *path, int role)
{
    if (!path || !*path)
        return -1;
    JOB *job = pooled_job(JOB_MASK, path);
    if (!job)
        return -1;
    job->mask_role = role;
    return jobs_submit_own(job);
}

extern "C" int jobs_submit_cull(int run, int64_t file_id, const char *path)
{
    if (!path || !*path)
        return -1;
    JOB *job = pooled_job(JOB_CULL, path);
    if (!job)
        return -1;
    job->task = run;
    job->file_id = file_id;
    return jobs_submit_own(job);
}

extern "C" int jobs_submit_auto(int task, const char *path, int version, const EDIT_PARAMS *edit)
{
    if (!path || !*path || !edit || edit->auto_pending == 0)
        return -1;
    JOB *job = pooled_job(JOB_AUTO, path);
    if (!job)
        return -1;
    job->task = task;
    job->version = version;
    job->edit = *edit;
    job->has_edit = 1;
    return jobs_submit_own(job);
}

extern "C" int jobs_submit_stack_analyse(char *const *frames, size_t count, const STACK_OPTIONS *options,
                                         const char *ffmpeg, int serial, int *cancel, int *progress)
{
    if (!frames || count < 1 || count > STACK_MAX_PATHS || !cancel)
        return -1;
    for (size_t i = 0; i < count; i++)
        if (!frames[i])
            return -1;
    JOB *job = pooled_job(JOB_STACK_ANALYSE, frames[0]);
    if (!job)
        return -1;
    ORV_CALLOC(job->frames, count, char *);
    if (!job->frames) {
        jobs_job_free(&job);
        return -1;
    }
    // Counted as they are made, so a failed copy frees exactly those made.
    for (size_t i = 0; i < count; i++) {
        if ((job->frames[i] = strdup(frames[i])) == nullptr) {
            jobs_job_free(&job);
            return -1;
        }
        job->frame_count = i + 1;
    }
    if (options)
        job->stack_options = *options;
    else
        stack_options_defaults(&job->stack_options);
    copy_text(job->ffmpeg, sizeof job->ffmpeg, ffmpeg);
    job->serial = serial;
    job->cancel = cancel;
    job->progress = progress;
    return jobs_submit_own(job);
}

/* ---- bodies ---- */

extern "C" void run_profiles(JOB *job, JOB_RESULT *result)
{
    copy_text(result->text, sizeof result->text, job->path);
    int fetched = 0, refused = 0;
    const int code = camera_fetch(job->path, job->cancel, &fetched, &refused, result->profiles_message,
                                  sizeof result->profiles_message);
    result->profiles_code = code;
    result->profiles_fetched = (uint32_t)(fetched > 0 ? fetched : 0);
    result->profiles_refused = (uint32_t)(refused > 0 ? refused : 0);
    result->ok = code == CAMERA_FETCH_OK;
}

extern "C" void run_model(JOB *job, JOB_RESULT *result)
{
    copy_text(result->text, sizeof result->text, job->path);
    const MODEL_INFO *model = nullptr;
    for (int i = 0, n = model_store_count(); i < n && !model; i++) {
        const MODEL_INFO *row = model_store_at(i);
        if (row && row->key && strcmp(row->key, job->path) == 0)
            model = row;
    }
    if (!model) {
        snprintf(result->message, sizeof result->message, "no model is called %.*s", orv_str_utf8_cut(job->path, 100),
                 job->path);
        return;
    }
    result->ok = model_store_fetch(model, job->download_base, job->cancel, result->message,
                                   sizeof result->message) == 0;
}

extern "C" void run_mask(JOB *job, JOB_RESULT *result)
{
    copy_text(result->text, sizeof result->text, job->path);
    result->ok = model_mask_compute(job->path, job->mask_role, result->message, sizeof result->message) == 0;
}

extern "C" void run_cull(JOB *job, JOB_RESULT *result)
{
    copy_text(result->text, sizeof result->text, job->path);
    result->ok = cull_measure(job->path, &result->cull, nullptr, 0) == 0;
}

extern "C" void run_auto(JOB *job, JOB_RESULT *result)
{
    copy_text(result->text, sizeof result->text, job->path);
    result->version = job->version;
    ORV_CALLOC(result->auto_edits, 2, EDIT_PARAMS);
    if (!result->auto_edits)
        return;
    // The first stays as submitted: the receiver compares it with the
    // photograph's edit to see what changed while the job ran.
    result->auto_edits[0] = job->edit;
    result->auto_edits[1] = job->edit;
    char error[256] = "";
    PIPE_IMAGE *image = nullptr;
    RAW_IMAGE *picture = img_open_any(job->path, &image, error, sizeof error);
    if (picture && image) {
        EDIT_PARAMS *after = &result->auto_edits[1];
        edit_auto_run(picture, image, after, after->auto_pending, result->message, sizeof result->message);
        result->ok = 1;
    } else {
        copy_text(result->message, sizeof result->message, error[0] ? error : "could not be opened");
    }
    pipe_image_free(&image);
    raw_image_free(&picture);
}

extern "C" void run_stack_analyse(JOB *job, JOB_RESULT *result)
{
    result->serial = (uint32_t)job->serial;
    int code = STACK_EARG;
    STACK_SOURCE *source =
        stack_source_open(job->frames, job->frame_count, job->ffmpeg, jobs_demosaic_export(), &code);
    if (!source && code == STACK_OK)
        code = STACK_EDECODE;
    if (source) {
        const size_t count = stack_source_count(source);
        result->stack_frame_count = count;
        ORV_CALLOC(result->stack_quality, count ? count : 1, float);
        if (!result->stack_quality) {
            code = STACK_EMEMORY;
        } else {
            size_t reference = 0;
            code = stack_lucky_preview(source, &job->stack_options, job->cancel, job->progress,
                                       result->stack_quality, &reference, &result->stack_plane,
                                       &result->second_image, kAnalysePreview);
            result->stack_reference = reference;
        }
        stack_source_free(&source);
    }
    result->stack_code = code;
    result->ok = code == STACK_OK;
    if (code != STACK_OK && code != STACK_ESTOPPED)
        orv_log(LOG_ERR, "stack: the analysis failed: %s", stack_strerror(code));
}

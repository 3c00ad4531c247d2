/* Batches live on the GUI thread; jobs copy what they need at submission,
   so a worker never reads the table. The heading of a contact sheet and a
   stack's calibration lists are the things lent: the batch closes only
   after its task has ended with nothing in flight, so no job outlives them. */
#include "app/vrel_jobs_batch.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "app/app_settings.h"
#include "app/app_state.h"
#include "app/task.h"
#include "app/vrel_jobs_analyse.h"
#include "app/vrel_jobs_private.h"
#include "catalog/catalog.h"
#include "export/export_batch.h"
#include "export/export_run.h"
#include "export/export_sheet.h"
#include "hdr/hdr_files.h"
#include "model/model_denoise.h"
#include "orv_log.h"
#include "orv_str.h"
#include "platform/vrel_platform.h"
#include "raw/img_bitmap.h"
#include "stack/stack_run.h"
#include "timelapse/timelapse_run.h"

namespace {

constexpr size_t kScanMax = 20000;

struct Batch {
    int *cancel;
    int *progress;
    char **frames;
    uint64_t frame_count;
    ALLEGRO_BITMAP *heading;
    uint64_t shared;
    int64_t *tl_captured;
    int32_t task;
    int32_t hdr_with_options;
    int32_t move;
    int32_t scanned; /* import: the source was handed out for scanning */
    HDR_OPTIONS hdr;
    GALLERY_SETTINGS gallery;
    SHEET_SETTINGS sheet;
    TIMELAPSE_SETTINGS timelapse;
    EXPORT_SETTINGS export_settings;
    char encoder[32];
    int tl_replace;
    char destination[1024];
    char ffmpeg[1024];
    IMPORT_SETTINGS import;
    STACK_OPTIONS stack;
    char stack_ffmpeg[1024];
    STACK_CALIB_SET calib; /* owned lists, lent to the stack's job */
};

Batch batches[JOB_BATCHES];

Batch *batch_of(int task)
{
    if (task <= 0)
        return nullptr;
    for (Batch &b : batches)
        if (b.task == task)
            return &b;
    return nullptr;
}

void free_frames(char ***frames, uint64_t *count)
{
    if (*frames)
        for (uint64_t i = 0; i < *count; i++)
            free((*frames)[i]);
    free(*frames);
    *frames = nullptr;
    *count = 0;
}

void free_calib(STACK_CALIB_SET *calib)
{
    for (int k = 0; k < 4; k++) {
        uint64_t n = calib->counts[k];
        free_frames(&calib->paths[k], &n);
        calib->counts[k] = 0;
    }
}

/* Copies of the non-null paths; false when none could be copied. */
bool copy_frames(char *const *paths, size_t count, char ***out, uint64_t *out_count)
{
    *out = nullptr;
    *out_count = 0;
    if (!paths || count == 0)
        return false;
    char **copies = (char **)calloc(count, sizeof(char *));
    if (!copies)
        return false;
    uint64_t n = 0;
    for (size_t i = 0; i < count; i++)
        if (paths[i] && (copies[n] = strdup(paths[i])) != nullptr)
            n++;
    if (n == 0) {
        free(copies);
        return false;
    }
    *out = copies;
    *out_count = n;
    return true;
}

void cut_copy(char *to, size_t size, const char *from)
{
    snprintf(to, size, "%s", from ? from : "");
}

/* A batch ready for its kind's frames: open and holding none yet. */
Batch *frameless(int task)
{
    Batch *b = batch_of(task);
    return b && !b->frames ? b : nullptr;
}

/* A job of the task with the batch's cells. */
JOB *task_job(int kind, const Batch *b, const char *path, bool progress)
{
    JOB *job = jobs_job_new(kind, path);
    if (!job)
        return nullptr;
    job->task = b->task;
    job->cancel = b->cancel;
    job->progress = progress ? b->progress : nullptr;
    job->export_settings = b->export_settings;
    return job;
}

bool take_frames(JOB *job, const Batch *b)
{
    return copy_frames(b->frames, b->frame_count, &job->frames, &job->frame_count);
}

int stopped(const JOB *job)
{
    return jobs_cell_get(job->cancel) != 0;
}

} // namespace

extern "C" int batch_open(int task, const EXPORT_SETTINGS *settings, int *cancel)
{
    if (task <= 0 || !jobs_pool_of(JOB_EXPORT))
        return -1;
    if (batch_of(task)) {
        orv_log(LOG_ERR, "task %d already has a batch", task);
        return -1;
    }
    for (Batch &b : batches)
        if (b.task == 0) {
            memset(&b, 0, sizeof b);
            b.task = task;
            if (settings)
                b.export_settings = *settings;
            else
                export_settings_defaults(&b.export_settings);
            b.export_settings.demosaic = jobs_demosaic_export();
            b.export_settings.batch = export_batch_open();
            b.cancel = cancel;
            return 0;
        }
    orv_log(LOG_ERR, "no room for another export batch at %d", JOB_BATCHES);
    return -1;
}

extern "C" int jobs_export_open(int task, const EXPORT_SETTINGS *settings, int *cancel)
{
    return settings ? batch_open(task, settings, cancel) : -1;
}

extern "C" int jobs_batch_open(int task, int *cancel)
{
    return batch_open(task, nullptr, cancel);
}

extern "C" void jobs_export_set_progress(int task, int *progress)
{
    if (Batch *b = batch_of(task))
        b->progress = progress;
}

extern "C" void jobs_export_close(int task)
{
    Batch *b = batch_of(task);
    if (!b)
        return;
    free_frames(&b->frames, &b->frame_count);
    free_calib(&b->calib);
    free(b->tl_captured);
    if (b->heading)
        al_destroy_bitmap(b->heading);
    export_batch_close(b->export_settings.batch);
    memset(b, 0, sizeof *b);
}

extern "C" void jobs_batches_cancel(void)
{
    for (Batch &b : batches)
        if (b.task)
            jobs_cell_set(b.cancel, 1);
}

extern "C" void jobs_batches_release(void)
{
    for (Batch &b : batches)
        if (b.task)
            jobs_export_close(b.task);
}

/* ---- preparing ---- */

extern "C" int jobs_sheet_prepare(int task, char *const *frames, size_t count, const SHEET_SETTINGS *settings,
                                  ALLEGRO_BITMAP *heading)
{
    Batch *b = frameless(task);
    if (!b) {
        if (heading)
            al_destroy_bitmap(heading);
        return -1;
    }
    if (b->heading)
        al_destroy_bitmap(b->heading);
    b->heading = heading;
    if (settings)
        b->sheet = *settings;
    else
        sheet_settings_defaults(&b->sheet);
    return copy_frames(frames, count, &b->frames, &b->frame_count) ? 0 : -1;
}

extern "C" int jobs_gallery_prepare(int task, char *const *frames, size_t count, const GALLERY_SETTINGS *settings)
{
    Batch *b = frameless(task);
    if (!b || !frames || count == 0)
        return -1;
    if (settings)
        b->gallery = *settings;
    else
        gallery_settings_defaults(&b->gallery);
    gallery_settings_clamp(&b->gallery);
    return copy_frames(frames, count, &b->frames, &b->frame_count) ? 0 : -1;
}

extern "C" int jobs_hdr_prepare(int task, char *const *frames, size_t count, const HDR_OPTIONS *options)
{
    Batch *b = frameless(task);
    if (!b || count < 2 || count > 9)
        return -1;
    if (options) {
        b->hdr = *options;
        b->hdr_with_options = 1;
    }
    return copy_frames(frames, count, &b->frames, &b->frame_count) ? 0 : -1;
}

namespace {

/* The calibration lists as jobs_stack_prepare takes them: a list with a
   count must be there and yield at least one path. */
bool copy_calib(const void *const calibration[8], STACK_CALIB_SET *out)
{
    memset(out, 0, sizeof *out);
    if (!calibration)
        return true;
    for (int k = 0; k < 4; k++) {
        const size_t *count = (const size_t *)calibration[4 + k];
        if (!count || *count == 0)
            continue;
        uint64_t n = 0;
        if (!copy_frames((char *const *)calibration[k], *count, &out->paths[k], &n)) {
            free_calib(out);
            return false;
        }
        out->counts[k] = (size_t)n;
    }
    return true;
}

} // namespace

extern "C" int jobs_stack_prepare(int task, char *const *frames, size_t count, const STACK_OPTIONS *options,
                                  const char *ffmpeg, const void *const calibration[8])
{
    Batch *b = frameless(task);
    if (!b || !frames || count < 1 || count > STACK_MAX_PATHS)
        return -1;
    // One path is a whole source only when it holds frames itself.
    if (count == 1 && (!frames[0] || !stack_is_frames_file(frames[0])))
        return -1;
    free_calib(&b->calib);
    if (!copy_calib(calibration, &b->calib))
        return -1;
    cut_copy(b->stack_ffmpeg, sizeof b->stack_ffmpeg, ffmpeg);
    if (options)
        b->stack = *options;
    else
        stack_options_defaults(&b->stack);
    stack_options_clamp(&b->stack);
    if (!copy_frames(frames, count, &b->frames, &b->frame_count)) {
        free_calib(&b->calib);
        return -1;
    }
    return 0;
}

extern "C" int jobs_timelapse_prepare(int task, char *const *frames, const int64_t *captured, size_t count,
                                      const TIMELAPSE_SETTINGS *settings, const char *ffmpeg, const char *encoder)
{
    Batch *b = frameless(task);
    if (!b || !frames || !captured || count == 0 || !settings || !encoder)
        return -1;
    ORV_CALLOC(b->tl_captured, count, int64_t);
    if (!b->tl_captured)
        return -1;
    if (!copy_frames(frames, count, &b->frames, &b->frame_count))
        return -1;
    // The capture times follow the paths that were copied.
    for (size_t i = 0, n = 0; i < count; i++)
        if (frames[i])
            b->tl_captured[n++] = captured[i];
    b->timelapse = *settings;
    cut_copy(b->ffmpeg, sizeof b->ffmpeg, ffmpeg);
    cut_copy(b->encoder, sizeof b->encoder, encoder);
    b->tl_replace = 0;
    return 0;
}

extern "C" int jobs_timelapse_set_replace(int task, int replace)
{
    Batch *b = batch_of(task);
    if (!b)
        return -1;
    b->tl_replace = replace ? 1 : 0;
    return 0;
}

extern "C" int jobs_archive_prepare(int task, char *const *photos, size_t count, const char *destination, int move)
{
    Batch *b = batch_of(task);
    if (!b || !destination || !*destination || !photos || count == 0)
        return -1;
    cut_copy(b->destination, sizeof b->destination, destination);
    b->move = move ? 1 : 0;
    b->shared = archive_shared(photos, count);
    return 0;
}

extern "C" int jobs_import_prepare(int task, const IMPORT_SETTINGS *settings)
{
    Batch *b = batch_of(task);
    if (!b || !settings)
        return -1;
    b->import = *settings;
    return 0;
}

/* ---- submitting ---- */

extern "C" int jobs_export_submit(int task, const char *path, const EDIT_PARAMS *snapshot, int sequence, int total,
                                  int rating, int version)
{
    Batch *b = batch_of(task);
    if (!b || !path || !*path)
        return -1;
    JOB *job = task_job(JOB_EXPORT, b, path, true);
    if (!job)
        return -1;
    if (snapshot) {
        job->edit = *snapshot;
        job->has_edit = 1;
    }
    job->sequence = sequence;
    job->total = total;
    job->rating = rating;
    job->version = version;
    return jobs_submit_own(job);
}

extern "C" int jobs_gallery_submit(int task, const char *folder)
{
    Batch *b = batch_of(task);
    if (!b || !b->frames || !folder || !*folder)
        return -1;
    JOB *job = task_job(JOB_GALLERY, b, folder, false);
    if (!job)
        return -1;
    job->gallery = b->gallery;
    job->sequence = 1;
    if (!take_frames(job, b)) {
        jobs_job_free(&job);
        return -1;
    }
    return jobs_submit_own(job);
}

extern "C" int jobs_sheet_submit(int task, const char *file)
{
    Batch *b = batch_of(task);
    if (!b || !b->frames || !file || !*file)
        return -1;
    JOB *job = task_job(JOB_SHEET, b, file, true);
    if (!job)
        return -1;
    job->sheet = b->sheet;
    job->sheet_heading = b->heading;
    if (!take_frames(job, b)) {
        jobs_job_free(&job);
        return -1;
    }
    return jobs_submit_own(job);
}

extern "C" int jobs_hdr_submit(int task)
{
    Batch *b = batch_of(task);
    if (!b || !b->frames)
        return -1;
    JOB *job = task_job(JOB_HDR, b, b->frames[0], false);
    if (!job)
        return -1;
    job->hdr_options = b->hdr;
    job->with_options = b->hdr_with_options;
    if (!take_frames(job, b) || job->frame_count != b->frame_count) {
        jobs_job_free(&job);
        return -1;
    }
    return jobs_submit_own(job);
}

extern "C" int jobs_stack_submit(int task)
{
    Batch *b = batch_of(task);
    if (!b || !b->frames)
        return -1;
    JOB *job = task_job(JOB_STACK, b, b->frames[0], true);
    if (!job)
        return -1;
    job->stack_options = b->stack;
    cut_copy(job->ffmpeg, sizeof job->ffmpeg, b->stack_ffmpeg);
    job->calibration = b->calib;
    if (!take_frames(job, b) || job->frame_count != b->frame_count) {
        jobs_job_free(&job);
        return -1;
    }
    return jobs_submit_own(job);
}

extern "C" int jobs_timelapse_submit(int task, const char *file)
{
    Batch *b = batch_of(task);
    if (!b || !b->frames || !b->tl_captured || !file || !*file)
        return -1;
    JOB *job = task_job(JOB_TIMELAPSE, b, file, true);
    if (!job)
        return -1;
    job->timelapse = b->timelapse;
    cut_copy(job->ffmpeg, sizeof job->ffmpeg, b->ffmpeg);
    cut_copy(job->encoder, sizeof job->encoder, b->encoder);
    job->timelapse_replace = b->tl_replace;
    ORV_CALLOC(job->tl_captured, b->frame_count, int64_t);
    if (!job->tl_captured || !take_frames(job, b) || job->frame_count != b->frame_count) {
        jobs_job_free(&job);
        return -1;
    }
    memcpy(job->tl_captured, b->tl_captured, b->frame_count * sizeof(int64_t));
    return jobs_submit_own(job);
}

extern "C" int jobs_archive_submit(int task, const char *photo)
{
    Batch *b = batch_of(task);
    if (!b || !b->destination[0] || !photo || !*photo)
        return -1;
    JOB *job = task_job(JOB_ARCHIVE, b, photo, false);
    if (!job)
        return -1;
    job->move = b->move;
    job->shared = b->shared;
    cut_copy(job->export_settings.folder, sizeof job->export_settings.folder, b->destination);
    return jobs_submit_own(job);
}

extern "C" int jobs_import_scan(int task)
{
    Batch *b = batch_of(task);
    if (!b)
        return -1;
    JOB *job = task_job(JOB_IMPORT_SCAN, b, b->import.import_source, false);
    if (!job)
        return -1;
    job->import = b->import;
    // A refused scan must be asked for again, not taken for a copy of the source.
    const int answer = jobs_submit_own(job);
    if (answer == 0)
        b->scanned = 1;
    return answer;
}

extern "C" int jobs_import_submit(int task, const char *photo, int sequence)
{
    Batch *b = batch_of(task);
    if (!b || !photo || !*photo)
        return -1;
    JOB *job = task_job(JOB_IMPORT, b, photo, false);
    if (!job)
        return -1;
    job->import = b->import;
    job->sequence = sequence;
    return jobs_submit_own(job);
}

extern "C" void jobs_import_scan_note(const JOB_RESULT *scan)
{
    if (!scan || scan->kind != JOB_IMPORT_SCAN || scan->scan_left == 0)
        return;
    char note[64];
    snprintf(note, sizeof note, "%llu pictures left out: one import takes %zu",
             (unsigned long long)scan->scan_left, kScanMax);
    task_set_note(scan->task, note);
}

/* ---- dispatch ---- */

namespace {

JOBS_IMPORT_DISPATCH import_dispatch = nullptr;

int rating_of(CATALOG *catalog, const char *path, int version)
{
    int64_t id = 0;
    CATALOG_ENTRY entry;
    if (!catalog || catalog_version_id(catalog, path, version, &id) != 0 || id <= 0 ||
        catalog_get(catalog, id, &entry) != 0)
        return -1;
    return entry.rating;
}

// An item no job can take: counted as failed at once, so that its task ends.
int book_failed(int task, const char *path, const char *why)
{
    orv_log(LOG_ERR, "task %d: %s not done: %s", task, path ? path : "", why);
    task_item_done(task, 0);
    return 0;
}

} // namespace

extern "C" void jobs_set_import_dispatch(JOBS_IMPORT_DISPATCH dispatch)
{
    import_dispatch = dispatch;
}

extern "C" int dispatch_task_item(int task, const char *path, const EDIT_PARAMS *snapshot, int sequence, int version,
                                  void *user)
{
    TASK_INFO info;
    if (task_info(task, &info) != 0)
        return -1;
    const APP_STATE *state = (const APP_STATE *)user;
    APP_SETTINGS defaults;
    if (!state)
        app_settings_defaults(&defaults);
    const APP_SETTINGS &settings = state ? state->settings : defaults;
    switch (info.kind) {
    case TASK_GALLERY:
        return jobs_gallery_submit(task, path);
    case TASK_SHEET:
        return jobs_sheet_submit(task, path);
    case TASK_CACHE:
        return jobs_submit_cache(task, path, settings.preview_edge, 512);
    case TASK_BACKUP:
    case TASK_MOVE:
        return jobs_archive_submit(task, path);
    case TASK_IMPORT: {
        if (import_dispatch)
            return import_dispatch(task, path, sequence);
        Batch *b = batch_of(task);
        if (b && !b->scanned)
            return jobs_import_scan(task);
        return jobs_import_submit(task, path, sequence);
    }
    case TASK_HDR:
        return jobs_hdr_submit(task);
    case TASK_MODEL:
        return jobs_submit_model(task, task_cancel_flag(task), path, settings.models_source);
    case TASK_PROFILES:
        return jobs_submit_profiles(task, task_cancel_flag(task), path);
    case TASK_AUTO:
        // Refusing it would leave it queued for ever.
        if (!snapshot)
            return book_failed(task, path, "an automatic-settings item has no settings to start from");
        return jobs_submit_auto(task, path, version, snapshot);
    case TASK_TIMELAPSE:
        return jobs_timelapse_submit(task, path);
    case TASK_STACK:
        return jobs_stack_submit(task);
    case TASK_EXPORT:
        return jobs_export_submit(task, path, snapshot, sequence, info.added,
                                  rating_of(state ? state->catalog : nullptr, path, version), version);
    default:
        return book_failed(task, path, "its task is of an unknown kind");
    }
}

/* ---- bodies ---- */

extern "C" void run_export(JOB *job, JOB_RESULT *result)
{
    // A denoise model inside the develop reports into the task and stops with
    // it; so does the decode of a large picture.
    model_denoise_watch(job->progress, job->cancel);
    img_bitmap_watch(job->cancel);
    const int code = export_one_noting(job->path, job->has_edit ? &job->edit : nullptr, &job->export_settings,
                                       job->sequence, job->total, job->rating, job->version, job->cancel,
                                       result->text, sizeof result->text, result->message, sizeof result->message);
    img_bitmap_watch(nullptr);
    model_denoise_watch(nullptr, nullptr);
    result->code = code;
    result->ok = code == EXPORT_OK;
    if (code != EXPORT_OK && code != EXPORT_ECANCEL) {
        // A folder that could not be made carries the system's reason.
        if (code == EXPORT_EFOLDER)
            snprintf(result->text, sizeof result->text, "%s", export_folder_error());
        if (code == EXPORT_EFOLDER && result->text[0])
            orv_log(LOG_ERR, "export of %s: %s (%s)", job->path, export_strerror(code), result->text);
        else
            orv_log(LOG_ERR, "export of %s: %s", job->path, export_strerror(code));
        // The window names the photograph beside the reason.
        const char *name = vrel_platform_basename(job->path);
        snprintf(result->message, sizeof result->message, "%.*s", orv_str_utf8_cut(name, 200), name);
    }
}

namespace {

/* The remark of a sheet or gallery that left photographs out: how many and
   the first one's name and reason. */
void say_left_out(const EXPORT_LEFT_OUT &left, JOB_RESULT *result)
{
    if (left.count > 0)
        snprintf(result->message, sizeof result->message, "%d photograph%s left out, %.*s", left.count,
                 left.count == 1 ? "" : "s", orv_str_utf8_cut(left.first, 200), left.first);
}

} // namespace

extern "C" void run_gallery(JOB *job, JOB_RESULT *result)
{
    EXPORT_LEFT_OUT left;
    const int code = export_web_gallery_report(job->frames, job->frame_count, &job->export_settings, &job->gallery,
                                               job->path, job->cancel, &left);
    result->code = code;
    result->ok = code == EXPORT_OK;
    snprintf(result->text, sizeof result->text, "%s", job->path);
    say_left_out(left, result);
    if (code != EXPORT_OK && code != EXPORT_ECANCEL)
        orv_log(LOG_ERR, "gallery: %s", export_strerror(code));
}

extern "C" void run_sheet(JOB *job, JOB_RESULT *result)
{
    EXPORT_LEFT_OUT left;
    const int code = export_contact_sheet_report(job->frames, job->frame_count, &job->export_settings, &job->sheet,
                                                 job->sheet_heading, job->path, job->cancel, job->progress, &left);
    result->code = code;
    result->ok = code == EXPORT_OK;
    snprintf(result->text, sizeof result->text, "%s", job->path);
    say_left_out(left, result);
    if (code != EXPORT_OK && code != EXPORT_ECANCEL)
        orv_log(LOG_ERR, "contact sheet: %s", export_strerror(code));
}

extern "C" void run_hdr(JOB *job, JOB_RESULT *result)
{
    const int count = (int)std::min<uint64_t>(job->frame_count, 9);
    result->frame_count = (uint64_t)count;
    const char *const *frames = job->frames;
    const int code = job->with_options ? hdr_merge_files_with(frames, count, &job->hdr_options, job->cancel,
                                                              result->hdr_frames, result->text, sizeof result->text)
                                       : hdr_merge_files(frames, count, jobs_demosaic_export(), job->cancel,
                                                         result->hdr_frames, result->text, sizeof result->text);
    result->hdr_code = code;
    result->code = code;
    result->ok = code == 0;
    if (code != 0)
        orv_log(LOG_ERR, "hdr: %s", hdr_strerror(code));
}

extern "C" void run_stack(JOB *job, JOB_RESULT *result)
{
    result->stack_frame_count = job->frame_count;
    result->stack_mode = job->stack_options.mode;
    const STACK_CALIB_SET *calib = &job->calibration;
    const bool calibrated = calib->counts[0] || calib->counts[1] || calib->counts[2] || calib->counts[3];
    size_t used = 0;
    const int code =
        job->frame_count == 1
            ? stack_frames_file(job->frames[0], job->ffmpeg, &job->stack_options, jobs_demosaic_export(),
                                job->cancel, job->progress, nullptr, &used, result->text, sizeof result->text)
            : stack_files_calibrated(job->frames, job->frame_count, calibrated ? calib : nullptr,
                                     &job->stack_options, jobs_demosaic_export(), job->cancel, job->progress,
                                     nullptr, &used, result->text, sizeof result->text);
    result->stack_frames_used = used;
    result->stack_code = code;
    result->code = code;
    result->ok = code == STACK_OK;
    if (code != STACK_OK)
        orv_log(LOG_ERR, "stack: %s", stack_strerror(code));
}

extern "C" void run_timelapse(JOB *job, JOB_RESULT *result)
{
    TIMELAPSE_JOB request;
    memset(&request, 0, sizeof request);
    request.paths = job->frames;
    request.times = job->tl_captured;
    request.count = job->frame_count;
    request.settings = job->timelapse;
    request.ffmpeg = job->ffmpeg;
    request.encoder = job->encoder;
    request.output = job->path;
    request.demosaic = job->export_settings.demosaic;
    request.replace = job->timelapse_replace;
    // The report names the file written, which may be the next free name.
    snprintf(result->text, sizeof result->text, "%s", job->path);
    request.written = result->text;
    request.written_size = sizeof result->text;
    request.black = &result->timelapse_black;
    request.first_black = result->timelapse_black_path;
    request.first_black_size = sizeof result->timelapse_black_path;
    result->timelapse_stills = (int32_t)job->frame_count;
    int substituted = 0;
    const int code = timelapse_run(&request, job->cancel, job->progress, &substituted, result->timelapse_message,
                                   sizeof result->timelapse_message);
    result->timelapse_code = code;
    result->code = code;
    result->substituted = substituted;
    result->ok = code == TIMELAPSE_WRITTEN;
}

extern "C" void run_archive(JOB *job, JOB_RESULT *result)
{
    snprintf(result->text, sizeof result->text, "%s", job->export_settings.folder);
    result->move = job->move;
    ORV_CALLOC(result->archive_items, 1, ARCHIVE_ITEM);
    if (!result->archive_items)
        return;
    result->archive_count = 1;
    result->ok = archive_item(job->path, (size_t)job->shared, job->export_settings.folder, job->move,
                              result->archive_items);
}

extern "C" void run_import_scan(JOB *job, JOB_RESULT *result)
{
    snprintf(result->text, sizeof result->text, "%s", job->import.import_source);
    char *paths = (char *)malloc(kScanMax * IMPORT_PATH_SIZE);
    if (!paths)
        return;
    size_t left = 0;
    // The scan is the import's first item: its copies look at the destinations afresh.
    import_begin();
    const size_t found = import_scan_counted(job->import.import_source, paths, kScanMax, &left);
    result->scan_left = left;
    if (found > 0 && !stopped(job)) {
        ORV_CALLOC(result->scan_paths, found, char *);
        if (result->scan_paths)
            for (size_t i = 0; i < found; i++)
                if ((result->scan_paths[result->scan_count] = strdup(paths + i * IMPORT_PATH_SIZE)) != nullptr)
                    result->scan_count++;
        result->ok = result->scan_count > 0;
    }
    // The scan itself has logged what it left out; the task's note says it too.
    free(paths);
}

extern "C" void run_import(JOB *job, JOB_RESULT *result)
{
    snprintf(result->text, sizeof result->text, "%s", job->path);
    char folder[IMPORT_PATH_SIZE] = "", why[256] = "";
    const int code = import_one_why(job->path, job->sequence, &job->import, folder, why, sizeof why);
    // A failure names its reason in place of the folder it could not write.
    const char *said = code == 2 ? why : folder;
    snprintf(result->message, sizeof result->message, "%.*s", orv_str_utf8_cut(said, 255), said);
    result->code = code;
    result->handled = 1;
    result->copied = code == 0;
    result->already = code == 1;
    result->failed = code != 0 && code != 1;
    result->ok = code != 2;
}

/* The HDR window's preview job. The binned, developed frames of the last
   preview are kept between previews, so a slider change merges again without
   reading the photographs. The kept record is touched only by the single
   export worker (and by the shut-down once that worker has stopped). */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "app/vrel_jobs.h"
#include "app/vrel_jobs_private.h"
#include "hdr/hdr_files.h"
#include "orv_log.h"
#include "orv_time.h"
#include "pipe/pipe_develop.h"

namespace {

/* Longest half-side of a kept frame. */
const uint32_t PREVIEW_SIDE = 1600;

// How the kept frames were corrected. The mode is part of what decides reuse, so changing it loads
// the frames again.
enum { UNCORRECTED = 0, CORRECTED = 1, CORRECTED_LENS_AUTO = 2 };

// The arrays run in parallel: index i is the same photograph in `paths`, `images` and `exposures`.
// `mode` and `reference` tell what the images were made with, while `picture_index` tells which
// photograph is open. They can differ, because uncorrected frames survive a change of reference.
struct Kept {
    char *paths[9];
    int count;
    PIPE_IMAGE *images[9];
    float exposures[9];
    int mode;
    int reference;
    int32_t first_width;
    RAW_IMAGE *picture; /* the open reference */
    int picture_index;  /* -1: none */
};
Kept hdr_kept = {{}, 0, {}, {}, 0, -1, 0, nullptr, -1};

/* Written on the GUI thread, read by the export worker. */
std::atomic<int32_t> hdr_preview_latest{0};

// Goes over all nine slots, not `count`, so a load that broke off halfway is released as well. The
// reset at the end matters: until then the freed paths are still in the record.
void kept_clear(void)
{
    for (int i = 0; i < 9; i++) {
        free(hdr_kept.paths[i]);
        pipe_image_free(&hdr_kept.images[i]);
    }
    raw_image_free(&hdr_kept.picture);
    hdr_kept = {{}, 0, {}, {}, 0, -1, 0, nullptr, -1};
}

// The order counts too. The same files rearranged are a different set, since images and exposures
// are found by index.
bool same_paths(char *const *paths, int count)
{
    if (count != hdr_kept.count)
        return false;
    for (int i = 0; i < count; i++)
        if (!hdr_kept.paths[i] || strcmp(hdr_kept.paths[i], paths[i]) != 0)
            return false;
    return true;
}

/* One frame opened, binned, corrected when asked; 0 or an HDR code. */
int keep_frame(int i, const char *path, float exposure, const EDIT_PARAMS *edit)
{
    // The record outlives the job that brought the path, so it needs its own copy.
    hdr_kept.paths[i] = strdup(path);
    hdr_kept.exposures[i] = exposure;
    hdr_kept.count = i + 1;
    if (!hdr_kept.paths[i])
        return HDR_EREAD;
    RAW_IMAGE *raw = raw_open(path, nullptr);
    if (!raw)
        return HDR_EREAD;
    PIPE_IMAGE *image = pipe_develop_binned(raw, PREVIEW_SIDE, nullptr);
    // A failed correction is logged and the preview goes on with the frame.
    if (image && edit && hdr_correct_frame(raw, &image, edit) != 0)
        orv_log(LOG_WARNING, "hdr: %s could not be corrected for the preview", path);
    if (i == 0)
        hdr_kept.first_width = (int32_t)raw->width;
    raw_image_free(&raw);
    // Stored before the checks below, so that when the sizes differ kept_clear still finds the
    // image and frees it.
    hdr_kept.images[i] = image;
    if (!image)
        return HDR_EREAD;
    if (image->width != hdr_kept.images[0]->width || image->height != hdr_kept.images[0]->height)
        return HDR_ESIZE;
    return HDR_OK;
}

/* The kept frames for these paths, mode and wanted reference: reused when
   nothing that shapes them changed, else loaded again. 0 or an HDR code. */
int hdr_kept_load(char *const *paths, int count, int mode, int wanted)
{
    float exposures[9];
    for (int i = 0; i < count; i++) {
        RAW_INFO info;
        if (raw_read_info(paths[i], &info) != 0)
            return HDR_EREAD;
        exposures[i] = hdr_recorded_exposure(&info);
    }
    const int reference = hdr_reference_of(exposures, paths, count, wanted);
    // Uncorrected frames do not depend on the reference: going from frame 0 to frame 2 reuses
    // them, while with corrections the same change loads them all again.
    if (count == hdr_kept.count && mode == hdr_kept.mode &&
        (mode == UNCORRECTED || reference == hdr_kept.reference) && same_paths(paths, count))
        return HDR_OK;
    kept_clear();
    EDIT_PARAMS *edit = nullptr;
    if (mode != UNCORRECTED) {
        // One edit is derived from the reference and applied to all frames, so they stay alike for
        // the merge. The reference is closed again before the frames are opened one by one.
        RAW_IMAGE *ref = raw_open(paths[reference], nullptr);
        if (!ref)
            return HDR_EREAD;
        ORV_CALLOC(edit, 1, EDIT_PARAMS);
        if (edit)
            hdr_reference_edit(ref, mode == CORRECTED_LENS_AUTO, edit);
        raw_image_free(&ref);
        if (!edit)
            return HDR_EMEMORY;
    }
    // Must come after kept_clear, which resets both.
    hdr_kept.mode = mode;
    hdr_kept.reference = reference;
    int code = HDR_OK;
    for (int i = 0; i < count && code == HDR_OK; i++)
        code = keep_frame(i, paths[i], exposures[i], edit);
    free(edit);
    // A partial record must not stay. If the last of three frames failed, the count and paths
    // would already match, and the next preview would reuse a missing or ill-sized image.
    if (code != HDR_OK) {
        kept_clear();
        return code;
    }
    hdr_kept.picture_index = -1;
    return HDR_OK;
}

// The lens choice counts only with corrections on, so toggling it while they are off does not
// reload.
int correction_mode(const HDR_OPTIONS *o)
{
    return !o->frame_corrections ? UNCORRECTED : o->lens_auto ? CORRECTED_LENS_AUTO : CORRECTED;
}

} // namespace

extern "C" void jobs_hdr_release(void)
{
    kept_clear();
}

// Gets the kept frames, sees that the wanted reference is open, then merges. Until the merge sets
// `ok`, a failure shows in `hdr_code`.
extern "C" void run_hdr_preview(JOB *job, JOB_RESULT *result)
{
    // No frames is the request to let go of the kept ones, done here so that the worker alone
    // touches them. It must precede the serial test: such a request never becomes the latest
    // serial and would be dropped as stale.
    if (job->frame_count == 0) {
        kept_clear();
        job->silent = 1;
        return;
    }
    // While previews queue up behind a moving slider, only the newest is worth merging. Relaxed
    // order is enough, as the number guards no other data.
    if (job->serial != hdr_preview_latest.load(std::memory_order_relaxed)) {
        job->silent = 1;
        return;
    }
    ORV_TIME timer;
    start_HiTimer(&timer);
    const HDR_OPTIONS *o = &job->hdr_options;
    const int count = (int)job->frame_count;
    result->serial = (uint32_t)job->serial;
    result->frame_count = job->frame_count;
    int code = hdr_kept_load(job->frames, count, correction_mode(o), o->reference);
    if (code != HDR_OK) {
        result->hdr_code = code;
        return;
    }
    memcpy(result->exposures, hdr_kept.exposures, sizeof hdr_kept.exposures);
    // Worked out afresh, because the kept reference may belong to an earlier request when the
    // frames are uncorrected.
    const int reference = hdr_reference_of(hdr_kept.exposures, hdr_kept.paths, count, o->reference);
    if (reference != hdr_kept.picture_index) {
        raw_image_free(&hdr_kept.picture);
        // Reset before opening, so that a failure does not leave the index naming a picture that
        // is not there.
        hdr_kept.picture_index = -1;
        hdr_kept.picture = raw_open(hdr_kept.paths[reference], nullptr);
        if (!hdr_kept.picture) {
            result->hdr_code = HDR_EREAD;
            return;
        }
        hdr_kept.picture_index = reference;
    }
    result->reference = (uint64_t)reference;
    const uint32_t kept_width = hdr_kept.images[0]->width;
    // Photograph pixels to one preview pixel: a first frame 6000 wide, kept at 1500, gives 4.
    result->preview_scale = kept_width ? (float)hdr_kept.first_width / (float)kept_width : 1.0f;
    // Starts as an error, so a merge that returns without setting it does not read as success.
    int status = HDR_EARG;
    result->second_image = hdr_merge_preview(hdr_kept.picture, hdr_kept.images, hdr_kept.exposures, hdr_kept.paths,
                                             count, o, result->hdr_frames, &result->ghost_map, &status);
    result->hdr_code = status;
    result->seconds = (double)get_usec(&timer) / 1e6;
    result->ok = result->second_image ? 1 : 0;
}

// Takes no frames (a release) or 2 to 9, the most the kept record has room for. Null options mean
// the defaults.
extern "C" int jobs_submit_hdr_preview(char *const *frames, size_t count, const HDR_OPTIONS *options, int serial)
{
    if (count != 0 && (!frames || count < 2 || count > 9))
        return -1;
    for (size_t i = 0; i < count; i++)
        if (!frames[i])
            return -1;
    if (!jobs_pool_of(JOB_HDR_PREVIEW))
        return -1;
    JOB *job = jobs_job_new(JOB_HDR_PREVIEW, nullptr);
    if (!job)
        return -1;
    job->serial = serial;
    job->with_options = 1;
    if (options)
        job->hdr_options = *options;
    else
        hdr_options_defaults(&job->hdr_options);
    if (count) {
        // Zeroed, so a copy that fails halfway leaves null pointers after the ones already made.
        ORV_CALLOC(job->frames, count, char *);
        if (!job->frames) {
            jobs_job_free(&job);
            return -1;
        }
        job->frame_count = count;
        for (size_t i = 0; i < count; i++)
            if (!(job->frames[i] = strdup(frames[i]))) {
                jobs_job_free(&job);
                return -1;
            }
        // Published once the job is complete but before it is queued: a worker that got it earlier
        // would see an older number and drop it.
        hdr_preview_latest.store(serial, std::memory_order_relaxed);
    }
    return jobs_submit_own(job);
}

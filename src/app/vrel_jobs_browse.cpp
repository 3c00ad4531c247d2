/* The browser's jobs: thumbnails, reading a file into the catalog and the
   thumbnail cache prefill. They share only the thumbnail cache (locked on
   its own) and the catalog. */
#include <allegro5/allegro.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "app/vrel_jobs.h"
#include "app/vrel_jobs_private.h"
#include "cache/thumb_cache.h"
#include "catalog/catalog.h"
#include "meta/meta_file.h"
#include "meta/metadata.h"
#include "orv_log.h"
#include "orv_str.h"
#include "pipe/pipe_develop_edit.h"
#include "raw/img_formats.h"
#include "raw/img_open.h"
#include "raw/raw_thumb.h"
#include "sidecar/sidecar.h"

namespace {

// Reads the steady clock, so setting the system time while a thumbnail is being made cannot
// distort the figure.
uint64_t micros_since(std::chrono::steady_clock::time_point start)
{
    auto d = std::chrono::steady_clock::now() - start;
    return (uint64_t)std::chrono::duration_cast<std::chrono::microseconds>(d).count();
}

/* thumb_for, also telling the cache key it used and the edit key it was
   made for (0 when it shows no edit). */
ALLEGRO_BITMAP *thumb_keyed(const char *path, int version, int64_t file_time, int64_t file_size, int edge,
                            int64_t *key_used, int64_t *edit_key)
{
    EDIT_PARAMS edit;
    edit_params_defaults(&edit);
    // A key of 0 means no edit to show, and the sidecar is then not read at all.
    int64_t key = thumb_cache_edit_key_version(path, version);
    bool has_edit = key != 0 && sidecar_read_version(path, version, &edit, nullptr, 0) == 0;
    // A failed read may have left part of an edit behind, so the defaults are put back before
    // anything is developed with it.
    if (!has_edit)
        edit_params_defaults(&edit);
    *edit_key = has_edit ? key : 0;
    bool developed = has_edit || jobs_thumbs_developed();
    const int format = img_format_of(path);
    // These have no preview of their own and are always developed, so they
    // go under the key that names the rendering.
    const bool no_preview = format == IMG_FORMAT_TIFF || format == IMG_FORMAT_FITS;
    // An edited photograph keeps its edit key. Without an edit the key names the rendering: the
    // developed key for a default development, 0 for the file's own preview, so the two never
    // answer for each other when the setting changes.
    if (!has_edit)
        key = developed || no_preview ? thumb_cache_developed_key(path) : 0;
    *key_used = key;

    // A hit returns before the clock starts, so the recorded times cover thumbnails that had to be
    // made.
    ALLEGRO_BITMAP *bitmap = thumb_cache_load(path, file_size, file_time, key, edge);
    if (bitmap)
        return bitmap;
    auto start = std::chrono::steady_clock::now();
    if (developed) {
        bitmap = render_thumb(path, &edit, edge);
    } else {
        // Reached with the developed setting off and no edit. The picture is stored under the
        // developed key chosen above, so switching the setting on later finds it again.
        if (no_preview) {
            // Not counted as either sort.
            bitmap = render_thumb(path, &edit, edge);
            if (bitmap)
                thumb_cache_store(path, file_size, file_time, key, edge, bitmap);
            return bitmap;
        }
        bitmap = raw_thumb_load(path, edge, nullptr);
    }
    // Nothing is stored for a failure, so the next request tries the file again.
    if (!bitmap)
        return nullptr;
    // Taken before the store, which keeps the cache's own writing out of the time.
    jobs_thumb_record(developed, micros_since(start));
    thumb_cache_store(path, file_size, file_time, key, edge, bitmap);
    return bitmap;
}

// The precision stops the copy at the cut found within 127 bytes, and `size` still bounds what is
// written, so the text always ends inside its field.
void copy_text(char *to, size_t size, const char *from)
{
    snprintf(to, size, "%.*s", orv_str_utf8_cut(from, 127), from);
}

} // namespace

// How large to open a photograph so that its cropped part still fills `edge`. The crop's sides are
// fractions of the picture: at edge 256 a crop of 0.5 by 0.8 gives f = 2 and opens at 512, a full
// crop gives 256. No edit or an empty crop also opens at `edge`.
extern "C" int thumb_open_size(const EDIT_PARAMS *edit, int edge)
{
    if (!edit || edit->crop.w <= 0 || edit->crop.h <= 0)
        return edge;
    double f = 1.0 / std::min(edit->crop.w, edit->crop.h);
    // A tiny crop would ask for a huge picture. A side of 0.1 gives f = 10, held at 4: 1024 for
    // edge 256, and the thumbnail is then softer.
    if (f > 4)
        return (int)(edge * 4.0 + 0.5);
    if (f > 1)
        return (int)(edge * f + 0.5);
    return edge;
}

// Opens the photograph small, reduces it to the size the crop needs, develops that and fits the
// outcome into `edge`. Reducing first keeps the development cheap. The caller owns the bitmap;
// null means a step failed. `edit` must be given, though thumb_open_size takes null.
extern "C" ALLEGRO_BITMAP *render_thumb(const char *path, const EDIT_PARAMS *edit, int edge)
{
    int open = thumb_open_size(edit, edge);
    char error[256] = "";
    PIPE_IMAGE *image = nullptr;
    RAW_IMAGE *picture = img_open_small(path, (uint32_t)open, &image, error, sizeof error);
    if (!picture || !image) {
        orv_log(LOG_ERR, "thumbnail: %s", error[0] ? error : path);
        pipe_image_free(&image);
        raw_image_free(&picture);
        return nullptr;
    }
    PIPE_IMAGE *small = pipe_image_reduce(image, (uint32_t)open, (uint32_t)open);
    // The reduced copy is all that is needed from here, but `picture` stays open because the
    // development reads it too.
    pipe_image_free(&image);
    PIPE_IMAGE *developed = nullptr;
    if (small) {
        if (edit->denoise_model[0]) {
            // Only a model meant for live use runs on a thumbnail.
            EDIT_PARAMS live = *edit;
            live.denoise_preview = 1;
            developed = pipe_develop_edit(picture, small, &live, nullptr);
        } else {
            developed = pipe_develop_edit(picture, small, edit, nullptr);
        }
    }
    ALLEGRO_BITMAP *bitmap = developed ? pipe_output_bitmap(developed, (uint32_t)edge, (uint32_t)edge) : nullptr;
    pipe_image_free(&developed);
    pipe_image_free(&small);
    raw_image_free(&picture);
    return bitmap;
}

extern "C" ALLEGRO_BITMAP *thumb_for(const char *path, int version, int64_t file_time, int64_t file_size, int edge)
{
    int64_t key, edit_key;
    return thumb_keyed(path, version, file_time, file_size, edge, &key, &edit_key);
}

// The edit key goes into the result beside the bitmap, so the receiver can tell which edit the
// picture shows.
extern "C" void run_thumb(JOB *job, JOB_RESULT *result)
{
    int64_t key;
    result->bitmap =
        thumb_keyed(job->path, job->version, job->file_time, job->file_size, job->edge, &key, &result->edit_key);
    result->ok = result->bitmap != nullptr;
}

// Fills one catalog row from the file's header, then its metadata, then perhaps its rating. The
// order matters: the capture time needs the merged metadata. A file whose header cannot be read
// leaves the catalog untouched and the result not ok.
extern "C" void run_index(JOB *job, JOB_RESULT *result)
{
    RAW_INFO info = {};
    if (!job->catalog || raw_read_info(job->path, &info) != 0)
        return;
    CATALOG_ENTRY entry = {};
    entry.id = job->file_id;
    copy_text(entry.make, sizeof entry.make, info.make);
    copy_text(entry.model, sizeof entry.model, info.model);
    copy_text(entry.lens, sizeof entry.lens, info.lens);
    entry.iso = info.iso;
    entry.aperture = info.aperture;
    entry.shutter = info.shutter;
    entry.focal = info.focal;
    // The upright size.
    const bool quarter = raw_flip_is_quarter(info.flip);
    // A quarter turn swaps the sides: 6000 by 4000 is recorded as 4000 by 6000.
    entry.width = (int32_t)(quarter ? info.height : info.width);
    entry.height = (int32_t)(quarter ? info.width : info.height);

    // The sidecar's metadata first; the file's own fills what it left empty.
    METADATA metadata, own;
    metadata_defaults(&metadata);
    sidecar_read_all(job->path, nullptr, &metadata);
    // The starting values mean "not told by the file"; the tests below let just positive ratings
    // and labels through.
    int rating = -1, label = 0, msec = -1;
    if (meta_file_read(job->path, &own, &rating, &label, &msec) == 0)
        metadata_fill_empty(&metadata, &own);
    entry.captured = metadata_capture_time(&metadata, info.timestamp);
    entry.captured_ms = msec >= 0 ? msec : 0;

    // This write alone decides `ok`; the metadata, rating and label that follow do not change it.
    result->ok = catalog_put_metadata(job->catalog, &entry) == 0;
    catalog_set_metadata(job->catalog, job->file_id, &metadata);

    // The file's rating and label only fill a row the user has not rated.
    CATALOG_ENTRY row;
    // The row is read only when the file brings something. Both of its fields must be 0, so a
    // photograph with just a label set does not gain the file's rating either.
    if ((rating > 0 || label > 0) && catalog_get(job->catalog, job->file_id, &row) == 0 && row.rating == 0 &&
        row.label == 0) {
        if (rating > 0)
            catalog_set_rating(job->catalog, job->file_id, rating);
        if (label > 0)
            catalog_set_label(job->catalog, job->file_id, label);
    }
}

extern "C" void run_cache(JOB *job, JOB_RESULT *result)
{
    struct stat st;
    int64_t mtime = 0, size = 0;
    if (stat(job->path, &st) == 0) {
        mtime = (int64_t)st.st_mtime;
        size = (int64_t)st.st_size;
    }
    int64_t key = 0, edit_key = 0;
    // Prefills version 0. The key comes back so that the small size can be filed beside the large
    // one.
    ALLEGRO_BITMAP *large = thumb_keyed(job->path, 0, mtime, size, job->edge, &key, &edit_key);
    if (!large)
        return;
    // The large thumbnail is enough for success; a small one that cannot be made does not undo it.
    result->ok = 1;
    if (job->small_edge < 1 || job->small_edge == job->edge) {
        al_destroy_bitmap(large);
        return;
    }
    // The small entry goes under the key the large one was found or made
    // under, so both sizes answer the same later request.
    ALLEGRO_BITMAP *small = thumb_cache_load(job->path, size, mtime, key, job->small_edge);
    if (!small) {
        // Reduced from the large bitmap, which saves opening the photograph a second time.
        small = raw_thumb_reduce(large, job->small_edge);
        if (small)
            thumb_cache_store(job->path, size, mtime, key, job->small_edge, small);
    }
    if (small)
        al_destroy_bitmap(small);
    al_destroy_bitmap(large);
}

extern "C" int jobs_submit_thumb(int64_t file_id, const char *path, int version, int64_t file_time,
                                 int64_t file_size, int edge)
{
    if (!path || !path[0] || edge <= 0)
        return -1;
    JOB *job = jobs_job_new(JOB_THUMB, path);
    if (!job)
        return -1;
    job->file_id = file_id;
    job->version = version;
    job->file_time = file_time;
    job->file_size = file_size;
    job->edge = edge;
    return jobs_submit_own(job);
}

extern "C" int jobs_submit_index(CATALOG *catalog, int64_t file_id, const char *path)
{
    if (!catalog || !path || !path[0])
        return -1;
    JOB *job = jobs_job_new(JOB_INDEX, path);
    if (!job)
        return -1;
    // The job holds this pointer, not a copy, so the catalog must stay open until the job has run.
    job->catalog = catalog;
    job->file_id = file_id;
    return jobs_submit_own(job);
}

// The two edges may come in either order: 256 and 1024 make 1024 the large size and 256 the small
// one. Equal edges, or a second one of 0, make run_cache stop after the large size.
extern "C" int jobs_submit_cache(int task, const char *path, int edge_a, int edge_b)
{
    if (!path || !path[0] || !jobs_pool_of(JOB_CACHE))
        return -1;
    JOB *job = jobs_job_new(JOB_CACHE, path);
    if (!job)
        return -1;
    job->task = task;
    job->edge = std::max(edge_a, edge_b);
    job->small_edge = std::min(edge_a, edge_b);
    return jobs_submit_own(job);
}

/* Stack entry points, the mode dispatch and the result's file. */
#include "stack/stack_run.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>

#include "platform/vrel_platform.h"
#include "edit/edit_params.h"
#include "export/export_meta.h"
#include "export/export_result.h"
#include "export/export_settings.h"
#include "export/export_write.h"
#include "lens/lens_profile.h"
#include "orv_files.h"
#include "orv_log.h"
#include "orv_str.h"
#include "orv_time.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_develop_edit.h"
#include "pipe/st_colorspace.h"
#include "pipe/st_stretch.h"
#include "raw/img_fits.h"
#include "sidecar/sidecar.h"
#include "stack/stack_average.h"
#include "stack/stack_cells.h"
#include "stack/stack_deepsky.h"
#include "stack/stack_focus.h"
#include "stack/stack_lucky.h"
#include "stack/stack_masters.h"
#include "stack/stack_ser.h"
#include "stack/stack_video.h"

namespace {

// Turns several photos, or one file of frames, into a stacked picture on disk. The entry points
// check their arguments and open a source, and a deep-sky stack of photos first checks disk room
// and builds its calibration masters. Both routes meet in dispatch_and_write, which runs the
// mode's stacker, frees the source and passes the image and the reference raw to
// write_result_frames. That develops the image and writes the TIFF, then a FITS copy for deep sky
// and a starting edit where there is one. Once the TIFF exists, trouble with those extras is only
// logged.
void copy_cut(char *dst, const char *src, size_t size)
{
    orv_str_utf8_copy(dst, size, src);
}

/* The extension of the base name, without its dot; "" for none. */
const char *extension_of(const char *path)
{
    // Cutting at the last slash first keeps a dot in a folder name from counting: "/a.b/c" has no
    // extension. A name that merely starts with its only dot has none either.
    const char *slash = strrchr(path, '/');
    const char *base = slash ? slash + 1 : path;
    const char *dot = strrchr(base, '.');
    return dot && dot != base ? dot + 1 : "";
}

// Takes the extension without its dot. Together with "ser" this list must match the kinds in
// stack_is_frames_file.
bool is_video(const char *ext)
{
    static const char *const kinds[] = {"avi", "mp4", "mov", "mkv", "m4v", "webm"};
    for (const char *k : kinds)
        if (strcasecmp(ext, k) == 0)
            return true;
    return false;
}

// Works on a copy, so the caller's record stays untouched, and a null one gives the defaults.
void working_options(const STACK_OPTIONS *opts, STACK_OPTIONS *o)
{
    if (opts)
        *o = *opts;
    else
        stack_options_defaults(o);
    stack_options_clamp(o);
}

/* The develop edit: neutral, with the reference's balance and optics when
   its sidecar is read; 1 when it was. */
int develop_edit(const RAW_IMAGE *raw, const STACK_OPTIONS *o, EDIT_PARAMS *params, EDIT_PARAMS *edit, int deep)
{
    edit_params_defaults(params);
    params->lens_auto = o->lens_auto_new;
    int have = 0;
    // A raw without a path has no sidecar to look for. If the read fails, have stays 0 and the
    // neutral settings remain.
    if (o->ref_edit && raw->path[0]) {
        edit_params_defaults(edit);
        if (sidecar_read(raw->path, edit) == SIDECAR_OK) {
            edit_params_merge(edit, params, EDIT_GROUP_WHITE_BALANCE | EDIT_GROUP_OPTICS);
            // With automatic lens choice off in the sidecar, its lens values and profile name are
            // carried over together, so that the name still describes the values.
            if (!edit->lens_auto) {
                params->lens = edit->lens;
                memcpy(params->lens_profile_name, edit->lens_profile_name, sizeof params->lens_profile_name);
            }
            have = 1;
        }
    }
    // Runs after the merge, so it acts on the setting as it stands then. An already rendered image
    // gets no automatic profile, and a failed lookup leaves the lens values alone.
    if (params->lens_auto && !raw->rendered) {
        EDIT_LENS lens;
        char name[LENS_PROFILE_NAME_SIZE];
        if (lens_profile_resolve(raw->make, raw->model, raw->lens, &lens, name, sizeof name, raw->focal,
                                 raw->aperture) == LENS_PROFILE_OK)
            lens_profile_apply(&lens, name, params);
    }
    // dispatch_and_write hands the same option to the source, so the frames are corrected before
    // stacking and a second correction would be too much. This must follow the profile step, which
    // could fill the values in again.
    if (o->devignette && !deep)
        memset(params->lens.vignetting, 0, sizeof params->lens.vignetting);
    return have;
}

void write_start_edit(const char *path, const EDIT_PARAMS *edit, int have_edit, const STACK_OPTIONS *o,
                      const PIPE_IMAGE *developed, int deep, EDIT_PARAMS *start)
{
    // True when the mode and options call for no focus crop and no mosaic. The wider mask used
    // below contains all the bits of the narrower one and two more, so such a result takes over
    // more of the reference's edit.
    const int whole = o->mode == STACK_MODE_AVERAGE || o->mode == STACK_MODE_LUCKY ||
                      (o->mode == STACK_MODE_FOCUS && !o->crop) || (o->mode == STACK_MODE_DEEP_SKY && !o->mosaic);
    // The wavelet option counts in lucky mode alone, although it is on by default for every mode.
    const int wavelets = o->mode == STACK_MODE_LUCKY ? o->wavelets : 0;
    if (have_edit)
        edit_params_merge(edit, start, whole ? 958 : 190);
    if (deep) {
        // A linear sky opens black without a stretch; the slope is taken off first.
        start->stretch_gradient = 1;
        // The gradient flag is set before this call because the measurement receives start itself.
        // A failure is not fatal: the sidecar is still written.
        if (st_stretch_auto(developed, start) != 0)
            orv_log(LOG_WARNING, "stack: no stretch could be measured for %s; it opens dark", path);
    } else {
        if (wavelets)
            edit_params_planetary_wavelets(start);
        // Without a reference edit or wavelets there is nothing to record, so no sidecar is
        // written. A deep-sky stack never takes this exit.
        if (!have_edit && !wavelets)
            return;
    }
    if (sidecar_write(path, start) != SIDECAR_OK)
        orv_log(LOG_WARNING, "stack: the starting edit could not be written beside %s; the stack is there without it",
                path);
}

/* The FITS copy beside the TIFF; an existing file of that name is kept. */
void write_fits_copy(const char *tiff, const PIPE_IMAGE *developed, const RAW_IMAGE *raw, const EXPORT_META *meta,
                     size_t frames)
{
    const char *dot = strrchr(tiff, '.');
    char path[1024];
    // Length of the name up to its last dot, so "m31-stack.tif" leads to "m31-stack.fits".
    const int len = dot ? (int)(dot - tiff) : (int)strlen(tiff);
    // A path that does not fit is given up, since a cut one would name a different file.
    if (snprintf(path, sizeof path, "%.*s.fits", len, tiff) >= (int)sizeof path)
        return;
    FITS_INFO info;
    memset(&info, 0, sizeof info);
    info.exposure_time = raw->shutter;
    info.time = meta->capture_time;
    raw_camera_text(info.camera, sizeof info.camera, raw->make, raw->model);
    info.frame_count = (int32_t)frames;
    char *tmp = nullptr;
    // Only the reserved name is needed here: the descriptor is closed at once, and the writer gets
    // the path. The name derives from the target path, and the finished file is moved there by a
    // rename.
    const int fd = orv_file_create_temp(path, ".tmp", 0666, &tmp);
    bool done = false;
    if (fd >= 0) {
        close(fd);
        // Written under a private name, then named only while the name is free.
        done = img_fits_write(developed, tmp, &info) == 0 && orv_file_rename_noreplace(tmp, path) == 0;
        // Covers both a failed write and a target name already taken; the temporary file is
        // removed in either case.
        if (!done)
            unlink(tmp);
    }
    free(tmp);
    if (!done)
        orv_log(LOG_WARNING, "stack: %s could not be written; the TIFF is there", path);
}

/* The deep-sky result: linear sRGB, unclipped, in the reference's balance. */
PIPE_IMAGE *develop_deep(const RAW_IMAGE *raw, const PIPE_IMAGE *image, const EDIT_PARAMS *params, int have_edit)
{
    // The stacked image is const, so balance and colour conversion work on a copy.
    PIPE_IMAGE *copy = pipe_image_new_uninit(image->width, image->height);
    if (!copy)
        return nullptr;
    const size_t values = (size_t)image->width * image->height * 3;
    memcpy(copy->rgb, image->rgb, values * sizeof(float));
    memcpy(copy->wb_applied, image->wb_applied, sizeof copy->wb_applied);
    if (have_edit) {
        float mul[3];
        pipe_edit_wb_multipliers(raw, params, mul);
        // Values lie as red, green, blue in turn, so i % 3 picks the channel: value 7 is the green
        // of pixel 2. The balance has to be applied here, while the values are still in the
        // camera's channels, before the conversion mixes them.
        for (size_t i = 0; i < values; i++)
            copy->rgb[i] *= mul[i % 3];
    }
    // A failed conversion releases the copy, and write_result_frames reports the missing image as
    // out of memory.
    if (st_colorspace_to_srgb(copy, raw->rgb_cam) != 0)
        pipe_image_free(&copy);
    return copy;
}

/* The cache folder: the set one, else the first path's folder, else ".". */
void cache_folder_of(const char *first_path, char *out, size_t size)
{
    const char *set = stack_deepsky_cache_dir();
    // A folder that was set wins over the first path's. With no path, a failed lookup or an empty
    // answer, the current folder is used.
    if (set[0])
        copy_cut(out, set, size);
    else if (!first_path || vrel_platform_dirname(first_path, out, size) != 0 || !out[0])
        copy_cut(out, ".", size);
}

/* The room check of a deep-sky stack on the first frame's sensor size. */
int room_for(char **paths, size_t count, int demosaic, const STACK_OPTIONS *opts, const STACK_CALIB_SET *set)
{
    // Opens the first frame alone, just to learn its size. If it cannot be read the result stays
    // STACK_OK, and the stack itself meets the bad frame later.
    STACK_SOURCE *one = stack_source_files(paths, 1, demosaic);
    RAW_IMAGE *raw = nullptr;
    int code = STACK_OK;
    if (one && stack_source_read_raw(one, 0, &raw) == STACK_OK && raw) {
        // This check runs before dispatch_and_write makes its clamped copy, so it clamps one of
        // its own.
        STACK_OPTIONS o = *opts;
        stack_options_clamp(&o);
        const int scale = o.drizzle ? o.drizzle_scale : 1;
        code = stack_deepsky_room(paths[0], raw->width, raw->height, count, scale < 1 ? 1 : scale > 3 ? 3 : scale,
                                  set, nullptr, nullptr, nullptr, 0);
    }
    raw_image_free(&raw);
    stack_source_free(&one);
    return code;
}

// Total over the four kinds of calibration frames; a null set counts as none.
size_t calib_files(const STACK_CALIB_SET *set)
{
    return set ? set->counts[0] + set->counts[1] + set->counts[2] + set->counts[3] : 0;
}

// Declared ahead because run_and_write calls it before its definition.
int dispatch_and_write(STACK_SOURCE *source, const char *first_path, const STACK_OPTIONS *opts,
                       const STACK_CALIB *calib, int *cancel, const STACK_PROGRESS *progress, STACK_FRAME *frames,
                       size_t *stacked, char *out_path, size_t out_size);

} // namespace

extern "C" STACK_SOURCE *stack_source_open(char **paths, size_t count, const char *ffmpeg, int demosaic, int *code)
{
    int scratch;
    // A caller may pass null for code; the scratch variable lets the rest write without checking.
    if (!code)
        code = &scratch;
    *code = STACK_EARG;
    if (!paths || count == 0 || !paths[0])
        return nullptr;
    // Two or more paths are taken as separate photos whatever their extensions. The extension
    // decides only for a single path.
    if (count >= 2) {
        STACK_SOURCE *s = stack_source_files(paths, count, demosaic);
        *code = s ? STACK_OK : STACK_EMEMORY;
        return s;
    }
    const char *ext = extension_of(paths[0]);
    if (strcasecmp(ext, "ser") == 0)
        return stack_source_ser(paths[0], demosaic, code);
    if (is_video(ext))
        return stack_source_video(paths[0], ffmpeg, code);
    // A single file of another kind ends here, with the code still STACK_EARG from the top.
    return nullptr;
}

extern "C" int write_result(const RAW_IMAGE *raw, const char *first_path, const PIPE_IMAGE *image,
                            const STACK_OPTIONS *opts, char *out_path, size_t out_size)
{
    // A deep frame count of 0 selects the ordinary development.
    return write_result_frames(raw, first_path, image, opts, out_path, out_size, 0);
}

extern "C" int write_result_frames(const RAW_IMAGE *raw, const char *first_path, const PIPE_IMAGE *image,
                                   const STACK_OPTIONS *opts, char *out_path, size_t out_size, size_t deep_frames)
{
    if (!raw || !first_path || !image || !opts || !out_path || out_size == 0)
        return STACK_EARG;
    // The frame count doubles as the deep-sky switch; above zero it also goes into the FITS
    // header.
    const int deep = deep_frames > 0;
    EDIT_PARAMS *params, *edit, *start;
    EXPORT_META *meta;
    ORV_CALLOC(params, 1, EDIT_PARAMS);
    ORV_CALLOC(edit, 1, EDIT_PARAMS);
    ORV_CALLOC(start, 1, EDIT_PARAMS);
    ORV_CALLOC(meta, 1, EXPORT_META);
    // All four records are requested before this one test. The cleanup at the end can free any mix
    // of them, as free accepts null.
    int code = params && edit && start && meta ? STACK_OK : STACK_EMEMORY;
    PIPE_IMAGE *developed = nullptr;
    char path[1024] = "";
    int have_edit = 0;
    if (code == STACK_OK) {
        edit_params_defaults(start);
        have_edit = develop_edit(raw, opts, params, edit, deep);
        // Deep sky stays linear and takes only the white balance from params; the other modes get
        // the full develop with params applied.
        developed = deep ? develop_deep(raw, image, params, have_edit) : pipe_develop_edit(raw, image, params, nullptr);
        if (!developed)
            code = STACK_EMEMORY;
    }
    if (code == STACK_OK) {
        export_result_meta(raw, meta, start);
        // Reset after being lent to export_result_meta, so the starting edit is built from
        // defaults whatever that call did with it.
        edit_params_defaults(start);
        const int written =
            export_result_write(developed, raw, first_path, "{name}-stack", deep ? 32 : 16, meta, path, sizeof path);
        if (written != EXPORT_OK) {
            orv_log(LOG_ERR, "stack: %s", export_strerror(written));
            code = STACK_EWRITE;
        }
    }
    if (code == STACK_OK) {
        // Uses path, the name the export reported back, so the copy sits beside the TIFF under the
        // same base name.
        if (deep)
            write_fits_copy(path, developed, raw, meta, deep_frames);
        // Set only once the TIFF is written, so a failure before that leaves the caller's buffer
        // alone.
        copy_cut(out_path, path, out_size);
        write_start_edit(path, edit, have_edit, opts, developed, deep, start);
    }
    pipe_image_free(&developed);
    free(params);
    free(edit);
    free(start);
    free(meta);
    return code;
}

// Takes over the source, which is freed on success and failure alike. Progress covers the full 0
// to 1000 and no calibration is used.
extern "C" int run_and_write(STACK_SOURCE *source, const char *first_path, const STACK_OPTIONS *opts, int *cancel,
                             int *progress, STACK_FRAME *frames, size_t *stacked, char *out_path, size_t out_size)
{
    const STACK_PROGRESS whole = {progress, 0, 1000};
    return dispatch_and_write(source, first_path, opts, nullptr, cancel, &whole, frames, stacked, out_path, out_size);
}

namespace {

int dispatch_and_write(STACK_SOURCE *source, const char *first_path, const STACK_OPTIONS *opts,
                       const STACK_CALIB *calib, int *cancel, const STACK_PROGRESS *progress, STACK_FRAME *frames,
                       size_t *stacked, char *out_path, size_t out_size)
{
    STACK_OPTIONS o;
    working_options(opts, &o);
    // Set before any stacker reads a frame, so that all frames of the stack are treated alike.
    stack_source_set_devignette(source, opts ? o.devignette : 0);
    ORV_TIME timer;
    start_HiTimer(&timer);
    const size_t count = stack_source_count(source);
    PIPE_IMAGE *image = nullptr;
    RAW_IMAGE *raw = nullptr;
    size_t used = 0;
    int code;
    const int mode = opts ? o.mode : STACK_MODE_AVERAGE;
    switch (mode) {
    case STACK_MODE_DEEP_SKY: {
        char folder[1024];
        cache_folder_of(first_path, folder, sizeof folder);
        // Deep sky gets the whole progress record because its range may start after the masters'
        // share. The other modes write straight to the counter, which is sound as only deep sky is
        // ever given a shifted range.
        code = stack_deepsky_span(source, calib, &o, folder, cancel, progress, frames, &used, &image, &raw);
        break;
    }
    case STACK_MODE_LUCKY:
        code = stack_lucky(source, &o, cancel, progress->per_mille, frames, &used, &image, &raw);
        break;
    case STACK_MODE_FOCUS:
        code = stack_focus(source, &o, cancel, progress->per_mille, frames, &used, &image, &raw);
        break;
    default:
        code = stack_average(source, &o, cancel, progress->per_mille, frames, &used, &image, &raw);
        break;
    }
    // Freed on every route, before the result is developed. This clears at most the local pointer,
    // so a caller must not use or free its own afterwards.
    stack_source_free(&source);
    // Success needs a reference raw, since the writer cannot work without one. The stop flag is
    // read once more, so a stop that comes in just as stacking ends still prevents the file.
    if (code == STACK_OK && !raw)
        code = STACK_EDECODE;
    else if (code == STACK_OK && stack_cancelled(cancel))
        code = STACK_ESTOPPED;
    // For deep sky the number of frames used, not the number offered, is passed on.
    if (code == STACK_OK)
        code = write_result_frames(raw, first_path, image, &o, out_path, out_size,
                                   mode == STACK_MODE_DEEP_SKY ? used : 0);
    // The caller's count changes only when the file has been written; stack_files_calibrated and
    // stack_frames_file set it to 0 beforehand.
    if (code == STACK_OK) {
        if (stacked)
            *stacked = used;
        orv_log(LOG_NOTICE, "stack: %zu of %zu frames stacked into %s in %ld ms", used, count, out_path,
                (long)get_msec(&timer));
    }
    pipe_image_free(&image);
    raw_image_free(&raw);
    return code;
}

} // namespace

extern "C" uint64_t stack_deepsky_need(unsigned width, unsigned height, size_t frames, const uint64_t *counts,
                                       int scale)
{
    // Widening before the product keeps large sensors from overflowing 32 bits.
    const uint64_t P = (uint64_t)width * height, s = scale < 1 ? 1 : (uint64_t)scale;
    // In bytes: 100 frames of 6000 x 4000 at scale 2 need 6 * 100 * 4 * 24,000,000 = 57.6 GB. The
    // scale counts squared, as it enlarges both sides.
    uint64_t need = 6 * (uint64_t)frames * s * s * P;
    // The largest single demand is kept, not the sum. For the same sensor, 50 frames of one kind
    // need 2 * 24,000,000 * 50 = 2.4 GB, which leaves the 57.6 GB standing. Null counts skip the
    // loop.
    for (int k = 0; counts && k < 4; k++)
        need = std::max(need, 2 * P * counts[k]);
    return need;
}

extern "C" int stack_deepsky_room(const char *first_path, unsigned width, unsigned height, size_t frames, int scale,
                                  const void *calib, uint64_t *need, uint64_t *free_bytes, char *folder,
                                  size_t folder_size)
{
    // Both outputs are cleared before the arguments are checked, so an early return leaves no
    // stale figures.
    if (need)
        *need = 0;
    if (free_bytes)
        *free_bytes = 0;
    if (!first_path || !width || !height || !frames)
        return STACK_EARG;
    char dir[1024];
    cache_folder_of(first_path, dir, sizeof dir);
    // Reported before the space is looked at, so the caller can name the folder even when the
    // answer is STACK_EDISK.
    if (folder && folder_size)
        copy_cut(folder, dir, folder_size);
    size_t kinds[4] = {0, 0, 0, 0};
    stack_calib_frames((const STACK_CALIB_SET *)calib, kinds);
    const uint64_t counts[4] = {kinds[0], kinds[1], kinds[2], kinds[3]};
    const uint64_t total = stack_deepsky_need(width, height, frames, counts, scale) + DS_CACHE_MARGIN;
    if (need)
        *need = total;
    uint64_t room = 0;
    // If the free space cannot be found out, the stack is allowed to go on. The caller then sees
    // the need filled in and free_bytes still 0.
    if (!orv_file_free_space(dir, &room))
        return STACK_OK;
    if (free_bytes)
        *free_bytes = room;
    if (room < total) {
        orv_log(LOG_ERR, "stack: the deep-sky cache needs %llu MB in %s and %llu MB are free",
                (unsigned long long)(total >> 20), dir, (unsigned long long)(room >> 20));
        return STACK_EDISK;
    }
    return STACK_OK;
}

extern "C" int stack_files_calibrated(char **paths, size_t count, const void *calib, const STACK_OPTIONS *opts,
                                      int demosaic, int *cancel, int *progress, STACK_FRAME *frames, size_t *stacked,
                                      char *out_path, size_t out_size)
{
    STACK_PROGRESS span = {progress, 0, 1000};
    if (stacked)
        *stacked = 0;
    // Nothing is written to out_path until this has passed, as it may be null or of size 0.
    if (count < 2 || count > STACK_MAX_PATHS || !paths || !out_path || out_size == 0)
        return STACK_EARG;
    out_path[0] = '\0';
    const STACK_CALIB_SET *set = (const STACK_CALIB_SET *)calib;
    const int with_set = calib_files(set) > 0;
    STACK_MASTERS masters;
    // Zeroed because the common exit frees the masters even when none were built.
    memset(&masters, 0, sizeof masters);
    if (opts && opts->mode == STACK_MODE_DEEP_SKY) {
        // Checked before any long work, so a full disk is reported before masters are built.
        int code = room_for(paths, count, demosaic, opts, with_set ? set : nullptr);
        if (code != STACK_OK)
            return code;
        if (with_set) {
            char folder[1024], base[1024];
            cache_folder_of(paths[0], folder, sizeof folder);
            copy_cut(base, paths[0], sizeof base);
            // Cuts the extension to get the masters' base name: "/p/a.cr2" becomes "/p/a". The
            // search for a slash after the dot keeps a dotted folder name whole.
            char *dot = strrchr(base, '.');
            if (dot && dot != base && !strpbrk(dot, "/\\"))
                *dot = '\0';
            const size_t work = stack_masters_work(set);
            // Shares the progress by estimated work, counting each photo as two units. With work =
            // 100 and 50 photos, h = 100000 / 200 = 500, so the masters fill 0 to 500 and the
            // stack 500 to 1000.
            const int h = (int)(work * 1000 / (work + 2 * count));
            const STACK_PROGRESS part = {progress, 0, h};
            span = {progress, h, 1000 - h};
            if ((code = stack_masters_build_span(set, demosaic, base, folder, cancel, &part, &masters)) != STACK_OK) {
                // A failed build may have finished some masters, so the record is freed before
                // leaving.
                stack_masters_free(&masters);
                return code;
            }
        }
    }
    STACK_SOURCE *source = stack_source_files(paths, count, demosaic);
    int code = STACK_EMEMORY;
    // The calibration pointer reaches into masters, which must therefore stay alive until this
    // call returns. Modes other than deep sky ignore it.
    if (source)
        code = dispatch_and_write(source, paths[0], opts, with_set ? &masters.calib : nullptr, cancel, &span, frames,
                                  stacked, out_path, out_size);
    stack_masters_free(&masters);
    return code;
}

extern "C" int stack_files(char **paths, size_t count, const STACK_OPTIONS *opts, int demosaic, int *cancel,
                           int *progress, STACK_FRAME *frames, size_t *stacked, char *out_path, size_t out_size)
{
    // With a null calibration set no masters are built, and the progress range stays whole.
    return stack_files_calibrated(paths, count, nullptr, opts, demosaic, cancel, progress, frames, stacked, out_path,
                                  out_size);
}

extern "C" int stack_frames_file(const char *path, const char *ffmpeg, const STACK_OPTIONS *opts, int demosaic,
                                 int *cancel, int *progress, STACK_FRAME *frames, size_t *stacked, char *out_path,
                                 size_t out_size)
{
    if (stacked)
        *stacked = 0;
    if (!path || !out_path || out_size == 0)
        return STACK_EARG;
    out_path[0] = '\0';
    // The cast only fits the path to an opener that takes a list of paths, here a list of one.
    char *one = (char *)path;
    int code = STACK_EARG;
    STACK_SOURCE *source = stack_source_open(&one, 1, ffmpeg, demosaic, &code);
    // No source must never look like success, so a code of STACK_OK is turned into STACK_EDECODE.
    if (!source)
        return code != STACK_OK ? code : STACK_EDECODE;
    // A single frame is nothing to stack. The source is freed here because run_and_write, which
    // would otherwise do so, is not reached.
    if (stack_source_count(source) == 1) {
        stack_source_free(&source);
        return STACK_EARG;
    }
    return run_and_write(source, path, opts, cancel, progress, frames, stacked, out_path, out_size);
}

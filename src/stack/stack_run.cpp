/* Stack entry points, the mode dispatch and the result's file. */
#include "stack/stack_run.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "edit/edit_params.h"
#include "export/export_meta.h"
#include "export/export_settings.h"
#include "export/export_write.h"
#include "lens/lens_profile.h"
#include "orv_log.h"
#include "orv_time.h"
#include "pipe/pipe_develop_edit.h"
#include "sidecar/sidecar.h"
#include "stack/stack_average.h"
#include "stack/stack_cells.h"
#include "stack/stack_focus.h"
#include "stack/stack_lucky.h"
#include "stack/stack_ser.h"
#include "stack/stack_video.h"

namespace {

void copy_cut(char *dst, const char *src, size_t size)
{
    snprintf(dst, size, "%.*s", (int)(size - 1), src);
}

/* The extension of the base name, without its dot; "" for none. */
const char *extension_of(const char *path)
{
    const char *slash = strrchr(path, '/');
    const char *base = slash ? slash + 1 : path;
    const char *dot = strrchr(base, '.');
    return dot && dot != base ? dot + 1 : "";
}

bool is_video(const char *ext)
{
    static const char *const kinds[] = {"avi", "mp4", "mov", "mkv", "m4v", "webm"};
    for (const char *k : kinds)
        if (strcasecmp(ext, k) == 0)
            return true;
    return false;
}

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
int develop_edit(const RAW_IMAGE *raw, const STACK_OPTIONS *o, EDIT_PARAMS *params, EDIT_PARAMS *edit)
{
    edit_params_defaults(params);
    params->lens_auto = o->lens_auto_new;
    int have = 0;
    if (o->ref_edit && raw->path[0]) {
        edit_params_defaults(edit);
        if (sidecar_read(raw->path, edit) == SIDECAR_OK) {
            edit_params_merge(edit, params, EDIT_GROUP_WHITE_BALANCE | EDIT_GROUP_OPTICS);
            if (!edit->lens_auto) {
                params->lens = edit->lens;
                memcpy(params->lens_profile_name, edit->lens_profile_name, sizeof params->lens_profile_name);
            }
            have = 1;
        }
    }
    if (params->lens_auto && !raw->rendered) {
        EDIT_LENS lens;
        char name[LENS_PROFILE_NAME_SIZE];
        if (lens_profile_resolve(raw->make, raw->model, raw->lens, &lens, name, sizeof name, raw->focal,
                                 raw->aperture) == LENS_PROFILE_OK)
            lens_profile_apply(&lens, name, params);
    }
    if (o->devignette)
        memset(params->lens.vignetting, 0, sizeof params->lens.vignetting);
    return have;
}

void fill_meta(const RAW_IMAGE *raw, EXPORT_META *meta, EDIT_PARAMS *scratch)
{
    export_meta_defaults(meta);
    if (sidecar_read_all(raw->path, scratch, &meta->metadata) != SIDECAR_OK)
        metadata_defaults(&meta->metadata);
    copy_cut(meta->make, raw->make, 128);
    copy_cut(meta->model, raw->model, 128);
    copy_cut(meta->lens, raw->lens, 128);
    meta->iso = raw->iso;
    meta->aperture = raw->aperture;
    meta->exposure = raw->shutter;
    meta->focal = raw->focal;
    meta->capture_time = metadata_capture_time(&meta->metadata, raw->timestamp);
}

/* Names the result after the first path and writes it through the
   writers' exclusive temporary and a rename that never replaces. */
int write_tiff(const PIPE_IMAGE *developed, const RAW_IMAGE *raw, const char *first_path, EXPORT_META *meta, char *path,
               size_t size)
{
    EXPORT_SETTINGS settings;
    export_settings_defaults(&settings);
    settings.format = EXPORT_TIFF;
    settings.bit_depth = 16;
    settings.resize = 0;
    settings.folder[0] = '\0';
    settings.subfolder[0] = '\0';
    copy_cut(settings.name_pattern, "{name}-stack", sizeof settings.name_pattern);
    settings.overwrite = 0;
    settings.ask_folder = 0;
    RAW_IMAGE *named;
    ORV_CALLOC(named, 1, RAW_IMAGE);
    if (!named)
        return EXPORT_ENOMEM;
    // Only the name and folder of the first path; the pointers stay the
    // reference's and are never freed through this copy.
    *named = *raw;
    const char *slash = strrchr(first_path, '/');
    copy_cut(named->name, slash ? slash + 1 : first_path, sizeof named->name);
    copy_cut(named->path, first_path, sizeof named->path);
    EXPORT_NAME_INFO info;
    export_name_info_init(&info, named, 1);
    info.time = meta->capture_time;
    const int code = export_write_image_named(developed, &settings, meta, &info, path, size);
    free(named);
    return code;
}

void write_start_edit(const char *path, const EDIT_PARAMS *edit, int have_edit, const STACK_OPTIONS *o,
                      EDIT_PARAMS *start)
{
    const int whole =
        o->mode == STACK_MODE_AVERAGE || o->mode == STACK_MODE_LUCKY || (o->mode == STACK_MODE_FOCUS && !o->crop);
    const int wavelets = o->mode == STACK_MODE_LUCKY ? o->wavelets : 0;
    if (have_edit)
        edit_params_merge(edit, start, whole ? 958 : 190);
    if (wavelets)
        edit_params_planetary_wavelets(start);
    if (!have_edit && !wavelets)
        return;
    if (sidecar_write(path, start) != SIDECAR_OK)
        orv_log(LOG_WARNING, "stack: the starting edit could not be written beside %s; the stack is there without it",
                path);
}

} // namespace

extern "C" STACK_SOURCE *stack_source_open(char **paths, size_t count, const char *ffmpeg, int demosaic, int *code)
{
    int scratch;
    if (!code)
        code = &scratch;
    *code = STACK_EARG;
    if (!paths || count == 0 || !paths[0])
        return nullptr;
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
    return nullptr;
}

extern "C" int write_result(const RAW_IMAGE *raw, const char *first_path, const PIPE_IMAGE *image,
                            const STACK_OPTIONS *opts, char *out_path, size_t out_size)
{
    if (!raw || !first_path || !image || !opts || !out_path || out_size == 0)
        return STACK_EARG;
    EDIT_PARAMS *params, *edit, *start;
    EXPORT_META *meta;
    ORV_CALLOC(params, 1, EDIT_PARAMS);
    ORV_CALLOC(edit, 1, EDIT_PARAMS);
    ORV_CALLOC(start, 1, EDIT_PARAMS);
    ORV_CALLOC(meta, 1, EXPORT_META);
    int code = params && edit && start && meta ? STACK_OK : STACK_EMEMORY;
    PIPE_IMAGE *developed = nullptr;
    char path[1024] = "";
    int have_edit = 0;
    if (code == STACK_OK) {
        edit_params_defaults(start);
        have_edit = develop_edit(raw, opts, params, edit);
        if (!(developed = pipe_develop_edit(raw, image, params, nullptr)))
            code = STACK_EMEMORY;
    }
    if (code == STACK_OK) {
        fill_meta(raw, meta, start);
        edit_params_defaults(start);
        const int written = write_tiff(developed, raw, first_path, meta, path, sizeof path);
        if (written != EXPORT_OK) {
            orv_log(LOG_ERR, "stack: %s", export_strerror(written));
            code = STACK_EWRITE;
        }
    }
    if (code == STACK_OK) {
        copy_cut(out_path, path, out_size);
        write_start_edit(path, edit, have_edit, opts, start);
    }
    pipe_image_free(&developed);
    free(params);
    free(edit);
    free(start);
    free(meta);
    return code;
}

extern "C" int run_and_write(STACK_SOURCE *source, const char *first_path, const STACK_OPTIONS *opts, int *cancel,
                             int *progress, STACK_FRAME *frames, size_t *stacked, char *out_path, size_t out_size)
{
    STACK_OPTIONS o;
    working_options(opts, &o);
    stack_source_set_devignette(source, opts ? o.devignette : 0);
    ORV_TIME timer;
    start_HiTimer(&timer);
    const size_t count = stack_source_count(source);
    PIPE_IMAGE *image = nullptr;
    RAW_IMAGE *raw = nullptr;
    size_t used = 0;
    int code;
    switch (opts ? o.mode : STACK_MODE_AVERAGE) {
    case STACK_MODE_DEEP_SKY:
        orv_log(LOG_ERR, "stack: the deep-sky stack is not available in this build");
        code = STACK_EARG;
        break;
    case STACK_MODE_LUCKY:
        code = stack_lucky(source, &o, cancel, progress, frames, &used, &image, &raw);
        break;
    case STACK_MODE_FOCUS:
        code = stack_focus(source, &o, cancel, progress, frames, &used, &image, &raw);
        break;
    default:
        code = stack_average(source, &o, cancel, progress, frames, &used, &image, &raw);
        break;
    }
    stack_source_free(&source);
    if (code == STACK_OK && !raw)
        code = STACK_EDECODE;
    else if (code == STACK_OK && stack_cancelled(cancel))
        code = STACK_ESTOPPED;
    if (code == STACK_OK)
        code = write_result(raw, first_path, image, &o, out_path, out_size);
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

extern "C" int stack_files_calibrated(char **paths, size_t count, const void *calib, const STACK_OPTIONS *opts,
                                      int demosaic, int *cancel, int *progress, STACK_FRAME *frames, size_t *stacked,
                                      char *out_path, size_t out_size)
{
    (void)calib;
    if (stacked)
        *stacked = 0;
    if (count < 2 || count > STACK_MAX_PATHS || !paths || !out_path || out_size == 0)
        return STACK_EARG;
    out_path[0] = '\0';
    if (opts && opts->mode == STACK_MODE_DEEP_SKY) {
        orv_log(LOG_ERR, "stack: the deep-sky stack is not available in this build");
        return STACK_EARG;
    }
    STACK_SOURCE *source = stack_source_files(paths, count, demosaic);
    if (!source)
        return STACK_EMEMORY;
    return run_and_write(source, paths[0], opts, cancel, progress, frames, stacked, out_path, out_size);
}

extern "C" int stack_files(char **paths, size_t count, const STACK_OPTIONS *opts, int demosaic, int *cancel,
                           int *progress, STACK_FRAME *frames, size_t *stacked, char *out_path, size_t out_size)
{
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
    char *one = (char *)path;
    int code = STACK_EARG;
    STACK_SOURCE *source = stack_source_open(&one, 1, ffmpeg, demosaic, &code);
    if (!source)
        return code != STACK_OK ? code : STACK_EDECODE;
    if (stack_source_count(source) == 1) {
        stack_source_free(&source);
        return STACK_EARG;
    }
    if (opts && opts->mode == STACK_MODE_DEEP_SKY) {
        stack_source_free(&source);
        orv_log(LOG_ERR, "stack: the deep-sky stack is not available in this build");
        return STACK_EARG;
    }
    return run_and_write(source, path, opts, cancel, progress, frames, stacked, out_path, out_size);
}

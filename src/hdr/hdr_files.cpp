/* Merging bracketed RAW files, and the small preview of a merge. */
#include "hdr/hdr_files.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "accel/accel.h"
#include "export/export_meta.h"
#include "export/export_result.h"
#include "export/export_settings.h"
#include "export/export_write.h"
#include "hdr/hdr_align.h"
#include "hdr/hdr_merge.h"
#include "hdr/hdr_tonemap.h"
#include "lens/lens_profile.h"
#include "orv_log.h"
#include "orv_str.h"
#include "orv_time.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_develop_edit.h"
#include "pipe/st_banding.h"
#include "pipe/st_detail.h"
#include "pipe/st_geometry.h"
#include "pipe/st_lens.h"
#include "pipe/st_sensor.h"
#include "pipe/st_tone.h"
#include "sidecar/sidecar.h"

namespace {

/* The cancel cell is written by the GUI thread while the worker reads it. */
bool cancelled(const int *cancel)
{
    // A relaxed load is enough because the cell carries nothing but the stop flag; no other data
    // is read on the strength of it. A null cell means the merge cannot be stopped.
    return cancel && __atomic_load_n(cancel, __ATOMIC_RELAXED) != 0;
}

// Raises the samples above zero to the exponent, in place. Zero and negative samples stay as they
// are, because powf of a negative base with a fractional exponent gives NaN.
void power_positive(PIPE_IMAGE *image, float exponent)
{
    const size_t n = (size_t)image->width * image->height * 3;
    for (size_t i = 0; i < n; i++)
        if (image->rgb[i] > 0.0f)
            image->rgb[i] = powf(image->rgb[i], exponent);
}

// Runs the detail stage for noise alone: clarity, sharpening and smoothing are zeroed in a copy of
// the edit, and the image is encoded, filtered and decoded in place. Returns 0 also when there is
// no noise amount to apply, -1 when neither filter path succeeded.
int reduce_noise(const RAW_IMAGE *raw, PIPE_IMAGE *image, const EDIT_PARAMS *edit)
{
    EDIT_PARAMS nr = *edit;
    const int is_raw = st_base_curve_applies(raw);
    const float scale = pipe_pixel_scale(raw, image);
    // The chroma amount grows with the noise floor relative to 0.005, held between 1 and 8: a
    // level of 0.02 gives 4, while 0.1 gives 20 and is cut to 8. A NaN level fails the comparison
    // and ends at 1.
    float floor_ratio = st_noise_floor_level(raw) / 0.005f;
    floor_ratio = floor_ratio > 1.0f ? std::min(floor_ratio, 8.0f) : 1.0f;
    nr.clarity = 0.0f;
    nr.sharpen_amount = 0.0f;
    nr.smooth_amount = 0.0f;
    nr.noise_chroma = edit_params_noise_chroma(edit, is_raw) * scale * floor_ratio;
    nr.noise_luminance = edit_params_noise_luminance(edit, is_raw);
    nr.sharpen_radius = edit_params_sharpen_radius(edit) * scale;
    nr.smooth_radius = edit_params_smooth_radius(edit) * scale;
    // Leaving before the first power spares an image that needs no filtering the rounding of an
    // encode and decode.
    if (!(nr.noise_luminance > 0.0f || nr.noise_chroma > 0.0f || nr.noise_impulse > 0.0f))
        return 0;
    // Noise is removed in the encoding the detail stage was tuned for.
    power_positive(image, 0.45454544f);
    // Any nonzero code from the accelerated path sends the same image through st_detail_apply, so
    // this relies on a refusal leaving the pixels unchanged.
    int code = accel_detail_apply(image, &nr);
    if (code != 0)
        code = st_detail_apply(image, &nr);
    // Decoding runs whether or not the filter succeeded, so the image is back in its linear
    // encoding even when -1 is returned.
    power_positive(image, 2.2f);
    return code == 0 ? 0 : -1;
}

/* The edit the result is developed with: tone and colour come from the tone
   mapping, so only the lens and, when asked, the balance are taken over. */
void develop_edit(const RAW_IMAGE *ref, const HDR_OPTIONS *o, bool corrected, EDIT_PARAMS *edit)
{
    edit_params_defaults(edit);
    EDIT_PARAMS own;
    if (corrected) {
        // The frames had their lens correction before they were merged; with the automatic profile
        // left on, it would be applied a second time.
        edit->lens_auto = 0;
        // Without the balance option nothing of the reference's edit is needed, so own is left
        // unfilled here and the copies below must stay out of reach on this path.
        if (!o->edit_balance)
            return;
        hdr_reference_edit(ref, o->lens_auto, &own);
    } else {
        hdr_reference_edit(ref, o->lens_auto, &own);
        edit->lens = own.lens;
        memcpy(edit->lens_profile_name, own.lens_profile_name, sizeof edit->lens_profile_name);
    }
    if (o->edit_balance) {
        edit->temperature = own.temperature;
        edit->tint = own.tint;
    }
}

void copy_cut(char *dst, const char *src, size_t size)
{
    orv_str_utf8_copy(dst, size, src);
}

/* The result named after the first path, with the reference's facts. */
int write_result(const PIPE_IMAGE *image, const RAW_IMAGE *ref, const char *first_path, char *written,
                 size_t size)
{
    EXPORT_META *meta;
    EDIT_PARAMS *scratch;
    ORV_CALLOC(meta, 1, EXPORT_META);
    ORV_CALLOC(scratch, 1, EDIT_PARAMS);
    // Stays the answer when either allocation fails; no file is written then.
    int code = EXPORT_ENOMEM;
    if (meta && scratch) {
        export_result_meta(ref, meta, scratch);
        code = export_result_write(image, ref, first_path, "{name}-hdr", 16, meta, written, size);
    }
    free(meta);
    free(scratch);
    return code;
}

// Builds the sidecar from defaults plus the listed groups of the reference's edit, so what lies
// outside these groups keeps its default. A failure is logged and not returned, because the
// picture itself is already written.
void write_result_edit(const RAW_IMAGE *ref, const HDR_OPTIONS *o, bool corrected, const char *result_path)
{
    EDIT_PARAMS *own, *edit;
    ORV_CALLOC(own, 1, EDIT_PARAMS);
    ORV_CALLOC(edit, 1, EDIT_PARAMS);
    int code = -1;
    if (own && edit) {
        hdr_reference_edit(ref, o->lens_auto, own);
        edit_params_defaults(edit);
        edit_params_merge(own, edit,
                          EDIT_GROUP_COLOUR | EDIT_GROUP_MIXER | EDIT_GROUP_DETAIL | EDIT_GROUP_PLUGINS |
                              EDIT_GROUP_CROP);
        if (corrected) {
            // Already in the pixels of every frame.
            edit->noise_luminance = 0.0f;
            memset(edit->denoise_model, 0, sizeof edit->denoise_model);
            edit->denoise_keep = 0.0f;
            edit->noise_chroma = 0.0f;
            edit->noise_impulse = 0.0f;
            edit->noise_banding = 0.0f;
        }
        code = sidecar_write(result_path, edit);
    }
    if (code != 0)
        orv_log(LOG_WARNING, "hdr: the reference's edit could not be written beside %s", result_path);
    free(own);
    free(edit);
}

/* What one file merge holds; freed on every path. */
struct FileMerge {
    RAW_IMAGE *ref = nullptr;
    RAW_IMAGE *raw = nullptr;
    PIPE_IMAGE *image = nullptr;
    HDR_MERGE *merge = nullptr;
    EDIT_PARAMS *edit = nullptr;
    RAW_INFO *infos = nullptr;
    // Runs at each return of hdr_merge_files_with. Raws and images are also freed earlier by hand,
    // so this relies on the free functions clearing the pointer whose address they get; a stale
    // one would be freed twice.
    ~FileMerge()
    {
        raw_image_free(&raw);
        raw_image_free(&ref);
        pipe_image_free(&image);
        hdr_merge_free(&merge);
        free(edit);
        free(infos);
    }
};

/* Steps 2 and 3: every file's facts before any is decoded. */
int read_facts(FileMerge &fm, const char *const *paths, int count, float *exposures, HDR_FRAME_RESULT *results)
{
    ORV_CALLOC(fm.infos, count, RAW_INFO);
    if (!fm.infos)
        return HDR_EMEMORY;
    for (int i = 0; i < count; i++) {
        if (!paths[i] || raw_read_info(paths[i], &fm.infos[i]) != RAW_OK)
            return HDR_EREAD;
        // A mismatch is found from the facts alone, before the costly decoding starts. The first
        // file is compared with itself and passes.
        if (fm.infos[i].width != fm.infos[0].width || fm.infos[i].height != fm.infos[0].height)
            return HDR_ESIZE;
        // NaN is no error here: it marks the exposure as unknown for the choice of the reference
        // and for the stops worked out later.
        exposures[i] = hdr_recorded_exposure(&fm.infos[i]);
        if (results)
            memset(&results[i], 0, sizeof results[i]);
    }
    return HDR_OK;
}

/* The reference's base image, corrected when asked; the merge begun with it. */
int begin_with_reference(FileMerge &fm, const HDR_OPTIONS *o)
{
    int status = 0;
    fm.image = pipe_develop_base_with(fm.ref, 1, o->demosaic, &status);
    if (!fm.image)
        return HDR_EMEMORY;
    // fm.edit stays allocated for the whole merge: add_file takes a non-null fm.edit as the sign
    // to correct its own frame with these same settings.
    if (o->frame_corrections) {
        ORV_CALLOC(fm.edit, 1, EDIT_PARAMS);
        if (!fm.edit)
            return HDR_EMEMORY;
        hdr_reference_edit(fm.ref, o->lens_auto, fm.edit);
        if (hdr_correct_frame(fm.ref, &fm.image, fm.edit) != 0)
            orv_log(LOG_WARNING, "hdr: the reference could not be corrected, it is merged as it is");
    }
    fm.merge = hdr_merge_begin_with(fm.image, o);
    // The merge holds its own sums, luminances and pyramid by now, so the reference's pixels can
    // go before the next file is decoded.
    pipe_image_free(&fm.image);
    return fm.merge ? HDR_OK : HDR_EMEMORY;
}

// Opens, develops, corrects and adds one file. The raw is released before the merge step and the
// image right after it, so one added frame at a time is in memory. NaN stops leave the exposure to
// be measured.
int add_file(FileMerge &fm, const char *path, const HDR_OPTIONS *o, float stops, HDR_FRAME_RESULT *result)
{
    int code = RAW_OK, status = 0;
    fm.raw = raw_open(path, &code);
    if (!fm.raw)
        return HDR_EREAD;
    fm.image = pipe_develop_base_with(fm.raw, 1, o->demosaic, &status);
    if (!fm.image) {
        raw_image_free(&fm.raw);
        return HDR_EMEMORY;
    }
    if (fm.edit && hdr_correct_frame(fm.raw, &fm.image, fm.edit) != 0)
        orv_log(LOG_WARNING, "hdr: %s could not be corrected, it is merged as it is", path);
    raw_image_free(&fm.raw);
    code = hdr_merge_add_at(fm.merge, fm.image, result, stops);
    pipe_image_free(&fm.image);
    if (code == HDR_OK && result)
        orv_log(LOG_INFO, "hdr: %s at %+.2f stops, shifted %d,%d, turned %.3f degrees, %zu ghost pixels", path,
                (double)result->stops, result->shift_x, result->shift_y, (double)result->angle,
                (size_t)result->ghost_pixels);
    return code;
}

/* Finish, tone-map, check the cancel cell, develop against the reference. */
PIPE_IMAGE *finish_and_develop(HDR_MERGE **merge, const RAW_IMAGE *ref, const HDR_OPTIONS *o, bool corrected,
                               const int *cancel, int *code)
{
    // hdr_merge_finish frees the merge and clears the caller's pointer even when it returns null,
    // so nothing may read the merge after this line. A crop without area also gives null and is
    // reported as HDR_EMEMORY.
    PIPE_IMAGE *merged = hdr_merge_finish(merge);
    if (!merged || hdr_tonemap_with(merged, o) != 0) {
        pipe_image_free(&merged);
        *code = HDR_EMEMORY;
        return nullptr;
    }
    // The last look at the cancel cell: once past it, developing and writing run to their end.
    if (cancelled(cancel)) {
        pipe_image_free(&merged);
        *code = HDR_ESTOPPED;
        return nullptr;
    }
    EDIT_PARAMS *edit;
    ORV_CALLOC(edit, 1, EDIT_PARAMS);
    PIPE_IMAGE *developed = nullptr;
    if (edit) {
        develop_edit(ref, o, corrected, edit);
        int status = 0;
        developed = pipe_develop_edit(ref, merged, edit, &status);
        free(edit);
    }
    pipe_image_free(&merged);
    *code = developed ? HDR_OK : HDR_EMEMORY;
    return developed;
}

} // namespace

extern "C" float hdr_recorded_exposure(const RAW_INFO *info)
{
    // The negated comparisons refuse NaN facts along with zero and negative ones.
    if (!info || !(info->shutter > 0.0f) || !(info->aperture > 0.0f))
        return NAN;
    // A missing ISO counts as 100. For example 1/100 s at ISO 100 and f/8 is 0.01 x 100 / 64 =
    // 0.015625, which gives -6; 1/50 s gives -5, one stop brighter.
    const double iso = info->iso > 0.0f ? info->iso : 100.0;
    return (float)log2((double)info->shutter * iso / ((double)info->aperture * info->aperture));
}

extern "C" int hdr_reference_of(const float *exposures, const char *const *names, int count, int wanted)
{
    int others[9];
    // The upper limit matches the size of others, which choose_order fills.
    if (!exposures || !names || count < 1 || count > 9)
        return 0;
    return choose_order(exposures, names, count, wanted, others);
}

extern "C" void hdr_reference_edit(const RAW_IMAGE *raw, int lens_auto, EDIT_PARAMS *edit)
{
    if (!raw || !edit)
        return;
    edit_params_defaults(edit);
    // A sidecar that can be read keeps its own lens_auto; the caller's value counts when there is
    // none. The defaults are set again because a failed read may have filled part of the edit.
    if (sidecar_read(raw->path, edit) != SIDECAR_OK) {
        edit_params_defaults(edit);
        edit->lens_auto = lens_auto;
    }
    if (!edit->lens_auto)
        return;
    EDIT_LENS lens;
    char name[LENS_PROFILE_NAME_SIZE];
    if (lens_profile_resolve(raw->make, raw->model, raw->lens, &lens, name, sizeof name, raw->focal,
                             raw->aperture) == LENS_PROFILE_OK)
        lens_profile_apply(&lens, name, edit);
}

// The steps work one after another on the caller's image, so after -1 it may already carry the
// earlier corrections. On success the pointer may lead to a new image, and older copies of it must
// not be used.
extern "C" int hdr_correct_frame(const RAW_IMAGE *raw, PIPE_IMAGE **image, const EDIT_PARAMS *edit)
{
    if (!raw || !image || !*image || !edit)
        return -1;
    // The edit counts banding out of 100 and the stage takes a fraction: 40 becomes 0.4.
    if (edit->noise_banding > 0.0f && st_banding_apply(raw, *image, edit->noise_banding / 100.0f) != 0)
        return -1;
    if (st_lens_vignetting(*image, edit) != 0)
        return -1;
    if (reduce_noise(raw, *image, edit) != 0)
        return -1;
    // Only the lens part of the geometry: turns, crop, levelling and
    // keystones belong to the merged picture's own develop.
    EDIT_PARAMS lens_only = *edit;
    lens_only.rotation = 0;
    lens_only.flip_horizontal = 0;
    lens_only.flip_vertical = 0;
    lens_only.straighten = 0.0f;
    lens_only.perspective_vertical = 0.0f;
    lens_only.perspective_horizontal = 0.0f;
    memset(&lens_only.crop, 0, sizeof lens_only.crop);
    // Without any lens geometry the image is not resampled and no second one is allocated.
    if (st_geometry_is_identity(&lens_only, 0))
        return 0;
    PIPE_IMAGE *shaped = st_geometry_apply(*image, &lens_only, 0);
    if (!shaped)
        return -1;
    // The white balance record has to move to the new image before the old one is freed;
    // hdr_merge_begin_with hands it on from the reference to the merged picture.
    memcpy(shaped->wb_applied, (*image)->wb_applied, sizeof shaped->wb_applied);
    pipe_image_free(image);
    *image = shaped;
    return 0;
}

extern "C" int hdr_merge_files_with(const char *const *paths, int count, const HDR_OPTIONS *options,
                                    const int *cancel, HDR_FRAME_RESULT *results, char *out_path, size_t out_size)
{
    // Nine is also the size of the arrays below, and an out_size of 0 would leave no room even for
    // the terminator.
    if (count < 2 || count > 9 || !paths || !out_path || out_size == 0)
        return HDR_EARG;
    HDR_OPTIONS o;
    hdr_options_working(options, &o);
    ORV_TIME timer;
    start_HiTimer(&timer);
    FileMerge fm;
    float exposures[9];
    int code = read_facts(fm, paths, count, exposures, results);
    if (code != HDR_OK)
        return code;
    int others[9];
    // The paths double as the names that break ties between equal exposures.
    const int reference = choose_order(exposures, paths, count, o.reference, others);
    int raw_code = RAW_OK;
    fm.ref = raw_open(paths[reference], &raw_code);
    if (!fm.ref)
        return HDR_EREAD;
    if ((code = begin_with_reference(fm, &o)) != HDR_OK)
        return code;
    const bool corrected = o.frame_corrections != 0;
    for (int k = 0; k < count - 1; k++) {
        if (cancelled(cancel))
            return HDR_ESTOPPED;
        // k follows the adding order while i is the caller's index; exposures, paths and results
        // are addressed by i.
        const int i = others[k];
        float stops = NAN;
        // When recorded exposures are wanted and both are known, their difference is the stops: -4
        // against a reference of -6 gives +2, a frame four times as bright. Otherwise NaN goes
        // down and hdr_merge_add_at measures.
        if (o.exposure == 1 && !isnan(exposures[i]) && !isnan(exposures[reference]))
            stops = exposures[i] - exposures[reference];
        if ((code = add_file(fm, paths[i], &o, stops, results ? &results[i] : nullptr)) != HDR_OK)
            return code;
    }
    PIPE_IMAGE *developed = finish_and_develop(&fm.merge, fm.ref, &o, corrected, cancel, &code);
    if (!developed)
        return code;
    char written[1024];
    int written_code = write_result(developed, fm.ref, paths[0], written, sizeof written);
    // FileMerge does not hold this image, so it is freed by hand before the error return below.
    pipe_image_free(&developed);
    if (written_code != EXPORT_OK) {
        orv_log(LOG_ERR, "hdr: %s", export_strerror(written_code));
        return HDR_EWRITE;
    }
    // The sidecar is named from written, not from out_path, which may have been cut.
    copy_cut(out_path, written, out_size);
    if (o.result_edit)
        write_result_edit(fm.ref, &o, corrected, written);
    orv_log(LOG_NOTICE, "hdr: %zu frames merged into %s in %ld ms", (size_t)count, written,
            (long)get_msec(&timer));
    return HDR_OK;
}

extern "C" int hdr_merge_files(const char *const *paths, int count, int demosaic, const int *cancel,
                               HDR_FRAME_RESULT *results, char *out_path, size_t out_size)
{
    HDR_OPTIONS o;
    hdr_options_defaults(&o);
    o.demosaic = demosaic;
    return hdr_merge_files_with(paths, count, &o, cancel, results, out_path, out_size);
}

extern "C" PIPE_IMAGE *hdr_merge_preview(const RAW_IMAGE *reference_raw, const PIPE_IMAGE *const *frames,
                                         const float *exposures, const char *const *names, int count,
                                         const HDR_OPTIONS *options, HDR_FRAME_RESULT *results, uint8_t **ghost_out,
                                         int *status)
{
    int dummy;
    int *st = status ? status : &dummy;
    // Cleared before the first return, so the caller finds null here after a failure.
    if (ghost_out)
        *ghost_out = nullptr;
    *st = HDR_EARG;
    if (!reference_raw || !frames || !exposures || !names || count < 2 || count > 9)
        return nullptr;
    HDR_OPTIONS o;
    hdr_options_working(options, &o);
    for (int i = 0; i < count; i++) {
        if (!frames[i] || !frames[i]->rgb)
            return nullptr;
        if (frames[i]->width != frames[0]->width || frames[i]->height != frames[0]->height) {
            *st = HDR_ESIZE;
            return nullptr;
        }
    }
    if (results)
        memset(results, 0, sizeof *results * (size_t)count);
    int others[9];
    const int reference = choose_order(exposures, names, count, o.reference, others);
    HDR_MERGE *merge = hdr_merge_begin_with(frames[reference], &o);
    // The mask must exist before the first frame is added, because accumulate_rows marks ghosts
    // while it adds and cannot make up for them later.
    if (!merge || (o.deghost && hdr_merge_keep_ghosts(merge) != 0)) {
        hdr_merge_free(&merge);
        *st = HDR_EMEMORY;
        return nullptr;
    }
    for (int k = 0; k < count - 1; k++) {
        const int i = others[k];
        float stops = NAN;
        if (o.exposure == 1 && !isnan(exposures[i]) && !isnan(exposures[reference]))
            stops = exposures[i] - exposures[reference];
        int code = hdr_merge_add_at(merge, frames[i], results ? &results[i] : nullptr, stops);
        if (code != HDR_OK) {
            hdr_merge_free(&merge);
            *st = code;
            return nullptr;
        }
    }
    uint8_t *ghosts = nullptr;
    // The mask is copied now because finish_and_develop frees the merge. Its rows are as wide as
    // the merge, those of the copy as wide as the crop: with left 2 and right 98, 96 bytes per row
    // are taken from offset 2. If the allocation fails, the preview goes on without a mask.
    if (ghost_out && merge->ghost_mask && merge->left < merge->right && merge->top < merge->bottom) {
        const uint32_t cw = merge->right - merge->left, ch = merge->bottom - merge->top;
        ORV_CALLOC(ghosts, (size_t)cw * ch, uint8_t);
        const uint8_t *mask = merge->ghost_mask + (size_t)merge->top * merge->width + merge->left;
        if (ghosts)
            for (uint32_t y = 0; y < ch; y++)
                memcpy(ghosts + (size_t)y * cw, mask + (size_t)y * merge->width, cw);
    }
    int code = HDR_OK;
    // No frame is corrected in this function. With frame_corrections on, the frames must arrive
    // corrected, since develop_edit then leaves the lens out.
    PIPE_IMAGE *developed = finish_and_develop(&merge, reference_raw, &o, o.frame_corrections != 0, nullptr, &code);
    if (!developed) {
        free(ghosts);
        *st = HDR_EMEMORY;
        return nullptr;
    }
    if (ghost_out)
        *ghost_out = ghosts;
    else
        free(ghosts);
    *st = HDR_OK;
    return developed;
}

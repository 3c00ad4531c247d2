/* Exporting one photograph, step by step; every step hands back an export
   result code, and each frees what it was given when it fails. */
#include "export/export_run.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "edit/edit_auto_run.h"
#include "export/export_meta.h"
#include "export/export_write.h"
#include "lens/lens_profile.h"
#include "meta/meta_file.h"
#include "model/model_mask.h"
#include "orv_log.h"
#include "orv_str.h"
#include "orv_time.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_develop_edit.h"
#include "pipe/pipe_image.h"
#include "pipe/st_output_sharpen.h"
#include "pipe/st_sensor.h"
#include "plugin/plugin_run.h"
#include "raw/img_formats.h"
#include "raw/img_open.h"
#include "raw/raw_open.h"
#include "sidecar/sidecar.h"

namespace {

bool cancelled(const int *cancel) { return cancel && *cancel != 0; }

/* An edit buffer for the length of one call; the allocation is logged. */
std::unique_ptr<EDIT_PARAMS> new_edit()
{
    std::unique_ptr<EDIT_PARAMS> e(new (std::nothrow) EDIT_PARAMS);
    if (!e)
        orv_log(LOG_ERR, "( %s *)calloc( %zu , sizeof( %s ) ) %s", "edit", (size_t)1, "EDIT_PARAMS",
                strerror(ENOMEM));
    return e;
}

/* 7 when one of the export's own marks cannot be stamped here. */
int marks_missing(const char *path, const EXPORT_SETTINGS *settings)
{
    if (settings->mark_count <= 0)
        return EXPORT_OK;
    char why[256];
    if (plugin_host_marks_unavailable(settings->marks, settings->mark_count, why, sizeof why) == 0)
        return EXPORT_OK;
    orv_log(LOG_ERR, "export of %s refused: the export's own watermark %s", path, why);
    return EXPORT_EPLUGIN;
}

/* Opens the photograph with the edit it goes out with: `*edit` is replaced
   by the sidecar's edit when null, and by `copy` once an automatic
   correction changes it. `*developed` is the picture itself for a
   non-RAW, null for a RAW. */
int open_photo(const char *path, const EDIT_PARAMS **edit, EDIT_PARAMS *from_sidecar, EDIT_PARAMS *copy,
               RAW_IMAGE **raw, PIPE_IMAGE **developed, const int *cancel)
{
    *raw = nullptr;
    *developed = nullptr;
    if (!*edit) {
        /* No sidecar is the neutral edit; one that cannot be read is not:
           exporting it unedited would pass off the wrong picture as done. */
        const int code = sidecar_read(path, from_sidecar);
        if (code != SIDECAR_OK && code != SIDECAR_ENOENT) {
            orv_log(LOG_ERR, "export of %s: %s", path, sidecar_strerror(code));
            return EXPORT_EREAD;
        }
        *edit = from_sidecar;
    }
    char why[256];
    if (plugin_host_unavailable(*edit, why, sizeof why) > 0) {
        orv_log(LOG_ERR, "export of %s refused: %s", path, why);
        return EXPORT_EPLUGIN;
    }
    if (img_format_is_raw(img_format_of(path))) {
        *raw = raw_open(path, nullptr);
        if (!*raw)
            return EXPORT_EREAD;
    } else {
        char message[256] = "";
        *raw = img_open_any(path, developed, message, sizeof message);
        if (!*raw && cancelled(cancel))
            return EXPORT_ECANCEL; /* the decode stopped with the export */
        if (!*raw) {
            orv_log(LOG_ERR, "export of %s: %s", path, message);
            return EXPORT_EREAD;
        }
    }
    if (cancelled(cancel)) {
        pipe_image_free(developed);
        raw_image_free(raw);
        return EXPORT_ECANCEL;
    }
    const EDIT_PARAMS *e = *edit;
    /* An already developed picture carries its lens's corrections baked in. */
    if (e->lens_auto && !e->lens_profile_name[0] && !(*raw)->rendered) {
        EDIT_LENS lens;
        char name[EDIT_LENS_NAME_SIZE] = "";
        const RAW_IMAGE *r = *raw;
        if (lens_profile_resolve(r->make, r->model, r->lens, &lens, name, sizeof name, r->focal, r->aperture) ==
            0) {
            *copy = *e;
            lens_profile_apply(&lens, name, copy);
            *edit = e = copy;
        }
    }
    if (e->auto_pending != 0) {
        PIPE_IMAGE *half = *developed ? nullptr : pipe_develop_base(*raw, 0, nullptr);
        if (e != copy) {
            *copy = *e;
            *edit = e = copy;
        }
        char message[512] = "";
        edit_auto_run(*raw, *developed ? *developed : half, copy, copy->auto_pending, message, sizeof message);
        if (message[0])
            orv_log(LOG_INFO, "export of %s: %s", path, message);
        pipe_image_free(&half);
    }
    return EXPORT_OK;
}

/* Region masks the edit needs and the mask cache lacks; a mask that cannot
   be made costs the region its mask, not the export. */
void prepare_masks(const RAW_IMAGE *raw, const EDIT_PARAMS *edit)
{
    const int regions = edit->nb_regions < EDIT_MAX_REGIONS ? edit->nb_regions : EDIT_MAX_REGIONS;
    for (int i = 0; i < regions; i++) {
        const int role = model_mask_role_of(edit->regions[i].kind);
        if (role < 0 || !edit->regions[i].enabled || model_mask_ready(raw->path, role))
            continue;
        char message[256] = "";
        if (model_mask_compute(raw->path, role, message, sizeof message) != 0)
            orv_log(LOG_WARNING, "export: %s goes out without its region's mask: %s", raw->name, message);
    }
}

/* The box the settings ask the developed size to fit; false to keep it. */
bool resize_box(const EXPORT_SETTINGS *s, uint32_t w, uint32_t h, uint32_t *bw, uint32_t *bh)
{
    const uint32_t longer = w >= h ? w : h;
    if (s->resize == 1 && s->long_edge > 0 && (uint32_t)s->long_edge < longer) {
        *bw = w >= h ? (uint32_t)s->long_edge : 0;
        *bh = w >= h ? 0 : (uint32_t)s->long_edge;
        return true;
    }
    if (s->resize == 2 && s->percent >= 1 && s->percent <= 99) {
        *bw = (uint32_t)((uint64_t)w * (uint64_t)s->percent / 100);
        *bh = (uint32_t)((uint64_t)h * (uint64_t)s->percent / 100);
        return true;
    }
    return false;
}

/* Output sharpening, the photograph's own output-stage effects and the
   export's own marks, at the output size; failures are logged and the
   image goes out all the same. */
void finish_image(PIPE_IMAGE *image, const EDIT_PARAMS *edit, const EXPORT_SETTINGS *s)
{
    float radius, amount, threshold;
    if (export_sharpen_params(s, &radius, &amount, &threshold) &&
        st_detail_output_sharpen(image, radius, amount, threshold) != 0)
        orv_log(LOG_ERR, "export: output sharpening failed, the image goes out unsharpened");
    if (s->skip_own_marks && s->mark_count > 0) {
        std::unique_ptr<EDIT_PARAMS> without = new_edit();
        if (without) {
            *without = *edit;
            plugin_host_drop_own_marks(without.get(), s->marks, s->mark_count);
            plugin_host_apply_output(image, without.get());
        } else {
            plugin_host_apply_output(image, edit);
        }
    } else {
        plugin_host_apply_output(image, edit);
    }
    if (s->mark_count > 0 && plugin_host_apply_marks(image, s->marks, s->mark_count) != 0)
        orv_log(LOG_ERR, "export: the export's own watermark failed on this photograph");
}

/* Develops the edit over the base (made here for a RAW) into the finished
   image. The base is always consumed. */
int develop_photo(const RAW_IMAGE *raw, PIPE_IMAGE **base, const EDIT_PARAMS *edit, const EXPORT_SETTINGS *s,
                  const int *cancel, PIPE_IMAGE **out)
{
    *out = nullptr;
    if (!*base) {
        // Such levels are the file's fault, not the develop's: said as such.
        float black[4], scale[4];
        if (st_blacklevel_factors(raw, black, scale) != 0) {
            orv_log(LOG_ERR, "export of %s: its black level is not below its white level (%.1f)", raw->path,
                    raw->white);
            return EXPORT_ELEVELS;
        }
        *base = pipe_develop_base_balanced(raw, 1, s->demosaic, edit, nullptr);
        if (!*base)
            return EXPORT_EPIPE;
    }
    if (cancelled(cancel)) {
        pipe_image_free(base);
        return EXPORT_ECANCEL;
    }
    prepare_masks(raw, edit);
    PIPE_IMAGE *image = pipe_develop_edit_gamut(raw, *base, edit, export_effective_gamut(s), nullptr);
    pipe_image_free(base);
    if (!image)
        return EXPORT_EPIPE;
    if (cancelled(cancel)) {
        pipe_image_free(&image);
        return EXPORT_ECANCEL;
    }
    uint32_t bw, bh;
    if (resize_box(s, image->width, image->height, &bw, &bh)) {
        PIPE_IMAGE *smaller = pipe_image_reduce(image, bw, bh);
        if (smaller) {
            pipe_image_free(&image);
            image = smaller;
        }
    }
    finish_image(image, edit, s);
    if (cancelled(cancel)) {
        pipe_image_free(&image);
        return EXPORT_ECANCEL;
    }
    *out = image;
    return EXPORT_OK;
}

/* The file's own embedded texts, read on a thread of their own from the
   start of the export, since they need only the path; read on the caller
   when no thread can be started. */
struct OwnMeta {
    const char *path;
    METADATA own;
    int rc = -1;
    std::thread thread;
    explicit OwnMeta(const char *p) : path(p)
    {
        try {
            thread = std::thread([this] { read(); });
        } catch (const std::system_error &) {
        }
    }
    void read()
    {
        metadata_defaults(&own);
        rc = meta_file_read(path, &own, nullptr, nullptr, nullptr);
    }
    const METADATA *wait()
    {
        if (thread.joinable())
            thread.join();
        else
            read();
        return rc == 0 ? &own : nullptr;
    }
    ~OwnMeta()
    {
        if (thread.joinable())
            thread.join();
    }
};

/* What the file says about itself: the sidecar's metadata, the camera's
   facts, then the file's own embedded texts for what the sidecar left
   empty, and the camera's artist as the last resort for the creator. */
void gather_meta(const char *path, const RAW_IMAGE *raw, OwnMeta *from_file, EXPORT_META *meta)
{
    export_meta_defaults(meta);
    sidecar_read_all(path, nullptr, &meta->metadata);
    snprintf(meta->make, sizeof meta->make, "%.*s", orv_str_utf8_cut(raw->make, 127), raw->make);
    snprintf(meta->model, sizeof meta->model, "%.*s", orv_str_utf8_cut(raw->model, 127), raw->model);
    snprintf(meta->lens, sizeof meta->lens, "%.*s", orv_str_utf8_cut(raw->lens, 127), raw->lens);
    meta->iso = raw->iso;
    meta->aperture = raw->aperture;
    meta->exposure = raw->shutter;
    meta->focal = raw->focal;
    meta->capture_time = metadata_capture_time(&meta->metadata, raw->timestamp);
    if (const METADATA *own = from_file->wait())
        metadata_fill_empty(&meta->metadata, own);
    meta->has_gps = raw->has_gps;
    meta->latitude = raw->latitude;
    meta->longitude = raw->longitude;
    meta->altitude = raw->altitude;
    if (!meta->metadata.artist[0] && raw->artist[0])
        snprintf(meta->metadata.artist, sizeof meta->metadata.artist, "%.*s", orv_str_utf8_cut(raw->artist, 255),
                 raw->artist);
}

/* The full-size buffers a develop takes: the sensor plane and the working
   planes of its stages, the base image and the edited one. */
const int WARM_PLANES = 4;
const int WARM_IMAGES = 2;

void warm_buffer(size_t floats)
{
    float *buffer = pipe_buffer_take(floats);
    if (!buffer)
        return;
    const size_t step = 4096 / sizeof(float);
    for (size_t i = 0; i < floats; i += step)
        buffer[i] = 0.0f;
    pipe_buffer_give(buffer, floats);
}

void warm_buffers(const char *path)
{
    RAW_INFO info;
    if (raw_read_info(path, &info) != 0)
        return;
    const size_t sites = (size_t)(info.width & ~1u) * (info.height & ~1u);
    if (sites == 0)
        return;
    std::vector<std::thread> touch;
    try {
        for (int i = 0; i < WARM_PLANES + WARM_IMAGES; i++)
            touch.emplace_back(warm_buffer, i < WARM_PLANES ? sites : sites * 3);
    } catch (const std::system_error &) {
        /* Fewer warm buffers: the develop takes fresh ones instead. */
    }
    for (std::thread &t : touch)
        t.join();
}

/* The RAW decoder runs on one thread; meanwhile the pages of the buffers the
   develop will take are faulted in on the idle cores and the buffers left in
   the pool, where the develop finds them. Joined before the develop, so a
   buffer is never asked for while it is still being warmed. */
struct Warmer {
    std::thread thread;
    explicit Warmer(const char *path)
    {
        if (!img_format_is_raw(img_format_of(path)))
            return;
        try {
            thread = std::thread(warm_buffers, path);
        } catch (const std::system_error &) {
        }
    }
    void join()
    {
        if (thread.joinable())
            thread.join();
    }
    ~Warmer() { join(); }
};

/* The two edit buffers of one call. */
struct Edits {
    std::unique_ptr<EDIT_PARAMS> from_sidecar = new_edit();
    std::unique_ptr<EDIT_PARAMS> copy = new_edit();
    bool ok() const { return from_sidecar && copy; }
};

} // namespace

extern "C" int export_one(const char *path, const EDIT_PARAMS *edit, const EXPORT_SETTINGS *settings, int seq,
                          int total, int rating, int version, const int *cancel, char *out_path, size_t out_size)
{
    return export_one_noting(path, edit, settings, seq, total, rating, version, cancel, out_path, out_size, nullptr,
                             0);
}

extern "C" int export_one_noting(const char *path, const EDIT_PARAMS *edit, const EXPORT_SETTINGS *settings, int seq,
                                 int total, int rating, int version, const int *cancel, char *out_path,
                                 size_t out_size, char *note, size_t note_size)
{
    if (note && note_size > 0)
        note[0] = '\0';
    if (!path || !settings)
        return EXPORT_EARG;
    ORV_TIME timer;
    start_HiTimer(&timer);
    int code = marks_missing(path, settings);
    if (code != EXPORT_OK)
        return code;
    Edits edits;
    if (!edits.ok())
        return EXPORT_ENOMEM;
    RAW_IMAGE *raw = nullptr;
    PIPE_IMAGE *base = nullptr;
    Warmer warmer(path);
    std::unique_ptr<OwnMeta> own(new (std::nothrow) OwnMeta(path));
    if (!own)
        return EXPORT_ENOMEM;
    code = open_photo(path, &edit, edits.from_sidecar.get(), edits.copy.get(), &raw, &base, cancel);
    if (code != EXPORT_OK)
        return code;
    std::unique_ptr<EXPORT_META> meta(new (std::nothrow) EXPORT_META);
    if (!meta) {
        pipe_image_free(&base);
        raw_image_free(&raw);
        return EXPORT_ENOMEM;
    }
    gather_meta(path, raw, own.get(), meta.get());
    EXPORT_NAME_INFO info;
    export_name_info_init(&info, raw, seq);
    info.total = total;
    info.rating = rating;
    info.version = version;
    info.time = meta->capture_time;
    info.metadata = &meta->metadata;
    char target[1024];
    /* Named before the develop, so that a bad pattern or folder costs no
       develop and leaves nothing behind. */
    code = export_target_path(settings, &info, target, sizeof target);
    PIPE_IMAGE *image = nullptr;
    warmer.join();
    if (code == EXPORT_OK)
        code = develop_photo(raw, &base, edit, settings, cancel, &image);
    if (code == EXPORT_OK) {
        code = export_write_image_named(image, settings, meta.get(), &info, target, sizeof target);
        if (code == EXPORT_OK) {
            orv_log(LOG_NOTICE, "exported %s to %s, %ux%u in %ld ms", raw->name, target, image->width,
                    image->height, (long)get_msec(&timer));
            if (out_path && out_size > 0)
                snprintf(out_path, out_size, "%s", target);
            // Written all the same: the photograph is what the card holds.
            if (raw->incomplete && note && note_size > 0)
                snprintf(note, note_size, "%.*s: %s", orv_str_utf8_cut(raw->name, 120), raw->name,
                         IMG_INCOMPLETE_TEXT);
        }
    }
    pipe_image_free(&image);
    pipe_image_free(&base);
    raw_image_free(&raw);
    return code;
}

extern "C" int export_render(const char *path, const EDIT_PARAMS *edit, const EXPORT_SETTINGS *settings,
                             const int *cancel, PIPE_IMAGE **out)
{
    if (!out)
        return EXPORT_EARG;
    *out = nullptr;
    if (!path || !settings)
        return EXPORT_EARG;
    int code = marks_missing(path, settings);
    if (code != EXPORT_OK)
        return code;
    Edits edits;
    if (!edits.ok())
        return EXPORT_ENOMEM;
    RAW_IMAGE *raw = nullptr;
    PIPE_IMAGE *base = nullptr;
    code = open_photo(path, &edit, edits.from_sidecar.get(), edits.copy.get(), &raw, &base, cancel);
    if (code == EXPORT_OK)
        code = develop_photo(raw, &base, edit, settings, cancel, out);
    pipe_image_free(&base);
    raw_image_free(&raw);
    return code;
}

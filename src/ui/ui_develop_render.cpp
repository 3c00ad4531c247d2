/* The develop view's renders: a quick develop of the small preview on the
   GUI thread for the next frame, a full develop of the base (or the full
   frame) on the loupe's workers, and the installation of whichever result
   is still the latest. Generation and render serial tell stale results
   apart; what a job reads is parked, not freed, while any job is out. */
#include <allegro5/allegro.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <new>

#include "app/vrel_jobs.h"
#include "platform/vrel_platform.h"
#include "export/proof.h"
#include "orv_log.h"
#include "orv_str.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_develop_edit.h"
#include "pipe/pipe_output.h"
#include "pipe/st_tone.h"
#include "plugin/plugin_run.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop_private.h"
#include "ui/ui_histogram.h"

namespace {

/* Scratch edits: too large for the stack, and only the GUI thread uses them. */
EDIT_PARAMS scratch;
EDIT_PARAMS without;

/* The edit a render uses: the stored one unless a tool needs a variant.
   `own` tells whether the stored edit is used unchanged. */
const EDIT_PARAMS *render_edit(int *own)
{
    EDIT_PARAMS *edit = nullptr;
    auto copy = [&]() {
        if (!edit) {
            scratch = dev.params;
            edit = &scratch;
        }
        return edit;
    };
    if (dev.before) {
        edit_params_defaults(&scratch);
        *own = 0;
        return &scratch;
    }
    if (dev.crop_mode) {
        copy()->crop.x = copy()->crop.y = 0;
        edit->crop.w = edit->crop.h = 0;
    }
    if (dev.pick_plugin[0]) {
        int i = edit_params_find_instance(&dev.params, dev.pick_plugin, dev.pick_instance);
        if (i >= 0)
            copy()->plugins[i].enabled = 0;
    }
    if (dev.pick_region && dev.pick_region_index >= 0 && dev.pick_region_index < dev.params.nb_regions)
        copy()->regions[dev.pick_region_index].enabled = 0;
    if (dev.mask_shown && dev.region_mode && dev.region_selected >= 0 &&
        dev.region_selected < dev.params.nb_regions)
        copy()->regions[dev.region_selected].show_mask = 1;
    // The local stage then tints each disc and its source instead of repairing.
    if (dev.mask_shown && dev.local_mode && dev.params.nb_layers > 0)
        for (int i = 0; i < dev.params.nb_layers && i < EDIT_MAX_LAYERS; i++)
            copy()->layers[i].hidden = 1;
    if (dev.params.denoise_model[0])
        copy()->denoise_preview = 1;
    *own = edit ? 0 : 1;
    return edit ? edit : &dev.params;
}

bool marks_apply(const EDIT_PARAMS *edit)
{
    return edit == &dev.params && dev.marks_shown && dev.export_marks.nb_plugins > 0;
}

PROOF *transform(void)
{
    return dev.proof && !dev.before ? dev.proof : dev.display;
}

/* The display bitmap of a developed image: output plug-ins and the export's
   marks on a copy when the stored edit asks for them, then the colour
   transform unless the job applied it already. Written into `into` (the
   shown bitmap, then returned) when it fits. */
ALLEGRO_BITMAP *compose_bitmap(const PIPE_IMAGE *image, const EDIT_PARAMS *edit, ALLEGRO_BITMAP *bitmap,
                               int proofed, ALLEGRO_BITMAP *into = nullptr, int mipmap = 1)
{
    if (!bitmap) {
        bool marks = edit && marks_apply(edit);
        if (!edit || (!plugin_host_has_output(edit) && !marks)) {
            bitmap = pipe_output_bitmap(image, 0, 0);
        } else {
            PIPE_IMAGE *copy = pipe_image_new_uninit(image->width, image->height);
            if (!copy)
                return nullptr;
            memcpy(copy->rgb, image->rgb, (size_t)image->width * image->height * 3 * sizeof(float));
            memcpy(copy->wb_applied, image->wb_applied, sizeof copy->wb_applied);
            if (marks && dev.marks_skip_own) {
                without = *edit;
                plugin_host_drop_own_marks(&without, dev.export_marks.plugins, dev.export_marks.nb_plugins);
                plugin_host_apply_output(copy, &without);
            } else {
                plugin_host_apply_output(copy, edit);
            }
            if (marks)
                plugin_host_apply_marks(copy, dev.export_marks.plugins, dev.export_marks.nb_plugins);
            bitmap = pipe_output_bitmap(copy, 0, 0);
            pipe_image_free(&copy);
        }
        if (!bitmap)
            return nullptr;
    }
    PROOF *view = transform();
    if (view && !proofed) {
        ALLEGRO_LOCKED_REGION *locked =
            al_lock_bitmap(bitmap, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READWRITE);
        if (locked) {
            proof_apply(view, static_cast<unsigned char *>(locked->data), al_get_bitmap_width(bitmap),
                        al_get_bitmap_height(bitmap), locked->pitch);
            al_unlock_bitmap(bitmap);
        }
    }
    return develop_display_refill(bitmap, into, mipmap);
}

} // namespace

ALLEGRO_BITMAP *develop_compose(const PIPE_IMAGE *image, const EDIT_PARAMS *edit)
{
    return compose_bitmap(image, edit, nullptr, 0);
}

const EDIT_PARAMS *develop_render_edit(int *own)
{
    return render_edit(own);
}

void develop_make_clip_overlay(const PIPE_IMAGE *image)
{
    if (dev.clip_overlay)
        al_destroy_bitmap(dev.clip_overlay);
    dev.clip_overlay = nullptr;
    int flags = al_get_new_bitmap_flags();
    int format = al_get_new_bitmap_format();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE);
    ALLEGRO_BITMAP *overlay = al_create_bitmap((int)image->width, (int)image->height);
    al_set_new_bitmap_flags(flags);
    al_set_new_bitmap_format(format);
    if (!overlay)
        return;
    ALLEGRO_LOCKED_REGION *locked =
        al_lock_bitmap(overlay, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY);
    if (!locked) {
        al_destroy_bitmap(overlay);
        return;
    }
    static const unsigned char red[4] = {255, 30, 30, 230}, blue[4] = {40, 110, 255, 230}, clear[4] = {0, 0, 0, 0};
    for (uint32_t y = 0; y < image->height; y++) {
        const float *in = image->rgb + (size_t)y * image->width * 3;
        unsigned char *out = static_cast<unsigned char *>(locked->data) + (ptrdiff_t)y * locked->pitch;
        for (uint32_t x = 0; x < image->width; x++, in += 3, out += 4) {
            float top = in[0] > in[1] ? in[0] : in[1];
            top = top > in[2] ? top : in[2];
            memcpy(out, top >= 0.9999f ? red : top <= 0.00015f ? blue : clear, 4);
        }
    }
    al_unlock_bitmap(overlay);
    dev.clip_overlay = develop_display_bitmap(overlay);
}

namespace {

/* Makes `image` the shown picture; takes `image` and `bitmap` whatever happens. */
int install_developed(APP_STATE *app, PIPE_IMAGE *image, int own, int quick, ALLEGRO_BITMAP *bitmap,
                      const PIPE_HISTOGRAM *histogram, int proofed, float scale)
{
    // A quick picture is written into the shown one; a full render's gets a
    // bitmap of its own. The quick preview is about the loupe's size and
    // goes without the mip chain, which a software renderer spent more time
    // making than the rest of the upload; the full render that follows has it.
    ALLEGRO_BITMAP *into = quick ? (dev.quick_spare ? dev.quick_spare : dev.shown) : nullptr;
    ALLEGRO_BITMAP *made = compose_bitmap(image, own ? &dev.params : nullptr, bitmap, proofed, into, !quick);
    if (dev.quick_spare && quick) {
        // Taken, or of another size: either way no longer spare.
        if (made != dev.quick_spare)
            al_destroy_bitmap(dev.quick_spare);
        dev.quick_spare = nullptr;
    }
    if (!made) {
        pipe_image_free(&image);
        return -1;
    }
    if (dev.shown) {
        int ow = al_get_bitmap_width(dev.shown), oh = al_get_bitmap_height(dev.shown);
        int nw = al_get_bitmap_width(made), nh = al_get_bitmap_height(made);
        // The same place of the picture stays under the loupe's centre.
        if (ow > 0 && oh > 0 && nw > 0 && nh > 0) {
            dev.centre_x *= (float)nw / ow;
            dev.centre_y *= (float)nh / oh;
            if (!dev.fit && nw != ow)
                dev.zoom *= (float)ow / nw;
        }
        if (dev.shown != made) {
            // A full render takes the place of the quick pictures' texture,
            // which waits for the next drag.
            const bool quick_texture = !(al_get_bitmap_flags(dev.shown) & ALLEGRO_MIPMAP) && dev.showing == 2;
            if (!quick && quick_texture && !dev.quick_spare)
                dev.quick_spare = dev.shown;
            else
                al_destroy_bitmap(dev.shown);
        }
    }
    dev.shown_scale = scale;
    pipe_image_free(&dev.developed);
    dev.developed = image;
    dev.shown = made;
    if (dev.clip_warning)
        develop_make_clip_overlay(image);
    if (dev.fit) {
        float bw = (float)al_get_bitmap_width(made), bh = (float)al_get_bitmap_height(made);
        dev.zoom = dev.view_w > 0 && dev.view_h > 0 ? std::min(dev.view_w / bw, dev.view_h / bh) : 1;
    }
    if (histogram)
        ui_histogram_set(&histogram->bin[0][0]);
    else
        ui_histogram_update(image);
    if (!quick && !(own && (plugin_host_has_output(&dev.params) || marks_apply(&dev.params))))
        pipe_image_free(&dev.developed);
    develop_mark_dirty(app);
    return 0;
}

/* Wanted when the screen needs more detail than the base holds. */
bool full_frame_wanted(void)
{
    if (!dev.raw || !dev.base || !st_base_curve_applies(dev.raw))
        return false;
    float s = pipe_pixel_scale(dev.raw, dev.base);
    if (!(s < 1) || !dev.shown || dev.raw->width == 0 || dev.showing != 2)
        return false;
    return dev.zoom * dev.shown_scale > s * 1.01f;
}

int full_frame_check(APP_STATE *app)
{
    bool wanted = full_frame_wanted();
    if (wanted && !dev.full_frame && !dev.full_frame_pending && !dev.open_pending) {
        if (jobs_submit_develop_full(dev.generation, dev.path) == 0) {
            dev.full_frame_pending = 1;
            orv_log(LOG_INFO, "%s: zoomed past the preview, developing the full frame",
                    vrel_platform_basename(dev.path));
        }
        return 0;
    }
    if (!wanted && dev.full_frame && dev.shown && dev.showing == 2 && dev.zoom * dev.shown_scale > 0) {
        develop_retire_image(&dev.full_frame);
        develop_render_soon(app, 0);
        develop_refresh_status();
        return 1;
    }
    return 0;
}

int take_develop(APP_STATE *app, JOB_RESULT *result)
{
    if (!dev.open || !dev.open_pending || (int)result->serial != dev.generation) {
        orv_log(LOG_DEBUG, "develop for %s arrived after it was wanted", result->text);
        return 1;
    }
    dev.open_pending = 0;
    if (!result->ok || !result->picture || !result->image || !result->second_image) {
        char text[256];
        snprintf(text, sizeof text, "%.*s: could not be opened",
                 orv_str_utf8_cut(vrel_platform_basename(result->text), 180), vrel_platform_basename(result->text));
        orv_log(LOG_ERR, "%s", text);
        ui_develop_close(app);
        // Closing empties the view's own line; the application's tells why.
        app_state_set_status(app, text);
        develop_mark_dirty(app);
        return 1;
    }
    if (dev.shown)
        al_destroy_bitmap(dev.shown);
    dev.shown = nullptr;
    dev.showing = 0;
    dev.raw = result->picture;
    dev.base = result->image;
    dev.proxy = result->second_image;
    result->picture = nullptr;
    result->image = result->second_image = nullptr;
    develop_after_decode(app);
    dev.quick_owed = 0;
    if (develop_render_soon(app, 1) != 0) {
        snprintf(dev.status, sizeof dev.status, "%.*s: cannot build the preview", orv_str_utf8_cut(dev.raw->name, 180),
                 dev.raw->name);
    } else {
        dev.showing = 2;
        develop_place_view();
        develop_refresh_status();
    }
    develop_mark_dirty(app);
    return 1;
}

int take_full_frame(APP_STATE *app, JOB_RESULT *result)
{
    if (!dev.open || !dev.full_frame_pending || (int)result->serial != dev.generation)
        return 1;
    dev.full_frame_pending = 0;
    if (!result->ok || !result->image || !full_frame_wanted())
        return 1;
    develop_retire_image(&dev.full_frame);
    dev.full_frame = result->image;
    result->image = nullptr;
    dev.quick_owed = 0;
    develop_render_soon(app, 0);
    develop_refresh_status();
    develop_mark_dirty(app);
    return 1;
}

int take_render(APP_STATE *app, JOB_RESULT *result)
{
    if (dev.renders_out > 0)
        dev.renders_out--;
    bool latest = (int)result->serial == dev.generation && (int)result->render_serial == dev.render_serial;
    if (latest && dev.open && dev.raw && dev.render_awaited && result->ok && result->image) {
        PIPE_IMAGE *image = result->image;
        ALLEGRO_BITMAP *bitmap = result->bitmap;
        result->image = nullptr;
        result->bitmap = nullptr;
        dev.render_awaited = 0;
        if (install_developed(app, image, dev.job_own_edit, 0, bitmap,
                              result->histogram_ok ? &result->histogram : nullptr, result->proofed,
                              dev.job_scale) == 0)
            develop_refresh_status();
    }
    // A failed latest render is awaited no longer; the quick picture stays.
    if (latest)
        dev.render_awaited = 0;
    if (dev.renders_out == 0)
        develop_free_retired();
    return 1;
}

double elapsed_ms(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

bool geometry_differs(const EDIT_PARAMS *a, const EDIT_PARAMS *b)
{
    return a->rotation != b->rotation || a->flip_horizontal != b->flip_horizontal ||
           a->flip_vertical != b->flip_vertical || a->straighten != b->straighten ||
           a->perspective_vertical != b->perspective_vertical ||
           a->perspective_horizontal != b->perspective_horizontal || a->crop.x != b->crop.x ||
           a->crop.y != b->crop.y || a->crop.w != b->crop.w || a->crop.h != b->crop.h;
}

void forget_unretouched(void)
{
    pipe_image_free(&dev.unretouched);
    free(dev.unretouched_edit);
    dev.unretouched_edit = nullptr;
    dev.unretouched_source = nullptr;
}

void forget_unshaped(void)
{
    pipe_image_free(&dev.unshaped);
    free(dev.unshaped_edit);
    dev.unshaped_edit = nullptr;
    dev.unshaped_source = nullptr;
}

bool kept_for(const PIPE_IMAGE *kept, const PIPE_IMAGE *kept_source, const PIPE_IMAGE *source)
{
    return kept && kept_source == source && kept->width == source->width && kept->height == source->height;
}

/* The preview's develop. When only the geometry changed since the last one,
   the picture before its geometry is taken up again: a level line's release
   then costs one resampling, not every stage. When only the spots and
   regions changed since the picture before them was kept, the develop starts
   from that one. A develop of the same edit (a mask or a profile that came
   in) starts afresh. */
PIPE_IMAGE *quick_develop(const PIPE_IMAGE *source, const EDIT_PARAMS *edit)
{
    bool again = false;
    if (kept_for(dev.unshaped, dev.unshaped_source, source) &&
        pipe_develop_same_before_geometry(dev.unshaped_edit, edit)) {
        if (geometry_differs(dev.unshaped_edit, edit)) {
            PIPE_IMAGE *image = pipe_develop_reshape(dev.raw, dev.unshaped, edit, nullptr);
            if (image) {
                *dev.unshaped_edit = *edit;
                return image;
            }
        } else {
            again = true;
        }
    }
    forget_unshaped();
    if (again || !kept_for(dev.unretouched, dev.unretouched_source, source) ||
        !pipe_develop_same_before_retouch(dev.unretouched_edit, edit))
        forget_unretouched();
    const bool keep = !dev.unretouched && (edit->nb_layers > 0 || edit->nb_regions > 0);
    PIPE_IMAGE *unshaped = nullptr, *unretouched = nullptr;
    PIPE_IMAGE *image = pipe_develop_retouch(dev.raw, source, edit, dev.unretouched,
                                             keep ? &unretouched : nullptr, &unshaped, nullptr);
    if (unretouched && (dev.unretouched_edit = (EDIT_PARAMS *)malloc(sizeof(EDIT_PARAMS))) != nullptr) {
        *dev.unretouched_edit = *edit;
        dev.unretouched = unretouched;
        dev.unretouched_source = source;
    } else {
        pipe_image_free(&unretouched);
    }
    if (unshaped && (dev.unshaped_edit = (EDIT_PARAMS *)malloc(sizeof(EDIT_PARAMS))) != nullptr) {
        *dev.unshaped_edit = *edit;
        dev.unshaped = unshaped;
        dev.unshaped_source = source;
    } else {
        pipe_image_free(&unshaped);
    }
    return image;
}

} // namespace

void develop_forget_kept(void)
{
    forget_unshaped();
    forget_unretouched();
}

int develop_render(APP_STATE *app, int quick)
{
    PIPE_IMAGE *source = quick ? dev.proxy : dev.full_frame ? dev.full_frame : dev.base;
    if (!source || !dev.raw)
        return -1;
    int own;
    const EDIT_PARAMS *edit = render_edit(&own);
    auto start = std::chrono::steady_clock::now();
    PIPE_IMAGE *image = quick ? quick_develop(source, edit) : pipe_develop_edit(dev.raw, source, edit, nullptr);
    if (!image)
        return -1;
    float scale = pipe_pixel_scale(dev.raw, source);
    // A newer picture than any job's now exists: every job out is stale,
    // and one a worker has not started yet is not developed at all.
    dev.render_serial++;
    dev.render_awaited = 0;
    jobs_render_newest(dev.generation, dev.render_serial);
    if (quick) {
        dev.quick_renders++;
        if (install_developed(app, image, own, 1, nullptr, nullptr, 0, scale) != 0)
            return -1;
        develop_set_last_step_ms(elapsed_ms(start));
        return 0;
    }
    return install_developed(app, image, own, 0, nullptr, nullptr, 0, scale);
}

int develop_render_soon(APP_STATE *app, int quick_first)
{
    PIPE_IMAGE *source = dev.full_frame ? dev.full_frame : dev.base;
    if (!dev.raw || !source)
        return -1;
    if ((quick_first || !dev.shown) && dev.proxy && develop_render(app, 1) != 0)
        return -1;
    int own;
    const EDIT_PARAMS *edit = render_edit(&own);
    int wants_output = plugin_host_has_output(edit) || marks_apply(edit);
    if (jobs_submit_render(dev.generation, dev.render_serial + 1, dev.raw, source, edit, wants_output,
                           transform()) == 0) {
        dev.render_serial++;
        dev.renders_out++;
        dev.render_jobs++;
        dev.render_awaited = 1;
        jobs_render_newest(dev.generation, dev.render_serial);
        dev.job_own_edit = own;
        dev.job_scale = pipe_pixel_scale(dev.raw, source);
        return 0;
    }
    return develop_render(app, 0);
}

void develop_owe_marks(APP_STATE *app)
{
    if (!dev.raw)
        return;
    // A preview-size develop is kept: only the marks need drawing again.
    if (dev.developed && dev.proxy && dev.developed->width == dev.proxy->width) {
        dev.recompose_owed = 1;
        return;
    }
    dev.quick_owed = dev.render_owed = 1;
    dev.owed_app = app;
}

extern "C" int ui_develop_handle_job(APP_STATE *app, JOB_RESULT *result)
{
    if (!result)
        return 0;
    if (result->kind != JOB_DEVELOP && result->kind != JOB_DEVELOP_FULL && result->kind != JOB_RENDER)
        return 0;
    if (!app)
        return 1;
    switch (result->kind) {
    case JOB_DEVELOP:
        return take_develop(app, result);
    case JOB_DEVELOP_FULL:
        return take_full_frame(app, result);
    default:
        return take_render(app, result);
    }
}

// Auto sync: the open photograph's changes go to the others chosen with it,
// once the edit has settled, under the copy selection last stored.
static void auto_sync(APP_STATE *app)
{
    if (!dev.dirty || !app->auto_sync || !app->settings.copy_mask_set ||
        ui_browser_selected_other(app, dev.path, dev.version) == 0)
        return;
    const int n = ui_browser_sync(app, &dev.params, dev.path, dev.version, &app->settings.copy_mask);
    if (n <= 0)
        return;
    char text[64];
    snprintf(text, sizeof text, "auto sync: %d other frame%s updated", n, n == 1 ? "" : "s");
    app_state_set_status(app, text);
}

extern "C" int ui_develop_tick(APP_STATE *app)
{
    if (!app || !dev.open)
        return 0;
    int redraw = 0;
    double now = develop_now(app);
    if (dev.flash[0] && now >= dev.flash_until) {
        dev.flash[0] = '\0';
        redraw = 1;
    }
    redraw |= full_frame_check(app);
    if ((dev.render_owed || develop_save_due()) && now - dev.changed_at >= 0.25) {
        auto_sync(app);
        if (dev.render_owed) {
            dev.quick_owed = 0;
            develop_render_soon(app, 0);
            dev.render_owed = 0;
            develop_refresh_status();
        }
        if (dev.open && develop_save_due())
            ui_develop_save(app);
        redraw = 1;
    }
    return redraw;
}

static void quick_if_owed(void)
{
    dev.quick_owed = 0;
    dev.recompose_owed = 0;
    if (dev.owed_app && dev.open && dev.raw)
        develop_render(dev.owed_app, 1);
}

extern "C" int ui_develop_flush(void)
{
    int owed = 0;
    if (dev.quick_owed) {
        owed = 1;
        quick_if_owed();
    }
    if (dev.recompose_owed) {
        owed = 1;
        dev.recompose_owed = 0;
        if (dev.developed && dev.shown && !dev.before && !dev.crop_mode) {
            ALLEGRO_BITMAP *made = compose_bitmap(dev.developed, &dev.params, nullptr, 0, dev.shown,
                                                  (al_get_bitmap_flags(dev.shown) & ALLEGRO_MIPMAP) != 0);
            if (made && made != dev.shown) {
                al_destroy_bitmap(dev.shown);
                dev.shown = made;
            }
        }
    }
    return owed;
}

extern "C" int ui_develop_showing(void)
{
    if (dev.quick_owed)
        quick_if_owed();
    return dev.showing;
}

extern "C" int ui_develop_render_owed(void)
{
    return dev.quick_owed || dev.recompose_owed;
}

extern "C" int ui_develop_settled(void)
{
    return !dev.render_owed && !dev.quick_owed && !dev.render_awaited;
}

extern "C" void ui_develop_refresh(APP_STATE *app)
{
    // What changed may lie before any kept picture.
    develop_forget_kept();
    if (dev.raw)
        develop_render_soon(app, 1);
    develop_mark_dirty(app);
}

extern "C" void ui_develop_plugin_switched(APP_STATE *app, const char *id)
{
    if (!dev.open || !dev.raw || !id)
        return;
    auto uses = [id](const EDIT_PARAMS &e) {
        for (int i = 0; i < e.nb_plugins && i < EDIT_MAX_PLUGINS; i++)
            if (strcmp(e.plugins[i].id, id) == 0)
                return true;
        return false;
    };
    if (uses(dev.params)) {
        ui_develop_refresh(app);
        develop_refresh_status();
    } else if (dev.marks_shown && uses(dev.export_marks)) {
        develop_owe_marks(app);
    }
}

extern "C" void ui_develop_masks_ready(APP_STATE *app, const char *path)
{
    if (dev.open && dev.raw && path && strcmp(path, dev.path) == 0) {
        develop_forget_kept();
        develop_render_soon(app, 1);
    }
}

extern "C" void ui_develop_release_retired(void)
{
    develop_free_retired();
    dev.render_awaited = 0;
    dev.renders_out = 0;
}

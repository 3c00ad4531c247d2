/* Plug-in marks on the loupe: the outlines of the marks that output-stage
   plug-ins place (the photograph's own, then the export's), dragging one by
   its outline, and the drag's sprite over a backdrop composed without the
   mark, so that a motion costs no render. */
#include <math.h>
#include <string.h>

#include <algorithm>

#include "orv_log.h"
#include "pipe/pipe_output.h"
#include "plugin/plugin_run.h"
#include "raw/img_bitmap.h"
#include "ui/ui_develop_private.h"
#include "ui/ui_export.h"
#include "ui/ui_loupe.h"

namespace {

// Longest side, in pixels, of the images a drag sprite is made from.
const int sprite_edge_max = 1600;
// Coverage below this is written as fully clear, which also avoids dividing by almost nothing.
const float transparent_below = 0.002f;

/* Large records, kept off the stack; the GUI thread is the only user. */
EDIT_PARAMS scratch;

bool marks_on_show(void)
{
    return dev.marks_shown && dev.export_marks.nb_plugins > 0;
}

bool outlines_current(int w, int h)
{
    // The outlines are reused while the picture size, the serial and the edit's plug-in list are
    // unchanged. The counts are compared first, so memcmp runs over lists of equal length. Export
    // marks are tracked by the serial alone, so whatever changes them or their display must raise
    // it.
    const int n = dev.params.nb_plugins;
    return dev.overlay_n == n && dev.overlay_w == w && dev.overlay_h == h && dev.overlay_serial == dev.marks_serial &&
           memcmp(dev.overlay_instances, dev.params.plugins, (size_t)n * sizeof dev.params.plugins[0]) == 0;
}

/* The turned box of outline `o` contains the screen point. */
bool outline_hit(const PLUGIN_OVERLAY &o, float x, float y, float left, float top, float W, float H)
{
    const float cx = (o.x + o.w * 0.5f) * W + left, cy = (o.y + o.h * 0.5f) * H + top;
    // The pointer is turned back by the box's angle and compared in the box's own axes. For a box
    // 200 by 40 pixels turned 90 degrees, a pointer 80 below the centre gives along 80 and across
    // 0, a hit.
    const float a = -o.angle * (float)M_PI / 180.0f;
    const float dx = x - cx, dy = y - cy;
    const float along = dx * cosf(a) - dy * sinf(a), across = dx * sinf(a) + dy * cosf(a);
    return fabsf(along) <= o.w * W * 0.5f && fabsf(across) <= o.h * H * 0.5f;
}

/* One row of the sprite from the mark over black and over white. */
void sprite_row(const float *black, const float *white, unsigned char *out, int count)
{
    for (int i = 0; i < count; i++, black += 3, white += 3, out += 4) {
        // Over black a mark leaves colour times alpha; over white it leaves that plus 1 - alpha.
        // The difference is therefore 1 - alpha, averaged over the channels. Results of 0.3 and
        // 0.7 give alpha 0.6 and colour 0.3 / 0.6 = 0.5.
        float alpha = 1.0f - ((white[0] - black[0]) + (white[1] - black[1]) + (white[2] - black[2])) / 3.0f;
        // Written as a negation so that a NaN also ends up clear.
        if (!(alpha >= transparent_below)) {
            out[0] = out[1] = out[2] = out[3] = 0;
            continue;
        }
        alpha = std::min(alpha, 1.0f);
        // Division recovers the plain colour for the sRGB curve, then alpha is multiplied in
        // again: the sprite is premultiplied, as Allegro's default blender expects.
        for (int c = 0; c < 3; c++)
            out[c] = (unsigned char)(pipe_output_encode_srgb(std::min(1.0f, black[c] / alpha)) * alpha * 255.0f + 0.5f);
        out[3] = (unsigned char)(alpha * 255.0f + 0.5f);
    }
}

/* The sprite's pixels from the box (x0, y0)-(x1, y1) of the two results. */
ALLEGRO_BITMAP *sprite_from(const PIPE_IMAGE *black, const PIPE_IMAGE *white, int x0, int y0, int x1, int y1)
{
    // Its own format: one the display picks may have no alpha, the sprite's point.
    ALLEGRO_BITMAP *bitmap = img_bitmap_new(x1 - x0, y1 - y0);
    if (!bitmap)
        return nullptr;
    // This format puts the bytes in memory as red, green, blue, alpha, the order sprite_row
    // writes.
    ALLEGRO_LOCKED_REGION *locked = al_lock_bitmap(bitmap, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY);
    if (!locked) {
        al_destroy_bitmap(bitmap);
        return nullptr;
    }
    const size_t stride = (size_t)black->width * 3;
    for (int y = y0; y < y1; y++) {
        const size_t at = (size_t)y * stride + (size_t)x0 * 3;
        // Allegro's pitch can be negative, so the row offset is computed signed.
        sprite_row(black->rgb + at, white->rgb + at,
                   static_cast<unsigned char *>(locked->data) + (ptrdiff_t)(y - y0) * locked->pitch, x1 - x0);
    }
    al_unlock_bitmap(bitmap);
    return bitmap;
}

/* The drag images, once per drag: the sprite of the instance and the picture
   composed with it switched off for the moment. */
void make_drag_images(EDIT_PARAMS *target, int instance, bool mark)
{
    // Set before anything can fail, so a failed attempt is not repeated at each motion of the same
    // drag.
    dev.drag_images_tried = 1;
    if (!dev.developed || !dev.shown || instance < 0 || instance >= target->nb_plugins)
        return;
    if (drag_sprite_build(target, instance, (int)dev.developed->width, (int)dev.developed->height) != 0)
        return;
    const int was = target->plugins[instance].enabled;
    // Switched off in the live record for the compose alone, and put back before the result is
    // checked, so a failure leaves it as it was.
    target->plugins[instance].enabled = 0;
    dev.drag_backdrop = develop_compose(dev.developed, &dev.params);
    target->plugins[instance].enabled = was;
    if (!dev.drag_backdrop) {
        // A sprite without its backdrop would be laid over a picture that still holds the mark, so
        // both go.
        drag_layer_drop();
        return;
    }
    dev.drag_is_mark = mark ? 1 : 0;
}

int start_drag(float x, float y, float left, float top, float W, float H)
{
    refresh_handles();
    // Walked from the end, so where outlines overlap the later one is grabbed; export marks, which
    // follow the photograph's own, win over them.
    for (int i = dev.overlay_count - 1; i >= 0; i--) {
        const PLUGIN_OVERLAY &o = dev.overlays[i];
        if (!o.draggable || !outline_hit(o, x, y, left, top, W, H))
            continue;
        dev.drag_overlay = i;
        // Where in the mark it was grabbed, in fractions of the picture. Grabbed at 0.50 with its
        // edge at 0.42, the offset is 0.08, and a pointer at 0.60 later puts the edge at 0.52.
        dev.drag_grab[0] = (x - left) / W - o.x;
        dev.drag_grab[1] = (y - top) / H - o.y;
        dev.drag_images_tried = 0;
        return 1;
    }
    return 0;
}

void end_mark_drag(APP_STATE *app)
{
    dev.drag_overlay = -1;
    drag_layer_drop();
    // With a developed image at hand only the composing has to be done again.
    if (dev.developed)
        dev.recompose_owed = 1;
    else
        develop_owe_marks(app);
}

} // namespace

void refresh_handles(void)
{
    if (!dev.shown) {
        dev.overlay_count = 0;
        return;
    }
    const int w = al_get_bitmap_width(dev.shown), h = al_get_bitmap_height(dev.shown);
    if (outlines_current(w, h))
        return;
    const EDIT_PARAMS *edit = &dev.params;
    const bool marks = marks_on_show();
    if (marks && dev.marks_skip_own) {
        // The photograph's own marks are dropped from a copy, so the edit keeps them.
        scratch = dev.params;
        plugin_host_drop_own_marks(&scratch, dev.export_marks.plugins, dev.export_marks.nb_plugins);
        edit = &scratch;
    }
    // A negative result counts as no outlines.
    dev.overlay_count = std::max(0, plugin_host_overlays(edit, w, h, dev.overlays, DEVELOP_OUTLINES_MAX));
    memset(dev.overlay_is_mark, 0, sizeof dev.overlay_is_mark);
    if (marks && dev.overlay_count < DEVELOP_OUTLINES_MAX) {
        const int room = DEVELOP_OUTLINES_MAX - dev.overlay_count;
        // Export marks fill the room that is left and are flagged by position: after three
        // outlines of the edit, two marks take places 3 and 4.
        const int added = std::clamp(
            plugin_host_overlays(&dev.export_marks, w, h, dev.overlays + dev.overlay_count, room), 0, room);
        for (int i = 0; i < added; i++)
            dev.overlay_is_mark[dev.overlay_count + i] = 1;
        dev.overlay_count += added;
    }
    const int n = dev.params.nb_plugins;
    // The key is taken from the edit itself and not from the trimmed copy, because
    // outlines_current compares against the edit.
    memcpy(dev.overlay_instances, dev.params.plugins, (size_t)n * sizeof dev.params.plugins[0]);
    dev.overlay_n = n;
    dev.overlay_w = w;
    dev.overlay_h = h;
    dev.overlay_serial = dev.marks_serial;
}

void drag_layer_drop(void)
{
    if (dev.drag_backdrop)
        al_destroy_bitmap(dev.drag_backdrop);
    if (dev.drag_sprite)
        al_destroy_bitmap(dev.drag_sprite);
    // Cleared pointers make a second call harmless. drag_images_tried is left alone, so images
    // dropped in mid-drag are not built again before the next press.
    dev.drag_backdrop = dev.drag_sprite = nullptr;
    dev.drag_is_mark = 0;
}

int drag_sprite_build(const EDIT_PARAMS *edit, int instance, int w, int h)
{
    if (!edit || instance < 0 || instance >= edit->nb_plugins || w <= 0 || h <= 0)
        return -1;
    // Overwrites the shared scratch record, so a caller must not keep anything there across this
    // call; marks_take fills it only afterwards. The others are disabled and not removed, which
    // keeps the instance's index valid.
    scratch = *edit;
    for (int i = 0; i < scratch.nb_plugins; i++)
        if (i != instance)
            scratch.plugins[i].enabled = 0;
    if (w > sprite_edge_max || h > sprite_edge_max) {
        // Scaled down in proportion: 6000 by 4000 becomes 1600 by 1067. A very thin picture can
        // round to zero on one side, which is refused.
        const double k = (double)sprite_edge_max / std::max(w, h);
        w = (int)lround(w * k);
        h = (int)lround(h * k);
        if (w <= 0 || h <= 0)
            return -1;
    }
    PLUGIN_OVERLAY items[DEVELOP_OUTLINES_MAX];
    const int n = plugin_host_overlays(&scratch, w, h, items, DEVELOP_OUTLINES_MAX);
    const PLUGIN_OVERLAY *o = nullptr;
    for (int i = 0; i < n && !o; i++)
        if (items[i].instance == instance)
            o = &items[i];
    if (!o)
        return -1;
    const double a = o->angle * M_PI / 180.0;
    const double cx = (o->x + o->w / 2) * w, cy = (o->y + o->h / 2) * h;
    // Half sides of the upright box around the turned mark: 200 by 40 pixels at 90 degrees gives
    // 20 and 100. Two spare pixels are added on each side, then the box is cut to the image.
    const double ex = (o->w * w * fabs(cos(a)) + o->h * h * fabs(sin(a))) / 2;
    const double ey = (o->w * w * fabs(sin(a)) + o->h * h * fabs(cos(a))) / 2;
    const int x0 = std::max(0, (int)floor(cx - ex) - 2), y0 = std::max(0, (int)floor(cy - ey) - 2);
    const int x1 = std::min(w, (int)ceil(cx + ex) + 2), y1 = std::min(h, (int)ceil(cy + ey) + 2);
    if (x1 <= x0 || y1 <= y0)
        return -1;
    PIPE_IMAGE *black = pipe_image_new((uint32_t)w, (uint32_t)h);
    PIPE_IMAGE *white = pipe_image_new_uninit((uint32_t)w, (uint32_t)h);
    ALLEGRO_BITMAP *sprite = nullptr;
    if (black && white) {
        memset(black->rgb, 0, (size_t)w * h * 3 * sizeof(float));
        std::fill(white->rgb, white->rgb + (size_t)w * h * 3, 1.0f);
        // The same lone instance is drawn on both grounds, so they differ only where the ground
        // shows through, which is what sprite_row solves for.
        plugin_host_apply_output(black, &scratch);
        plugin_host_apply_output(white, &scratch);
        sprite = sprite_from(black, white, x0, y0, x1, y1);
    }
    pipe_image_free(&black);
    pipe_image_free(&white);
    if (!sprite)
        return -1;
    // The old sprite goes only once a new one exists; a failed build leaves it in place.
    if (dev.drag_sprite)
        al_destroy_bitmap(dev.drag_sprite);
    dev.drag_sprite = develop_display_bitmap(sprite);
    // The corner is kept relative to the mark's centre and in fractions of the picture, so it
    // holds at any zoom and wherever the mark is dragged. With the centre at 0.5 and x0 at 640 of
    // 1600 it is -0.1.
    dev.sprite_box[0] = (float)x0 / w - (o->x + o->w / 2);
    dev.sprite_box[1] = (float)y0 / h - (o->y + o->h / 2);
    dev.sprite_box[2] = (float)(x1 - x0) / w;
    dev.sprite_box[3] = (float)(y1 - y0) / h;
    return 0;
}

int marks_take(APP_STATE *app, int type, int button, float x, float y, bool inside)
{
    if (dev.local_mode || dev.region_mode || dev.before || dev.crop_mode || !dev.shown)
        return 0;
    float left, top, W, H;
    if (!loupe_picture_rect(&left, &top, &W, &H) || !(W > 0) || !(H > 0))
        return 0;
    // With no drag, or one whose outline is gone from the list, only a left press inside the
    // picture can start another.
    if (dev.drag_overlay < 0 || dev.drag_overlay >= dev.overlay_count) {
        dev.drag_overlay = -1;
        if (type != ALLEGRO_EVENT_MOUSE_BUTTON_DOWN || button != 1 || !inside)
            return 0;
        return start_drag(x, y, left, top, W, H);
    }
    const bool release = type == ALLEGRO_EVENT_MOUSE_BUTTON_UP && button == 1;
    if (type != ALLEGRO_EVENT_MOUSE_AXES && !release)
        return 0;
    // A motion with the left button no longer held ends the drag as well, in case the release went
    // elsewhere.
    const bool ended = release || !dev.left_button_held;
    const PLUGIN_OVERLAY o = dev.overlays[dev.drag_overlay];
    const bool mark = dev.overlay_is_mark[dev.drag_overlay] != 0;
    EDIT_PARAMS *target = mark ? &dev.export_marks : &dev.params;
    // Built at the first motion and not at the press, so a plain click costs no composing.
    if (!ended && !dev.drag_images_tried)
        make_drag_images(target, o.instance, mark);
    const float u = (x - left) / W, v = (y - top) / H;
    const int sw = al_get_bitmap_width(dev.shown), sh = al_get_bitmap_height(dev.shown);
    if (mark) {
        if (plugin_host_drag(&dev.export_marks, o.instance, sw, sh, ended, u - dev.drag_grab[0],
                             v - dev.drag_grab[1])) {
            dev.marks_serial++;
            ui_export_set_marks(app, dev.export_marks.plugins, dev.export_marks.nb_plugins);
            // With a backdrop the sprite shows the move, and the render can wait for the end of
            // the drag.
            if (!dev.drag_backdrop)
                develop_owe_marks(app);
        }
        if (ended)
            end_mark_drag(app);
    } else {
        // The edit's own plug-in is moved in a copy and handed over through ui_develop_set_params.
        // Whether images existed is noted first, since that call may drop them, and the picture
        // must be composed again at the end either way.
        scratch = dev.params;
        const bool had_images = dev.drag_backdrop || dev.drag_sprite;
        if (plugin_host_drag(&scratch, o.instance, sw, sh, ended, u - dev.drag_grab[0], v - dev.drag_grab[1]) &&
            dev.open)
            ui_develop_set_params(app, &scratch, 15);
        // The edit's change may have ended the drag already.
        if (ended) {
            dev.drag_overlay = -1;
            if (had_images || dev.drag_backdrop || dev.drag_sprite) {
                drag_layer_drop();
                dev.recompose_owed = 1;
            }
        }
    }
    // Outlines are taken again after the move, so they follow the mark.
    refresh_handles();
    develop_mark_dirty(app);
    return 1;
}

extern "C" int ui_develop_plugin_handle(int i, float *x, float *y)
{
    if (!x || !y)
        return 0;
    // Comes before dev.shown is tested and measured, as this may change what is shown.
    loupe_owed_render();
    if (!dev.shown)
        return 0;
    refresh_handles();
    float left, top, W, H;
    if (i < 0 || i >= dev.overlay_count || !loupe_picture_rect(&left, &top, &W, &H))
        return 0;
    const PLUGIN_OVERLAY &o = dev.overlays[i];
    *x = (o.x + o.w / 2) * W + left;
    *y = (o.y + o.h / 2) * H + top;
    return 1;
}

extern "C" void ui_develop_set_export_marks(APP_STATE *app, const EDIT_PLUGIN *marks, int n, int skip_own)
{
    // The caller may hand the view's own list back.
    static EDIT_PLUGIN kept[EDIT_MAX_PLUGINS];
    n = marks && n > 0 ? std::min(n, EDIT_MAX_PLUGINS) : 0;
    // Copied aside first: when the caller passes dev.export_marks.plugins, resetting the record
    // below would wipe the list before it was read.
    if (n > 0)
        memmove(kept, marks, (size_t)n * sizeof marks[0]);
    edit_params_defaults(&dev.export_marks);
    memcpy(dev.export_marks.plugins, kept, (size_t)n * sizeof kept[0]);
    dev.export_marks.nb_plugins = n;
    dev.marks_serial++;
    dev.marks_skip_own = skip_own ? 1 : 0;
    // During a drag with a backdrop no render is owed; end_mark_drag sees to the picture.
    if (dev.marks_shown && !dev.drag_backdrop)
        develop_owe_marks(app);
    develop_mark_dirty(app);
}

extern "C" void ui_develop_show_export_marks(APP_STATE *app, int on)
{
    on = on ? 1 : 0;
    if (dev.marks_shown == on)
        return;
    dev.marks_shown = on;
    // outlines_current does not look at marks_shown, so the serial has to tell it of the switch.
    dev.marks_serial++;
    if (dev.open)
        develop_owe_marks(app);
    develop_mark_dirty(app);
}

extern "C" int ui_develop_export_marks_shown(void)
{
    return dev.marks_shown;
}

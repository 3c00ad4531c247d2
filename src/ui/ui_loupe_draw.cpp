/* Drawing the loupe: the surround, the picture at its zoom and pan, the
   clipping overlay, the before/after comparison, the frames and handles of
   the on-photograph tools and the short flash message, in that order and
   clipped to the widget. The before picture of the comparisons is cached
   by a hash of the edit it was developed from. */
#include <math.h>
#include <string.h>

#include <algorithm>

#include <allegro5/allegro_primitives.h>

#include "export/proof.h"
#include "orv_hash.h"
#include "orv_log.h"
#include "pipe/pipe_develop_edit.h"
#include "pipe/pipe_output.h"
#include "ui/ui_palette.h"
#include "ui/ui_develop_private.h"
#include "ui/ui_loupe.h"

namespace {

const int group_optics = 0x40, group_crop_rotation = 0x200;
const double before_quiet = 0.25;

// The colour channels are multiplied by alpha, as Allegro's default blender expects. White at
// alpha 90 becomes 0.353 in all four channels; unmultiplied it would be drawn far too bright.
ALLEGRO_COLOR rgba(int r, int g, int b, int a = 255)
{
    return al_map_rgba_f(r / 255.0f * (a / 255.0f), g / 255.0f * (a / 255.0f), b / 255.0f * (a / 255.0f),
                         a / 255.0f);
}

// Theme colours are multiplied by their alpha here for the same reason as in rgba.
ALLEGRO_COLOR palette_slot(int slot)
{
    const ALLEGRO_COLOR c = theme_current()->colors[slot];
    return al_map_rgba_f(c.r * c.a, c.g * c.a, c.b * c.a, c.a);
}

const ALLEGRO_COLOR &yellow()
{
    static const ALLEGRO_COLOR c = rgba(255, 220, 90);
    return c;
}

/* The frame's picture rectangle, fetched once per frame by the steps. */
struct Frame {
    APP_STATE *app;
    // The interface scale, applied to line widths and handle sizes.
    float s;
    float x, y, w, h; /* the widget */
    // The picture in screen pixels; it reaches beyond the widget when zoomed in.
    float left, top, W, H;
    // Valid only while mapped is true.
    GEOMETRY_MAP map;
    bool mapped;
};

// Without a map this fails, and the shapes that depend on it are left out.
bool to_screen(const Frame &f, float sx, float sy, float *x, float *y)
{
    return f.mapped && loupe_map_to_screen(&f.map, sx, sy, x, y);
}

/* A straight line in source fractions, bent by the geometry: 16 segments. */
void source_line(const Frame &f, float sx1, float sy1, float sx2, float sy2, ALLEGRO_COLOR colour, float width)
{
    float px, py;
    if (!to_screen(f, sx1, sy1, &px, &py))
        return;
    for (int i = 1; i <= 16; i++) {
        float t = i / 16.0f, x, y;
        if (!to_screen(f, sx1 + (sx2 - sx1) * t, sy1 + (sy2 - sy1) * t, &x, &y))
            return;
        al_draw_line(px, py, x, y, colour, width);
        px = x, py = y;
    }
}

// The radii count in halves of the base's shorter side, and factor scales both for the feather
// ring.
void source_ellipse(const Frame &f, const EDIT_REGION &region, float factor, ALLEGRO_COLOR colour, float width)
{
    if (!dev.base || dev.base->width == 0 || dev.base->height == 0)
        return;
    float bw = (float)dev.base->width, bh = (float)dev.base->height;
    float r0 = std::min(bw, bh) * 0.5f;
    float a = region.angle * (float)M_PI / 180.0f, ca = cosf(a), sa = sinf(a);
    float px = 0, py = 0;
    for (int deg = 0; deg <= 360; deg += 5) {
        float t = deg * (float)M_PI / 180.0f;
        // The ellipse is turned in base pixels and then divided by each side separately. On a 6000
        // by 4000 base r0 is 2000, so rx 0.5 is 1000 pixels: 0.167 of the width but 0.25 of the
        // height. Turning fractions directly would skew it.
        float ex = cosf(t) * region.rx * r0 * factor, ey = sinf(t) * region.ry * r0 * factor;
        float sx = region.x0 + (ca * ex - sa * ey) / bw, sy = region.y0 + (sa * ex + ca * ey) / bh;
        float x, y;
        if (!to_screen(f, sx, sy, &x, &y))
            return;
        // The first pass has no previous point; the last, at 360 degrees, closes the outline.
        if (deg > 0)
            al_draw_line(px, py, x, y, colour, width);
        px = x, py = y;
    }
}

void region_handle(const Frame &f, bool filled, float sx, float sy, float k)
{
    float x, y;
    if (!to_screen(f, sx, sy, &x, &y))
        return;
    if (filled)
        al_draw_filled_circle(x, y, 5 * k, yellow());
    else
        al_draw_circle(x, y, 5 * k, yellow(), 2 * k);
    // The dark ring lies just outside the yellow one, so the handle stays visible on a bright
    // picture.
    al_draw_circle(x, y, 5 * k + k, rgba(0, 0, 0, 140), k);
}

/* The picture, or the before picture, scaled to the frame's rectangle. */
void draw_scaled(ALLEGRO_BITMAP *bitmap, float x, float y, float w, float h)
{
    al_draw_scaled_bitmap(bitmap, 0, 0, (float)al_get_bitmap_width(bitmap), (float)al_get_bitmap_height(bitmap), x,
                          y, w, h, 0);
}

// Both edges are truncated before subtracting, so 10.6 to 20.4 gives x 10 and width 10, and areas
// sharing an edge meet without a gap. This replaces the current clip rather than narrowing it, so
// callers must stay within the widget themselves.
void clip_to(float x0, float y0, float x1, float y1)
{
    int ix = (int)x0, iy = (int)y0;
    al_set_clipping_rectangle(ix, iy, std::max(0, (int)x1 - ix), std::max(0, (int)y1 - iy));
}

/* The before picture for the live edit: the cached one when its key
   matches or the edit changed less than a quarter second ago. */
ALLEGRO_BITMAP *before_picture(APP_STATE *app)
{
    // Nothing can be developed without both, so the last cached picture, possibly null, is
    // returned.
    if (!dev.raw || !dev.base)
        return dev.before_bitmap;
    EDIT_PARAMS before;
    loupe_before_edit(&dev.params, &before);
    // The key covers the before edit, not the live one, so a live change that the before edit does
    // not take over causes no new development.
    uint64_t key = loupe_before_key(&before);
    // During a drag that alters the key, the older picture stands in until the edit has rested.
    // With nothing cached, the picture is developed at once.
    if (dev.before_bitmap && (key == dev.before_key || develop_now(app) - dev.changed_at < before_quiet))
        return dev.before_bitmap;
    int status = 0;
    PIPE_IMAGE *image = pipe_develop_edit(dev.raw, dev.base, &before, &status);
    ALLEGRO_BITMAP *bitmap = image ? pipe_output_bitmap(image, 0, 0) : nullptr;
    pipe_image_free(&image);
    // The old key is kept on failure, so the next call tries again unless the cache serves it.
    if (!bitmap)
        return dev.before_bitmap;
    if (dev.display) {
        // The proof works on the pixels in place, hence the read and write lock. This format puts
        // the bytes in the order R, G, B, A, and the pitch has to be passed along because a row
        // need not be width * 4 bytes long.
        ALLEGRO_LOCKED_REGION *locked = al_lock_bitmap(bitmap, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READWRITE);
        if (locked) {
            proof_apply(dev.display, static_cast<unsigned char *>(locked->data), al_get_bitmap_width(bitmap),
                        al_get_bitmap_height(bitmap), locked->pitch);
            al_unlock_bitmap(bitmap);
        }
    }
    // The old picture is destroyed only now that a new one exists, so the failures above still
    // have something to return.
    if (dev.before_bitmap)
        al_destroy_bitmap(dev.before_bitmap);
    dev.before_bitmap = develop_display_bitmap(bitmap);
    dev.before_key = key;
    return dev.before_bitmap;
}

// Fits both pictures into halves of the widget, whatever the loupe's zoom and pan. The surround is
// painted first to cover the picture already drawn beneath.
void side_by_side(const Frame &f, ALLEGRO_BITMAP *before, ALLEGRO_FONT *font)
{
    al_draw_filled_rectangle(f.x, f.y, f.x + f.w, f.y + f.h, theme_preview_surround());
    float pad = 8 * f.s;
    ALLEGRO_BITMAP *pictures[2] = {before, dev.shown};
    const char *labels[2] = {"Before", "After"};
    for (int i = 0; i < 2; i++) {
        if (!pictures[i])
            continue;
        float bw = (float)al_get_bitmap_width(pictures[i]), bh = (float)al_get_bitmap_height(pictures[i]);
        if (bw <= 0 || bh <= 0)
            continue;
        // In a 1000 by 600 widget at scale 1, a 2000 by 1500 bitmap gets min(592 / 1500, 492 /
        // 2000) = 0.246. It is drawn 492 by 369, 4 pixels in from the side of its half.
        float scale = std::min((f.h - pad) / bh, (f.w / 2 - pad) / bw);
        float w = bw * scale, h = bh * scale;
        float x = f.x + f.w / 2 * i + (f.w / 2 - w) / 2, y = f.y + (f.h - h) / 2;
        draw_scaled(pictures[i], x, y, w, h);
        if (font)
            split_label(font, 0, labels[i], x + 6 * f.s, y + 6 * f.s);
    }
}

void split_line(const Frame &f, ALLEGRO_BITMAP *before, ALLEGRO_FONT *font)
{
    // The position is a fraction of the picture's width, so the line moves with the picture when
    // it is panned: left -200, W 1600 and 0.5 give 600.
    float xs = f.left + f.W * dev.split_pos;
    if (xs > f.x) {
        // The before picture is drawn over the live one in the same rectangle, so details line up
        // across the split; the clip confines it to the left of the line.
        clip_to(f.x, f.y, std::min(xs, f.x + f.w), f.y + f.h);
        draw_scaled(before, f.left, f.top, f.W, f.H);
        // The whole widget's clip has to come back before the line and the labels are drawn.
        clip_to(f.x, f.y, f.x + f.w, f.y + f.h);
    }
    // The line ends where the visible part of the picture ends.
    float y0 = std::max(f.y, f.top), y1 = std::min(f.top + f.H, f.y + f.h);
    al_draw_line(xs, y0, xs, y1, rgba(0, 0, 0, 160), 3 * f.s);
    al_draw_line(xs, y0, xs, y1, rgba(240, 240, 245), 1.5f * f.s);
    if (font) {
        split_label(font, 0, "Before", std::max(f.x, f.left) + 6 * f.s, y0 + 6 * f.s);
        split_label(font, 2, "After", std::min(f.x + f.w, f.left + f.W) - 6 * f.s, y0 + 6 * f.s);
    }
}

void crop_frame(const Frame &f)
{
    const EDIT_CROP &c = dev.params.crop;
    float x0 = f.left, y0 = f.top, x1 = f.left + f.W, y1 = f.top + f.H;
    // A crop without width or height frames the whole picture. Otherwise its fractions are scaled
    // to the screen: x 0.1 and w 0.5 with left 0 and W 1000 give 100 to 600.
    if (c.w > 0 && c.h > 0) {
        x0 = c.x * f.W + f.left, y0 = c.y * f.H + f.top;
        x1 = x0 + c.w * f.W, y1 = y0 + c.h * f.H;
    }
    ALLEGRO_COLOR shade = rgba(0, 0, 0, 140);
    // Top and bottom bands run the full width and the side bands fill the height between them. No
    // two overlap, as the translucent shade would darken twice there.
    al_draw_filled_rectangle(f.left, f.top, f.left + f.W, y0, shade);
    al_draw_filled_rectangle(f.left, y1, f.left + f.W, f.top + f.H, shade);
    al_draw_filled_rectangle(f.left, y0, x0, y1, shade);
    al_draw_filled_rectangle(x1, y0, f.left + f.W, y1, shade);
    al_draw_rectangle(x0, y0, x1, y1, rgba(240, 240, 245), 1.5f);
    ALLEGRO_COLOR third = rgba(255, 255, 255, 90);
    for (int i = 1; i <= 2; i++) {
        float tx = x0 + (x1 - x0) * i / 3, ty = y0 + (y1 - y0) * i / 3;
        al_draw_line(tx, y0, tx, y1, third, 1);
        al_draw_line(x0, ty, x1, ty, third, 1);
    }
    float mx = (x0 + x1) / 2, my = (y0 + y1) / 2;
    const float grips[8][2] = {{x0, y0}, {mx, y0}, {x1, y0}, {x1, my}, {x1, y1}, {mx, y1}, {x0, y1}, {x0, my}};
    for (const auto &g : grips) {
        // A dark square of 9 pixels under a light one of 7 leaves a rim of one pixel, visible on
        // light and dark ground.
        al_draw_filled_rectangle(g[0] - 4.5f, g[1] - 4.5f, g[0] + 4.5f, g[1] + 4.5f, rgba(0, 0, 0, 160));
        al_draw_filled_rectangle(g[0] - 3.5f, g[1] - 3.5f, g[0] + 3.5f, g[1] + 3.5f, rgba(240, 240, 245));
    }
}

// Only a spot's centre goes through the geometry; its outline is drawn as a true circle.
void local_corrections(const Frame &f)
{
    float s = f.s;
    for (int i = 0; i < dev.params.nb_layers; i++) {
        const EDIT_LAYER &layer = dev.params.layers[i];
        // The radius counts in halves of the picture's shorter side on screen: 0.1 on 1600 by 1200
        // gives 60 pixels. The minimum of 1 keeps a tiny spot visible.
        float r = std::max(1.0f, std::min(f.W, f.H) * layer.radius * 0.5f), x, y;
        if (!to_screen(f, layer.x, layer.y, &x, &y))
            continue;
        // A disabled spot gets one faint ring and neither selection colour nor source.
        if (!layer.enabled) {
            al_draw_circle(x, y, r, rgba(160, 160, 170, 120), s);
            continue;
        }
        if (i == dev.local_selected)
            al_draw_circle(x, y, r, yellow(), 2 * s);
        else
            al_draw_circle(x, y, r, rgba(230, 230, 240), 1.5f * s);
        if (r > s) // a spot smaller than the line has no inner ring
            al_draw_circle(x, y, r - s, rgba(0, 0, 0, 110), s);
        bool sourced = layer.kind == EDIT_LAYER_HEAL || layer.kind == EDIT_LAYER_CLONE;
        float ox, oy;
        // A source at exactly (0, 0) counts as not set, so no ring or connecting line is drawn to
        // the corner.
        if (sourced && (layer.source_x != 0 || layer.source_y != 0) && to_screen(f, layer.source_x, layer.source_y, &ox, &oy)) {
            al_draw_circle(ox, oy, r, rgba(120, 200, 255, 200), s);
            al_draw_line(x, y, ox, oy, rgba(120, 200, 255, 120), s);
        }
    }
}

void linear_region(const Frame &f, const EDIT_REGION &g)
{
    float s = f.s, bw = (float)dev.base->width, bh = (float)dev.base->height;
    // Direction and length are taken in base pixels, because a fraction of the width and one of
    // the height differ in size.
    float dx = (g.x1 - g.x0) * bw, dy = (g.y1 - g.y0) * bh, len = sqrtf(dx * dx + dy * dy);
    // When the two ends coincide there is no direction to divide by, and just the handles mark the
    // region.
    if (len > 0.001f) {
        // The perpendicular reaches bw + bh pixels each way, more than the diagonal, so from a
        // start on the picture it crosses the whole of it. For a vertical gradient on 6000 by
        // 4000, px is -10000 / 6000 = -1.667 and py is 0.
        float px = -dy / len * (bw + bh) / bw, py = dx / len * (bw + bh) / bh;
        source_line(f, g.x0 - px, g.y0 - py, g.x0 + px, g.y0 + py, rgba(0, 0, 0, 120), 3 * s);
        source_line(f, g.x0 - px, g.y0 - py, g.x0 + px, g.y0 + py, yellow(), 1.5f * s);
        source_line(f, g.x1 - px, g.y1 - py, g.x1 + px, g.y1 + py, rgba(0, 0, 0, 120), 2 * s);
        source_line(f, g.x1 - px, g.y1 - py, g.x1 + px, g.y1 + py, rgba(255, 220, 90, 150), s);
    }
    source_line(f, g.x0, g.y0, g.x1, g.y1, rgba(255, 220, 90, 150), s);
    region_handle(f, true, g.x0, g.y0, s);
    region_handle(f, false, g.x1, g.y1, s);
    region_handle(f, false, (g.x0 + g.x1) / 2, (g.y0 + g.y1) / 2, 0.7f * s);
}

void radial_region(const Frame &f, const EDIT_REGION &g)
{
    float s = f.s, bw = (float)dev.base->width, bh = (float)dev.base->height;
    source_ellipse(f, g, 1, rgba(0, 0, 0, 120), 3 * s);
    source_ellipse(f, g, 1, yellow(), 1.5f * s);
    // At feather 0 the inner ring would fall on the outline, and at 1 it would shrink to a point.
    if (g.feather > 0 && g.feather < 1)
        source_ellipse(f, g, 1 - g.feather, rgba(255, 220, 90, 120), s);
    // The radii's ends, turned with the ellipse.
    float r0 = std::min(bw, bh) * 0.5f, a = g.angle * (float)M_PI / 180.0f;
    float ex = g.rx * r0, ey = g.ry * r0;
    region_handle(f, true, g.x0, g.y0, s);
    // The two handles use the same turn and division as source_ellipse, which puts them on the
    // outline at its 0 and 90 degree points.
    region_handle(f, false, g.x0 + cosf(a) * ex / bw, g.y0 + sinf(a) * ex / bh, s);
    region_handle(f, false, g.x0 - sinf(a) * ey / bw, g.y0 + cosf(a) * ey / bh, 0.8f * s);
}

void brush_outline(const Frame &f, const EDIT_REGION &g)
{
    float sx, sy, ex, ey;
    // A negative pointer_x means there is no pointer to outline, and a pointer off the picture
    // gets no outline either.
    if (dev.pointer_x < 0 || !pointer_to_source(&sx, &sy, dev.pointer_x, dev.pointer_y))
        return;
    float bw = (float)dev.base->width, bh = (float)dev.base->height;
    // Without a brush size, 0.08 stands in, so the outline never has a zero radius here.
    float size = dev.brush_size > 0 ? dev.brush_size : 0.08f;
    float radius_px = std::min(bw, bh) * 0.5f * size, px, py;
    // The radius is measured on screen between the pointer's source point and one a brush radius
    // to its right, so it follows zoom and geometry. Size 0.1 on a 6000 by 4000 base is 200
    // pixels; with plain geometry and W 1500 that is 50 on screen.
    if (!to_screen(f, sx, sy, &px, &py) || !to_screen(f, sx + radius_px / bw, sy, &ex, &ey))
        return;
    float r = hypotf(ex - px, ey - py);
    al_draw_circle(dev.pointer_x, dev.pointer_y, r, rgba(0, 0, 0, 120), 3 * f.s);
    al_draw_circle(dev.pointer_x, dev.pointer_y, r, yellow(), 1.5f * f.s);
    if (g.feather > 0)
        al_draw_circle(dev.pointer_x, dev.pointer_y, (1 - g.feather) * r, rgba(255, 220, 90, 120), f.s);
}

void regions(const Frame &f)
{
    // The region helpers read the base and divide by its sides without testing them again.
    if (!dev.base || dev.base->width == 0 || dev.base->height == 0)
        return;
    float s = f.s;
    for (int i = 0; i < dev.params.nb_regions; i++) {
        const EDIT_REGION &g = dev.params.regions[i];
        // The selected region is left for the detailed drawing after the loop.
        if (i == dev.region_selected || g.kind > EDIT_REGION_BRUSH)
            continue;
        if (g.kind == EDIT_REGION_BRUSH && g.nb_dabs == 0)
            continue;
        // A brush region has no anchor of its own, so its first dab marks the place; the test
        // above makes sure there is one.
        float mx = g.kind == EDIT_REGION_BRUSH ? g.dabs[0].x : g.x0;
        float my = g.kind == EDIT_REGION_BRUSH ? g.dabs[0].y : g.y0, x, y;
        if (!to_screen(f, mx, my, &x, &y))
            continue;
        al_draw_circle(x, y, 5 * s, g.enabled ? rgba(230, 230, 240) : rgba(160, 160, 170, 120), 1.5f * s);
        al_draw_circle(x, y, 6 * s, rgba(0, 0, 0, 120), s);
    }
    // The selection may be none or point past the list, and then no detailed outline is drawn.
    if (dev.region_selected < 0 || dev.region_selected >= dev.params.nb_regions)
        return;
    const EDIT_REGION &g = dev.params.regions[dev.region_selected];
    if (g.kind == EDIT_REGION_LINEAR)
        linear_region(f, g);
    else if (g.kind == EDIT_REGION_RADIAL)
        radial_region(f, g);
    else if (g.kind == EDIT_REGION_BRUSH)
        brush_outline(f, g);
}

void guides(const Frame &f)
{
    GEOMETRY_MAP map;
    if (!guide_map(&map))
        return;
    float s = f.s;
    // At most four guides are drawn, whatever the count says.
    for (int i = 0; i < std::min(dev.guide_count, 4); i++) {
        float l[4];
        if (!guide_on_screen(&map, &dev.guides[i], l))
            continue;
        ALLEGRO_COLOR colour = dev.guides[i].kind ? rgba(255, 190, 60) : rgba(90, 200, 255);
        al_draw_line(l[0], l[1], l[2], l[3], rgba(0, 0, 0, 140), 3 * s);
        al_draw_line(l[0], l[1], l[2], l[3], colour, 1.5f * s);
        al_draw_filled_circle(l[0], l[1], 3 * s, colour);
        al_draw_filled_circle(l[2], l[3], 3 * s, colour);
    }
    if (dev.guide_drawing) {
        // The line being drawn is already in screen points, so it skips the map the finished
        // guides go through.
        const float *l = dev.guide_line;
        al_draw_line(l[0], l[1], l[2], l[3], rgba(0, 0, 0, 140), 3 * s);
        al_draw_line(l[0], l[1], l[2], l[3], yellow(), 1.5f * s);
    }
}

/* The picture, or during a mark's drag the backdrop and the mark's sprite
   at the outline's current centre. A release the loupe did not see ends
   the drag here. */
void picture(const Frame &f)
{
    if (dev.drag_backdrop && dev.drag_overlay >= 0 && !dev.left_button_held) {
        dev.drag_overlay = -1;
        drag_layer_drop();
        // The picture without the drag layer has to be composed again, so a recompose is noted and
        // the loupe marked dirty.
        dev.recompose_owed = 1;
        develop_mark_dirty(f.app);
    }
    // dev.drag_backdrop is read again here, after the possible drop above.
    draw_scaled(dev.drag_backdrop ? dev.drag_backdrop : dev.shown, f.left, f.top, f.W, f.H);
    if (!dev.drag_backdrop || !dev.drag_sprite || dev.drag_overlay < 0 || dev.drag_overlay >= dev.overlay_count)
        return;
    const PLUGIN_OVERLAY &o = dev.overlays[dev.drag_overlay];
    const float *b = dev.sprite_box;
    // sprite_box holds an offset from the mark's centre and a size, both in picture fractions.
    // With o.x 0.4, o.w 0.2, b[0] -0.15, left 0 and W 1000 the sprite starts at 350; moving the
    // mark shifts it without redrawing it.
    draw_scaled(dev.drag_sprite, (o.x + 0.5f * o.w + b[0]) * f.W + f.left, (o.y + 0.5f * o.h + b[1]) * f.H + f.top,
                b[2] * f.W, b[3] * f.H);
}

void mark_outlines(const Frame &f)
{
    // The handles are refreshed before the overlay list is read below.
    refresh_handles();
    for (int i = 0; i < dev.overlay_count; i++) {
        const PLUGIN_OVERLAY &o = dev.overlays[i];
        const float cx = (o.x + 0.5f * o.w) * f.W + f.left, cy = (o.y + 0.5f * o.h) * f.H + f.top;
        // The half sizes are turned in screen pixels, which keeps the corners square on a picture
        // that is not.
        const float hw = 0.5f * o.w * f.W, hh = 0.5f * o.h * f.H;
        const float a = o.angle * (float)M_PI / 180.0f, c = cosf(a), s = sinf(a);
        const ALLEGRO_COLOR colour = i == dev.drag_overlay ? palette_slot(4)
                                     : dev.overlay_is_mark[i] ? rgba(255, 176, 64, 230)
                                                              : rgba(240, 240, 245, 200);
        const float corner[4][2] = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
        for (int k = 0; k < 4; k++) {
            const float *p = corner[k], *q = corner[(k + 1) % 4];
            // Each corner is turned about the centre: at 90 degrees (-hw, -hh) becomes (hh, -hw).
            // The % 4 above joins the last corner to the first.
            al_draw_line(cx + p[0] * c - p[1] * s, cy + p[0] * s + p[1] * c, cx + q[0] * c - q[1] * s,
                         cy + q[0] * s + q[1] * c, colour, 1.5f);
        }
    }
}

// The comparison is with the last rectangle logged, not the last frame's, so a slow pan is still
// logged once it adds up to more than 1.5 pixels, while a still view logs nothing.
void log_rect(const Frame &f)
{
    const float now[4] = {f.left, f.top, f.W, f.H};
    for (int i = 0; i < 4; i++) {
        if (fabsf(now[i] - dev.logged_rect[i]) > 1.5f) {
            memcpy(dev.logged_rect, now, sizeof now);
            orv_log(LOG_DEBUG, "view rect %.0f %.0f %.0f %.0f", f.left, f.top, f.W, f.H);
            return;
        }
    }
}

} // namespace

void loupe_before_edit(const EDIT_PARAMS *live, EDIT_PARAMS *before)
{
    // Padding takes part in the key: a zeroed record keeps it fixed.
    memset(before, 0, sizeof *before);
    edit_params_defaults(before);
    EDIT_COPY_MASK mask;
    edit_copy_mask_from_groups(&mask, group_optics | group_crop_rotation);
    // The live edit's optics, crop and rotation are merged over the defaults, so the before
    // picture has the same framing as the live one and the two can be laid over each other.
    edit_params_merge_mask(live, before, &mask, nullptr);
    before->lens = live->lens;
}

// All bytes of the record are hashed, padding included, so the record has to come from
// loupe_before_edit for equal edits to give equal keys. The seed must stay the same between keys
// that are compared.
uint64_t loupe_before_key(const EDIT_PARAMS *before)
{
    uint64_t digest[2];
    MurmurHash3_x64_128(before, sizeof *before, 48880, digest);
    return digest[0];
}

// With align 2, x is the right end of the box; otherwise it is the left end. A text 40 wide makes
// a box of 48, so align 2 at 500 covers 452 to 500 with the text at 456.
void split_label(ALLEGRO_FONT *font, int align, const char *text, float x, float y)
{
    if (!font || !text)
        return;
    float w = (float)al_get_text_width(font, text) + 8;
    if (align == 2)
        x -= w;
    al_draw_filled_rectangle(x, y, x + w, y + (float)al_get_font_line_height(font) + 4, rgba(0, 0, 0, 150));
    al_draw_text(font, rgba(235, 235, 240), x + 4, y + 2, 0, text);
}

void draw_loupe(ORV_GUI_WIDGET *widget, ALLEGRO_FONT *font, APP_STATE *app, float x, float y)
{
    if (!widget)
        return;
    Frame f = {};
    f.app = app;
    f.s = loupe_scale(app);
    f.x = x, f.y = y, f.w = widget->w, f.h = widget->h;
    // The fit, the picture's rectangle and the pointer mappings read these, so they must be set
    // before anything below is worked out.
    dev.view_x = x, dev.view_y = y, dev.view_w = widget->w, dev.view_h = widget->h;
    al_draw_filled_rectangle(x, y, x + f.w, y + f.h, theme_preview_surround());
    if (!dev.shown) {
        if (dev.open && font)
            al_draw_text(font, palette_slot(5), x + f.w / 2, y + (f.h - al_get_font_line_height(font)) / 2,
                         ALLEGRO_ALIGN_CENTRE, "Opening...");
        return;
    }
    // The widget may have changed size since the last draw, so a fitted zoom is renewed before the
    // rectangle is taken.
    if (dev.fit)
        dev.zoom = loupe_fit_zoom();
    if (dev.zoom != dev.status_zoom)
        develop_refresh_status();
    int cx, cy, cw, ch;
    // The clip in force is saved here and put back at the end, so later widgets are not cut to the
    // loupe.
    al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
    clip_to(x, y, x + f.w, y + f.h);
    loupe_picture_rect(&f.left, &f.top, &f.W, &f.H);

    picture(f);
    if (dev.clip_warning && dev.clip_overlay && !dev.before)
        draw_scaled(dev.clip_overlay, f.left, f.top, f.W, f.H);
    bool side = false;
    if (dev.split && !dev.before && !dev.crop_mode) {
        // Without any before picture the comparison is left out.
        ALLEGRO_BITMAP *before = before_picture(app);
        side = before && dev.split == 2;
        if (side)
            side_by_side(f, before, font);
        else if (before && dev.split == 1)
            split_line(f, before, font);
    }
    // Side by side the pictures do not lie in the frame's rectangle, so tool marks placed by it
    // would miss them.
    if (!side) {
        log_rect(f);
        // The map is prepared once and shared by the tools below instead of being built for each
        // point.
        f.mapped = loupe_map_init(&f.map, &dev.params);
        if (dev.crop_mode)
            crop_frame(f);
        if (dev.local_mode)
            local_corrections(f);
        if (dev.region_mode && !dev.before)
            regions(f);
        if (dev.guide_mode && !dev.before)
            guides(f);
        if (dev.level_drag) {
            const float *l = dev.level_line;
            al_draw_line(l[0], l[1], l[2], l[3], rgba(0, 0, 0, 140), 3 * f.s);
            al_draw_line(l[0], l[1], l[2], l[3], yellow(), 1.5f * f.s);
        }
        if (!dev.crop_mode && !dev.local_mode && !dev.region_mode && !dev.before)
            mark_outlines(f);
    }
    // The 8 is the padding split_label adds: a 92 wide text in an 800 wide widget makes a box of
    // 100 that starts 350 in. Being drawn last, the message lies on top.
    if (font && dev.flash[0] && develop_now(app) < dev.flash_until)
        split_label(font, 0, dev.flash, x + (f.w - (al_get_text_width(font, dev.flash) + 8)) / 2, y + 10 * f.s);
    al_set_clipping_rectangle(cx, cy, cw, ch);
}

void loupe_draw_callback(ORV_GUI_WIDGET *widget, ALLEGRO_FONT *font, void *app, float x, float y)
{
    draw_loupe(widget, font, (APP_STATE *)app, x, y);
}

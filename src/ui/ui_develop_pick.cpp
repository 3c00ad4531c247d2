/* Colour picks on the loupe: the white-balance picker, which makes the
   clicked spot of the base image neutral; the plug-in and region picks,
   which read the colour shown; and the ending of every pick. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "edit/wb_temp.h"
#include "pipe/pipe_develop_edit.h"
#include "pipe/st_region.h"
#include "plugin/plugin_host.h"
#include "ui/ui_develop.h"
#include "ui/ui_develop_private.h"
#include "ui/ui_loupe.h"

namespace {

// Turns a press on the loupe into a colour for the edit. The setters arm a pick in the shared view
// state and disarm its rivals; pick_take then sends the next press to the white, plug-in or region
// handler. Each handler averages a small block of pixels, changes a copy of the live edit and
// hands it to ui_develop_set_params. Plug-in and region picks share one callback slot, so one must
// be ended before the other is armed.
const float clipped_at = 0.98f;
const double too_dark = 0.0001;
const int block = 3; /* the 7 x 7 block: offsets -3..+3 */

/* The white pick's answer for source point (sx, sy); the edit changes only
   when the spot gives a white balance. */
void pick_white_at(APP_STATE *app, float sx, float sy)
{
    const PIPE_IMAGE *base = dev.base;
    WB_TEMP_FRAME frame;
    wb_temp_frame(&dev.raw->cam_xyz[0][0], dev.raw->cam_mul, &frame);
    // With a base 2000 wide, sx 0.25 gives px 500 and columns 497 to 503. At sx 1.0 px is 2000,
    // one past the end, and the clamps leave columns 1997 to 1999.
    int px = (int)(base->width * sx), py = (int)(base->height * sy);
    double sum[3] = {0, 0, 0};
    int n = 0, clipped = 0;
    for (int y = std::max(0, py - block); y <= std::min((int)base->height - 1, py + block); y++) {
        for (int x = std::max(0, px - block); x <= std::min((int)base->width - 1, px + block); x++) {
            const float *p = base->rgb + ((size_t)y * base->width + x) * 3;
            sum[0] += p[0], sum[1] += p[1], sum[2] += p[2];
            n++;
            if (p[0] >= clipped_at || p[1] >= clipped_at || p[2] >= clipped_at)
                clipped++;
        }
    }
    if (n == 0)
        return;
    // A clipped channel no longer tells the true ratio. Of a full block's 49 pixels, 25 clipped
    // refuse the spot and 24 still pass.
    if (2 * clipped > n) {
        app_state_set_status(app, "that spot is clipped white; pick a bright grey instead");
        return;
    }
    double r = sum[0] / n, g = sum[1] / n, b = sum[2] / n;
    // This also keeps the divisions by r and b below away from zero.
    if (r < too_dark || g < too_dark || b < too_dark) {
        app_state_set_status(app, "that spot is too dark to read a colour from");
        return;
    }
    // Green keeps its as-shot gain, and red and blue are scaled to meet it. With an as-shot red of
    // 2.0, r 0.40 and g 0.30, red becomes 1.5, which brings r down to 0.30.
    float multipliers[3] = {(float)(frame.as_shot[0] * g / r), frame.as_shot[1], (float)(frame.as_shot[2] * g / b)};
    float out[2];
    if (wb_temp_estimate(&frame, multipliers, out) != 0) {
        app_state_set_status(app, "no white balance matches that spot");
        return;
    }
    if (dev.open) {
        EDIT_PARAMS edit = dev.params;
        edit.temperature = out[0];
        edit.tint = out[1];
        ui_develop_set_params(app, &edit, 0);
    }
    char text[96];
    snprintf(text, sizeof text, "white balance picked: %.0f K, tint %.1f", dev.params.temperature, dev.params.tint);
    app_state_set_status(app, text);
}

float srgb_encode(float v)
{
    // Written as a negation so that NaN gives 0 too.
    if (!(v > 0))
        return 0;
    if (v > 1)
        return 1;
    return v <= 0.0031308f ? v * 12.92f : 1.055f * powf(v, 1 / 2.4f) - 0.055f;
}

void pick_plugin_at(APP_STATE *app, float x, float y)
{
    float rgb[3];
    if (!sample_shown(app, rgb, x, y))
        return; // the pick stays on
    // The sample is linear, while the plug-in's colour is stored sRGB-encoded: 0.18 becomes about
    // 0.46.
    for (float &v : rgb)
        v = srgb_encode(v);
    EDIT_PARAMS edit = dev.params;
    // The slot belongs to the local copy, so the early endings below leave the live edit as it
    // was.
    int slot = edit_params_instance_slot(&edit, dev.pick_plugin, dev.pick_instance);
    if (slot < 0) {
        app_state_set_status(app, "this photograph already uses as many plugins as it can");
        end_plugin_pick(app);
        return;
    }
    EDIT_PLUGIN &instance = edit.plugins[slot];
    instance.enabled = 1;
    plugin_host_fill_defaults(&instance);
    // The setter refuses only negative indexes; the upper bound is checked here, against the
    // instance itself.
    if (dev.pick_colour < 0 || dev.pick_colour >= instance.nb_colors) {
        end_plugin_pick(app);
        return;
    }
    float *colour = instance.colors[dev.pick_colour];
    colour[0] = rgb[0], colour[1] = rgb[1], colour[2] = rgb[2];
    // A fourth component that is zero, negative or NaN becomes 1; a positive one is kept.
    if (!(colour[3] > 0))
        colour[3] = 1;
    // The pick is cleared by hand because end_plugin_pick would run the callback before the new
    // colour is in the edit. Clearing it before the set also stops render_edit from leaving the
    // instance out of the next render.
    void (*done)(APP_STATE *) = dev.pick_done;
    dev.pick_plugin[0] = 0;
    dev.pick_done = nullptr;
    if (dev.open)
        ui_develop_set_params(app, &edit, 15);
    if (done)
        done(app);
    char text[64];
    snprintf(text, sizeof text, "colour picked: #%02X%02X%02X", (unsigned)(rgb[0] * 255 + 0.5f),
             (unsigned)(rgb[1] * 255 + 0.5f), (unsigned)(rgb[2] * 255 + 0.5f));
    app_state_set_status(app, text);
}

void pick_region_at(APP_STATE *app, float x, float y)
{
    int index = dev.pick_region_index;
    // The number of regions may have changed since the pick was armed.
    if (index < 0 || index >= dev.params.nb_regions) {
        end_region_pick(app);
        return;
    }
    float rgb[3], lab[3];
    if (!sample_shown(app, rgb, x, y))
        return;
    st_region_oklab(rgb, lab);
    EDIT_PARAMS edit = dev.params;
    edit.regions[index].has_colour_range = 1;
    for (int i = 0; i < 3; i++)
        edit.regions[index].colour_range[i] = lab[i];
    // Ending first lets render_edit show the region again when the new edit is set. The callback
    // therefore runs before the range is in the live edit.
    end_region_pick(app);
    if (dev.open)
        ui_develop_set_params(app, &edit, 23);
    char text[128];
    snprintf(text, sizeof text, "region %d limited to the colour picked (lightness %.0f%%); Colour range widens it",
             index + 1, lab[0] * 100);
    app_state_set_status(app, text);
}

// Callers clear their pick first, or this render would still leave out the plug-in or region being
// picked for. A null app skips the render but not the callback.
void end_with(APP_STATE *app, void (*done)(APP_STATE *))
{
    if (app && dev.open && dev.raw)
        develop_render_soon(app, 1);
    if (done)
        done(app);
}

} // namespace

void end_plugin_pick(APP_STATE *app)
{
    // Without this test, ending an idle plug-in pick would take the callback of a region pick.
    if (!dev.pick_plugin[0])
        return;
    dev.pick_plugin[0] = 0;
    void (*done)(APP_STATE *) = dev.pick_done;
    // Emptied before the call, so a callback that arms a new pick keeps its own.
    dev.pick_done = nullptr;
    end_with(app, done);
}

void end_region_pick(APP_STATE *app)
{
    if (!dev.pick_region)
        return;
    dev.pick_region = 0;
    void (*done)(APP_STATE *) = dev.pick_done;
    dev.pick_done = nullptr;
    end_with(app, done);
}

// Develops the preview anew under the render's edit, in which the plug-in or region being picked
// for is switched off, so its own effect does not colour the sample. On failure rgb is left
// unwritten.
int sample_shown(APP_STATE *app, float rgb[3], float x, float y)
{
    float u, v;
    if (!loupe_picture_point(x, y, &u, &v))
        return 0;
    int own = 0, status = 0;
    const EDIT_PARAMS *edit = develop_render_edit(&own);
    PIPE_IMAGE *image = dev.raw && dev.proxy ? pipe_develop_edit(dev.raw, dev.proxy, edit, &status) : nullptr;
    if (!image) {
        app_state_set_status(app, "the colour could not be read");
        return 0;
    }
    int w = (int)image->width, h = (int)image->height;
    // The block grows with the preview: a width of 1600 gives r 4, a 9 x 9 block, and widths below
    // 800 give 3 x 3.
    int px = (int)(u * w), py = (int)(v * h), r = w < 400 ? 1 : w / 400;
    double sum[3] = {0, 0, 0};
    int n = 0;
    for (int yy = std::max(0, py - r); yy <= std::min(h - 1, py + r); yy++) {
        for (int xx = std::max(0, px - r); xx <= std::min(w - 1, px + r); xx++) {
            const float *p = image->rgb + ((size_t)yy * w + xx) * 3;
            sum[0] += p[0], sum[1] += p[1], sum[2] += p[2];
            n++;
        }
    }
    pipe_image_free(&image);
    if (n == 0)
        return 0;
    for (int i = 0; i < 3; i++)
        rgb[i] = (float)(sum[i] / n);
    return 1;
}

int pick_take(APP_STATE *app, int button, float x, float y, bool inside)
{
    if (button != 1 || !inside)
        return 0;
    if (!dev.pick_white) {
        if (dev.pick_plugin[0])
            pick_plugin_at(app, x, y);
        else if (dev.pick_region)
            pick_region_at(app, x, y);
        else
            return 0;
        develop_mark_dirty(app);
        return 1;
    }
    // Cleared before the checks, so a click off the picture ends the white pick too.
    dev.pick_white = 0; // one click, one pick
    develop_mark_dirty(app);
    float sx, sy;
    if (!dev.raw || !dev.base || !dev.base->rgb || !pointer_to_source(&sx, &sy, x, y))
        return 1;
    pick_white_at(app, sx, sy);
    return 1;
}

extern "C" void ui_develop_set_pick_white(APP_STATE *app, int on)
{
    if (on && dev.open && dev.raw) {
        dev.pick_white = 1;
        dev.level_mode = dev.level_drag = 0;
        // Runs the callback of whichever pick this replaces.
        end_plugin_pick(app);
        end_region_pick(app);
    } else {
        dev.pick_white = 0;
    }
    develop_mark_dirty(app);
}

extern "C" void ui_develop_pick_plugin_colour(APP_STATE *app, const char *plugin, int colour,
                                              void (*done)(APP_STATE *))
{
    // Done before the arguments are checked, so a call with no plug-in name simply cancels.
    end_plugin_pick(app);
    end_region_pick(app);
    if (!plugin || !plugin[0] || !dev.open || colour < 0)
        return;
    dev.pick_white = 0;
    dev.level_mode = dev.level_drag = 0;
    snprintf(dev.pick_plugin, sizeof dev.pick_plugin, "%.31s", plugin);
    dev.pick_colour = colour;
    dev.pick_instance = 0;
    dev.pick_done = done;
    if (app && dev.raw)
        develop_render_soon(app, 1);
    develop_mark_dirty(app);
}

extern "C" void ui_develop_pick_plugin_instance(APP_STATE *app, int instance)
{
    if (!dev.pick_plugin[0] || instance < 0)
        return;
    // Another instance is now the one left out, hence the new render.
    dev.pick_instance = instance;
    if (app && dev.open && dev.raw)
        develop_render_soon(app, 1);
}

extern "C" int ui_develop_picking_plugin_colour(const char *plugin, int colour)
{
    if (!dev.pick_plugin[0])
        return 0;
    // A null plug-in asks about any plug-in pick; below, a negative colour matches any colour.
    if (!plugin)
        return 1;
    return strcmp(plugin, dev.pick_plugin) == 0 && (colour < 0 || colour == dev.pick_colour) ? 1 : 0;
}

extern "C" int ui_develop_picking_plugin_instance(void)
{
    return dev.pick_plugin[0] ? dev.pick_instance : -1;
}

extern "C" void ui_develop_pick_region_colour(APP_STATE *app, int region, void (*done)(APP_STATE *))
{
    end_region_pick(app);
    if (!dev.open || region < 0 || region >= dev.params.nb_regions)
        return;
    // Only reached for a valid region, so a refused call leaves a plug-in or white pick on.
    end_plugin_pick(app);
    dev.pick_white = 0;
    dev.level_mode = dev.level_drag = 0;
    dev.pick_region = 1;
    dev.pick_region_index = region;
    dev.pick_done = done;
    if (app && dev.raw)
        develop_render_soon(app, 1);
    develop_mark_dirty(app);
}

extern "C" int ui_develop_picking_region_colour(void)
{
    return dev.pick_region;
}

extern "C" int ui_develop_pick_white_mode(void)
{
    return dev.pick_white;
}

extern "C" int ui_develop_cancel_pick(APP_STATE *app)
{
    // Read first, since the endings clear these fields.
    bool any = dev.pick_white || dev.pick_plugin[0] || dev.pick_region;
    dev.pick_white = 0;
    end_plugin_pick(app);
    end_region_pick(app);
    if (any)
        develop_mark_dirty(app);
    return any ? 1 : 0;
}

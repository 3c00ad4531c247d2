/* Colour picks on the loupe: the white-balance picker, which makes the
   clicked spot of the base image neutral, and the ending of every pick. */
#include <math.h>
#include <stdio.h>

#include <algorithm>

#include "edit/wb_temp.h"
#include "ui/ui_develop.h"
#include "ui/ui_develop_private.h"
#include "ui/ui_loupe.h"

namespace {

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
    if (2 * clipped > n) {
        app_state_set_status(app, "that spot is clipped white; pick a bright grey instead");
        return;
    }
    double r = sum[0] / n, g = sum[1] / n, b = sum[2] / n;
    if (r < too_dark || g < too_dark || b < too_dark) {
        app_state_set_status(app, "that spot is too dark to read a colour from");
        return;
    }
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
    if (!dev.pick_plugin[0])
        return;
    dev.pick_plugin[0] = 0;
    void (*done)(APP_STATE *) = dev.pick_done;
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

int pick_take(APP_STATE *app, int button, float x, float y, bool inside)
{
    if (!dev.pick_white || button != 1 || !inside)
        return 0;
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
        end_plugin_pick(app);
        end_region_pick(app);
    } else {
        dev.pick_white = 0;
    }
    develop_mark_dirty(app);
}

extern "C" int ui_develop_pick_white_mode(void)
{
    return dev.pick_white;
}

extern "C" int ui_develop_cancel_pick(APP_STATE *app)
{
    bool any = dev.pick_white || dev.pick_plugin[0] || dev.pick_region;
    dev.pick_white = 0;
    end_plugin_pick(app);
    end_region_pick(app);
    if (any)
        develop_mark_dirty(app);
    return any ? 1 : 0;
}

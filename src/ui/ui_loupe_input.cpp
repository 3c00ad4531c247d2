/* The loupe's pointer and keys: the order in which the on-photograph tools
   are offered an event, the split line's drag, panning, wheel and key
   zoom, the context menu, and the pointer shape over the photograph. */
#include <math.h>

#include <algorithm>

#include "input/shortcuts.h"
#include "app/app_state.h"
#include "ui/ui_gridmenu.h"
#include "ui/ui_develop.h"
#include "ui/ui_develop_private.h"
#include "ui/ui_loupe.h"

namespace {

// These numbers go to shortcut_test together with app->shortcuts, so they have to agree with the
// action numbering used there.
enum { action_zoom_fit = 54, action_zoom_actual = 55, action_zoom_in = 56, action_zoom_out = 57 };

const float key_step = 1.2f, wheel_step = 1.2f;
const float split_grab = 6.0f; /* pixels either side of the split line */

// One event reduced to what the tools need. For a key or other non-pointer event only type is
// filled in, so the press, release and motion tests below fail without a separate check.
struct Pointer {
    int type;
    float x, y;
    int dz;
    int button;
    bool inside;
};

bool is_press(const Pointer &p)
{
    return p.type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN;
}

bool is_release(const Pointer &p)
{
    return p.type == ALLEGRO_EVENT_MOUSE_BUTTON_UP;
}

// Allegro reports wheel turns as axes events too, so a true result can mean movement, a wheel step
// or both; dz tells them apart.
bool is_motion(const Pointer &p)
{
    return p.type == ALLEGRO_EVENT_MOUSE_AXES;
}

bool split_line_shown(void)
{
    return dev.split == 1 && !dev.before && !dev.crop_mode;
}

/* The split comparison: side by side swallows presses, the line drags. */
bool comparison_takes(APP_STATE *app, const Pointer &p)
{
    if (!dev.split || dev.before || dev.crop_mode)
        return false;
    // Only presses and releases are swallowed side by side. A wheel turn falls through and can
    // still zoom in gestures_take.
    if (dev.split == 2)
        return (is_press(p) || is_release(p)) && p.inside;
    float left, top, W, H;
    // The width is a divisor below, and the negated test turns away NaN as well as zero.
    if (!loupe_picture_rect(&left, &top, &W, &H) || !(W > 0))
        return false;
    if (dev.split_drag) {
        if (is_motion(p)) {
            // The line is kept as a fraction of the picture's width, so it survives zoom and pan.
            // With left 100 and W 800, x = 500 gives 0.5 and x = 950 is held at 1. There is no
            // inside test, so a drag goes on beyond the picture.
            dev.split_pos = std::clamp((p.x - left) / W, 0.0f, 1.0f);
            develop_mark_dirty(app);
            return true;
        }
        if (is_release(p)) {
            dev.split_drag = 0;
            return true;
        }
        return false;
    }
    float line = left + W * dev.split_pos;
    if (is_press(p) && p.button == 1 && p.inside && fabsf(p.x - line) <= split_grab * loupe_scale(app)) {
        dev.split_drag = 1;
        return true;
    }
    return false;
}

// Scales the zoom about a window point: the wheel passes the pointer, the keys the middle of the
// view.
void zoom_by(APP_STATE *app, float factor, float x, float y)
{
    set_zoom_at(app, dev.zoom * factor, x, y);
    develop_refresh_status();
    develop_mark_dirty(app);
}

// Runs last in the handler, so a left press starts a pan only when no tool has claimed it. The pan
// then lives in dev.panning until button 1 is released.
bool gestures_take(APP_STATE *app, const Pointer &p)
{
    if (is_motion(p)) {
        if (dev.panning) {
            // Pointer travel is in screen pixels and the centre in photograph units, hence the
            // division: at zoom 2, moving 10 pixels right shifts the centre 5 units left.
            dev.centre_x -= (p.x - dev.pan_last_x) / dev.zoom;
            dev.centre_y -= (p.y - dev.pan_last_y) / dev.zoom;
            dev.pan_last_x = p.x, dev.pan_last_y = p.y;
            // The clamp comes before the scrollbars are placed so that they show the corrected
            // centre. pan_last follows the pointer even when the centre is held at an edge, so
            // turning back moves the picture at once.
            loupe_clamp_centre();
            place_scrollbars(app);
            develop_mark_dirty(app);
            return true;
        }
        if (p.dz != 0 && p.inside) {
            // Several wheel steps in one event multiply: dz = 2 gives 1.44, dz = -1 about 0.83.
            zoom_by(app, powf(wheel_step, (float)p.dz), p.x, p.y);
            return true;
        }
        return false;
    }
    if (is_press(p) && p.inside && p.button == 2 && !dev.crop_mode) {
        ui_gridmenu_open_loupe(app, p.x, p.y);
        return true;
    }
    if (is_press(p) && p.inside && p.button == 1) {
        dev.panning = 1;
        dev.pan_last_x = p.x, dev.pan_last_y = p.y;
        return true;
    }
    // No inside test here: a pan has to end even when the button comes up outside the loupe.
    if (is_release(p) && p.button == 1 && dev.panning) {
        dev.panning = 0;
        return true;
    }
    return false;
}

bool keys_take(APP_STATE *app, const ALLEGRO_EVENT *event)
{
    const SHORTCUTS *keys = &app->shortcuts;
    float cx = dev.view_x + dev.view_w * 0.5f, cy = dev.view_y + dev.view_h * 0.5f;
    if (shortcut_test(keys, action_zoom_fit, event)) {
        ui_develop_zoom_fit(app);
    } else if (shortcut_test(keys, action_zoom_actual, event)) {
        ui_develop_zoom_actual(app);
    } else if (shortcut_test(keys, action_zoom_in, event)) {
        zoom_by(app, key_step, cx, cy);
    } else if (shortcut_test(keys, action_zoom_out, event)) {
        zoom_by(app, 1.0f / key_step, cx, cy);
    } else {
        return false;
    }
    return true;
}

} // namespace

extern "C" int ui_develop_handle_event(APP_STATE *app, const ALLEGRO_EVENT *event)
{
    if (!app || !event)
        return 0;
    bool pointer = event->type == ALLEGRO_EVENT_MOUSE_AXES || event->type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN ||
                   event->type == ALLEGRO_EVENT_MOUSE_BUTTON_UP;
    Pointer p = {(int)event->type, 0, 0, 0, 0, false};
    if (pointer) {
        p.x = (float)event->mouse.x, p.y = (float)event->mouse.y;
        p.dz = event->mouse.dz;
        p.button = (int)event->mouse.button;
        p.inside = loupe_inside(p.x, p.y);
    }
    // With the loupe hidden events are left to others, but the release still ends a pan, which
    // would otherwise resume with the button up when the loupe returns.
    if (!dev.shown) {
        if (is_release(p) && p.button == 1)
            dev.panning = 0;
        return 0;
    }
    // A pure motion elsewhere in the window must not cost a render.
    if (!(is_motion(p) && p.dz == 0 && !p.inside))
        loupe_owed_render();
    // Looked at again because the render just above may have changed what is shown.
    if (!dev.shown)
        return 0;
    // From here the first taker ends the search, so the order of these tests is the tools'
    // priority; moving one changes which tool wins a press that two could use.
    if (pointer && comparison_takes(app, p))
        return 1;
    if (pointer && level_take(app, p.type, p.button, p.x, p.y, p.inside))
        return 1;
    if (pointer && handle_guide_event(app, event))
        return 1;
    if (is_press(p) && pick_take(app, p.button, p.x, p.y, p.inside))
        return 1;
    if (pointer && local_tool_take(app, p.type, p.button, p.x, p.y, p.inside))
        return 1;
    if (pointer && region_tool_take(app, p.type, p.button, p.x, p.y, p.inside))
        return 1;
    if (pointer && crop_tool_take(app, p.type, p.button, p.x, p.y, p.inside))
        return 1;
    if (pointer && marks_take(app, p.type, p.button, p.x, p.y, p.inside))
        return 1;
    if (event->type == ALLEGRO_EVENT_KEY_CHAR)
        return keys_take(app, event) ? 1 : 0;
    return pointer && gestures_take(app, p) ? 1 : 0;
}

// Returns a pointer shape number, 0 for the plain one. The tests follow the event order above,
// split line first, so the shape matches the tool that would get the press.
extern "C" int ui_develop_cursor_at(float x, float y)
{
    float left, top, W, H;
    if (!loupe_picture_rect(&left, &top, &W, &H) || !loupe_inside(x, y) || !(W > 0) || !(H > 0))
        return 0;
    // Not scaled: the grab of a press is, the pointer's hint is not.
    if (split_line_shown() && (dev.split_drag || fabsf(x - (left + W * dev.split_pos)) <= split_grab))
        return 3;
    if (dev.level_mode || dev.guide_mode)
        return 2;
    if (dev.pick_white || dev.pick_plugin[0] || dev.pick_region) {
        // Position as a fraction of the picture, so the picking shape appears only over the
        // photograph. With left 100 and W 800, x = 50 gives u = -0.0625 and the plain pointer.
        float u = (x - left) / W, v = (y - top) / H;
        return u >= 0 && u <= 1 && v >= 0 && v <= 1 ? 1 : 0;
    }
    if (dev.crop_mode && !dev.local_mode)
        return crop_tool_cursor(x, y, left, top, W, H);
    return 0;
}

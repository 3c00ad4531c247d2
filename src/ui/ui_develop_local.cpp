/* Local corrections and regions on the loupe: the spot tool (place, move,
   move the source, remove), the region tool (markers, handles, the brush),
   their switches and selections, the brush and the mask display. Positions
   kept in the edit are source fractions; distances are measured in pixels
   of the base image, so a spot is round whatever the frame's shape. */
#include <math.h>

#include <algorithm>

#include "ui/ui_develop.h"
#include "ui/ui_develop_private.h"
#include "ui/ui_loupe.h"

namespace {

const float reach = 10.0f; /* screen pixels of the scale around a handle or marker */
// Stand in wherever the stored brush size or flow is zero or less, so a brush that was never set
// still paints.
const float default_size = 0.08f, default_flow = 0.5f;
const int handle_order[6] = {1, 2, 4, 5, 6, 3}; /* a linear middle last: the ends win */

const char *const FULL_BRUSH = "this brush region is full; make another Brush region to paint more";
const char *const FULL_LAYERS = "this photograph has as many corrections as it can hold";

/* Scratch edits, too large for the stack; GUI thread only. */
EDIT_PARAMS work;

// Size of the base image in pixels, and r0, half its shorter side, the unit of every radius here.
// On a 6000 by 4000 base r0 is 2000, so a radius of 0.08 is 160 pixels.
struct Base {
    float bw, bh, r0;
};

bool base_of(Base *b)
{
    // A zero side would make r0 zero, and the handle code divides by it. Callers must give up when
    // this is false.
    if (!dev.base || dev.base->width == 0 || dev.base->height == 0)
        return false;
    b->bw = (float)dev.base->width, b->bh = (float)dev.base->height;
    b->r0 = std::min(b->bw, b->bh) * 0.5f;
    return true;
}

float pixels_between(const Base &b, float ax, float ay, float bx, float by)
{
    // Each axis is scaled by its own side, because equal fractions are unequal lengths: on 6000 by
    // 4000, 0.01 is 60 pixels across but 40 down.
    return hypotf((ax - bx) * b.bw, (ay - by) * b.bh);
}

bool sourced(const EDIT_LAYER &l)
{
    // A source at exactly (0, 0) counts as not set, so it cannot be hit.
    return (l.kind == EDIT_LAYER_HEAL || l.kind == EDIT_LAYER_CLONE) && (l.source_x != 0 || l.source_y != 0);
}

/* The last correction under a source point: drag 1 on its centre, 2 on its
   source; -1 when none. */
int layer_at(const Base &b, float sx, float sy, int *drag)
{
    // Later hits overwrite earlier ones, so the last in the list wins. *drag is written only on a
    // hit.
    int hit = -1;
    for (int i = 0; i < dev.params.nb_layers && i < EDIT_MAX_LAYERS; i++) {
        const EDIT_LAYER &l = dev.params.layers[i];
        float r = l.radius * b.r0;
        // The centre is tested before the source. Where the two circles of one correction overlap,
        // the press therefore moves the spot and not its source.
        if (pixels_between(b, sx, sy, l.x, l.y) <= r)
            hit = i, *drag = 1;
        else if (sourced(l) && pixels_between(b, sx, sy, l.source_x, l.source_y) <= r)
            hit = i, *drag = 2;
    }
    return hit;
}

bool valid_layer(int i)
{
    // Selections are plain indices that outlive changes to the list, so they are checked here
    // before they index it.
    return i >= 0 && i < dev.params.nb_layers;
}

bool valid_region(int i)
{
    return i >= 0 && i < dev.params.nb_regions;
}

void end_drags(void)
{
    // Clears the state only. Callers that end a drag in progress also seal the history.
    dev.local_drag = 0;
    dev.region_drag = 0;
    dev.brush_stroke = 0;
}

void crop_off(APP_STATE *app)
{
    if (!dev.crop_mode)
        return;
    // The guides stay: only another tool took the crop tool's place.
    dev.crop_new = dev.crop_move = dev.crop_edges = 0;
    dev.crop_mode = 0;
    develop_render_soon(app, 1);
    if (app)
        app->relayout = 1;
    develop_refresh_status();
}

void mask_render(APP_STATE *app)
{
    // The mask depends on the tool and selection, so a change of either needs a render only while
    // the mask is on show.
    if (dev.mask_shown && app && dev.raw)
        develop_render_soon(app, 1);
}

int add_spot(APP_STATE *app, float sx, float sy)
{
    EDIT_LAYER layer;
    edit_layer_defaults(&layer, dev.local_kind);
    // A new spot takes its size, feather and opacity from the selected one, so a run of spots
    // keeps one setting.
    if (valid_layer(dev.local_selected)) {
        const EDIT_LAYER &from = dev.params.layers[dev.local_selected];
        layer.radius = from.radius, layer.feather = from.feather, layer.opacity = from.opacity;
    }
    layer.x = sx, layer.y = sy;
    bool with_source = layer.kind == EDIT_LAYER_HEAL || layer.kind == EDIT_LAYER_CLONE;
    if (with_source) {
        // The source starts half the radius value to the right, taken as a fraction of the width.
        // With radius 0.08 on 6000 by 4000 that is 240 pixels, against a circle of 160. Past the
        // right edge it goes left instead: x 0.98 would give 1.02, so the source lands at 0.94.
        float right = sx + layer.radius * 0.5f;
        layer.source_x = right > 1 ? sx - layer.radius * 0.5f : right;
        layer.source_y = sy;
    }
    // The layer is added to a copy, so a full list leaves the edit as it was. The press still
    // counts as taken.
    work = dev.params;
    int at = edit_params_add_layer(&work, &layer);
    if (at < 0) {
        app_state_set_status(app, FULL_LAYERS);
        return 1;
    }
    dev.local_selected = at;
    // The button is still down: the motion that follows pulls the source away from the new spot,
    // or moves the spot itself when its kind has no source.
    dev.local_drag = with_source ? 2 : 1;
    ui_develop_set_params(app, &work, 0);
    return 1;
}

int local_press(APP_STATE *app, int button, float sx, float sy)
{
    Base b;
    if ((button != 1 && button != 2) || !base_of(&b))
        return 0;
    int drag = 0, hit = layer_at(b, sx, sy, &drag);
    if (button == 2) {
        if (hit >= 0) {
            work = dev.params;
            edit_params_remove_layer(&work, hit);
            // After a removal the old index may name another correction, so the selection is
            // dropped.
            dev.local_selected = -1;
            ui_develop_set_params(app, &work, 0);
        }
        // A right press on empty ground is taken too, and changes nothing.
        return 1;
    }
    if (hit >= 0) {
        dev.local_selected = hit;
        dev.local_drag = drag;
        develop_mark_dirty(app);
        return 1;
    }
    return add_spot(app, sx, sy);
}

/* The brush dab spacing in base pixels. */
float dab_spacing(const Base &b)
{
    float size = dev.brush_size > 0 ? dev.brush_size : default_size;
    // Three tenths of the brush radius: with r0 2000 and size 0.08, 48 pixels. The floor of one
    // pixel also keeps the loop in brush_motion moving, since a step of zero would never reach the
    // pointer.
    return std::max(1.0f, b.r0 * size * 0.3f);
}

/* Adds a dab to the selected brush region of `work`; false when full. */
bool dab(float sx, float sy)
{
    // Writes into `work`, so the caller must have copied the edit there and checked that the
    // selected region is a brush.
    EDIT_DAB d;
    d.x = sx, d.y = sy;
    d.radius = dev.brush_size > 0 ? dev.brush_size : default_size;
    // The sign comes from the stroke, 1 for the left button and -1 for the right: a flow of 0.5
    // gives 0.5 or -0.5.
    d.strength = (float)dev.brush_stroke * (dev.brush_flow > 0 ? dev.brush_flow : default_flow);
    return edit_region_add_dab(&work.regions[dev.region_selected], &d) == 0;
}

void brush_full(APP_STATE *app)
{
    app_state_set_status(app, FULL_BRUSH);
    // Ending the stroke stops further motion from trying to paint until the next press.
    dev.brush_stroke = 0;
    ui_develop_seal_history();
}

bool selected_brush(void)
{
    // Validity comes first, because the index may be -1 or past the end.
    return valid_region(dev.region_selected) && dev.params.regions[dev.region_selected].kind == EDIT_REGION_BRUSH;
}

int brush_press(APP_STATE *app, int button, float x, float y, bool inside)
{
    float sx, sy;
    if ((button != 1 && button != 2) || !inside || !screen_to_source(&sx, &sy, x, y))
        return 0;
    // Sealed before the first dab, so the stroke does not join the change made before it.
    ui_develop_seal_history();
    dev.brush_stroke = button == 1 ? 1 : -1;
    dev.brush_last[0] = sx, dev.brush_last[1] = sy;
    work = dev.params;
    // One dab goes down at the press itself, so a click without motion still paints.
    if (!dab(sx, sy)) {
        brush_full(app);
        return 1;
    }
    ui_develop_set_params(app, &work, 23);
    return 1;
}

void brush_motion(APP_STATE *app, float x, float y)
{
    float sx, sy;
    Base b;
    if (!screen_to_source(&sx, &sy, x, y) || !base_of(&b))
        return;
    const float spacing = dab_spacing(b);
    work = dev.params;
    int added = 0;
    // Walks from the last dab towards the pointer in steps of the spacing. With 48 pixels of
    // spacing and a pointer 120 away, dabs land at 48 and 96. The 24 left over are carried to the
    // next motion, because brush_last stays on the last dab, so spacing does not depend on how
    // often events arrive.
    for (float d = pixels_between(b, dev.brush_last[0], dev.brush_last[1], sx, sy); d >= spacing;
         d = pixels_between(b, dev.brush_last[0], dev.brush_last[1], sx, sy)) {
        float t = spacing / d;
        dev.brush_last[0] += (sx - dev.brush_last[0]) * t;
        dev.brush_last[1] += (sy - dev.brush_last[1]) * t;
        if (!dab(dev.brush_last[0], dev.brush_last[1])) {
            // The dabs that did fit in this motion are kept before the stroke is ended.
            if (added)
                ui_develop_set_params(app, &work, 23);
            brush_full(app);
            return;
        }
        added++;
    }
    // A motion shorter than the spacing leaves the edit alone.
    if (added)
        ui_develop_set_params(app, &work, 23);
}

bool near_screen(APP_STATE *app, float x, float y, float sx, float sy)
{
    float hx, hy;
    // Measured on the screen, so the catch distance stays the same at any zoom. A point that
    // cannot be placed on the screen is never near.
    return source_to_screen(&hx, &hy, sx, sy) && hypotf(hx - x, hy - y) <= reach * loupe_scale(app);
}

bool handle_press(APP_STATE *app, float x, float y)
{
    const EDIT_REGION &g = dev.params.regions[dev.region_selected];
    for (int handle : handle_order) {
        float hx, hy, sx, sy;
        // region_handle refuses numbers that do not belong to the region's kind, so one list
        // serves both linear and radial regions.
        if (!region_handle(&g, handle, &hx, &hy) || !near_screen(app, x, y, hx, hy))
            continue;
        // The pointer may be within reach of a handle yet off the picture; the handle's own place
        // then stands in for it.
        if (!screen_to_source(&sx, &sy, x, y))
            sx = hx, sy = hy;
        // The pointer, then both ends, as they were at the press. Moving the whole line works from
        // these.
        float grab[6] = {sx, sy, g.x0, g.y0, g.x1, g.y1};
        std::copy(grab, grab + 6, dev.region_grab);
        dev.region_drag = handle;
        ui_develop_seal_history();
        return true;
    }
    return false;
}

bool marker_press(APP_STATE *app, float x, float y)
{
    int found = -1;
    for (int i = 0; i < dev.params.nb_regions && i < EDIT_MAX_REGIONS; i++) {
        const EDIT_REGION &g = dev.params.regions[i];
        bool drawn = g.kind == EDIT_REGION_LINEAR || g.kind == EDIT_REGION_RADIAL;
        // Linear and radial regions are picked by their first point, brush regions by their first
        // dab. A brush region without dabs has nothing to press, and of several markers in reach
        // the last wins.
        if (drawn && near_screen(app, x, y, g.x0, g.y0))
            found = i;
        else if (g.kind == EDIT_REGION_BRUSH && g.nb_dabs > 0 && near_screen(app, x, y, g.dabs[0].x, g.dabs[0].y))
            found = i;
    }
    if (found < 0)
        return false;
    ui_develop_select_region(app, found);
    return true;
}

void handle_motion(APP_STATE *app, float x, float y)
{
    float sx, sy;
    Base b;
    if (!valid_region(dev.region_selected) || !screen_to_source(&sx, &sy, x, y) || !base_of(&b))
        return;
    work = dev.params;
    EDIT_REGION &g = work.regions[dev.region_selected];
    const float *grab = dev.region_grab;
    // Pointer offset from the region's first point in base pixels, taken before that point can
    // move.
    const float dx = (sx - g.x0) * b.bw, dy = (sy - g.y0) * b.bh;
    switch (dev.region_drag) {
    case 1:
    case 4:
        g.x0 = sx, g.y0 = sy;
        break;
    case 2:
        g.x1 = sx, g.y1 = sy;
        break;
    case 3:
        // Both ends shift by the pointer's travel since the press, so length and slope hold and
        // the line does not jump to the pointer. From 0.50 to 0.55, each end moves 0.05.
        g.x0 = grab[2] + sx - grab[0], g.y0 = grab[3] + sy - grab[1];
        g.x1 = grab[4] + sx - grab[0], g.y1 = grab[5] + sy - grab[1];
        break;
    case 5:
        // One drag sets both the radius and the turn, leaving ry alone. With r0 2000, an offset of
        // 600 across and 800 down gives rx 0.5 and about 53 degrees.
        g.rx = hypotf(dx, dy) / b.r0;
        g.angle = atan2f(dy, dx) * 180.0f / (float)M_PI;
        break;
    case 6: {
        float a = g.angle * (float)M_PI / 180.0f;
        // Only the part of the offset square to the rx axis counts, so sliding along that axis
        // changes nothing. At angle 0 this is the height |dy| alone, and crossing the centre
        // cannot make it negative.
        g.ry = fabsf(dy * cosf(a) - dx * sinf(a)) / b.r0;
        break;
    }
    default:
        return;
    }
    ui_develop_set_params(app, &work, 23);
}

} // namespace

int region_handle(const EDIT_REGION *g, int handle, float *sx, float *sy)
{
    Base b;
    if (!g || !sx || !sy || !base_of(&b))
        return 0;
    // Handles 1 and 2 are the ends of the line and 3 its middle, which is computed and not stored.
    if (g->kind == EDIT_REGION_LINEAR && handle >= 1 && handle <= 3) {
        *sx = handle == 1 ? g->x0 : handle == 2 ? g->x1 : (g->x0 + g->x1) * 0.5f;
        *sy = handle == 1 ? g->y0 : handle == 2 ? g->y1 : (g->y0 + g->y1) * 0.5f;
        return 1;
    }
    if (g->kind != EDIT_REGION_RADIAL || handle < 4 || handle > 6)
        return 0;
    const float a = g->angle * (float)M_PI / 180.0f;
    *sx = g->x0, *sy = g->y0;
    // Undoes the measure in handle_motion: radii become pixels through r0, then fractions through
    // each side. On 6000 by 4000, rx 0.5 at angle 0 is 1000 pixels, so the handle sits 0.167 right
    // of the centre.
    if (handle == 5) {
        *sx += cosf(a) * g->rx * b.r0 / b.bw;
        *sy += sinf(a) * g->rx * b.r0 / b.bh;
    } else if (handle == 6) {
        *sx -= sinf(a) * g->ry * b.r0 / b.bw;
        *sy += cosf(a) * g->ry * b.r0 / b.bh;
    }
    return 1;
}

int local_tool_take(APP_STATE *app, int type, int button, float x, float y, bool inside)
{
    if (!dev.local_mode || !dev.open)
        return 0;
    float sx, sy;
    if (type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN)
        return inside && pointer_to_source(&sx, &sy, x, y) ? local_press(app, button, sx, sy) : 0;
    if (!dev.local_drag)
        return 0;
    // Tested before the position is converted, so a release off the picture still ends the drag.
    if (type == ALLEGRO_EVENT_MOUSE_BUTTON_UP) {
        dev.local_drag = 0;
        ui_develop_seal_history();
        return 1;
    }
    if (type != ALLEGRO_EVENT_MOUSE_AXES || !pointer_to_source(&sx, &sy, x, y))
        return 0;
    // The correction may have gone while the button was down; without this check the index below
    // could be -1.
    if (!valid_layer(dev.local_selected)) {
        dev.local_drag = 0;
        return 0;
    }
    work = dev.params;
    EDIT_LAYER &l = work.layers[dev.local_selected];
    if (dev.local_drag == 2)
        l.source_x = sx, l.source_y = sy;
    else
        l.x = sx, l.y = sy;
    ui_develop_set_params(app, &work, 14);
    return 1;
}

int region_tool_take(APP_STATE *app, int type, int button, float x, float y, bool inside)
{
    if (!dev.region_mode || dev.crop_mode)
        return 0;
    if (type == ALLEGRO_EVENT_MOUSE_AXES) {
        // An x of -1 marks the pointer as off the picture. The motion is noted here but not yet
        // taken; the drag code below decides that.
        dev.pointer_x = inside ? x : -1, dev.pointer_y = y;
        if (selected_brush())
            develop_mark_dirty(app);
    }
    if (!dev.open)
        return 0;
    if (type == ALLEGRO_EVENT_MOUSE_BUTTON_UP) {
        if (!dev.region_drag && !dev.brush_stroke)
            return 0;
        end_drags();
        ui_develop_seal_history();
        return 1;
    }
    if (type == ALLEGRO_EVENT_MOUSE_AXES) {
        if (dev.region_drag) {
            handle_motion(app, x, y);
            return 1;
        }
        if (dev.brush_stroke && selected_brush()) {
            brush_motion(app, x, y);
            return 1;
        }
        return 0;
    }
    if (type != ALLEGRO_EVENT_MOUSE_BUTTON_DOWN)
        return 0;
    // While a brush region is selected a press paints, and handles and markers are not tried.
    if (selected_brush())
        return brush_press(app, button, x, y, inside);
    if (button != 1 || !inside)
        return 0;
    // Handles go before markers because a region's marker sits on its own first handle: the first
    // press selects the region, the next one drags it.
    if (valid_region(dev.region_selected) && handle_press(app, x, y))
        return 1;
    return marker_press(app, x, y) ? 1 : 0;
}

void local_tools_off(APP_STATE *app)
{
    // A kind of -1 is out of range, so the last kind chosen is kept for next time.
    ui_develop_set_local_mode(app, 0, -1);
    ui_develop_set_region_mode(app, 0);
}

extern "C" void ui_develop_set_local_mode(APP_STATE *app, int on, int kind)
{
    const int was = dev.local_mode;
    dev.local_mode = on ? 1 : 0;
    if (kind >= EDIT_LAYER_SPOT && kind <= EDIT_LAYER_REDEYE)
        dev.local_kind = kind;
    if (on) {
        // The spot, region and crop tools share the pointer, so turning one on puts the others
        // away.
        if (dev.region_mode) {
            dev.region_mode = 0;
            dev.region_selected = -1;
            end_drags();
        }
        crop_off(app);
    } else {
        dev.local_selected = -1;
        dev.local_drag = 0;
    }
    if (was != dev.local_mode)
        mask_render(app);
    develop_mark_dirty(app);
}

extern "C" int ui_develop_local_mode(void)
{
    return dev.local_mode;
}

extern "C" void ui_develop_set_region_mode(APP_STATE *app, int on)
{
    const int was = dev.region_mode;
    dev.region_mode = on ? 1 : 0;
    if (on) {
        dev.local_mode = 0;
        dev.local_selected = -1;
        dev.local_drag = 0;
        crop_off(app);
    } else {
        // Once the mode is off region_tool_take ignores the release, so a drag or stroke in
        // progress has to be sealed here.
        if (dev.brush_stroke || dev.region_drag)
            ui_develop_seal_history();
        end_drags();
        dev.region_selected = -1;
    }
    if (was != dev.region_mode)
        mask_render(app);
    develop_mark_dirty(app);
}

extern "C" int ui_develop_region_mode(void)
{
    return dev.region_mode;
}

extern "C" int ui_develop_selected_region(void)
{
    // Reading also repairs: an index that no longer fits the list is stored back as -1.
    if (!valid_region(dev.region_selected))
        dev.region_selected = -1;
    return dev.region_selected;
}

extern "C" void ui_develop_select_region(APP_STATE *app, int region)
{
    const int was = dev.region_selected;
    // An invalid index clears the selection. Without an app the selection still changes, but
    // nothing is redrawn.
    dev.region_selected = valid_region(region) ? region : -1;
    if (!app)
        return;
    if (dev.region_selected != was && dev.region_mode)
        mask_render(app);
    develop_mark_dirty(app);
}

extern "C" int ui_develop_selected_layer(void)
{
    if (!valid_layer(dev.local_selected))
        dev.local_selected = -1;
    return dev.local_selected;
}

extern "C" void ui_develop_select_layer(APP_STATE *app, int layer)
{
    dev.local_selected = valid_layer(layer) ? layer : -1;
    if (app)
        develop_mark_dirty(app);
}

extern "C" void ui_develop_set_brush(float size, float flow)
{
    // Zero or less leaves that setting as it was, so either can be changed alone.
    if (size > 0)
        dev.brush_size = std::min(size, 2.0f);
    if (flow > 0)
        dev.brush_flow = std::min(flow, 1.0f);
}

extern "C" void ui_develop_brush(float *size, float *flow)
{
    if (size)
        *size = dev.brush_size > 0 ? dev.brush_size : default_size;
    if (flow)
        *flow = dev.brush_flow > 0 ? dev.brush_flow : default_flow;
}

extern "C" int ui_develop_show_mask(APP_STATE *app, int on)
{
    const int want = on ? 1 : 0;
    if (want != dev.mask_shown) {
        dev.mask_shown = want;
        // Without an open photograph the switch is still remembered, and only the render is left
        // out.
        if (app && dev.open && dev.raw)
            develop_render_soon(app, 1);
        develop_mark_dirty(app);
    }
    return dev.mask_shown;
}

extern "C" int ui_develop_mask_shown(void)
{
    return dev.mask_shown;
}

extern "C" int ui_develop_region_handle(int handle, float *x, float *y)
{
    float sx, sy;
    if (!x || !y || !valid_region(dev.region_selected) ||
        !region_handle(&dev.params.regions[dev.region_selected], handle, &sx, &sy))
        return 0;
    // Reports the handle in screen coordinates, or 0 when the selected region has no such handle.
    return source_to_screen(x, y, sx, sy);
}

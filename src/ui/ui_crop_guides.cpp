/* Guides and automatic upright: lines the user draws along what should be
   plumb or level, or the photograph's own straight edges, fitted by the
   geometry stage into straightening and both perspectives. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include "pipe/st_upright.h"
#include "ui/ui_develop.h"
#include "ui/ui_develop_private.h"
#include "ui/ui_loupe.h"

namespace {

// Turns lines along the photograph's edges into a geometry correction. A left drag in guide mode
// goes through handle_guide_event to add_guide, which converts the line from screen to photograph
// coordinates and stores it in dev; fit_guides then fits all stored guides together and hands the
// new parameters to ui_develop_set_params. A right press removes the nearest guide and refits the
// rest. ui_develop_auto_upright ends in the same call, but takes its lines from edges detected in
// dev.base and leaves the guides alone.
const float guide_shortest = 20.0f; /* design pixels */
const float guide_reach = 8.0f;     /* design pixels from a guide a right press removes it */
const float disagreement = 0.5f;    /* degrees of tilt left that are worth a word */
// Both the size of the segment array and the limit given to the detector, so the two must stay
// equal.
const int upright_room = 256;

// Callers read dev.raw->flip and the size of dev.base straight after this test, so both pointers
// must be covered here.
bool photo_open(void)
{
    return dev.open && dev.raw && dev.base && dev.base->width > 0 && dev.base->height > 0;
}

float segment_distance(const float l[4], float x, float y)
{
    float dx = l[2] - l[0], dy = l[3] - l[1], len2 = dx * dx + dy * dy;
    // t is the nearest point's place along the segment, held to its ends: from (0,0)-(10,0) to
    // (13,4), t is 1.3, becomes 1, and the distance is 5. A segment of no length uses its first
    // point and avoids dividing by zero.
    float t = len2 > 0 ? std::clamp(((x - l[0]) * dx + (y - l[1]) * dy) / len2, 0.0f, 1.0f) : 0.0f;
    return hypotf(l[0] + t * dx - x, l[1] + t * dy - y);
}

// Closes the gap and keeps the order, so index 0 remains the oldest guide, as add_guide expects.
// The index must be that of a stored guide.
void drop_guide(int index)
{
    for (int i = index; i + 1 < dev.guide_count; i++)
        dev.guides[i] = dev.guides[i + 1];
    dev.guide_count--;
}

void remove_nearest(APP_STATE *app, float x, float y)
{
    GEOMETRY_MAP map;
    if (!dev.open || !guide_map(&map))
        return;
    const float reach = guide_reach * loupe_scale(app);
    float best = 0;
    int found = -1;
    for (int i = 0; i < std::min(dev.guide_count, 4); i++) {
        float l[4];
        if (!guide_on_screen(&map, &dev.guides[i], l))
            continue;
        // Measured on screen, so the reach stays the same at any zoom. Of two equally near guides
        // the earlier one goes.
        float d = segment_distance(l, x, y);
        if (d <= reach && (found < 0 || d < best))
            best = d, found = i;
    }
    if (found < 0)
        return;
    drop_guide(found);
    // With no guide left there is nothing to fit, and the parameters stay as the last fit set
    // them.
    if (dev.guide_count > 0)
        fit_guides(app);
    else
        app_state_set_status(app, "guide removed; the correction is kept");
    develop_mark_dirty(app);
}

void add_guide(APP_STATE *app)
{
    const float *l = dev.guide_line;
    float dx = l[2] - l[0], dy = l[3] - l[1], s = loupe_scale(app);
    // Compares squared lengths. At scale 2 the limit is 40 pixels, so a line of 30 by 20 (1300
    // against 1600) is refused.
    if (dx * dx + dy * dy < guide_shortest * guide_shortest * s * s) {
        app_state_set_status(app, "draw a longer guide along something that should be upright or level");
        return;
    }
    float left, top, W, H;
    GEOMETRY_MAP map;
    if (!dev.open || !dev.shown || !loupe_picture_rect(&left, &top, &W, &H) || !(W > 0) || !(H > 0) ||
        !guide_map(&map))
        return;
    DEVELOP_GUIDE g;
    // The ends become fractions of the drawn picture before mapping: with left = 100 and W = 800,
    // x = 300 gives 0.25. Stored this way, a guide doesn't depend on zoom or pan.
    st_geometry_map_forward(&map, (l[0] - left) / W, (l[1] - top) / H, &g.line[0], &g.line[1]);
    st_geometry_map_forward(&map, (l[2] - left) / W, (l[3] - top) / H, &g.line[2], &g.line[3]);
    // The direction on screen decides: 10 across and 200 down gives 1, for upright; an exact
    // diagonal counts as level, 0.
    g.kind = fabsf(dx) < fabsf(dy) ? 1 : 0;
    if (dev.guide_count >= 4) // the oldest makes room
        drop_guide(0);
    dev.guides[dev.guide_count++] = g;
    fit_guides(app);
}

void say_no_edges(APP_STATE *app)
{
    app_state_set_status(app, "no straight edges found to level or upright the photograph by");
}

} // namespace

bool guide_map(GEOMETRY_MAP *map)
{
    // A copy, so that leaving out the crop doesn't touch the real parameters.
    EDIT_PARAMS edit = dev.params;
    if (dev.crop_mode) // the loupe shows the whole frame while cropping
        edit.crop = EDIT_CROP{0, 0, 0, 0};
    return loupe_map_init(map, &edit);
}

bool guide_on_screen(const GEOMETRY_MAP *map, const DEVELOP_GUIDE *guide, float out[4])
{
    // If the second end fails, the first is already written, so `out` counts only when the result
    // is true.
    return loupe_map_to_screen(map, guide->line[0], guide->line[1], &out[0], &out[1]) &&
           loupe_map_to_screen(map, guide->line[2], guide->line[3], &out[2], &out[3]);
}

int handle_guide_event(APP_STATE *app, const ALLEGRO_EVENT *event)
{
    if (!dev.guide_mode || !event)
        return 0;
    const ALLEGRO_EVENT_TYPE type = event->type;
    float x = (float)event->mouse.x, y = (float)event->mouse.y;
    if (type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN) {
        // Presses outside the loupe are reported as unused, so other handlers can have them.
        if (!loupe_inside(x, y))
            return 0;
        if (event->mouse.button == 1) {
            line_start(dev.guide_line, &dev.guide_drawing, x, y);
            return 1;
        }
        if (event->mouse.button == 2) {
            remove_nearest(app, x, y);
            return 1;
        }
        return 0;
    }
    int step = line_follow(app, dev.guide_line, &dev.guide_drawing, (int)type, x, y);
    // A step of 2 marks a finished line; any other non-zero step only means that the event was
    // used.
    if (step == 2)
        add_guide(app);
    return step ? 1 : 0;
}

void fit_guides(APP_STATE *app)
{
    const int n = std::min(dev.guide_count, 4);
    if (!photo_open() || n < 1)
        return;
    LINE_SEGMENT lines[4];
    for (int i = 0; i < n; i++) {
        const float *l = dev.guides[i].line;
        lines[i] = LINE_SEGMENT{l[0], l[1], l[2], l[3], dev.guides[i].kind};
    }
    // The fit works on a copy, so a refused set of guides leaves the photograph's parameters
    // unchanged.
    EDIT_PARAMS edit = dev.params;
    float measure = st_geometry_fit_guides(&edit, dev.raw->flip, (int)dev.base->width, (int)dev.base->height,
                                           lines, n);
    if (measure < 0) {
        app_state_set_status(app, "draw a longer guide");
        return;
    }
    if (app)
        ui_develop_set_params(app, &edit, 0);
    char text[160];
    snprintf(text, sizeof text, "%d guide(s): vertical tilt %+.1f, horizontal tilt %+.1f, angle %+.2f%s", n,
             edit.perspective_vertical, edit.perspective_horizontal, edit.straighten,
             measure > disagreement ? "; the guides do not all agree" : "");
    app_state_set_status(app, text);
}

extern "C" void ui_develop_set_guide_mode(APP_STATE *app, int on)
{
    // A line half drawn is given up whichever way the mode changes.
    dev.guide_drawing = 0;
    dev.guide_count = 0; // on or off, a fresh set
    // Guide mode needs an open photograph in crop mode; without them a request to turn it on turns
    // it off.
    if (on && dev.open && dev.crop_mode) {
        dev.guide_mode = 1;
        dev.level_mode = dev.level_drag = 0;
        dev.pick_white = 0;
    } else {
        dev.guide_mode = 0;
    }
    develop_mark_dirty(app);
}

extern "C" int ui_develop_guide_mode(void)
{
    return dev.guide_mode;
}

extern "C" int ui_develop_auto_upright(APP_STATE *app)
{
    if (!app || !photo_open())
        return -1;
    LINE_SEGMENT *lines = (LINE_SEGMENT *)malloc(upright_room * sizeof(LINE_SEGMENT));
    if (!lines)
        return -1;
    int found = st_geometry_detect_lines(dev.base, lines, upright_room);
    if (found <= 0) {
        free(lines);
        say_no_edges(app);
        return -1;
    }
    EDIT_PARAMS edit = dev.params;
    int used = st_geometry_auto_upright(&edit, dev.raw->flip, (int)dev.base->width, (int)dev.base->height, lines,
                                        found);
    // Freed before the result is looked at, so both outcomes release the array.
    free(lines);
    if (used < 0) {
        say_no_edges(app);
        return -1;
    }
    // Reached only after a successful fit; on failure the parameters stay untouched and -1 is
    // returned.
    ui_develop_set_params(app, &edit, 0);
    char text[160];
    snprintf(text, sizeof text, "upright from %d of %d edge(s): vertical tilt %+.1f, angle %+.2f", used, found,
             edit.perspective_vertical, edit.straighten);
    app_state_set_status(app, text);
    return used;
}

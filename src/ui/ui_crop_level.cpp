/* The level line: one line drawn on the photograph along something that
   should be level or upright turns the edit's straightening by its tilt. */
#include <math.h>
#include <stdio.h>

#include <algorithm>

#include "ui/ui_develop.h"
#include "ui/ui_develop_private.h"
#include "ui/ui_loupe.h"

namespace {

const float shortest = 10.0f; /* design pixels */
const float max_angle = 45.0f;

// Works on the two ends that line_start and line_follow left in dev.level_line; level_take calls
// it once the button is let go.
void straighten_by_line(APP_STATE *app)
{
    float dx = dev.level_line[2] - dev.level_line[0], dy = dev.level_line[3] - dev.level_line[1];
    float s = loupe_scale(app);
    // Squared lengths are compared, which needs no root. A plain click has length zero and stops
    // here, with the edit unchanged.
    if (dx * dx + dy * dy < shortest * shortest * s * s) {
        app_state_set_status(app, "draw a longer line along something that should be level");
        return;
    }
    // A line along an upright works as well as one along a horizon.
    double a = atan2(dy, dx) * 180.0 / M_PI;
    // A line has no direction, so half turns come off until the angle lies above -90 and up to 90:
    // one drawn at 170 degrees counts as -10.
    while (a > 90)
        a -= 180;
    while (a <= -90)
        a += 180;
    // Steeper than 45 degrees is read as an upright and measured from the vertical, so 80 also
    // becomes -10.
    if (a > max_angle)
        a -= 90;
    else if (a < -max_angle)
        a += 90;
    // The tilt adds to the angle already set; 40 plus 10 is held at 45.
    float angle = std::clamp((float)(dev.params.straighten + a), -max_angle, max_angle);
    if (dev.open) {
        EDIT_PARAMS edit = dev.params;
        edit.straighten = angle;
        ui_develop_set_params(app, &edit, 0);
    }
    char text[64];
    snprintf(text, sizeof text, "straightened to %.2f degrees", angle);
    app_state_set_status(app, text);
}

} // namespace

void line_start(float line[4], int *drawing, float x, float y)
{
    *drawing = 1;
    line[0] = line[2] = x;
    line[1] = line[3] = y;
}

int line_follow(APP_STATE *app, float line[4], int *drawing, int type, float x, float y)
{
    // Returns 0 for an event it leaves alone, 1 while the line moves and 2 once, on release.
    if (!*drawing || (type != ALLEGRO_EVENT_MOUSE_AXES && type != ALLEGRO_EVENT_MOUSE_BUTTON_UP))
        return 0;
    line[2] = x, line[3] = y;
    develop_mark_dirty(app);
    if (type == ALLEGRO_EVENT_MOUSE_AXES)
        return 1;
    *drawing = 0;
    return 2;
}

int level_take(APP_STATE *app, int type, int button, float x, float y, bool inside)
{
    if (!dev.level_mode)
        return 0;
    if (type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN && button == 1 && inside) {
        line_start(dev.level_line, &dev.level_drag, x, y);
        return 1;
    }
    int step = line_follow(app, dev.level_line, &dev.level_drag, type, x, y);
    if (step == 2) {
        dev.level_mode = 0; // one line, then the tool is done
        straighten_by_line(app);
    }
    return step ? 1 : 0;
}

extern "C" void ui_develop_set_level_mode(APP_STATE *app, int on)
{
    // A half drawn line is dropped whichever way the mode goes.
    dev.level_drag = 0;
    if (on && dev.open) {
        dev.level_mode = 1;
        dev.guide_mode = dev.guide_drawing = dev.guide_count = 0;
        dev.pick_white = 0;
    } else {
        dev.level_mode = 0;
    }
    develop_mark_dirty(app);
}

extern "C" int ui_develop_level_mode(void)
{
    return dev.level_mode;
}

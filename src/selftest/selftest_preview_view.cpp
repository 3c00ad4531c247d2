/* The view groups of the develop view's test: the zoom carried or refitted
   across photographs and a pan held through the change, the scrollbars, the
   crop bar's ratio lock, border drags and Cancel, and the photograph
   detached into its own window and back. A SKIP of the zoom, crop-bar or
   detach group ends the test there. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "app/vrel_jobs.h"
#include "input/shortcuts.h"
#include "selftest/selftest.h"
#include "ui/ui_browser.h"
#include "ui/ui_crop_strip.h"
#include "ui/ui_develop.h"
#include "ui/ui_loop.h"
#include "ui/ui_shell.h"

namespace {

const int CHANGE_CROP = 9;

const char *verdict(int count)
{
    return count ? "FAILED" : "ok";
}

// Holds either a place on the screen in pixels or a place in the photograph as a share of its
// frame. Which one depends on the function that filled it.
struct Point {
    float x = 0, y = 0;
};

// Tells which part of the photograph lies under a fixed screen position. Comparing two answers for
// the same position shows how far the picture has moved.
Point source_under(Point screen)
{
    Point p;
    ui_develop_screen_to_source(&p.x, &p.y, screen.x, screen.y);
    return p;
}

// The band is a share of around and includes both ends: 1.00 with a share of 0.01 accepts 0.99 to
// 1.01. around must be positive, or the two bounds change places.
bool within(float value, float around, float share)
{
    return value >= around * (1 - share) && value <= around * (1 + share);
}

/* Opens a photograph and lets the view settle; true when it did. */
bool open_settled(APP_STATE *state, const char *path)
{
    // A failed open gives false at once, without waiting for a view that has nothing to settle.
    return open_developed(state, path) == 0 && wait_for_settled(state);
}

/* Opens one photograph with the button held at q and keeps moving over it
   while the view settles; the largest jump of the point under q. */
float open_while_held(APP_STATE *state, const char *path, Point q)
{
    // Opens without waiting for the view to settle, because the loop below has to send motions
    // while that is still going on.
    ui_develop_open(state, path);
    wait_for_develop(state, 120);
    float largest = 0;
    // Stops after 100 passes at the latest. If the view has already settled, no motion is sent and
    // the result is 0.
    for (int pass = 0; pass < 100 && !ui_develop_settled(); pass++) {
        // Jobs, the view's tick and the event poll are run by hand, since the normal main loop is
        // not turning here.
        jobs_pump();
        ui_develop_tick(state);
        selftest_poll(state, 0.02);
        // Taken just before the motion is delivered and again just after, so largest holds only
        // what the motion itself caused.
        const Point before = source_under(q);
        ALLEGRO_EVENT motion;
        memset(&motion, 0, sizeof motion);
        motion.type = (ALLEGRO_EVENT_TYPE)SELFTEST_MOTION;
        motion.mouse.display = state->display;
        // The pointer swings between two neighbouring pixels, so it keeps moving without leaving
        // q.
        motion.mouse.x = (int)q.x + (pass & 1);
        motion.mouse.y = (int)q.y;
        motion.mouse.dx = 1;
        selftest_deliver(state, &motion);
        const Point after = source_under(q);
        largest = std::max({largest, fabsf(after.x - before.x), fabsf(after.y - before.y)});
    }
    // Finishes the settling when the loop ran out of passes, so the caller compares a view at
    // rest.
    wait_for_settled(state);
    return largest;
}

/* The pan held with the button down while the photograph changes twice. */
void pan_held(APP_STATE *state, const char *p0, const char *p1, int *second)
{
    // Fitted first, so that the middle of the photograph is certain to be on the screen when q is
    // worked out from it.
    ui_develop_zoom_fit(state);
    draw_frame(state);
    Point q;
    ui_develop_source_to_screen(&q.x, &q.y, 0.5f, 0.5f);
    ui_develop_zoom_actual(state);
    wait_for_settled(state);
    // Moves the view away from the middle. Otherwise a change that recentred the photograph would
    // look the same as one that kept the pan.
    drag_between(state, q.x, q.y, q.x - 200, q.y - 120);
    const Point s0 = source_under(q);
    // The button stays down through both changes and is released only after s1 has been read.
    click_through(state, SELFTEST_DOWN, q.x, q.y);
    const float there = open_while_held(state, p1, q);
    // p0 is opened last because it is the photograph s0 was read on; the two points can be
    // compared only on the same frame.
    const float step = std::max(there, open_while_held(state, p0, q));
    const Point s1 = source_under(q);
    click_through(state, SELFTEST_UP, q.x, q.y);
    printf("zoom: a pan held there and back shows %.3f %.3f, was %.3f %.3f; largest step %.4f of the frame\n", s1.x,
           s1.y, s0.x, s0.y, step);
    // The limit is one hundredth of the frame, on either axis. On a frame 6000 pixels wide that is
    // 60 pixels.
    if (step > 0.01f || fabsf(s1.x - s0.x) > 0.01f || fabsf(s1.y - s0.y) > 0.01f)
        selftest_fail(second, "a pan held while the photograph changes must not throw it");
}

/* False when the group skipped, which ends the test. */
bool zoom(APP_STATE *state, int *second)
{
    const char *paths[4] = {nullptr, nullptr, nullptr, nullptr};
    // A negative count from the browser is treated as an empty folder.
    const int shown = std::max(0, ui_browser_visible_paths(state, paths, 4));
    if (shown < 2) {
        printf("zoom: SKIP, the folder has %zu frames and this needs two\n", (size_t)shown);
        return false;
    }
    const char *p0 = paths[0], *p1 = paths[1];
    int fit = 0;
    state->settings.preserve_zoom = 0;
    open_developed(state, p0);
    // Zooms the first photograph away from fit, so that the next one opening fitted proves the
    // zoom was not carried.
    ui_develop_zoom_actual(state);
    printf("zoom: at one to one, %.2f screen pixels per image pixel\n", ui_develop_zoom(nullptr));
    open_developed(state, p1);
    float z = ui_develop_zoom(&fit);
    printf("zoom: off, the next photograph opens at %.2f%s\n", z, fit ? ", fitted" : "");
    if (!fit)
        selftest_fail(second, "with the setting off a photograph must open fitted");

    state->settings.preserve_zoom = 1;
    open_developed(state, p0);
    ui_develop_zoom_actual(state);
    // Read before the next photograph opens, as the value that one has to match.
    const float carried = ui_develop_zoom(nullptr);
    open_developed(state, p1);
    z = ui_develop_zoom(&fit);
    printf("zoom: on, the next photograph opens at %.2f, was %.2f\n", z, carried);
    // Both are checked: the zoom must be within one percent, and the view must not merely have
    // been fitted to a similar size.
    if (fit || !within(z, carried, 0.01f))
        selftest_fail(second, "with the setting on the zoom must be carried over");

    ui_develop_zoom_fit(state);
    const int zoom_out = shortcut_action_find("zoom-out");
    // Two steps out from fit put the zoom below it, where a carried value could shrink or grow a
    // little with every change.
    press_action(state, zoom_out);
    press_action(state, zoom_out);
    bool settled = wait_for_settled(state);
    const float below = ui_develop_zoom(nullptr);
    // The open stands on the left of && so that it runs even when an earlier wait failed.
    settled = open_settled(state, p1) && settled;
    settled = open_settled(state, p0) && settled;
    const float back = ui_develop_zoom(nullptr);
    printf("zoom: below fit, there and back at %.3f, was %.3f\n", back, below);
    // A view that has not settled may still be changing its zoom, so the drift is compared only
    // after all three waits succeeded.
    if (!settled)
        selftest_fail(second, "the view must settle within 120 s for the zoom to be compared");
    else if (!within(back, below, 0.01f))
        selftest_fail(second, "a carried zoom below fit must not drift");

    pan_held(state, p0, p1, second);
    // Switched off again, so the groups that follow do not carry a zoom.
    state->settings.preserve_zoom = 0;
    printf("zoom: %s\n", verdict(*second));
    return true;
}

void fitted_frame(APP_STATE *state)
{
    ui_develop_zoom_fit(state);
    ui_shell_relayout(state);
    draw_frame(state);
}

void bars(APP_STATE *state, int *second)
{
    int h = 0, v = 0;
    fitted_frame(state);
    ui_develop_scrollbars(&h, &v);
    printf("bars: fitted, horizontal %d vertical %d\n", h, v);
    if (h || v)
        selftest_fail(second, "a fitted photograph needs no scrollbar");
    ui_develop_zoom_actual(state);
    draw_frame(state);
    ui_develop_scrollbars(&h, &v);
    printf("bars: at one to one, horizontal %d vertical %d\n", h, v);
    // This needs a photograph that at one to one is larger than the loupe in both directions.
    if (!h || !v)
        selftest_fail(second, "a photograph larger than the window needs both");
    // Going back to fit checks that the bars disappear again, not just that they were absent at
    // first.
    ui_develop_zoom_fit(state);
    draw_frame(state);
    ui_develop_scrollbars(&h, &v);
    if (h || v)
        selftest_fail(second, "fitting again must take the scrollbars away");
    printf("bars: %s\n", verdict(*second));
}

/* A press, one motion and a release, to the shell alone. */
void shell_drag(APP_STATE *state, float x0, float y0, float x1, float y1)
{
    press_at(state, SELFTEST_DOWN, x0, y0);
    press_at(state, SELFTEST_MOTION, x1, y1);
    press_at(state, SELFTEST_UP, x1, y1);
}

bool square(float w, float h)
{
    // The height is tested first, which keeps the division away from zero. 1500 by 1480 gives
    // 1.014 and passes; 1500 by 1460 gives 1.027 and fails.
    return h > 0 && w / h >= 0.98f && w / h <= 1.02f;
}

/* False when the group skipped, which ends the test. */
bool crop_bar(APP_STATE *state, int *second)
{
    float fw = 0, fh = 0;
    // The crop is stored as shares of the frame, so this size is needed to judge its shape in
    // pixels. On a 6000 by 4000 frame, 0.5 by 0.5 is 3000 by 2000 and not square.
    if (!ui_develop_crop_frame(&fw, &fh) || !(fw > 0) || !(fh > 0)) {
        printf("crop bar: SKIP, no frame size\n");
        return false;
    }
    EDIT_PARAMS edit = *ui_develop_params();
    edit.crop = EDIT_CROP{0.1f, 0.1f, 0.5f, 0.5f};
    ui_develop_set_params(state, &edit, CHANGE_CROP);
    ui_develop_set_crop_mode(state, 1);
    // Kept after the tool opens and before a ratio is chosen, because this is the crop that Cancel
    // has to bring back.
    const EDIT_CROP c0 = ui_develop_params()->crop;
    ui_crop_choose_ratio(state, "1:1");
    ui_shell_relayout(state);
    draw_frame(state);
    float x = 0, y = 0, w = 0, h = 0;
    ui_shell_column_rect(2, &x, &y, &w, &h);
    // The drag takes its horizontal positions from the loupe's column and its vertical ones from
    // the height of the window.
    const float tall = (float)al_get_display_height(state->display);
    shell_drag(state, x + 0.3f * w, 0.4f * tall, x + 0.6f * w, 0.6f * tall);
    EDIT_CROP c = ui_develop_params()->crop;
    printf("crop bar: locked to 1:1, the crop is %.0f by %.0f pixels\n", c.w * fw, c.h * fh);
    if (!square(c.w * fw, c.h * fh))
        selftest_fail(second, "a crop locked to 1:1 must be square in pixels");

    const EDIT_CROP c1 = ui_develop_params()->crop;
    float gx = 0, gy = 0;
    // Fills the position only when the border can be reached on the screen; grip 1 is the left
    // border and grip 4, used further down, the top one.
    if (!ui_develop_crop_grip(1, &gx, &gy)) {
        selftest_fail(second, "the crop's left border must be on the screen");
    } else {
        shell_drag(state, gx, gy, gx - 30, gy);
        c = ui_develop_params()->crop;
        printf("crop bar: the left border dragged, %.3f by %.3f became %.3f by %.3f, %.0f by %.0f pixels\n", c1.w,
               c1.h, c.w, c.h, c.w * fw, c.h * fh);
        // The width must grow by a clear margin, so rounding does not pass for a drag, and the
        // height has to follow to keep the lock.
        if (!(c.w > c1.w + 0.005f) || !square(c.w * fw, c.h * fh))
            selftest_fail(second, "a border dragged out must widen the crop and keep it square");
    }

    // The lock is lifted before c2 is read, so any change the choice itself makes is not blamed on
    // the drag.
    ui_crop_choose_ratio(state, "Free");
    const EDIT_CROP c2 = ui_develop_params()->crop;
    if (!ui_develop_crop_grip(4, &gx, &gy)) {
        selftest_fail(second, "the crop's top border must be on the screen");
    } else {
        shell_drag(state, gx, gy, gx, gy - 25);
        c = ui_develop_params()->crop;
        printf("crop bar: the top border dragged, height %.3f to %.3f, width %.3f to %.3f\n", c2.h, c.h, c2.w, c.w);
        // The height must grow while the left edge and the width stay within a thousandth of where
        // they were.
        if (!(c.h > c2.h + 0.005f) || fabsf(c.w - c2.w) > 0.001f || fabsf(c.x - c2.x) > 0.001f)
            selftest_fail(second, "with a free shape the top border must move the top alone");
    }

    ui_develop_cancel_crop(state);
    c = ui_develop_params()->crop;
    printf("crop bar: cancelled back to %.3f by %.3f\n", c.w, c.h);
    if (fabsf(c.w - c0.w) > 0.001f || fabsf(c.h - c0.h) > 0.001f)
        selftest_fail(second, "Cancel must put the crop back as it was");
    if (ui_develop_crop_mode())
        selftest_fail(second, "Cancel must leave the crop tool");
    printf("crop bar: %s\n", verdict(*second));
    return true;
}

void detach(APP_STATE *state, int *second)
{
    int was_fit = 0, fit = 0;
    fitted_frame(state);
    // Whether the view was fitted is remembered along with the zoom; both are read before the
    // photograph leaves the column.
    const float z = ui_develop_zoom(&was_fit);
    ui_shell_detach_preview(state, 1);
    // Some systems may refuse a second window. That is a skip and adds nothing to the count.
    if (!ui_shell_preview_detached(state)) {
        printf("detach: SKIP, the photograph could not be given its own window\n");
        return;
    }
    printf("detach: the photograph has its own window\n");
    // The columns change when the photograph leaves, so the layout is redone and a frame drawn
    // before the state is checked.
    ui_shell_relayout(state);
    draw_frame(state);
    if (!state->settings.detach_preview)
        selftest_fail(second, "detaching must be remembered");
    if (!have_developed(state))
        selftest_fail(second, "the photograph was lost on the way out");
    ui_shell_detach_preview(state, 0);
    ui_shell_relayout(state);
    draw_frame(state);
    if (ui_shell_preview_detached(state))
        selftest_fail(second, "the photograph would not come back");
    if (state->settings.detach_preview)
        selftest_fail(second, "coming back must be remembered too");
    const float back = ui_develop_zoom(&fit);
    printf("detach: back in the column at %.2f, was %.2f\n", back, z);
    // The zoom only has to be positive and need not equal z; what must come back unchanged is the
    // fit.
    if (!have_developed(state) || !(back > 0))
        selftest_fail(second, "the photograph was lost on the way back");
    if (was_fit && !fit)
        selftest_fail(second, "a fitted photograph must still be fitted");
    printf("detach: %s\n", verdict(*second));
}

} // namespace

// A group that skips returns without touching the count, so a skip is no failure by itself.
// Failures counted earlier stay in second and also show in the verdicts printed later.
extern "C" void preview_view_groups(APP_STATE *state, int *second)
{
    if (!zoom(state, second))
        return;
    bars(state, second);
    if (!crop_bar(state, second))
        return;
    detach(state, second);
}

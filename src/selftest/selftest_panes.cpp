/* Self-test of the main window's panes: a folder shows its first
   photograph, a press the toolkit handles does not cover it, a detach and a
   re-attach put it back, the grid's bar and wheel behave, and presses on
   tool windows, the panel's Remove button, the curve editor and an open
   list go to them rather than to the views. */
#include <stdio.h>
#include <string.h>

#include "edit/edit_params.h"
#include "orv_gui.h"
#include "selftest/selftest.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser.h"
#include "ui/ui_crop_strip.h"
#include "ui/ui_develop.h"
#include "ui/ui_loop.h"
#include "ui/ui_output.h"
#include "ui/ui_shell.h"
#include "ui/ui_tasks.h"

namespace {

// The numbers belong to different scales: CANCEL is an action for press_develop_action, PHOTOGRAPH
// a column for ui_shell_column_rect, and CURVE_EDITOR a claimant returned by route_at. That two of
// them are 2 means nothing.
enum { CANCEL = 4, PHOTOGRAPH = 2, CURVE_EDITOR = 2 };

// What the steps share. The field first is 0 until covering stores the preview's fingerprint, and
// detaching compares with it, so covering has to run before detaching.
struct Run {
    APP_STATE *state;
    int failures = 0;
    float x = 0, y = 0, w = 0, h = 0; /* the photograph column */
    uint64_t first = 0;
};

void lay_out(APP_STATE *state)
{
    ui_shell_relayout(state);
    draw_frame(state);
}

// A negative widget, one without a rectangle and one of no width or height all give false. Callers
// may use the four values only after true.
bool widget_rect(APP_STATE *state, int widget, float *x, float *y, float *w, float *h)
{
    return widget >= 0 && orv_gui_widget_screen_rect(state->gui, widget, x, y, w, h) && *w > 0 && *h > 0;
}

/* Shows the panel section of that name alone; 0 when there is none. */
int show_section(APP_STATE *state, const char *name)
{
    // A section without a name is passed over, as strcmp must not be given null.
    for (int i = 0; i < ui_adjust_section_count(); i++)
        if (ui_adjust_section_name(i) && strcmp(ui_adjust_section_name(i), name) == 0)
            return ui_adjust_show_section(state, i);
    return 0;
}

// Null gives null back, and a path without a slash comes back whole.
const char *base_name(const char *path)
{
    const char *slash = path ? strrchr(path, '/') : nullptr;
    return slash ? slash + 1 : path;
}

// Takes the fingerprint, clicks at the left edge of the column halfway down, and takes it again:
// the two must be equal.
void covering(Run *r)
{
    APP_STATE *state = r->state;
    r->first = preview_fingerprint(state);
    click_through(state, SELFTEST_DOWN, r->x, r->y + r->h / 2);
    click_through(state, SELFTEST_UP, r->x, r->y + r->h / 2);
    const uint64_t after = preview_fingerprint(state);
    printf("panes: preview %lu before the press, %lu after\n", (unsigned long)r->first, (unsigned long)after);
    // Zero counts as unreadable and is tested first, otherwise two unreadable previews would pass
    // as equal.
    if (r->first == 0)
        selftest_fail(&r->failures, "the preview column could not be read");
    else if (after != r->first)
        selftest_fail(&r->failures, "a press that reached the toolkit covered the photograph");
}

void detaching(Run *r)
{
    APP_STATE *state = r->state;
    // Detaches only if the preview is not detached already, then asks again whether it is. Where
    // no second window can be made, the check is skipped and not failed.
    if (!ui_shell_preview_detached(state)) {
        ui_shell_detach_preview(state, 1);
        ui_shell_relayout(state);
    }
    if (!ui_shell_preview_detached(state)) {
        printf("panes: SKIP the detach check, no second window could be made\n");
        return;
    }
    ui_shell_detach_preview(state, 0);
    ui_shell_relayout(state);
    const uint64_t back = preview_fingerprint(state);
    printf("panes: preview %lu after a detach and a re-attach\n", (unsigned long)back);
    if (back != r->first)
        selftest_fail(&r->failures, "the photograph did not come back to its column");
    // The later steps press on the photograph's column, so a preview that is still detached is
    // asked back once more.
    if (ui_shell_preview_detached(state)) {
        ui_shell_detach_preview(state, 0);
        ui_shell_relayout(state);
    }
}

void grid_bar_and_wheel(Run *r)
{
    APP_STATE *state = r->state;
    // Made-up rectangles force both cases whatever the real window measures: one far larger than
    // the grid needs, then one only 40 high.
    ui_browser_set_grid_rect(state, 0, 0, 3000, 1200);
    draw_frame(state);
    const int with_room = ui_browser_scrollbar_showing();
    ui_browser_set_grid_rect(state, 0, 0, 400, 40);
    draw_frame(state);
    const int without = ui_browser_scrollbar_showing();
    printf("panes: the grid's bar is %s with room and %s without\n", with_room ? "showing" : "hidden",
           without ? "showing" : "hidden");
    if (with_room)
        selftest_fail(&r->failures, "a grid that fits must not show a scrollbar");
    if (!without)
        selftest_fail(&r->failures, "a grid taller than its column must show a scrollbar");

    // The small rectangle is still in force, so the grid has rows out of sight to scroll to. The
    // pointer is put at its centre.
    float x = 0, y = 0, w = 0, h = 0;
    ui_browser_grid_rect(&x, &y, &w, &h);
    ALLEGRO_EVENT wheel;
    memset(&wheel, 0, sizeof wheel);
    wheel.type = (ALLEGRO_EVENT_TYPE)SELFTEST_MOTION;
    wheel.mouse.x = (int)(x + w / 2);
    wheel.mouse.y = (int)(y + h / 2);
    wheel.mouse.dz = -3;
    send_event(state, &wheel);
    const float offset = ui_browser_scroll();
    printf("panes: three notches of the wheel moved the grid to %.0f\n", offset);
    if (!(offset > 0))
        selftest_fail(&r->failures, "the wheel must scroll the grid");
    // Gives the grid its real place again after the made-up rectangles.
    ui_shell_relayout(state);
}

// Lets one loop test every tool window. The id is asked for through a function because it is read
// only after open has run.
struct Tool {
    const char *label;
    void (*open)(APP_STATE *);
    int (*window)(void);
};

// This and gallery_window fix the argument of ui_output_window, so that both fit the pointer
// without arguments in Tool.
int sheet_window()
{
    return ui_output_window(0);
}
int gallery_window()
{
    return ui_output_window(1);
}

void tool_windows(Run *r)
{
    APP_STATE *state = r->state;
    const Tool tools[] = {{"the contact sheet", ui_output_open_sheet, sheet_window},
                          {"the web gallery", ui_output_open_gallery, gallery_window},
                          {"the task window", ui_tasks_open, ui_tasks_window}};
    for (const Tool &tool : tools) {
        tool.open(state);
        // A frame is drawn before the window is looked up and its place is read.
        draw_frame(state);
        const int id = tool.window();
        if (id < 0 || !orv_gui_window_is_open(state->gui, id)) {
            selftest_fail(&r->failures, "%s would not open", tool.label);
            continue;
        }
        const ORV_GUI_WINDOW *win = orv_gui_get_window(state->gui, id);
        if (!win) {
            selftest_fail(&r->failures, "%s has no window", tool.label);
            orv_gui_close_window(state->gui, id);
            continue;
        }
        // The centre of the window: 300 wide at x 100 gives 250. A result of 0 from press_at means
        // that no column claimed the press.
        const float cx = win->x + win->w / 2, cy = win->y + win->h / 2;
        if (press_at(state, SELFTEST_DOWN, cx, cy) == 0)
            printf("panes: a press at %.0f,%.0f reaches %s\n", cx, cy, tool.label);
        else
            selftest_fail(&r->failures, "a column took a press meant for %s", tool.label);
        press_at(state, SELFTEST_UP, cx, cy);
        // This is the action Escape stands for. A window that stays open is closed directly after
        // the failure is counted, so it cannot cover the next tool.
        press_develop_action(state, CANCEL);
        if (orv_gui_window_is_open(state->gui, id)) {
            selftest_fail(&r->failures, "Escape must close %s", tool.label);
            orv_gui_close_window(state->gui, id);
        }
    }
}

// Turns on the local tool at actual size, when the photograph itself takes presses, and presses
// the panel's Remove button. The mode, section and zoom are set back on both paths.
void remove_under_local_tool(Run *r)
{
    APP_STATE *state = r->state;
    show_section(state, "Local");
    ui_develop_set_local_mode(state, 1, 0);
    ui_develop_zoom_actual(state);
    lay_out(state);
    // Without parameters the count is 0. They are fetched again after the release, so the
    // comparison uses the current ones.
    const EDIT_PARAMS *edit = ui_develop_params();
    const int before = edit ? edit->nb_layers : 0;
    float x, y, w, h;
    if (widget_rect(state, ui_adjust_local_remove_widget(), &x, &y, &w, &h)) {
        press_at(state, SELFTEST_DOWN, x + w / 2, y + h / 2);
        // The claim is read between press and release, so that it tells who took the press.
        const int claim = ui_shell_last_claim();
        printf("panes: with the local tool on, a press on Remove at %.0f,%.0f went to %s\n", x, y,
               selftest_claimant_name(claim));
        if (claim != 0)
            selftest_fail(&r->failures, "the photograph took a press meant for the panel");
        press_at(state, SELFTEST_UP, x + w / 2, y + h / 2);
        edit = ui_develop_params();
        if ((edit ? edit->nb_layers : 0) != before)
            selftest_fail(&r->failures, "a press on the panel added a correction to the photograph");
    } else {
        printf("panes: SKIP the panel check, the Remove button has no rectangle\n");
    }
    ui_develop_set_local_mode(state, 0, 0);
    ui_adjust_show_section(state, 0);
    ui_develop_zoom_fit(state);
    ui_shell_relayout(state);
}

void curve_drag(Run *r)
{
    APP_STATE *state = r->state;
    show_section(state, "Curve");
    lay_out(state);
    float x, y, w, h;
    const EDIT_PARAMS *now = ui_develop_params();
    if (!ui_develop_has_image() || !now || !widget_rect(state, ui_adjust_curve_widget(), &x, &y, &w, &h)) {
        printf("panes: SKIP the curve check, the editor has no rectangle\n");
        return;
    }
    // A copy and not the pointer, because the drag changes the live parameters. It is handed back
    // at the end to undo the added point.
    const EDIT_PARAMS kept = *now;
    const float cx = x + w / 2, cy = y + h / 2;
    // The pointer moves to the centre before it presses there, as a real one would.
    route_at(state, SELFTEST_MOTION, cx, cy);
    route_at(state, SELFTEST_DOWN, cx, cy);
    // The target lies half a width left of the editor and a quarter height above its centre. For
    // an editor of 200 by 200 at 300,100 the press is at 400,200 and the drag ends at 200,150.
    const float ox = x - w / 2, oy = cy - h / 4;
    const int claim = route_at(state, SELFTEST_MOTION, ox, oy);
    route_at(state, SELFTEST_UP, ox, oy);
    const EDIT_CURVE &rgb = ui_develop_params()->curves[0];
    // Point 1 may be read only when the curve has at least two points; otherwise 0.00 is printed.
    const bool middle = rgb.count >= 2;
    printf("panes: a curve drag off the editor went to %s; the curve has %d point(s), the middle one at "
           "%.2f,%.2f\n",
           selftest_claimant_name(claim), rgb.count, middle ? rgb.x[1] : 0.0, middle ? rgb.y[1] : 0.0);
    if (claim != CURVE_EDITOR)
        selftest_fail(&r->failures, "the drag was not left to the editor");
    if (ui_adjust_curve_held(state))
        selftest_fail(&r->failures, "the release did not end the drag");
    // Three points are the two ends and the pressed one. If the curve fills the editor, a quarter
    // height above the centre is 0.75, so 0.7 leaves a little room.
    if (rgb.count != 3 || rgb.y[1] < 0.7f)
        selftest_fail(&r->failures, "the press did not add a point or the drag did not carry it");
    ui_develop_set_params(state, &kept, 0);
}

// Crop mode is turned on to bring up the ratio chooser. It is left on at every return, and
// selftest_panes turns it off after this step.
void ratio_list(Run *r)
{
    APP_STATE *state = r->state;
    ui_adjust_show_section(state, 0);
    ui_shell_relayout(state);
    ui_develop_set_crop_mode(state, 1);
    lay_out(state);
    float x, y, w, h;
    if (!widget_rect(state, ui_crop_ratio_widget(), &x, &y, &w, &h)) {
        selftest_fail(&r->failures, "the ratio chooser has no rectangle");
        return;
    }
    click_through(state, SELFTEST_DOWN, x + w / 2, y + h / 2);
    click_through(state, SELFTEST_UP, x + w / 2, y + h / 2);
    if (!orv_gui_menu_is_open(state->gui)) {
        selftest_fail(&r->failures, "a press on the ratio chooser must open its list");
        return;
    }
    printf("panes: the ratio list is open\n");
    // The centre of the photograph, where a press would normally go to its column. With the list
    // open no column may claim it, so press_at must give 0.
    const float cx = r->x + r->w / 2, cy = r->y + r->h / 2;
    if (press_at(state, SELFTEST_DOWN, cx, cy) != 0)
        selftest_fail(&r->failures, "a column took a press while the ratio list was open");
    press_at(state, SELFTEST_UP, cx, cy);
    orv_gui_close_menus(state->gui);
}

} // namespace

extern "C" int selftest_panes(APP_STATE *state)
{
    APP_SETTINGS &s = state->settings;
    // The columns are unfolded before anything is measured, since the steps press at places within
    // them.
    s.fold_folders = s.fold_thumbs = s.fold_panel = 0;
    ui_shell_relayout(state);
    ui_browser_tick(state);
    wait_for_develop(state, 120);
    printf("panes: the folder opened %s\n", ui_develop_has_image() ? base_name(ui_develop_path()) : "nothing");
    if (!have_developed(state))
        return selftest_end_failed("panes", "opening a folder must show the frame the cursor is on");
    Run r{state};
    ui_shell_relayout(state);
    // Zero means success here. The rectangle is measured once and used by covering and, at the
    // end, ratio_list, so the steps between must leave the column where it was.
    if (ui_shell_column_rect(PHOTOGRAPH, &r.x, &r.y, &r.w, &r.h) != 0)
        return selftest_end_failed("panes", "the preview column has no rectangle");

    covering(&r);
    detaching(&r);
    grid_bar_and_wheel(&r);
    tool_windows(&r);
    remove_under_local_tool(&r);
    curve_drag(&r);
    ratio_list(&r);
    ui_develop_set_crop_mode(state, 0);
    ui_shell_relayout(state);
    printf("panes: %s\n", r.failures ? "FAILED" : "ok");
    fflush(stdout);
    return r.failures ? 1 : 0;
}

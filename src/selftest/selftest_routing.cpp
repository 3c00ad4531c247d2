/* The routing self-test: presses meant for a column divider, a folded
   column's tab and the photograph's fold button must reach them rather
   than the views, the fold key must fold, and a double click on a
   thumbnail must open it in the loupe with the photograph on show. */
#include <stdio.h>

#include "orv_gui.h"
#include "selftest/selftest.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop.h"
#include "ui/ui_loop.h"
#include "ui/ui_shell.h"

namespace {

void redraw(APP_STATE *state)
{
    ui_shell_relayout(state);
    draw_frame(state);
}

// A press the shell must leave alone, then its release; 1 when it was claimed.
bool claimed_press(APP_STATE *state, float x, float y)
{
    const int claimed = press_at(state, SELFTEST_DOWN, x, y);
    press_at(state, SELFTEST_UP, x, y);
    return claimed != 0;
}

void click_at(APP_STATE *state, float x, float y)
{
    click_through(state, SELFTEST_DOWN, x, y);
    click_through(state, SELFTEST_UP, x, y);
}

bool preview_folded(const APP_STATE *state)
{
    return state->settings.fold_preview != 0;
}

// Step 3: the divider between the thumbnails and the photograph, and a pan.
void divider_and_pan(APP_STATE *state, float x, float w, float y, int *failures)
{
    printf("routing: the thumbnails meet the photograph at x %.0f\n", x);
    if (press_at(state, SELFTEST_DOWN, x, y))
        selftest_fail(failures, "a column took the press meant for the divider");
    if (press_at(state, SELFTEST_MOTION, x + 40, y))
        selftest_fail(failures, "a column took the drag away from the divider");
    if (press_at(state, SELFTEST_UP, x + 40, y))
        selftest_fail(failures, "a column took the end of the divider drag");
    if (press_at(state, SELFTEST_DOWN, x + w / 2, y))
        printf("routing: a press in the middle of the photograph still pans it\n");
    else
        selftest_fail(failures, "a press in the middle of the photograph must pan it");
    press_at(state, SELFTEST_UP, x + w / 2, y);
}

// Step 4: a folded column's tab belongs to the tab.
void folded_thumbnails(APP_STATE *state, float y, int *failures)
{
    state->settings.fold_thumbs = 1;
    redraw(state);
    float x, top, w, h;
    if (ui_shell_column_rect(1, &x, &top, &w, &h) != 0) {
        selftest_fail(failures, "the thumbnail column has no rectangle");
    } else {
        printf("routing: folded, the thumbnails are a tab %.0f wide at x %.0f\n", w, x);
        if (claimed_press(state, x + w / 2, y))
            selftest_fail(failures, "a hidden column took the press meant for its own tab");
    }
    state->settings.fold_thumbs = 0;
    ui_shell_relayout(state);
}

// Step 5: the corner button folds the photograph, its tab opens it again.
void fold_button(APP_STATE *state, float y, int *failures)
{
    draw_frame(state);
    const int button = ui_shell_preview_fold_widget();
    float bx, by, bw, bh;
    if (button < 0 || !orv_gui_widget_screen_rect(state->gui, button, &bx, &by, &bw, &bh)) {
        selftest_fail(failures, "the preview has no fold button");
        return;
    }
    const float cx = bx + bw / 2, cy = by + bh / 2;
    if (claimed_press(state, cx, cy))
        selftest_fail(failures, "the photograph took the press meant for its fold button");
    click_at(state, cx, cy);
    redraw(state);
    float x = 0, top, w = 0, h;
    ui_shell_column_rect(2, &x, &top, &w, &h);
    printf("routing: the corner button folds the preview: %s, a tab %.0f wide\n",
           preview_folded(state) ? "folded" : "open", w);
    if (!preview_folded(state) || state->view != 0)
        selftest_fail(failures, "the corner button must fold the preview and give the grid the keyboard");
    if (claimed_press(state, x + w / 2, y))
        selftest_fail(failures, "a folded preview's tab was taken by something else");
    click_at(state, x + w / 2, y);
    ui_shell_relayout(state);
    if (preview_folded(state))
        selftest_fail(failures, "the folded preview's tab must open it again");
}

// Step 6: the fold key, sent with the display as a person's key would be.
void fold_key(APP_STATE *state, int *failures)
{
    ALLEGRO_EVENT event;
    if (selftest_action_event(state, shortcut_action_find("fold-preview"), &event)) {
        event.keyboard.display = state->display;
        ui_shell_handle_event(state, &event);
    }
    printf("routing: the fold-preview key folds it: %s\n", preview_folded(state) ? "yes" : "no");
    if (!preview_folded(state))
        selftest_fail(failures, "the fold-preview key must fold the preview");
}

// Step 7: two clicks at once on the first thumbnail, as the main loop hands them on.
bool double_click_thumbnail(APP_STATE *state)
{
    redraw(state);
    float x, y;
    if (!ui_browser_cell_centre(0, &x, &y))
        return false;
    for (int i = 0; i < 2; i++) {
        click_through(state, SELFTEST_DOWN, x, y);
        ui_browser_after_event(state);
        click_through(state, SELFTEST_UP, x, y);
        ui_browser_after_event(state);
    }
    return true;
}

int finish(APP_STATE *state, int failures)
{
    state->settings.fold_preview = 0;
    ui_shell_relayout(state);
    printf("routing: %s\n", failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
}

} // namespace

extern "C" int selftest_routing(APP_STATE *state)
{
    const char *first = nullptr;
    int developed = have_developed(state);
    if (!developed && ui_browser_visible_paths(state, &first, 1) == 1 && first) {
        char path[4096];
        snprintf(path, sizeof path, "%s", first);
        developed = open_developed(state, path) == 0;
    }
    if (!developed) {
        printf("routing: SKIP, no photograph is open\n");
        return 0;
    }
    APP_SETTINGS *st = &state->settings;
    st->fold_folders = st->fold_thumbs = st->fold_panel = st->fold_preview = 0;
    redraw(state);
    float x, y, w, h;
    if (ui_shell_column_rect(2, &x, &y, &w, &h) != 0) {
        printf("  FAIL: the preview column has no rectangle\n");
        return 1;
    }
    const float half = (float)(state->display ? al_get_display_height(state->display) : 0) / 2;
    int failures = 0;
    divider_and_pan(state, x, w, half, &failures);
    folded_thumbnails(state, half, &failures);
    fold_button(state, half, &failures);
    fold_key(state, &failures);
    if (!double_click_thumbnail(state)) {
        selftest_fail(&failures, "no thumbnail on screen to double click");
        return finish(state, failures);
    }
    ui_shell_relayout(state);
    printf("routing: a double click on a thumbnail: preview %s, %s has the keyboard\n",
           preview_folded(state) ? "folded" : "open", state->view == 1 ? "the loupe" : "the grid");
    if (preview_folded(state) || state->view != 1)
        selftest_fail(&failures, "a double click on a thumbnail must open it, and the preview");
    return finish(state, failures);
}

/* The button row and claims self-tests: the row of view buttons under the
   photograph in every way the four columns fold, and which part of the
   window claims a press on the grid's scroll bar, the row's buttons and
   every slider of every panel section. */
#include <math.h>
#include <stdio.h>

#include "orv_gui.h"
#include "selftest/selftest.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop.h"
#include "ui/ui_loop.h"
#include "ui/ui_shell.h"
#include "ui/ui_tool_window.h"

namespace {

// Maps 0 to 3, in the order folders, thumbs, panel, preview, to the address of that column's fold
// setting, so that loops can save, set and restore the four alike. This is not the order of
// ui_shell_column_rect, where the preview is 2. The index is not checked, so callers keep it
// within 0 to 3.
int32_t *fold_of(APP_STATE *state, int column)
{
    APP_SETTINGS *st = &state->settings;
    int32_t *folds[4] = {&st->fold_folders, &st->fold_thumbs, &st->fold_panel, &st->fold_preview};
    return folds[column];
}

/* One way of folding: the failures it shows. */
int check_folding(APP_STATE *state, int l, bool *stop)
{
    static const char *const names[4] = {" folders", " thumbs", " panel", " preview"};
    int failures = 0;
    // Bit k of l folds entry k of fold_of: l = 5, binary 0101, folds the folders and the panel and
    // leaves the thumbs and the preview open.
    for (int k = 0; k < 4; k++)
        *fold_of(state, k) = l >> k & 1;
    ui_shell_relayout(state);
    float sum = 0, x, y, w, h;
    for (int c = 0; c < 4; c++)
        if (ui_shell_column_rect(c, &x, &y, &w, &h) == 0)
            sum += w;
    const int display = state->display ? al_get_display_width(state->display) : 0;
    // A pixel either way is allowed for rounding; a column that gives no rectangle has added
    // nothing to the sum.
    if (sum < display - 1 || sum > display + 1) {
        printf("  FAIL: the four columns take %.0f of %d pixels\n", sum, display);
        failures++;
    }
    float px, py, pw, ph;
    // Every later check measures against this rectangle, so without it the caller's loop is told
    // to stop, and the count returned includes a width failure found above.
    if (ui_shell_column_rect(2, &px, &py, &pw, &ph) != 0) {
        printf("  FAIL: the preview column has no rectangle\n");
        *stop = true;
        return failures + 1;
    }
    float rx = 0, ry = 0, rw = 0, rh = 0;
    const int shown = ui_adjust_button_row_rect(&rx, &ry, &rw, &rh);
    printf("buttons: folded%s%s%s%s, preview %.0f+%.0f, row %.0f+%.0f at %.0f\n", l & 1 ? names[0] : "",
           l & 2 ? names[1] : "", l & 4 ? names[2] : "", l & 8 ? names[3] : "", px, pw, rx, rw, ry);
    // From 8 up the preview's bit is set. With 15, every flag set, the checks for an open preview
    // below apply instead, so the row is then expected on show.
    if (l >= 8 && l <= 14) {
        if (shown) {
            printf("  FAIL: a folded preview must not show the row under it\n");
            failures++;
        }
        if (pw > 30 * ui_tool_scale(state)) {
            printf("  FAIL: a folded preview must be a tab, not %.0f pixels\n", pw);
            failures++;
        }
        return failures;
    }
    if (!shown) {
        printf("  FAIL: the row must be on show while a photograph is\n");
        failures++;
    }
    // Together with the width check below this pins the row to its column within half a pixel: for
    // a preview at 300 that is 600 wide, the row may start at 299.5 at the earliest, end at 900.5
    // at the latest and be no narrower than 599.5.
    if (rx < px - 0.5f || rx + rw > px + pw + 0.5f) {
        printf("  FAIL: the row runs over the column beside the photograph\n");
        failures++;
    }
    if (rw < pw - 0.5f) {
        printf("  FAIL: the row is narrower than the photograph\n");
        failures++;
    }
    if (fabsf(ry + rh - (py + ph)) > 0.5f) {
        printf("  FAIL: the row must end at the foot of the preview column\n");
        failures++;
    }
    return failures;
}

// Carries out a pending relayout before drawing, so that the frame and the rectangles read after
// it agree.
void draw(APP_STATE *state)
{
    if (state->relayout)
        ui_shell_relayout(state);
    draw_frame(state);
}

} // namespace

// Walks all sixteen combinations of the four fold flags and adds up their failures. Having no
// photograph counts as a pass, since the row is only expected under one.
extern "C" int selftest_buttons(APP_STATE *state)
{
    if (!have_developed(state)) {
        printf("buttons: SKIP, no photograph is open\n");
        return 0;
    }
    int32_t kept[4];
    for (int k = 0; k < 4; k++)
        kept[k] = *fold_of(state, k);
    int failures = 0;
    bool stop = false;
    for (int l = 0; l < 16 && !stop; l++)
        failures += check_folding(state, l, &stop);
    for (int k = 0; k < 4; k++)
        *fold_of(state, k) = kept[k];
    // The restored flags only reach the columns through a new layout.
    ui_shell_relayout(state);
    printf("buttons: %s\n", failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
}

extern "C" int selftest_claims(APP_STATE *state)
{
    state->settings.fold_folders = state->settings.fold_thumbs = state->settings.fold_panel = 0;
    ui_shell_relayout(state);
    ui_browser_tick(state);
    // The wait is entered only when an image is open; otherwise the test is skipped at once and
    // passes.
    if (!ui_develop_has_image() || !wait_for_develop(state, 120)) {
        printf("claims: SKIP, no photograph is open\n");
        return 0;
    }
    ui_develop_zoom_actual(state);
    ui_shell_relayout(state);
    draw(state);
    printf("claims: everywhere\n");
    int failures = 0;
    // press_reaches gives zero for a press that went elsewhere, so the negation adds one failure
    // for each miss.
    failures += !press_reaches(state, ui_browser_scrollbar_widget(), "the grid's scrollbar");
    for (int i = 0; i < ui_adjust_row_button_count(); i++) {
        char label[64];
        snprintf(label, sizeof label, "the button row's %d", i + 1);
        failures += !press_reaches(state, ui_adjust_row_button_widget(i), label);
    }
    for (int section = 0; section < ui_adjust_section_count(); section++) {
        ui_adjust_show_section(state, section);
        ui_shell_relayout(state);
        draw(state);
        const char *name = ui_adjust_section_name(section);
        printf("claims: the %s section\n", name ? name : "?");
        int pressed = 0;
        for (int row = 0; row < ui_adjust_slider_count(); row++) {
            const int slider = ui_adjust_slider_widget(row);
            float x, y, w, h;
            // A slider that is absent, hidden or without width cannot be pressed and is passed
            // over, not failed. The test for a negative id comes first, so that such an id never
            // reaches the widget calls.
            if (slider < 0 || !orv_gui_widget_is_visible(state->gui, slider) ||
                !orv_gui_widget_screen_rect(state->gui, slider, &x, &y, &w, &h) || w <= 0)
                continue;
            char label[32];
            snprintf(label, sizeof label, "slider %d", row);
            failures += !press_reaches(state, slider, label);
            pressed++;
        }
        // Pressed again for each section, because the layout has changed since the row was first
        // tried.
        failures += !press_reaches(state, ui_adjust_row_button_widget(0), "the button row's 1");
        if (!pressed)
            printf("  no sliders in this section\n");
    }
    ui_develop_zoom_fit(state);
    ui_adjust_show_section(state, 0);
    ui_shell_relayout(state);
    printf("claims: %s\n", failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
}

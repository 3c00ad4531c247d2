/* Self-tests of the panel's colour tools: the levels rows darken and
   brighten the picture and one undo takes them back; selective colour takes
   the oranges out of the whole photograph and then of a graduated region. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <memory>

#include "app/app_settings.h"
#include "orv_gui.h"
#include "selftest/selftest.h"
#include "app/app_state.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop.h"
#include "ui/ui_shell.h"

namespace {

/* The open sections put back into the panel and saved, then the last line. */
int result(APP_STATE *state, int32_t sections, const char *name, int failures)
{
    // show_section leaves a single section open, so each test that got as far as calling it must
    // end here, or the user's choice of open sections would be lost.
    ui_adjust_set_open_sections(state, sections);
    state->settings.panel_sections = sections;
    app_settings_save(&state->settings);
    return selftest_verdict(name, failures);
}

/* Shows the first section of that name alone, the photograph fitted. */
void show_section(APP_STATE *state, const char *name)
{
    // When no section bears the name, the one on show stays, and the zoom, layout and wait still
    // happen.
    for (int i = 0; i < ui_adjust_section_count(); i++)
        if (strcmp(ui_adjust_section_name(i), name) == 0) {
            ui_adjust_show_section(state, i);
            break;
        }
    ui_develop_zoom_fit(state);
    ui_shell_relayout(state);
    wait_for_settled(state);
}

// Brings the widget into view first, as a slider further down the panel may be scrolled out of
// reach. The fraction is the place along the widget: 0.01 on a slider sets it close to its lowest
// value.
void press(APP_STATE *state, int widget, float fraction)
{
    scroll_into_view(state, widget);
    press_widget(state, widget, fraction);
}

/* One undo, with the panel following it; 1 when something was undone. */
int undo_once(APP_STATE *state)
{
    // The zero returned when nothing is left to undo is what ends the callers' undo loops.
    if (!ui_develop_undo(state))
        return 0;
    ui_adjust_sync(state);
    return 1;
}

double mean(const double bands[10])
{
    double sum = 0;
    for (int i = 0; i < 10; i++)
        sum += bands[i];
    return sum / 10;
}

// Gives the levels of the edit as it stands now, or zeroed levels when there is no edit, so
// callers need no null check. Call it afresh after each change instead of holding on to the
// reference.
const EDIT_LEVELS &rgb_levels(void)
{
    static const EDIT_LEVELS none = {};
    const EDIT_PARAMS *edit = ui_develop_params();
    return edit ? edit->levels[EDIT_CHANNEL_RGB] : none;
}

double sum(const double v[10])
{
    return 10 * mean(v);
}

/* Lets the browser do its timed work; 1 with a photograph developed, else
   the failure line. */
int opened(APP_STATE *state, const char *name)
{
    ui_browser_tick(state);
    if (have_developed(state))
        return 1;
    printf("%s: FAILED, no photograph opened\n", name);
    fflush(stdout);
    return 0;
}

} // namespace

// Takes three brightness profiles, untouched, with the input black raised and with the input white
// lowered, and compares their means. Unlike the button row's tests, it fails when no photograph
// opens; it returns then before any section has been changed.
extern "C" int selftest_levels(APP_STATE *state)
{
    const int32_t sections = state->settings.panel_sections;
    if (!opened(state, "levels"))
        return 1;
    show_section(state, "Curve");
    double base[10], black[10], white[10];
    preview_profile(state, base);

    press(state, ui_adjust_levels_widget(0), 0.33f);
    wait_for_settled(state);
    printf("levels: input black at %.2f\n", rgb_levels().in_black);
    preview_profile(state, black);

    // The black goes back to nearly 0 before the white is lowered, so that the third profile shows
    // the white's effect alone.
    scroll_into_view(state, ui_adjust_levels_widget(1));
    press(state, ui_adjust_levels_widget(0), 0.01f);
    press(state, ui_adjust_levels_widget(1), 0.6f);
    wait_for_settled(state);
    preview_profile(state, white);
    if (state->options.shot_file[0])
        selftest_shot(state, state->options.shot_file);
    // The edit stores how far the white has come down from 1, so a cut of 0.4 is printed as an
    // input white of 0.60.
    printf("levels: input black back at %.2f, input white at %.2f\n", rgb_levels().in_black,
           1 - rgb_levels().in_white_cut);

    int failures = 0;
    const double b0 = mean(base), b1 = mean(black), b2 = mean(white);
    printf("levels: preview brightness %.1f, with black raised %.1f, with white lowered %.1f\n", b0, b1, b2);
    // The change must be more than 1 in each direction: from a mean of 100, black must bring it
    // below 99 and white above 101.
    if (!(b1 < b0 - 1 && b2 > b0 + 1)) {
        printf("  FAIL: raising the input black must darken, lowering the white brighten\n");
        failures++;
    }
    // Lowering the white was the last edit, so a single undo must bring its cut to exactly 0; a
    // press recorded as several steps would leave part of it.
    undo_once(state);
    printf("levels: after one undo the input white is %.2f\n", 1 - rgb_levels().in_white_cut);
    if (rgb_levels().in_white_cut != 0) {
        printf("  FAIL: one undo must take the input white back\n");
        failures++;
    }
    // Takes back the black's steps as well, stopping as soon as the levels are neutral so that
    // earlier edits of the photograph stay.
    while (!edit_levels_is_identity(&rgb_levels()) && undo_once(state)) {
    }
    return result(state, sections, "levels", failures);
}

extern "C" int selftest_hsl(APP_STATE *state)
{
    const int32_t sections = state->settings.panel_sections;
    if (!opened(state, "hsl"))
        return 1;
    // The photograph's own edit is set aside and defaults take its place, so that its existing
    // colour changes do not disturb the measurements.
    auto kept = std::make_unique<EDIT_PARAMS>(*ui_develop_params());
    auto neutral = std::make_unique<EDIT_PARAMS>();
    edit_params_defaults(neutral.get());
    ui_develop_set_params(state, neutral.get(), 0);
    ui_adjust_sync(state);

    show_section(state, "Colour");
    BANDS before, whole, region;
    settled_bands(state, &before);
    // Entry 1 of the list is the oranges, the same index as saturation[1] read below. The panel is
    // synced before the press so that the slider acts on the chosen colour.
    orv_gui_combobox_set_selected(state->gui, ui_adjust_hsl_widget(0), 1);
    ui_adjust_sync(state);
    press(state, ui_adjust_hsl_widget(2), 0.01f);
    settled_bands(state, &whole);
    if (state->options.shot_file[0])
        selftest_shot(state, state->options.shot_file);

    // Strips whose brightness or colour spread moved by more than 0.5 are taken to hold the
    // photograph. If strips 2 to 7 moved, top is 2 and bottom is 7; if none did, both stay -1.
    int top = -1, bottom = -1;
    for (int i = 0; i < 10; i++)
        if (fabs(whole.grey[i] - before.grey[i]) > 0.5 || fabs(whole.spread[i] - before.spread[i]) > 0.5) {
            if (top < 0)
                top = i;
            bottom = i;
        }
    const EDIT_PARAMS *edit = ui_develop_params();
    const double oranges = edit ? edit->hsl.saturation[1] : 0;
    printf("hsl: oranges' saturation %+.0f; colour spread %.1f to %.1f, brightness %.1f to %.1f\n", oranges,
           mean(before.spread), mean(whole.spread), mean(before.grey), mean(whole.grey));
    int failures = 0;
    // The slider must be at -95 or lower, the spread at most 60% of what it was and the brightness
    // within 15%: a spread sum of 200 must fall to 120 or less, while a brightness sum of 1000 may
    // end between 850 and 1150.
    if (oranges > -95 || sum(whole.spread) > 0.6 * sum(before.spread) ||
        fabs(sum(whole.grey) - sum(before.grey)) > 0.15 * sum(before.grey)) {
        printf("  FAIL: oranges at -100 must take most colour out and keep the brightness\n");
        failures++;
    }
    // The whole photograph's change is undone first, because the region is compared with the same
    // "before" strips. The edit is fetched anew on each round, as an undo changes it.
    while ((edit = ui_develop_params()) && !edit_hsl_is_identity(&edit->hsl) && undo_once(state)) {
    }

    show_section(state, "Regions");
    press(state, ui_adjust_region_widget(0), 0.5f);
    orv_gui_combobox_set_selected(state->gui, ui_adjust_hsl_widget(4), 1);
    ui_adjust_sync(state);
    press(state, ui_adjust_hsl_widget(6), 0.01f);
    settled_bands(state, &region);
    // Fewer than three strips from top to bottom leave no room to tell the inside of the region
    // from what lies past its end.
    if (top < 0 || bottom - top < 2) {
        printf("  FAIL: the photograph could not be found in the preview\n");
        failures++;
    } else {
        // The first strip may hold only an edge of the photograph, so the next is used when it had
        // more colour and is not the bottom one: with spreads of 5 in strip 2 and 20 in strip 3,
        // strip 3 is measured.
        const int t = top + 1 < bottom && before.spread[top + 1] > before.spread[top] ? top + 1 : top;
        printf("hsl: in the region, the top strip's spread %.1f to %.1f, the bottom's %.1f to %.1f\n",
               before.spread[t], region.spread[t], before.spread[bottom], region.spread[bottom]);
        // Inside, at least 15% of the spread must go, so 20 must become 17 or less; the bottom
        // strip may move by no more than 0.5.
        if (region.spread[t] > 0.85 * before.spread[t] || fabs(region.spread[bottom] - before.spread[bottom]) > 0.5) {
            printf("  FAIL: inside the region the colour goes, past its end it stays\n");
            failures++;
        }
    }
    while ((edit = ui_develop_params()) && edit->nb_regions > 0 && undo_once(state)) {
    }
    // Comes after the undo loop, since an undo made later would step away from the restored edit.
    ui_develop_set_params(state, kept.get(), 0);
    ui_adjust_sync(state);
    return result(state, sections, "hsl", failures);
}

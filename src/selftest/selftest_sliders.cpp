/* Self-test of the panel's sliders: every unit has a name and a step, every
   default lies in its range, an arrow press moves Exposure by the step in
   force, a double click puts a row back in one undo step, and the angle and
   region sliders move by the right step a notch. The develop keys' groups
   are in selftest_devkeys.cpp. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <memory>

#include "orv_gui.h"
#include "selftest/selftest.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser.h"
#include "ui/ui_crop_strip.h"
#include "ui/ui_develop.h"
#include "ui/ui_loop.h"
#include "ui/ui_shell.h"

namespace {

// UNITS bounds both the loop over the unit names and the index into the settings' slider_steps, so
// it must not grow past that array. The other three are unit numbers that the checks below compare
// with or look a step up by.
enum { UNITS = 7, UNIT_KELVIN = 0, UNIT_SIGNED = 1, UNIT_STOPS = 2 };

// Reads the live edit afresh at each call, so it gives what the last key press, click or undo left
// behind.
double exposure(void)
{
    const EDIT_PARAMS *edit = ui_develop_params();
    return edit ? edit->exposure : NAN;
}

// Changes a copy of the live edit, so every other setting keeps its value. An edit must be open,
// since the pointer is dereferenced unchecked. The sync comes last so that the panel's slider
// stands at the new value before a key or click acts on it.
void set_exposure(APP_STATE *state, double value, int kind)
{
    auto edit = std::make_unique<EDIT_PARAMS>(*ui_develop_params());
    edit->exposure = (float)value;
    ui_develop_set_params(state, edit.get(), kind);
    ui_adjust_sync(state);
}

// The name must match exactly, case included. Rows without a name are passed over, and -1 means
// that no row has it.
int row_named(const char *name)
{
    for (int row = 0; row < ui_adjust_slider_count(); row++)
        if (ui_adjust_row_name(row) && strcmp(ui_adjust_row_name(row), name) == 0)
            return row;
    return -1;
}

/* Shows the first section of that name alone and lays the window out. */
void show_section(APP_STATE *state, const char *name)
{
    for (int i = 0; i < ui_adjust_section_count(); i++)
        if (strcmp(ui_adjust_section_name(i), name) == 0) {
            ui_adjust_show_section(state, i);
            break;
        }
    ui_shell_relayout(state);
    draw_frame(state);
}

// Refuses a negative widget number before asking the GUI, and counts a rectangle without width or
// height as none. The four values may be used only after a true result.
bool widget_rect(APP_STATE *state, int widget, float *x, float *y, float *w, float *h)
{
    return widget >= 0 && orv_gui_widget_screen_rect(state->gui, widget, x, y, w, h) && *w > 0 && *h > 0;
}

int units(void)
{
    int failures = 0;
    for (int unit = 0; unit < UNITS; unit++) {
        const char *name = ui_adjust_unit_name(unit);
        const double step = ui_adjust_unit_default_step(unit);
        printf("sliders: %-24s moves by %g\n", name ? name : "?", step);
        // Written as !(step > 0) so that a NAN step fails too; step <= 0 would let it through.
        if (!name || !(step > 0)) {
            printf("  FAIL: every unit needs a name and a step\n");
            failures++;
        }
    }
    return failures;
}

// Works on the panel's own table of rows alone, so it needs no photograph and changes nothing.
int ranges(void)
{
    int failures = 0;
    for (int row = 0; row < ui_adjust_slider_count(); row++) {
        double min, max, def;
        // The three values are not set at their declaration, so a row without a range must be left
        // before they are compared.
        if (!ui_adjust_row_range(row, &min, &max, &def)) {
            printf("  FAIL: row %d has no range\n", row);
            failures++;
            continue;
        }
        // A kelvin row at 0 means "as shot", which no range holds.
        const bool exempt = ui_adjust_row_unit(row) == UNIT_KELVIN && def == 0;
        // The margin of 1e-9 forgives rounding at the ends: in a range of 0 to 1, a default of
        // 1.0000000001 passes and 1.01 fails.
        if (!exempt && (def < min - 1e-9 || def > max + 1e-9)) {
            printf("  FAIL: %s has a default of %g outside its range %g to %g\n", ui_adjust_row_name(row), def, min,
                   max);
            failures++;
        }
    }
    return failures;
}

// Goes through a key press, a reset by double click, its undo and a reset with nothing to reset,
// counting the failures. Only a missing rectangle ends it early, since the clicks would then have
// no place to land.
int exposure_slider(APP_STATE *state)
{
    // The section has to be on show and laid out before the slider's rectangle is asked for. That
    // rectangle is read once and serves both double clicks, so the layout must not change in
    // between.
    show_section(state, "Basic");
    const int slider = ui_adjust_slider_widget(row_named("Exposure"));
    float x, y, w, h;
    if (!widget_rect(state, slider, &x, &y, &w, &h)) {
        printf("  FAIL: the Exposure slider has no rectangle\n");
        return 1;
    }
    int failures = 0;
    const double s = selftest_unit_step(state, UNIT_STOPS);
    // Starting from 0 makes the value after the press equal to the step itself, which is what the
    // comparison relies on.
    set_exposure(state, 0, 3);
    orv_gui_set_focus(state->gui, slider);
    press_key_at_focus(state, SELFTEST_KEY_RIGHT);
    printf("sliders: one arrow press moved Exposure by %.4f, wanted %.4f\n", exposure(), s);
    if (fabs(exposure() - s) > 1e-4) {
        printf("  FAIL: an arrow press must move by the step for its unit\n");
        failures++;
    }
    orv_gui_set_focus(state->gui, -1);

    const float cx = x + w / 2, cy = y + h / 2;
    // 2 is away from the default, so the reset shows, and it is the value that the single undo
    // further down must bring back.
    set_exposure(state, 2, 10);
    double_click_at(state, cx, cy);
    printf("sliders: a double click took Exposure from %.2f to %.2f\n", 2.0, exposure());
    if (fabs(exposure()) > 1e-6) {
        printf("  FAIL: a double click must put the row back to its default\n");
        failures++;
    }
    // Had the double click left two steps in the history, one undo would stop short of 2 and the
    // check below would catch it.
    if (!ui_develop_undo(state)) {
        printf("  FAIL: the reset left nothing to undo\n");
        failures++;
    } else {
        ui_adjust_sync(state);
        if (fabs(exposure() - 2) > 1e-6) {
            printf("  FAIL: one undo must put back %.2f, got %.2f\n", 2.0, exposure());
            failures++;
        } else {
            printf("sliders: one undo puts it back, so the gesture is one step\n");
        }
    }

    set_exposure(state, 0, 10);
    // Walks the whole history back and then forward again, each loop ending when its call reports
    // nothing more to do. The next double click thus starts from the newest edit.
    while (ui_develop_undo(state)) {
    }
    while (ui_develop_redo(state)) {
    }
    ui_adjust_sync(state);
    wait_for_settled(state);
    double_click_at(state, cx, cy);
    if (fabs(exposure()) > 1e-6) {
        printf("  FAIL: a double click on a row at its default must change nothing\n");
        failures++;
    } else {
        printf("sliders: a double click on an untouched row changes nothing\n");
    }
    return failures;
}

int defaults(APP_STATE *state)
{
    int failures = 0;
    // Only whether a default exists is asked, so no place to store its value is given.
    for (int i = 0; i < 5; i++)
        if (!orv_gui_slider_get_default(state->gui, ui_adjust_levels_widget(i), nullptr)) {
            printf("  FAIL: levels slider %d has no default\n", i);
            failures++;
        }
    // The list leaves out 0 and 4, so those two sliders are not held to having a default.
    for (int i : {1, 2, 3, 5, 6, 7})
        if (!orv_gui_slider_get_default(state->gui, ui_adjust_hsl_widget(i), nullptr)) {
            printf("  FAIL: selective colour slider %d has no default\n", i);
            failures++;
        }
    return failures;
}

double input_black(void)
{
    const EDIT_PARAMS *edit = ui_develop_params();
    return edit ? edit->levels[EDIT_CHANNEL_RGB].in_black : NAN;
}

// Keeps one copy of the edit to restore and changes a second one. A failure is counted without
// returning, so the restoring at the end is reached on every path.
int input_black_reset(APP_STATE *state)
{
    show_section(state, "Curve");
    auto kept = std::make_unique<EDIT_PARAMS>(*ui_develop_params());
    auto edit = std::make_unique<EDIT_PARAMS>(*kept);
    edit->levels[EDIT_CHANNEL_RGB].in_black = 0.3f;
    ui_develop_set_params(state, edit.get(), 10);
    ui_adjust_sync(state);
    const int slider = ui_adjust_levels_widget(0);
    // Scrolling moves the slider, so this must come before its rectangle is read.
    scroll_into_view(state, slider);
    wait_for_settled(state);
    int failures = 0;
    float x, y, w, h;
    if (!widget_rect(state, slider, &x, &y, &w, &h)) {
        printf("  FAIL: the Input black slider has no rectangle\n");
        failures++;
    } else {
        double_click_at(state, x + 0.8f * w, y + h / 2);
        printf("sliders: a double click took Input black from 0.30 to %.2f\n", input_black());
        if (fabs(input_black()) > 1e-6) {
            printf("  FAIL: a double click must put Input black back to 0\n");
            // The undo runs inside the condition, and only after the reset has worked. The value
            // is read after it, so 0.30 must have come back in one step.
            failures++;
        } else if (!ui_develop_undo(state) || fabs(input_black() - 0.3) > 1e-6) {
            printf("  FAIL: one undo must put Input black back to 0.30\n");
            failures++;
        } else {
            printf("sliders: one undo puts it back, so the gesture is one step\n");
        }
    }
    // Sets the kept edit whole instead of relying on undo, so the state is restored even when the
    // undo above failed.
    ui_develop_set_params(state, kept.get(), 10);
    ui_adjust_sync(state);
    return failures;
}

/* A notch is judged against the step in force, so a user's own steps pass. */
int notches(APP_STATE *state)
{
    const double angle = orv_gui_slider_get_key_step(state->gui, ui_crop_angle_widget());
    const double contrast = orv_gui_slider_get_key_step(state->gui, ui_adjust_region_widget(5));
    const double stops = orv_gui_slider_get_key_step(state->gui, ui_adjust_region_widget(4));
    printf("sliders: a notch turns the angle %g degree, a region's contrast %g, its exposure %g\n", angle, contrast,
           stops);
    // The angle must match 0.1, but the region sliders have only an upper limit: with a unit step
    // of 0.05, a notch of 0.01 passes and one of 0.06 fails.
    if (fabs(angle - 0.1) > 1e-9 || contrast > selftest_unit_step(state, UNIT_SIGNED) + 1e-9 ||
        stops > selftest_unit_step(state, UNIT_STOPS) + 1e-9) {
        printf("  FAIL: the angle must move a tenth of a degree a notch, and a region's sliders by their unit\n");
        return 1;
    }
    return 0;
}

} // namespace

extern "C" double selftest_unit_step(const APP_STATE *state, int unit)
{
    // The range is tested before the array is read, so a unit number outside it falls through to
    // the default step.
    const double user = unit >= 0 && unit < UNITS ? state->settings.slider_steps[unit] : 0;
    return user > 0 ? user : ui_adjust_unit_default_step(unit);
}

// Returns 0 both when all checks pass and when it is skipped for want of a photograph, and 1 when
// anything failed.
extern "C" int selftest_sliders(APP_STATE *state)
{
    if (!have_developed(state)) {
        const char *paths[1];
        if (ui_browser_visible_paths(state, paths, 1) == 1)
            open_developed(state, paths[0]);
    }
    // The checks below dereference the live edit, so this test must stay ahead of them.
    if (!have_developed(state) || !ui_develop_params()) {
        printf("sliders: SKIP, no photograph is open\n");
        fflush(stdout);
        return 0;
    }
    int failures = units() + ranges() + exposure_slider(state);
    // Failures are added up rather than ending the run, so one run reports on every group.
    failures += selftest_devkeys(state);
    failures += selftest_devsel(state);
    failures += defaults(state) + input_black_reset(state) + notches(state);
    printf("sliders: %s\n", failures ? "FAILED" : "ok");
    fflush(stdout);
    return failures ? 1 : 0;
}

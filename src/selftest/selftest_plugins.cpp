/* Self-tests of the panel's plug-in block: the keep-colour plug-in greys the
   photograph, keeps a colour picked on it with the pipette and lets it go
   again; the plug-in chooser is in alphabetical order and scrolls by the
   wheel while open, and On/Off follows presses and undos. */
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <memory>

#include "orv_gui.h"
#include "plugin/plugin_host.h"
#include "selftest/selftest.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop.h"
#include "ui/ui_loop.h"
#include "ui/ui_shell.h"

namespace {

// Prints the line and returns 1, so a caller can add the result straight to its failure count.
int fail(const char *line)
{
    printf("  FAIL: %s\n", line);
    return 1;
}

/* A developed photograph, opening the browser's first one when none is. */
int developed(APP_STATE *state)
{
    ui_browser_tick(state);
    if (have_developed(state))
        return 1;
    const char *path = nullptr;
    // The browser is asked for one path only. An empty folder returns a count other than 1, and
    // then nothing is opened.
    if (ui_browser_visible_paths(state, &path, 1) == 1 && path)
        open_developed(state, path);
    // Asked again because the open may have failed. The edit must exist too, since the callers
    // dereference ui_develop_params() without a check of their own.
    return have_developed(state) && ui_develop_params();
}

void open_plugins_section(APP_STATE *state)
{
    // The section is found by its name, so its place in the panel may change. When none matches,
    // nothing happens and no failure is reported.
    for (int i = 0; i < ui_adjust_section_count(); i++)
        if (strcmp(ui_adjust_section_name(i), "Plugins") == 0) {
            ui_adjust_show_section(state, i);
            break;
        }
}

// Points into the current edit, or is null when there is no edit or the plug-in has no entry in
// it. Callers look it up again after a change instead of holding on to the pointer.
const EDIT_PLUGIN *instance_of(const char *id)
{
    const EDIT_PARAMS *edit = ui_develop_params();
    const int at = edit ? edit_params_find_plugin(edit, id) : -1;
    return at >= 0 ? &edit->plugins[at] : nullptr;
}

// The panel is synced after the edit is set, so its widgets agree with it, and the wait comes last
// so that colours read afterwards belong to the new edit.
void set_edit(APP_STATE *state, const EDIT_PARAMS *edit, int kind)
{
    ui_develop_set_params(state, edit, kind);
    ui_adjust_sync(state);
    wait_for_settled(state);
}

// Scrolling comes first because the press needs the widget on the screen. The result of the press
// is not looked at here; a press that missed shows up in the readings the caller takes next.
void press_and_settle(APP_STATE *state, int widget)
{
    scroll_into_view(state, widget);
    press_widget(state, widget, 0.5f);
    wait_for_settled(state);
}

// A screen position with the saturation read there before the effect is switched on. Later
// readings at the same position are judged as a share of this one.
struct Spot {
    float x, y;
    double saturation;
};

/* The most colourful of the 7 x 7 spots over the middle of the loupe. */
Spot most_colourful(APP_STATE *state, float x, float y, float w, float h)
{
    // Starting at -1 lets even a completely grey spot, reading 0, replace the placeholder. On a
    // tie the earlier spot stays.
    Spot best = {0, 0, -1};
    for (int j = 1; j <= 7; j++)
        for (int k = 1; k <= 7; k++) {
            // Columns run from 1/8 to 7/8 of the width, rows from 0.3125 to 0.6875 of the height.
            // In an 800 by 640 loupe at 0,0 the first spot is 100,200 and the last 700,440, so the
            // edges are left out.
            const float sx = x + k * w / 8, sy = y + (0.25f + j / 16.0f) * h;
            const double s = spot_saturation(state, sx, sy);
            if (s > best.saturation)
                best = {sx, sy, s};
        }
    return best;
}

// The alpha of the first colour tells whether that place in the list is filled: above 0 means a
// colour is kept. Without the plug-in in the edit it is -1, which also reads as no colour.
float colour_alpha(void)
{
    const EDIT_PLUGIN *p = instance_of("hue-keep");
    return p ? p->colors[0][3] : -1.0f;
}

/* Steps 8 to 10 of the keep-colour test: the pick, the shot, the layout. */
int pick_and_check(APP_STATE *state, const Spot &spot)
{
    int failures = 0;
    // Press and release fall on the same point, so this is a click and not a drag. The pipette
    // must already be armed by the caller.
    click_through(state, SELFTEST_DOWN, spot.x, spot.y);
    click_through(state, SELFTEST_UP, spot.x, spot.y);
    // A zeroed key event makes the shell choose its cursor again without a new pointer movement.
    ALLEGRO_EVENT empty;
    memset(&empty, 0, sizeof empty);
    empty.type = SELFTEST_KEY_CHAR;
    ui_shell_update_cursor(state, &empty);
    wait_for_settled(state);
    const double picked = spot_saturation(state, spot.x, spot.y);
    const bool has_colour = colour_alpha() > 0;
    printf("huekeep: picked %s, the spot reads %.3f\n", has_colour ? "a colour" : "nothing", picked);
    // Both halves matter: a click that stores the colour but leaves the pick pending fails as
    // well.
    if (!has_colour || ui_develop_picking_plugin_colour(nullptr, -1))
        failures += fail("the click must put the colour in the list and disarm the pipette");
    // A spot that read 0.50 at first must still read at least 0.30.
    if (picked < 0.6 * spot.saturation)
        failures += fail("the picked colour must be kept where it was picked");
    // A pending layout is carried out first, because the widget rectangles measured below depend
    // on it.
    if (state->relayout)
        ui_shell_relayout(state);
    draw_frame(state);
    // The picture is taken at this point because the colour is kept and the panel laid out.
    // Without a file name no picture is written.
    if (state->options.shot_file[0])
        selftest_shot(state, state->options.shot_file);
    float bx, by, bw, bh;
    // When this fails, by stays unset. The loop below tests button before it uses by, both in the
    // condition and in the message.
    const bool button = orv_gui_widget_screen_rect(state->gui, ui_adjust_plugin_widget(2), &bx, &by, &bw, &bh);
    for (int n : {6, 7}) {
        float x, y, w, h;
        const int slider = ui_adjust_plugin_widget(10 + n);
        // The rectangle is asked for only when the slider is visible, so y holds a value only if
        // placed is true.
        const bool placed = orv_gui_widget_is_visible(state->gui, slider) &&
                            orv_gui_widget_screen_rect(state->gui, slider, &x, &y, &w, &h);
        // Screen y grows downwards, so a slider under the button has the larger y.
        if (!placed || !button || !(y > by)) {
            printf("  FAIL: slider %d must show under Add colour (at %.0f, Add colour at %.0f)\n", n,
                   placed ? y : -1.0f, button ? by : -1.0f);
            failures++;
        }
    }
    return failures;
}

/* The chooser's entries in order, and the wheel over its open list. */
int check_chooser(APP_STATE *state)
{
    int failures = 0;
    const int combo = ui_adjust_plugin_widget(0);
    // Without a chooser the count is 0, so the loop is passed over and the function returns before
    // the wheel part.
    const int n = combo >= 0 ? orv_gui_combobox_get_count(state->gui, combo) : 0;
    for (int i = 0; i < n; i++) {
        const char *text = orv_gui_combobox_get_item_text(state->gui, combo, i);
        printf("plugins: listed %d %s\n", i, text ? text : "?");
        const char *before = i > 0 ? orv_gui_combobox_get_item_text(state->gui, combo, i - 1) : nullptr;
        // Comparing neighbours is enough to prove the whole order. Case is ignored and equal names
        // pass.
        if (i > 0 && strcasecmp(before ? before : "", text ? text : "") > 0)
            failures += fail("the list is not in alphabetical order");
    }
    // The wheel part needs more than six entries, so that the open list has something to scroll,
    // and the plug-in it starts from. Otherwise only the order has been checked.
    if (n <= 6 || !ui_adjust_show_plugin(state, "one-touch"))
        return failures;
    ui_shell_relayout(state);
    draw_frame(state);
    float x, y, w, h;
    if (!orv_gui_widget_screen_rect(state->gui, combo, &x, &y, &w, &h))
        return failures + fail("the plugin list has no rectangle");
    // The open list is taken to be six rows as high as the closed box, placed below it when they
    // fit and above it otherwise. With h 24 and a display 1000 high, a box at y 700 gives a start
    // of 724, while one at 900 would reach 1068 and so gives 756.
    const float start = state->gui->display_h >= y + h + 6 * h ? y + h : y - 6 * h;
    // One and a half rows down is the middle of the second row.
    const float row = start + 1.5f * h;
    press_widget(state, combo, 0.3f);
    // The pointer is put over the row before the wheel turns, so the list and not the panel behind
    // it is under the pointer.
    click_through(state, SELFTEST_MOTION, x + 0.3f * w, row);
    for (int i = 0; i < 3; i++) {
        ALLEGRO_EVENT wheel;
        memset(&wheel, 0, sizeof wheel);
        wheel.type = SELFTEST_MOTION;
        wheel.mouse.x = (int)(x + 0.3f * w);
        wheel.mouse.y = (int)row;
        wheel.mouse.dz = -1;
        // The zeroed event belongs to no window, so the display is filled in by hand.
        wheel.mouse.display = state->display;
        selftest_deliver(state, &wheel);
    }
    click_through(state, SELFTEST_DOWN, x + 0.3f * w, row);
    click_through(state, SELFTEST_UP, x + 0.3f * w, row);
    draw_frame(state);
    const int picked = orv_gui_combobox_get_selected(state->gui, combo);
    const char *text = picked >= 0 ? orv_gui_combobox_get_item_text(state->gui, combo, picked) : nullptr;
    printf("plugins: three wheel notches over the second row, then a click there, picked %d %s\n", picked,
           text ? text : "?");
    // Entries count from 0. The second row shows entry 1, and three notches of one row each bring
    // entry 4 under the pointer.
    if (picked != 4)
        failures += fail("the wheel must scroll the open list, so the click picks the fifth");
    return failures;
}

/* One step of the On/Off check: what the edit and the switch say. */
int check_switch(APP_STATE *state, int step)
{
    const EDIT_PLUGIN *p = instance_of("film-grain");
    // A plug-in without an entry in the edit counts as not used, the same as one that is switched
    // off.
    const bool uses = p && p->enabled;
    const int on_off = ui_adjust_plugin_widget(1);
    const char *label = on_off >= 0 ? orv_gui_button_get_label(state->gui, on_off) : nullptr;
    // An empty label stands in for a missing one. It keeps strcmp off a null pointer and matches
    // neither On nor Off.
    label = label ? label : "";
    const bool pressed = on_off >= 0 && orv_gui_button_is_toggled(state->gui, on_off);
    printf("plugins: step %d, the photograph %s it, the switch reads %s%s\n", step, uses ? "uses" : "does not use",
           label, pressed ? ", pressed" : "");
    int failures = 0;
    // Steps 1 and 3 follow a press and must find the plug-in on. Step 0 is the start and steps 2
    // and 4 follow an undo, so they must find it off.
    const bool pressed_step = step == 1 || step == 3;
    if (uses != pressed_step)
        failures += fail("the press and the undo did not switch the plugin");
    // The switch is compared with the edit, not with the step, so one step can fail twice: once
    // for the edit and once for a switch that disagrees with it.
    if (uses && !(strcmp(label, "On") == 0 && pressed)) {
        printf("  FAIL: the switch must read %s%s\n", "On", " and be pressed");
        failures++;
    } else if (!uses && !(strcmp(label, "Off") == 0 && !pressed)) {
        printf("  FAIL: the switch must read %s%s\n", "Off", " and not be pressed");
        failures++;
    }
    return failures;
}

} // namespace

// The same spot is read in five states, each set up by the one before: effect off, on with no
// colour, pipette armed, colour picked, colour removed. The order of the steps therefore cannot
// change.
extern "C" int selftest_huekeep(APP_STATE *state)
{
    if (!developed(state) || plugin_host_find("hue-keep") < 0) {
        printf("huekeep: SKIP, no photograph is open or the plugin is not installed\n");
        return 0;
    }
    // A full copy taken before anything changes; it is put back at the end and on the skip for a
    // dull photograph.
    auto kept = std::make_unique<EDIT_PARAMS>(*ui_develop_params());
    if (instance_of("hue-keep")) {
        auto off = std::make_unique<EDIT_PARAMS>(*kept);
        // The index cannot be -1, since the copy is of the edit in which the plug-in was just
        // found.
        EDIT_PLUGIN &p = off->plugins[edit_params_find_plugin(off.get(), "hue-keep")];
        p.enabled = 0;
        // An alpha of 0 empties a colour. The loop stops at the stored count or the array's size,
        // whichever is smaller.
        for (int c = 0; c < p.nb_colors && c < EDIT_PLUGIN_COLORS; c++)
            p.colors[c][3] = 0;
        set_edit(state, off.get(), 15);
    }
    open_plugins_section(state);
    ui_adjust_show_plugin(state, "hue-keep");
    ui_develop_zoom_fit(state);
    ui_shell_relayout(state);
    wait_for_settled(state);
    float x, y, w, h;
    if (ui_shell_column_rect(2, &x, &y, &w, &h) != 0 || !(w > 0)) {
        fail("the loupe has no rectangle");
        return selftest_verdict("huekeep", 1);
    }
    const Spot spot = most_colourful(state, x, y, w, h);
    printf("huekeep: the most colourful spot is at %.0f,%.0f, saturation %.3f\n", spot.x, spot.y, spot.saturation);
    // The checks below are shares of this reading, and on a nearly grey spot they would compare
    // tiny numbers: a quarter of 0.04 is 0.01.
    if (spot.saturation < 0.15) {
        printf("huekeep: SKIP, nothing on this photograph is colourful enough to keep\n");
        set_edit(state, kept.get(), 15);
        return 0;
    }
    int failures = 0;
    press_and_settle(state, ui_adjust_plugin_widget(1));
    const double grey = spot_saturation(state, spot.x, spot.y);
    printf("huekeep: switched on, the spot reads %.3f\n", grey);
    // A spot that read 0.40 must fall to 0.10 or less.
    if (grey > 0.25 * spot.saturation)
        failures += fail("with no colour kept the spot must go grey");

    press_and_settle(state, ui_adjust_plugin_widget(2));
    const double armed_reads = spot_saturation(state, spot.x, spot.y);
    // The cursor depends on what lies under the pointer, so the pointer goes over the photograph
    // before the cursor is asked for.
    pointer_to(state, spot.x, spot.y);
    ALLEGRO_MOUSE_CURSOR *custom = nullptr;
    orv_gui_get_cursor(state->gui, &custom);
    const bool armed = ui_develop_picking_plugin_colour("hue-keep", -1);
    // If the program has no pipette cursor of its own, this is false without being a failure; the
    // check below applies only when there is one.
    const bool pipette = state->cursor && custom == state->cursor;
    printf("huekeep: after Add colour the pick is %s, the cursor is %s, the spot reads %.3f\n",
           armed ? "armed" : "not armed", pipette ? "the pipette" : "not the pipette", armed_reads);
    if (!armed)
        failures += fail("Add colour must arm the pipette on the new colour");
    if (state->cursor && custom != state->cursor)
        failures += fail("the cursor over the photograph must be the pipette while picking");
    if (armed_reads < 0.7 * spot.saturation)
        failures += fail("while picking, the photograph must be shown without the huekeep");

    failures += pick_and_check(state, spot);

    press_and_settle(state, ui_adjust_plugin_widget(3));
    const double removed = spot_saturation(state, spot.x, spot.y);
    printf("huekeep: after Remove the colour's alpha is %.1f, the spot reads %.3f\n", colour_alpha(), removed);
    if (removed > 0.25 * spot.saturation)
        failures += fail("with the colour removed the spot must go grey again");
    set_edit(state, kept.get(), 15);
    return selftest_verdict("huekeep", failures);
}

extern "C" int selftest_plugins(APP_STATE *state)
{
    if (!developed(state)) {
        printf("plugins: SKIP, no photograph is open\n");
        return 0;
    }
    if (plugin_host_find("film-grain") < 0) {
        printf("plugins: SKIP, the film grain plugin is not installed\n");
        return 0;
    }
    open_plugins_section(state);
    // Runs first because it can leave another plug-in chosen; film-grain is shown only afterwards.
    int failures = check_chooser(state);
    const EDIT_PLUGIN *grain = instance_of("film-grain");
    // The plug-in is switched off beforehand so that step 0 starts from Off and the press in step
    // 1 switches it on.
    if (grain && grain->enabled) {
        auto off = std::make_unique<EDIT_PARAMS>(*ui_develop_params());
        off->plugins[edit_params_find_plugin(off.get(), "film-grain")].enabled = 0;
        set_edit(state, off.get(), 0);
    }
    if (!ui_adjust_show_plugin(state, "film-grain")) {
        fail("the film grain plugin could not be shown");
        return selftest_verdict("plugins", 1);
    }
    ui_shell_relayout(state);
    draw_frame(state);
    for (int step = 0; step < 5; step++) {
        if (step == 1 || step == 3) {
            // Without a rectangle the remaining steps would only repeat the same failure, so the
            // loop ends.
            if (!press_widget(state, ui_adjust_plugin_widget(1), 0.5f)) {
                failures += fail("the switch has no rectangle to press");
                break;
            }
            wait_for_settled(state);
        } else if (step > 0) {
            if (!ui_develop_undo(state))
                failures += fail("switching a plugin on left nothing to undo");
            // The undo changes the edit, and the panel has to be synced before the switch is read.
            ui_adjust_sync(state);
            draw_frame(state);
        }
        failures += check_switch(state, step);
    }
    return selftest_verdict("plugins", failures);
}

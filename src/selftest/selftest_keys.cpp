/* The keys self-test: every bound shortcut of the view on show, sent to the
   shell alone, must be taken and must leave the view where it was; what a
   key opens is closed before the next. From the grid, Enter and G must go
   to the loupe and back. */
#include <stdio.h>

#include "orv_gui_color.h"
#include "selftest/selftest.h"
#include "ui/ui_browser.h"
#include "ui/ui_compare.h"
#include "ui/ui_confirm.h"
#include "ui/ui_cull.h"
#include "ui/ui_dnpreview.h"
#include "ui/ui_export.h"
#include "ui/ui_hdr.h"
#include "ui/ui_libs.h"
#include "ui/ui_meta.h"
#include "ui/ui_models.h"
#include "ui/ui_output.h"
#include "ui/ui_paste.h"
#include "ui/ui_sections.h"
#include "ui/ui_stack.h"
#include "ui/ui_timelapse.h"

namespace {

// Keys that end the run, leave the view by design, need a folder of their
// own or destroy photographs: the last two are tried apart from the grid.
const char *const skipped[] = {"quit",        "external-edit", "cancel",        "workspace-1",  "workspace-2",
                               "workspace-3", "workspace-4",   "workspace-5",   "workspace-6",  "workspace-7",
                               "workspace-8", "workspace-9",   "fold-preview",  "open-in-loupe", "hdr-merge",
                               "delete",      "back-to-grid"};

bool is_skipped(int action)
{
    for (const char *id : skipped)
        if (shortcut_action_find(id) == action)
            return true;
    return false;
}

bool tested(const APP_STATE *state, int action, int group)
{
    const int g = shortcut_action_group(action);
    return shortcut_action_is_bindable(action) && state->shortcuts.actions[action].key != 0 &&
           (g == SHORTCUT_GROUP_EVERYWHERE || g == group) && !is_skipped(action);
}

// The compare window is closed too: left open, it owns every later key.
void close_what_opened(APP_STATE *state)
{
    if (ui_export_is_open(state))
        ui_export_toggle(state);
    if (ui_paste_is_open(state))
        ui_paste_close(state);
    if (ui_sections_is_open(state))
        ui_sections_close(state);
    if (ui_models_is_open(state))
        ui_models_close(state);
    if (ui_dnpreview_is_open(state))
        ui_dnpreview_close(state);
    if (ui_hdr_is_open(state))
        ui_hdr_close(state);
    if (ui_timelapse_is_open(state))
        ui_timelapse_close(state);
    if (ui_stack_is_open(state))
        ui_stack_close(state);
    if (ui_libs_is_open(state))
        ui_libs_close(state);
    if (ui_meta_is_open(state))
        ui_meta_close(state);
    if (ui_cull_is_open(state))
        ui_cull_close(state);
    if (ui_output_is_open(state))
        ui_output_close(state);
    if (ui_compare_is_open(state))
        ui_compare_close(state);
    if (ui_confirm_is_open(state))
        ui_confirm_close(state);
    auto *picker = (ORV_GUI_COLOR_PICKER *)state->color_picker;
    if (picker && orv_gui_color_picker_is_open(picker))
        orv_gui_color_picker_close(picker);
}

void report(const char *id, const char *text, bool taken)
{
    printf("  %-22s %-24s %s\n", id, text, taken ? "taken" : "IGNORED");
}

// One action's key; the failures it shows.
int try_key(APP_STATE *state, int action, int view)
{
    const int taken = press_develop_action(state, action);
    char text[136];
    shortcut_binding_text(&state->shortcuts, action, text, sizeof text);
    const char *id = shortcut_action_id(action);
    report(id, text, taken);
    int failures = taken ? 0 : 1;
    if (state->view != view) {
        printf("  %-22s changed the screen, which it must not\n", id);
        failures++;
        state->view = view;
        state->relayout = 1;
    }
    close_what_opened(state);
    return failures;
}

// Enter to the loupe and G back, from the grid; the failures.
int loupe_and_back(APP_STATE *state)
{
    press_develop_action(state, shortcut_action_find("open-in-loupe"));
    const bool in_loupe = state->view == 1;
    report("open-in-loupe", "Enter", in_loupe);
    press_develop_action(state, shortcut_action_find("back-to-grid"));
    const bool in_grid = state->view == 0;
    report("back-to-grid", "G", in_grid);
    return !in_loupe + !in_grid;
}

} // namespace

extern "C" int selftest_keys(APP_STATE *state)
{
    const int started = state->view;
    have_developed(state);
    const int view = state->view;
    printf("keys: %s\n", started == 1 ? "loupe" : "browser");
    const int group = started == 1 ? SHORTCUT_GROUP_LOUPE : SHORTCUT_GROUP_BROWSER;
    int count = 0, failures = 0;
    for (int action = 0; action < SHORTCUT_ACTIONS; action++) {
        if (!tested(state, action, group))
            continue;
        failures += try_key(state, action, view);
        count++;
    }
    uint64_t cursor = 0;
    if (started == 0 && ui_browser_cursor_entry(&cursor, nullptr)) {
        failures += loupe_and_back(state);
        count += 2;
    }
    printf("keys: %d tested, %d ignored\n", count, failures);
    return failures ? 1 : 0;
}

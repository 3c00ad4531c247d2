/* Building the shell and, in a fixed order, every other window. */
#include <string.h>

#include "orv_gui.h"
#include "orv_gui_color.h"
#include "orv_log.h"
#include "ui/ui_browser.h"
#include "ui/ui_crop_strip.h"
#include "ui/ui_folders.h"
#include "ui/ui_about.h"
#include "ui/ui_confirm.h"
#include "ui/ui_settings.h"
#include "ui/standin_develop.h"
#include "app/app_state.h"
#include "ui/ui_adjust.h"
#include "ui/ui_help.h"
#include "ui/ui_export.h"
#include "ui/ui_shortcuts.h"
#include "ui/ui_compare.h"
#include "ui/ui_cull.h"
#include "ui/ui_sections.h"
#include "ui/ui_paste.h"
#include "ui/ui_gridmenu.h"
#include "ui/ui_hdr.h"
#include "ui/ui_import.h"
#include "ui/ui_libs.h"
#include "ui/ui_meta.h"
#include "ui/ui_models.h"
#include "ui/ui_dnpreview.h"
#include "ui/ui_stack.h"
#include "ui/ui_tasks.h"
#include "ui/ui_output.h"
#include "ui/ui_timelapse.h"
#include "ui/ui_shell_private.h"
#include "ui/ui_tool_window.h"

namespace {

// Creates the shell's windows and widgets, then the views, popups and tool windows, and records
// the shell's own ids in the shared SHELL_STATE. ui_shell_build runs the steps as one chain that
// stops at the first failure. The shell windows come first because the views, dividers and fold
// buttons are created inside them. Sizes given here are mostly provisional: once built is set,
// ui_shell_relayout puts everything in place.
constexpr int SHELL_WINDOW_FLAGS = ORV_GUI_WF_NOT_MOVABLE | ORV_GUI_WF_NO_TITLEBAR;

// Returns the opened window's id or -1. The photograph passes z 1 and the others 0, because it
// lies over the content window's third column.
int fixed_window(ORV_GUI_CTX *ctx, const char *title, float x, float y, float w, float h, int z)
{
    const int id = orv_gui_add_window(ctx, title, x, y, w, h);
    if (id < 0)
        return -1;
    orv_gui_window_set_flags(ctx, id, SHELL_WINDOW_FLAGS);
    orv_gui_window_set_zorder(ctx, id, ORV_GUI_ZORDER_FIXED, z);
    orv_gui_open_window(ctx, id);
    return id;
}

// Logs and returns -1, so a caller can report and leave in one statement.
int fail(const char *message)
{
    orv_log(LOG_ERR, "%s", message);
    return -1;
}

// Stops before an id of -1 is used as a parent: the three bars are checked together, ahead of the
// labels that go into content and status. The 100-wide sizes last only until the first relayout.
int build_windows(APP_STATE *state, SHELL_STATE *shell)
{
    ORV_GUI_CTX *ctx = state->gui;
    const float s = ui_tool_scale(state);
    shell->toolbar = fixed_window(ctx, "toolbar", 0, 0, 100, SHELL_TOOLBAR_H * s, 0);
    shell->content = fixed_window(ctx, "content", 0, SHELL_TOOLBAR_H * s, 100, 100, 0);
    shell->status = fixed_window(ctx, "status", 0, 0, 100, SHELL_STATUS_H * s, 0);
    if (shell->toolbar < 0 || shell->content < 0 || shell->status < 0)
        return fail("cannot create the shell windows");
    shell->preview = fixed_window(ctx, "Photograph", 0, 0, 100, 100, 1);
    if (shell->preview < 0)
        return fail("cannot create the preview window");
    if (shell_build_toolbar(state, shell) != 0)
        return fail("cannot create the toolbar menus");
    shell->placeholder = orv_gui_add_label(ctx, shell->content, "", ORV_GUI_ALIGN_CENTER, 0, 0, 100, 100);
    const float S = SHELL_STATUS_H * s;
    shell->status_left = orv_gui_add_label(ctx, shell->status, "", ORV_GUI_ALIGN_LEFT, 6 * s, 0, 100, S);
    shell->status_right = orv_gui_add_label(ctx, shell->status, "", ORV_GUI_ALIGN_RIGHT, 6 * s, 0, 100, S);
    if (shell->placeholder < 0 || shell->status_left < 0 || shell->status_right < 0)
        return fail("cannot create the shell labels");
    return 0;
}

// The views that live in the content and photograph windows log their own failures.
int build_views(APP_STATE *state, SHELL_STATE *shell)
{
    // Takes the photograph window's id, so build_windows must have run. The display profile is
    // applied only after this has succeeded, and only for a mode other than 0.
    if (ui_develop_init(state, shell->preview) != 0)
        return -1;
    if (state->settings.display_profile_mode != 0)
        ui_develop_set_display_profile(state);
    if (ui_browser_build(state, shell->content) != 0 || ui_crop_build(state, shell->content) != 0 ||
        ui_adjust_build(state, shell->content) != 0 || ui_export_build(state) != 0)
        return -1;
    return 0;
}

int build_popups(APP_STATE *state)
{
    if (build_about(state) != 0)
        return fail("cannot create the about window");
    if (ui_settings_build(state) != 0)
        return fail("cannot create the settings window");
    if (build_plugins(state) != 0)
        return fail("cannot create the plugin manager");
    return 0;
}

int build_columns(APP_STATE *state, SHELL_STATE *shell)
{
    ORV_GUI_CTX *ctx = state->gui;
    for (int &id : shell->dividers) {
        // All three share on_divider, which finds the divider by comparing ids. The limits only
        // keep the band off the edges, 20 to 980 of 1000; the columns' real minimums are enforced
        // in shell_drag_divider.
        id = orv_gui_add_splitpane(ctx, shell->content, 0, on_divider, state, 0, 0, 100, 100, 0.5f);
        if (id < 0)
            return fail("cannot create the column dividers");
        orv_gui_splitpane_set_limits(ctx, id, 0.02f, 0.98f);
        // The band and the fold buttons on it grow with the interface.
        orv_gui_splitpane_set_band(ctx, id, 6 * ui_tool_scale(state));
        orv_gui_set_widget_tooltip(ctx, id, "Drag to resize the columns");
    }
    static const char *const tips[SHELL_COLUMNS] = {"Fold the folder column", "Fold the thumbnails",
                                                    "Fold or unfold the preview (L)", "Fold the adjustment panel"};
    for (int i = 0; i < SHELL_COLUMNS; i++) {
        // The index is the column number that on_fold passes to toggle_column. The label is
        // provisional, since place_folds sets it on each relayout; preview_fold below keeps the
        // one it gets here.
        shell->folds[i] = orv_gui_add_button(ctx, shell->content, "<", 0, on_fold, state, 0, 0, 20, 20);
        if (shell->folds[i] < 0)
            return fail("cannot create the fold buttons");
        orv_gui_set_widget_tooltip(ctx, shell->folds[i], tips[i]);
    }
    shell->preview_fold = orv_gui_add_button(ctx, shell->preview, ">", 0, on_fold, state, 0, 0, 20, 20);
    if (shell->preview_fold < 0)
        return fail("cannot create the preview's fold button");
    orv_gui_set_widget_tooltip(ctx, shell->preview_fold, "Fold the preview (L)");
    return 0;
}

struct Window {
    int (*build)(APP_STATE *);
    const char *failure;
};

int build_others(APP_STATE *state, const Window *windows, size_t count)
{
    for (size_t i = 0; i < count; i++)
        if (windows[i].build(state) != 0)
            return fail(windows[i].failure);
    return 0;
}

// Built in this order, each returning 0 on success. A window that has to follow the display's size
// also needs its relayout function in relayout_tools.
const Window TOOL_WINDOWS[] = {
    {ui_tasks_build, "the task window could not be built"},
    {ui_shortcuts_build, "cannot create the shortcuts window"},
    {ui_paste_build, "cannot create the paste dialog"},
    {ui_import_build, "cannot create the import dialog"},
    {ui_compare_build, "cannot create the compare view"},
    {ui_sections_build, "cannot create the panel sections window"},
    {ui_models_build, "cannot create the models window"},
    {ui_dnpreview_build, "cannot create the noise reduction preview window"},
    {ui_hdr_build, "cannot create the HDR merge dialog"},
    {ui_timelapse_build, "cannot create the timelapse dialog"},
    {ui_stack_build, "cannot create the image stack dialog"},
    {ui_libs_build, "cannot create the libraries window"},
    {ui_meta_build, "cannot create the file metadata window"},
    {ui_cull_build, "cannot create the culling window"},
    {ui_gridmenu_build, "cannot create the grid's menu"},
    {ui_confirm_build, "cannot create the confirmation window"},
};

const Window LAST_WINDOWS[] = {
    {ui_help_build, "cannot create the help window"},
    {ui_output_build, "cannot create the output dialogs"},
};

int build_picker(APP_STATE *state)
{
    const float s = ui_tool_scale(state);
    state->color_picker = orv_gui_color_picker_new(state->gui, "Colour", s);
    if (!state->color_picker)
        return fail("cannot create the colour picker");
    // A cursor that is already set is kept. Unlike the picker, a cursor that cannot be made does
    // not stop the build.
    if (!state->cursor)
        state->cursor = orv_gui_eyedropper_cursor(s);
    return 0;
}

} // namespace

extern "C" int ui_shell_build(APP_STATE *state)
{
    SHELL_STATE *shell = ui_shell_state();
    if (shell->built) {
        orv_log(LOG_ERR, "ui_shell_build called twice");
        return -1;
    }
    if (!state || !state->gui) {
        orv_log(LOG_ERR, "ui_shell_build called without a GUI context");
        return -1;
    }
    memset(shell, 0, sizeof *shell);
    // Must follow the memset, which leaves the ids at 0, a value the < 0 tests take for a real
    // widget.
    shell_reset_ids(shell);
    // The || chain fixes the order and skips the rest after a failure. built then stays 0, so
    // accessors such as ui_shell_window go on answering -1.
    if (build_windows(state, shell) != 0 || build_views(state, shell) != 0 || build_popups(state) != 0 ||
        build_columns(state, shell) != 0 ||
        build_others(state, TOOL_WINDOWS, sizeof TOOL_WINDOWS / sizeof *TOOL_WINDOWS) != 0 ||
        build_picker(state) != 0 || build_others(state, LAST_WINDOWS, sizeof LAST_WINDOWS / sizeof *LAST_WINDOWS) != 0)
        return -1;
    // Set before the relayout, which does nothing while built is 0.
    shell->built = 1;
    ui_shell_relayout(state);
    ui_shell_refresh(state);
    // -1 is the id of no widget, so the shell starts with none of the new controls focused.
    orv_gui_set_focus(state->gui, -1);
    return 0;
}

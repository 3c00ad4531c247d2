/* The shell's share of every input event: bound keys, the Escape chain,
   open windows, divider drags, and the pointer's shape. The toolkit sees an
   event only when the shell did not take it. */
#include <stdio.h>
#include <string.h>

#include "orv_gui.h"
#include "orv_gui_color.h"
#include "orv_gui_text.h"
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
#include "ui/ui_browser.h"
#include "ui/ui_crop_strip.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"
#include "ui/ui_settings.h"
#include "ui/ui_shell.h"
#include "ui/ui_shell_private.h"
#include "ui/ui_import.h"
#include "ui/ui_libs.h"
#include "ui/ui_meta.h"
#include "ui/ui_models.h"
#include "ui/ui_dnpreview.h"
#include "ui/ui_stack.h"
#include "ui/ui_tasks.h"
#include "ui/ui_output.h"
#include "ui/ui_timelapse.h"

namespace {

// These numbers are the action indexes handed to shortcut_test, so they must agree with the
// shortcut table's own numbering. WORKSPACE_1 to WORKSPACE_9 must stay contiguous, because
// global_keys loops over them and derives the workspace index by subtraction. Actions without a
// constant here are looked up by name with shortcut_action_find.
enum Action {
    QUIT = 0, EXPORT = 1, CANCEL = 4, WORKSPACE_1 = 5, WORKSPACE_9 = 13, FOLD_PREVIEW = 14, OPEN_IN_LOUPE = 23, COPY = 38, PASTE = 39, PASTE_ALL = 40,
    COPY_PARTS = 41, SELECT_ALL = 46, SELECT_NONE = 47, SHOW_BEFORE = 58, SPLIT = 59, CLIP = 60, CROP = 61,
    SOFT_PROOF = 62, UNDO = 63, REDO = 64, BACK_TO_GRID = 65,
};

// Tells who got the last claimed event, as reported by ui_shell_last_claim. Only pointer_event
// sets it back to CLAIM_NONE, so after a key the value may still describe an earlier event.
enum Claim { CLAIM_NONE = 0, CLAIM_DIVIDER = 1, CLAIM_CURVE = 2, CLAIM_PHOTO = 4, CLAIM_WINDOW = 5 };

int last_claim = CLAIM_NONE;
// Set by a left press on a divider and cleared by the left release. While it is set, divider_drag
// hands pointer events to the toolkit wherever the pointer has gone.
int dragging_divider = 0;
// The last position seen on the main display. A negative pointer_x means the pointer has left, and
// ui_shell_update_cursor then keeps the default shape.
float pointer_x = -1, pointer_y = -1;

// Edges as bits (1 left, 2 right, 4 top, 8 bottom) to Allegro's system cursors.
const int resize[16] = {0, 8, 10, 0, 7, 11, 14, 0, 9, 12, 13, 0, 0, 0, 0, 0};

bool key(APP_STATE *state, int action, const ALLEGRO_EVENT *e)
{
    // The event must be a KEY_CHAR when this is asked; the callers in handle check that first.
    return shortcut_test(&state->shortcuts, action, e) != 0;
}

bool is_pointer(const ALLEGRO_EVENT *e)
{
    return e->type == ALLEGRO_EVENT_MOUSE_AXES || e->type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN ||
           e->type == ALLEGRO_EVENT_MOUSE_BUTTON_UP;
}

bool window_open(APP_STATE *state, int id)
{
    // A negative id counts as a closed window, so ids can be passed without testing them first.
    return id >= 0 && orv_gui_window_is_open(state->gui, id);
}

bool picker_open(APP_STATE *state)
{
    return state->color_picker && orv_gui_color_picker_is_open((ORV_GUI_COLOR_PICKER *)state->color_picker);
}

// A window, menu or dialog that owns the input while it is open.
bool owning_window_open(APP_STATE *state)
{
    // Both handle and ui_shell_update_cursor rely on this answer: one to leave the event to the
    // toolkit, the other to keep the photograph's cursor shapes away from a window on top.
    const SHELL_STATE *s = ui_shell_state();
    // A detached comparison does not own the input, so the main window's keys and pointer keep
    // working beside it. The escape function still closes it, detached or not.
    return orv_gui_menu_is_open(state->gui) || ui_gridmenu_is_open(state) || ui_confirm_is_open(state) ||
           picker_open(state) || window_open(state, s->about) || window_open(state, s->settings) ||
           window_open(state, s->plugins) || ui_shortcuts_is_open(state) || ui_tasks_is_open(state) ||
           ui_output_is_open(state) || ui_import_is_open(state) || ui_timelapse_is_open(state) ||
           ui_hdr_is_open(state) || ui_stack_is_open(state) || ui_libs_is_open(state) || ui_help_is_open(state) ||
           ui_models_is_open(state) || ui_dnpreview_is_open(state) || ui_meta_is_open(state) ||
           ui_sections_is_open(state) || ui_cull_is_open(state) || ui_export_is_open(state) ||
           ui_paste_is_open(state) || (ui_compare_is_open(state) && !ui_compare_detached(state));
}

void back_to_grid(APP_STATE *state)
{
    // In view, 0 is the grid and 1 the loupe. The change of view needs relayout as well as a
    // redraw, since the flag alone moves nothing on screen.
    state->view = 0;
    state->relayout = 1;
    orv_gui_mark_dirty(state->gui);
}

// The fixed order: the innermost thing the user opened closes first.
void escape(APP_STATE *state)
{
    // One press closes one thing, because each branch ends the chain. An open menu or suggestion
    // list never gets this far: handle sends that case to cancel_over_list first. With nothing
    // left to close, the loupe goes back to the grid, and from the grid the same key asks to quit.
    // A new window needs a branch here and a term in owning_window_open.
    const SHELL_STATE *s = ui_shell_state();
    if (ui_gridmenu_is_open(state))
        ui_gridmenu_close();
    else if (ui_develop_cancel_pick(state))
        app_state_set_status(state, "pick cancelled");
    else if (ui_confirm_is_open(state))
        ui_confirm_close(state);
    else if (picker_open(state))
        orv_gui_color_picker_close((ORV_GUI_COLOR_PICKER *)state->color_picker);
    else if (window_open(state, s->about))
        orv_gui_close_window(state->gui, s->about);
    else if (window_open(state, s->settings))
        on_settings_close(-1, state);
    else if (window_open(state, s->plugins))
        orv_gui_close_window(state->gui, s->plugins);
    else if (ui_shortcuts_is_open(state))
        ui_shortcuts_close(state);
    else if (ui_tasks_is_open(state))
        ui_tasks_close(state);
    else if (ui_paste_is_open(state))
        ui_paste_close(state);
    else if (ui_output_is_open(state))
        ui_output_close(state);
    else if (ui_compare_is_open(state))
        ui_compare_close(state);
    else if (ui_import_is_open(state))
        ui_import_close(state);
    else if (ui_sections_is_open(state))
        ui_sections_close(state);
    else if (ui_models_is_open(state))
        ui_models_close(state);
    else if (ui_dnpreview_is_open(state))
        ui_dnpreview_close(state);
    else if (ui_timelapse_is_open(state))
        ui_timelapse_close(state);
    else if (ui_export_is_open(state))
        ui_export_close(state);
    else if (ui_hdr_is_open(state))
        ui_hdr_close(state);
    else if (ui_stack_is_open(state))
        ui_stack_close(state);
    else if (ui_libs_is_open(state))
        ui_libs_close(state);
    else if (ui_meta_is_open(state))
        ui_meta_close(state);
    else if (ui_cull_is_open(state))
        ui_cull_close(state);
    else if (ui_help_is_open(state))
        ui_help_close(state);
    else if (state->view == 1)
        back_to_grid(state);
    else
        ui_shell_request_quit(state);
    // Reached from each branch of the chain, so none of them has to ask for the redraw itself.
    orv_gui_mark_dirty(state->gui);
}

// The focused widget when it is a visible, enabled text field; else -1.
int focused_text_field(APP_STATE *state)
{
    // Focus alone is not enough: a field can keep it while hidden or disabled, and would then
    // swallow the plain keys that panel_keys reserves for typing.
    const int id = orv_gui_get_focus(state->gui);
    const ORV_GUI_WIDGET *w = id >= 0 ? orv_gui_get_widget(state->gui, id) : nullptr;
    if (!w || w->kind != ORV_GUI_KIND_TEXTAREA || !orv_gui_widget_is_visible(state->gui, id) ||
        !orv_gui_is_widget_enabled(state->gui, id))
        return -1;
    return id;
}

// The focused text field while its suggestions show; else -1.
int open_suggestions(APP_STATE *state)
{
    // Returns the field's id rather than a flag, because cancel_over_list needs it to close the
    // suggestions.
    const int field = focused_text_field(state);
    return field >= 0 && orv_gui_textarea_suggest_is_open(state->gui, field) ? field : -1;
}

// A drop-down menu, a combo box's list or a field's suggestions.
bool list_open(APP_STATE *state)
{
    return orv_gui_menu_is_open(state->gui) || open_suggestions(state) >= 0;
}

/* The cancel key over an open list closes that list and nothing else: the
   toolkit closes it on Escape; a cancel key bound elsewhere closes it here. */
int cancel_over_list(APP_STATE *state, const ALLEGRO_EVENT *e)
{
    // Returning 0 lets the toolkit see Escape and close the list itself. The claim records that
    // the key went to a window, not to the photograph.
    if (e->keyboard.keycode == ALLEGRO_KEY_ESCAPE) {
        last_claim = CLAIM_WINDOW;
        return 0;
    }
    // Both kinds of list are closed, suggestions first, since list_open does not say which of them
    // was showing. Returning 1 then keeps the key from the toolkit.
    const int field = open_suggestions(state);
    if (field >= 0)
        orv_gui_textarea_suggest_close(state->gui, field);
    orv_gui_close_menus(state->gui);
    orv_gui_mark_dirty(state->gui);
    return 1;
}

bool ctrl_held(const ALLEGRO_EVENT *e)
{
    return (e->keyboard.modifiers & ALLEGRO_KEYMOD_CTRL) != 0;
}

/* The panel's keys: the develop group's actions, then the named develop
   keys. 1 taken; 0 to the toolkit; -1 not one of them; -2 for a key a
   focused text field declines, which no later key step may take either. */
int panel_keys(APP_STATE *state, const ALLEGRO_EVENT *e)
{
    // Only Ctrl and Alt lift a key out of typing. Shift does not, so a capital letter still
    // belongs to the field, while a Ctrl chord goes on to the develop actions below.
    if (focused_text_field(state) >= 0 && !(e->keyboard.modifiers & (ALLEGRO_KEYMOD_CTRL | ALLEGRO_KEYMOD_ALT))) {
        if (!orv_gui_focus_takes_key(state->gui, e->keyboard.keycode))
            return -2;
        last_claim = CLAIM_WINDOW;
        return 0;
    }
    // Held down over a selection, a key would change every photograph again
    // at each repeat: it acts once.
    const bool repeat_on_selection = e->keyboard.repeat && ui_adjust_keys_take_selection(state);
    // Sized for the whole action table, so the group always fits whatever its share of the actions
    // is.
    int actions[SHORTCUT_ACTIONS];
    const int n = shortcut_group_actions(SHORTCUT_GROUP_DEVELOP, actions, SHORTCUT_ACTIONS);
    for (int i = 0; i < n; i++) {
        if (!key(state, actions[i], e))
            continue;
        // Returning 1 swallows the repeat without acting. Actions that change nothing in the
        // photographs are let through and may repeat.
        if (repeat_on_selection && ui_adjust_develop_changes(actions[i], nullptr))
            return 1;
        // An action that reports 0 does not end the search: a later action of the group, or a
        // named develop key, may still take the same key.
        if (ui_adjust_develop_action(state, actions[i]))
            return 1;
    }
    const char *name = shortcut_develop_test(&state->shortcuts, e);
    if (!name)
        return -1;
    // The same guard for a named key. SHORTCUT_ACTIONS fills the action argument where no action
    // index applies, and the name says which key is meant.
    if (repeat_on_selection && ui_adjust_develop_changes(SHORTCUT_ACTIONS, name))
        return 1;
    // A name that the panel does not act on becomes -1, so the steps after this one still get the
    // key.
    return ui_adjust_develop_key(state, name) ? 1 : -1;
}

// The text field copies or pastes text itself.
bool field_takes_clipboard(APP_STATE *state, const ALLEGRO_EVENT *e)
{
    const int field = focused_text_field(state);
    // Without Ctrl the question does not arise: plain keys in a field are settled by panel_keys.
    if (field < 0 || !ctrl_held(e))
        return false;
    // Paste belongs to the field at once, but copy only when text is selected. Ctrl+C with no
    // selection therefore stays free for copying the adjustments.
    return e->keyboard.keycode == ALLEGRO_KEY_V ||
           (e->keyboard.keycode == ALLEGRO_KEY_C && orv_gui_textarea_has_selection(state->gui, field));
}

int clipboard_keys(APP_STATE *state, const ALLEGRO_EVENT *e)
{
    // Must come before the action tests, or Ctrl+V in a text field would paste adjustments onto
    // photographs instead of text.
    if (field_takes_clipboard(state, e))
        return 0;
    if (key(state, COPY, e)) {
        // The key counts as taken even when nothing was copied; only the message depends on the
        // result.
        if (ui_browser_copy_settings(state))
            app_state_set_status(state, "every adjustment copied");
        return 1;
    }
    if (key(state, COPY_PARTS, e)) {
        ui_paste_open(state);
        return 1;
    }
    // Static, so the lookup by name runs on the first call only and the index is kept for later
    // keys.
    static const int sync = shortcut_action_find("sync-settings");
    if (key(state, sync, e)) {
        ui_paste_open_sync(state);
        return 1;
    }
    // Both are tested up front because the grid branch below serves either one and passes on which
    // it was.
    const bool paste = key(state, PASTE, e), all = key(state, PASTE_ALL, e);
    if (!paste && !all)
        return 0;
    // A hidden loupe is not what the user sees: the grid's choice is.
    if (paste && ui_shell_loupe_shown(state) && ui_develop_has_image())
        app_state_set_status(state, ui_browser_paste_to_loupe(state) ? "adjustments pasted onto this photograph"
                                                                     : "nothing copied yet");
    else
        ui_browser_ask_paste(state, all);
    return 1;
}

int grid_keys(APP_STATE *state, const ALLEGRO_EVENT *e)
{
    // Looked up by name once, on the first call. The function serves two callers: handle while the
    // grid shows, and other_event for the loupe after the other key steps have declined.
    static const int stack = shortcut_action_find("stack"), unstack = shortcut_action_find("unstack"),
                     toggle = shortcut_action_find("stack-toggle"), compare = shortcut_action_find("compare");
    // A matched key is taken even when its action finds nothing to do; the status text then gives
    // the reason. Only a key that matches none of these returns 0.
    if (key(state, SELECT_ALL, e))
        ui_browser_select_all(state, 1);
    else if (key(state, SELECT_NONE, e))
        ui_browser_select_all(state, 0);
    else if (key(state, stack, e))
        app_state_set_status(state, ui_browser_stack_chosen(state) ? "stacked under the frame under the cursor"
                                                                   : "select two frames or more to stack them");
    else if (key(state, unstack, e))
        app_state_set_status(state, ui_browser_unstack_chosen(state) ? "taken out of their stacks"
                                                                     : "none of them is in a stack");
    else if (key(state, toggle, e)) {
        if (!ui_browser_toggle_stack(state))
            app_state_set_status(state, "the frame under the cursor is not in a stack");
    } else if (key(state, compare, e))
        ui_compare_open(state);
    else
        return 0;
    return 1;
}

int develop_keys(APP_STATE *state, const ALLEGRO_EVENT *e)
{
    // Undo wins if both actions match the same key. The panel is synced only when the step reports
    // a change, since its controls must then show the restored values.
    if (key(state, UNDO, e) || key(state, REDO, e)) {
        if ((key(state, UNDO, e) ? ui_develop_undo(state) : ui_develop_redo(state)) != 0)
            ui_adjust_sync(state);
    } else if (key(state, SHOW_BEFORE, e)) {
        ui_develop_show_before(state, !ui_develop_showing_before());
    } else if (key(state, CLIP, e)) {
        ui_develop_set_clip_warning(state, !ui_develop_clip_warning());
    } else if (key(state, SPLIT, e)) {
        // Steps through three states: 0 to 1, 1 to 2, and from 2 the sum 3 % 3 gives 0 again.
        ui_develop_set_split(state, (ui_develop_split() + 1) % 3);
        ui_adjust_sync_compare(state);
    } else if (key(state, CROP, e)) {
        ui_develop_set_crop_mode(state, !ui_develop_crop_mode());
    } else {
        return 0;
    }
    // Shared by the branches above; an unmatched key has already returned 0 and causes no redraw.
    orv_gui_mark_dirty(state->gui);
    return 1;
}

// 1 taken, 0 to the toolkit; -1 not a divider matter.
int divider_drag(APP_STATE *state, const ALLEGRO_EVENT *e)
{
    if (!is_pointer(e))
        return -1;
    // Only pointer events get this far, so reading e->mouse is valid. For another event type the
    // union would hold different fields.
    const float x = (float)e->mouse.x, y = (float)e->mouse.y;
    if (!dragging_divider && e->type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN && e->mouse.button == 1 &&
        orv_gui_splitpane_at(state->gui, x, y) >= 0 && !over_fold_button(state, x, y))
        dragging_divider = 1;
    if (!dragging_divider)
        return -1;
    // The flag is cleared before the return, yet this release still goes to the toolkit as part of
    // the drag, so the toolkit sees the end of what it began. Releasing another button does not
    // end the drag.
    if (e->type == ALLEGRO_EVENT_MOUSE_BUTTON_UP && e->mouse.button == 1)
        dragging_divider = 0;
    last_claim = CLAIM_DIVIDER;
    return 0;
}

bool main_display(APP_STATE *state, const ALLEGRO_EVENT *e)
{
    // An event or a state without a display counts as the main one, so only a pointer known to be
    // in another window is turned away.
    return !state->display || !e->mouse.display || e->mouse.display == state->display;
}

int pointer_event(APP_STATE *state, const ALLEGRO_EVENT *e)
{
    // Cleared first, so each early return below leaves the claim at none; CLAIM_PHOTO is set only
    // once the develop view has accepted the event.
    last_claim = CLAIM_NONE;
    if (!main_display(state, e))
        return 0;
    const float x = (float)e->mouse.x, y = (float)e->mouse.y;
    if (over_fold_button(state, x, y))
        return 0;
    const APP_SETTINGS *st = &state->settings;
    // The preview's fold flag has no effect when the other three columns are folded too. With all
    // four flags set, the inner test is true, its negation false, and the photograph still gets
    // its events.
    const bool folded = st->fold_preview && !(st->fold_folders && st->fold_thumbs && st->fold_panel);
    if (folded && !ui_shell_preview_detached(state))
        return 0;
    if (!ui_develop_handle_event(state, e))
        return 0;
    last_claim = CLAIM_PHOTO;
    // A press on a shown photograph moves the user to the loupe and drops the widget focus, so the
    // keys that follow are no longer typed into a text field.
    if (e->type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN && ui_develop_has_image()) {
        state->view = 1;
        state->keyboard_owner = 1;
        orv_gui_set_focus(state->gui, -1);
        state->relayout = 1;
    }
    // Runs after each pointer event the photograph took in crop mode, so the crop controls follow
    // a drag while it is still going on.
    if (ui_develop_crop_mode())
        ui_crop_sync(state);
    return 1;
}

int other_event(APP_STATE *state, const ALLEGRO_EVENT *e)
{
    // Typed keys may go to both views, whereas other events go to the view on screen alone. In the
    // grid the browser is asked first and the develop view gets only typed keys. In the loupe the
    // grid's keys and the browser come before the develop view.
    const bool chars = e->type == ALLEGRO_EVENT_KEY_CHAR;
    if (state->view == 0) {
        if (ui_browser_handle_event(state, e))
            return 1;
        return chars && ui_develop_handle_event(state, e) ? 1 : 0;
    }
    if (!chars)
        return ui_develop_handle_event(state, e) ? 1 : 0;
    if (grid_keys(state, e) || ui_browser_handle_event(state, e))
        return 1;
    return ui_develop_handle_event(state, e) ? 1 : 0;
}

// The global keys; syncing comes with its window.
bool global_keys(APP_STATE *state, const ALLEGRO_EVENT *e)
{
    if (key(state, EXPORT, e)) {
        ui_export_toggle(state);
        return true;
    }
    static const int external_edit = shortcut_action_find("external-edit");
    if (key(state, external_edit, e)) {
        ui_export_edit_externally(state);
        return true;
    }
    // Action 8, for example, is WORKSPACE_1 + 3: n becomes 4 for the message, and the index passed
    // on is 3. The key is taken even when no such workspace exists.
    for (int a = WORKSPACE_1; a <= WORKSPACE_9; a++) {
        if (!key(state, a, e))
            continue;
        const int n = a - WORKSPACE_1 + 1;
        if (!ui_shell_apply_workspace(state, n - 1)) {
            char text[96];
            snprintf(text, sizeof text, "No workspace %d; Workspace > Save the layout as...", n);
            app_state_set_status(state, text);
        }
        return true;
    }
    if (key(state, FOLD_PREVIEW, e)) {
        // Column 2 is the preview, the same number the View menu and ui_shell_open_in_loupe use.
        toggle_column(state, 2);
        return true;
    }
    return false;
}

// The order of the steps is the rule here: the first one to take an event ends the walk. Returns 1
// when the shell took the event and 0 when the toolkit is to have it. Windows come before keys of
// the main view, and text fields before bound actions, so moving a step changes who wins a key.
int handle(APP_STATE *state, const ALLEGRO_EVENT *e)
{
    const bool chars = e->type == ALLEGRO_EVENT_KEY_CHAR;
    // Asked ahead of quit and cancel, so a key that the shortcuts window takes does not also quit
    // the program or close something.
    if (ui_shortcuts_handle_event(state, e))
        return 1;
    // Stands above the open-window test, so the quit key works while a window is open.
    if (chars && key(state, QUIT, e)) {
        ui_shell_request_quit(state);
        return 1;
    }
    if (chars && key(state, CANCEL, e)) {
        if (list_open(state))
            return cancel_over_list(state, e);
        escape(state);
        return 1;
    }
    // A press outside the menu closes it and is used up, so it does not also select or drag what
    // lies beneath. A press inside falls through to the open-window test and reaches the toolkit.
    if (e->type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN && ui_gridmenu_is_open(state) &&
        !ui_gridmenu_hit(state, (float)e->mouse.x, (float)e->mouse.y)) {
        ui_gridmenu_close();
        last_claim = CLAIM_WINDOW;
        return 1;
    }
    // These two key handlers must run before the open-window test, which would otherwise give
    // their keys to the toolkit.
    if (chars && ui_confirm_handle_key(state, e))
        return 1;
    if (chars && ui_compare_is_open(state) && ui_compare_handle_key(state, e))
        return 1;
    if (owning_window_open(state)) {
        last_claim = CLAIM_WINDOW;
        return 0;
    }
    // Comes before panel_keys, so a copy or paste binding wins over a develop key bound to the
    // same chord.
    if (chars && clipboard_keys(state, e))
        return 1;
    const int panel = chars ? panel_keys(state, e) : -1;
    if (panel >= 0)
        return panel;
    // A chord with Ctrl or Alt that is not the field's own editing runs as
    // it would outside the field.
    const bool key_event = chars || e->type == ALLEGRO_EVENT_KEY_DOWN || e->type == ALLEGRO_EVENT_KEY_UP;
    // Only a KEY_CHAR event carries modifiers in Allegro, so 0 is passed for plain key down and
    // up. The key_event test keeps other events from being read as keyboard data.
    if (panel == -1 && key_event &&
        orv_gui_focus_takes_chord(state->gui, e->keyboard.keycode, chars ? e->keyboard.modifiers : 0)) {
        last_claim = CLAIM_WINDOW;
        return 0;
    }
    if (chars && global_keys(state, e))
        return 1;
    if (chars && state->view == 0 && grid_keys(state, e))
        return 1;
    // The develop keys also work from the grid as long as an image is open.
    if (chars && (state->view == 1 || ui_develop_has_image()) && develop_keys(state, e))
        return 1;
    // Asked before the photograph, so a drag that crosses the picture keeps moving the divider.
    const int drag = divider_drag(state, e);
    if (drag >= 0)
        return drag;
    // A curve point being dragged keeps its movement and its release even over the photograph,
    // which would otherwise take them in pointer_event.
    if (ui_adjust_curve_held(state) && (e->type == ALLEGRO_EVENT_MOUSE_AXES || e->type == ALLEGRO_EVENT_MOUSE_BUTTON_UP)) {
        last_claim = CLAIM_CURVE;
        return 0;
    }
    if (chars && state->view == 0 && key(state, OPEN_IN_LOUPE, e)) {
        ui_shell_open_in_loupe(state);
        return 1;
    }
    if (chars && key(state, BACK_TO_GRID, e)) {
        back_to_grid(state);
        return 1;
    }
    if (chars && key(state, SOFT_PROOF, e)) {
        ui_develop_set_proof(state, !ui_develop_proofing());
        orv_gui_mark_dirty(state->gui);
        return 1;
    }
    // Tried after the built-in actions, so an export preset bound to a key they use does not
    // replace them.
    if (const char *preset = chars ? shortcut_named_test(&state->shortcuts, e) : nullptr) {
        run_export_preset(state, preset);
        return 1;
    }
    if (!is_pointer(e))
        return other_event(state, e);
    return pointer_event(state, e);
}

} // namespace

extern "C" int ui_shell_handle_event(APP_STATE *state, const ALLEGRO_EVENT *event)
{
    // Before the shell is built there is nothing to route to, so the event is left to the toolkit.
    if (!state || !event || !ui_shell_state()->built || !state->gui)
        return 0;
    return handle(state, event);
}

extern "C" int ui_shell_last_claim(void)
{
    return last_claim;
}

extern "C" void ui_shell_open_in_loupe(APP_STATE *state)
{
    if (!state)
        return;
    const char *path = ui_browser_selected_path();
    if (!path)
        return;
    // On failure the view stays as it was and the develop view's own status text explains why.
    if (ui_develop_open_version(state, path, ui_browser_selected_version()) != 0) {
        app_state_set_status(state, ui_develop_status());
        return;
    }
    app_state_set_status(state, "");
    ui_adjust_sync(state);
    // An open that succeeds may still have no image to show; the grid then stays on screen rather
    // than an empty loupe.
    if (!ui_develop_has_image())
        return;
    // Toggling is enough to unfold, because the column is known to be folded at this point.
    if (state->settings.fold_preview)
        toggle_column(state, 2);
    state->view = 1;
    state->relayout = 1;
    if (state->gui)
        orv_gui_mark_dirty(state->gui);
}

extern "C" void ui_shell_update_cursor(APP_STATE *state, const ALLEGRO_EVENT *event)
{
    if (!state || !event || !ui_shell_state()->built || !state->gui)
        return;
    if (is_pointer(event)) {
        // Movement in another window leaves the stored position and the cursor untouched.
        if (!main_display(state, event))
            return;
        pointer_x = (float)event->mouse.x;
        pointer_y = (float)event->mouse.y;
    } else if (event->type == ALLEGRO_EVENT_MOUSE_LEAVE_DISPLAY) {
        // From here on, events without a position, such as keys, reuse the stored one. A window
        // opened by a key thus changes the cursor without any pointer movement.
        pointer_x = pointer_y = -1;
    }
    const APP_SETTINGS *st = &state->settings;
    // The same folding rule as in pointer_event, so the cursor does not promise a grip where a
    // press would not reach the photograph.
    const bool folded = st->fold_preview && !(st->fold_folders && st->fold_thumbs && st->fold_panel) &&
                        !ui_shell_preview_detached(state);
    int cursor = ALLEGRO_SYSTEM_MOUSE_CURSOR_DEFAULT;
    ALLEGRO_MOUSE_CURSOR *custom = nullptr;
    if (!owning_window_open(state) && pointer_x >= 0 && !folded) {
        const int at = ui_develop_cursor_at(pointer_x, pointer_y);
        // Both codes use the precision cursor, but only 1 adds the custom one from the state.
        if (at == 1 || at == 2) {
            cursor = ALLEGRO_SYSTEM_MOUSE_CURSOR_PRECISION;
            custom = at == 1 ? state->cursor : nullptr;
        } else if (at == 3) {
            cursor = ALLEGRO_SYSTEM_MOUSE_CURSOR_MOVE;
        } else if (at >= 5 && at <= 19 && resize[at - 4]) {
            // Codes 5 to 19 are the edge bits plus 4. Code 9 gives 5, left and top, and resize[5]
            // is 11, the north-west cursor. Bits that describe no edge or corner hold 0 and keep
            // the default.
            cursor = resize[at - 4];
        }
    }
    // Set on each pass, default included, so a shape does not linger after the pointer has left
    // its spot.
    orv_gui_set_cursor(state->gui, cursor, custom);
}

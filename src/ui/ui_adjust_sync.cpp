/* The panel's synchronisation with the open edit, its per-event and
   per-frame follow-ups, the two combos of Basic and what every button does.
   The panel holds no edit: each change is a copy of the open edit handed to
   the develop view with its change kind. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "lens/lens_profile.h"
#include "orv_gui_text.h"
#include "pipe/st_stretch.h"
#include "raw/raw_open.h"
#include "ui/standin_develop.h"
#include "app/app_state.h"
#include "ui/ui_adjust.h"
#include "ui/ui_adjust_private.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"
#include "ui/ui_shell.h"

namespace {

// Shows the open edit in the panel's widgets and turns presses, combo choices and double-clicks
// into changed copies of it. A press is offered to view_button first; turning and reset may then
// go to the browser's selection, and the rest work on a heap copy from open_copy, which goes to
// ui_develop_set_params with a change kind and is deleted here. ui_adjust_sync is the way back: it
// writes the edit into sliders, labels and combos while adj.syncing is raised, so that choose
// ignores what the setters cause. Shared state lives in adj.
APP_STATE *app_of(void *user)
{
    return (APP_STATE *)user;
}

} // namespace

// The caller owns the result and must delete it. Null stands for no open edit as well as for a
// failed allocation, which the nothrow new reports without an exception; the callers simply stop
// on either.
EDIT_PARAMS *open_copy(void)
{
    const EDIT_PARAMS *open = ui_develop_params();
    if (!open)
        return nullptr;
    EDIT_PARAMS *copy = new (std::nothrow) EDIT_PARAMS;
    if (copy)
        *copy = *open;
    return copy;
}

namespace {

void sync_rows(APP_STATE *app, const EDIT_PARAMS *edit)
{
    for (int row = 0; row < ADJ_ROWS; row++) {
        // The slider and its label are fed from this one value, so the text cannot disagree with
        // the knob.
        const double value = row_display(edit, row);
        orv_gui_slider_set_value(app->gui, adj.slider[row], (float)value);
        char text[96];
        row_label_text(row, value, text);
        orv_gui_label_set_text(app->gui, adj.slider_label[row], text);
    }
}

void turn_left(EDIT_PARAMS *edit, void *)
{
    // Adding 3 and masking with 3 is one step back among four without ever going negative: 1
    // becomes 0, and 0 becomes 3.
    edit->rotation = (edit->rotation + 3) & 3;
}

void turn_right(EDIT_PARAMS *edit, void *)
{
    edit->rotation = (edit->rotation + 1) & 3;
}

void mirror_h(EDIT_PARAMS *edit, void *)
{
    edit->flip_horizontal = !edit->flip_horizontal;
}

void mirror_v(EDIT_PARAMS *edit, void *)
{
    edit->flip_vertical = !edit->flip_vertical;
}

void clear_edit(EDIT_PARAMS *edit, void *user)
{
    const APP_STATE *app = (const APP_STATE *)user;
    edit_params_defaults(edit);
    // Set after the defaults, which rewrite the edit. Only the flag is set here; unlike
    // reset_open, no lens is looked up for the photograph.
    if (app && app->settings.lens_auto_new)
        edit->lens_auto = 1;
}

const char *plural(long n)
{
    return n == 1 ? "" : "s";
}

void on_reset_selection(APP_STATE *app, void *)
{
    ui_develop_seal_history();
    // Kind 10 is also what reset_open passes for a single photograph. This runs only once the
    // question asked in selection_button has been confirmed.
    const int count = ui_browser_edit_selection(app, clear_edit, app, 10);
    ui_develop_seal_history();
    char text[96];
    if (count == 0)
        snprintf(text, sizeof text, "nothing was reset");
    else
        snprintf(text, sizeof text, "%d photograph%s reset", count, plural(count));
    app_state_set_status(app, text);
    ui_adjust_sync(app);
}

/* Turn L, Turn R, Mirror and Flip over the selection: all say "turned". */
void turn_selection(APP_STATE *app, void (*change)(EDIT_PARAMS *, void *))
{
    ui_develop_seal_history();
    // Kind 0 matches what edit_button passes when it turns or mirrors the open photograph alone.
    const int count = ui_browser_edit_selection(app, change, app, 0);
    ui_develop_seal_history();
    char text[96];
    snprintf(text, sizeof text, "%d photograph%s turned", count, plural(count));
    flash_status(app, text);
    ui_adjust_sync(app);
}

// The button is a toggle on one bit of auto_mode: a set bit is switched off, a clear one is
// switched on if both the raw and its base image are there. The caller keeps ownership of the
// copy.
void press_auto(APP_STATE *app, EDIT_PARAMS *copy, int bit, int kind)
{
    if (copy->auto_mode & bit) {
        // Only the two flag words change, so the slider values the automatic set stay in the edit,
        // as the message says.
        copy->auto_mode &= ~bit;
        copy->auto_pending &= ~bit;
        ui_develop_set_params(app, copy, kind);
        char text[128];
        snprintf(text, sizeof text, "%s off: the sliders keep what it set", edit_auto_name(bit));
        app_state_set_status(app, text);
    } else if (ui_develop_raw() && ui_develop_base()) {
        copy->auto_pending |= bit;
        copy->auto_mode |= bit;
        // Exposure and Adjust exclude each other: turning one on clears the mode and pending bits
        // of the other. EDIT_AUTO_AI takes no part in this and can be on beside either.
        if (bit == EDIT_AUTO_EXPOSURE)
            copy->auto_mode &= ~EDIT_AUTO_ADJUST, copy->auto_pending &= ~EDIT_AUTO_ADJUST;
        if (bit == EDIT_AUTO_ADJUST)
            copy->auto_mode &= ~EDIT_AUTO_EXPOSURE, copy->auto_pending &= ~EDIT_AUTO_EXPOSURE;
        ui_develop_set_params(app, copy, kind);
        ui_adjust_sync(app);
    } else {
        app_state_set_status(app, "open a photograph first");
    }
    // Forced because on the refused path the flags have not changed, and an unforced call would
    // return before setting the buttons again.
    sync_auto_buttons(app, 1);
}

/* Reset of the open photograph: the neutral edit, with the lens looked up
   when new edits are to correct it. */
void reset_open(APP_STATE *app, EDIT_PARAMS *copy)
{
    edit_params_defaults(copy);
    if (app->settings.lens_auto_new) {
        copy->lens_auto = 1;
        apply_resolved_lens(copy);
    }
    ui_develop_set_params(app, copy, 10);
    ui_adjust_sync(app);
}

/* Buttons that act on the open photograph whatever is selected. */
bool view_button(APP_STATE *app, int b)
{
    // True tells on_button that the press is finished, so no copy of the edit is made; false lets
    // it go on to the buttons that change something.
    switch (b) {
    case BTN_UNDO:
    case BTN_REDO:
        // The panel is read again only when the step reports that it did something.
        if (b == BTN_UNDO ? ui_develop_undo(app) : ui_develop_redo(app))
            ui_adjust_sync(app);
        return true;
    case BTN_BEFORE:
        ui_develop_show_before(app, !ui_develop_showing_before());
        return true;
    case BTN_COMPARE:
        // Steps through three split states: 0, 1, 2 and back to 0.
        ui_develop_set_split(app, (ui_develop_split() + 1) % 3);
        ui_adjust_sync_compare(app);
        return true;
    case BTN_CROP:
        ui_develop_set_crop_mode(app, !ui_develop_crop_mode());
        return true;
    case BTN_FIT:
        ui_develop_zoom_fit(app);
        return true;
    case BTN_ACTUAL:
        ui_develop_zoom_actual(app);
        return true;
    case BTN_DETACH:
        ui_shell_detach_preview(app, !ui_shell_preview_detached(app));
        return true;
    case BTN_PICK_WHITE:
        ui_develop_set_pick_white(app, 1);
        // The mode is read back after the request, and the message follows what actually took
        // effect.
        app_state_set_status(app, ui_develop_pick_white_mode() ? "click something on the photograph that should be grey"
                                                                : "open a photograph first");
        return true;
    default:
        return false;
    }
}

void selection_button(APP_STATE *app, int b)
{
    static void (*const changes[4])(EDIT_PARAMS *, void *) = {turn_left, turn_right, mirror_h, mirror_v};
    // b indexes the table directly, so BTN_TURN_L to BTN_FLIP must be 0 to 3 in the table's order.
    // on_button lets only these four and BTN_RESET through, hence what follows is the reset.
    if (b <= BTN_FLIP) {
        turn_selection(app, changes[b]);
        return;
    }
    const size_t n = (size_t)ui_browser_selection_count();
    char question[96];
    snprintf(question, sizeof question, "Reset %zu photograph%s?", n, plural((long)n));
    // Nothing is reset yet: this only asks, and on_reset_selection does the work on confirmation.
    ui_confirm_ask(app, question, "Every adjustment on them goes. There is no undo across a selection.", "Reset",
                   on_reset_selection, nullptr, nullptr, nullptr);
}

void edit_button(APP_STATE *app, int b, EDIT_PARAMS *copy)
{
    switch (b) {
    case BTN_TURN_L:
    case BTN_TURN_R:
        copy->rotation = (copy->rotation + (b == BTN_TURN_L ? 3 : 1)) % 4;
        ui_develop_set_params(app, copy, 0);
        break;
    case BTN_MIRROR:
        copy->flip_horizontal = !copy->flip_horizontal;
        ui_develop_set_params(app, copy, 0);
        break;
    case BTN_FLIP:
        copy->flip_vertical = !copy->flip_vertical;
        ui_develop_set_params(app, copy, 0);
        break;
    case BTN_RESET:
        reset_open(app, copy);
        break;
    case BTN_AUTO_EXPOSURE:
        // The last argument is the change kind that press_auto hands on with the copy; each of the
        // three automatics has its own.
        press_auto(app, copy, EDIT_AUTO_EXPOSURE, 19);
        break;
    case BTN_AUTO_ADJUST:
        press_auto(app, copy, EDIT_AUTO_ADJUST, 35);
        break;
    case BTN_AI_AUTO:
        press_auto(app, copy, EDIT_AUTO_AI, 36);
        break;
    default:
        break;
    }
}

void section_button(APP_STATE *app, int widget, EDIT_PARAMS *copy)
{
    if (widget == adj.planetary) {
        edit_params_planetary_wavelets(copy);
        ui_develop_set_params(app, copy, 37);
        ui_adjust_sync(app);
    } else if (widget == adj.stretch_auto) {
        const PIPE_IMAGE *base = ui_develop_base();
        if (!base || st_stretch_auto(base, copy) != 0) {
            app_state_set_status(app, "open a photograph first");
            // Returning early leaks nothing: the copy belongs to on_button, which deletes it after
            // this call.
            return;
        }
        ui_develop_set_params(app, copy, 38);
        ui_adjust_sync(app);
    } else {
        adjust_local_button(app, widget);
    }
}

} // namespace

void flash_status(APP_STATE *app, const char *text)
{
    ui_develop_flash(app, text);
    app_state_set_status(app, text);
}

// While adj.acting_on_open is set, the answer is no even with a visible selection.
int acts_on_selection(APP_STATE *app)
{
    // Only a selection the photographer can see: with the thumbnails folded
    // the buttons act on the open photograph.
    return app && !adj.acting_on_open && !app->settings.fold_thumbs && ui_browser_selection_count() > 0;
}

void sync_auto_buttons(APP_STATE *app, int force)
{
    if (!adj.built || !app || !app->gui)
        return;
    const EDIT_PARAMS *edit = ui_develop_params();
    // With no open edit the flags count as 0, so all three buttons go unlit.
    const unsigned flags = edit ? (unsigned)edit->auto_mode : 0;
    // ui_adjust_after_event calls this unforced after each event, so the flags last shown are
    // remembered and an unchanged state touches no widget.
    if (!force && flags == adj.auto_flags_shown)
        return;
    adj.auto_flags_shown = flags;
    orv_gui_button_set_toggled(app->gui, adj.button[BTN_AUTO_EXPOSURE], flags & EDIT_AUTO_EXPOSURE ? 1 : 0);
    orv_gui_button_set_toggled(app->gui, adj.button[BTN_AUTO_ADJUST], flags & EDIT_AUTO_ADJUST ? 1 : 0);
    orv_gui_button_set_toggled(app->gui, adj.button[BTN_AI_AUTO], flags & EDIT_AUTO_AI ? 1 : 0);
}

extern "C" void ui_adjust_sync(APP_STATE *app)
{
    const EDIT_PARAMS *edit = ui_develop_params();
    if (!adj.built || !app || !app->gui || !edit)
        return;
    ORV_GUI_CTX *ctx = app->gui;
    ui_adjust_sync_models(app);
    sync_auto_buttons(app, 1);
    // While this is raised choose returns at once, so a combo callback set off by the setters
    // below cannot hand the edit back as a new change. It has to be lowered again before the
    // user's next choice.
    adj.syncing = 1;
    adjust_lens_sync(app);
    sync_rows(app, edit);
    // A value outside 0 to 2 is shown as entry 0; the edit itself keeps its value.
    orv_gui_combobox_set_selected(ctx, adj.highlight_combo,
                                  edit->highlight_mode >= 0 && edit->highlight_mode <= 2 ? edit->highlight_mode : 0);
    orv_gui_combobox_set_selected(ctx, adj.tone_mapper_combo,
                                  edit->tone_mapper >= 0 && edit->tone_mapper <= 2 ? edit->tone_mapper : 0);
    // The edit may arrive with another tone mapper than the rows were laid out for, after an undo
    // for example, so the layout is compared here and not only in choose.
    if (edit->tone_mapper != adj.layout_tone_mapper)
        adjust_relayout_wanted(app);
    adj.syncing = 0;
    adjust_local_tools_follow(app);
    adjust_local_sync(app);
    adjust_colour_sync(app);
    adjust_info_sync(app);
    adjust_plugins_sync(app);
    adjust_history_sync(app);
    orv_gui_mark_dirty(ctx);
}

extern "C" void ui_adjust_after_event(APP_STATE *app)
{
    if (!adj.built || !app || !app->gui)
        return;
    // Stands before the visibility test so that the lit buttons keep up with the edit even while
    // the panel is hidden.
    sync_auto_buttons(app, 0);
    if (!adj.visible)
        return;
    const int row = row_of_slider(orv_gui_double_clicked_widget(app->gui));
    if (row < 0)
        return;
    EDIT_PARAMS *copy = open_copy();
    if (!copy)
        return;
    // A double-click on a slider puts its row back. When put_value_back reports no change, nothing
    // is handed over, and the copy is deleted either way.
    if (put_value_back(copy, row)) {
        ui_develop_set_params(app, copy, row_defs[row].kind);
        ui_adjust_sync(app);
    }
    delete copy;
}

extern "C" void ui_adjust_tick(APP_STATE *app)
{
    if (!adj.built || !app)
        return;
    // open_sections holds one bit for each section; the shift binds tighter than the mask, so this
    // tests the single bit SEC_HISTORY.
    if (adj.open_sections >> SEC_HISTORY & 1)
        adjust_history_tick(app);
    if (adj.open_sections >> SEC_INFO & 1) {
        adjust_info_tick(app);
        // With the info section open the local tick is skipped for this frame; the history tick
        // above has already run.
        return;
    }
    if (adj.open_sections >> SEC_REGIONS & 1 || adj.open_sections >> SEC_LOCAL & 1)
        adjust_local_tick(app);
}

namespace {

/* A combo's entry into an integer field of the edit, with its kind. */
void choose(APP_STATE *app, int index, int EDIT_PARAMS::*field, int kind, bool relayout)
{
    if (adj.syncing || index < 0 || index > 2)
        return;
    EDIT_PARAMS *copy = open_copy();
    if (!copy)
        return;
    // Choosing the entry that is already set hands over no edit and asks for no new layout.
    if (copy->*field != index) {
        copy->*field = index;
        ui_develop_set_params(app, copy, kind);
        if (relayout) // the tone rows come or go
            adjust_relayout_wanted(app);
    }
    delete copy;
}

} // namespace

void on_tone_mapper(int, int index, void *user)
{
    choose(app_of(user), index, &EDIT_PARAMS::tone_mapper, 33, true);
}

void on_highlight_mode(int, int index, void *user)
{
    choose(app_of(user), index, &EDIT_PARAMS::highlight_mode, 28, false);
}

void on_button(int widget, void *user)
{
    APP_STATE *app = app_of(user);
    if (!adj.built || !app)
        return;
    // Stays -1 for a widget that is not in adj.button; further down that sends the press to the
    // section handlers.
    int b = -1;
    for (int i = 0; i < ADJ_BUTTONS; i++)
        if (adj.button[i] == widget)
            b = i;
    if (b >= 0 && view_button(app, b)) {
        if (app->gui)
            orv_gui_mark_dirty(app->gui);
        return;
    }
    // Turning and reset have two targets: the visible selection, or else the open photograph, for
    // which the press falls through to edit_button.
    if ((b >= BTN_TURN_L && b <= BTN_FLIP) || b == BTN_RESET) {
        if (acts_on_selection(app)) {
            selection_button(app, b);
            return;
        }
    }
    // The handlers are asked in turn, and the first to claim the widget ends the press.
    if (b < 0 && (adjust_lens_button(app, widget) || adjust_info_button(app, widget) ||
                  adjust_presets_button(app, widget) || adjust_plugins_button(app, widget)))
        return; // they read the open photograph themselves, and answer without one
    EDIT_PARAMS *copy = open_copy();
    if (!copy) {
        if (b >= BTN_AUTO_EXPOSURE) { // the auto buttons report and stay unlit
            app_state_set_status(app, "open a photograph first");
            sync_auto_buttons(app, 1);
        }
        return;
    }
    if (b >= 0)
        edit_button(app, b, copy);
    else
        section_button(app, widget, copy);
    delete copy;
    if (app->gui)
        orv_gui_mark_dirty(app->gui);
}

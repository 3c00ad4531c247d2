/* The panel's develop shortcuts: the develop group's numbered actions and the
   action strings that name a slider row, a section or a preset. Each works on
   the open photograph, or on the browser's selection while the thumbnails are
   on show, and reports what it did.

   Contents: what a key works on and its reports; the per-photograph steps;
   sections and the keyboard focus; the numbered actions; presets; the action
   strings and their labels. */
#include <stdio.h>
#include <string.h>

#include <new>

#include "preset/preset.h"
#include "ui/ui_adjust_private.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"

namespace {

// The order counts: slider_prefix returns an index into this table, and the same index picks the
// direction in SLIDER_DIRECTION and the wording in ui_adjust_develop_label.
const char *const SLIDER_PREFIX[3] = {"slider-up:", "slider-down:", "slider-reset:"};
// Matches SLIDER_PREFIX by position; 0 asks for a reset rather than a move.
const int SLIDER_DIRECTION[3] = {1, -1, 0};
const char *const SECTION_PREFIX = "section:";
const char *const PRESET_PREFIX = "preset:";
const char *const NO_PHOTO = "open a photograph first";

struct AutoStep {
    // The flag to change, and whether to set or clear it. Both are settled before the selection is
    // walked, so the photographs end alike instead of each being toggled from its own state.
    int bit, on;
};
struct ListStep {
    int which, value; /* which: 0 highlight mode, 1 tone mapper */
};

/* ---- what a key works on, and its reports ---- */

bool begins(const char *text, const char *prefix)
{
    // Neither pointer may be null; the entry points test the text before it gets here.
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

/* The open edit, else the edit under the browser's cursor; false for none. */
bool base_edit(EDIT_PARAMS *out)
{
    if (const EDIT_PARAMS *open = ui_develop_params()) {
        *out = *open;
        return true;
    }
    return ui_browser_cursor_edit(out) != 0;
}

/* "%s on %d photograph%s" through the flash and the status. */
void say_on_selection(APP_STATE *app, const char *first, int count)
{
    char text[192];
    snprintf(text, sizeof text, "%s on %d photograph%s", first, count, count == 1 ? "" : "s");
    flash_status(app, text);
}

/* A change over the selection, sealed on both sides so it is one step. */
int over_selection(APP_STATE *app, UI_BROWSER_EDIT_FN change, void *step, int kind)
{
    ui_develop_seal_history();
    const int count = ui_browser_edit_selection(app, change, step, kind);
    ui_develop_seal_history();
    ui_adjust_sync(app);
    return count;
}

/* ---- per-photograph steps ---- */

void auto_frame(EDIT_PARAMS *edit, void *user)
{
    const AutoStep *step = (const AutoStep *)user;
    if (!edit || !step)
        return;
    if (!step->on) {
        // Off clears the pending bit too, or a request would stay marked for an automatic setting
        // that is no longer on.
        edit->auto_mode &= ~step->bit;
        edit->auto_pending &= ~step->bit;
        return;
    }
    // Auto exposure and Auto adjust both set the exposure: one at a time.
    int keep = edit->auto_mode;
    // With Auto adjust on, asking for Auto exposure drops EDIT_AUTO_ADJUST from keep before the
    // new bit goes in. The AI bit is in neither test, so it survives.
    if (step->bit == EDIT_AUTO_EXPOSURE)
        keep &= ~EDIT_AUTO_ADJUST;
    if (step->bit == EDIT_AUTO_ADJUST)
        keep &= ~EDIT_AUTO_EXPOSURE;
    edit->auto_mode = keep | step->bit;
    edit->auto_pending |= step->bit;
}

// Writes a value that cycle has already worked out, so photographs that began on different modes
// end on the same one.
void list_frame(EDIT_PARAMS *edit, void *user)
{
    const ListStep *step = (const ListStep *)user;
    if (!edit || !step)
        return;
    if (step->which)
        edit->tone_mapper = step->value;
    else
        edit->highlight_mode = step->value;
}

// Adapts lens_frame to the untyped pointer of the browser's edit callback; user points to an int,
// nonzero for automatic matching.
void lens_step(EDIT_PARAMS *edit, void *user)
{
    lens_frame(edit, (const int *)user);
}

} // namespace

// Decides whether a key goes to the chosen photographs instead of the open one: the thumbnails
// must not be folded away and at least one photograph must be selected. A null app gives 0.
extern "C" int ui_adjust_keys_take_selection(APP_STATE *app)
{
    return app && !app->settings.fold_thumbs && ui_browser_selection_count() > 0;
}

namespace {

/* ---- sections and the keyboard focus ---- */

bool section_shown(int section)
{
    // A negative section counts as not shown, so callers can pass on what the section list returns
    // without testing it.
    return section >= 0 && !orv_gui_sectionlist_is_section_hidden(adj.sections, section);
}

bool section_open(int section)
{
    // open_sections has one bit per section id, not per display position: section 3 is open when
    // bit 3 (value 8) is set. A hidden section counts as closed even if its bit is set.
    return section_shown(section) && (adj.open_sections >> section & 1);
}

void show_alone(APP_STATE *app, int section)
{
    ui_adjust_show_section(app, section);
    flash_status(app, ui_adjust_section_name(section));
}

/* The next (step +1) or previous (-1) shown section after the first one open,
   in display order. */
void step_section(APP_STATE *app, int step)
{
    const int count = orv_gui_sectionlist_get_count(adj.sections);
    // With no section open the start lies just outside the list: -1, so that a step of +1 lands on
    // position 0, or count, so that -1 lands on the last one.
    int p = step > 0 ? -1 : count;
    for (int pos = 0; pos < count; pos++)
        if (section_open(orv_gui_sectionlist_get_order(adj.sections, pos))) {
            p = pos;
            break;
        }
    // Takes at most count steps round the circle, passing over hidden sections, so it ends even
    // when none is shown.
    for (int j = 1; j <= count; j++) {
        // Adding count keeps the position from going negative, as a C++ remainder takes the sign
        // of its dividend. With 5 sections, p 0 and step -1, the first try is (-1 + 5) % 5 = 4,
        // the last section.
        const int pos = ((p + step * j) % count + count) % count;
        const int section = orv_gui_sectionlist_get_order(adj.sections, pos);
        if (section_shown(section)) {
            show_alone(app, section);
            return;
        }
    }
}

// Rows that come and go with the tone mapper, so focus_panel has to ask row_applies before it
// settles on one.
bool tone_row(int row)
{
    return row == ROW_TONE_CONTRAST || row == ROW_FILMIC_WHITE || row == ROW_FILMIC_BLACK;
}

// Gives the keyboard to the first usable slider, taking open sections in display order and the
// rows within each in row_defs order.
void focus_panel(APP_STATE *app)
{
    const EDIT_PARAMS *edit = ui_develop_params();
    const int count = orv_gui_sectionlist_get_count(adj.sections);
    for (int pos = 0; pos < count; pos++) {
        const int section = orv_gui_sectionlist_get_order(adj.sections, pos);
        if (!section_open(section))
            continue;
        for (int row = 0; row < ADJ_ROWS; row++) {
            // Without an open photograph there is no edit to ask row_applies about, so the tone
            // rows are passed over.
            if (row_defs[row].section != section || (tone_row(row) && (!edit || !row_applies(edit, row))))
                continue;
            if (!orv_gui_widget_is_visible(app->gui, adj.slider[row]))
                continue;
            orv_gui_set_focus(app->gui, adj.slider[row]);
            char text[128];
            snprintf(text, sizeof text, "keyboard on %s", row_defs[row].label);
            app_state_set_status(app, text);
            orv_gui_mark_dirty(app->gui);
            return;
        }
    }
    app_state_set_status(app, "no slider is on show in the panel");
}

/* ---- the numbered actions ---- */

/* Highlight mode (which 0) or tone mapper (1): the next of the three. */
void cycle(APP_STATE *app, int which)
{
    const int kind = which ? 33 : 28;
    const int combo = which ? adj.tone_mapper_combo : adj.highlight_combo;
    // A pointer to member lets the same code read and write either field.
    int EDIT_PARAMS::*field = which ? &EDIT_PARAMS::tone_mapper : &EDIT_PARAMS::highlight_mode;
    const bool selection = ui_adjust_keys_take_selection(app);
    EDIT_PARAMS *copy = new (std::nothrow) EDIT_PARAMS;
    if (!copy)
        return;
    // For a selection this edit only supplies the starting value, and the result goes to all the
    // chosen photographs. If none is found, the selection still gets entry 0.
    const bool based = selection ? base_edit(copy) : ui_develop_params() != nullptr;
    if (!selection && !based) {
        app_state_set_status(app, NO_PHOTO);
        delete copy;
        return;
    }
    if (!selection)
        *copy = *ui_develop_params();
    // Wraps 2 back to 0. The second + 3 and % 3 bring a negative stored value into range: -5 gives
    // -4 % 3 = -1, then 2.
    const int value = based ? ((copy->*field + 1) % 3 + 3) % 3 : 0;
    // The report takes its wording from the combo, so the combo's entries must stand in the order
    // of the field's values 0 to 2.
    const char *entry = orv_gui_combobox_get_item_text(app->gui, combo, value);
    char first[160];
    snprintf(first, sizeof first, "%s: %s", which ? "Tone mapper" : "Highlights", entry ? entry : "?");
    if (selection) {
        ListStep step = {which, value};
        const int count = over_selection(app, list_frame, &step, kind);
        if (which)
            adjust_relayout_wanted(app);
        say_on_selection(app, first, count);
    } else {
        ui_develop_seal_history();
        copy->*field = value;
        ui_develop_set_params(app, copy, kind);
        if (which) // the tone rows come or go
            adjust_relayout_wanted(app);
        ui_develop_seal_history();
        ui_adjust_sync(app);
        flash_status(app, first);
    }
    delete copy;
}

// Whatever is not Auto exposure or Auto adjust falls through to the AI bit, so callers must first
// make sure that b is one of the three automatic buttons. auto_kind relies on the same.
int auto_bit(int b)
{
    return b == BTN_AUTO_EXPOSURE ? EDIT_AUTO_EXPOSURE : b == BTN_AUTO_ADJUST ? EDIT_AUTO_ADJUST : EDIT_AUTO_AI;
}

int auto_kind(int b)
{
    return b == BTN_AUTO_EXPOSURE ? 19 : b == BTN_AUTO_ADJUST ? 35 : 36;
}

void auto_on_selection(APP_STATE *app, int b)
{
    // Tested before anything is touched, so the selection stays as it was when the model is not
    // ready.
    if (b == BTN_AI_AUTO && !adj_ai_model_ready()) {
        flash_status(app, "AI Auto needs its model: fetch it from Models");
        return;
    }
    EDIT_PARAMS base;
    const int bit = auto_bit(b);
    // One photograph sets the direction for all: if the edit found has the bit, it is cleared
    // everywhere, otherwise it is set. With no edit found the answer is on, and base is then not
    // read.
    AutoStep step = {bit, !base_edit(&base) || !(base.auto_mode & bit)};
    const int count = over_selection(app, auto_frame, &step, auto_kind(b));
    sync_auto_buttons(app, 1);
    char first[96];
    snprintf(first, sizeof first, "%s %s", edit_auto_name(bit), step.on ? "on" : "off");
    say_on_selection(app, first, count);
}

const char *lens_text(bool on)
{
    return on ? "Lens correction: automatic" : "Lens correction: none";
}

void lens_on_selection(APP_STATE *app)
{
    EDIT_PARAMS base;
    // The same toggle rule as auto_on_selection. It is an int because lens_step passes its address
    // on to lens_frame, which reads an int.
    int on = !base_edit(&base) || !base.lens_auto;
    const int count = over_selection(app, lens_step, &on, 13);
    refresh_lens_label(app);
    say_on_selection(app, lens_text(on), count);
}

/* A button pressed for the open photograph even with photographs chosen. */
void press_on_open(APP_STATE *app, int b)
{
    ui_develop_seal_history();
    // Raised for this one call only; the handler runs between the two assignments and finds the
    // flag set.
    adj.acting_on_open = 1;
    on_button(adj.button[b], app);
    adj.acting_on_open = 0;
}

// Carries out a key on the open photograph. For the lens action lens is true and b is -1, so that
// case must return before b is used as an index.
void on_open(APP_STATE *app, int b, bool lens)
{
    const EDIT_PARAMS *edit = ui_develop_params();
    if (!edit) {
        app_state_set_status(app, NO_PHOTO);
        return;
    }
    if (lens) {
        // 0 and 1 are the lens combo's fixed entries, no profile and automatic matching.
        adjust_lens_choose(app, edit->lens_auto ? 0 : 1);
        ui_adjust_sync(app);
        // The choice may have stored a new edit, or failed and left the old one, so the edit is
        // fetched again and the message tells what is really set.
        edit = ui_develop_params();
        flash_status(app, lens_text(edit && edit->lens_auto));
        return;
    }
    // A second press leaves the picking mode instead of starting it again.
    if (b == BTN_PICK_WHITE && ui_develop_pick_white_mode()) {
        ui_develop_set_pick_white(app, 0);
        app_state_set_status(app, "pick white put away");
        return;
    }
    press_on_open(app, b);
    // These comparisons rest on the order of the BTN_ values: the automatic buttons from
    // BTN_AUTO_EXPOSURE up, the turns and mirrorings up to BTN_FLIP. The state is read after the
    // press, so the message gives the outcome.
    if (b >= BTN_AUTO_EXPOSURE && b != BTN_PICK_WHITE) {
        edit = ui_develop_params();
        char text[96];
        snprintf(text, sizeof text, "%s %s", button_defs[b].label,
                 edit && (edit->auto_mode & auto_bit(b)) ? "on" : "off");
        ui_develop_flash(app, text);
    } else if (b <= BTN_FLIP) {
        ui_develop_flash(app, button_defs[b].label);
    }
}

/* The button an action presses, by the action's name; -1 for none. */
int button_of(const char *name)
{
    static const struct {
        const char *action;
        int button;
    } map[] = {
        {"auto-exposure", BTN_AUTO_EXPOSURE}, {"auto-adjust", BTN_AUTO_ADJUST}, {"ai-auto", BTN_AI_AUTO},
        {"pick-white", BTN_PICK_WHITE},       {"turn-left", BTN_TURN_L},        {"turn-right", BTN_TURN_R},
        {"mirror", BTN_MIRROR},               {"flip", BTN_FLIP},               {"reset-adjustments", BTN_RESET},
        {"detach-preview", BTN_DETACH},
    };
    for (const auto &m : map)
        if (strcmp(m.action, name) == 0)
            return m.button;
    return -1;
}

// The order of the tests counts. Actions without a button are matched by name before a negative b
// returns, and Detach comes before the tests for a photograph or a selection. Pick white goes to
// the open photograph even when others are chosen. Single letters tell pairs apart: index 8 is n
// in section-next and p in section-prev, index 6 is t in cycle-tone-mapper and h in
// cycle-highlight-mode.
void run_action(APP_STATE *app, const char *name)
{
    const int b = button_of(name);
    const bool lens = strcmp(name, "lens-auto") == 0;
    if (b == BTN_DETACH)
        on_button(adj.button[BTN_DETACH], app);
    else if (strcmp(name, "section-next") == 0 || strcmp(name, "section-prev") == 0)
        step_section(app, name[8] == 'n' ? 1 : -1);
    else if (strcmp(name, "focus-panel") == 0)
        focus_panel(app);
    else if (strcmp(name, "cycle-highlight-mode") == 0 || strcmp(name, "cycle-tone-mapper") == 0)
        cycle(app, name[6] == 't');
    else if (b < 0 && !lens)
        return;
    else if (b == BTN_PICK_WHITE || !ui_adjust_keys_take_selection(app))
        on_open(app, b, lens);
    else if (lens)
        lens_on_selection(app);
    else if (b >= BTN_AUTO_EXPOSURE)
        auto_on_selection(app, b);
    else
        on_button(adj.button[b], app); // turns and Reset act on the selection themselves
    orv_gui_mark_dirty(app->gui);
}

/* ---- presets ---- */

void preset_key(APP_STATE *app, const char *name)
{
    if (ui_adjust_keys_take_selection(app)) {
        const size_t n = (size_t)ui_browser_selection_count();
        if (n == 1) {
            preset_on_selection(app, name);
            return;
        }
        // The confirm callback gets a null user pointer, so this buffer is what carries the name
        // to it.
        snprintf(pending_preset, sizeof pending_preset, "%s", name);
        char question[160];
        snprintf(question, sizeof question, "Apply %s to %zu photographs?", name, n);
        ui_confirm_ask(app, question,
                       "Each keeps its crop and rotation; its other adjustments are replaced. There is no undo "
                       "across a selection.",
                       "Apply", on_preset_selection, nullptr, nullptr, nullptr);
        return;
    }
    // Keeps the preset apart from a slider change made just before it, as a history step of its
    // own.
    ui_develop_seal_history();
    if (!ui_develop_params()) {
        app_state_set_status(app, NO_PHOTO);
        return;
    }
    char text[160];
    snprintf(text, sizeof text, apply_preset(app, name) ? "Preset %s" : "no preset called %s", name);
    flash_status(app, text);
}

/* ---- action strings ---- */

int row_by_key(const char *key)
{
    for (int row = 0; row < ADJ_ROWS; row++)
        if (strcmp(row_defs[row].key, key) == 0)
            return row;
    return -1;
}

int section_by_key(const char *key)
{
    for (int i = 0; i < ui_adjust_section_count(); i++)
        if (strcmp(ui_adjust_section_key(i), key) == 0)
            return i;
    return -1;
}

/* Which slider prefix the text has (0-2), or -1. */
int slider_prefix(const char *text)
{
    for (int i = 0; i < 3; i++)
        if (begins(text, SLIDER_PREFIX[i]))
            return i;
    return -1;
}

// The widgets in adj exist only once the panel is built. Until then the entry points still claim
// their keys but do nothing.
bool ready(const APP_STATE *app)
{
    return app && app->gui && adj.built;
}

} // namespace

// The result tells whose action it is, not whether anything happened: 0 for another group, 1 for
// the develop group even before the panel is built.
extern "C" int ui_adjust_develop_action(APP_STATE *app, int id)
{
    if (shortcut_action_group(id) != SHORTCUT_GROUP_DEVELOP)
        return 0;
    if (!ready(app))
        return 1;
    // Slider keys do not make this call, so the nudge state carries over from one slider key to
    // the next but not past another action.
    adjust_forget_nudge();
    run_action(app, shortcut_action_id(id));
    return 1;
}

// Returns 0 for null, an unknown prefix, or a slider or section key that does not exist. A
// preset's name is not checked here, so any text with that prefix gives 1.
extern "C" int ui_adjust_develop_key(APP_STATE *app, const char *text)
{
    if (!text)
        return 0;
    const int slider = slider_prefix(text);
    if (slider >= 0) {
        // For "slider-reset:" the index is 2: the text behind those 13 characters is the row's
        // key, and the direction passed on is 0.
        const int row = row_by_key(text + strlen(SLIDER_PREFIX[slider]));
        if (row < 0)
            return 0;
        if (!ready(app))
            return 1;
        if (ui_adjust_keys_take_selection(app))
            nudge_selection_by(app, row, SLIDER_DIRECTION[slider]);
        else
            nudge_row_by(app, row, SLIDER_DIRECTION[slider]);
        return 1;
    }
    if (begins(text, SECTION_PREFIX)) {
        const int section = section_by_key(text + strlen(SECTION_PREFIX));
        if (section < 0)
            return 0;
        if (ready(app)) {
            adjust_forget_nudge();
            show_alone(app, section);
        }
        return 1;
    }
    if (!begins(text, PRESET_PREFIX))
        return 0;
    if (ready(app)) {
        adjust_forget_nudge();
        preset_key(app, text + strlen(PRESET_PREFIX));
    }
    return 1;
}

extern "C" int ui_adjust_develop_label(const char *text, char *buf, size_t size)
{
    if (!buf || size == 0)
        return 0;
    // Emptied before the other tests, so buf holds a valid string even when the result is 0.
    buf[0] = '\0';
    if (!text)
        return 0;
    static const char *const slider_format[3] = {"%s up", "%s down", "%s back to default"};
    const int slider = slider_prefix(text);
    if (slider >= 0) {
        const int row = row_by_key(text + strlen(SLIDER_PREFIX[slider]));
        if (row < 0)
            return 0;
        snprintf(buf, size, slider_format[slider], row_defs[row].label);
        return 1;
    }
    if (begins(text, SECTION_PREFIX)) {
        const int section = section_by_key(text + strlen(SECTION_PREFIX));
        if (section < 0)
            return 0;
        snprintf(buf, size, "Show the %s section", ui_adjust_section_name(section));
        return 1;
    }
    // The name is not looked up, so a preset that does not exist still gets a label; only a
    // missing name is refused.
    if (!begins(text, PRESET_PREFIX) || !text[strlen(PRESET_PREFIX)])
        return 0;
    snprintf(buf, size, "Apply the preset %s", text + strlen(PRESET_PREFIX));
    return 1;
}

// Tells whether an action can alter an edit. When text is given it decides alone and id is not
// looked at; otherwise the develop group's actions count as changes, except those in keep.
extern "C" int ui_adjust_develop_changes(int id, const char *text)
{
    if (text)
        return !begins(text, SECTION_PREFIX);
    if (shortcut_action_group(id) != SHORTCUT_GROUP_DEVELOP)
        return 0;
    static const char *const keep[] = {"pick-white", "detach-preview", "section-next", "section-prev",
                                       "focus-panel"};
    for (const char *name : keep)
        if (id == shortcut_action_find(name))
            return 0;
    return 1;
}

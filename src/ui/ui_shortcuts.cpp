/* The Shortcuts window. The bindings live in the application state and are
   changed only through the key bindings' own calls, which judge conflicts;
   this window shows them, captures a key and saves at once. */
#include "ui/ui_shortcuts.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <allegro5/allegro_font.h>

#include <string>
#include <vector>

#include "input/shortcuts.h"
#include "input/shortcuts_file.h"
#include "orv_gui.h"
#include "orv_gui_text.h"
#include "orv_list.h"
#include "orv_log.h"
#include "output/output_preset.h"
#include "preset/preset.h"
#include "ui/ui_adjust.h"
#include "ui/ui_tool_window.h"

namespace {

const int TABS = 6, ROWS = 12, DEVELOP_MAX = 512, PRESETS_MAX = 64;
const float W = 720, D = 6, R = 24, LABEL_W = 300, SET_W = 62, RESTORE_W = 210;
const size_t DEVELOP_NAME = 80, PRESET_NAME = 64;
/* The Shift, Ctrl, Alt and AltGr keys on their own. */
const int LONE_MODIFIER_FIRST = 215, LONE_MODIFIER_LAST = 220;

enum Kind { NOTHING, ACTION, PRESET, DEVELOP };

/* What a row shows or a capture is for. */
struct Entry {
    Kind kind = NOTHING;
    int action = SHORTCUT_ACTIONS;
    std::string name;
};

struct Row {
    int label = -1, keys = -1, set = -1, set2 = -1;
};

struct Shortcuts {
    int built = 0;
    int window = -1;
    int tabs[TABS] = {-1, -1, -1, -1, -1, -1};
    Row rows[ROWS];
    int scrollbar = -1, message = -1, restore = -1, close = -1;
    int tab = 0, first = 0;
    std::vector<Entry> entries;
    Entry capture; /* kind NOTHING: no key awaited */
    int slot = 0;
};

Shortcuts SC;

bool ready(const APP_STATE *state)
{
    return SC.built && state && state->gui;
}

/* ---- the entries of a tab ---- */

/* The names a preset lister gives, in its order. */
std::vector<std::string> names_of(int (*lister)(LIST *))
{
    std::vector<std::string> out;
    LIST *names = new_generic_list(-1);
    if (!names)
        return out;
    lister(names);
    for (LIST_NODE *n = names->start; n; n = n->next)
        out.push_back((const char *)n->ptr);
    list_destroy(&names);
    return out;
}

void fill_entries()
{
    SC.entries.clear();
    const int group = SC.tab;
    if (group == SHORTCUT_GROUP_PRESETS) {
        for (const std::string &name : names_of(output_preset_list))
            if (name.size() < PRESET_NAME && SC.entries.size() < (size_t)PRESETS_MAX)
                SC.entries.push_back(Entry{PRESET, SHORTCUT_ACTIONS, name});
        return;
    }
    int actions[SHORTCUT_ACTIONS];
    const int n = shortcut_group_actions(group, actions, SHORTCUT_ACTIONS);
    for (int i = 0; i < n; i++)
        SC.entries.push_back(Entry{ACTION, actions[i], ""});
    if (group != SHORTCUT_GROUP_DEVELOP)
        return;
    auto develop = [](const std::string &name) {
        if (name.size() < DEVELOP_NAME && SC.entries.size() < (size_t)DEVELOP_MAX)
            SC.entries.push_back(Entry{DEVELOP, SHORTCUT_ACTIONS, name});
    };
    for (int row = 0; row < ui_adjust_slider_count(); row++) {
        const char *id = ui_adjust_row_id(row);
        if (!id || !*id)
            continue;
        for (const char *prefix : {"slider-up:", "slider-down:", "slider-reset:"})
            develop(prefix + std::string(id));
    }
    for (int i = 0; i < ui_adjust_section_count(); i++)
        if (const char *key = ui_adjust_section_key(i))
            develop("section:" + std::string(key));
    for (const std::string &name : names_of(preset_list))
        develop("preset:" + name);
}

/* ---- texts ---- */

/* The panel's label of a develop key, its raw name when the panel has none. */
std::string develop_label(const std::string &name)
{
    char label[160];
    return ui_adjust_develop_label(name.c_str(), label, sizeof label) ? label : name;
}

std::string entry_label(const Entry &e)
{
    if (e.kind == ACTION)
        return shortcut_action_label(e.action);
    return develop_label(e.name);
}

std::string entry_keys(const APP_STATE *state, const Entry &e)
{
    char text[128] = "";
    if (e.kind == ACTION)
        shortcut_binding_text(&state->shortcuts, e.action, text, sizeof text);
    else if (e.kind == PRESET && !shortcut_named_text(&state->shortcuts, e.name.c_str(), text, sizeof text))
        snprintf(text, sizeof text, "unbound");
    else if (e.kind == DEVELOP && !shortcut_develop_text(&state->shortcuts, e.name.c_str(), text, sizeof text))
        snprintf(text, sizeof text, "unbound");
    return text;
}

/* A label named in a sentence: the menu's "..." of "Export..." would run
   into the sentence's full stop. */
std::string in_sentence(std::string label)
{
    while (!label.empty() && label.back() == '.')
        label.pop_back();
    return label;
}

/* The text cut with "..." until it fits `width` pixels of the font. */
std::string fit(const ALLEGRO_FONT *font, std::string text, float width)
{
    if (!font || al_get_text_width(font, text.c_str()) <= width)
        return text;
    while (!text.empty()) {
        text.pop_back();
        while (!text.empty() && ((unsigned char)text.back() & 0xC0) == 0x80)
            text.pop_back(); /* never half a character */
        if (al_get_text_width(font, (text + "...").c_str()) <= width)
            break;
    }
    return text + "...";
}

void say(APP_STATE *state, const char *text)
{
    orv_gui_label_set_text(state->gui, SC.message, text);
    orv_gui_mark_dirty(state->gui);
}

/* ---- rows ---- */

void refresh(APP_STATE *state)
{
    ORV_GUI_CTX *ctx = state->gui;
    fill_entries();
    const int n = (int)SC.entries.size();
    if (SC.first >= n - (ROWS - 1))
        SC.first = n - ROWS;
    if (SC.first < 0)
        SC.first = 0;
    // The label draws its text inside a padding at either side.
    const float label_w = LABEL_W * ui_tool_scale(state) - 2 * ctx->style.label_padding;
    for (int j = 0; j < ROWS; j++) {
        const Row &r = SC.rows[j];
        const int i = SC.first + j;
        const bool shown = i < n;
        const bool settable =
            shown && (SC.entries[i].kind != ACTION || shortcut_action_is_bindable(SC.entries[i].action));
        for (int id : {r.label, r.keys})
            orv_gui_set_widget_visible(ctx, id, shown);
        for (int id : {r.set, r.set2})
            orv_gui_set_widget_visible(ctx, id, settable);
        if (!shown)
            continue;
        const std::string label = entry_label(SC.entries[i]), shown_label = fit(state->font, label, label_w);
        orv_gui_label_set_text(ctx, r.label, shown_label.c_str());
        // A name cut to the row is there whole in its tooltip.
        orv_gui_set_widget_tooltip(ctx, r.label, shown_label != label ? label.c_str() : nullptr);
        orv_gui_label_set_text(ctx, r.keys, entry_keys(state, SC.entries[i]).c_str());
    }
    orv_gui_scrollbar_set_sizes(ctx, SC.scrollbar, n, ROWS);
    orv_gui_scrollbar_set_pos(ctx, SC.scrollbar, SC.first);
    orv_gui_set_widget_visible(ctx, SC.scrollbar, n > ROWS);
    orv_gui_mark_dirty(ctx);
}

void end_capture()
{
    SC.capture = Entry();
}

void choose_tab(APP_STATE *state, int n)
{
    SC.tab = n;
    SC.first = 0;
    for (int t = 0; t < TABS; t++)
        orv_gui_button_set_toggled(state->gui, SC.tabs[t], t == n);
    refresh(state);
}

/* ---- the capture ---- */

/* 0 when saved; the key stays in force either way. */
int save(APP_STATE *state)
{
    return shortcut_save(&state->shortcuts);
}

int give(APP_STATE *state, int key, int mods)
{
    SHORTCUTS *b = &state->shortcuts;
    const Entry &c = SC.capture;
    int holder = 0;
    if (c.kind == ACTION)
        return shortcut_rebind(b, c.action, SC.slot, key, mods, &holder);
    if (c.kind == PRESET)
        return shortcut_named_set(b, c.name.c_str(), SC.slot, key, mods);
    return shortcut_develop_set(b, c.name.c_str(), SC.slot, key, mods);
}

void refuse_taken(APP_STATE *state, int key, int mods)
{
    char key_text[64], text[512];
    shortcut_key_text(key, mods, key_text, sizeof key_text);
    const Entry &c = SC.capture;
    SHORTCUT_OWNER owner;
    shortcut_key_owner(&state->shortcuts, key, mods, c.kind == ACTION ? c.action : SHORTCUT_ACTIONS,
                       c.kind == ACTION ? nullptr : c.name.c_str(), &owner);
    std::string who;
    if (owner.kind == 1)
        who = shortcut_action_label(owner.action);
    else if (owner.kind == 2)
        who = std::string("the export preset ") + owner.name;
    else if (owner.kind == 3)
        who = develop_label(owner.name);
    if (who.empty())
        snprintf(text, sizeof text, "%s is already doing something. Nothing changed.", key_text);
    else
        snprintf(text, sizeof text, "%s already does %s. Nothing changed.", key_text, in_sentence(who).c_str());
    say(state, text);
}

void take_key(APP_STATE *state, int key, int mods)
{
    if (key == ALLEGRO_KEY_ESCAPE) {
        end_capture();
        say(state, "Left as it was.");
        return;
    }
    if (key == ALLEGRO_KEY_BACKSPACE) {
        give(state, 0, 0);
        end_capture();
        say(state, save(state) == 0 ? "Cleared." : "Cleared, but could not be saved.");
        refresh(state);
        return;
    }
    const int code = give(state, key, mods);
    if (code == 5) {
        refuse_taken(state, key, mods);
        end_capture();
        return;
    }
    end_capture();
    if (code != 0) {
        say(state, shortcut_strerror(code));
        return;
    }
    say(state, save(state) == 0 ? "" : "Changed, but the file could not be written.");
    refresh(state);
}

/* ---- callbacks ---- */

void start_capture(APP_STATE *state, int widget)
{
    end_capture();
    for (int j = 0; j < ROWS; j++) {
        const Row &r = SC.rows[j];
        if (widget != r.set && widget != r.set2)
            continue;
        const int i = SC.first + j;
        if (i >= (int)SC.entries.size())
            return;
        const Entry &e = SC.entries[i];
        if (e.kind == ACTION && e.action >= SHORTCUT_ACTIONS)
            return;
        SC.capture = e;
        SC.slot = widget == r.set2 ? 1 : 0;
        char text[256];
        snprintf(text, sizeof text, "Press the key for %s. Backspace clears it, Escape cancels.",
                 in_sentence(entry_label(e)).c_str());
        say(state, text);
        return;
    }
}

void on_set(int widget, void *user)
{
    start_capture((APP_STATE *)user, widget);
}

void on_tab(int widget, void *user)
{
    auto *state = (APP_STATE *)user;
    end_capture();
    say(state, "");
    for (int t = 0; t < TABS; t++)
        if (SC.tabs[t] == widget)
            choose_tab(state, t);
}

void on_scroll(int, double pos, void *user)
{
    SC.first = (int)(pos + 0.5);
    refresh((APP_STATE *)user);
}

void on_restore(int, void *user)
{
    auto *state = (APP_STATE *)user;
    shortcut_restore_defaults(&state->shortcuts);
    end_capture();
    say(state, save(state) == 0 ? "Every key is back to the default."
                                : "The keys are back to the defaults, but could not be saved.");
    refresh(state);
}

void on_close(int, void *user)
{
    ui_shortcuts_close((APP_STATE *)user);
}

/* A close callback replaces the toolkit's own closing: the cross must close too. */
void on_title_close(int, void *user)
{
    ui_shortcuts_close((APP_STATE *)user);
}

bool build_widgets(APP_STATE *state, Shortcuts &s)
{
    ORV_GUI_CTX *ctx = state->gui;
    const float k = ui_tool_scale(state);
    const float tab_w = (W - 2 * D - 5 * D) / TABS;
    bool ok = true;
    auto check = [&ok](int id) {
        ok = ok && id >= 0;
        return id;
    };
    for (int t = 0; t < TABS; t++)
        s.tabs[t] = check(orv_gui_add_toggle_button(ctx, s.window, shortcut_group_name(t), 0, t == 0, on_tab, state,
                                                    (D + t * (tab_w + D)) * k, D * k, tab_w * k, R * k));
    const float keys_w = W - 2 * D - LABEL_W - 2 * (SET_W + D) - (R + D);
    for (int j = 0; j < ROWS; j++) {
        Row &r = s.rows[j];
        const float y = (R + 2 * D + j * R) * k;
        r.label = check(orv_gui_add_label(ctx, s.window, "", 0, D * k, y, LABEL_W * k, R * k));
        r.keys = check(orv_gui_add_label(ctx, s.window, "", 0, (D + LABEL_W) * k, y, keys_w * k, R * k));
        const float set_x = D + LABEL_W + keys_w + D;
        r.set = check(orv_gui_add_button(ctx, s.window, "Set", 0, on_set, state, set_x * k, y, SET_W * k, R * k));
        r.set2 = check(orv_gui_add_button(ctx, s.window, "Set 2nd", 0, on_set, state, (set_x + SET_W + D) * k, y,
                                          SET_W * k, R * k));
        if (!ok)
            return false;
        orv_gui_set_widget_tooltip(ctx, r.set, "Give this action a key");
        orv_gui_set_widget_tooltip(ctx, r.set2,
                                   "Give it a second key, the way the keypad digits are a second key for the number row");
    }
    s.scrollbar = check(orv_gui_add_scrollbar(ctx, s.window, 1, 0, on_scroll, state, (W - D - R) * k,
                                              (R + 2 * D) * k, R * k, ROWS * R * k, SHORTCUT_ACTIONS, ROWS));
    s.message = check(orv_gui_add_label(ctx, s.window, "", 0, D * k, (13 * R + 3 * D) * k, (W - 2 * D) * k, R * k));
    s.restore = check(orv_gui_add_button(ctx, s.window, "Restore defaults", 0, on_restore, state, D * k,
                                         (14 * R + 4 * D) * k, RESTORE_W * k, R * k));
    s.close = check(orv_gui_add_button(ctx, s.window, "Close", 0, on_close, state, (W - D - SET_W) * k,
                                       (14 * R + 4 * D) * k, SET_W * k, R * k));
    if (!ok)
        return false;
    orv_gui_scrollbar_set_wheel_step(ctx, s.scrollbar, 1);
    orv_gui_window_set_wheel_scrollbar(ctx, s.window, s.scrollbar);
    orv_gui_window_set_close_callback(ctx, s.window, on_title_close, state);
    orv_gui_set_widget_tooltip(ctx, s.restore, "Put every key back to what the program shipped with");
    return true;
}

} // namespace

/* ---- entry points ---- */

extern "C" int ui_shortcuts_build(APP_STATE *state)
{
    if (SC.built) {
        orv_log(LOG_ERR, "ui_shortcuts_build called twice");
        return -1;
    }
    if (!state || !state->gui)
        return -1;
    Shortcuts s;
    s.window = ui_tool_window_make(state, "Shortcuts", W, 15 * R + 5 * D);
    if (s.window < 0)
        return -1;
    if (!build_widgets(state, s)) {
        orv_gui_close_window(state->gui, s.window);
        return -1;
    }
    orv_gui_close_window(state->gui, s.window);
    SC = s;
    SC.built = 1;
    refresh(state);
    return 0;
}

extern "C" void ui_shortcuts_open(APP_STATE *state)
{
    if (!ready(state))
        return;
    end_capture();
    say(state, "");
    refresh(state);
    ui_tool_window_centre(state, SC.window);
    orv_gui_open_window(state->gui, SC.window);
    orv_gui_focus_window(state->gui, SC.window);
    orv_gui_mark_dirty(state->gui);
}

extern "C" void ui_shortcuts_close(APP_STATE *state)
{
    if (!ready(state))
        return;
    end_capture();
    say(state, "");
    orv_gui_close_window(state->gui, SC.window);
    orv_gui_mark_dirty(state->gui);
}

extern "C" int ui_shortcuts_is_open(APP_STATE *state)
{
    return ready(state) && orv_gui_window_is_open(state->gui, SC.window) ? 1 : 0;
}

extern "C" int ui_shortcuts_window(void)
{
    return SC.built ? SC.window : -1;
}

extern "C" void ui_shortcuts_relayout(APP_STATE *state)
{
    if (ready(state))
        ui_tool_window_centre(state, SC.window);
}

extern "C" void ui_shortcuts_show_group(APP_STATE *state, int n)
{
    if (ready(state) && n >= 0 && n < TABS)
        choose_tab(state, n);
}

extern "C" int ui_shortcuts_is_capturing(APP_STATE *state)
{
    return ui_shortcuts_is_open(state) && SC.capture.kind != NOTHING ? 1 : 0;
}

extern "C" int ui_shortcuts_handle_event(APP_STATE *state, const ALLEGRO_EVENT *event)
{
    if (!event || !ui_shortcuts_is_capturing(state) || event->type != ALLEGRO_EVENT_KEY_CHAR)
        return 0;
    const int key = event->keyboard.keycode;
    if (key >= LONE_MODIFIER_FIRST && key <= LONE_MODIFIER_LAST)
        return 1;
    take_key(state, key, (int)event->keyboard.modifiers & SHORTCUT_MODS);
    return 1;
}

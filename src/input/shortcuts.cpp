/* Key bindings: the action table, matching, rebinding and key texts. */
#include "input/shortcuts.h"

#include <allegro5/allegro.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "orv_log.h"

namespace {

// One-letter forms of the modifier bits keep the table rows short; they combine with |, so C | S
// stands for Ctrl and Shift together.
constexpr int S = SHORTCUT_SHIFT, C = SHORTCUT_CTRL, A = SHORTCUT_ALT;
// One past the last row, so valid_action refuses it. Passed as the excluded row it matches
// nothing, which leaves every action in the search.
constexpr int NONE = SHORTCUT_ACTIONS;

// The fixed half of an action: its texts, its group and its default keys. The keys in force live
// in a SHORTCUTS struct, at the same row number.
struct Action {
    const char *id;
    const char *label;
    int group;
    // Nonzero lets the action also answer when Shift or Ctrl is added to its key;
    // shortcut_test_extended then tells the caller which ones were added.
    int extends;
    // Two independent slots, either of which triggers the action. Key 0 marks a slot as empty.
    int key, mods, key2, mods2;
    // Non-null only for mouse rows. is_mouse relies on this pointer, not on the group, to keep
    // such rows from being bound.
    const char *mouse;
};

enum { EV = SHORTCUT_GROUP_EVERYWHERE, BR = SHORTCUT_GROUP_BROWSER, LO = SHORTCUT_GROUP_LOUPE,
       DE = SHORTCUT_GROUP_DEVELOP, MO = SHORTCUT_GROUP_MOUSE };

// Index order is part of the program's contract: the file and the windows
// address actions by row.
const Action actions[SHORTCUT_ACTIONS] = {
    {"quit", "Quit", EV, 0, ALLEGRO_KEY_Q, C, 0, 0, nullptr},
    {"export", "Export...", EV, 0, ALLEGRO_KEY_E, C, 0, 0, nullptr},
    {"external-edit", "Edit in another program", EV, 0, ALLEGRO_KEY_E, C | S, 0, 0, nullptr},
    {"sync-settings", "Give the adjustments to the whole selection", EV, 0, ALLEGRO_KEY_S, C | S, 0, 0, nullptr},
    {"cancel", "Close a dialog, or go back", EV, 0, ALLEGRO_KEY_ESCAPE, 0, 0, 0, nullptr},
    {"workspace-1", "Workspace 1", EV, 0, ALLEGRO_KEY_1, C, 0, 0, nullptr},
    {"workspace-2", "Workspace 2", EV, 0, ALLEGRO_KEY_2, C, 0, 0, nullptr},
    {"workspace-3", "Workspace 3", EV, 0, ALLEGRO_KEY_3, C, 0, 0, nullptr},
    {"workspace-4", "Workspace 4", EV, 0, ALLEGRO_KEY_4, C, 0, 0, nullptr},
    {"workspace-5", "Workspace 5", EV, 0, ALLEGRO_KEY_5, C, 0, 0, nullptr},
    {"workspace-6", "Workspace 6", EV, 0, ALLEGRO_KEY_6, C, 0, 0, nullptr},
    {"workspace-7", "Workspace 7", EV, 0, ALLEGRO_KEY_7, C, 0, 0, nullptr},
    {"workspace-8", "Workspace 8", EV, 0, ALLEGRO_KEY_8, C, 0, 0, nullptr},
    {"workspace-9", "Workspace 9", EV, 0, ALLEGRO_KEY_9, C, 0, 0, nullptr},
    {"fold-preview", "Show or hide the preview", EV, 0, ALLEGRO_KEY_L, 0, 0, 0, nullptr},

    {"cursor-left", "Previous frame", BR, 1, ALLEGRO_KEY_LEFT, 0, 0, 0, nullptr},
    {"cursor-right", "Next frame", BR, 1, ALLEGRO_KEY_RIGHT, 0, 0, 0, nullptr},
    {"cursor-up", "Frame above", BR, 1, ALLEGRO_KEY_UP, 0, 0, 0, nullptr},
    {"cursor-down", "Frame below", BR, 1, ALLEGRO_KEY_DOWN, 0, 0, 0, nullptr},
    {"page-up", "A page up", BR, 1, ALLEGRO_KEY_PGUP, 0, 0, 0, nullptr},
    {"page-down", "A page down", BR, 1, ALLEGRO_KEY_PGDN, 0, 0, 0, nullptr},
    {"first", "First frame", BR, 1, ALLEGRO_KEY_HOME, 0, 0, 0, nullptr},
    {"last", "Last frame", BR, 1, ALLEGRO_KEY_END, 0, 0, 0, nullptr},
    {"open-in-loupe", "Open in the loupe", BR, 0, ALLEGRO_KEY_ENTER, 0, ALLEGRO_KEY_PAD_ENTER, 0, nullptr},
    {"rate-0", "Clear the rating", BR, 0, ALLEGRO_KEY_0, 0, ALLEGRO_KEY_PAD_0, 0, nullptr},
    {"rate-1", "One star", BR, 0, ALLEGRO_KEY_1, 0, ALLEGRO_KEY_PAD_1, 0, nullptr},
    {"rate-2", "Two stars", BR, 0, ALLEGRO_KEY_2, 0, ALLEGRO_KEY_PAD_2, 0, nullptr},
    {"rate-3", "Three stars", BR, 0, ALLEGRO_KEY_3, 0, ALLEGRO_KEY_PAD_3, 0, nullptr},
    {"rate-4", "Four stars", BR, 0, ALLEGRO_KEY_4, 0, ALLEGRO_KEY_PAD_4, 0, nullptr},
    {"rate-5", "Five stars", BR, 0, ALLEGRO_KEY_5, 0, ALLEGRO_KEY_PAD_5, 0, nullptr},
    {"label-red", "Red label", BR, 0, ALLEGRO_KEY_6, 0, 0, 0, nullptr},
    {"label-yellow", "Yellow label", BR, 0, ALLEGRO_KEY_7, 0, 0, 0, nullptr},
    {"label-green", "Green label", BR, 0, ALLEGRO_KEY_8, 0, 0, 0, nullptr},
    {"label-blue", "Blue label", BR, 0, ALLEGRO_KEY_9, 0, 0, 0, nullptr},
    {"label-purple", "Purple label", BR, 0, ALLEGRO_KEY_MINUS, 0, 0, 0, nullptr},
    {"flag-pick", "Pick", BR, 0, ALLEGRO_KEY_P, 0, 0, 0, nullptr},
    {"flag-reject", "Reject", BR, 0, ALLEGRO_KEY_X, 0, 0, 0, nullptr},
    {"flag-clear", "Clear the flag", BR, 0, ALLEGRO_KEY_U, 0, 0, 0, nullptr},

    {"copy-settings", "Copy the adjustments", EV, 0, ALLEGRO_KEY_C, C, 0, 0, nullptr},
    {"paste-settings", "Paste onto the selection, or the photograph in the loupe", EV, 0, ALLEGRO_KEY_P, C,
     ALLEGRO_KEY_V, C, nullptr},
    {"paste-settings-all", "Paste onto every photograph shown", EV, 0, ALLEGRO_KEY_P, C | S,
     ALLEGRO_KEY_V, C | S, nullptr},
    {"copy-settings-parts", "Copy some of the adjustments...", EV, 0, ALLEGRO_KEY_C, C | S, 0, 0, nullptr},

    {"compare", "Compare the selection", BR, 0, ALLEGRO_KEY_C, 0, 0, 0, nullptr},
    {"stack", "Stack the selection", BR, 0, ALLEGRO_KEY_G, C, 0, 0, nullptr},
    {"unstack", "Take the stack apart", BR, 0, ALLEGRO_KEY_G, C | S, 0, 0, nullptr},
    {"stack-toggle", "Open or close a stack", BR, 0, ALLEGRO_KEY_T, 0, 0, 0, nullptr},
    {"select-all", "Select all", BR, 0, ALLEGRO_KEY_A, C, 0, 0, nullptr},
    {"select-none", "Select none", BR, 0, ALLEGRO_KEY_A, C | S, 0, 0, nullptr},
    {"select-frame", "Select the frame", BR, 0, ALLEGRO_KEY_SPACE, 0, 0, 0, nullptr},
    {"toggle-selection", "Add the frame to the selection, or take it out", BR, 0, ALLEGRO_KEY_SPACE, C, 0, 0,
     nullptr},
    {"hdr-merge", "Merge to HDR...", BR, 0, ALLEGRO_KEY_H, C | S, 0, 0, nullptr},
    {"timelapse", "Time-lapse...", BR, 0, ALLEGRO_KEY_T, C | S, 0, 0, nullptr},
    {"image-stack", "Stack the images...", BR, 0, ALLEGRO_KEY_K, C | S, 0, 0, nullptr},
    {"delete", "Delete...", BR, 0, ALLEGRO_KEY_DELETE, 0, 0, 0, nullptr},

    {"zoom-fit", "Fit the image in the window", LO, 0, ALLEGRO_KEY_Z, 0, 0, 0, nullptr},
    {"zoom-actual", "Actual pixels", LO, 0, ALLEGRO_KEY_A, 0, 0, 0, nullptr},
    {"zoom-in", "Zoom in", LO, 0, ALLEGRO_KEY_EQUALS, C, ALLEGRO_KEY_PAD_PLUS, 0, nullptr},
    {"zoom-out", "Zoom out", LO, 0, ALLEGRO_KEY_MINUS, C, ALLEGRO_KEY_PAD_MINUS, 0, nullptr},
    {"show-before", "Show it as the camera shot it", LO, 0, ALLEGRO_KEY_B, 0, 0, 0, nullptr},
    {"split-view", "Before and after: split line, side by side, off", LO, 0, ALLEGRO_KEY_Y, 0, 0, 0, nullptr},
    {"clip-warning", "Show clipped highlights and shadows", LO, 0, ALLEGRO_KEY_J, 0, 0, 0, nullptr},
    {"crop-toggle", "The crop tool", LO, 0, ALLEGRO_KEY_R, 0, 0, 0, nullptr},
    {"soft-proof", "Soft proofing", LO, 0, ALLEGRO_KEY_S, 0, 0, 0, nullptr},
    {"undo", "Undo", LO, 0, ALLEGRO_KEY_Z, C, 0, 0, nullptr},
    {"redo", "Redo", LO, 0, ALLEGRO_KEY_Y, C, ALLEGRO_KEY_Z, C | S, nullptr},
    {"back-to-grid", "Back to the grid", LO, 0, ALLEGRO_KEY_G, 0, 0, 0, nullptr},

    {"auto-exposure", "Automatic exposure", DE, 0, ALLEGRO_KEY_E, A, 0, 0, nullptr},
    {"auto-adjust", "Automatic adjustments", DE, 0, ALLEGRO_KEY_E, S | A, 0, 0, nullptr},
    {"ai-auto", "Automatic look from the model", DE, 0, 0, 0, 0, 0, nullptr},
    {"pick-white", "Pick white: the next click sets the white balance", DE, 0, ALLEGRO_KEY_W, A, 0, 0, nullptr},
    {"turn-left", "Turn left", DE, 0, 0, 0, 0, 0, nullptr},
    {"turn-right", "Turn right", DE, 0, 0, 0, 0, 0, nullptr},
    {"mirror", "Mirror", DE, 0, 0, 0, 0, 0, nullptr},
    {"flip", "Flip upside down", DE, 0, 0, 0, 0, 0, nullptr},
    {"reset-adjustments", "Reset every adjustment", DE, 0, 0, 0, 0, 0, nullptr},
    {"detach-preview", "The preview in a window of its own", DE, 0, 0, 0, 0, 0, nullptr},
    {"section-next", "Next section of the panel", DE, 0, ALLEGRO_KEY_N, A, 0, 0, nullptr},
    {"section-prev", "Previous section of the panel", DE, 0, ALLEGRO_KEY_N, S | A, 0, 0, nullptr},
    {"focus-panel", "Keyboard to the panel's first slider", DE, 0, 0, 0, 0, 0, nullptr},
    {"cycle-highlight-mode", "Next highlight mode", DE, 0, 0, 0, 0, 0, nullptr},
    {"cycle-tone-mapper", "Next tone mapper", DE, 0, 0, 0, 0, 0, nullptr},
    {"lens-auto", "Automatic lens correction", DE, 0, 0, 0, 0, 0, nullptr},

    {"mouse-pick", "Choose a frame", MO, 0, 0, 0, 0, 0, "Click a thumbnail"},
    {"mouse-scroll", "Scroll the grid", MO, 0, 0, 0, 0, 0, "Wheel over the grid"},
    {"mouse-grid-size", "Thumbnails larger or smaller", MO, 0, 0, 0, 0, 0, "Ctrl and the wheel over the grid"},
    {"mouse-open", "Open in the loupe", MO, 0, 0, 0, 0, 0, "Double click a thumbnail"},
    {"mouse-pan", "Pan the photograph", MO, 0, 0, 0, 0, 0, "Drag with the left button"},
    {"mouse-zoom", "Zoom around the pointer", MO, 0, 0, 0, 0, 0, "Wheel over the loupe"},
    {"mouse-crop", "Draw the crop", MO, 0, 0, 0, 0, 0, "Left drag, crop tool on"},
    {"mouse-local-place", "Place a correction", MO, 0, 0, 0, 0, 0, "Click, Local controls showing"},
    {"mouse-local-move", "Move one, or its source", MO, 0, 0, 0, 0, 0, "Drag a correction"},
    {"mouse-local-remove", "Remove a correction", MO, 0, 0, 0, 0, 0, "Right click it"},
    {"mouse-slider-reset", "Put a slider back", MO, 0, 0, 0, 0, 0, "Double click it"},
    {"mouse-crop-move", "Move the crop", MO, 0, 0, 0, 0, 0, "Drag inside it"},
    {"mouse-crop-edge", "Resize the crop", MO, 0, 0, 0, 0, 0, "Drag a border or a corner"},
    {"mouse-menu", "The menu for what is chosen, or for the photograph", MO, 0, 0, 0, 0, 0,
     "Right click a thumbnail or the photograph"},
};

// A default for an entry addressed by name rather than by row. It fills the first slot only; the
// second starts empty.
struct DevelopDefault {
    const char *name;
    int key, mods;
};

// shortcut_defaults copies these rows to the front of the develop list without a bound check, so
// the table must not grow beyond SHORTCUT_DEVELOP_MAX.
const DevelopDefault develop_defaults[] = {
    {"slider-up:exposure", ALLEGRO_KEY_UP, A},
    {"slider-down:exposure", ALLEGRO_KEY_DOWN, A},
    {"slider-reset:exposure", ALLEGRO_KEY_0, A},
    {"slider-up:temp", ALLEGRO_KEY_RIGHT, A},
    {"slider-down:temp", ALLEGRO_KEY_LEFT, A},
    {"slider-up:tint", ALLEGRO_KEY_RIGHT, S | A},
    {"slider-down:tint", ALLEGRO_KEY_LEFT, S | A},
    {"slider-up:contrast", ALLEGRO_KEY_UP, S | A},
    {"slider-down:contrast", ALLEGRO_KEY_DOWN, S | A},
    {"slider-up:highlights", ALLEGRO_KEY_PGUP, A},
    {"slider-down:highlights", ALLEGRO_KEY_PGDN, A},
    {"slider-up:shadows", ALLEGRO_KEY_PGUP, S | A},
    {"slider-down:shadows", ALLEGRO_KEY_PGDN, S | A},
};
constexpr int DEVELOP_DEFAULTS = (int)(sizeof develop_defaults / sizeof develop_defaults[0]);

// Indexed directly by group value, so the order here must follow the SHORTCUT_GROUP_ constants up
// to SHORTCUT_GROUP_PRESETS.
const char *const group_names[] = {"Everywhere", "Browser", "Loupe", "Develop", "Mouse", "Export presets"};

// A text for every key code, built once in full so that shortcut_key_name can hand out plain
// pointers instead of formatting into a caller's buffer.
struct KeyNames {
    // One more row than the highest code, so that a code is its own index; row 0, no key, stays
    // empty.
    char name[SHORTCUT_KEY_MAX + 1][24];
    KeyNames()
    {
        // Keys that no range below covers, by their Allegro key codes. Each code indexes the name
        // array unchecked, so a new row must stay within SHORTCUT_KEY_MAX.
        static const struct {
            int code;
            const char *name;
        } named[] = {
            {59, "Escape"}, {60, "~"}, {61, "-"}, {62, "="}, {63, "Backspace"}, {64, "Tab"}, {65, "["},
            {66, "]"}, {67, "Enter"}, {68, ";"}, {69, "'"}, {70, "Backslash"}, {71, "Backslash 2"},
            {72, ","}, {73, "."}, {74, "/"}, {75, "Space"}, {76, "Insert"}, {77, "Delete"}, {78, "Home"},
            {79, "End"}, {80, "Page Up"}, {81, "Page Down"}, {82, "Left"}, {83, "Right"}, {84, "Up"},
            {85, "Down"}, {86, "Numpad /"}, {87, "Numpad *"}, {88, "Numpad -"}, {89, "Numpad +"},
            {90, "Numpad ."}, {91, "Numpad Enter"}, {103, "Numpad ="}, {92, "Print Screen"}, {93, "Pause"},
            {104, "Backquote"}, {99, "@"}, {100, "^"}, {101, "Colon 2"}, {105, "Semicolon 2"},
            {223, "Menu"}, {224, "Scroll Lock"},
        };
        name[0][0] = '\0';
        // Allegro numbers letters 1 to 26, digits 27 to 36, keypad digits 37 to 46 and function
        // keys 47 to 58. Code 30 gives '0' + 3, "3"; code 50 gives "F4". Anything higher first
        // gets a generic "Key n".
        for (int c = 1; c <= SHORTCUT_KEY_MAX; c++) {
            if (c <= 26)
                snprintf(name[c], sizeof name[c], "%c", 'A' + c - 1);
            else if (c <= 36)
                snprintf(name[c], sizeof name[c], "%c", '0' + c - 27);
            else if (c <= 46)
                snprintf(name[c], sizeof name[c], "Numpad %c", '0' + c - 37);
            else if (c <= 58)
                snprintf(name[c], sizeof name[c], "F%d", c - 46);
            else
                snprintf(name[c], sizeof name[c], "Key %d", c);
        }
        // Runs after the loop, so that the specific names replace the generic ones.
        for (const auto &n : named)
            snprintf(name[n.code], sizeof name[n.code], "%s", n.name);
    }
};

const KeyNames &key_names()
{
    // Built on the first call and kept until the program ends, so pointers into it stay valid for
    // callers that store them.
    static const KeyNames names;
    return names;
}

bool valid_action(int index)
{
    return index >= 0 && index < SHORTCUT_ACTIONS;
}

// Does no range check of its own: the index must have passed valid_action or come from a loop over
// the table.
bool is_mouse(int index)
{
    return actions[index].mouse != nullptr;
}

bool exact(int key, int mods, int want_key, int want_mods)
{
    // An empty slot has key 0, so without the first test a press with no key code would match
    // every empty slot. Bits outside SHORTCUT_MODS are dropped on both sides and cannot spoil a
    // match.
    return key != 0 && key == want_key && (mods & SHORTCUT_MODS) == (want_mods & SHORTCUT_MODS);
}

// An extending slot also answers when the pressed keys add Shift and/or Ctrl
// to it; Alt must be the same.
bool extended(int slot_key, int slot_mods, int key, int mods, int *extra)
{
    // An empty slot never answers, whatever is pressed.
    if (slot_key == 0 || slot_key != key)
        return false;
    slot_mods &= SHORTCUT_MODS;
    mods &= SHORTCUT_MODS;
    // Alt must agree both ways, and every Shift or Ctrl the slot asks for must be down. A slot of
    // Ctrl+Left accepts Ctrl+Shift+Left but refuses Shift+Left, where Ctrl is missing.
    if ((slot_mods & A) != (mods & A) || (slot_mods & (S | C) & ~mods) != 0)
        return false;
    // Only what was pressed beyond the slot: for a slot of Left, Shift+Left reports Shift. A
    // failed match leaves the value alone, which lets a caller try one slot after the other.
    if (extra)
        *extra = mods & (S | C) & ~slot_mods;
    return true;
}

// Whether the action would answer this press under its own matching rule. An extending action
// therefore holds Shift+Left too, though only Left is stored; the conflict search depends on that.
bool holds(const Action &a, const SHORTCUT_KEYS &k, int key, int mods)
{
    if (a.extends)
        return extended(k.key, k.mods, key, mods, nullptr) || extended(k.key2, k.mods2, key, mods, nullptr);
    return exact(k.key, k.mods, key, mods) || exact(k.key2, k.mods2, key, mods);
}

// The array size is deduced, so a count larger than the array cannot lead the search past its end.
// The result points into the list itself, and a const list gives a const entry.
template <typename Entry, size_t N> Entry *find_entry(Entry (&list)[N], int count, const char *name)
{
    for (int i = 0; i < count && i < (int)N; i++)
        if (strcmp(list[i].name, name) == 0)
            return &list[i];
    return nullptr;
}

// Serves develop and named entries alike, which share their field names. These never extend: the
// modifiers must be exactly those stored.
template <typename Entry> bool entry_holds(const Entry &e, int key, int mods)
{
    return exact(e.key, e.mods, key, mods) || exact(e.key2, e.mods2, key, mods);
}

// Emptying a slot also clears its modifiers, so that no stray Ctrl or Shift stays beside key 0.
// Any slot but 0 counts as the second, so callers check the number first.
template <typename Entry> void set_slot(Entry &e, int slot, int key, int mods)
{
    if (slot == 0) {
        e.key = key;
        e.mods = key ? mods & SHORTCUT_MODS : 0;
    } else {
        e.key2 = key;
        e.mods2 = key ? mods & SHORTCUT_MODS : 0;
    }
}

// Bindings react to KEY_CHAR events only. Allegro fills in the modifiers for these and repeats
// them while a key is held, so a held key triggers its action repeatedly.
const ALLEGRO_KEYBOARD_EVENT *key_char(const ALLEGRO_EVENT *event)
{
    return event && event->type == ALLEGRO_EVENT_KEY_CHAR ? &event->keyboard : nullptr;
}

void copy_text(char *buffer, size_t size, const char *text)
{
    if (buffer && size)
        snprintf(buffer, size, "%s", text);
}

// "first or second", the one that is set, or nothing.
bool join_slots(int key, int mods, int key2, int mods2, char *buffer, size_t size)
{
    // The longest prefix, "Ctrl+Shift+Alt+", takes 15 bytes and a key name at most 23, so 64 holds
    // either text whole.
    char one[64], two[64];
    shortcut_key_text(key, mods, one, sizeof one);
    shortcut_key_text(key2, mods2, two, sizeof two);
    // Ctrl+P and Ctrl+V give "Ctrl+P or Ctrl+V". With one slot empty the other stands alone, even
    // if it is the second; with both empty the buffer becomes an empty text.
    if (*one && *two)
        snprintf(buffer, size, "%s or %s", one, two);
    else
        snprintf(buffer, size, "%s", *one ? one : two);
    return *one || *two;
}

// Zero passes on purpose: to the setters it means taking the key away.
bool valid_key(int key)
{
    return key >= 0 && key <= SHORTCUT_KEY_MAX;
}

} // namespace

// The text getters answer a bad index with an empty string, never null, so the result can be
// printed unchecked.
extern "C" const char *shortcut_action_id(int index)
{
    return valid_action(index) ? actions[index].id : "";
}

extern "C" const char *shortcut_action_label(int index)
{
    return valid_action(index) ? actions[index].label : "";
}

// A bad index gives 0, which is also the position of "Everywhere" in the group names, so the
// result alone does not show that the index was wrong.
extern "C" int shortcut_action_group(int index)
{
    return valid_action(index) ? actions[index].group : 0;
}

extern "C" const char *shortcut_group_name(int group)
{
    return group >= 0 && group <= SHORTCUT_GROUP_PRESETS ? group_names[group] : "";
}

extern "C" int shortcut_action_is_bindable(int index)
{
    return valid_action(index) && !is_mouse(index);
}

extern "C" int shortcut_action_extends(int index)
{
    return valid_action(index) ? actions[index].extends : 0;
}

extern "C" const char *shortcut_action_mouse_text(int index)
{
    return valid_action(index) && is_mouse(index) ? actions[index].mouse : "";
}

// Ids have to be unique, since the first match wins. Null and unknown ids give SHORTCUT_ACTIONS,
// which is not a valid row.
extern "C" int shortcut_action_find(const char *id)
{
    if (!id)
        return NONE;
    for (int i = 0; i < SHORTCUT_ACTIONS; i++)
        if (strcmp(actions[i].id, id) == 0)
            return i;
    return NONE;
}

// Filters the whole table because a group's rows need not be adjacent: "copy-settings" belongs to
// Everywhere but stands after the browser rows. Rows come in table order, and those beyond the
// capacity are left out silently.
extern "C" int shortcut_group_actions(int group, int *indices, int capacity)
{
    if (!indices || capacity <= 0)
        return 0;
    int n = 0;
    for (int i = 0; i < SHORTCUT_ACTIONS && n < capacity; i++)
        if (actions[i].group == group)
            indices[n++] = i;
    return n;
}

extern "C" const char *shortcut_key_name(int code)
{
    return code >= 1 && code <= SHORTCUT_KEY_MAX ? key_names().name[code] : "";
}

// Null past the end, unlike the other text getters, so a caller can count up from 0 until it meets
// null.
extern "C" const char *shortcut_develop_default_name(int index)
{
    return index >= 0 && index < DEVELOP_DEFAULTS ? develop_defaults[index].name : nullptr;
}

// The pair is optional; shortcut_develop_set passes null just to ask whether the name has a
// default at all.
extern "C" int shortcut_develop_default(const char *name, SHORTCUT_PAIR *pair)
{
    if (!name)
        return 0;
    for (const DevelopDefault &d : develop_defaults)
        if (strcmp(d.name, name) == 0) {
            if (pair)
                *pair = {d.key, d.mods};
            return 1;
        }
    return 0;
}

extern "C" void shortcut_defaults(SHORTCUTS *bindings)
{
    if (!bindings)
        return;
    // Clears the whole struct, so named bindings are dropped as well, and each second develop slot
    // starts empty without being set below.
    memset(bindings, 0, sizeof *bindings);
    for (int i = 0; i < SHORTCUT_ACTIONS; i++)
        bindings->actions[i] = {actions[i].key, actions[i].mods, actions[i].key2, actions[i].mods2};
    for (int i = 0; i < DEVELOP_DEFAULTS; i++) {
        SHORTCUT_DEVELOP &d = bindings->develop[i];
        snprintf(d.name, sizeof d.name, "%s", develop_defaults[i].name);
        d.key = develop_defaults[i].key;
        d.mods = develop_defaults[i].mods;
    }
    bindings->develop_count = DEVELOP_DEFAULTS;
}

// Named bindings have no defaults, so restoring removes them rather than resetting them.
extern "C" void shortcut_restore_defaults(SHORTCUTS *bindings)
{
    shortcut_defaults(bindings);
}

// Compares exactly even for an extending action: with cursor-left on Left, Shift+Left fails here
// and passes in shortcut_test_extended.
extern "C" int shortcut_test(const SHORTCUTS *bindings, int action, const ALLEGRO_EVENT *event)
{
    const ALLEGRO_KEYBOARD_EVENT *k = key_char(event);
    if (!bindings || !k || !valid_action(action))
        return 0;
    const SHORTCUT_KEYS &s = bindings->actions[action];
    return exact(s.key, s.mods, k->keycode, (int)k->modifiers) || exact(s.key2, s.mods2, k->keycode, (int)k->modifiers);
}

extern "C" int shortcut_test_extended(const SHORTCUTS *bindings, int action, const ALLEGRO_EVENT *event, int *extra)
{
    // Cleared before any return, so the caller reads 0 after a miss, after bad arguments and for
    // an action that does not extend.
    if (extra)
        *extra = 0;
    const ALLEGRO_KEYBOARD_EVENT *k = key_char(event);
    if (!bindings || !k || !valid_action(action))
        return 0;
    if (!actions[action].extends)
        return shortcut_test(bindings, action, event);
    // Slot by slot, so that the first slot's reading of the press wins.
    const SHORTCUT_KEYS &s = bindings->actions[action];
    int mods = (int)k->modifiers;
    // The second slot is tried only if the first fails, and a failing slot writes nothing, so the
    // extra modifiers always belong to the slot that matched.
    return extended(s.key, s.mods, k->keycode, mods, extra) || extended(s.key2, s.mods2, k->keycode, mods, extra);
}

// The returned name points into the bindings, so it holds only as long as that entry is left
// unchanged.
extern "C" const char *shortcut_develop_test(const SHORTCUTS *bindings, const ALLEGRO_EVENT *event)
{
    const ALLEGRO_KEYBOARD_EVENT *k = key_char(event);
    if (!bindings || !k)
        return nullptr;
    // Bounded by the array as well as by the stored count, so an oversized count cannot cause a
    // read past the list.
    for (int i = 0; i < bindings->develop_count && i < SHORTCUT_DEVELOP_MAX; i++)
        if (entry_holds(bindings->develop[i], k->keycode, (int)k->modifiers))
            return bindings->develop[i].name;
    return nullptr;
}

// The returned name lies inside the list, where shortcut_named_clear may move another entry into
// its place; copy it before changing the bindings.
extern "C" const char *shortcut_named_test(const SHORTCUTS *bindings, const ALLEGRO_EVENT *event)
{
    const ALLEGRO_KEYBOARD_EVENT *k = key_char(event);
    if (!bindings || !k)
        return nullptr;
    for (int i = 0; i < bindings->named_count && i < SHORTCUT_NAMED_MAX; i++)
        if (entry_holds(bindings->named[i], k->keycode, (int)k->modifiers))
            return bindings->named[i].name;
    return nullptr;
}

// Apart from the mouse group, which has no keys, the group does not narrow the search. A key is
// unique across all groups, so a browser action and a loupe action cannot share one.
extern "C" int shortcut_holder(const SHORTCUTS *bindings, int group, int key, int mods, int excluded)
{
    if (!bindings || group == SHORTCUT_GROUP_MOUSE || key == 0)
        return NONE;
    // Leaving out the excluded row lets an action keep its own key or repeat it in the other slot.
    // With several holders the lowest row is reported.
    for (int i = 0; i < SHORTCUT_ACTIONS; i++)
        if (i != excluded && !is_mouse(i) && holds(actions[i], bindings->actions[i], key, mods))
            return i;
    return NONE;
}

// Looks through all three kinds of binding and reports the first holder: kind 1 is an action with
// its row, 2 a named entry, 3 a develop entry, both with their name, and 0 means the key is free.
extern "C" int shortcut_key_owner(const SHORTCUTS *bindings, int key, int mods, int excluded, const char *excluded_name,
                                  SHORTCUT_OWNER *owner)
{
    SHORTCUT_OWNER found = {0, NONE, nullptr};
    if (owner)
        *owner = found;
    if (!bindings || key == 0)
        return 0;
    // The excluded name is compared in both lists, so an entry does not conflict with itself; a
    // null name excludes nothing.
    auto other = [excluded_name](const char *name) { return !excluded_name || strcmp(name, excluded_name) != 0; };
    // Any group but the mouse one would do here, since shortcut_holder searches every action
    // regardless.
    int holder = shortcut_holder(bindings, SHORTCUT_GROUP_EVERYWHERE, key, mods, excluded);
    if (holder != NONE) {
        found = {1, holder, nullptr};
    } else {
        // The test on found.kind ends the loop at the first hit and also keeps the develop loop
        // from starting, so a named entry wins over a develop entry.
        for (int i = 0; i < bindings->named_count && i < SHORTCUT_NAMED_MAX && !found.kind; i++)
            if (other(bindings->named[i].name) && entry_holds(bindings->named[i], key, mods))
                found = {2, NONE, bindings->named[i].name};
        for (int i = 0; i < bindings->develop_count && i < SHORTCUT_DEVELOP_MAX && !found.kind; i++)
            if (other(bindings->develop[i].name) && entry_holds(bindings->develop[i], key, mods))
                found = {3, NONE, bindings->develop[i].name};
    }
    if (owner)
        *owner = found;
    return found.kind != 0;
}

// Returns 0 or a code for shortcut_strerror: 1 for bad arguments, 5 for a key in use, 6 for a
// mouse action. Key 0 empties the slot and skips the conflict search.
extern "C" int shortcut_rebind(SHORTCUTS *bindings, int action, int slot, int key, int mods, int *holder)
{
    // Names a row only if another action has the key. When a named or develop entry has it, the
    // result is 5 and this stays at SHORTCUT_ACTIONS.
    if (holder)
        *holder = NONE;
    if (!bindings || !valid_action(action) || (slot != 0 && slot != 1) || !valid_key(key))
        return 1;
    if (is_mouse(action))
        return 6;
    SHORTCUT_KEYS &k = bindings->actions[action];
    mods &= SHORTCUT_MODS;
    if (key != 0) {
        // An extending action must find its key free with every Shift and
        // Ctrl it may add, or its extended forms would steal another key.
        int free_bits = actions[action].extends ? ~mods & (S | C) : 0;
        // Steps through every subset of the free bits, largest first. An extending action put on
        // plain Left tests Ctrl+Shift, each of the two alone, then none; put on Ctrl+Left it tests
        // Ctrl+Shift+Left and Ctrl+Left. An action that does not extend has no free bits and tests
        // its key once.
        for (int sub = free_bits;; sub = (sub - 1) & free_bits) {
            int m = mods | sub;
            // Passing the action as excluded keeps its other slot from counting as a conflict.
            int h = shortcut_holder(bindings, actions[action].group, key, m, action);
            if (h != NONE) {
                if (holder)
                    *holder = h;
                return 5;
            }
            for (int i = 0; i < bindings->named_count && i < SHORTCUT_NAMED_MAX; i++)
                if (entry_holds(bindings->named[i], key, m))
                    return 5;
            for (int i = 0; i < bindings->develop_count && i < SHORTCUT_DEVELOP_MAX; i++)
                if (entry_holds(bindings->develop[i], key, m))
                    return 5;
            // The empty subset must be tested before leaving. The exit has to be here because the
            // next step from 0 would wrap around to all free bits and never end.
            if (sub == 0)
                break;
        }
    }
    // The first write to the bindings: every refusal above returns with both slots as they were.
    if (slot == 0)
        k.key = key, k.mods = key ? mods : 0;
    else
        k.key2 = key, k.mods2 = key ? mods : 0;
    return 0;
}

// Binds one slot of a develop entry, adding the entry if needed. Returns 0, 1 for bad arguments, 5
// for a key in use or 7 for a full list.
extern "C" int shortcut_develop_set(SHORTCUTS *bindings, const char *name, int slot, int key, int mods)
{
    // A name must fit with its terminator; a shortened copy would not match the full name in later
    // searches.
    if (!bindings || !name || !*name || strlen(name) >= sizeof bindings->develop[0].name || (slot != 0 && slot != 1) ||
        !valid_key(key))
        return 1;
    SHORTCUT_DEVELOP *e = find_entry(bindings->develop, bindings->develop_count, name);
    // Taking a key away keeps the entry, even with both slots empty, and succeeds even where there
    // was nothing to remove.
    if (key == 0) {
        if (e) {
            set_slot(*e, slot, 0, 0);
        } else if (shortcut_develop_default(name, nullptr) && bindings->develop_count < SHORTCUT_DEVELOP_MAX) {
            // An empty entry records that the default was taken away.
            SHORTCUT_DEVELOP &n = bindings->develop[bindings->develop_count++];
            memset(&n, 0, sizeof n);
            snprintf(n.name, sizeof n.name, "%s", name);
        }
        return 0;
    }
    // Checked before an entry is added, so a refused key leaves no empty entry behind. The entry's
    // own name is excluded, so both of its slots may hold the same key.
    if (shortcut_key_owner(bindings, key, mods & SHORTCUT_MODS, NONE, name, nullptr))
        return 5;
    if (!e) {
        if (bindings->develop_count >= SHORTCUT_DEVELOP_MAX)
            return 7;
        e = &bindings->develop[bindings->develop_count++];
        // Clears the new entry before one slot is set, so the other slot starts empty.
        memset(e, 0, sizeof *e);
        snprintf(e->name, sizeof e->name, "%s", name);
    }
    set_slot(*e, slot, key, mods);
    return 0;
}

// Works like shortcut_develop_set, but with no defaults behind it: taking a key from an unknown
// name records nothing. An entry whose slots are both empty stays in the list until
// shortcut_named_clear removes it.
extern "C" int shortcut_named_set(SHORTCUTS *bindings, const char *name, int slot, int key, int mods)
{
    if (!bindings || !name || !*name || strlen(name) >= sizeof bindings->named[0].name || (slot != 0 && slot != 1) ||
        !valid_key(key))
        return 1;
    SHORTCUT_NAMED *e = find_entry(bindings->named, bindings->named_count, name);
    if (key == 0) {
        if (e)
            set_slot(*e, slot, 0, 0);
        return 0;
    }
    if (shortcut_key_owner(bindings, key, mods & SHORTCUT_MODS, NONE, name, nullptr))
        return 5;
    if (!e) {
        if (bindings->named_count >= SHORTCUT_NAMED_MAX)
            return 1;
        e = &bindings->named[bindings->named_count++];
        memset(e, 0, sizeof *e);
        snprintf(e->name, sizeof e->name, "%s", name);
    }
    set_slot(*e, slot, key, mods);
    return 0;
}

// Fills the gap with the last entry, so the order of the list is not kept. Clearing the first of
// three moves the third to index 0, leaves a count of 2 and zeroes index 2. Returns 1 if an entry
// was removed.
extern "C" int shortcut_named_clear(SHORTCUTS *bindings, const char *name)
{
    if (!bindings || !name)
        return 0;
    SHORTCUT_NAMED *e = find_entry(bindings->named, bindings->named_count, name);
    if (!e)
        return 0;
    *e = bindings->named[--bindings->named_count];
    memset(&bindings->named[bindings->named_count], 0, sizeof bindings->named[0]);
    return 1;
}

// Reads one slot of the current bindings without falling back to the default table. A missing
// entry and an empty slot look the same: 0, with the pair zeroed.
extern "C" int shortcut_develop_bind(const SHORTCUTS *bindings, const char *name, int slot, SHORTCUT_PAIR *pair)
{
    if (pair)
        *pair = {0, 0};
    if (!bindings || !name || (slot != 0 && slot != 1))
        return 0;
    const SHORTCUT_DEVELOP *e = find_entry(bindings->develop, bindings->develop_count, name);
    if (!e)
        return 0;
    int key = slot ? e->key2 : e->key, mods = slot ? e->mods2 : e->mods;
    if (key == 0)
        return 0;
    if (pair)
        *pair = {key, mods & SHORTCUT_MODS};
    return 1;
}

extern "C" void shortcut_key_text(int key, int mods, char *buffer, size_t size)
{
    if (!buffer || !size)
        return;
    // With no key the modifiers are ignored, so an empty slot does not show as a lone "Ctrl+".
    if (key == 0) {
        buffer[0] = '\0';
        return;
    }
    // The prefix order is fixed, whatever the order in which bits were combined: E with S | C
    // reads "Ctrl+Shift+E".
    snprintf(buffer, size, "%s%s%s%s", mods & C ? "Ctrl+" : "", mods & S ? "Shift+" : "", mods & A ? "Alt+" : "",
             shortcut_key_name(key));
}

extern "C" void shortcut_binding_text(const SHORTCUTS *bindings, int action, char *buffer, size_t size)
{
    if (!buffer || !size)
        return;
    buffer[0] = '\0';
    if (!bindings || !valid_action(action))
        return;
    // A mouse row shows its fixed gesture text, since it has no keys to list.
    if (is_mouse(action)) {
        copy_text(buffer, size, actions[action].mouse);
        return;
    }
    const SHORTCUT_KEYS &k = bindings->actions[action];
    // Both slots being empty shows as "unbound", so a valid action never gives a blank text.
    if (!join_slots(k.key, k.mods, k.key2, k.mods2, buffer, size))
        copy_text(buffer, size, "unbound");
}

// Unlike shortcut_binding_text, leaves the buffer empty and returns 0 when there is no entry or no
// key, so the caller chooses what to show.
extern "C" int shortcut_develop_text(const SHORTCUTS *bindings, const char *name, char *buffer, size_t size)
{
    if (!buffer || !size)
        return 0;
    buffer[0] = '\0';
    if (!bindings || !name)
        return 0;
    const SHORTCUT_DEVELOP *e = find_entry(bindings->develop, bindings->develop_count, name);
    return e && join_slots(e->key, e->mods, e->key2, e->mods2, buffer, size);
}

extern "C" int shortcut_named_text(const SHORTCUTS *bindings, const char *name, char *buffer, size_t size)
{
    if (!buffer || !size)
        return 0;
    buffer[0] = '\0';
    if (!bindings || !name)
        return 0;
    const SHORTCUT_NAMED *e = find_entry(bindings->named, bindings->named_count, name);
    return e && join_slots(e->key, e->mods, e->key2, e->mods2, buffer, size);
}

// The position of each text is its code, matching the literal numbers the setters return, so new
// texts go at the end.
extern "C" const char *shortcut_strerror(int code)
{
    static const char *const texts[] = {
        "no error",
        "there is no such action",
        "no shortcuts have been saved yet",
        "the shortcuts could not be read or written",
        "the shortcut file is not in the expected format",
        "that key already does something here",
        "that is a mouse action and has no key",
        "there is no room for another develop key",
    };
    return code >= 0 && code < (int)(sizeof texts / sizeof texts[0]) ? texts[code] : "unknown error";
}

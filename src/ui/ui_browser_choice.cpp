/* The grid's cursor, choice and marks: clicks, cursor keys, the browser's
   key actions, the double click and the pending open the idle tick takes. */
#include <stdio.h>
#include <string.h>

#include <vector>

#include "catalog/catalog.h"
#include "platform/vrel_platform.h"
#include "orv_gui_grid.h"
#include "app/app_state.h"
#include "ui/ui_adjust.h"
#include "ui/ui_gridmenu.h"
#include "ui/ui_browser_private.h"
#include "ui/ui_develop.h"
#include "ui/ui_shell.h"

namespace {

// The chosen flags are the truth and chosen_count is a cached sum, so code that changes flags must
// call this or set the count itself.
void recount(void)
{
    br.chosen_count = 0;
    for (uint64_t i = 0; i < br.count; i++)
        br.chosen_count += br.items[i].chosen ? 1 : 0;
}

// Cursor, anchor and the saved choice stay as they are; callers that end a run of extensions reset
// those themselves.
void clear_choice(void)
{
    for (uint64_t i = 0; i < br.count; i++)
        br.items[i].chosen = 0;
    br.chosen_count = 0;
}

void settle_choice(APP_STATE *state)
{
    browser_compose_status(state);
    orv_gui_mark_dirty(br.ctx);
}

// The range from the anchor; `additive` gives items outside it back the
// choice they had when this run of extensions began.
void select_run(uint64_t index, int additive)
{
    // An empty grid ends here too, since no index is below a count of 0.
    if (index >= br.count)
        return;
    // A stale anchor past the end falls back to the cursor, and failing that to the index itself,
    // which gives a range of one item.
    if (br.anchor >= br.count)
        br.anchor = br.cursor < br.count ? br.cursor : index;
    // The snapshot is taken once per run and reused until an action without Shift drops it. With
    // item 1 chosen and the anchor at 4, an additive run to 7 and then back to 5 leaves 1, 4 and
    // 5: items 6 and 7 return to their saved 0.
    if (!br.saved_choice_valid) {
        for (uint64_t i = 0; i < br.count; i++)
            br.items[i].saved_choice = br.items[i].chosen;
        br.saved_choice_valid = 1;
    }
    // The anchor may lie on either side, and both ends belong to the range: anchor 7 and index 3
    // give 3 to 7.
    const uint64_t lo = br.anchor < index ? br.anchor : index, hi = br.anchor < index ? index : br.anchor;
    for (uint64_t i = 0; i < br.count; i++) {
        BROWSER_ITEM *it = &br.items[i];
        if (i >= lo && i <= hi)
            it->chosen = 1;
        else
            it->chosen = additive ? it->saved_choice : 0;
    }
    recount();
}

void take_keyboard(APP_STATE *state)
{
    state->keyboard_owner = 0;
    orv_gui_set_focus(br.ctx, -1);
}

// A plain click leaves nothing chosen and just moves the cursor; actions then fall back to the
// cursor's item. The index must be below br.count, because the Ctrl branch uses it unchecked.
void left_click(APP_STATE *state, uint64_t index, int ctrl, int shift)
{
    take_keyboard(state);
    if (shift) {
        select_run(index, ctrl);
        br.cursor = index;
    } else if (ctrl) {
        // The first Ctrl click also takes in the item the cursor was on: cursor 2 and a click on 5
        // choose both. A click on the cursor's own item skips this, or the toggle below would
        // switch it straight off again.
        if (!br.chosen_count && br.cursor != index && br.cursor < br.count)
            br.items[br.cursor].chosen = 1;
        br.items[index].chosen = !br.items[index].chosen;
        recount();
    } else if (br.chosen_count) {
        clear_choice();
    }
    // After Shift the anchor and the snapshot stay, so the next Shift click measures from the same
    // start.
    if (!shift) {
        br.cursor = br.anchor = index;
        br.saved_choice_valid = 0;
    }
    browser_set_pending_open();
    settle_choice(state);
}

void grid_press(int, long index, int button, void *user, float x, float y)
{
    APP_STATE *state = (APP_STATE *)user;
    if (!state || !br.built)
        return;
    // A press outside the items leaves the choice alone; button 2 gets the view's menu there
    // instead of the items' menu.
    if (index < 0 || (uint64_t)index >= br.count) {
        if (button == 2) {
            take_keyboard(state);
            ui_gridmenu_open_view(state, x, y);
        }
        return;
    }
    const uint64_t i = (uint64_t)index;
    if (button != 2) {
        // These bits are in the opposite order to a key's: bit 0 is passed on as Ctrl and bit 1 as
        // Shift. The mask cannot be handed to move_cursor as it is.
        const int mods = vrel_platform_modifiers();
        left_click(state, i, (mods & 1) != 0, (mods & 2) != 0);
        return;
    }
    take_keyboard(state);
    // A press on an item already chosen keeps the whole choice, so the menu can act on it; on any
    // other item the choice shrinks to that item.
    if (!br.items[i].chosen) {
        clear_choice();
        br.items[i].chosen = 1;
        br.chosen_count = 1;
    }
    br.cursor = br.anchor = i;
    br.saved_choice_valid = 0;
    browser_set_pending_open();
    settle_choice(state);
    ui_gridmenu_open(state, x, y);
}

// `mods` are the key's: Shift bit 0, Ctrl bit 1.
void move_cursor(APP_STATE *state, int64_t delta, int mods)
{
    // With no items the upper clamp would give -1, which turns into a huge index once unsigned.
    if (!br.count)
        return;
    int64_t t = (int64_t)br.cursor + delta;
    // Both ends clamp instead of wrapping: with 10 items, cursor 8 and delta 5 give 13, then 9.
    // The moves to the first and last item rely on this, as they pass the full count as delta.
    if (t < 0)
        t = 0;
    if (t > (int64_t)br.count - 1)
        t = (int64_t)br.count - 1;
    const uint64_t target = (uint64_t)t;
    // The range is chosen before the cursor moves, because select_run falls back to the old cursor
    // when the anchor is out of range.
    if (mods & ALLEGRO_KEYMOD_SHIFT) {
        select_run(target, (mods & ALLEGRO_KEYMOD_CTRL) != 0);
        br.cursor = target;
    } else {
        // Ctrl alone moves the cursor through the grid and keeps the choice.
        if (!(mods & ALLEGRO_KEYMOD_CTRL) && br.chosen_count)
            clear_choice();
        br.cursor = br.anchor = target;
        br.saved_choice_valid = 0;
    }
    orv_gui_grid_scroll_to(br.ctx, br.grid, br.cursor);
    browser_set_pending_open();
    browser_compose_status(state);
}

// Catalog first: the item keeps its old value when the write fails. The
// XMP file follows only when `mirror`; a batch mirrors once it is recorded.
int mark_item(APP_STATE *state, BROWSER_ITEM *it, int rating, int label, int flag, int toggle, bool mirror = true)
{
    if (!it || !state->catalog)
        return 0;
    // A negative rating, a negative label and a flag below -1 each mean "leave alone". With
    // nothing to change the item still counts as handled.
    if (rating < 0 && label < 0 && flag < -1)
        return 1;
    CATALOG_ENTRY *e = &it->entry;
    if (rating >= 0 && catalog_set_rating(state->catalog, e->id, rating) == 0)
        e->rating = rating;
    if (label >= 0) {
        // Giving a label the item already has takes it off: label 3 on an item labelled 3 writes
        // 0.
        if (toggle && label == e->label)
            label = 0;
        if (catalog_set_label(state->catalog, e->id, label) == 0)
            e->label = label;
    }
    // -1 is a real flag value, so "leave alone" has to be -2 or lower here, unlike for rating and
    // label.
    if (flag >= -1) {
        if (toggle && flag == e->flag)
            flag = 0;
        if (catalog_set_flag(state->catalog, e->id, flag) == 0)
            e->flag = flag;
    }
    // A change of flag alone does not touch the XMP file.
    if (mirror && (rating >= 0 || label >= 0))
        app_state_mirror_xmp(state, e->path, nullptr);
    // This says the item was handled, not that the writes went through; a failed write shows in
    // the entry keeping its old value.
    return 1;
}

/* The listed items marked in one transaction: a catalog another program
   holds costs one wait for the whole batch, not one per photograph, and is
   said on the status. How many were marked; -1 when nothing was recorded. */
int mark_together(APP_STATE *state, const std::vector<uint64_t> &which, int rating, int label, int flag, int toggle)
{
    const int began = catalog_begin(state->catalog);
    struct Was {
        int rating, label, flag;
    };
    // mark_item changes the entries in memory before the commit, so their old values are kept to
    // put back if the commit fails.
    std::vector<Was> was;
    int code = began;
    int n = 0;
    if (began == CATALOG_OK) {
        for (uint64_t i : which) {
            const CATALOG_ENTRY *e = &br.items[i].entry;
            was.push_back({e->rating, e->label, e->flag});
            n += mark_item(state, &br.items[i], rating, label, flag, toggle, false);
        }
        code = catalog_commit(state->catalog);
    }
    // When the transaction could not begin, `was` is empty and the loop restores nothing; the code
    // from catalog_begin is what the status then names.
    if (code != CATALOG_OK) {
        // Values were pushed in the order of `which`, so was[k] belongs to item which[k].
        for (size_t k = 0; k < was.size(); k++) {
            CATALOG_ENTRY *e = &br.items[which[k]].entry;
            e->rating = was[k].rating, e->label = was[k].label, e->flag = was[k].flag;
        }
        char text[200];
        snprintf(text, sizeof text, "marks not recorded: %s", catalog_strerror(code));
        app_state_set_status(state, text);
        orv_gui_mark_dirty(br.ctx);
        return -1;
    }
    // The XMP files are written after the commit, so they do not carry marks the catalog failed to
    // record.
    if (rating >= 0 || label >= 0)
        for (uint64_t i : which)
            app_state_mirror_xmp(state, br.items[i].entry.path, nullptr);
    return n;
}

// A failed transaction also returns 1: its message is on the status, and the key counts as taken.
int apply_mark(APP_STATE *state, int rating, int label, int flag)
{
    if (!br.count || br.cursor >= br.count || !state->catalog)
        return 0;
    BROWSER_ITEM *cur = &br.items[br.cursor];
    // The batch is marked when the cursor's item is part of a choice of two or more. Otherwise the
    // mark goes to the cursor's item alone, even if other items are chosen.
    if (br.chosen_count > 1 && cur->chosen) {
        // Toggling is decided once, against the cursor's item.
        if (label >= 0 && label == cur->entry.label)
            label = 0;
        // With the cursor's item flagged 1, pressing that flag again clears the flag on the whole
        // choice, including items flagged -1. Toggle is then passed as 0, so no item decides for
        // itself.
        if (flag >= -1 && flag == cur->entry.flag)
            flag = 0;
        if (rating < 0 && label < 0 && flag < -1)
            return br.chosen_count > 0;
        std::vector<uint64_t> chosen;
        for (uint64_t i = 0; i < br.count; i++)
            if (br.items[i].chosen)
                chosen.push_back(i);
        const int marked = mark_together(state, chosen, rating, label, flag, 0);
        if (marked < 0)
            return 1; // said on the status
        if (!marked)
            return 0;
        browser_compose_status(state);
        return 1;
    }
    const int marked = mark_together(state, {br.cursor}, rating, label, flag, 1);
    if (marked < 0)
        return 1;
    if (!marked)
        return 0;
    browser_compose_status(state);
    return 1;
}

bool key_matches(APP_STATE *state, int action, const ALLEGRO_EVENT *event)
{
    return shortcut_test(&state->shortcuts, action, event) != 0;
}

int cursor_action(APP_STATE *state, const ALLEGRO_EVENT *event)
{
    // At least one column is assumed, so up and down still move the cursor when the grid reports
    // none.
    const int64_t cols = ui_browser_columns() > 0 ? ui_browser_columns() : 1, n = (int64_t)br.count;
    // The order follows actions 15 to 22. With 5 columns and 40 items the steps are -1, 1, -5, 5,
    // -15, 15, -40 and 40; the last two overshoot on purpose and are clamped to the first and last
    // item.
    const int64_t delta[8] = {-1, 1, -cols, cols, -3 * cols, 3 * cols, -n, n};
    for (int a = 15; a <= 22; a++) {
        int extra = 0;
        if (shortcut_test_extended(&state->shortcuts, a, event, &extra)) {
            move_cursor(state, delta[a - 15], extra);
            return 1;
        }
    }
    return 0;
}

// The cursor stays put, so no open is left pending. The key is taken even when the cursor is on no
// item.
int choice_action(APP_STATE *state, const ALLEGRO_EVENT *event)
{
    const int select_frame = key_matches(state, 48, event), toggle = key_matches(state, 49, event);
    if (!select_frame && !toggle)
        return 0;
    if (br.cursor < br.count) {
        BROWSER_ITEM *it = &br.items[br.cursor];
        if (select_frame) {
            clear_choice();
            it->chosen = 1;
        } else {
            it->chosen = !it->chosen;
        }
        recount();
        br.anchor = br.cursor;
        br.saved_choice_valid = 0;
        browser_compose_status(state);
    }
    return 1;
}

// 0 no mark key, 1 a mark key that changed something, -1 one that did not.
int mark_action(APP_STATE *state, const ALLEGRO_EVENT *event)
{
    // In a row, -1 for rating or label and -2 for flag mean "leave alone". Action 36 therefore
    // really sets flag -1, and action 24 really sets rating 0.
    struct Mark {
        int action, rating, label, flag;
    } const marks[] = {
        {30, -1, 1, -2}, {31, -1, 2, -2}, {32, -1, 3, -2}, {33, -1, 4, -2}, {34, -1, 5, -2},
        {35, -1, -1, 1}, {36, -1, -1, -1}, {37, -1, -1, 0},  {24, 0, -1, -2}, {25, 1, -1, -2},
        {26, 2, -1, -2}, {27, 3, -1, -2},  {28, 4, -1, -2},  {29, 5, -1, -2},
    };
    for (const Mark &m : marks)
        if (key_matches(state, m.action, event))
            return apply_mark(state, m.rating, m.label, m.flag) ? 1 : -1;
    return 0;
}

} // namespace

void browser_attach_click(ORV_GUI_GRID_CALLBACKS *callbacks)
{
    callbacks->click = grid_press;
}

extern "C" int ui_browser_click_cell(APP_STATE *state, uint64_t index, int ctrl, int shift)
{
    if (!state || !br.built || index >= br.count)
        return 0;
    left_click(state, index, ctrl != 0, shift != 0);
    return 1;
}

extern "C" void ui_browser_move_cursor(APP_STATE *state, int64_t delta, int mods)
{
    if (state && br.built)
        move_cursor(state, delta, mods);
}

// The cursor stays where it is and becomes the anchor, so the next Shift run starts from it.
extern "C" void ui_browser_select_all(APP_STATE *state, int on)
{
    if (!state || !br.built)
        return;
    for (uint64_t i = 0; i < br.count; i++)
        br.items[i].chosen = on != 0;
    recount();
    br.anchor = br.cursor;
    br.saved_choice_valid = 0;
    settle_choice(state);
}

extern "C" uint64_t ui_browser_selection_count(void)
{
    return br.built ? br.chosen_count : 0;
}

extern "C" int ui_browser_cell_selected(uint64_t index)
{
    return br.built && index < br.count && br.items[index].chosen;
}

// Toggling is off, so giving a mark twice keeps it. Unlike the mark keys, this takes the choice
// even when the cursor's item is not in it, and the cursor's item when nothing is chosen.
extern "C" int ui_browser_mark_chosen(APP_STATE *state, int rating, int label, int flag)
{
    if (!state || !br.built || !state->catalog || !br.count)
        return 0;
    std::vector<uint64_t> which;
    for (uint64_t i = 0; i < br.count; i++)
        if (br.chosen_count ? br.items[i].chosen : i == br.cursor)
            which.push_back(i);
    const int n = mark_together(state, which, rating, label, flag, 0);
    if (n > 0)
        settle_choice(state);
    return n < 0 ? 0 : n;
}

extern "C" int ui_browser_handle_event(APP_STATE *state, const ALLEGRO_EVENT *event)
{
    if (!state || !event || !br.built || event->type != ALLEGRO_EVENT_KEY_CHAR)
        return 0;
    // The first handler that takes the key stops the chain, so one press does one thing.
    int taken = cursor_action(state, event) || choice_action(state, event) || browser_work_key(state, event);
    if (!taken) {
        // A mark key that changed nothing gives -1 and is left untaken, so the caller may still
        // use it.
        const int m = mark_action(state, event);
        taken = m > 0;
    }
    if (!taken)
        return 0;
    orv_gui_mark_dirty(br.ctx);
    return 1;
}

extern "C" void ui_browser_after_event(APP_STATE *state)
{
    if (!state || !br.built || !orv_gui_was_double_click(br.ctx, br.grid))
        return;
    // With Ctrl or Shift held, two quick clicks are two changes of the choice and do not open the
    // loupe.
    if (vrel_platform_modifiers() & 3)
        return;
    if (br.cursor < br.count)
        ui_shell_open_in_loupe(state);
}

/* The pending open: only the last of a burst of cursor moves is opened. */
int browser_take_pending_open(APP_STATE *state)
{
    if (!br.pending_path[0])
        return 0;
    char path[BROWSER_PATH_SIZE];
    snprintf(path, sizeof path, "%s", br.pending_path);
    const int version = br.pending_version;
    // The request is cleared before the open is tried, so a photograph that fails to open is not
    // tried again on the next tick.
    br.pending_path[0] = '\0';
    const char *shown = ui_develop_path();
    // Copies share their file's path, so the version must match as well before the open can be
    // skipped.
    if (shown && strcmp(shown, path) == 0 && ui_develop_version() == version)
        return 0;
    if (ui_develop_open_version(state, path, version) != 0) {
        app_state_set_status(state, ui_develop_status());
    } else {
        ui_adjust_sync(state);
        state->relayout = 1;
    }
    return 1;
}

// With nothing chosen this is the whole grid: 40 items give 40, or 3 once three are chosen.
// ui_browser_selection_count gives 0 in the first case.
extern "C" uint64_t ui_browser_chosen_count(APP_STATE *state)
{
    if (!state || !br.built)
        return 0;
    return br.chosen_count ? br.chosen_count : br.count;
}

extern "C" int ui_browser_select_ids(APP_STATE *state, const int64_t *ids, int n)
{
    if (!state || !br.built)
        return 0;
    int chosen = 0;
    for (uint64_t i = 0; i < br.count; i++) {
        BROWSER_ITEM *it = &br.items[i];
        it->chosen = 0;
        // Virtual copies end up unchosen, even if their id is in the list.
        if (it->entry.version > 0)
            continue;
        // A null list clears the choice. The search stops at the first match, so an id listed
        // twice counts once.
        for (int k = 0; ids && k < n && !it->chosen; k++)
            it->chosen = ids[k] == it->entry.id;
        chosen += it->chosen;
    }
    recount();
    br.anchor = br.cursor;
    br.saved_choice_valid = 0;
    settle_choice(state);
    return chosen;
}

extern "C" int ui_browser_choose_only(APP_STATE *state, const char *path, int version)
{
    if (!state || !br.built || !path)
        return 0;
    const char *absolute = browser_absolute_file(path);
    for (uint64_t i = 0; i < br.count; i++) {
        const CATALOG_ENTRY *e = &br.items[i].entry;
        // Without an absolute path no item can match, and the call returns 0 with the choice
        // untouched.
        if (e->version != version || !absolute || strcmp(e->path, absolute) != 0)
            continue;
        clear_choice();
        br.items[i].chosen = 1;
        br.chosen_count = 1;
        br.cursor = br.anchor = i;
        br.saved_choice_valid = 0;
        orv_gui_grid_scroll_to(br.ctx, br.grid, i);
        settle_choice(state);
        return 1;
    }
    return 0;
}

// Counts the chosen items besides this one, provided it is chosen itself: 4 when it is one of
// five, 0 when the choice lies elsewhere.
extern "C" uint64_t ui_browser_selected_other(APP_STATE *state, const char *path, int version)
{
    if (!state || !br.built || !path || !br.chosen_count)
        return 0;
    const char *absolute = browser_absolute_file(path);
    for (uint64_t i = 0; absolute && i < br.count; i++) {
        const BROWSER_ITEM *it = &br.items[i];
        if (it->chosen && it->entry.version == version && strcmp(it->entry.path, absolute) == 0)
            return br.chosen_count - 1;
    }
    return 0;
}

extern "C" int ui_browser_mark_entry(APP_STATE *state, int64_t id, int version, int rating, int label, int flag)
{
    if (!state || !br.built)
        return 0;
    for (uint64_t i = 0; i < br.count; i++) {
        BROWSER_ITEM *it = &br.items[i];
        if (it->entry.id != id || it->entry.version != version)
            continue;
        // There is no batch here, so mark_item mirrors to the XMP file itself.
        if (!mark_item(state, it, rating, label, flag, 0))
            return 0;
        settle_choice(state);
        return 1;
    }
    return 0;
}

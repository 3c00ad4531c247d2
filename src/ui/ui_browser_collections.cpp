/* The grid's sort order, plain and smart collections, stacks, and the
   filtered view catching up while metadata arrives. Every change goes to the
   catalog first; the grid follows by a refresh. */
#include <stdio.h>
#include <string.h>

#include <initializer_list>
#include <vector>

#include "orv_gui_grid.h"
#include "ui/ui_browser_private.h"

namespace {

/* Ids one stack or unstack takes at most. */
constexpr int STACK_MAX = 2000;

bool ready(const APP_STATE *state)
{
    return state && br.built && state->catalog;
}

// Refresh times must come from this one source, since the clock in the state and al_get_time need
// not share a zero point.
double now(const APP_STATE *state)
{
    return state->clock ? state->clock() : al_get_time();
}

/* The scope's collection, or null outside one. */
const CATALOG_COLLECTION *scope_collection(void)
{
    // The first two scope items are not collections, so item 5 stands for collections[3];
    // select_collection adds the same 2 back.
    int i = orv_gui_combobox_get_selected(br.ctx, br.scope_combo);
    return i >= 2 && i - 2 < br.collection_count ? &br.collections[i - 2] : nullptr;
}

/* The picked items: the chosen ones, else the cursor's alone. */
bool picked(uint64_t i)
{
    return br.chosen_count ? br.items[i].chosen != 0 : i == br.cursor;
}

// A top carries its own id as its stack id; a size of two or more marks one as well.
bool tops_stack(const BROWSER_ITEM *it)
{
    return it->entry.stack_id == it->entry.id || it->stack_size >= 2;
}

/* Refreshes after a stack change; when the cursor's photograph went into a
   closed stack, the cursor goes to that stack's top, so it stays in place. */
void refresh_stacks(APP_STATE *state)
{
    // Noted before the refresh, which rebuilds the items: afterwards the same index may hold
    // another photograph.
    int64_t id = 0, top = 0;
    if (br.count) {
        id = br.items[br.cursor].entry.id;
        top = br.items[br.cursor].entry.stack_id;
    }
    ui_browser_refresh(state);
    if (br.count && br.items[br.cursor].entry.id != id) {
        CATALOG_ENTRY e;
        // The catalog knows the stack the photograph is in after the change. The id noted earlier
        // serves when the lookup fails, and 0 means no stack, so the search is skipped.
        if (catalog_get(state->catalog, id, &e) == CATALOG_OK)
            top = e.stack_id;
        for (uint64_t i = 0; top && i < br.count; i++)
            if (br.items[i].entry.id == top) {
                br.cursor = br.anchor = i;
                browser_compose_status(state);
                break;
            }
    }
    if (br.count)
        orv_gui_grid_scroll_to(br.ctx, br.grid, br.cursor);
}

/* Selects the scope item of the collection with this id; false when gone. */
bool select_collection(int64_t id)
{
    for (int i = 0; i < br.collection_count; i++)
        if (br.collections[i].id == id) {
            orv_gui_combobox_set_selected(br.ctx, br.scope_combo, i + 2);
            return true;
        }
    return false;
}

// Item 0 of each combo and an empty text field count as no filter.
bool filters_set(void)
{
    for (int id : {br.rating_combo, br.label_combo, br.flag_combo, br.camera_combo, br.lens_combo})
        if (orv_gui_combobox_get_selected(br.ctx, id) > 0)
            return true;
    for (int id : {br.iso_text, br.aperture_text, br.shutter_text, br.search_text}) {
        const char *t = orv_gui_textarea_get_text(br.ctx, id);
        if (t && t[0])
            return true;
    }
    return false;
}

} // namespace

extern "C" void ui_browser_set_order(APP_STATE *state, int by, int key, int descending)
{
    if (!state || !br.built)
        return;
    // Values out of range fall back to 0: a key of 11 stores group 0, and any `by` other than 1
    // stores sort 0.
    state->settings.grid_sort = by == 1 ? 1 : 0;
    state->settings.grid_group = key >= 1 && key <= 10 ? key : 0;
    state->settings.grid_descending = descending ? 1 : 0;
    app_state_settings_changed(state);
    browser_refresh_keeping_selection(state);
    if (br.count)
        orv_gui_grid_scroll_to(br.ctx, br.grid, br.cursor);
}

// Returns 0 outside a collection. `smart` may be null; otherwise it is written on every path, so
// the caller need not preset it.
extern "C" int64_t ui_browser_current_collection(int *smart)
{
    if (smart)
        *smart = 0;
    if (!br.built)
        return 0;
    const CATALOG_COLLECTION *c = scope_collection();
    if (!c)
        return 0;
    if (smart)
        *smart = c->smart ? 1 : 0;
    return c->id;
}

// Smart collections are left out, as photographs are not added to them by hand. The result is the
// number of names filled in, at most `capacity`.
extern "C" int ui_browser_collection_names(char (*names)[64], int capacity)
{
    if (!br.built || !names || capacity <= 0)
        return 0;
    int n = 0;
    for (int i = 0; i < br.collection_count && n < capacity; i++)
        if (!br.collections[i].smart)
            snprintf(names[n++], sizeof names[0], "%s", br.collections[i].name);
    return n;
}

extern "C" int ui_browser_collection_add(APP_STATE *state, const char *name)
{
    if (!ready(state) || !name || !name[0])
        return -1;
    // The list keeps names of 63 bytes: a longer one would never be found again.
    char wanted[64];
    snprintf(wanted, sizeof wanted, "%s", name);
    // Without a loaded list an existing name would look new and be created again.
    if (!br.collections_loaded)
        browser_reload_collections(state);
    int64_t id = 0;
    for (int i = 0; i < br.collection_count && !id; i++)
        if (strcmp(br.collections[i].name, wanted) == 0) {
            // A smart collection's content comes from its rule, so its name is refused here.
            if (br.collections[i].smart)
                return -1;
            id = br.collections[i].id;
        }
    if (!id) {
        if (catalog_collection_create(state->catalog, wanted, false, nullptr, &id) != CATALOG_OK)
            return -1;
        int before = orv_gui_combobox_get_selected(br.ctx, br.scope_combo);
        browser_reload_collections(state);
        // A collection shown here but dropped by another program: the scope
        // fell back to "This folder", and the grid follows it.
        if (orv_gui_combobox_get_selected(br.ctx, br.scope_combo) != before)
            browser_refresh_keeping_selection(state);
    }
    // Counts the writes that went through. The result can be 0 although the collection was just
    // created; -1 is kept for a name or a creation that failed.
    int added = 0;
    for (uint64_t i = 0; i < br.count; i++)
        if (picked(i) && catalog_collection_set(state->catalog, id, br.items[i].entry.id, true) == CATALOG_OK)
            added++;
    browser_compose_status(state);
    return added;
}

// This takes the picked items out of the collection and leaves their files alone. The refresh
// waits until the loop is done, because it replaces the items being walked.
extern "C" int ui_browser_collection_remove(APP_STATE *state)
{
    if (!ready(state))
        return 0;
    const CATALOG_COLLECTION *c = scope_collection();
    if (!c || c->smart)
        return 0;
    int removed = 0;
    for (uint64_t i = 0; i < br.count; i++)
        if (picked(i) && catalog_collection_set(state->catalog, c->id, br.items[i].entry.id, false) == CATALOG_OK)
            removed++;
    ui_browser_refresh(state);
    return removed;
}

extern "C" int ui_browser_save_smart(APP_STATE *state, const char *name)
{
    if (!ready(state) || !name || !name[0])
        return -1;
    CATALOG_FILTER f;
    browser_read_filter_scope(state, &f, 1);
    char rule[1024];
    // The rule must be written out before the filter widgets are cleared below; afterwards there
    // would be nothing left to save.
    catalog_filter_to_text(&f, rule, sizeof rule);
    char wanted[64];
    snprintf(wanted, sizeof wanted, "%s", name);
    int64_t id = 0;
    if (catalog_collection_create(state->catalog, wanted, true, rule, &id) != CATALOG_OK)
        return -1;
    browser_reload_collections(state);
    browser_clear_filter_widgets();
    // The list was reloaded first, because the new collection's place in the combo comes from it.
    // With the widgets cleared, the rule alone then decides what the grid shows.
    select_collection(id);
    browser_fill_camera_filters(state);
    ui_browser_refresh(state);
    return 0;
}

extern "C" int ui_browser_collection_delete(APP_STATE *state)
{
    if (!ready(state))
        return -1;
    const CATALOG_COLLECTION *c = scope_collection();
    if (!c || catalog_collection_delete(state->catalog, c->id) != CATALOG_OK)
        return -1;
    // The scope moves to item 0 before the list is reloaded, so it does not point at a collection
    // that is gone.
    orv_gui_combobox_set_selected(br.ctx, br.scope_combo, 0);
    browser_reload_collections(state);
    browser_fill_camera_filters(state);
    ui_browser_refresh(state);
    return 0;
}

extern "C" int ui_browser_stack_chosen(APP_STATE *state)
{
    if (!ready(state) || !br.count)
        return 0;
    std::vector<int64_t> ids;
    try {
        // This uses the chosen flags alone, without falling back to the cursor, as a stack needs
        // at least two photographs. Those past STACK_MAX are left out.
        for (uint64_t i = 0; i < br.count && ids.size() < STACK_MAX; i++)
            if (br.items[i].chosen)
                ids.push_back(br.items[i].entry.id);
    } catch (...) {
        return 0;
    }
    if (ids.size() < 2)
        return 0;
    if (catalog_stack(state->catalog, ids.data(), (int)ids.size(), br.items[br.cursor].entry.id) != CATALOG_OK)
        return 0;
    refresh_stacks(state);
    return (int)ids.size();
}

extern "C" int ui_browser_unstack_chosen(APP_STATE *state)
{
    if (!ready(state) || !br.count)
        return 0;
    std::vector<int64_t> ids;
    try {
        for (uint64_t i = 0; i < br.count; i++) {
            const BROWSER_ITEM *it = &br.items[i];
            if (!picked(i))
                continue;
            // A picked top dissolves its whole stack, while a picked member just leaves its own.
            // Tops go into `ids` as well, so they are part of the count returned.
            if (tops_stack(it))
                catalog_unstack(state->catalog, it->entry.id);
            if ((tops_stack(it) || it->entry.stack_id) && ids.size() < STACK_MAX)
                ids.push_back(it->entry.id);
        }
    } catch (...) {
        // Stacks may already have been dissolved by now, so only the second step is dropped and
        // the refresh below still runs.
        ids.clear();
    }
    int taken = 0;
    if (!ids.empty() && catalog_stack(state->catalog, ids.data(), (int)ids.size(), 0) == CATALOG_OK)
        taken = (int)ids.size();
    refresh_stacks(state);
    return taken;
}

extern "C" int ui_browser_toggle_stack(APP_STATE *state)
{
    if (!ready(state) || !br.count)
        return 0;
    int64_t stack = br.items[br.cursor].entry.stack_id;
    if (!stack)
        return 0;
    int at = -1;
    for (int i = 0; i < br.expanded_count; i++)
        if (br.expanded[i] == stack)
            at = i;
    // The last entry fills the gap, as order does not matter here: closing 7 in {7, 9, 4} leaves
    // {4, 9}. A full list takes no further stack.
    if (at >= 0)
        br.expanded[at] = br.expanded[--br.expanded_count];
    else if (br.expanded_count < BROWSER_MAX_EXPANDED)
        br.expanded[br.expanded_count++] = stack;
    refresh_stacks(state);
    return 1;
}

void browser_refresh_filtered(APP_STATE *state)
{
    if (!br.metadata_arrived || !ready(state))
        return;
    const double t = now(state);
    // With no index job left this is the closing refresh: the flag goes down and the camera
    // filters are filled from the metadata now complete.
    if (jobs_running(JOB_INDEX) == 0) {
        br.metadata_arrived = 0;
        br.next_filtered_refresh = t + 1;
        browser_fill_camera_filters(state);
    } else if (t >= br.next_filtered_refresh) {
        br.next_filtered_refresh = t + 1;
    } else {
        return;
    }
    // Without a filter, new metadata cannot change which items belong in the view, so the grid is
    // left alone.
    if (filters_set()) {
        browser_refresh_keeping_selection(state);
        orv_gui_mark_dirty(br.ctx);
    }
}

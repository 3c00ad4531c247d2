/* The Copy settings window. It edits a selection (EDIT_COPY_MASK) over the
   source photograph's edit, shown either as whole groups and plug-ins or,
   in the advanced view, as a list of groups with a column of single rows.
   What a box stands for and what a press does live in ui_paste_rows.cpp;
   this file makes the widgets, fills them and carries out Copy and Sync.

   Contents: the record · finding the source · filling the widgets ·
   callbacks · build · entry points. */
#include "ui/ui_tool_window.h"
#include "ui/ui_paste.h"

#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "orv_gui.h"
#include "orv_log.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop.h"
#include "ui/ui_paste_private.h"
#include "ui/ui_place.h"

namespace {

// ---- the record ----

struct Paste {
    // The one window's widgets and what they show. Opening copies an edit into source and works
    // out selection from it; presses change selection, and sync_view then redraws every widget
    // from these two. The boxes hold no state of their own that counts.
    int built = 0;
    ORV_GUI_CTX *gui = nullptr;
    APP_STATE *app = nullptr;
    int window = -1;
    int target_label = -1;
    int mode_combo = -1;
    // Box g stands for ui_paste_group_bits[g]. The layout puts them in three columns of three and
    // so needs exactly nine groups.
    int group_box[UI_PASTE_GROUPS] = {};
    int plugins_label = -1;
    // Box k stands for the k-th plug-in on offer at the time, not for a fixed plug-in; fill_simple
    // labels them anew at each redraw.
    int plugin_box[EDIT_MAX_PLUGINS] = {};
    int group_list = -1;
    // The plug-ins behind the list rows that follow the groups. Refreshed by place() and
    // fill_advanced, and read through entry_at.
    int list_plugin[UI_PASTE_LIST_PLUGINS] = {};
    int list_plugin_count = 0;
    // item_box[r] shows rows[r]. A kind of 0 marks a row that stands for nothing, and box_toggled
    // skips it.
    int item_box[UI_PASTE_ROWS] = {};
    UI_PASTE_ROW rows[UI_PASTE_ROWS] = {};
    int all_button = -1, none_button = -1, take_button = -1, cancel_button = -1;
    int auto_sync_box = -1;
    // 1 when opened for Sync, 0 for Copy. It decides where the source is looked for, the button's
    // caption and what that button does.
    int sync_mode = 0;
    int advanced = 0;
    EDIT_COPY_MASK selection = {};
    // A copy taken at opening, so editing the photograph while the window is open does not change
    // what the boxes describe until the next opening.
    EDIT_PARAMS source = {};
    std::string source_path;
    int source_version = 0;
    // Raised while sync_view fills the widgets.
    int busy = 0;
};

Paste pst;

const char *const GROUP_TIP = "Every setting of this category";
const char *const PLUGIN_TIP = "Every setting of this plugin, and whether it is on. For a plugin the frame being "
                               "copied from does not use, ticked removes it from the frames it is pasted onto";

bool ready(const APP_STATE *state)
{
    return pst.built && state && state->gui;
}

// ---- finding the source ----

// The same file on disk: two folders may hold photographs of one name.
bool same_file(const char *a, const char *b)
{
    // Two missing paths do not count as one file; otherwise no photograph here and none there
    // would match.
    if (!a || !b || !a[0] || !b[0])
        return false;
    char ra[PATH_MAX], rb[PATH_MAX];
    // Resolves links and relative parts, so a photograph reached through a linked folder matches
    // its real path. A path that cannot be resolved, such as a file now gone, is compared as it
    // was given.
    const char *x = realpath(a, ra) ? ra : a, *y = realpath(b, rb) ? rb : b;
    return strcmp(x, y) == 0;
}

// Whether the copy comes from the photograph open in the develop view. Sync takes the browser's
// selected frame instead, even while the loupe is showing.
bool loupe_source(const APP_STATE *state)
{
    return !pst.sync_mode && state->view == 1 && ui_develop_has_image() && ui_develop_params() &&
           ui_develop_path() && ui_develop_path()[0];
}

// The source, its edit (the develop view's, unsaved changes and all, when
// it is the open photograph) and the first selection.
void refresh_target(APP_STATE *state)
{
    const bool loupe = loupe_source(state);
    const char *path = loupe ? ui_develop_path() : ui_browser_selected_path();
    pst.source_path = path ? path : "";
    pst.source_version = loupe ? ui_develop_version() : ui_browser_selected_version();
    // The defaults stand when no source is found, so the rest of the window has a valid edit to
    // work on.
    edit_params_defaults(&pst.source);
    // Outside the loupe too, the develop view's edit is used if it is for the same version of the
    // same file, since the browser's copy could lack the unsaved changes. The version is compared
    // first, which spares resolving paths when it differs. The loupe branch needs no further null
    // test, as loupe_source has already checked the parameters.
    if (loupe || (ui_develop_params() && ui_develop_version() == pst.source_version &&
                  same_file(ui_develop_path(), pst.source_path.c_str())))
        pst.source = *ui_develop_params();
    else if (!pst.source_path.empty() && !ui_browser_cursor_edit(&pst.source))
        edit_params_defaults(&pst.source);
    char text[160];
    // Other frames matter to the text in Sync alone, so they are not counted for a Copy.
    size_t others = pst.sync_mode ? (size_t)ui_browser_selected_other(state, pst.source_path.c_str(),
                                                                       pst.source_version)
                                  : 0;
    ui_paste_target_text(pst.sync_mode, pst.source_path.c_str(), others, text, sizeof text);
    orv_gui_label_set_text(state->gui, pst.target_label, text);
    // Must come after the source is settled, since the first selection is worked out from it.
    ui_paste_first_selection(&pst.source, &pst.selection);
}

// ---- filling the widgets ----

UI_PASTE_ENTRY entry_at(int row)
{
    UI_PASTE_ENTRY e = {0, -1};
    if (row >= 0 && row < UI_PASTE_GROUPS)
        e.group = ui_paste_group_bits[row];
    else if (row >= UI_PASTE_GROUPS && row < UI_PASTE_GROUPS + pst.list_plugin_count)
        e.plugin = pst.list_plugin[row - UI_PASTE_GROUPS];
    else
        e.group = ui_paste_group_bits[0];
    return e;
}

void fill_simple(ORV_GUI_CTX *ctx, bool shown)
{
    // Two bit sets over the groups: whole holds those ticked completely and partial those with
    // something ticked. A box can show just on or off, so a group ticked in part appears unticked
    // with " (some)" after its name.
    int partial = 0, whole = edit_copy_mask_groups(&pst.selection, &pst.source, &partial);
    char text[160];
    for (int g = 0; g < UI_PASTE_GROUPS; g++) {
        int bit = ui_paste_group_bits[g];
        snprintf(text, sizeof text, "%s%s", edit_group_name(bit),
                 !(whole & bit) && (partial & bit) ? " (some)" : "");
        orv_gui_checkbox_set_label(ctx, pst.group_box[g], text);
        orv_gui_checkbox_set_checked(ctx, pst.group_box[g], (whole & bit) != 0);
        orv_gui_set_widget_visible(ctx, pst.group_box[g], shown);
    }
    orv_gui_set_widget_visible(ctx, pst.plugins_label, shown);
    // Asked for again at each redraw. Boxes past the number on offer are hidden and keep their old
    // labels.
    int offered[EDIT_MAX_PLUGINS];
    int n = ui_paste_offered(offered, EDIT_MAX_PLUGINS);
    for (int k = 0; k < EDIT_MAX_PLUGINS; k++) {
        int box = pst.plugin_box[k];
        orv_gui_set_widget_visible(ctx, box, shown && k < n);
        if (k >= n)
            continue;
        // 1 means wholly ticked and -1 partly; the tick below is shown for 1 alone.
        const int state = ui_paste_plugin_state(&pst.source, &pst.selection, offered[k]);
        const char *name = ui_paste_plugin_name(offered[k]);
        // A plug-in the source does not use has no settings to take. Ticking it means that a paste
        // removes it, and the label says so.
        if (ui_paste_instance(&pst.source, offered[k]))
            snprintf(text, sizeof text, "%s%s", name, state == -1 ? " (some)" : "");
        else
            snprintf(text, sizeof text, "%s (removes it)", name);
        orv_gui_checkbox_set_label(ctx, box, text);
        orv_gui_checkbox_set_checked(ctx, box, state == 1);
    }
}

// Runs in the simple view as well, with shown false. The plan is then empty, which hides all the
// row boxes and clears their kinds, so no old row can answer a press.
void fill_advanced(ORV_GUI_CTX *ctx, bool shown)
{
    orv_gui_set_widget_visible(ctx, pst.group_list, shown);
    // Clearing the list loses the choice and the scroll position, so both are read first and put
    // back once the rows are in.
    int chosen = orv_gui_listbox_get_selected(ctx, pst.group_list);
    int offset = orv_gui_listbox_get_scroll_offset(ctx, pst.group_list);
    pst.list_plugin_count = ui_paste_offered(pst.list_plugin, UI_PASTE_LIST_PLUGINS);
    const int entries = UI_PASTE_GROUPS + pst.list_plugin_count;
    // With nothing chosen, or when fewer plug-ins are on offer than before, the first group is
    // taken.
    if (chosen < 0 || chosen >= entries)
        chosen = 0;
    orv_gui_listbox_clear(ctx, pst.group_list);
    char text[160];
    for (int row = 0; row < entries; row++) {
        ui_paste_entry_text(&pst.source, &pst.selection, entry_at(row), text, sizeof text);
        orv_gui_listbox_add_item(ctx, pst.group_list, text);
    }
    orv_gui_listbox_set_selected(ctx, pst.group_list, chosen, 1);
    orv_gui_listbox_set_scroll_offset(ctx, pst.group_list, offset);
    int n = shown ? ui_paste_plan(&pst.source, &pst.selection, entry_at(chosen), pst.rows) : 0;
    for (int r = 0; r < UI_PASTE_ROWS; r++) {
        int box = pst.item_box[r];
        orv_gui_set_widget_visible(ctx, box, r < n);
        if (r >= n) {
            pst.rows[r].kind = 0;
            continue;
        }
        orv_gui_checkbox_set_label(ctx, box, pst.rows[r].text);
        orv_gui_checkbox_set_checked(ctx, box, pst.rows[r].ticked);
        orv_gui_set_widget_enabled(ctx, box, pst.rows[r].enabled);
    }
}

// Redraws everything from the record; each change of the selection or of the view ends here.
void sync_view(APP_STATE *state)
{
    ORV_GUI_CTX *ctx = state->gui;
    // While this is set, the callbacks that test it return at once. Without it, a tick or choice
    // set by the code could be taken for a press, change the selection and start another redraw
    // inside this one.
    pst.busy = 1;
    orv_gui_combobox_set_selected(ctx, pst.mode_combo, pst.advanced ? 1 : 0);
    fill_simple(ctx, !pst.advanced);
    fill_advanced(ctx, pst.advanced != 0);
    orv_gui_set_widget_visible(ctx, pst.auto_sync_box, pst.sync_mode);
    orv_gui_checkbox_set_checked(ctx, pst.auto_sync_box, state->auto_sync != 0);
    orv_gui_button_set_label(ctx, pst.take_button, pst.sync_mode ? "Sync" : "Copy");
    pst.busy = 0;
    orv_gui_mark_dirty(ctx);
}

// ---- callbacks ----

void save_settings(APP_STATE *state)
{
    if (app_settings_save(&state->settings) != 0)
        orv_log(LOG_WARNING, "copy settings: the settings file could not be saved");
}

// Puts the ticks in the settings and writes the file. copy_mask_set marks that a selection has
// been stored, which an empty mask alone could not show.
void store_selection(APP_STATE *state)
{
    state->settings.copy_mask = pst.selection;
    state->settings.copy_mask_set = 1;
    save_settings(state);
}

// Shared by all the group, plug-in and row boxes and told apart by widget id. The box's new state
// is ignored: a partly ticked group looks unticked, so what a press means is decided from the
// selection, and sync_view then corrects the box.
void box_toggled(int widget, int checked, void *user)
{
    (void)checked;
    auto *state = static_cast<APP_STATE *>(user);
    if (pst.busy)
        return;
    // Must give the same order as when fill_simple labelled the boxes, because box k is matched to
    // offered[k].
    int offered[EDIT_MAX_PLUGINS];
    const int n = ui_paste_offered(offered, EDIT_MAX_PLUGINS);
    for (int g = 0; g < UI_PASTE_GROUPS; g++)
        if (widget == pst.group_box[g])
            ui_paste_toggle_group(&pst.source, &pst.selection, ui_paste_group_bits[g]);
    for (int k = 0; k < n; k++)
        if (widget == pst.plugin_box[k])
            ui_paste_toggle_plugin(&pst.source, &pst.selection, offered[k]);
    // The rows were planned for the entry chosen in the list, so a press on one is carried out for
    // that same entry.
    const UI_PASTE_ENTRY entry = entry_at(orv_gui_listbox_get_selected(state->gui, pst.group_list));
    for (int r = 0; r < UI_PASTE_ROWS; r++)
        if (widget == pst.item_box[r] && pst.rows[r].kind)
            ui_paste_press_row(&pst.source, &pst.selection, entry, &pst.rows[r]);
    sync_view(state);
}

void entry_chosen(int widget, int index, int selected, void *user)
{
    (void)widget, (void)index, (void)selected;
    if (!pst.busy)
        sync_view(static_cast<APP_STATE *>(user));
}

// Item 1 is "Advanced", by the order in which build_widgets adds the two. The change goes through
// the public function so that it is saved too.
void mode_chosen(int widget, int index, void *user)
{
    (void)widget;
    if (!pst.busy)
        ui_paste_set_advanced(static_cast<APP_STATE *>(user), index == 1);
}

void all_pressed(int widget, void *user)
{
    (void)widget;
    ui_paste_select_all(&pst.source, &pst.selection);
    sync_view(static_cast<APP_STATE *>(user));
}

// Empties the selection in the window. The stored one stays as it was until Copy, Sync or turning
// on auto sync.
void none_pressed(int widget, void *user)
{
    (void)widget;
    edit_copy_mask_clear(&pst.selection);
    sync_view(static_cast<APP_STATE *>(user));
}

void cancel_pressed(int widget, void *user)
{
    (void)widget;
    ui_paste_close(static_cast<APP_STATE *>(user));
}

// Both refusals leave the window open with its ticks. The selection is stored after the copy has
// worked, so a failed copy does not replace the one in the settings.
void take_copy(APP_STATE *state)
{
    if (edit_copy_mask_count(&pst.selection) == 0) {
        app_state_set_status(state, "nothing was ticked, so nothing was copied");
        return;
    }
    if (!ui_browser_copy_mask(state, &pst.selection)) {
        app_state_set_status(state, "there is no frame here to copy from");
        return;
    }
    store_selection(state);
    ui_paste_close(state);
    // Closing leaves the source and selection in the record, so the message can still be made from
    // them.
    char text[128];
    ui_paste_copied_text(&pst.source, &pst.selection, text, sizeof text);
    app_state_set_status(state, text);
    orv_log(LOG_NOTICE, "selective copy took %d setting(s)", edit_copy_mask_count(&pst.selection));
}

void take_sync(APP_STATE *state)
{
    if (edit_copy_mask_count(&pst.selection) == 0) {
        app_state_set_status(state, "nothing was ticked, so nothing was synced");
        return;
    }
    // Stored before the sync and whatever number of frames it then reaches, unlike take_copy,
    // which stores after its success.
    store_selection(state);
    // The edit sent is the one copied at opening, while the path and version are asked for again
    // here. No selected path is passed on as an empty string.
    const char *path = ui_browser_selected_path();
    int frames = ui_browser_sync(state, &pst.source, path ? path : "", ui_browser_selected_version(),
                                 &pst.selection);
    ui_paste_close(state);
    char text[128];
    ui_paste_synced_text(edit_copy_mask_count(&pst.selection), frames, state->auto_sync, text, sizeof text);
    app_state_set_status(state, text);
}

// One button serves both modes; sync_view sets its caption to match.
void take_pressed(int widget, void *user)
{
    (void)widget;
    auto *state = static_cast<APP_STATE *>(user);
    if (pst.sync_mode)
        take_sync(state);
    else
        take_copy(state);
}

void auto_sync_toggled(int widget, int checked, void *user)
{
    (void)widget;
    auto *state = static_cast<APP_STATE *>(user);
    if (pst.busy)
        return;
    state->auto_sync = checked ? 1 : 0;
    // Turning it on stores the ticks at once, without waiting for Sync to be pressed. Turning it
    // off leaves the stored ticks alone. The switch itself lives in the state and not in the
    // settings, so it is not saved.
    if (checked) {
        store_selection(state);
        app_state_set_status(state, "auto sync on: changes to a selected frame go to the others");
    } else {
        app_state_set_status(state, "auto sync off");
    }
}

void place(APP_STATE *state);

void open_in(APP_STATE *state, int sync)
{
    if (!ready(state))
        return;
    // Set first: refresh_target reads it to find the source and to word the target line.
    pst.sync_mode = sync;
    // The plug-ins on offer may have changed since the last opening.
    place(state);
    // The order matters: the source must be known before sync_view fills the boxes from it, and
    // the window must have its final size from place() before it is centred.
    refresh_target(state);
    sync_view(state);
    ui_place_centred(state, pst.window);
    orv_gui_open_window(state->gui, pst.window);
    orv_gui_focus_window(state->gui, pst.window);
    orv_gui_set_focus(state->gui, pst.take_button);
    orv_gui_mark_dirty(state->gui);
}

// ---- build ----

int add_button(APP_STATE *state, const char *caption, ORV_GUI_CLICK_CB on_click, const char *tip, float x, float y,
               float w, float h)
{
    int id = orv_gui_add_button(state->gui, pst.window, caption, ORV_GUI_BUTTON_ROUNDED, on_click, state, x, y, w, h);
    if (id >= 0 && tip)
        orv_gui_set_widget_tooltip(state->gui, id, tip);
    return id;
}

// Made without a label, which the fill functions write later. All such boxes share box_toggled.
int add_box(APP_STATE *state, const char *tip, float x, float y, float w, float h)
{
    int id = orv_gui_add_checkbox(state->gui, pst.window, "", 0, box_toggled, state, x, y, w, h);
    if (id >= 0 && tip)
        orv_gui_set_widget_tooltip(state->gui, id, tip);
    return id;
}

// Builds every widget; false when one cannot be made. place() lays them out.
bool build_widgets(APP_STATE *state)
{
    ORV_GUI_CTX *ctx = state->gui;
    const float r = 24 * ui_tool_scale(state);
    bool ok = true;
    pst.target_label = orv_gui_add_label(ctx, pst.window, "", ORV_GUI_ALIGN_LEFT, 0, 0, r, r);
    pst.mode_combo = orv_gui_add_combobox(ctx, pst.window, mode_chosen, state, 0, 0, r, r);
    ok = pst.target_label >= 0 && pst.mode_combo >= 0;
    if (ok) {
        orv_gui_combobox_add_item(ctx, pst.mode_combo, "Simple");
        orv_gui_combobox_add_item(ctx, pst.mode_combo, "Advanced");
        orv_gui_set_widget_tooltip(ctx, pst.mode_combo,
                                   "Simple takes whole categories and whole plugins; advanced takes single settings, "
                                   "packs of them, regions and plugin settings");
    }
    // The loops stop at the first failure, so some ids may still be 0. That is why ui_paste_build
    // calls place() only after success.
    for (int g = 0; g < UI_PASTE_GROUPS && ok; g++) {
        pst.group_box[g] = add_box(state, GROUP_TIP, 0, 0, r, r);
        ok = pst.group_box[g] >= 0;
    }
    pst.plugins_label = orv_gui_add_label(ctx, pst.window, "Plugins", ORV_GUI_ALIGN_LEFT, 0, 0, r, r);
    ok = ok && pst.plugins_label >= 0;
    for (int k = 0; k < EDIT_MAX_PLUGINS && ok; k++) {
        pst.plugin_box[k] = add_box(state, PLUGIN_TIP, 0, 0, r, r);
        ok = pst.plugin_box[k] >= 0;
    }
    pst.group_list = orv_gui_add_listbox(ctx, pst.window, ORV_GUI_SELECT_SINGLE, entry_chosen, state, 0, 0, r, r);
    ok = ok && pst.group_list >= 0;
    for (int i = 0; i < UI_PASTE_ROWS && ok; i++) {
        pst.item_box[i] = add_box(state, nullptr, 0, 0, r, r);
        ok = pst.item_box[i] >= 0;
    }
    pst.all_button =
        add_button(state, "All", all_pressed, "Every category, and every plugin this frame uses", 0, 0, r, r);
    pst.none_button = add_button(state, "None", none_pressed, "Nothing", 0, 0, r, r);
    pst.cancel_button = add_button(state, "Cancel", cancel_pressed, nullptr, 0, 0, r, r);
    pst.take_button =
        add_button(state, "Copy", take_pressed, "Take what is ticked; a paste then writes exactly that", 0, 0, r, r);
    pst.auto_sync_box =
        orv_gui_add_checkbox(ctx, pst.window, "Auto sync while editing", 0, auto_sync_toggled, state, 0, 0, r, r);
    ok = ok && pst.all_button >= 0 && pst.none_button >= 0 && pst.cancel_button >= 0 && pst.take_button >= 0 &&
         pst.auto_sync_box >= 0;
    if (ok)
        orv_gui_set_widget_tooltip(ctx, pst.auto_sync_box,
                                   "While on, every change made in the loupe to a selected frame is applied to the "
                                   "other selected frames, what is ticked here, a moment after you stop. Off again "
                                   "when the program restarts");
    return ok;
}

// ---- layout ----

float width_of(ORV_GUI_CTX *ctx, const char *text)
{
    return ctx->default_font ? (float)al_get_text_width(ctx->default_font, text) : 0;
}

// What a check box needs besides its label's width.
float box_extra(ORV_GUI_CTX *ctx, float r)
{
    // The box is as tall as the row up to the style's limit; then come the gap before the label
    // and one pixel to spare.
    return fminf(r, ctx->style.checkbox_max_size) + ctx->style.checkbox_label_gap + 1;
}

// The widest texts the list and the column beside it can show, for every
// group and every offered plug-in: as for a source with nothing changed and
// no plug-in used, the widest mark in front and " (some)" after a heading.
void widest_texts(ORV_GUI_CTX *ctx, float *entry, float *row)
{
    auto none = std::make_unique<EDIT_PARAMS>();
    edit_params_defaults(none.get());
    const EDIT_COPY_MASK empty = {};
    // How much wider the widest mark is than the empty one in the measured texts. If "[ ]" took 12
    // pixels, "[-]" 13 and "[x]" 15, this would be 3. Allowing for it keeps the list from being
    // too narrow once things are ticked.
    const float mark = fmaxf(width_of(ctx, "[x]"), width_of(ctx, "[-]")) - width_of(ctx, "[ ]");
    const float some = width_of(ctx, " (some)");
    *entry = *row = 0;
    char text[160];
    UI_PASTE_ROW rows[UI_PASTE_ROWS];
    // Relies on list_plugin and its count being up to date, so place() refreshes them before
    // calling this.
    for (int e = 0; e < UI_PASTE_GROUPS + pst.list_plugin_count; e++) {
        ui_paste_entry_text(none.get(), &empty, entry_at(e), text, sizeof text);
        *entry = fmaxf(*entry, width_of(ctx, text) + mark);
        const int n = ui_paste_plan(none.get(), &empty, entry_at(e), rows);
        for (int i = 0; i < n; i++) {
            const int k = rows[i].kind;
            // Room for " (some)" is added to these three kinds alone, the headings that stand for
            // several settings.
            const bool heading = k == UI_PASTE_PACK || k == UI_PASTE_REGIONS || k == UI_PASTE_PLUGIN_PACK;
            *row = fmaxf(*row, width_of(ctx, rows[i].text) + (heading ? some : 0));
        }
    }
}

// Lays the widgets out for the plug-ins on offer: the list and the group
// columns as wide as their longest texts, the window widened when they need it.
void place(APP_STATE *state)
{
    ORV_GUI_CTX *ctx = state->gui;
    const float s = ui_tool_scale(state), m = 8 * s, r = 24 * s, bw = 90 * s;
    auto put = [&](int id, float x, float y, float w, float h) { orv_gui_widget_set_rect(ctx, id, x, y, w, h); };
    pst.list_plugin_count = ui_paste_offered(pst.list_plugin, UI_PASTE_LIST_PLUGINS);
    float entry = 0, row = 0;
    widest_texts(ctx, &entry, &row);
    // The list is UI_PASTE_ROWS rows tall, so a scrollbar takes width once there are more entries
    // than that.
    const bool scrolls = UI_PASTE_GROUPS + pst.list_plugin_count > UI_PASTE_ROWS;
    float list_w =
        fmaxf(190 * s - m, entry + 2 * ctx->style.item_text_padding + (scrolls ? ctx->style.scrollbar_size : 0));
    const float right_w = row + box_extra(ctx, r);
    // A column holds three groups, each with " (some)" at its widest.
    float column[3] = {};
    for (int g = 0; g < UI_PASTE_GROUPS; g++) {
        const std::string text = std::string(edit_group_name(ui_paste_group_bits[g])) + " (some)";
        column[g / 3] = fmaxf(column[g / 3], width_of(ctx, text.c_str()) + box_extra(ctx, r));
    }
    const float columns = column[0] + column[1] + column[2];
    // Measured with the " (removes it)" ending for each plug-in, whether or not the source uses
    // it, so the layout does not depend on the source.
    float plugin = 0;
    int offered[EDIT_MAX_PLUGINS];
    const int n = ui_paste_offered(offered, EDIT_MAX_PLUGINS);
    for (int k = 0; k < n; k++) {
        const std::string text = std::string(ui_paste_plugin_name(offered[k])) + " (removes it)";
        plugin = fmaxf(plugin, width_of(ctx, text.c_str()) + box_extra(ctx, r));
    }
    // The widest of four needs: a floor of 560, the advanced view's list and rows, the three group
    // columns, and two plug-in columns. At scale 1, a list of 182 and rows of 300 need 8 + 182 +
    // 16 + 300 + 8 = 514, so 560 wins.
    float W = fmaxf(fmaxf(560 * s, m + list_w + 16 * s + right_w + m), fmaxf(2 * m + columns, 2 * m + 2 * plugin));
    // Never wider than the display: the list gives way, its rows then cut.
    const float display = state->display ? (float)al_get_display_width(state->display) : W;
    if (W > display) {
        // The floor of 560 holds even on a narrower display. With a display of 800 at scale 1 and
        // rows of 500, the list gets 800 - 16 - 16 - 500 = 268; it does not go below 182.
        W = fmaxf(560 * s, display);
        list_w = fmaxf(190 * s - m, W - 2 * m - 16 * s - right_w);
    }
    // The views start below the target line and the mode list, at 8 + 48 + 8 = 64 for scale 1.
    const float inner = W - 2 * m, top = m + 2 * r + m, right = m + list_w + 16 * s;
    put(pst.target_label, m, m, inner, r);
    put(pst.mode_combo, m, m + r, 160 * s, r);
    // Three even columns when they hold their groups, else each as wide as
    // its groups need and the room left shared out.
    const bool even = 3 * fmaxf(column[0], fmaxf(column[1], column[2])) <= inner;
    float x = m;
    for (int c = 0; c < 3; c++) {
        const float w = even ? inner / 3 : column[c] + (inner - columns) / 3;
        for (int g = 3 * c; g < 3 * c + 3; g++)
            put(pst.group_box[g], x, top + (float)(g % 3) * r, w, r);
        x += w;
    }
    put(pst.plugins_label, m, top + 3 * r, inner, r);
    // Two columns of six, starting at row 4, below three rows of groups and the Plugins heading.
    // Box 7 goes in the second column on row 5.
    for (int k = 0; k < EDIT_MAX_PLUGINS; k++)
        put(pst.plugin_box[k], m + (float)(k / 6) * inner / 2, top + (float)(4 + k % 6) * r, inner / 2, r);
    // Covers the same area as the group and plug-in boxes above. This works because sync_view
    // shows one view and hides the other.
    put(pst.group_list, m, top, list_w, UI_PASTE_ROWS * r);
    for (int i = 0; i < UI_PASTE_ROWS; i++)
        put(pst.item_box[i], right, top + (float)i * r, W - right - m, r);
    const float y = top + UI_PASTE_ROWS * r + m;
    put(pst.all_button, m, y, bw, r);
    put(pst.none_button, m + bw + m, y, bw, r);
    put(pst.cancel_button, W - m - bw, y, bw, r);
    // Sits left of Cancel with a gap of m: at scale 1 and a width of 560 it covers 364 to 454, and
    // Cancel starts at 462.
    put(pst.take_button, W - 2 * m - 2 * bw, y, bw, r);
    put(pst.auto_sync_box, m, y + r + m, inner, r);
    // The position is passed back unchanged, so only the size alters. Widget positions leave out
    // the title bar, and its height is added to the window's.
    const ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, pst.window);
    orv_gui_window_set_rect_axes(ctx, pst.window, 0, 0, win->x, win->y, W, y + 2 * r + 2 * m + win->titlebar_h);
}

} // namespace

// ---- entry points ----

extern "C" int ui_paste_build(APP_STATE *state)
{
    if (pst.built) {
        orv_log(LOG_ERR, "ui_paste_build called twice");
        return -1;
    }
    if (!state || !state->gui)
        return -1;
    ORV_GUI_CTX *ctx = state->gui;
    // Clears what a failed earlier attempt may have left, so a second try starts from the initial
    // values.
    pst = Paste();
    pst.window = orv_gui_add_window(ctx, "Copy settings", 0, 0, 560 * ui_tool_scale(state), 100);
    if (pst.window < 0)
        return -1;
    orv_gui_window_set_flags(ctx, pst.window, orv_gui_window_get_flags(ctx, pst.window) | ORV_GUI_WF_CLOSE_BTN);
    orv_gui_window_set_zorder(ctx, pst.window, ORV_GUI_ZORDER_POPUP, 0);
    const bool ok = build_widgets(state);
    if (ok)
        place(state);
    // Closed whether or not the widgets could be made, so a failed build leaves no window showing.
    orv_gui_close_window(ctx, pst.window);
    if (!ok)
        return -1;
    pst.gui = ctx;
    pst.app = state;
    // The view and a default source must be in place before sync_view below draws from them.
    pst.advanced = state->settings.copy_advanced != 0;
    edit_params_defaults(&pst.source);
    pst.built = 1;
    sync_view(state);
    return 0;
}

extern "C" void ui_paste_open(APP_STATE *state)
{
    open_in(state, 0);
}

extern "C" void ui_paste_open_sync(APP_STATE *state)
{
    open_in(state, 1);
}

// Leaves the record as it is and stores nothing, so ticks dropped with Cancel do not reach the
// settings.
extern "C" void ui_paste_close(APP_STATE *state)
{
    if (!ready(state))
        return;
    orv_gui_close_window(state->gui, pst.window);
    orv_gui_mark_dirty(state->gui);
}

extern "C" int ui_paste_is_open(APP_STATE *state)
{
    return ready(state) && orv_gui_window_is_open(state->gui, pst.window) ? 1 : 0;
}

extern "C" int ui_paste_window(void)
{
    return pst.built ? pst.window : -1;
}

// Centres without laying the widgets out again; place() runs at each opening.
extern "C" void ui_paste_relayout(APP_STATE *state)
{
    if (ready(state))
        ui_place_centred(state, pst.window);
}

// The selection is kept when the view changes, so single settings ticked in the advanced view
// appear as " (some)" in the simple one. The settings file is written on a real change alone, but
// the widgets are redrawn each time.
extern "C" void ui_paste_set_advanced(APP_STATE *state, int on)
{
    if (!ready(state))
        return;
    on = on ? 1 : 0;
    pst.advanced = on;
    if (state->settings.copy_advanced != on) {
        state->settings.copy_advanced = on;
        save_settings(state);
    }
    sync_view(state);
}

extern "C" int ui_paste_advanced(void)
{
    return pst.built ? pst.advanced : 0;
}

// Points into the record, so the contents change with each press and each opening. Null before the
// build.
extern "C" const EDIT_COPY_MASK *ui_paste_mask(void)
{
    return pst.built ? &pst.selection : nullptr;
}

// Counts groups ticked completely; the null pointer drops the partly ticked ones, so 0 does not
// mean that nothing is ticked.
extern "C" int ui_paste_groups(void)
{
    return pst.built ? edit_copy_mask_groups(&pst.selection, &pst.source, nullptr) : 0;
}

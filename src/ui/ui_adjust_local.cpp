/* The Local section of the panel: the spot tool's kind, the list of the
   photograph's corrections and the size, soft edge and strength of the one
   selected. Also the helpers the Local and Regions blocks share to make and
   place their widgets. The corrections themselves are placed on the loupe. */
#include <math.h>
#include <stdio.h>

#include "app/app_settings.h"
#include "orv_gui_text.h"
#include "orv_log.h"
#include "orv_str.h"
#include "ui/ui_adjust_private.h"
#include "ui/ui_develop.h"

namespace {

// The index is both the row in the tool combobox and the kind kept in a correction: on_tool_chosen
// passes the row on as the mode and tool_name looks a kind up here. Reorder it only together with
// the kinds.
const char *const tool_names[4] = {"Blemish", "Heal", "Clone", "Red eye"};
const char *const TIP_TOOL = "What a click on the photograph makes: a blemish healed from clean frame nearby, a "
                             "patch you place, a copy, or a red eye";
const char *const TIP_LIST = "The corrections on this photograph, in the order they were made. Pick one to change it.";
// This table and the three after it run in parallel: slot 0 is the size, 1 the soft edge, 2 the
// strength. Loops over k use the same slot in all of them and in adj.local_label and
// adj.local_slider, so a new setting needs an entry in each.
const char *const local_tips[3] = {"How much of the frame the correction covers",
                                   "How much of the edge is soft. A hard edge shows as a ring.",
                                   "How much of the correction to apply"};
// Each takes the fraction times 100, so a feather of 0.3 reads "Soft edge 30%".
const char *const local_formats[3] = {"Size %.0f%%", "Soft edge %.0f%%", "Strength %.0f%%"};
// The size stops at half a percent, so the slider cannot shrink a correction to nothing; the other
// two may reach zero.
const double local_min[3] = {0.005, 0, 0};
// Pointers to members, so that one loop can read or write three differently named fields.
float EDIT_LAYER::*const local_fields[3] = {&EDIT_LAYER::radius, &EDIT_LAYER::feather,
                                            &EDIT_LAYER::opacity};

// There is one buffer for all callers: the next block_open_edit overwrites whatever an earlier one
// returned.
EDIT_PARAMS scratch; /* too large for the stack; GUI thread only */

APP_STATE *app_of(void *user)
{
    return (APP_STATE *)user;
}

// A kind outside 0 to 3 gets the first name instead of reading past the table.
const char *tool_name(int kind)
{
    return kind >= 0 && kind < 4 ? tool_names[kind] : tool_names[0];
}

// The syncing flag is up while the panel fills its own controls; a change reported then is not the
// user's and must not switch the mode.
void on_tool_chosen(int, int index, void *user)
{
    APP_STATE *app = app_of(user);
    if (adj.syncing || !app)
        return;
    ui_develop_set_local_mode(app, 1, index);
    adjust_local_sync(app);
}

void on_layer_selected(int, int row, int selected, void *user)
{
    APP_STATE *app = app_of(user);
    if (adj.syncing || !app)
        return;
    block_pick_row(app, adj.layer_list, row, selected, ui_develop_selected_layer(), ui_develop_select_layer);
    adjust_local_sync(app);
}

// The widget id tells which of the three sliders moved. The value goes into a copy of the edit,
// which takes effect only when handed back through ui_develop_set_params. With no correction
// selected the move is dropped.
void on_local_slider(int widget, double value, void *user)
{
    APP_STATE *app = app_of(user);
    int layer = ui_develop_selected_layer();
    EDIT_PARAMS *edit = block_open_edit();
    if (adj.syncing || !app || layer < 0 || !edit)
        return;
    for (int k = 0; k < 3; k++)
        if (widget == adj.local_slider[k]) {
            edit->layers[layer].*local_fields[k] = (float)value;
            ui_develop_set_params(app, edit, 14);
        }
    adjust_local_sync(app);
}

// Refills the list when the number of corrections differs from the number last listed. The count
// cannot reveal a correction switched on or off, since three stay three, so a caller that changed
// one passes force. The selection is set again either way.
void reload_layers(APP_STATE *app, int force)
{
    const EDIT_PARAMS *edit = ui_develop_params();
    const int count = edit ? edit->nb_layers : 0;
    const int selected = ui_develop_selected_layer();
    ORV_GUI_CTX *ctx = app->gui;
    if (force || count != adj.layers_listed) {
        block_refill(ctx, adj.layer_list, count, [&](int i, char *text, size_t size) {
            const EDIT_LAYER &l = edit->layers[i];
            // The second correction, a switched off heal, reads "2. Heal (off)".
            snprintf(text, size, "%d. %s%s", i + 1, tool_name(l.kind), l.enabled ? "" : " (off)");
        });
        adj.layers_listed = count;
    }
    block_select_row(ctx, adj.layer_list, selected);
}

// Shows the selected correction or, with none selected, the starting values of the tool in the
// combobox, so the sliders never keep the figures of a correction that was let go.
void sync_local(APP_STATE *app)
{
    if (adj.local_slider[0] < 0)
        return;
    ORV_GUI_CTX *ctx = app->gui;
    EDIT_LAYER shown;
    const EDIT_PARAMS *edit = ui_develop_params();
    const int layer = ui_develop_selected_layer();
    if (edit && layer >= 0)
        shown = edit->layers[layer];
    else
        edit_layer_defaults(&shown, orv_gui_combobox_get_selected(ctx, adj.local_tool));
    // Raised before the sliders are set, so that on_local_slider ignores these values if it is
    // called for them and does not write them back into the edit.
    adj.syncing = 1;
    for (int k = 0; k < 3; k++) {
        const double value = shown.*local_fields[k];
        char text[64];
        snprintf(text, sizeof text, local_formats[k], value * 100);
        orv_gui_slider_set_value(ctx, adj.local_slider[k], value);
        orv_gui_label_set_text(ctx, adj.local_label[k], text);
    }
    orv_gui_button_set_label(ctx, adj.local_mask, ui_develop_mask_shown() ? "Hide mask" : "Show mask");
    adj.syncing = 0;
    orv_gui_mark_dirty(ctx);
}

/* "Remove" and "On/off" of the corrections. */
void layer_button(APP_STATE *app, int widget)
{
    const int layer = ui_develop_selected_layer();
    EDIT_PARAMS *edit = block_open_edit();
    if (layer < 0 || !edit)
        return;
    int next = layer;
    if (widget == adj.layer_remove) {
        edit_params_remove_layer(edit, layer);
        // The correction after the removed one has moved into its index, so the selection stays
        // there. Removing the last of three (index 2) leaves two and selects 1; removing the only
        // one gives -1, which means none.
        next = layer < edit->nb_layers ? layer : edit->nb_layers - 1;
    } else {
        edit->layers[layer].enabled = !edit->layers[layer].enabled;
        // Switching one on or off steps to the next row, so repeated presses walk down the list;
        // on the last row the selection stays.
        next = layer + 1 < edit->nb_layers ? layer + 1 : layer;
    }
    // The changed edit is stored before the selection moves, because next is an index into the new
    // list. The reload is forced as On/off leaves the count alone.
    ui_develop_set_params(app, edit, 0);
    ui_develop_select_layer(app, next);
    reload_layers(app, 1);
    sync_local(app);
}

} // namespace

// Returns a copy to change, or null when no edit is open. Nothing reaches the photograph until the
// copy is passed to ui_develop_set_params, and the pointer is good only until the next call.
EDIT_PARAMS *block_open_edit(void)
{
    const EDIT_PARAMS *edit = ui_develop_params();
    if (!edit)
        return nullptr;
    scratch = *edit;
    return &scratch;
}

// Here current is the selection from before the click and -1 stands for none. The select function
// is a parameter so that lists of different things can share the rule.
void block_pick_row(APP_STATE *app, int list, int row, int selected, int current, void (*select)(APP_STATE *, int))
{
    // Picking the selected row again lets go of it.
    if (!selected || row == current) {
        select(app, -1);
        orv_gui_listbox_set_selected(app->gui, list, row, 0);
    } else {
        select(app, row);
    }
}

// Returns the widget id, or -1 when it cannot be made. The position and size are provisional, as
// block_place sets the real ones. The starting value is also what a double click restores, and the
// slider's own readout is hidden because a label carries the number.
int block_slider(APP_STATE *app, ORV_GUI_VALUE_CB on_change, double min, double max, double value, const char *tip)
{
    const float s = adj_scale(app);
    int id = orv_gui_add_slider(app->gui, adj.window, ORV_GUI_SLIDER_RANGE, on_change, app, 0, 0, 100 * s, 22 * s,
                                min, max, value);
    if (id < 0)
        return -1;
    orv_gui_slider_set_value_visible(app->gui, id, 0);
    orv_gui_slider_set_default(app->gui, id, value);
    // The tip is cut to at most 240 bytes on a character boundary, which leaves room in the 400
    // for the whole hint that follows it.
    char text[400];
    snprintf(text, sizeof text,
             "%.*s\n\nDouble click to put it back. Arrow keys and the wheel nudge it; how far is in View > "
             "Settings.",
             orv_str_utf8_cut(tip, 240), tip);
    orv_gui_set_widget_tooltip(app->gui, id, text);
    return id;
}

int block_label(APP_STATE *app, const char *text)
{
    const float s = adj_scale(app);
    return orv_gui_add_label(app->gui, adj.window, text, ORV_GUI_ALIGN_LEFT, 0, 0, 100 * s, 18 * s);
}

// All these buttons share on_button, so a press is told apart by widget id alone, as
// adjust_local_button does.
int block_button(APP_STATE *app, const char *label, const char *tip)
{
    const float s = adj_scale(app);
    int id = orv_gui_add_button(app->gui, adj.window, label, ORV_GUI_BUTTON_ROUNDED, on_button, app, 0, 0, 60 * s,
                                22 * s);
    if (id >= 0)
        orv_gui_set_widget_tooltip(app->gui, id, tip);
    return id;
}

// M is the side margin, G the gap, R the height of a control and L that of a label; CW is the
// usable width, H2 and T3 the widths for two or three in a row. At scale 1 a panel 314 wide gives
// CW 314 - 16 - 14 = 284, H2 140 and T3 92.
BLOCK_METRICS block_metrics(const APP_STATE *app)
{
    BLOCK_METRICS m;
    m.s = adj_scale(app);
    m.M = 8 * m.s, m.G = 4 * m.s, m.R = 22 * m.s, m.L = 18 * m.s;
    m.CW = fmaxf(1, adj.panel_rect[2] - 2 * m.M - 14);
    m.H2 = (m.CW - m.G) / 2;
    m.T3 = (m.CW - 2 * m.G) / 3;
    return m;
}

// The height within the section goes in as an offset, not in the rectangle, whose y stays 0. The
// widget is unhidden first, which undoes an earlier block_hide. Ids below zero are skipped.
void block_place(APP_STATE *app, int section, int widget, float x, float offset, float w, float h)
{
    if (widget < 0)
        return;
    orv_gui_sectionlist_set_widget_hidden(adj.sections, section, widget, 0);
    orv_gui_widget_set_rect(app->gui, widget, x, 0, w, h);
    orv_gui_sectionlist_set_widget_offset(adj.sections, section, widget, offset);
}

void block_hide(int section, int widget)
{
    if (widget >= 0)
        orv_gui_sectionlist_set_widget_hidden(adj.sections, section, widget, 1);
}

// Puts a label above its slider and returns the offset for the next row: at scale 1 a row takes 18
// + 22 + 4 = 44.
float block_row(APP_STATE *app, const BLOCK_METRICS &m, int section, int label, int slider, float o)
{
    block_place(app, section, label, m.M, o, m.CW, m.L);
    block_place(app, section, slider, m.M, o + m.L, m.CW, m.R);
    return o + m.L + m.R + m.G;
}

void block_member(int section, int widget)
{
    if (widget >= 0 && orv_gui_sectionlist_add_widget(adj.sections, section, widget) < 0)
        orv_log(LOG_ERR, "the %s section could not take widget %d", ui_adjust_section_name(section), widget);
}

void block_refill(ORV_GUI_CTX *ctx, int list, int count, const std::function<void(int, char *, size_t)> &row_text)
{
    // The list keeps its scroll across refills: a sync must not jump it.
    const int first = orv_gui_listbox_get_scroll_offset(ctx, list);
    orv_gui_listbox_clear(ctx, list);
    for (int i = 0; i < count; i++) {
        char text[96];
        row_text(i, text, sizeof text);
        orv_gui_listbox_add_item(ctx, list, text);
    }
    // The old offset is kept only while it still names a row: a list scrolled to row 10 and
    // refilled with 6 goes back to the top.
    orv_gui_listbox_set_scroll_offset(ctx, list, first < count ? first : 0);
}

// Sets every row, so an old highlight goes out as the new one comes on; -1 matches no row and
// clears them all.
void block_select_row(ORV_GUI_CTX *ctx, int list, int selected)
{
    const int count = orv_gui_listbox_get_count(ctx, list);
    for (int i = 0; i < count; i++)
        orv_gui_listbox_set_selected(ctx, list, i, i == selected);
}

// The first widget that cannot be made turns ok false and skips the later steps, so one check near
// the end logs the failure and returns -1. On success the result is that of the Regions block.
int adjust_local_build(APP_STATE *app)
{
    ORV_GUI_CTX *ctx = app->gui;
    const float s = adj_scale(app);
    adj.local_tool = orv_gui_add_combobox(ctx, adj.window, on_tool_chosen, app, 0, 0, 100 * s, 22 * s);
    bool ok = adj.local_tool >= 0;
    for (int i = 0; ok && i < 4; i++)
        ok = orv_gui_combobox_add_item(ctx, adj.local_tool, tool_names[i]) >= 0;
    if (ok) {
        orv_gui_combobox_set_selected(ctx, adj.local_tool, 0);
        orv_gui_set_widget_tooltip(ctx, adj.local_tool, TIP_TOOL);
    }
    // The sliders' double click values come from a fresh spot and do not change with the tool
    // chosen later.
    EDIT_LAYER fresh;
    edit_layer_defaults(&fresh, EDIT_LAYER_SPOT);
    for (int k = 0; ok && k < 3; k++) {
        adj.local_label[k] = block_label(app, local_formats[k]);
        adj.local_slider[k] = block_slider(app, on_local_slider, local_min[k], 1, fresh.*local_fields[k],
                                           local_tips[k]);
        ok = adj.local_label[k] >= 0 && adj.local_slider[k] >= 0;
    }
    if (ok) {
        adj.layer_list = orv_gui_add_listbox(ctx, adj.window, ORV_GUI_SELECT_SINGLE, on_layer_selected, app, 0, 0,
                                             100 * s, 110 * s);
        adj.layer_remove = block_button(app, "Remove", "Take the selected correction off this photograph");
        adj.layer_toggle = block_button(app, "On/off", "Stop applying the selected correction, without losing it");
        adj.local_mask = block_button(app, "Show mask",
                                      "Show where the corrections act, in red, and where they copy from, in blue, "
                                      "instead of what they do");
        ok = adj.layer_list >= 0 && adj.layer_remove >= 0 && adj.layer_toggle >= 0 && adj.local_mask >= 0;
    }
    if (ok)
        orv_gui_set_widget_tooltip(ctx, adj.layer_list, TIP_LIST);
    if (!ok) {
        orv_log(LOG_ERR, "cannot create the local correction controls");
        return -1;
    }
    // No real count is -1, so the first reload fills the list even when there are no corrections.
    adj.layers_listed = -1;
    return adjust_regions_build(app);
}

void adjust_local_members(void)
{
    block_member(SEC_LOCAL, adj.local_tool);
    for (int k = 0; k < 3; k++) {
        block_member(SEC_LOCAL, adj.local_label[k]);
        block_member(SEC_LOCAL, adj.local_slider[k]);
    }
    for (int w : {adj.layer_list, adj.layer_toggle, adj.layer_remove, adj.local_mask})
        block_member(SEC_LOCAL, w);
    adjust_regions_members();
}

// Takes the offset to start at and returns the one below the last row. At scale 1 from 0: the tool
// ends at 26, the three sliders at 158, the list at 272, the two buttons at 298 and the mask
// button at 324.
float adjust_local_layout(APP_STATE *app, float o)
{
    if (adj.local_tool < 0)
        return o;
    const BLOCK_METRICS m = block_metrics(app);
    block_place(app, SEC_LOCAL, adj.local_tool, m.M, o, m.CW, m.R);
    o += m.R + m.G;
    for (int k = 0; k < 3; k++)
        o = block_row(app, m, SEC_LOCAL, adj.local_label[k], adj.local_slider[k], o);
    block_place(app, SEC_LOCAL, adj.layer_list, m.M, o, m.CW, 110 * m.s);
    o += 110 * m.s + m.G;
    block_place(app, SEC_LOCAL, adj.layer_toggle, m.M, o, m.H2, m.R);
    block_place(app, SEC_LOCAL, adj.layer_remove, m.M + m.H2 + m.G, o, m.H2, m.R);
    o += m.R + m.G;
    block_place(app, SEC_LOCAL, adj.local_mask, m.M, o, m.CW, m.R);
    return o + m.R + m.G;
}

void adjust_local_sync(APP_STATE *app)
{
    if (!adj.built || !app || !app->gui || adj.layer_list < 0)
        return;
    reload_layers(app, 0);
    sync_local(app);
    adjust_regions_sync(app);
}

// Corrections are placed on the loupe, so their number can change without any control here being
// used; this compares counts to notice it. Only open sections are looked at.
void adjust_local_tick(APP_STATE *app)
{
    if (!adj.built || !app || !app->gui || adj.layer_list < 0)
        return;
    if (adj.open_sections >> SEC_LOCAL & 1) {
        const EDIT_PARAMS *edit = ui_develop_params();
        const int count = edit ? edit->nb_layers : 0;
        if (count != adj.layers_listed) {
            reload_layers(app, 0);
            sync_local(app);
        }
    }
    if (adj.open_sections >> SEC_REGIONS & 1)
        adjust_regions_tick(app);
}

// Returns 1 when the press was handled here, otherwise the answer of the Regions block. Ids below
// zero are turned away first, as a control that was never made could hold one and match.
int adjust_local_button(APP_STATE *app, int widget)
{
    if (widget < 0 || adj.layer_list < 0)
        return 0;
    if (widget == adj.layer_remove || widget == adj.layer_toggle) {
        layer_button(app, widget);
        return 1;
    }
    if (widget == adj.local_mask) {
        ui_develop_show_mask(app, !ui_develop_mask_shown());
        sync_local(app);
        return 1;
    }
    return adjust_regions_button(app, widget);
}

// Opening a section switches its mode on and closing it switches it off. The list is refilled by
// force on opening, since the tick leaves a closed section alone and a change that keeps the count
// would go unseen.
void adjust_local_section(APP_STATE *app, int section, int open)
{
    if (!adj.built || !app || adj.layer_list < 0)
        return;
    if (section == SEC_LOCAL) {
        ui_develop_set_local_mode(app, open, open ? orv_gui_combobox_get_selected(app->gui, adj.local_tool) : -1);
        if (open) {
            reload_layers(app, 1);
            sync_local(app);
        }
    } else if (section == SEC_REGIONS) {
        ui_develop_set_region_mode(app, open);
        if (open)
            adjust_regions_refill(app);
    }
}

// Switches the mode of an open section back on when it has gone off. Regions goes first, so with
// both sections open the spot tool is not armed. Nothing happens without a raw or while cropping.
void adjust_local_tools_follow(APP_STATE *app)
{
    if (!adj.built || !app || !app->gui || adj.layer_list < 0 || !ui_develop_raw() || ui_develop_crop_mode())
        return;
    if (adj.open_sections >> SEC_REGIONS & 1) {
        if (!ui_develop_region_mode())
            ui_develop_set_region_mode(app, 1);
    } else if (adj.open_sections >> SEC_LOCAL & 1 && !ui_develop_local_mode()) {
        ui_develop_set_local_mode(app, 1, orv_gui_combobox_get_selected(app->gui, adj.local_tool));
    }
}

// All three settings are fractions, so they share one key step.
void adjust_local_steps(APP_STATE *app)
{
    if (adj.local_slider[0] < 0)
        return;
    for (int k = 0; k < 3; k++)
        orv_gui_slider_set_key_step(app->gui, adj.local_slider[k], unit_step(app, UNIT_FRACTION));
    adjust_regions_steps(app);
}

extern "C" int ui_adjust_local_remove_widget(void)
{
    return adj.built ? adj.layer_remove : -1;
}

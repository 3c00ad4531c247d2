/* The plug-in block's changes: a setting of the shown instance, On/Off,
   adding and removing instances and colours, picking colours, and choosing
   the plug-in, the instance and the target. Every change goes to the open
   photograph's edit, or to the export window for the export's marks. */
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "orv_gui_color.h"
#include "orv_gui_text.h"
#include "orv_str.h"
#include "ui/ui_adjust_plugins.h"
#include "ui/ui_develop.h"

namespace {

const char *const FULL = "this photograph already uses as many plugins as it can";
const int kind_plugin = 15;

// One buffer for every change: pointers to instances lead into it and go stale at the next
// target_copy.
EDIT_PARAMS scratch; /* large: not on the stack; GUI thread only */

APP_STATE *app_of(void *user)
{
    return static_cast<APP_STATE *>(user);
}

/* A copy of the target edit to change, or null. */
EDIT_PARAMS *target_copy(void)
{
    const EDIT_PARAMS *edit = plugin_target_edit();
    if (!edit)
        return nullptr;
    scratch = *edit;
    return &scratch;
}

/* The n-th instance of the plug-in, made when missing; -1 when the edit has
   no room (the export keeps fewer marks than an edit keeps instances). */
int find_or_create(EDIT_PARAMS *edit, const PLUGIN_ENTRY *e, int n)
{
    // Instances of one plug-in are counted from 0 among entries of all plug-ins, so n is not an
    // index into the array; the returned value is.
    const int at = plugin_nth(edit, e->plugin->id, n);
    if (at >= 0)
        return at;
    const int room = adj.plugin_target == 1 ? EXPORT_MAX_MARKS : EDIT_MAX_PLUGINS;
    if (edit->nb_plugins >= room)
        return -1;
    EDIT_PLUGIN *p = &edit->plugins[edit->nb_plugins];
    // Cleared first, so a new instance starts switched off, with nothing left from an entry that
    // once held this place.
    memset(p, 0, sizeof *p);
    snprintf(p->id, sizeof p->id, "%s", e->plugin->id);
    // Returns the index just filled, then counts it: with three entries the new one is at 3 and
    // the count becomes 4.
    return edit->nb_plugins++;
}

/* The n-th instance made ready for a change: switched on (any change does)
   and completed from its descriptor; null, said on the status line, when
   the edit has no room for it. */
EDIT_PLUGIN *ready_instance(APP_STATE *app, EDIT_PARAMS *edit, const PLUGIN_ENTRY *e, int n)
{
    const int at = find_or_create(edit, e, n);
    if (at < 0) {
        app_state_set_status(app, FULL);
        return nullptr;
    }
    EDIT_PLUGIN *p = &edit->plugins[at];
    p->enabled = 1;
    plugin_host_fill_entry(p, e);
    return p;
}

// With the export as target only the plug-in entries are handed over, and kind is not used;
// otherwise the whole edit goes to the photograph.
void store(APP_STATE *app, EDIT_PARAMS *edit, int kind)
{
    if (adj.plugin_target == 1)
        ui_export_set_marks(app, edit->plugins, edit->nb_plugins);
    else
        ui_develop_set_params(app, edit, kind);
}

/* Steps 2 to 7 of a change of the shown (or given) instance: `write` sets
   the value on the instance, switched on and completed from its descriptor. */
template <typename F> void change(APP_STATE *app, const PLUGIN_ENTRY *e, int n, bool resync, F write)
{
    // An instance that does not exist yet is made here, so moving a slider of an unused plug-in is
    // enough to add it. The write must come before the store, because p points into the copy. With
    // no room nothing is stored.
    EDIT_PARAMS *edit = target_copy();
    EDIT_PLUGIN *p = e && edit ? ready_instance(app, edit, e, n) : nullptr;
    if (!p)
        return;
    write(p);
    store(app, edit, kind_plugin);
    if (resync)
        sync_plugins(app);
}

// The picker reports back later, when the panel may show something else. The plug-in, instance and
// colour are therefore those noted by open_picker, and the plug-in is looked up again by its id.
void on_colour_picked(const float rgba[4], void *user)
{
    APP_STATE *app = app_of(user);
    const int found = plugin_host_find(adj.pick_plugin_id);
    const PLUGIN_ENTRY *e = found >= 0 ? plugin_host_at(found) : nullptr;
    if (!app || !e || !rgba || adj.pick_colour < 0)
        return;
    const int c = adj.pick_colour;
    change(app, e, adj.pick_instance, true, [&](EDIT_PLUGIN *p) {
        // The slot is checked against the instance itself, which may hold fewer colours than the
        // index noted when the picker opened.
        if (c < p->nb_colors)
            memcpy(p->colors[c], rgba, sizeof p->colors[c]);
    });
}

void on_pick_done(APP_STATE *app)
{
    sync_plugins(app);
    adjust_relayout_wanted(app);
}

void open_picker(APP_STATE *app, const PLUGIN_ENTRY *e, int c)
{
    float rgba[4];
    if (!plugin_current_colour(app, c, rgba) || !app->color_picker)
        return;
    // Noted before the picker opens, so that on_colour_picked finds its destination from the first
    // report on.
    snprintf(adj.pick_plugin_id, sizeof adj.pick_plugin_id, "%s", e->plugin->id);
    adj.pick_colour = c;
    adj.pick_instance = adj.plugin_instance;
    char caption[128];
    // Each name is cut to 60 bytes on a character boundary: 60 + 2 + 60 and the terminator make
    // 123, which fits the 128.
    snprintf(caption, sizeof caption, "%.*s: %.*s", orv_str_utf8_cut(e->plugin->name, 60), e->plugin->name,
             orv_str_utf8_cut(e->colors[c].name, 60), e->colors[c].name);
    orv_gui_color_picker_open(static_cast<ORV_GUI_COLOR_PICKER *>(app->color_picker), caption, rgba,
                              on_colour_picked, app);
}

void start_pick(APP_STATE *app, const PLUGIN_ENTRY *e, int c)
{
    ui_develop_pick_plugin_colour(app, e->plugin->id, c, on_pick_done);
    ui_develop_pick_plugin_instance(app, adj.plugin_instance);
}

// The button works as a switch: pressing it again for the same colour and instance cancels the
// pick. The instance is compared too, so the same button on another instance starts a pick for
// that one.
void pick_button(APP_STATE *app, const PLUGIN_ENTRY *e, int c)
{
    if (ui_develop_picking_plugin_colour(e->plugin->id, c) &&
        ui_develop_picking_plugin_instance() == adj.plugin_instance) {
        ui_develop_pick_plugin_colour(app, nullptr, 0, nullptr);
        app_state_set_status(app, "pick cancelled");
    } else {
        start_pick(app, e, c);
        app_state_set_status(app, "click the colour on the photograph, or Escape");
    }
    sync_plugins(app);
}

void remove_colour(APP_STATE *app, const PLUGIN_ENTRY *e, int c)
{
    // A pick still waiting for this colour is called off first, so that it does not stay aimed at
    // a slot being emptied.
    if (ui_develop_picking_plugin_colour(e->plugin->id, c))
        ui_develop_pick_plugin_colour(app, nullptr, 0, nullptr);
    EDIT_PARAMS *edit = target_copy();
    // Looks the instance up without making one, unlike the other changes: removing a colour must
    // not add a plug-in.
    const int at = edit ? plugin_nth(edit, e->plugin->id, adj.plugin_instance) : -1;
    if (at < 0 || c >= edit->plugins[at].nb_colors)
        return;
    // A fourth component of 0 marks the slot as free. The slot itself stays, so the other colours
    // keep their indices and their buttons.
    edit->plugins[at].colors[c][3] = 0;
    store(app, edit, kind_plugin);
    sync_plugins(app);
    adjust_relayout_wanted(app);
}

void add_colour(APP_STATE *app, const PLUGIN_ENTRY *e)
{
    EDIT_PARAMS *edit = target_copy();
    EDIT_PLUGIN *p = edit ? ready_instance(app, edit, e, adj.plugin_instance) : nullptr;
    if (!p)
        return;
    // Takes the first free slot, one whose fourth component is not above 0: with 1, 0, 1 that is
    // slot 1. When none is free the copy is abandoned, and the switching on done by ready_instance
    // goes with it.
    int c = -1;
    for (int i = 0; i < std::min(p->nb_colors, EDIT_PLUGIN_COLORS) && c < 0; i++)
        if (!(p->colors[i][3] > 0))
            c = i;
    if (c < 0) {
        app_state_set_status(app, "every colour is in use");
        return;
    }
    // The slot starts with the plug-in's own colour and is marked as used at once, so it is stored
    // before the pick begins and remains if the pick is cancelled.
    memcpy(p->colors[c], e->colors[c].rgba, 3 * sizeof(float));
    p->colors[c][3] = 1;
    store(app, edit, kind_plugin);
    start_pick(app, e, c);
    sync_plugins(app);
    adjust_relayout_wanted(app);
    app_state_set_status(app, "click the colour to keep on the photograph, or Escape");
}

void after_choice(APP_STATE *app)
{
    sync_plugins(app);
    adjust_relayout_wanted(app);
}

} // namespace

void on_plugin_chosen(int, int, void *user)
{
    APP_STATE *app = app_of(user);
    if (adj.syncing || !app)
        return;
    // An instance number means nothing for another plug-in, so a new choice starts at the first.
    // The export target survives only for a plug-in of the output stage; anything else goes back
    // to the photograph.
    adj.plugin_instance = 0;
    const PLUGIN_ENTRY *e = plugin_shown(app);
    if (!e || e->plugin->stage != VREL_PLUGIN_STAGE_OUTPUT)
        adj.plugin_target = 0;
    after_choice(app);
}

void on_instance_chosen(int, int index, void *user)
{
    APP_STATE *app = app_of(user);
    if (adj.syncing || !app || index < 0)
        return;
    adj.plugin_instance = index;
    after_choice(app);
}

void on_target_chosen(int, int index, void *user)
{
    APP_STATE *app = app_of(user);
    if (adj.syncing || !app)
        return;
    // The two targets hold separate sets of instances, so the number from one is not carried to
    // the other.
    adj.plugin_instance = 0;
    adj.plugin_target = index == 1 ? 1 : 0;
    if (adj.plugin_target == 1)
        ui_develop_show_export_marks(app, 1);
    after_choice(app);
}

void on_export_shown(int, int checked, void *user)
{
    APP_STATE *app = app_of(user);
    if (adj.syncing || !app)
        return;
    ui_develop_show_export_marks(app, checked);
}

void on_plugin_slider(int widget, double value, void *user)
{
    APP_STATE *app = app_of(user);
    const PLUGIN_ENTRY *e = app ? plugin_shown(app) : nullptr;
    if (adj.syncing || !e)
        return;
    // Bounded by both the plug-in's own count and the panel's array, as a plug-in may declare more
    // settings than there are sliders.
    for (int i = 0; i < std::min(e->plugin->param_count, EDIT_PLUGIN_VALUES); i++)
        if (adj.plugin_slider[i] == widget)
            change(app, e, adj.plugin_instance, true, [&](EDIT_PLUGIN *p) { p->values[i] = (float)value; });
}

void on_plugin_check(int widget, int checked, void *user)
{
    APP_STATE *app = app_of(user);
    const PLUGIN_ENTRY *e = app ? plugin_shown(app) : nullptr;
    if (adj.syncing || !e)
        return;
    // A setting counts as a checkbox only when its bit in toggle_params is set: a mask of 5 makes
    // settings 0 and 2 checkboxes. The state is kept as 1 or 0 among the ordinary values.
    for (int i = 0; i < std::min(e->plugin->param_count, EDIT_PLUGIN_VALUES); i++)
        if (adj.plugin_check[i] == widget && (e->toggle_params >> i & 1))
            change(app, e, adj.plugin_instance, true,
                   [&](EDIT_PLUGIN *p) { p->values[i] = checked ? 1.0f : 0.0f; });
}

void on_plugin_text(int widget, const char *text, void *user)
{
    APP_STATE *app = app_of(user);
    const PLUGIN_ENTRY *e = app ? plugin_shown(app) : nullptr;
    if (adj.syncing || !e)
        return;
    // A text may be edited in a single line or a multiline box; both ids lead to the same slot k.
    for (int k = 0; k < std::min(e->plugin->text_count, EDIT_PLUGIN_TEXTS); k++)
        if (adj.plugin_text[k] == widget || adj.plugin_multiline[k] == widget)
            // Not synchronised again: that would disturb the typing.
            change(app, e, adj.plugin_instance, false, [&](EDIT_PLUGIN *p) {
                snprintf(p->texts[k], sizeof p->texts[k], "%s", text ? text : "");
            });
}

void on_plugin_font(int widget, int index, void *user)
{
    APP_STATE *app = app_of(user);
    const PLUGIN_ENTRY *e = app ? plugin_shown(app) : nullptr;
    // Row 0 stands for no chosen file and the fonts follow from row 1, so an index equal to
    // font_count is still valid: with three fonts, row 3 is fonts[2].
    if (adj.syncing || !e || index < 0 || index > adj.font_count)
        return;
    for (int k = 0; k < std::min(e->plugin->text_count, EDIT_PLUGIN_TEXTS); k++)
        if (adj.plugin_font[k] == widget && (e->text_flags[k] & VREL_PLUGIN_TEXT_FONT))
            change(app, e, adj.plugin_instance, true, [&](EDIT_PLUGIN *p) {
                snprintf(p->texts[k], sizeof p->texts[k], "%s", index > 0 ? adj.fonts[index - 1].path : "");
            });
}

void on_plugin_colour_button(int widget, void *user)
{
    APP_STATE *app = app_of(user);
    const PLUGIN_ENTRY *e = app ? plugin_shown(app) : nullptr;
    if (!e)
        return;
    // Adding is handled apart from the loop, as it belongs to no single colour, and only for a
    // plug-in whose colours are optional.
    if (widget == adj.plugin_add_colour) {
        if (e->colors_optional)
            add_colour(app, e);
        return;
    }
    for (int c = 0; c < EDIT_PLUGIN_COLORS; c++) {
        if (widget == adj.plugin_colour_button[c])
            open_picker(app, e, c);
        else if (widget == adj.plugin_pick[c])
            pick_button(app, e, c);
        else if (widget == adj.plugin_colour_remove[c])
            remove_colour(app, e, c);
    }
}

void on_instance_button(int widget, void *user)
{
    APP_STATE *app = app_of(user);
    const PLUGIN_ENTRY *e = app ? plugin_shown(app) : nullptr;
    EDIT_PARAMS *edit = e ? target_copy() : nullptr;
    if (!edit)
        return;
    const int count = plugin_count_of(edit, e->plugin->id);
    if (widget == adj.plugin_add_instance) {
        // The first instance is not made here: changing a setting or pressing On/Off does that.
        if (count < 1 || count >= plugin_max_instances(e)) {
            app_state_set_status(app, "this photograph already has as many of these as it can");
            return;
        }
        // Counting from 0, the number of instances is also the number of the next one, so this
        // appends: with two present it makes and then shows number 2.
        if (!ready_instance(app, edit, e, count))
            return;
        adj.plugin_instance = count;
    } else if (widget == adj.plugin_remove_instance) {
        const int at = plugin_nth(edit, e->plugin->id, adj.plugin_instance);
        if (at < 0)
            return;
        if (count < 2) {
            // The last one goes back to its starting settings, still on or off.
            EDIT_PLUGIN *p = &edit->plugins[at];
            // Saved because the clearing below wipes it along with the settings.
            const int enabled = p->enabled;
            memset(p, 0, sizeof *p);
            snprintf(p->id, sizeof p->id, "%s", e->plugin->id);
            p->enabled = enabled;
            plugin_host_fill_entry(p, e);
        } else {
            // Closes the gap and keeps the order of the rest: removing index 1 of 4 moves two
            // entries down. For the last entry the length is 0 and nothing moves.
            memmove(&edit->plugins[at], &edit->plugins[at + 1],
                    (size_t)(edit->nb_plugins - at - 1) * sizeof edit->plugins[0]);
            edit->nb_plugins--;
            // Steps back to the instance before the removed one; from the first it stays at 0,
            // which is now the former second.
            if (adj.plugin_instance > 0)
                adj.plugin_instance--;
        }
    } else {
        return;
    }
    store(app, edit, 0);
    after_choice(app);
}

// Returns 1 for a press of On/Off even when nothing could be changed, since the button belongs to
// this block; 0 leaves the widget to others.
int adjust_plugins_button(APP_STATE *app, int widget)
{
    if (widget < 0 || widget != adj.plugin_on)
        return 0;
    const PLUGIN_ENTRY *e = plugin_shown(app);
    EDIT_PARAMS *edit = e ? target_copy() : nullptr;
    if (edit) {
        // Not ready_instance, which switches the instance on: the flip below would then always
        // switch it off. A new entry starts off, so the first press turns it on.
        const int at = find_or_create(edit, e, adj.plugin_instance);
        if (at < 0) {
            app_state_set_status(app, FULL);
        } else {
            EDIT_PLUGIN *p = &edit->plugins[at];
            p->enabled = !p->enabled;
            plugin_host_fill_entry(p, e);
            store(app, edit, 0);
        }
    }
    sync_plugins(app);
    return 1;
}

// Finds the plug-in by id but its row by name, because the combobox holds names. Returns 1 when a
// row was chosen, 0 when the id is unknown or the name is not listed.
extern "C" int ui_adjust_show_plugin(APP_STATE *app, const char *id)
{
    if (!adj.built || !app || !app->gui || !id)
        return 0;
    const int found = plugin_host_find(id);
    const PLUGIN_ENTRY *e = found >= 0 ? plugin_host_at(found) : nullptr;
    if (!e || !e->plugin)
        return 0;
    ORV_GUI_CTX *ctx = app->gui;
    for (int i = 0; i < orv_gui_combobox_get_count(ctx, adj.plugin_combo); i++) {
        const char *text = orv_gui_combobox_get_item_text(ctx, adj.plugin_combo, i);
        if (!text || strcmp(text, e->plugin->name) != 0)
            continue;
        orv_gui_combobox_set_selected(ctx, adj.plugin_combo, i);
        // Called directly so that the instance and target are reset here, without counting on the
        // combobox to report a selection made by code.
        if (!adj.syncing)
            on_plugin_chosen(adj.plugin_combo, i, app);
        return 1;
    }
    return 0;
}

extern "C" void ui_adjust_plugins_switched(APP_STATE *app)
{
    if (!adj.built || !app || !app->gui)
        return;
    ORV_GUI_CTX *ctx = app->gui;
    const int selected = orv_gui_combobox_get_selected(ctx, adj.plugin_combo);
    const char *text = selected >= 0 ? orv_gui_combobox_get_item_text(ctx, adj.plugin_combo, selected) : nullptr;
    char shown[128];
    // Copied because clearing the combobox may take the item's text with it.
    snprintf(shown, sizeof shown, "%s", text ? text : "");
    // Restored afterwards rather than set to 0, so a caller that is itself synchronising keeps its
    // guard.
    const int was_syncing = adj.syncing;
    adj.syncing = 1;
    orv_gui_combobox_clear(ctx, adj.plugin_combo);
    adjust_fill_plugin_combo(ctx);
    bool kept = false;
    for (int i = 0; i < orv_gui_combobox_get_count(ctx, adj.plugin_combo) && !kept; i++) {
        const char *item = orv_gui_combobox_get_item_text(ctx, adj.plugin_combo, i);
        if (item && strcmp(item, shown) == 0) {
            orv_gui_combobox_set_selected(ctx, adj.plugin_combo, i);
            kept = true;
        }
    }
    adj.syncing = was_syncing;
    // The plug-in that was shown is no longer listed, so its instance and target no longer apply.
    // When it is found again both are kept.
    if (!kept) {
        adj.plugin_instance = 0;
        adj.plugin_target = 0;
    }
    after_choice(app);
}

extern "C" int ui_adjust_edit_export_marks(APP_STATE *app)
{
    if (!ui_adjust_show_plugin(app, "watermark"))
        return 0;
    // Set after ui_adjust_show_plugin, whose handler resets the instance and can put the target
    // back to the photograph.
    adj.plugin_instance = 0;
    adj.plugin_target = 1;
    ui_develop_show_export_marks(app, 1);
    adj.open_sections |= 1u << SEC_PLUGINS;
    // The open bit is set either way. With a section list the section is unfolded on screen;
    // without one the bits go into the settings instead.
    if (adj.sections)
        orv_gui_sectionlist_set_folded(adj.sections, SEC_PLUGINS, 0);
    else
        app->settings.panel_sections = (int32_t)adj.open_sections;
    after_choice(app);
    // The panel is set up in any case; the result says only whether an edit is open.
    return ui_develop_params() ? 1 : 0;
}

// Refreshes only while the block shows the export's marks; for a photograph's own instances
// nothing has changed.
extern "C" void ui_adjust_export_marks_changed(APP_STATE *app)
{
    if (!adj.built || adj.plugin_target != 1)
        return;
    after_choice(app);
}

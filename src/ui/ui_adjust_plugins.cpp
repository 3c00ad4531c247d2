/* The Plugins section of the panel: the settings of one effect plug-in at a
   time, for the open photograph or for the export's own marks. The
   descriptor decides which of the prepared widgets show: sliders or boxes
   for its parameters, fields for its texts, rows for its colours, and the
   list of its instances when it may run more than once. The changes
   themselves are made in ui_adjust_plugin_edit.cpp. */
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include "orv_gui_color.h"
#include "orv_gui_text.h"
#include "orv_log.h"
#include "orv_str.h"
#include "platform/vrel_font.h"
#include "ui/ui_adjust_plugins.h"
#include "ui/ui_develop.h"

namespace {

const char *const TIP_COMBO = "Which plugin to set up. The manager under View decides which ones are offered here.";
const char *const TIP_INSTANCE =
    "Which one of them to set up: each has its own settings and its own handle on the photograph";
const char *const TIP_ADD = "Another one on this photograph, with settings of its own";
const char *const TIP_REMOVE =
    "Take the one shown off, with its settings; the last one is put back to its starting settings instead";
const char *const TIP_TARGET = "Set up this photograph's own mark, or the export's, which goes on every photograph the "
                               "export dialog writes and is saved with its preset";
const char *const TIP_SHOW = "Lay the export's watermarks over the photograph, outlined in amber, as the export will; "
                             "drag one to move it in the export's settings";
const char *const TIP_FONT = "The fonts found in this program's folder and the system's; the field under it takes any "
                             "other file";
const char *const TIP_PICK = "Take this colour from the photograph: press, then click it. The photograph is shown "
                             "without the plugin meanwhile. Escape gives up.";
const char *const TIP_COLOUR_REMOVE = "Take this colour out of the list";
const char *const TIP_ADD_COLOUR = "Add a colour to the list, then click it on the photograph, or choose it with the "
                                   "button that names it";
// Takes a byte count and a string, in that order, for the leading help text. sync_params fills it
// in, so a change to the conversions here needs the same change in that snprintf call.
const char *const SLIDER_TIP = "%.*s\n\nDouble click to put it back. Arrow keys and the wheel nudge it; how far is "
                               "in View > Settings.";
const char *const BUILT_IN_FACE = "DejaVu Sans (built in)";

// plugin_target_edit rebuilds this on each call for the export, so a pointer into it sees whatever
// the latest call wrote. Nothing stored here lasts: changes to the export's marks have to be made
// elsewhere.
EDIT_PARAMS export_marks_edit; /* large: not on the stack; GUI thread only */

// True for whatever stat can reach, a folder included. A null or empty path counts as not there.
bool file_exists(const char *path)
{
    struct stat st;
    return path && *path && stat(path, &st) == 0;
}

int index_in(const int *ids, int count, int widget)
{
    for (int i = 0; i < count; i++)
        if (ids[i] == widget)
            return i;
    return -1;
}

// Uses the help text, or the name when there is no help, or an empty string when both are missing,
// so the widget never keeps the tooltip of the plug-in shown before.
void set_tooltip(ORV_GUI_CTX *ctx, int widget, const char *help, const char *name)
{
    orv_gui_set_widget_tooltip(ctx, widget, help && *help ? help : name ? name : "");
}

/* The combo's fonts, read once. */
void list_fonts(ORV_GUI_CTX *ctx)
{
    if (adj.fonts_listed)
        return;
    // Set before the list is read, so a read that finds nothing is not tried again at every sync.
    adj.fonts_listed = 1;
    adj.fonts = vrel_font_list(&adj.font_count);
    // Keeps the count in step with the null list; the loops here and in sync_texts go by the count
    // alone and would otherwise index a null pointer.
    if (!adj.fonts)
        adj.font_count = 0;
    for (int k = 0; k < 3; k++) {
        orv_gui_combobox_clear(ctx, adj.plugin_font[k]);
        // The built-in face takes item 0, which puts font j at item j + 1. sync_texts counts on
        // that shift when it selects an item.
        orv_gui_combobox_add_item(ctx, adj.plugin_font[k], BUILT_IN_FACE);
        for (int j = 0; j < adj.font_count; j++)
            orv_gui_combobox_add_item(ctx, adj.plugin_font[k], adj.fonts[j].name);
    }
}

void sync_instances(ORV_GUI_CTX *ctx, const PLUGIN_ENTRY *e, const EDIT_PARAMS *edit, int count)
{
    const bool present = e && edit;
    // With no instance yet the list still gets one line, "name 1", which stands for the starting
    // settings the other widgets then show.
    const int n = std::max(count, 1);
    orv_gui_combobox_clear(ctx, adj.plugin_instance_combo);
    for (int i = 0; i < n; i++) {
        const char *name = e ? e->plugin->name : "";
        char item[80];
        snprintf(item, sizeof item, "%.*s %d", orv_str_utf8_cut(name, 60), name, i + 1);
        orv_gui_combobox_add_item(ctx, adj.plugin_instance_combo, item);
    }
    orv_gui_combobox_set_selected(ctx, adj.plugin_instance_combo, adj.plugin_instance);
    // Two limits apply: count is of this plug-in's instances alone, while nb_plugins counts the
    // entries of all plug-ins in the edit. With a limit of 4 and 4 in use the button greys out,
    // and it does so earlier if the edit itself is full. At a count of 0 there is nothing to add
    // another to.
    orv_gui_set_widget_enabled(ctx, adj.plugin_add_instance,
                               present && count >= 1 && count < plugin_max_instances(e) &&
                                   edit->nb_plugins < EDIT_MAX_PLUGINS);
    // Stays enabled for a single instance, because removing the last one puts it back to its
    // starting settings.
    orv_gui_set_widget_enabled(ctx, adj.plugin_remove_instance, present && count >= 1);
}

// Expects instance to be set only when e is, as sync_plugins guarantees; the first branch reads
// the plug-in's name without checking e. The other branches tell apart a plug-in that is off, no
// open photograph, and no plug-in to show at all.
void sync_on_off(ORV_GUI_CTX *ctx, const PLUGIN_ENTRY *e, const EDIT_PARAMS *edit, const EDIT_PLUGIN *instance)
{
    char tip[160];
    const bool on = instance && instance->enabled;
    if (on)
        snprintf(tip, sizeof tip, "This photograph uses %.*s. Press to switch it off; its settings are kept.",
                 orv_str_utf8_cut(e->plugin->name, 60), e->plugin->name);
    else if (e && edit)
        snprintf(tip, sizeof tip, "This photograph does not use %.*s. Press to switch it on.",
                 orv_str_utf8_cut(e->plugin->name, 60), e->plugin->name);
    else if (e)
        snprintf(tip, sizeof tip, "Open a photograph to use %.*s on it", orv_str_utf8_cut(e->plugin->name, 60),
                 e->plugin->name);
    else
        snprintf(tip, sizeof tip, "%s",
                 plugin_host_count() == 0 ? "No plugins are installed" : "Every plugin is switched off in View > Plugins");
    orv_gui_button_set_label(ctx, adj.plugin_on, on ? "On" : "Off");
    orv_gui_button_set_toggled(ctx, adj.plugin_on, on ? 1 : 0);
    orv_gui_set_widget_tooltip(ctx, adj.plugin_on, tip);
    orv_gui_set_widget_enabled(ctx, adj.plugin_on, e && edit);
}

void sync_params(ORV_GUI_CTX *ctx, const PLUGIN_ENTRY *e, const EDIT_PLUGIN *instance)
{
    // The descriptor may list more parameters than there are widgets and stored values; those past
    // EDIT_PLUGIN_VALUES are ignored. The layout uses the same limit.
    const int count = e ? std::min(e->plugin->param_count, EDIT_PLUGIN_VALUES) : 0;
    for (int i = 0; i < EDIT_PLUGIN_VALUES; i++) {
        if (i >= count) {
            orv_gui_label_set_text(ctx, adj.plugin_slider_label[i], "");
            continue;
        }
        const VREL_PLUGIN_PARAM &p = e->plugin->params[i];
        // An instance may hold fewer values than the descriptor has parameters, so each value
        // missing from it falls back to the parameter's initial one. The same happens for all of
        // them when there is no instance.
        const double value = instance && i < instance->nb_values ? instance->values[i] : p.initial;
        // Bit i of toggle_params makes parameter i a box instead of a slider: a value of 5 means
        // parameters 0 and 2. place_param tests the same bit, so the widget filled here is the one
        // that gets placed.
        if (e->toggle_params >> i & 1) {
            orv_gui_checkbox_set_label(ctx, adj.plugin_check[i], p.name);
            orv_gui_checkbox_set_checked(ctx, adj.plugin_check[i], value >= 0.5);
            set_tooltip(ctx, adj.plugin_check[i], p.help, p.name);
            continue;
        }
        const int s = adj.plugin_slider[i];
        // The slider is reused from plug-in to plug-in, so the new range goes in before the value,
        // which might lie outside the old one.
        orv_gui_slider_set_range(ctx, s, p.min, p.max);
        // One key step is a hundredth of the range: from 0 to 50 it is 0.5.
        orv_gui_slider_set_key_step(ctx, s, (p.max - p.min) / 100.0);
        orv_gui_slider_set_value(ctx, s, value);
        orv_gui_slider_set_default(ctx, s, p.initial);
        char text[400];
        snprintf(text, sizeof text, "%.*s %.1f", orv_str_utf8_cut(p.name, 40), p.name, value);
        orv_gui_label_set_text(ctx, adj.plugin_slider_label[i], text);
        const char *help = p.help && *p.help ? p.help : p.name;
        snprintf(text, sizeof text, SLIDER_TIP, orv_str_utf8_cut(help, 240), help ? help : "");
        orv_gui_set_widget_tooltip(ctx, s, help ? text : "");
    }
}

void sync_texts(ORV_GUI_CTX *ctx, const PLUGIN_ENTRY *e, const EDIT_PLUGIN *instance)
{
    const int count = e ? std::min(e->plugin->text_count, EDIT_PLUGIN_TEXTS) : 0;
    for (int k = 0; k < EDIT_PLUGIN_TEXTS; k++) {
        if (k >= count) {
            orv_gui_label_set_text(ctx, adj.plugin_text_label[k], "");
            // Only one of the two fields is in use for a text, but which one depends on the
            // plug-in, so both are emptied.
            orv_gui_textarea_set_text(ctx, adj.plugin_text[k], "");
            orv_gui_textarea_set_text(ctx, adj.plugin_multiline[k], "");
            continue;
        }
        const VREL_PLUGIN_TEXT &t = e->plugin->texts[k];
        const int flags = e->text_flags[k];
        // The stored text comes first, then the descriptor's initial one, then an empty string, so
        // that a descriptor without an initial text does not leave a null pointer for the tests of
        // *value below.
        const char *value = instance && k < instance->nb_texts ? instance->texts[k] : t.initial ? t.initial : "";
        const int field = flags & VREL_PLUGIN_TEXT_MULTILINE ? adj.plugin_multiline[k] : adj.plugin_text[k];
        orv_gui_textarea_set_text(ctx, field, value);
        set_tooltip(ctx, field, t.help, t.name);
        char label[128];
        const bool font = flags & VREL_PLUGIN_TEXT_FONT;
        // An empty path is no error: it selects the built-in face. Only a path that is given but
        // cannot be reached gets the notice in its label.
        if (font && *value && !file_exists(value))
            snprintf(label, sizeof label, "%.*s - not found here, DejaVu Sans is used", orv_str_utf8_cut(t.name, 60),
                     t.name);
        else
            snprintf(label, sizeof label, "%.*s", orv_str_utf8_cut(t.name, 60), t.name);
        orv_gui_label_set_text(ctx, adj.plugin_text_label[k], label);
        if (!font)
            continue;
        list_fonts(ctx);
        // Item 0 remains selected for an empty path and also for a path outside the list; in the
        // second case the text field still shows the path itself.
        int item = 0;
        for (int j = 0; *value && j < adj.font_count; j++)
            if (strcmp(adj.fonts[j].path, value) == 0)
                item = j + 1;
        orv_gui_combobox_set_selected(ctx, adj.plugin_font[k], item);
    }
}

void sync_colours(APP_STATE *app, const PLUGIN_ENTRY *e)
{
    ORV_GUI_CTX *ctx = app->gui;
    // A colour can only be picked for the photograph's own settings, and only while there is a
    // photograph to click on.
    const bool can_pick = adj.plugin_target == 0 && ui_develop_params();
    for (int c = 0; c < EDIT_PLUGIN_COLORS; c++) {
        float rgba[4];
        // This fails for a colour the plug-in does not have and also when no plug-in is shown, so
        // e is not null past this point.
        if (!plugin_current_colour(app, c, rgba)) {
            orv_gui_label_set_text(ctx, adj.plugin_colour_label[c], "");
            orv_gui_button_set_label(ctx, adj.plugin_colour_button[c], "");
            continue;
        }
        const VREL_PLUGIN_COLOR &colour = e->colors[c];
        orv_gui_label_set_text(ctx, adj.plugin_colour_label[c], colour.name);
        char hex[16];
        // For optional colours the alpha only tells whether the colour is in the list, so it is
        // left out of the text.
        plugin_colour_hex(rgba, e->colors_optional != 0, hex, sizeof hex);
        orv_gui_button_set_label(ctx, adj.plugin_colour_button[c], hex);
        set_tooltip(ctx, adj.plugin_colour_button[c], colour.help, colour.name);
        // Plug-in, colour and instance must all match; without the instance test, the button would
        // read "Picking" for a second instance while the colour is being picked for the first.
        const bool picking = ui_develop_picking_plugin_colour(e->plugin->id, c) &&
                             ui_develop_picking_plugin_instance() == adj.plugin_instance;
        orv_gui_button_set_label(ctx, adj.plugin_pick[c], picking ? "Picking" : "Pick");
        orv_gui_set_widget_enabled(ctx, adj.plugin_pick[c], can_pick);
    }
    // Colour rows come and go with the colours in use. A new layout is asked for only when the set
    // differs from the one last laid out; adjust_plugins_layout records the set it places, which
    // keeps the two from calling for each other endlessly.
    const int mask = plugin_colours_in_use(app);
    if (mask != adj.plugin_colours_laid && (e || adj.plugin_colours_laid != 0))
        adjust_relayout_wanted(app);
    // One bit for each colour the plug-in has: 3 colours give (1 << 3) - 1 = 7. Once the mask
    // equals it, each colour is in the list and there is none left to add.
    const int all = e ? (1 << std::min(e->color_count, EDIT_PLUGIN_COLORS)) - 1 : 0;
    orv_gui_set_widget_enabled(ctx, adj.plugin_add_colour,
                               e && plugin_target_edit() && e->colors_optional && mask != all);
}

// One callback draws all the swatches and finds its colour by the widget's id. It reads the colour
// afresh at each drawing, so a change needs a redraw but no copying into the widget.
void draw_plugin_swatch(ORV_GUI_WIDGET *widget, ALLEGRO_FONT *, void *user, float x, float y)
{
    const int c = index_in(adj.plugin_swatch, EDIT_PLUGIN_COLORS, widget ? widget->id : -1);
    float rgba[4];
    if (c >= 0 && plugin_current_colour(static_cast<APP_STATE *>(user), c, rgba))
        orv_gui_draw_color_swatch(rgba, x, y, widget->w, widget->h);
}

// The width is given unscaled and multiplied by the panel's scale. The position is left at 0, 0
// because adjust_plugins_layout places the button later. A negative id is passed on for the caller
// to check.
int add_button(APP_STATE *app, const char *label, const char *tip, ORV_GUI_CLICK_CB on_click, float w)
{
    const float s = adj_scale(app);
    const int id =
        orv_gui_add_button(app->gui, adj.window, label, ORV_GUI_BUTTON_ROUNDED, on_click, app, 0, 0, w * s, 22 * s);
    if (id >= 0 && tip)
        orv_gui_set_widget_tooltip(app->gui, id, tip);
    return id;
}

int add_combo(APP_STATE *app, ORV_GUI_CHOICE_CB on_select, const char *tip)
{
    const float s = adj_scale(app);
    const int id = orv_gui_add_combobox(app->gui, adj.window, on_select, app, 0, 0, 100 * s, 22 * s);
    if (id >= 0 && tip)
        orv_gui_set_widget_tooltip(app->gui, id, tip);
    return id;
}

// Returns false so that a build step can log and give up in one statement.
bool fail(const char *why)
{
    orv_log(LOG_ERR, "%s", why);
    return false;
}

bool build_heads(APP_STATE *app)
{
    ORV_GUI_CTX *ctx = app->gui;
    const float s = adj_scale(app);
    adj.plugin_combo = add_combo(app, on_plugin_chosen, TIP_COMBO);
    adj.plugin_on = orv_gui_add_toggle_button(ctx, adj.window, "Off", ORV_GUI_BUTTON_ROUNDED, 0, on_button, app, 0, 0,
                                              60 * s, 22 * s);
    if (adj.plugin_combo < 0 || adj.plugin_on < 0)
        return fail("cannot create the plugin controls");
    adj.plugin_instance_combo = add_combo(app, on_instance_chosen, TIP_INSTANCE);
    adj.plugin_add_instance = add_button(app, "Add another", TIP_ADD, on_instance_button, 100);
    adj.plugin_remove_instance = add_button(app, "Remove", TIP_REMOVE, on_instance_button, 100);
    if (adj.plugin_instance_combo < 0 || adj.plugin_add_instance < 0 || adj.plugin_remove_instance < 0)
        return fail("cannot create the plugin instance controls");
    adj.plugin_target_combo = add_combo(app, on_target_chosen, TIP_TARGET);
    adj.plugin_show_marks =
        orv_gui_add_checkbox(ctx, adj.window, "Show the export's watermarks", 0, on_export_shown, app, 0, 0, 100 * s,
                             22 * s);
    // The order of these items matters: their indices are the values of adj.plugin_target, where 0
    // is the photograph and 1 the export, as plugin_target_edit tests it.
    if (adj.plugin_target_combo < 0 || adj.plugin_show_marks < 0 ||
        orv_gui_combobox_add_item(ctx, adj.plugin_target_combo, "This photograph") < 0 ||
        orv_gui_combobox_add_item(ctx, adj.plugin_target_combo, "The export, every photograph") < 0)
        return fail("cannot create the plugin target controls");
    orv_gui_combobox_set_selected(ctx, adj.plugin_target_combo, 0);
    orv_gui_set_widget_tooltip(ctx, adj.plugin_show_marks, TIP_SHOW);
    return true;
}

// Creates the widgets for the largest plug-in the edit can hold, once. Each parameter gets both a
// slider and a box, and each text both kinds of field, so choosing another plug-in only changes
// what is filled in and placed.
bool build_fields(APP_STATE *app)
{
    ORV_GUI_CTX *ctx = app->gui;
    const float s = adj_scale(app);
    for (int i = 0; i < EDIT_PLUGIN_VALUES; i++) {
        adj.plugin_slider_label[i] = block_label(app, "");
        adj.plugin_slider[i] = orv_gui_add_slider(ctx, adj.window, ORV_GUI_SLIDER_RANGE, on_plugin_slider, app, 0, 0,
                                                  100 * s, 22 * s, 0, 1, 0);
        if (adj.plugin_slider_label[i] < 0 || adj.plugin_slider[i] < 0)
            return fail("cannot create the plugin sliders");
        // The slider's own number is turned off because sync_params writes the value into the
        // label above it.
        orv_gui_slider_set_value_visible(ctx, adj.plugin_slider[i], 0);
        adj.plugin_check[i] = orv_gui_add_checkbox(ctx, adj.window, "", 0, on_plugin_check, app, 0, 0, 100 * s, 22 * s);
        if (adj.plugin_check[i] < 0)
            return fail("cannot create the plugin boxes");
    }
    for (int k = 0; k < EDIT_PLUGIN_TEXTS; k++) {
        adj.plugin_text_label[k] = block_label(app, "");
        // The limit is one less than the stored size, leaving room for the closing zero.
        adj.plugin_text[k] = orv_gui_add_textarea(ctx, adj.window, 0, EDIT_PLUGIN_TEXT_SIZE - 1, on_plugin_text, app,
                                                  0, 0, 100 * s, 22 * s);
        adj.plugin_multiline[k] = orv_gui_add_textarea(ctx, adj.window, 1, EDIT_PLUGIN_TEXT_SIZE - 1, on_plugin_text,
                                                       app, 0, 0, 100 * s, 60 * s);
        adj.plugin_font[k] = add_combo(app, on_plugin_font, TIP_FONT);
        if (adj.plugin_text_label[k] < 0 || adj.plugin_text[k] < 0 || adj.plugin_multiline[k] < 0 ||
            adj.plugin_font[k] < 0)
            return fail("cannot create the plugin text fields");
    }
    for (int c = 0; c < EDIT_PLUGIN_COLORS; c++) {
        adj.plugin_colour_label[c] = block_label(app, "");
        adj.plugin_swatch[c] = orv_gui_add_custom(ctx, adj.window, draw_plugin_swatch, app, 0, 0, 16 * s, 16 * s);
        // Label and tooltip are left empty here because both depend on the colour; sync_colours
        // sets them.
        adj.plugin_colour_button[c] = add_button(app, "", nullptr, on_plugin_colour_button, 100);
        adj.plugin_pick[c] = add_button(app, "Pick", TIP_PICK, on_plugin_colour_button, 60);
        adj.plugin_colour_remove[c] = add_button(app, "Remove", TIP_COLOUR_REMOVE, on_plugin_colour_button, 60);
        if (adj.plugin_colour_label[c] < 0 || adj.plugin_swatch[c] < 0 || adj.plugin_colour_button[c] < 0 ||
            adj.plugin_pick[c] < 0 || adj.plugin_colour_remove[c] < 0)
            return fail("cannot create the plugin colour rows");
    }
    adj.plugin_add_colour = add_button(app, "Add colour", TIP_ADD_COLOUR, on_plugin_colour_button, 120);
    if (adj.plugin_add_colour < 0)
        return fail("cannot create the plugin colour rows");
    return true;
}

} // namespace

// Only appends, so a combo that already has items must be cleared before it is filled again. The
// selection goes back to the first item.
void adjust_fill_plugin_combo(ORV_GUI_CTX *ctx)
{
    int added = 0;
    for (int i = 0; i < plugin_host_count(); i++) {
        const PLUGIN_ENTRY *e = plugin_host_at(i);
        // plugin_shown applies the same conditions when it looks up the chosen name; change them
        // in both places, or an item could be offered that leads to no plug-in.
        if (e && e->usable && e->plugin && plugin_host_entry_enabled(e))
            added += orv_gui_combobox_add_item(ctx, adj.plugin_combo, e->plugin->name) >= 0;
    }
    // A placeholder keeps the combo from being empty. plugin_shown finds no usable entry for it
    // and returns null, which the sync and the layout take as nothing to show.
    if (added == 0)
        orv_gui_combobox_add_item(ctx, adj.plugin_combo, "No plugins");
    orv_gui_combobox_set_selected(ctx, adj.plugin_combo, 0);
}

namespace {

/* Every widget of the block, for hiding those a layout does not place. */
template <typename F> void each_widget(F f)
{
    // A new widget has to be listed here as well: this is what makes it a member of the section
    // and what hides it before each layout.
    for (int w : {adj.plugin_combo, adj.plugin_on, adj.plugin_instance_combo, adj.plugin_add_instance,
                  adj.plugin_remove_instance, adj.plugin_target_combo, adj.plugin_show_marks, adj.plugin_add_colour})
        f(w);
    for (int i = 0; i < EDIT_PLUGIN_VALUES; i++)
        for (int w : {adj.plugin_slider_label[i], adj.plugin_slider[i], adj.plugin_check[i]})
            f(w);
    for (int k = 0; k < EDIT_PLUGIN_TEXTS; k++)
        for (int w : {adj.plugin_text_label[k], adj.plugin_text[k], adj.plugin_multiline[k], adj.plugin_font[k]})
            f(w);
    for (int c = 0; c < EDIT_PLUGIN_COLORS; c++)
        for (int w : {adj.plugin_colour_label[c], adj.plugin_swatch[c], adj.plugin_colour_button[c],
                      adj.plugin_pick[c], adj.plugin_colour_remove[c]})
            f(w);
}

// Places parameter i as a box or as a slider under its label, and returns the offset at which the
// next row starts.
float place_param(APP_STATE *app, const BLOCK_METRICS &m, const PLUGIN_ENTRY *e, int i, float o)
{
    if (e->toggle_params >> i & 1) {
        block_place(app, SEC_PLUGINS, adj.plugin_check[i], m.M, o, m.CW, m.R);
        return o + m.R + m.G;
    }
    return block_row(app, m, SEC_PLUGINS, adj.plugin_slider_label[i], adj.plugin_slider[i], o);
}

} // namespace

int plugin_max_instances(const PLUGIN_ENTRY *e)
{
    return e && e->max_instances > 1 ? e->max_instances : 1;
}

// Finds the entry by the text of the selected item, not by its index, because the combo leaves out
// entries that are unusable or switched off: item 1 may be the host's entry 3. Null means that
// nothing is selected or nothing matches.
const PLUGIN_ENTRY *plugin_shown(APP_STATE *app)
{
    if (!app || !app->gui || adj.plugin_combo < 0)
        return nullptr;
    const int selected = orv_gui_combobox_get_selected(app->gui, adj.plugin_combo);
    const char *text = selected >= 0 ? orv_gui_combobox_get_item_text(app->gui, adj.plugin_combo, selected) : nullptr;
    if (!text || !*text)
        return nullptr;
    for (int i = 0; i < plugin_host_count(); i++) {
        const PLUGIN_ENTRY *e = plugin_host_at(i);
        if (e && e->usable && e->plugin && plugin_host_entry_enabled(e) && strcmp(e->plugin->name, text) == 0)
            return e;
    }
    return nullptr;
}

// Gives the edit that the section shows. For the photograph this can be null, when none is open;
// for the export it is a scratch edit holding only the marks, so the rest of the code can read
// both alike.
const EDIT_PARAMS *plugin_target_edit(void)
{
    if (adj.plugin_target != 1)
        return ui_develop_params();
    edit_params_defaults(&export_marks_edit);
    int skip_own = 0;
    // A negative result is turned into an empty list, since the count is used as a loop bound.
    export_marks_edit.nb_plugins = std::max(0, ui_export_marks(export_marks_edit.plugins, EXPORT_MAX_MARKS, &skip_own));
    return &export_marks_edit;
}

int plugin_count_of(const EDIT_PARAMS *edit, const char *id)
{
    int n = 0;
    for (int i = 0; edit && i < edit->nb_plugins; i++)
        n += strcmp(edit->plugins[i].id, id) == 0;
    return n;
}

// Finds the n-th entry with this id, counting from 0, and returns its place among all plug-ins. n
// goes down only on a match: in the list A, B, A, asking for A with n = 1 passes index 0, skips B
// and returns 2. A null edit or too few matches give -1.
int plugin_nth(const EDIT_PARAMS *edit, const char *id, int n)
{
    for (int i = 0; edit && i < edit->nb_plugins; i++)
        if (strcmp(edit->plugins[i].id, id) == 0 && n-- == 0)
            return i;
    return -1;
}

// Returns 1 and fills rgba, or returns 0 and leaves it untouched when the shown plug-in has no
// colour c.
int plugin_current_colour(APP_STATE *app, int c, float rgba[4])
{
    const PLUGIN_ENTRY *e = plugin_shown(app);
    if (!e || c < 0 || c >= std::min(e->color_count, EDIT_PLUGIN_COLORS))
        return 0;
    const EDIT_PARAMS *edit = plugin_target_edit();
    const int at = e ? plugin_nth(edit, e->plugin->id, adj.plugin_instance) : -1;
    // An instance may store fewer colours than the descriptor has, or may not exist yet; the
    // descriptor's own colour stands in then.
    const float *from = at >= 0 && c < edit->plugins[at].nb_colors ? edit->plugins[at].colors[c] : e->colors[c].rgba;
    memcpy(rgba, from, 4 * sizeof(float));
    return 1;
}

// Bit c is set when colour c is to have a row. Fixed colours always count; optional ones count
// only with an alpha above 0. Three optional colours with alphas 1, 0 and 1 give 5.
int plugin_colours_in_use(APP_STATE *app)
{
    const PLUGIN_ENTRY *e = plugin_shown(app);
    int mask = 0;
    for (int c = 0; e && c < std::min(e->color_count, EDIT_PLUGIN_COLORS); c++) {
        float rgba[4];
        if (plugin_current_colour(app, c, rgba) && (!e->colors_optional || rgba[3] > 0))
            mask |= 1 << c;
    }
    return mask;
}

void plugin_colour_hex(const float rgba[4], bool no_alpha, char *out, size_t size)
{
    int v[4];
    // Clamping keeps each channel within two hex digits. The result is rounded, not cut off: 0.5
    // becomes 127.5, then 128, which prints as 80.
    for (int i = 0; i < 4; i++)
        v[i] = (int)lroundf(std::clamp(rgba[i], 0.0f, 1.0f) * 255.0f);
    if (no_alpha)
        snprintf(out, size, "#%02X%02X%02X", v[0], v[1], v[2]);
    else
        snprintf(out, size, "#%02X%02X%02X%02X", v[0], v[1], v[2], v[3]);
}

void sync_plugins(APP_STATE *app)
{
    if (!app || !app->gui || adj.plugin_combo < 0)
        return;
    ORV_GUI_CTX *ctx = app->gui;
    // The earlier value is kept and put back at the end instead of 0, so that a sync called from
    // within another one does not end the outer one's guard.
    const int was_syncing = adj.syncing;
    adj.syncing = 1;
    const EDIT_PARAMS *edit = plugin_target_edit();
    const PLUGIN_ENTRY *e = plugin_shown(app);
    const bool present = e && edit;
    const int count = present ? plugin_count_of(edit, e->plugin->id) : 0;
    // Brings the instance index back into range before anything reads it, the colour helpers
    // included. With index 2 and only 2 instances left it becomes 1; without a plug-in or an edit
    // it becomes 0.
    if (!present)
        adj.plugin_instance = 0;
    else if (adj.plugin_instance > 0 && adj.plugin_instance >= count)
        adj.plugin_instance = std::max(0, count - 1);
    // No entry at this index leaves instance null, and the steps below then show the descriptor's
    // starting settings.
    const int at = present ? plugin_nth(edit, e->plugin->id, adj.plugin_instance) : -1;
    const EDIT_PLUGIN *instance = at >= 0 ? &edit->plugins[at] : nullptr;
    orv_gui_combobox_set_selected(ctx, adj.plugin_target_combo, adj.plugin_target);
    orv_gui_checkbox_set_checked(ctx, adj.plugin_show_marks, ui_develop_export_marks_shown());
    sync_instances(ctx, e, edit, count);
    sync_on_off(ctx, e, edit, instance);
    sync_params(ctx, e, instance);
    sync_texts(ctx, e, instance);
    sync_colours(app, e);
    adj.syncing = was_syncing;
    orv_gui_mark_dirty(ctx);
}

// The combo must be filled after the widgets exist and before the sync, which reads the shown
// plug-in from its selection. Returns 0, or -1 if a widget could not be made.
int adjust_plugins_build(APP_STATE *app)
{
    if (!build_heads(app) || !build_fields(app))
        return -1;
    adjust_fill_plugin_combo(app->gui);
    adj.plugin_instance = 0;
    adj.plugin_target = 0;
    sync_plugins(app);
    return 0;
}

void adjust_plugins_members(void)
{
    each_widget([](int w) { block_member(SEC_PLUGINS, w); });
}

float adjust_plugins_layout(APP_STATE *app, float o)
{
    if (adj.plugin_combo < 0 || !adj.sections)
        return o;
    // All widgets are hidden first, so that whatever the shown plug-in does not use stays out of
    // sight without being named below.
    each_widget([](int w) { block_hide(SEC_PLUGINS, w); });
    const BLOCK_METRICS m = block_metrics(app);
    block_place(app, SEC_PLUGINS, adj.plugin_combo, m.M, o, m.CW, m.R);
    o += m.R + m.G;
    block_place(app, SEC_PLUGINS, adj.plugin_on, m.M, o, 60 * m.s, m.R);
    o += m.R + m.G;
    const PLUGIN_ENTRY *e = plugin_shown(app);
    // Recorded before the early return, so that with no plug-in shown the mask of 0 is noted too
    // and sync_colours does not ask for yet another layout.
    adj.plugin_colours_laid = plugin_colours_in_use(app);
    if (!e)
        return o;
    const VREL_PLUGIN *d = e->plugin;
    // Only a plug-in of the output stage can also serve as an export mark, so the choice of target
    // and the box to show the marks appear for that stage alone.
    if (d->stage == VREL_PLUGIN_STAGE_OUTPUT) {
        block_place(app, SEC_PLUGINS, adj.plugin_target_combo, m.M, o, m.CW, m.R);
        block_place(app, SEC_PLUGINS, adj.plugin_show_marks, m.M, o + m.R + m.G, m.CW, m.R);
        o += 2 * (m.R + m.G);
    }
    if (plugin_max_instances(e) > 1) {
        block_place(app, SEC_PLUGINS, adj.plugin_instance_combo, m.M, o, m.CW, m.R);
        o += m.R + m.G;
        block_place(app, SEC_PLUGINS, adj.plugin_add_instance, m.M, o, m.H2, m.R);
        block_place(app, SEC_PLUGINS, adj.plugin_remove_instance, m.M + m.H2 + m.G, o, m.H2, m.R);
        o += m.R + m.G;
    }
    for (int k = 0; k < std::min(d->text_count, EDIT_PLUGIN_TEXTS); k++) {
        block_place(app, SEC_PLUGINS, adj.plugin_text_label[k], m.M, o, m.CW, m.L);
        o += m.L;
        if (e->text_flags[k] & VREL_PLUGIN_TEXT_FONT) {
            block_place(app, SEC_PLUGINS, adj.plugin_font[k], m.M, o, m.CW, m.R);
            o += m.R + m.G;
        }
        const bool multi = e->text_flags[k] & VREL_PLUGIN_TEXT_MULTILINE;
        const float h = multi ? 60 * m.s : m.R;
        block_place(app, SEC_PLUGINS, multi ? adj.plugin_multiline[k] : adj.plugin_text[k], m.M, o, m.CW, h);
        o += h + m.G;
    }
    // Collects the parameters that belong to a colour. They are placed under that colour's row,
    // and the last loop skips them so that none is placed twice.
    uint32_t paired = 0;
    const int colours = std::min(e->color_count, EDIT_PLUGIN_COLORS);
    for (int c = 0; c < colours; c++) {
        const int param = e->color_params ? e->color_params[c] : -1;
        const bool has_param = param >= 0 && param < std::min(d->param_count, EDIT_PLUGIN_VALUES);
        // Marked even if the colour has no row at the moment: its parameter then stays hidden with
        // it instead of turning up among the general ones at the bottom.
        if (has_param)
            paired |= 1u << param;
        if (!(adj.plugin_colours_laid >> c & 1))
            continue;
        block_place(app, SEC_PLUGINS, adj.plugin_colour_label[c], m.M, o, m.CW, m.L);
        o += m.L;
        const float pick_w = 64 * m.s, remove_w = e->colors_optional ? 72 * m.s : 0;
        const float swatch = e->colors_optional ? m.R : 1.5f * m.R;
        float x = m.M;
        block_place(app, SEC_PLUGINS, adj.plugin_swatch[c], x, o, swatch, m.R);
        x += swatch + m.G;
        // The button with the hex text takes what the rest of the row leaves. With CW 300, R 22, G
        // 4 and a scale of 1, an optional colour gives 300 - 26 - 64 - 4 - 76 = 130. The floor of
        // 1 keeps the width positive in a very narrow panel.
        const float button_w = std::max(1.0f, m.CW - (x - m.M) - pick_w - m.G - (remove_w > 0 ? remove_w + m.G : 0));
        block_place(app, SEC_PLUGINS, adj.plugin_colour_button[c], x, o, button_w, m.R);
        x += button_w + m.G;
        block_place(app, SEC_PLUGINS, adj.plugin_pick[c], x, o, pick_w, m.R);
        if (remove_w > 0)
            block_place(app, SEC_PLUGINS, adj.plugin_colour_remove[c], x + pick_w + m.G, o, remove_w, m.R);
        o += m.R + m.G;
        if (has_param)
            o = place_param(app, m, e, param, o);
    }
    // Placed even when no colour is in the list, since it is then the way to get a first one.
    if (e->colors_optional) {
        block_place(app, SEC_PLUGINS, adj.plugin_add_colour, m.M, o, 120 * m.s, m.R);
        o += m.R + m.G;
    }
    for (int i = 0; i < std::min(d->param_count, EDIT_PLUGIN_VALUES); i++)
        if (!(paired >> i & 1))
            o = place_param(app, m, e, i, o);
    return o;
}

void adjust_plugins_sync(APP_STATE *app)
{
    sync_plugins(app);
}

// Looks up a widget id by number for callers outside C++. Kinds 10 to 25 are the sliders, so 12
// gives slider 2; the colour kinds reach the first row only. Unknown kinds, and calls made before
// the panel is built, give -1.
extern "C" int ui_adjust_plugin_widget(int kind)
{
    if (!adj.built)
        return -1;
    // The range covers sixteen sliders, so plugin_slider must have at least that many entries; it
    // has to be narrowed if EDIT_PLUGIN_VALUES is ever made smaller than that.
    if (kind >= 10 && kind <= 25)
        return adj.plugin_slider[kind - 10];
    switch (kind) {
    case 0:
        return adj.plugin_combo;
    case 1:
        return adj.plugin_on;
    case 2:
        return adj.plugin_add_colour;
    case 3:
        return adj.plugin_colour_remove[0];
    case 4:
        return adj.plugin_pick[0];
    default:
        return -1;
    }
}

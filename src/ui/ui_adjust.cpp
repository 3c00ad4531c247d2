/* The adjustment panel's build and layout: one fixed window holding a
   section list of fifteen sections, each a run of members placed from its
   section's top, and the Undo, Redo and Reset strip under it. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "app/app_settings.h"
#include "orv_gui_text.h"
#include "orv_log.h"
#include "orv_str.h"
#include "ui/ui_adjust_plugins.h"
#include "ui/ui_adjust_private.h"
#include "ui/ui_develop.h"
#include "ui/ui_tool_window.h"

// Creates the adjustment panel's widgets once, hands them to a section list and places them
// whenever the panel receives a rectangle. adj holds the widget ids and the panel's state, shared
// with the adjust_* functions that build and place their own blocks. Widgets have to exist before
// build_sections registers them, and adj.built opens most of the public calls only after that.
// Folding or rearranging sections changes the section list and asks for a relayout, while the
// placing itself happens in ui_adjust_set_rect. Open sections are kept as a bit mask and their
// order as a list of keys, both in the settings.
ADJ_PANEL adj;

namespace {

// The title is what the header shows; the key is the name used in the saved section order, so
// changing a key makes an old setting lose that section's place.
struct Section {
    const char *title;
    const char *key;
};

// The position here is the section's number everywhere: it must match the SEC_ constants and is
// the bit used in panel_sections and panel_hidden. Moving an entry would give saved masks another
// meaning. Keys must not contain a comma, which separates them in the saved order.
const Section section_defs[ADJ_SECTIONS] = {
    {"Basic", "basic"},       {"Curve", "curve"},     {"Colour", "colour"},   {"Mixer", "mixer"},
    {"Detail", "detail"},     {"Optics", "optics"},   {"Local", "local"},     {"Regions", "regions"},
    {"Presets", "presets"},   {"Info", "info"},       {"Plugins", "plugins"}, {"Tone equaliser", "toneeq"},
    {"History", "history"},   {"Wavelets", "wavelets"}, {"Stretch", "stretch"},
};

const char *const TIP_PLANETARY = "Set the wavelets a stack of the Moon or a planet starts from: the finest layers "
                                  "boosted and denoised, the coarse ones little. One undo step; every slider "
                                  "adjusts it after";
const char *const TIP_STRETCH_AUTO = "Set the stretch from the picture: each channel's black just under its sky, "
                                     "which takes a tint off, and the stretch that lifts the sky to a quarter of "
                                     "white. One undo step";
const char *const TIP_TONE = "How the light the sensor recorded becomes the picture, for a RAW file. The base "
                             "curve looks like the camera's own JPEG. Sigmoid is the same in the middle and "
                             "never clips white. Filmic is flatter and keeps five stops over middle grey and ten "
                             "under, for a scene with more light than a picture can hold. All three put middle "
                             "grey in the same place.";
const char *const TIP_HIGHLIGHT = "What becomes of a colour the sensor could not hold. Rebuilt, it is estimated "
                                  "from the other two and from the colour around the blown area, so a sky or a "
                                  "skin tone keeps its colour; lower the exposure or move Highlights left to see "
                                  "it. White caps every colour at the first to clip, as a blown area was shown "
                                  "before.";
// The build and ui_adjust_min_width both count three entries in this array and the next, so adding
// one means changing those counts too.
const char *const tones[3] = {"Tone: base curve", "Tone: sigmoid", "Tone: filmic"};
const char *const highlights[3] = {"Clipped colors: rebuild (inpaint opposed)", "Clipped colors: white (off)",
                                   "Clipped colors: rebuild (colour propagation)"};
const char *const NUDGE_TIP = "Double click to put it back. Arrow keys and the wheel nudge it; how far is in View > "
                              "Settings.";

// Always returns -1, so a builder can log and give up in one statement.
int fail(const char *message)
{
    orv_log(LOG_ERR, "%s", message);
    return -1;
}

// Makes a combobox with its first entry selected, or returns -1 when the box or any entry fails.
// The rectangle only fills in until the layout sets the real one.
int combo(APP_STATE *app, ORV_GUI_CHOICE_CB on_pick, const char *const *items, int n, const char *tip)
{
    float s = adj_scale(app);
    int id = orv_gui_add_combobox(app->gui, adj.window, on_pick, app, 0, 0, 100 * s, 22 * s);
    if (id < 0)
        return -1;
    for (int i = 0; i < n; i++)
        if (orv_gui_combobox_add_item(app->gui, id, items[i]) < 0)
            return -1;
    orv_gui_combobox_set_selected(app->gui, id, 0);
    orv_gui_set_widget_tooltip(app->gui, id, tip);
    return id;
}

// Makes one label and one slider for each entry of row_defs, with the same index, so a row number
// finds its definition and both widgets.
int build_rows(APP_STATE *app)
{
    float s = adj_scale(app);
    for (int row = 0; row < ADJ_ROWS; row++) {
        const ADJ_ROW *r = &row_defs[row];
        adj.slider_label[row] = orv_gui_add_label(app->gui, adj.window, r->label, ORV_GUI_ALIGN_LEFT, 0, 0, 100 * s,
                                                  18 * s);
        adj.slider[row] = orv_gui_add_slider(app->gui, adj.window, ORV_GUI_SLIDER_RANGE, on_slider, app, 0, 0,
                                             100 * s, 22 * s, r->min, r->max, r->min);
        if (adj.slider_label[row] < 0 || adj.slider[row] < 0)
            return fail("cannot create the adjustment sliders");
        orv_gui_slider_set_value_visible(app->gui, adj.slider[row], 0);
        char tip[400];
        // The row's own text is limited to 240 bytes so that the shared note after it always fits
        // in the 400.
        snprintf(tip, sizeof tip, "%.*s\n\n%s", orv_str_utf8_cut(r->tooltip, 240), r->tooltip, NUDGE_TIP);
        orv_gui_set_widget_tooltip(app->gui, adj.slider[row], tip);
    }
    return 0;
}

// Does not stop at a button that fails: its id stays negative, and ui_adjust_build checks them all
// later.
int build_buttons(APP_STATE *app)
{
    float s = adj_scale(app);
    for (int i = 0; i < ADJ_BUTTONS; i++) {
        // Buttons numbered below BTN_AUTO_EXPOSURE belong to the window passed in as row_window,
        // the rest to the panel's own, so the order of the BTN_ constants decides where a button
        // lives.
        int window = i < BTN_AUTO_EXPOSURE ? adj.row_window : adj.window;
        bool toggle = i == BTN_COMPARE || i == BTN_AUTO_EXPOSURE || i == BTN_AUTO_ADJUST || i == BTN_AI_AUTO;
        // The compare button starts with the label for the current split state; the remainder
        // keeps the index within three labels.
        const char *label = i == BTN_COMPARE ? compare_labels[ui_develop_split() % 3] : button_defs[i].label;
        adj.button[i] = toggle ? orv_gui_add_toggle_button(app->gui, window, label, ORV_GUI_BUTTON_ROUNDED, 0,
                                                           on_button, app, 0, 0, 60 * s, 22 * s)
                               : orv_gui_add_button(app->gui, window, label, ORV_GUI_BUTTON_ROUNDED, on_button, app, 0,
                                                    0, 60 * s, 22 * s);
        if (adj.button[i] >= 0)
            orv_gui_set_widget_tooltip(app->gui, adj.button[i], button_defs[i].tooltip);
    }
    adj.auto_flags_shown = (unsigned)-1;
    return 0;
}

} // namespace

// Negative ids are passed over, so optional widgets can be listed without a test. A widget the
// section refuses is logged, and the build goes on.
void add_member(int section, int widget)
{
    if (widget < 0)
        return;
    if (orv_gui_sectionlist_add_widget(adj.sections, section, widget) < 0)
        orv_log(LOG_ERR, "the %s section could not take widget %d", section_defs[section].title, widget);
}

namespace {

// Adds a row's label and slider, with the extra controls that sit between rows: the tone menu
// before the contrast row, the highlight menu after the temperature row, and the four wheels
// before the shadows luminance row. layout_basic puts the two menus in the same places.
void add_row(int row)
{
    if (row == ROW_TONE_CONTRAST)
        add_member(SEC_BASIC, adj.tone_mapper_combo);
    if (row == ROW_SHADOWS_LUM)
        for (int k = 0; k < 4; k++) {
            add_member(SEC_COLOUR, adj.wheel_label[k]);
            add_member(SEC_COLOUR, adj.wheel[k]);
        }
    add_member(row_defs[row].section, adj.slider_label[row]);
    add_member(row_defs[row].section, adj.slider[row]);
    if (row == ROW_TEMP)
        add_member(SEC_BASIC, adj.highlight_combo);
}

/* Every widget of the panel that exists, in its section's order. */
void add_members(void)
{
    add_member(SEC_WAVELETS, adj.planetary);
    add_member(SEC_STRETCH, adj.stretch_auto);
    add_member(SEC_COLOUR, adj.dcp_combo);
    add_member(SEC_COLOUR, adj.dcp_look);
    add_member(SEC_COLOUR, adj.dcp_curve);
    add_member(SEC_OPTICS, adj.lens_combo);
    add_member(SEC_OPTICS, adj.lens_label);
    for (int row = 0; row < ADJ_ROWS; row++)
        add_row(row);
    for (int i : {BTN_AUTO_ADJUST, BTN_AI_AUTO, BTN_AUTO_EXPOSURE, BTN_PICK_WHITE})
        add_member(SEC_BASIC, adj.button[i]);
    add_member(SEC_OPTICS, adj.lens_name);
    add_member(SEC_OPTICS, adj.lens_save);
    for (int id : {adj.denoise_model, adj.denoise_label, adj.denoise_strength, adj.denoise_preview})
        add_member(SEC_DETAIL, id);
    for (int id : adj.exif_label)
        add_member(SEC_INFO, id);
    add_member(SEC_INFO, adj.all_tags);
    for (int id : adj.info_field)
        add_member(SEC_INFO, id);
    add_member(SEC_PRESETS, adj.preset_combo);
    add_member(SEC_PRESETS, adj.preset_name);
    add_member(SEC_PRESETS, adj.preset_save);
    adjust_history_members();
    adjust_local_members();
    adjust_colour_members();
    adjust_plugins_members();
}

// Runs after all other builders, because add_members can only take widgets that already have an
// id.
int build_sections(APP_STATE *app)
{
    float s = adj_scale(app);
    adj.sections = orv_gui_sectionlist_create(app->gui, adj.window, on_section_toggle, app, 0, 0, 100 * s, 22 * s,
                                              4 * s);
    if (!adj.sections)
        return fail("cannot create the panel's section list");
    // The list wants a folded flag, the reverse of the open bit: a mask of 5 opens Basic and
    // Colour and folds the rest.
    for (int i = 0; i < ADJ_SECTIONS; i++)
        if (orv_gui_sectionlist_add_section(adj.sections, section_defs[i].title, !(adj.open_sections >> i & 1), 0) <
            0) {
            orv_log(LOG_ERR, "cannot add the %s section", section_defs[i].title);
            return -1;
        }
    add_members();
    return 0;
}

} // namespace

// Works out the scaled sizes for a panel of width w. At scale 1 and a width of 300, CW is 300 - 16
// - 14 = 270, H2 is 133 and right is 145, so the right half ends at 278, where a full-width
// control ends too.
Metrics metrics_for(const APP_STATE *app, float w)
{
    Metrics m;
    m.s = adj_scale(app);
    m.M = 8 * m.s, m.G = 4 * m.s, m.R = 22 * m.s, m.L = 18 * m.s;
    // The 14 pixels are not scaled. The lower limit of 1 keeps a very narrow panel from producing
    // negative widths.
    m.CW = fmaxf(1, w - 2 * m.M - 14);
    m.H2 = (m.CW - m.G) / 2;
    m.right = m.M + (m.CW + m.G) / 2;
    return m;
}

// Sets x and size on the widget, but passes the vertical position to the section list as an offset
// from the section's top. That is why y is 0 here.
void place(ORV_GUI_CTX *ctx, int section, int widget, float x, float offset, float w, float h)
{
    if (widget < 0)
        return;
    orv_gui_widget_set_rect(ctx, widget, x, 0, w, h);
    orv_gui_sectionlist_set_widget_offset(adj.sections, section, widget, offset);
}

/* A row's label and slider from an offset, or hidden; the offset after it. */
float place_row(ORV_GUI_CTX *ctx, const Metrics &m, int row, float o, bool shown)
{
    int section = row_defs[row].section;
    // The hidden state is set on every pass in both directions, so a row comes back as soon as it
    // applies again.
    orv_gui_sectionlist_set_widget_hidden(adj.sections, section, adj.slider_label[row], !shown);
    orv_gui_sectionlist_set_widget_hidden(adj.sections, section, adj.slider[row], !shown);
    if (!shown)
        return o;
    place(ctx, section, adj.slider_label[row], m.M, o, m.CW, m.L);
    place(ctx, section, adj.slider[row], m.M, o + m.L, m.CW, m.R);
    // At scale 1 a shown row takes 18 + 22 + 4 = 44, while a hidden one returns o unchanged and
    // leaves no gap.
    return o + m.L + m.R + m.G;
}

namespace {

// Stacks the section's rows in table order and returns the offset under the last, where the caller
// can put what follows. A section without rows returns o as given.
float place_rows(ORV_GUI_CTX *ctx, const Metrics &m, int section, float o)
{
    for (int row = 0; row < ADJ_ROWS; row++)
        if (row_defs[row].section == section)
            o = place_row(ctx, m, row, o, true);
    return o;
}

void layout_basic(ORV_GUI_CTX *ctx, const Metrics &m)
{
    const EDIT_PARAMS *edit = ui_develop_params();
    // Remembers which tone mapper this layout was made for, or -1 with no photograph open, since
    // the visible rows depend on it.
    adj.layout_tone_mapper = edit ? edit->tone_mapper : -1;
    float o = 0;
    for (int row = 0; row < ADJ_ROWS; row++) {
        if (row_defs[row].section != SEC_BASIC)
            continue;
        if (row == ROW_TONE_CONTRAST) {
            // Placed before the contrast row is tested, so the tone menu stays visible when that
            // row is hidden.
            place(ctx, SEC_BASIC, adj.tone_mapper_combo, m.M, o, m.CW, m.R);
            o += m.R + m.G;
        }
        bool shown = edit && row_applies(edit, row);
        // Only the contrast row and the two filmic rows can be hidden; with no photograph open all
        // three are. Every other row is shown whatever row_applies says.
        if (row != ROW_TONE_CONTRAST && row != ROW_FILMIC_WHITE && row != ROW_FILMIC_BLACK)
            shown = true;
        o = place_row(ctx, m, row, o, shown);
        if (row == ROW_TEMP) {
            place(ctx, SEC_BASIC, adj.highlight_combo, m.M, o, m.CW, m.R);
            o += m.R + m.G;
        }
    }
    place(ctx, SEC_BASIC, adj.button[BTN_AUTO_ADJUST], m.M, o, m.H2, m.R);
    place(ctx, SEC_BASIC, adj.button[BTN_AI_AUTO], m.right, o, m.H2, m.R);
    o += m.R + m.G;
    place(ctx, SEC_BASIC, adj.button[BTN_AUTO_EXPOSURE], m.M, o, m.H2, m.R);
    place(ctx, SEC_BASIC, adj.button[BTN_PICK_WHITE], m.right, o, m.H2, m.R);
}

// Lays out each section from its own zero. Where a section has several blocks, each call returns
// the offset at which the next one starts, so the nesting of the calls is the order on screen.
void layout_sections(APP_STATE *app, const Metrics &m)
{
    ORV_GUI_CTX *ctx = app->gui;
    layout_basic(ctx, m);
    adjust_curve_layout(app, 0);
    adjust_colour_layout(app, adjust_lens_layout(app, 0)); // after the camera profile line
    place_rows(ctx, m, SEC_MIXER, 0);
    // The denoise block follows the Detail rows with one extra gap.
    adjust_denoise_layout(app, place_rows(ctx, m, SEC_DETAIL, 0) + m.G);
    place_rows(ctx, m, SEC_TONEEQ, 0);
    place(ctx, SEC_WAVELETS, adj.planetary, m.M, 0, m.CW, m.R);
    place_rows(ctx, m, SEC_WAVELETS, m.R + m.G);
    place(ctx, SEC_STRETCH, adj.stretch_auto, m.M, 0, m.CW, m.R);
    place_rows(ctx, m, SEC_STRETCH, m.R + m.G);
    // The optics block is laid out in two passes: the inner call places what stands above the
    // sliders and returns where they start, the outer one places the rest under them.
    adjust_optics_layout(app, place_rows(ctx, m, SEC_OPTICS, adjust_optics_layout(app, 0, 1)), 0);
    adjust_local_layout(app, 0);
    adjust_region_hsl_layout(app, adjust_regions_layout(app, 0));
    adjust_presets_layout(app, 0);
    adjust_info_layout(app, 0);
    adjust_plugins_layout(app, 0);
    adjust_history_layout(app, 0);
}

/* Folds or unfolds one section by the rules a header click follows, but
   without saving. */
void set_section_open(int i, bool open)
{
    if (open)
        adj.open_sections |= 1u << i;
    else
        adj.open_sections &= ~(1u << i);
    orv_gui_sectionlist_set_folded(adj.sections, i, !open);
}

} // namespace

float adj_scale(const APP_STATE *app)
{
    return ui_tool_scale(app);
}

// Only raises the flag and marks the interface dirty; nothing moves here. The flag is set even
// when there is no interface yet.
void adjust_relayout_wanted(APP_STATE *app)
{
    if (!app)
        return;
    app->relayout = 1;
    if (app->gui)
        orv_gui_mark_dirty(app->gui);
}

// Called for a header click and also directly by ui_adjust_set_open_sections. Updates the mask,
// saves it, and brings the sections that depend on being open up to date.
void on_section_toggle(int section, int folded, void *user)
{
    APP_STATE *app = (APP_STATE *)user;
    if (section < 0 || section >= ADJ_SECTIONS || !app)
        return;
    if (folded)
        adj.open_sections &= ~(1u << section);
    else
        adj.open_sections |= 1u << section;
    app->settings.panel_sections = (int32_t)adj.open_sections;
    // A failed save is only logged: the section stays as the user set it for this run.
    if (app_settings_save(&app->settings) != 0)
        orv_log(LOG_WARNING, "the folded sections could not be saved");
    // The Info section is filled when it opens, so it need not be kept current while folded.
    if (section == SEC_INFO && !folded)
        adjust_info_sync(app);
    // These two sections are told of both opening and folding, unlike Info.
    if (section == SEC_LOCAL || section == SEC_REGIONS)
        adjust_local_section(app, section, !folded);
    adjust_relayout_wanted(app);
}

// Builds everything once and returns -1 on the first failure, leaving adj.built at 0 so that the
// calls that test it stay idle. row_window is the window that holds the buttons numbered below
// BTN_AUTO_EXPOSURE.
extern "C" int ui_adjust_build(APP_STATE *app, int row_window)
{
    if (!app || !app->gui)
        return -1;
    if (adj.built) {
        orv_log(LOG_ERR, "ui_adjust_build called twice");
        return -1;
    }
    memset(&adj, 0xff, sizeof adj); // every widget id -1 until made
    // The fill above also reaches counts, flags, texts and pointers, for which all bits set is
    // wrong, so they are cleared by hand from here on. A new field that is not a widget id needs
    // the same.
    adj.built = 0;
    adj.sections = nullptr;
    adj.fonts = nullptr;
    adj.font_count = adj.fonts_listed = adj.plugin_colours_laid = adj.taken_shown = 0;
    adj.denoise_count = adj.dcp_count = adj.region_layout = adj.layers_listed = adj.regions_listed = 0;
    adj.pick_plugin_id[0] = 0;
    adj.history_cached = adj.history_serial = adj.history_depth = 0;
    memset(adj.history_text, 0, sizeof adj.history_text);
    memset(adj.history_hash, 0, sizeof adj.history_hash);
    adj.snapshot_key[0] = 0;
    memset(adj.button_rect, 0, sizeof adj.button_rect);
    memset(adj.panel_rect, 0, sizeof adj.panel_rect);
    adj.buttons_shown = adj.syncing = adj.visible = adj.acting_on_open = 0;
    adj.row_window = row_window;
    // Taken from the settings before build_sections, which reads the mask to decide which sections
    // start folded.
    adj.open_sections = (unsigned)app->settings.panel_sections;
    ORV_GUI_CTX *ctx = app->gui;
    float s = adj_scale(app);

    adj.window = orv_gui_add_window(ctx, "adjust", 0, 0, 100, 100);
    if (adj.window < 0)
        return fail("cannot create the adjustment panel's window");
    orv_gui_window_set_flags(ctx, adj.window, 2256);
    orv_gui_window_set_zorder(ctx, adj.window, ORV_GUI_ZORDER_FIXED, 1);
    if (build_rows(app) != 0)
        return -1;
    if (adjust_colour_build(app) != 0)
        return -1;
    // The result is not needed, as the loop over adj.button further down catches any button that
    // failed.
    build_buttons(app);
    if (adjust_presets_build(app) != 0)
        return -1;
    adj.planetary = orv_gui_add_button(ctx, adj.window, "Planetary", ORV_GUI_BUTTON_ROUNDED, on_button, app, 0, 0,
                                       100 * s, 22 * s);
    adj.stretch_auto = orv_gui_add_button(ctx, adj.window, "Auto", ORV_GUI_BUTTON_ROUNDED, on_button, app, 0, 0,
                                          100 * s, 22 * s);
    if (adj.planetary < 0 || adj.stretch_auto < 0)
        return fail("cannot create the preset controls");
    orv_gui_set_widget_tooltip(ctx, adj.planetary, TIP_PLANETARY);
    orv_gui_set_widget_tooltip(ctx, adj.stretch_auto, TIP_STRETCH_AUTO);
    adj.tone_mapper_combo = combo(app, on_tone_mapper, tones, 3, TIP_TONE);
    if (adj.tone_mapper_combo < 0)
        return fail("cannot create the tone mapping menu");
    adj.highlight_combo = combo(app, on_highlight_mode, highlights, 3, TIP_HIGHLIGHT);
    if (adj.highlight_combo < 0)
        return fail("cannot create the highlight reconstruction menu");
    if (adjust_lens_build(app) != 0 || adjust_plugins_build(app) != 0 || adjust_info_build(app) != 0 ||
        adjust_local_build(app) != 0 || adjust_hsl_build(app) != 0)
        return -1;
    adjust_presets_fill(app);
    for (int i = 0; i < ADJ_BUTTONS; i++)
        if (adj.button[i] < 0)
            return fail("cannot create the button row");
    if (build_sections(app) != 0)
        return -1;
    // Has to come before ui_adjust_apply_arrangement, which returns at once while this is 0.
    adj.built = 1;
    ui_adjust_apply_arrangement(app);
    orv_gui_close_window(ctx, adj.window);
    ui_adjust_apply_steps(app);
    return 0;
}

// Places the whole panel inside the given rectangle, measured from the content area of the row
// window: the section list on top and the Undo, Redo and Reset strip along the bottom edge.
extern "C" void ui_adjust_set_rect(APP_STATE *app, float x, float y, float w, float h)
{
    if (!adj.built || !app || !app->gui)
        return;
    ORV_GUI_CTX *ctx = app->gui;
    adj.panel_rect[0] = x, adj.panel_rect[1] = y, adj.panel_rect[2] = w, adj.panel_rect[3] = h;
    const Metrics m = metrics_for(app, w);
    // Three equal buttons with two gaps: at scale 1 and a width of 300 each is (300 - 16 - 8) / 3
    // = 92 wide.
    const float third = (w - 2 * m.M - 2 * m.G) / 3;
    // Relies on the Undo, Redo and Reset constants following one another.
    for (int j = 0; j < 3; j++)
        orv_gui_widget_set_rect(ctx, adj.button[BTN_UNDO + j], x + m.M + j * (third + m.G), y + h - m.M - m.R, third,
                                m.R);
    const ORV_GUI_WINDOW *row = orv_gui_get_window(ctx, adj.row_window);
    // The title bar's height counts only when the row window has one.
    const float title = row && !(row->flags & ORV_GUI_WF_NO_TITLEBAR) ? row->titlebar_h : 0;
    const float ox = row ? row->x : 0, oy = row ? row->y + title : 0;
    // The panel is a window of its own, so the row window's origin is added here but not for the
    // strip. At scale 1 a height of 600 leaves 600 - 8 - 22 - 4 = 566 above the strip, and never
    // less than one row.
    orv_gui_window_set_rect(ctx, adj.window, ox + x, oy + y, w, fmaxf(m.R, h - m.M - m.R - m.G));
    // The geometry and the offsets are set first; the relayout at the end then works with both.
    orv_gui_sectionlist_set_geometry(adj.sections, m.M, m.M, m.CW, m.R, m.G);
    layout_sections(app, m);
    orv_gui_sectionlist_relayout(adj.sections);
}

// Returns the width at which the row labels with their numbers, the button strip and the menu
// texts show whole, or 0 without a font to measure with. Before the build only the fixed texts
// count; afterwards the current model, profile and lens entries do too, so the result can change
// when those menus are refilled.
extern "C" float ui_adjust_min_width(APP_STATE *app)
{
    if (!app || !app->gui)
        return 0;
    ALLEGRO_FONT *font = app->gui->default_font;
    if (!font)
        return 0;
    const float s = adj_scale(app), G = 4 * s, M = 8 * s;
    float widest = 0;
    for (int row = 0; row < ADJ_ROWS; row++)
        for (double value : {row_defs[row].min, row_defs[row].max}) {
            // Both ends of the range are measured because either can be the longer text: "-100" is
            // wider than "100".
            char number[32], text[96];
            row_number_text(row_defs[row].unit, number, value);
            snprintf(text, sizeof text, "%s %s", row_defs[row].label, number);
            widest = fmaxf(widest, al_get_text_width(font, text));
        }
    float strip = 2 * G;
    for (int i = BTN_UNDO; i <= BTN_RESET; i++)
        strip += al_get_text_width(font, button_defs[i].label) + 16 * s;
    strip = fmaxf(strip, al_get_text_width(font, button_defs[BTN_AUTO_EXPOSURE].label) + 16 * s);
    // The combos' texts must show whole too, beside the combo's arrow.
    float combos = 0;
    for (const char *const *items : {tones, highlights})
        for (int i = 0; i < 3; i++)
            combos = fmaxf(combos, al_get_text_width(font, items[i]) + 22 * s);
    // So do the blocks' entries as filled now: models, profiles, lenses.
    for (int id : {adj.denoise_model, adj.dcp_combo, adj.lens_combo})
        for (int i = 0; adj.built && id >= 0 && i < orv_gui_combobox_get_count(app->gui, id); i++)
            combos = fmaxf(combos, al_get_text_width(font, orv_gui_combobox_get_item_text(app->gui, id, i)) + 22 * s);
    // Adds back the two margins and the 14 pixels that metrics_for takes off, so that CW comes out
    // as the widest content plus the label padding. A change to one of the two needs the other.
    return fmaxf(fmaxf(widest, strip), combos) + 2 * app->gui->style.label_padding + 2 * M + 14;
}

// Opens or closes the panel's window and shows or hides the strip's buttons one by one, since the
// strip is placed outside the section list.
extern "C" void ui_adjust_set_visible(APP_STATE *app, int visible)
{
    adj.visible = visible ? 1 : 0;
    if (!adj.built || !app || !app->gui)
        return;
    if (visible)
        orv_gui_open_window(app->gui, adj.window);
    else
        orv_gui_close_window(app->gui, adj.window);
    for (int i = BTN_UNDO; i <= BTN_RESET; i++)
        orv_gui_set_widget_visible(app->gui, adj.button[i], adj.visible);
    orv_gui_mark_dirty(app->gui);
}

extern "C" int ui_adjust_is_visible(void)
{
    return adj.built ? adj.visible : 0;
}

extern "C" int ui_adjust_window(void)
{
    return adj.built ? adj.window : -1;
}

extern "C" int ui_adjust_taken_widget(void)
{
    return adj.built ? adj.info_field[9] : -1; // the last field, the capture time
}

extern "C" int ui_adjust_section_count(void)
{
    return ADJ_SECTIONS;
}

extern "C" const char *ui_adjust_section_name(int i)
{
    return i < 0 || i >= ADJ_SECTIONS ? nullptr : section_defs[i].title;
}

// Gives the name that ui_adjust_parse_order recognises, or null for a number outside the table.
extern "C" const char *ui_adjust_section_key(int i)
{
    return i < 0 || i >= ADJ_SECTIONS ? nullptr : section_defs[i].key;
}

extern "C" unsigned ui_adjust_open_sections(void)
{
    return adj.open_sections;
}

// Applies a whole mask, with bit i for section i. Before the build it only stores the mask in the
// settings, where ui_adjust_build picks it up.
extern "C" void ui_adjust_set_open_sections(APP_STATE *app, int mask)
{
    if (!app)
        return;
    if (!adj.built) {
        app->settings.panel_sections = mask;
        return;
    }
    for (int i = 0; i < ADJ_SECTIONS; i++) {
        bool open = (unsigned)mask >> i & 1;
        // Only sections whose state differs go through the handler, as each pass through it saves
        // the settings.
        if (open != (bool)(adj.open_sections >> i & 1)) {
            orv_gui_sectionlist_set_folded(adj.sections, i, !open);
            // Called by hand after the fold so that the mask, the saving and the section's own
            // updates follow as for a click.
            on_section_toggle(i, !open, app);
        }
    }
}

// Opens section i alone and folds all others. The settings in memory are updated, but unlike a
// header click this does not write them out. Returns 0 when there is no such section or no panel
// yet.
extern "C" int ui_adjust_show_section(APP_STATE *app, int i)
{
    if (!adj.built || !app || i < 0 || i >= ADJ_SECTIONS)
        return 0;
    for (int k = 0; k < ADJ_SECTIONS; k++)
        set_section_open(k, k == i);
    app->settings.panel_sections = (int32_t)adj.open_sections;
    if (i == SEC_INFO)
        adjust_info_sync(app);
    // Both are told every time, so the one that was just folded learns of it as well.
    adjust_local_section(app, SEC_LOCAL, i == SEC_LOCAL);
    adjust_local_section(app, SEC_REGIONS, i == SEC_REGIONS);
    adjust_relayout_wanted(app);
    return 1;
}

// Turns a list of keys into section numbers: "curve,basic" gives 1, 0 and then 2 to 14. Unknown
// and repeated keys are skipped, and null or empty text gives the table's order. With room for all
// sections each appears exactly once, so a damaged setting cannot lose one.
extern "C" int ui_adjust_parse_order(const char *text, int *out, int count)
{
    if (!out || count < 1)
        return 0;
    int n = 0;
    bool seen[ADJ_SECTIONS] = {};
    const char *p = text ? text : "";
    while (*p && n < count) {
        const char *end = strchr(p, ',');
        // The length is compared along with the characters, so "tone" does not pass for "toneeq".
        size_t len = end ? (size_t)(end - p) : strlen(p);
        for (int i = 0; i < ADJ_SECTIONS; i++)
            if (!seen[i] && strlen(section_defs[i].key) == len && strncmp(p, section_defs[i].key, len) == 0) {
                seen[i] = true;
                out[n++] = i;
                break;
            }
        if (!end)
            break;
        p = end + 1;
    }
    // Sections the text did not name go last, in table order; this also places those newer than a
    // saved setting.
    for (int i = 0; i < ADJ_SECTIONS && n < count; i++)
        if (!seen[i])
            out[n++] = i;
    return n;
}

// The reverse of ui_adjust_parse_order: 1, 0 becomes "curve,basic". Numbers outside the table are
// left out together with their comma, and null indices give an empty text.
extern "C" void ui_adjust_format_order(const int *indices, int count, char *buf, size_t size)
{
    if (!buf || size == 0)
        return;
    buf[0] = 0;
    size_t used = 0;
    bool first = true;
    for (int k = 0; indices && k < count; k++) {
        if (indices[k] < 0 || indices[k] >= ADJ_SECTIONS)
            continue;
        const char *pieces[2] = {first ? "" : ",", section_defs[indices[k]].key};
        first = false;
        for (const char *piece : pieces)
            for (; *piece; piece++) {
                // Keeps a byte for the terminator. A short buffer can end within a key: with 8
                // bytes the example becomes "curve,b", and parsing then skips the fragment and
                // appends that section in table order.
                if (used + 1 >= size)
                    return;
                buf[used++] = *piece;
                buf[used] = 0;
            }
    }
}

// Brings the section list in line with the saved order and hidden mask, and is harmless to repeat
// after either setting changes.
extern "C" void ui_adjust_apply_arrangement(APP_STATE *app)
{
    if (!adj.built || !app)
        return;
    int order[ADJ_SECTIONS];
    int n = ui_adjust_parse_order(app->settings.panel_order, order, ADJ_SECTIONS);
    orv_gui_sectionlist_set_order(adj.sections, order, n);
    // The bit is the section's number in the table and not its place in the order, so moving a
    // section does not change which ones are hidden. Both states are set, which brings back a
    // section that was hidden before.
    for (int i = 0; i < ADJ_SECTIONS; i++)
        orv_gui_sectionlist_set_section_hidden(adj.sections, i, app->settings.panel_hidden >> i & 1);
    adjust_relayout_wanted(app);
}

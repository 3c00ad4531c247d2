/* The Regions section of the panel: the six kinds of region a button makes
   (three drawn, three found by a model), the list of the photograph's
   regions, the fifteen rows of the selected one, the brush, the mask
   display and the colour a region keeps to. Shapes are drawn and dragged
   on the loupe; this block makes, lists, selects and sets numbers. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "model/model_mask.h"
#include "model/model_store.h"
#include "orv_log.h"
#include "orv_str.h"
#include "app/app_state.h"
#include "ui/ui_adjust.h"
#include "ui/ui_adjust_private.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"
#include "ui/ui_models.h"

namespace {

// Keeps the widgets of the section and the regions of the open edit in step. Handlers that change
// a region alter the edit, hand it to ui_develop_set_params and end in sync_regions, which writes
// the edit's values back to the sliders, labels and buttons. The shared adj holds the widget ids
// and the state that ties the passes together: syncing silences the slider and list handlers,
// regions_listed and region_synced say what was last shown, region_layout which arrangement was
// last placed. Building comes first, and a negative region_list means there is nothing to sync,
// lay out or press.
enum { R_STOPS, R_SIGNED, R_AMOUNT, R_FRACTION };

// One slider row. The pointer to member lets one loop read or write any row's value in any region,
// so a new adjustment needs a table entry and no code of its own.
struct RegionRow {
    const char *label;
    float EDIT_REGION::*field;
    double min, max;
    int unit;
    const char *tooltip;
};

// The position in this table is the row number everywhere: it indexes adj.region_slider and
// adj.region_slider_label, and region_label_text, ui_adjust_region_widget and the layout count on
// particular places in it. Inserting a row means raising the literal 15s and correcting the ROW_
// numbers below.
const RegionRow region_sliders[15] = {
    {"Soft edge", &EDIT_REGION::feather, 0, 1, R_FRACTION,
     "How much of an ellipse or a brush dab is soft edge. A graduated filter is soft all the way between its two "
     "ends."},
    {"Exposure", &EDIT_REGION::exposure, -4, 4, R_STOPS, "Brighter or darker where the region covers, in stops"},
    {"Contrast", &EDIT_REGION::contrast, -100, 100, R_SIGNED,
     "Tones pushed away from middle grey, or pulled towards it, without moving the hues"},
    {"Saturation", &EDIT_REGION::saturation, -100, 100, R_SIGNED, "More colour, or less; -100 is grey"},
    {"Temperature", &EDIT_REGION::temperature, -100, 100, R_SIGNED,
     "Warmer or cooler where the region covers, without making it brighter"},
    {"Tint", &EDIT_REGION::tint, -100, 100, R_SIGNED, "More magenta, or more green"},
    {"Highlights", &EDIT_REGION::highlights, -100, 100, R_SIGNED,
     "The bright tones only, darker or brighter, up to a stop: a sky's detail back"},
    {"Shadows", &EDIT_REGION::shadows, -100, 100, R_SIGNED,
     "The dark tones only, brighter or darker, up to a stop: a face in shade lifted"},
    {"Clarity", &EDIT_REGION::clarity, -100, 100, R_SIGNED,
     "Local contrast, as Detail's Clarity: crisper structure, or softer skin when negative"},
    {"Sharpness", &EDIT_REGION::sharpness, -100, 100, R_SIGNED,
     "Sharpens where the region covers; negative softens it instead, to take a background down"},
    {"Noise", &EDIT_REGION::noise, 0, 100, R_AMOUNT,
     "Noise reduction where the region covers, grain and colour speckle together: a dark sky or shadows lifted a "
     "long way"},
    {"Luma from", &EDIT_REGION::range_low, 0, 1, R_FRACTION,
     "Limit the region to tones at least this bright, as a share of the way from black to white. With Luma to, a "
     "luminance range: the sky and not the trees under it"},
    {"Luma to", &EDIT_REGION::range_high, 0, 1, R_FRACTION, "Limit the region to tones at most this bright"},
    {"Luma smoothness", &EDIT_REGION::range_smooth, 0, 1, R_FRACTION,
     "How softly the luminance range fades out past its ends; 0 is a hard edge"},
    {"Colour range", &EDIT_REGION::colour_amount, 0, 1, R_FRACTION,
     "With a colour picked, how far from it a colour may be and still be covered: low for that one colour, high "
     "for its whole family"},
};
// Places in region_sliders of the rows that need special handling. Nothing ties them to the table
// but counting: Soft edge is 0, so Luma from is the twelfth entry, 11.
enum { ROW_LUMA_FROM = 11, ROW_LUMA_TO = 12, ROW_COLOUR_RANGE = 14 };

// Indexed by a region's kind, as are region_tips and adj.region_kind_button, so the order here
// must stay that of the EDIT_REGION_ kinds. Button 3 makes a region of kind 3, which the list then
// calls Subject.
const char *const region_names[6] = {"Graduated", "Radial", "Brush", "Subject", "Sky", "Background"};
const char *const region_tips[6] = {
    "A new graduated filter: full at one end, fading to nothing at the other. Drag its two ends on the photograph.",
    "A new ellipse, full inside and fading out through its soft edge. Drag its centre and its handles on the "
    "photograph.",
    "A new painted region. Paint it on the photograph; erase with the right button.",
    "A new region over the photograph's subject, found by a model (View > Models...). It takes a few seconds the "
    "first time for each photograph.",
    "A new region over the sky, found by a model (View > Models...).",
    "A new region over everything but the subject: the subject's mask turned over.",
};
const char *const TIP_LIST = "The regions on this photograph, in the order they apply. Make one with a button above, "
                             "then pick it to adjust it.";

APP_STATE *app_of(void *user)
{
    return (APP_STATE *)user;
}

int unit_of(int r)
{
    // Indexed by the R_ constants in the order they are declared. It turns a row's own unit into
    // the panel-wide one that unit_step takes, so region rows share the key steps of the main
    // sliders.
    static const int units[4] = {UNIT_STOPS, UNIT_SIGNED, UNIT_COUNT, UNIT_FRACTION};
    return units[region_sliders[r].unit];
}

// Declared ahead of its body because the handlers between here and there end by calling it.
void sync_regions(APP_STATE *app);

// Refills the list when the number of regions has changed, or whenever force is set. Names can
// change while the count does not, as when a region is inverted or switched off, and those callers
// must pass force or the list keeps the old text.
void reload_regions(APP_STATE *app, int force)
{
    const EDIT_PARAMS *edit = ui_develop_params();
    // With no open edit the count is 0, so the row callback below has no row to write and does not
    // reach the null edit.
    const int count = edit ? edit->nb_regions : 0;
    ORV_GUI_CTX *ctx = app->gui;
    if (force || count != adj.regions_listed) {
        // A row reads like "2. Sky (inverted) (off)": numbered from 1, with the marks added only
        // where they hold. A kind outside 0 to 5 takes the first name rather than reading past the
        // table.
        block_refill(ctx, adj.region_list, count, [&](int i, char *text, size_t size) {
            const EDIT_REGION &g = edit->regions[i];
            snprintf(text, size, "%d. %s%s%s", i + 1, region_names[g.kind >= 0 && g.kind < 6 ? g.kind : 0],
                     g.invert ? " (inverted)" : "", g.enabled ? "" : " (off)");
        });
        adj.regions_listed = count;
    }
    // Done even when the rows were kept, since the selection can move without the count changing.
    block_select_row(ctx, adj.region_list, ui_develop_selected_region());
}

// Passes the click on to the develop view's selection, then syncs so that the sliders show the
// newly selected region. Calls that arrive while syncing is set are dropped, so filling widgets
// from the edit cannot change the selection.
void on_region_selected(int, int row, int selected, void *user)
{
    APP_STATE *app = app_of(user);
    if (adj.syncing || !app)
        return;
    block_pick_row(app, adj.region_list, row, selected, ui_develop_selected_region(), ui_develop_select_region);
    sync_regions(app);
}

// Finds the row by its widget id, writes the value through the row's member pointer and hands the
// edit on. It does nothing while a sync is setting the sliders, without a selected region or
// without an open edit.
void on_region_slider(int widget, double value, void *user)
{
    APP_STATE *app = app_of(user);
    const int region = ui_develop_selected_region();
    EDIT_PARAMS *edit = block_open_edit();
    if (adj.syncing || !app || region < 0 || !edit)
        return;
    EDIT_REGION &g = edit->regions[region];
    for (int r = 0; r < 15; r++) {
        if (widget != adj.region_slider[r])
            continue;
        g.*region_sliders[r].field = (float)value;
        // The range's ends push each other, so it never turns inside out.
        if (r == ROW_LUMA_FROM && g.range_high < g.range_low)
            g.range_high = g.range_low;
        // The same push the other way. With a range of 0.3 to 0.6, dragging Luma to down to 0.2
        // takes Luma from to 0.2 with it; dragging Luma from up to 0.7 would take Luma to up to
        // 0.7.
        if (r == ROW_LUMA_TO && g.range_low > g.range_high)
            g.range_low = g.range_high;
        ui_develop_set_params(app, edit, 23);
    }
    // Needed for more than the moved row: its label has to show the new number, and the other end
    // of the luminance range may have been pushed along.
    sync_regions(app);
}

// Size and flow belong to the brush and not to a region, so no edit is stored here. The one that
// was not moved is passed as 0, a value neither slider can send itself, as their lowest settings
// are 0.005 and 0.05.
void on_brush_slider(int widget, double value, void *user)
{
    APP_STATE *app = app_of(user);
    if (adj.syncing || !app)
        return;
    if (widget == adj.brush_size)
        ui_develop_set_brush((float)value, 0);
    else
        ui_develop_set_brush(0, (float)value);
    sync_regions(app);
}

// Says which arrangement of rows a region needs: 0 for no selection, 1 for a drawn shape, 2 for a
// brush region, which adds the brush rows, and 3 for a mask found by a model, which drops Soft
// edge. sync_regions compares the answer with region_layout to see whether the rows must move.
int layout_kind(const EDIT_REGION *g)
{
    if (!g)
        return 0;
    if (g->kind == EDIT_REGION_BRUSH)
        return 2;
    return model_mask_role_of(g->kind) >= 0 ? 3 : 1;
}

void sync_regions(APP_STATE *app)
{
    if (adj.region_list < 0)
        return;
    ORV_GUI_CTX *ctx = app->gui;
    const EDIT_PARAMS *edit = ui_develop_params();
    const int region = ui_develop_selected_region();
    EDIT_REGION fresh;
    // Null when nothing is open or selected. The rows then show the values of a default linear
    // region, and fresh is filled in only in that case, so it must not be read while g is set.
    const EDIT_REGION *g = edit && region >= 0 ? &edit->regions[region] : nullptr;
    if (!g)
        edit_region_defaults(&fresh, EDIT_REGION_LINEAR);
    const EDIT_REGION &shown = g ? *g : fresh;
    // Tells adjust_regions_tick that this selection is already on show, so it does not sync again
    // until the selection differs.
    adj.region_synced = region;
    // Only asks for a new layout. region_layout is left alone until adjust_regions_layout has
    // placed the rows, so it keeps describing what is really on the panel.
    if (layout_kind(g) != adj.region_layout)
        adjust_relayout_wanted(app);
    // From here until it is cleared, the slider handlers return at once. Without that, a slider
    // set from the edit could store its value back into it as though the user had dragged it.
    adj.syncing = 1;
    for (int r = 0; r < 15; r++) {
        const double value = shown.*region_sliders[r].field;
        char text[128];
        region_label_text(r, value, shown.has_colour_range, text);
        orv_gui_slider_set_value(ctx, adj.region_slider[r], value);
        orv_gui_label_set_text(ctx, adj.region_slider_label[r], text);
    }
    orv_gui_button_set_label(ctx, adj.region_invert, g && g->invert ? "Inverted" : "Invert");
    // The three states in order of precedence: while a pick is waiting the button says what to do
    // next, even if the region already has a colour; after that it offers to replace the colour,
    // or to pick a first one.
    const char *pick = ui_develop_picking_region_colour() ? "Click the photo"
                       : g && g->has_colour_range     ? "Pick again"
                                                      : "Pick colour";
    orv_gui_button_set_label(ctx, adj.region_pick_colour, pick);
    float size, flow;
    ui_develop_brush(&size, &flow);
    char text[64];
    orv_gui_slider_set_value(ctx, adj.brush_size, size);
    // Size is a share of the frame, so 0.08 reads "Brush size 8%".
    snprintf(text, sizeof text, "Brush size %.0f%%", size * 100.0);
    orv_gui_label_set_text(ctx, adj.brush_label[0], text);
    orv_gui_slider_set_value(ctx, adj.brush_flow, flow);
    snprintf(text, sizeof text, "Flow %.0f%%", flow * 100.0);
    orv_gui_label_set_text(ctx, adj.brush_label[1], text);
    orv_gui_button_set_label(ctx, adj.region_mask, ui_develop_mask_shown() ? "Hide mask" : "Show mask");
    adj.syncing = 0;
    sync_hsl(app); // the region's selective colour follows the selection
    orv_gui_mark_dirty(ctx);
}

// Handed to ui_develop_pick_region_colour as the callback for a finished pick. The sync takes the
// button off "Click the photo" and gives the Colour range row its number in place of "pick a
// colour first".
void region_pick_done(APP_STATE *app)
{
    sync_regions(app);
}

/* The Fetch question's answer: the model's download. */
void fetch_model(APP_STATE *app, void *user)
{
    // The model travels through the question as its user pointer. A fetch that does not return 0
    // leaves the status line as it is, so no download is announced that did not start.
    MODEL_INFO *model = (MODEL_INFO *)user;
    if (!model || ui_models_fetch(app, model) != 0)
        return;
    char size[32], text[256];
    ui_models_size_text(ui_models_bytes(model), size, sizeof size);
    snprintf(text, sizeof text, "fetching %s, %s...", model->name, size);
    app_state_set_status(app, text);
}

/* The model a kind's mask needs, on the way to making the region: false
   when the region cannot be made at all (no runtime). */
bool model_road(APP_STATE *app, int kind)
{
    const int role = model_mask_role_of(kind);
    // The drawn kinds need no model and go straight on.
    if (role < 0)
        return true;
    if (!model_runtime_load()) {
        app_state_set_status(app, "this needs ONNX Runtime, which is not installed: see View > Models...");
        return false;
    }
    const MODEL_INFO *model = model_store_for(role);
    const char *path = ui_develop_path();
    // State 1 is the only one taken as ready for use. Otherwise the question is put, but true is
    // still returned below, so the region is made at once whatever the answer turns out to be. A
    // role with no model takes neither branch and also gets its region.
    if (model && model_store_state(model) != 1) {
        char title[160], size[32], text[1536];
        snprintf(title, sizeof title, "Fetch %s?", model->name);
        // A source given in the settings is named in place of the model's own address. Either may
        // be missing, and the text below must not be handed a null string.
        const char *source = app->settings.models_source[0] ? app->settings.models_source : model->address;
        if (!source)
            source = "";
        ui_models_size_text(ui_models_bytes(model), size, sizeof size);
        snprintf(text, sizeof text,
                 "This region's mask is found by a model that is not on this computer yet: %s, licence %s, "
                 "from %.*s. The region waits for it.",
                 size, model->licence ? model->licence : "", orv_str_utf8_cut(source, 200), source);
        ui_confirm_ask(app, title, text, "Fetch", fetch_model, (void *)model, nullptr, nullptr);
    } else if (model && path && !model_mask_ready(path, role)) {
        uint32_t w = 0, h = 0;
        // Called for its effect only: the mask it may return is not needed yet and is freed
        // straight away, which does no harm if it is null.
        free(model_mask_source(path, kind, &w, &h, nullptr));
        app_state_set_status(app, role == MODEL_ROLE_SKY ? "finding the sky..." : "finding the subject...");
    }
    return true;
}

// Adds a region of this kind with default values, selects it and shows it. The order matters: the
// edit has to be handed over before the selection moves, because the new index refers to a region
// that the edit did not have until then.
void make_region(APP_STATE *app, int kind)
{
    EDIT_PARAMS *edit = block_open_edit();
    // The edit is tested first, so that without an open photograph no model question appears.
    if (!edit || !model_road(app, kind))
        return;
    EDIT_REGION region;
    edit_region_defaults(&region, kind);
    const int at = edit_params_add_region(edit, &region);
    // A negative index means the edit took no further region, so nothing has changed and nothing
    // is handed on.
    if (at < 0) {
        app_state_set_status(app, "this photograph already has as many regions as it can");
        return;
    }
    ui_develop_set_params(app, edit, 0);
    ui_develop_set_region_mode(app, 1);
    ui_develop_select_region(app, at);
    reload_regions(app, 1);
    sync_regions(app);
}

/* "Invert", "On/off" and "Remove", and where the selection goes after. */
void region_button(APP_STATE *app, int widget)
{
    const int region = ui_develop_selected_region();
    EDIT_PARAMS *edit = block_open_edit();
    if (region < 0 || !edit)
        return;
    int next = region;
    if (widget == adj.region_remove) {
        edit_params_remove_region(edit, region);
        // The one after the removed region moves into its place and is selected. Of four regions,
        // removing index 1 selects the new index 1; removing index 3 leaves three and selects 2;
        // removing the only one gives -1, no selection.
        next = region < edit->nb_regions ? region : edit->nb_regions - 1;
    } else if (widget == adj.region_toggle) {
        edit->regions[region].enabled = !edit->regions[region].enabled;
        // Moves on to the next region, so repeated presses walk down the list switching one after
        // another. On the last region the selection stays and a further press switches it back.
        next = region + 1 < edit->nb_regions ? region + 1 : region;
    } else {
        edit->regions[region].invert = !edit->regions[region].invert;
    }
    ui_develop_set_params(app, edit, 0);
    ui_develop_select_region(app, next);
    // Forced, because Invert and On/off change a row's text but not the count.
    reload_regions(app, 1);
    sync_regions(app);
}

void pick_button(APP_STATE *app)
{
    const int region = ui_develop_selected_region();
    // Tested before the selection, so a second press while a pick is waiting calls it off whatever
    // is selected.
    if (ui_develop_picking_region_colour())
        ui_develop_cancel_pick(app);
    else if (region < 0)
        app_state_set_status(app, "make or select a region first");
    else {
        ui_develop_pick_region_colour(app, region, region_pick_done);
        app_state_set_status(app, "click the colour the region should keep to");
    }
    sync_regions(app);
}

void no_colour_button(APP_STATE *app)
{
    const int region = ui_develop_selected_region();
    EDIT_PARAMS *edit = block_open_edit();
    if (region < 0 || !edit || !edit->regions[region].has_colour_range)
        return;
    // Only the flag is cleared. colour_amount keeps its number, so a colour picked later can start
    // from the same Colour range.
    edit->regions[region].has_colour_range = 0;
    ui_develop_set_params(app, edit, 23);
    sync_regions(app);
}

} // namespace

// Writes a row's label with its value in the row's unit: 0.5 on row 0 gives "Soft edge 50%", 1 on
// row 1 gives "Exposure +1.00 EV". Fractions are stored from 0 to 1 and multiplied by 100 only
// here. A row outside the table gives an empty string.
void region_label_text(int row, double value, int has_colour, char out[128])
{
    if (row < 0 || row >= 15) {
        out[0] = 0;
        return;
    }
    const RegionRow &r = region_sliders[row];
    if (row == ROW_COLOUR_RANGE && !has_colour)
        snprintf(out, 128, "%s: pick a colour first", r.label);
    else if (r.unit == R_STOPS)
        snprintf(out, 128, "%s %+.2f EV", r.label, value);
    else if (r.unit == R_SIGNED)
        snprintf(out, 128, "%s %+.0f", r.label, value);
    else if (r.unit == R_AMOUNT)
        snprintf(out, 128, "%s %.0f", r.label, value);
    else
        snprintf(out, 128, "%s %.0f%%", r.label, value * 100);
}

// Creates the widgets in order and stops at the first group that fails, returning -1 with an error
// logged. Positions are left to adjust_regions_layout and membership of the section to
// adjust_regions_members, so a widget added here needs a line in both.
int adjust_regions_build(APP_STATE *app)
{
    ORV_GUI_CTX *ctx = app->gui;
    const float s = adj_scale(app);
    bool ok = true;
    for (int k = 0; ok && k < 6; k++)
        ok = (adj.region_kind_button[k] = block_button(app, region_names[k], region_tips[k])) >= 0;
    if (ok) {
        adj.region_list = orv_gui_add_listbox(ctx, adj.window, ORV_GUI_SELECT_SINGLE, on_region_selected, app, 0, 0,
                                              100 * s, 110 * s);
        ok = adj.region_list >= 0;
        if (ok)
            orv_gui_set_widget_tooltip(ctx, adj.region_list, TIP_LIST);
    }
    // Gives the sliders a starting position only; sync_regions sets them from the selected region
    // or from its own defaults.
    EDIT_REGION fresh;
    edit_region_defaults(&fresh, EDIT_REGION_RADIAL);
    for (int r = 0; ok && r < 15; r++) {
        adj.region_slider_label[r] = block_label(app, region_sliders[r].label);
        adj.region_slider[r] = block_slider(app, on_region_slider, region_sliders[r].min, region_sliders[r].max,
                                            fresh.*region_sliders[r].field, region_sliders[r].tooltip);
        ok = adj.region_slider_label[r] >= 0 && adj.region_slider[r] >= 0;
    }
    if (ok) {
        adj.region_invert = block_button(app, "Invert", "Apply the selected region outside its mask instead of inside");
        adj.region_toggle = block_button(app, "On/off", "Stop applying the selected region, without losing it");
        adj.region_remove = block_button(app, "Remove", "Take the selected region off this photograph");
        adj.brush_label[0] = block_label(app, "Brush size");
        adj.brush_label[1] = block_label(app, "Flow");
        adj.brush_size = block_slider(app, on_brush_slider, 0.005, 0.5, 0.08,
                                      "How large the brush paints, as a share of the frame");
        adj.brush_flow = block_slider(app, on_brush_slider, 0.05, 1, 0.5,
                                      "How much one pass paints or erases; go over a place again for more");
        adj.region_mask = block_button(app, "Show mask",
                                       "Show where the selected region acts, in red, instead of what it does");
        adj.region_pick_colour = block_button(app, "Pick colour",
                                              "Then click the photograph: the region keeps to that colour and the "
                                              "ones near it, as far as Colour range says. Show mask to see what it "
                                              "takes");
        adj.region_no_colour = block_button(app, "No colour", "Stop limiting the selected region to a colour");
        // These ten are created without a check in between, so all their ids are tested together
        // here.
        for (int w : {adj.region_invert, adj.region_toggle, adj.region_remove, adj.brush_label[0], adj.brush_label[1],
                      adj.brush_size, adj.brush_flow, adj.region_mask, adj.region_pick_colour, adj.region_no_colour})
            ok = ok && w >= 0;
    }
    if (!ok) {
        orv_log(LOG_ERR, "cannot create the region controls");
        return -1;
    }
    // No real count is -1, so the first reload fills the list even for a photograph with no
    // regions.
    adj.regions_listed = -1;
    adj.region_synced = -1;
    adj.region_layout = 0;
    return 0;
}

void adjust_regions_members(void)
{
    for (int k = 0; k < 6; k++)
        block_member(SEC_REGIONS, adj.region_kind_button[k]);
    for (int w : {adj.region_list, adj.region_invert, adj.region_toggle, adj.region_remove, adj.region_mask})
        block_member(SEC_REGIONS, w);
    for (int k = 0; k < 2; k++)
        block_member(SEC_REGIONS, adj.brush_label[k]);
    block_member(SEC_REGIONS, adj.brush_size);
    block_member(SEC_REGIONS, adj.brush_flow);
    for (int r = 0; r < 15; r++) {
        block_member(SEC_REGIONS, adj.region_slider_label[r]);
        block_member(SEC_REGIONS, adj.region_slider[r]);
    }
    block_member(SEC_REGIONS, adj.region_pick_colour);
    block_member(SEC_REGIONS, adj.region_no_colour);
}

// Places the section from height o downwards and returns the height where the next block starts.
// Hidden widgets do not advance o, so the rows below them close up.
float adjust_regions_layout(APP_STATE *app, float o)
{
    if (adj.region_list < 0)
        return o;
    const BLOCK_METRICS m = block_metrics(app);
    const int S = SEC_REGIONS;
    for (int k = 0; k < 6; k++) {
        // Three buttons to a line: k = 4 lands in the middle column of the second line, and o
        // moves down only after the third button of each line.
        block_place(app, S, adj.region_kind_button[k], m.M + (k % 3) * (m.T3 + m.G), o, m.T3, m.R);
        if (k % 3 == 2)
            o += m.R + m.G;
    }
    block_place(app, S, adj.region_list, m.M, o, m.CW, 110 * m.s);
    o += 110 * m.s + m.G;
    const int row3[3] = {adj.region_invert, adj.region_toggle, adj.region_remove};
    for (int k = 0; k < 3; k++)
        block_place(app, S, row3[k], m.M + k * (m.T3 + m.G), o, m.T3, m.R);
    o += m.R + m.G;
    const EDIT_PARAMS *edit = ui_develop_params();
    const int region = ui_develop_selected_region();
    const EDIT_REGION *g = edit && region >= 0 ? &edit->regions[region] : nullptr;
    // Recorded at the moment the rows are placed, which settles the comparison in sync_regions.
    adj.region_layout = layout_kind(g);
    if (g) {
        block_place(app, S, adj.region_mask, m.M, o, m.CW, m.R);
        o += m.R + m.G;
    } else {
        block_hide(S, adj.region_mask);
    }
    const int brush[2] = {adj.brush_size, adj.brush_flow};
    for (int k = 0; k < 2; k++) {
        if (adj.region_layout == 2) {
            o = block_row(app, m, S, adj.brush_label[k], brush[k], o);
        } else {
            block_hide(S, adj.brush_label[k]);
            block_hide(S, brush[k]);
        }
    }
    for (int r = 0; r < 15; r++) {
        // A model's mask has no Soft edge row. Skipping it with continue also leaves o where it
        // was.
        if (r == 0 && adj.region_layout == 3) {
            block_hide(S, adj.region_slider_label[r]);
            block_hide(S, adj.region_slider[r]);
            continue;
        }
        o = block_row(app, m, S, adj.region_slider_label[r], adj.region_slider[r], o);
    }
    block_place(app, S, adj.region_pick_colour, m.M, o, m.H2, m.R);
    block_place(app, S, adj.region_no_colour, m.M + m.H2 + m.G, o, m.H2, m.R);
    return o + m.R + m.G; // the region's selective colour follows, laid out with the colour tools
}

// The ordinary refresh, which keeps the list's rows if the count is unchanged. Use
// adjust_regions_refill when the regions may be different ones with the same count, as their names
// would otherwise stay stale.
void adjust_regions_sync(APP_STATE *app)
{
    if (adj.region_list < 0)
        return;
    reload_regions(app, 0);
    sync_regions(app);
}

void adjust_regions_refill(APP_STATE *app)
{
    if (adj.region_list < 0)
        return;
    reload_regions(app, 1);
    sync_regions(app);
}

// Picks up changes made elsewhere, such as a region selected on the loupe, by comparing against
// what was last shown. When neither the count nor the selection has moved it touches no widget.
void adjust_regions_tick(APP_STATE *app)
{
    const EDIT_PARAMS *edit = ui_develop_params();
    const int count = edit ? edit->nb_regions : 0;
    if (count != adj.regions_listed)
        reload_regions(app, 0);
    if (ui_develop_selected_region() != adj.region_synced) {
        reload_regions(app, 0);
        sync_regions(app);
    }
}

// Returns 1 when the widget belongs to this section and has been handled, 0 when the caller should
// look elsewhere.
int adjust_regions_button(APP_STATE *app, int widget)
{
    if (adj.region_list < 0)
        return 0;
    for (int k = 0; k < 6; k++)
        if (widget == adj.region_kind_button[k]) {
            // The button's index is the region's kind.
            make_region(app, k);
            return 1;
        }
    if (widget == adj.region_invert || widget == adj.region_toggle || widget == adj.region_remove)
        region_button(app, widget);
    else if (widget == adj.region_mask) {
        ui_develop_show_mask(app, !ui_develop_mask_shown());
        sync_regions(app);
    } else if (widget == adj.region_pick_colour)
        pick_button(app);
    else if (widget == adj.region_no_colour)
        no_colour_button(app);
    else
        return 0;
    return 1;
}

void adjust_regions_steps(APP_STATE *app)
{
    for (int r = 0; r < 15; r++)
        orv_gui_slider_set_key_step(app->gui, adj.region_slider[r], unit_step(app, unit_of(r)));
    orv_gui_slider_set_key_step(app->gui, adj.brush_size, unit_step(app, UNIT_FRACTION));
    orv_gui_slider_set_key_step(app->gui, adj.brush_flow, unit_step(app, UNIT_FRACTION));
}

// Maps a flat number to a widget id. 0 to 2 are the drawn kinds' buttons, 3 to 8 the first six
// sliders, 9 to 15 the rest: 4 is Exposure and 12 the brush size. So 3 is the Soft edge slider and
// not the Subject button. Anything else, or a panel not yet built, gives -1.
extern "C" int ui_adjust_region_widget(int kind)
{
    if (!adj.built || adj.region_list < 0)
        return -1;
    if (kind >= 0 && kind <= 2)
        return adj.region_kind_button[kind];
    if (kind >= 3 && kind <= 8)
        return adj.region_slider[kind - 3];
    const int rest[7] = {adj.region_invert, adj.region_toggle, adj.region_remove, adj.brush_size,
                         adj.brush_flow, adj.region_mask, adj.region_list};
    return kind >= 9 && kind <= 15 ? rest[kind - 9] : -1;
}

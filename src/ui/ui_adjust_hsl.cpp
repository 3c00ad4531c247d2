/* Selective colour, twice: one block over the whole photograph in Colour,
   one inside the selected region closing Regions. A block is a range combo
   and three sliders; the region's block does nothing without a region. */
#include <stdio.h>

#include <initializer_list>

#include "orv_log.h"
#include "orv_str.h"
#include "app/app_state.h"
#include "ui/ui_adjust.h"
#include "ui/ui_adjust_private.h"
#include "ui/ui_develop.h"

namespace {

// Handed to ui_develop_set_params with each slider change, so a change to the whole photograph and
// one to a region carry different kinds.
const int KIND_WHOLE = 25, KIND_REGION = 23;

const char *const hsl_range_names[8] = {"Reds", "Oranges", "Yellows", "Greens", "Aquas", "Blues", "Purples",
                                        "Magentas"};
const char *const hsl_slider_names[3] = {"Hue", "Saturation", "Lightness"};
const char *const slider_tips[3] = {
    "Turn these colours towards their neighbours round the wheel",
    "These colours stronger, or weaker down to grey",
    "These colours brighter or darker; greys are never touched",
};
const char *const NUDGE_TIP = "Double click to put it back. Arrow keys and the wheel nudge it; how far is in View > "
                              "Settings.";

/* One block's widgets, pointing into the panel's record. */
struct Block {
    // These point at ints inside adj, so build_hsl_block can store new widget ids through a const
    // Block, and every copy of a Block reaches the same widgets.
    int *range;
    int *label;
    int *slider;
};

Block whole_block(void)
{
    return {&adj.hsl_range, adj.hsl_label, adj.hsl_slider};
}

Block region_block(void)
{
    return {&adj.region_hsl_range, adj.region_hsl_label, adj.region_hsl_slider};
}

/* The selected region of the open edit, else -1. */
int region_shown(const EDIT_PARAMS *edit)
{
    // The selection is checked against the edit passed in, because callers index its regions with
    // the result: selection 2 with nb_regions 2 gives -1.
    const int r = edit ? ui_develop_selected_region() : -1;
    return r >= 0 && r < edit->nb_regions ? r : -1;
}

const float *hsl_array(const EDIT_HSL *hsl, int i)
{
    // The index follows hsl_slider_names and slider_tips; anything but 0 or 1 means lightness.
    return i == 0 ? hsl->hue : i == 1 ? hsl->saturation : hsl->lightness;
}

float *hsl_array(EDIT_HSL *hsl, int i)
{
    // The cast to const picks the overload above; without it this function would call itself.
    return const_cast<float *>(hsl_array((const EDIT_HSL *)hsl, i));
}

int block_range(APP_STATE *app, const Block &b)
{
    const int r = orv_gui_combobox_get_selected(app->gui, *b.range);
    return r >= 0 && r < 8 ? r : 0;
}

/* A block shows one range of a table, or zeros with nothing to show. */
void sync_hsl_block(APP_STATE *app, const Block &b, const EDIT_HSL *hsl)
{
    // on_hsl_slider returns while syncing is set, so filling the sliders is not taken for an edit.
    // The old value is put back, not 0, so a sync inside another sync leaves the outer one
    // guarded.
    const int was = adj.syncing;
    adj.syncing = 1;
    const int r = block_range(app, b);
    for (int i = 0; i < 3; i++) {
        const double value = hsl ? hsl_array(hsl, i)[r] : 0;
        orv_gui_slider_set_value(app->gui, b.slider[i], value);
        char text[96];
        // The sign is always printed: 12 in the hue table reads "Hue +12", and zero reads "Hue
        // +0".
        snprintf(text, sizeof text, "%s %+.0f", hsl_slider_names[i], value);
        orv_gui_label_set_text(app->gui, b.label[i], text);
    }
    adj.syncing = was;
}

// Choosing another range edits nothing; it only reloads the sliders from the table entry now
// selected.
void on_hsl_range(int, int, void *user)
{
    sync_hsl((APP_STATE *)user);
}

void on_hsl_slider(int widget, double value, void *user)
{
    APP_STATE *app = (APP_STATE *)user;
    if (adj.syncing || !app || !app->gui)
        return;
    // All six sliders share this callback, so the widget id is what tells the block and which of
    // its three tables to write.
    for (const Block &b : {whole_block(), region_block()})
        for (int i = 0; i < 3; i++) {
            if (b.slider[i] != widget)
                continue;
            const int r = orv_gui_combobox_get_selected(app->gui, *b.range);
            // open_copy hands over a heap copy that is edited, passed on and deleted here; null
            // means there is nothing to edit.
            EDIT_PARAMS *copy = open_copy();
            if (!copy)
                return;
            const bool whole = b.range == &adj.hsl_range;
            const int region = region_shown(copy);
            // Without a region the region's slider changes no parameters, and the sync_hsl below
            // sets it back to zero.
            if (r >= 0 && r < 8 && (whole || region >= 0)) {
                EDIT_HSL *hsl = whole ? &copy->hsl : &copy->regions[region].hsl;
                hsl_array(hsl, i)[r] = (float)value;
                ui_develop_set_params(app, copy, whole ? KIND_WHOLE : KIND_REGION);
            }
            delete copy;
            sync_hsl(app);
            return;
        }
}

int build_hsl_block(APP_STATE *app, const Block &b, const char *where)
{
    const float s = adj_scale(app);
    ORV_GUI_CTX *ctx = app->gui;
    *b.range = orv_gui_add_combobox(ctx, adj.window, on_hsl_range, app, 0, 0, 100 * s, 22 * s);
    // Returns at the first widget that cannot be made. The zero positions are placeholders until
    // layout_block places everything.
    if (*b.range < 0)
        return -1;
    for (const char *name : hsl_range_names)
        if (orv_gui_combobox_add_item(ctx, *b.range, name) < 0)
            return -1;
    orv_gui_combobox_set_selected(ctx, *b.range, 0);
    char tip[400];
    snprintf(tip, sizeof tip, "Which colours the three sliders below change, %s", where);
    orv_gui_set_widget_tooltip(ctx, *b.range, tip);
    for (int i = 0; i < 3; i++) {
        b.label[i] = orv_gui_add_label(ctx, adj.window, hsl_slider_names[i], ORV_GUI_ALIGN_LEFT, 0, 0, 100 * s, 18 * s);
        b.slider[i] = orv_gui_add_slider(ctx, adj.window, ORV_GUI_SLIDER_RANGE, on_hsl_slider, app, 0, 0, 100 * s,
                                         22 * s, -100, 100, 0);
        if (b.label[i] < 0 || b.slider[i] < 0)
            return -1;
        orv_gui_slider_set_value_visible(ctx, b.slider[i], 0);
        orv_gui_slider_set_default(ctx, b.slider[i], 0);
        // The slider's own tip is cut with a limit of 240, which leaves room in the 400 bytes for
        // the blank line and the 94 characters of NUDGE_TIP.
        snprintf(tip, sizeof tip, "%.*s\n\n%s", orv_str_utf8_cut(slider_tips[i], 240), slider_tips[i], NUDGE_TIP);
        orv_gui_set_widget_tooltip(ctx, b.slider[i], tip);
    }
    return 0;
}

// Returns the offset below the block, where the caller goes on. With R 22, L 18 and G 4 the block
// takes 26 for the combo and 44 for each slider, 158 in all.
float layout_block(APP_STATE *app, const Block &b, int section, float o)
{
    if (!app || !app->gui || *b.range < 0)
        return o;
    ORV_GUI_CTX *ctx = app->gui;
    const Metrics m = metrics_for(app, adj.panel_rect[2]);
    place(ctx, section, *b.range, m.M, o, m.CW, m.R);
    o += m.R + m.G;
    for (int i = 0; i < 3; i++) {
        place(ctx, section, b.label[i], m.M, o, m.CW, m.L);
        place(ctx, section, b.slider[i], m.M, o + m.L, m.CW, m.R);
        o += m.L + m.R + m.G;
    }
    return o;
}

} // namespace

void sync_hsl(APP_STATE *app)
{
    // Both combos must exist, since both blocks are filled on every call.
    if (!app || !app->gui || adj.hsl_range < 0 || adj.region_hsl_range < 0)
        return;
    const EDIT_PARAMS *edit = ui_develop_params();
    // With no edit open both blocks get a null table and show zeros.
    sync_hsl_block(app, whole_block(), edit ? &edit->hsl : nullptr);
    const int region = region_shown(edit);
    sync_hsl_block(app, region_block(), region >= 0 ? &edit->regions[region].hsl : nullptr);
    orv_gui_mark_dirty(app->gui);
}

int adjust_hsl_build(APP_STATE *app)
{
    // The second block is not attempted when the first one fails.
    if (build_hsl_block(app, whole_block(), "over the whole photograph") != 0 ||
        build_hsl_block(app, region_block(), "inside the selected region") != 0) {
        orv_log(LOG_ERR, "cannot create the selective colour controls");
        return -1;
    }
    return 0;
}

float adjust_hsl_layout(APP_STATE *app, float offset)
{
    return layout_block(app, whole_block(), SEC_COLOUR, offset);
}

float adjust_region_hsl_layout(APP_STATE *app, float offset)
{
    return layout_block(app, region_block(), SEC_REGIONS, offset);
}

extern "C" int ui_adjust_hsl_widget(int index)
{
    // Indices 0 to 3 are the whole photograph's block and 4 to 7 the region's, each with its combo
    // first. Index 6 gives i = 2, the region's slider[1], Saturation.
    if (!adj.built || index < 0 || index > 7)
        return -1;
    const Block b = index < 4 ? whole_block() : region_block();
    const int i = index % 4;
    return i == 0 ? *b.range : b.slider[i - 1];
}

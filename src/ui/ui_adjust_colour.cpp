/* The colour tools of the panel, Curve and Colour: the channel combo, the
   tone-curve editor drawn over the histogram, the five levels rows and the
   four colour wheels. Selective colour is in ui_adjust_hsl.cpp. Each change
   is a copy of the open edit handed to the develop view with its kind. */
#include <math.h>
#include <stdio.h>

#include <allegro5/allegro_primitives.h>

#include "orv_gui_curve.h"
#include "orv_gui_text.h"
#include "orv_gui_wheel.h"
#include "orv_str.h"
#include "ui/ui_adjust_private.h"
#include "ui/ui_develop.h"
#include "ui/ui_histogram.h"
#include "ui/ui_palette.h"

namespace {

// Change kinds: a curve drag merges into one step; a wheel merges with the
// Colour section's luminance rows.
const int KIND_CURVE_DRAG = 7, KIND_WHEEL = 16, KIND_LEVELS = 24;
// Pixels at scale 1; both the build and the layout multiply it by the panel's scale.
const int CURVE_HEIGHT = 180;

// The order is that of the channel index: the combo's selected position is used directly to pick
// from the edit's levels and curves.
const char *const channels[4] = {"Channel: RGB", "Channel: Red", "Channel: Green", "Channel: Blue"};
// The order fixes the index i used for the levels rows throughout: levels_shown, levels_store, the
// tips, and the ranges in levels_slider all count on it.
const char *const levels_names[5] = {"Input black", "Input white", "Midtones", "Output black", "Output white"};
const char *const wheel_names[4] = {"Shadows", "Midtones", "Highlights", "Global"};
const char *const levels_tips[5] = {
    "What becomes black: everything this dark and darker",
    "What becomes white: everything this bright and brighter",
    "The middle tones brighter or darker, leaving the ends where they are",
    "How dark black comes out, for a faded look or a print that cannot hold it",
    "How bright white comes out",
};
const char *const TIP_CHANNEL = "Which channel the curve and the levels below it edit. The composite ones run before "
                                "the per channel ones, and the levels before the curves.";
const char *const TIP_WHEEL = "Drag the point towards the colour to give this range; the further out, the stronger. "
                              "Right click puts it back in the centre.";
const char *const TIP_CURVE = "Click to add a point, drag to move one, right click to remove it";
const char *const NUDGE_TIP = "Double click to put it back. Arrow keys and the wheel nudge it; how far is in View > "
                              "Settings.";

APP_STATE *app_of(void *user)
{
    return (APP_STATE *)user;
}

/* The combo's channel; RGB when the combo answers something else. */
int channel(APP_STATE *app)
{
    // The result indexes arrays of the edit, so an answer outside 0..3 must not get through.
    const int c = orv_gui_combobox_get_selected(app->gui, adj.curve_channel);
    return c >= 0 && c <= 3 ? c : EDIT_CHANNEL_RGB;
}

/* What a levels slider shows of a channel's record. */
double levels_shown(const EDIT_LEVELS *l, int i)
{
    // The white ends are stored as the amount cut from 1, so a cut of 0.1 shows as 0.9. A record
    // of zeros thus shows 0, 1, 0, 0, 1, which are the defaults the sliders are built with.
    switch (i) {
    case 0:
        return l->in_black;
    case 1:
        return 1 - l->in_white_cut;
    case 2:
        return l->midtones;
    case 3:
        return l->out_black;
    default:
        return 1 - l->out_white_cut;
    }
}

// The inverse of levels_shown; the two must change together, or a slider would jump when it is
// synchronised after a move. An index beyond 3 is taken as output white, so callers check it
// first.
void levels_store(EDIT_LEVELS *l, int i, double value)
{
    const float v = (float)value;
    switch (i) {
    case 0:
        l->in_black = v;
        break;
    case 1:
        l->in_white_cut = 1 - v;
        break;
    case 2:
        l->midtones = v;
        break;
    case 3:
        l->out_black = v;
        break;
    default:
        l->out_white_cut = 1 - v;
        break;
    }
}

int levels_index(int widget)
{
    for (int i = 0; i < 5; i++)
        if (adj.levels_slider[i] == widget)
            return i;
    return -1;
}

int wheel_index(int widget)
{
    for (int i = 0; i < 4; i++)
        if (adj.wheel[i] == widget)
            return i;
    return -1;
}

void on_levels_slider(int widget, double value, void *user)
{
    APP_STATE *app = app_of(user);
    const int i = levels_index(widget);
    // While adj.syncing is set the sliders are being filled from the edit, and a value arriving
    // then is not a change by the user.
    if (adj.syncing || !app || i < 0)
        return;
    // The copy belongs to this handler, which deletes it after handing it over. Without a copy
    // nothing is changed.
    EDIT_PARAMS *copy = open_copy();
    if (!copy)
        return;
    levels_store(&copy->levels[channel(app)], i, value);
    ui_develop_set_params(app, copy, KIND_LEVELS);
    delete copy;
    // Reads the edit back from the develop view, so the slider and the number in its label show
    // what is held there.
    sync_levels(app);
}

/* The editor's points for a curve: the identity's ends below two points. */
void show_curve(APP_STATE *app, const EDIT_CURVE *curve)
{
    static const float ends[2] = {0, 1};
    // Fewer than two points do not describe a curve, so the editor gets the straight line from (0,
    // 0) to (1, 1). The edit itself is left as it is.
    if (curve->count < 2)
        orv_gui_curve_set_points(app->gui, adj.curve, ends, ends, 2);
    else
        orv_gui_curve_set_points(app->gui, adj.curve, curve->x, curve->y,
                                 curve->count < EDIT_CURVE_POINTS ? curve->count : EDIT_CURVE_POINTS);
}

// Switching the channel changes no adjustment: it loads that channel's curve and levels into the
// same widgets.
void on_curve_channel(int, int, void *user)
{
    APP_STATE *app = app_of(user);
    const EDIT_PARAMS *edit = ui_develop_params();
    if (!app || !app->gui || !edit)
        return;
    show_curve(app, &edit->curves[channel(app)]);
    sync_levels(app);
}

void on_curve_changed(int widget, int dragging, void *user)
{
    APP_STATE *app = app_of(user);
    if (!app || !app->gui)
        return;
    EDIT_PARAMS *copy = open_copy();
    if (!copy)
        return;
    EDIT_CURVE *curve = &copy->curves[channel(app)];
    // The points are written straight into the copy's arrays, which is why their capacity is
    // passed. The count is then held to 0..EDIT_CURVE_POINTS, so a negative answer becomes an
    // empty curve.
    const int n = orv_gui_curve_get_points(app->gui, widget, curve->x, curve->y, EDIT_CURVE_POINTS);
    curve->count = n < 0 ? 0 : n > EDIT_CURVE_POINTS ? EDIT_CURVE_POINTS : n;
    // A change outside a drag goes out as kind 0, not as the merging drag kind.
    ui_develop_set_params(app, copy, dragging ? KIND_CURVE_DRAG : 0);
    delete copy;
}

/* The editor draws exactly the curve the develop applies. */
float eval_curve(const float *xs, const float *ys, int count, float x, void *)
{
    // The editor passes loose arrays while edit_curve_eval wants the edit's own record, so the
    // points are copied into a temporary one, with the count capped to the size of its arrays.
    EDIT_CURVE curve = {};
    curve.count = count < 0 ? 0 : count > EDIT_CURVE_POINTS ? EDIT_CURVE_POINTS : count;
    for (int i = 0; i < curve.count; i++)
        curve.x[i] = xs[i], curve.y[i] = ys[i];
    return edit_curve_eval(&curve, x);
}

void draw_curve_background(void *user, float x, float y, float w, float h)
{
    APP_STATE *app = app_of(user);
    // The fill comes first, then the histogram, then the marks, as each covers what lies below.
    // Without an open edit the drawing stops after the histogram.
    al_draw_filled_rectangle(x, y, x + w, y + h, theme_current()->colors[2]);
    ui_histogram_draw(x, y, w, h, 0.6f);
    const EDIT_PARAMS *edit = ui_develop_params();
    if (!app || !app->gui || !edit)
        return;
    const EDIT_LEVELS *l = &edit->levels[channel(app)];
    const ALLEGRO_COLOR amber = al_map_rgba(255, 220, 90, 200);
    // Input ends: a 1-pixel line on the pixel grid.
    if (l->in_black > 0) {
        // The half pixel puts the line in the middle of a pixel column, so it does not smear over
        // two. With x 10, w 200 and in_black 0.25 it stands at 60.5; an in_white_cut of 0.25 puts
        // the other at 160.5. An end still at its default draws no line.
        const float lx = floorf(x + l->in_black * w) + 0.5f;
        al_draw_line(lx, y, lx, y + h, amber, 1);
    }
    if (l->in_white_cut > 0) {
        const float lx = floorf(x + (1 - l->in_white_cut) * w) + 0.5f;
        al_draw_line(lx, y, lx, y + h, amber, 1);
    }
}

ALLEGRO_COLOR wheel_colour_at(float x, float y, void *)
{
    return wheel_colour(x, y);
}

void on_wheel_changed(int widget, int, void *user)
{
    APP_STATE *app = app_of(user);
    const int i = wheel_index(widget);
    if (adj.syncing || !app || !app->gui || i < 0)
        return;
    float dx = 0, dy = 0;
    if (!orv_gui_colorwheel_get(app->gui, widget, &dx, &dy))
        return;
    EDIT_PARAMS *copy = open_copy();
    if (!copy)
        return;
    // Wheels 0 to 2 are the tonal ranges and go into the balance arrays, while wheel 3, "Global",
    // has its own pair of fields. The edit counts in hundredths of the wheel's offset: dx 0.5 is
    // stored as 50, and adjust_colour_sync divides by 100 again.
    if (i < 3) {
        copy->balance.warm[i] = dx * 100;
        copy->balance.tint[i] = dy * 100;
    } else {
        copy->grade_warm = dx * 100;
        copy->grade_tint = dy * 100;
    }
    ui_develop_set_params(app, copy, KIND_WHEEL);
    delete copy;
}

int levels_slider(APP_STATE *app, int i)
{
    const float s = adj_scale(app);
    // Midtones run from -2 to 2 around 0, as an exponent of two; the others run from 0 to 1, where
    // the two white ends rest at 1 and the black ends at 0.
    const double min = i == 2 ? -2 : 0, max = i == 2 ? 2 : 1, def = i == 1 || i == 4 ? 1 : 0;
    adj.levels_label[i] = orv_gui_add_label(app->gui, adj.window, levels_names[i], ORV_GUI_ALIGN_LEFT, 0, 0, 100 * s,
                                            18 * s);
    adj.levels_slider[i] = orv_gui_add_slider(app->gui, adj.window, ORV_GUI_SLIDER_RANGE, on_levels_slider, app, 0, 0,
                                              100 * s, 22 * s, min, max, def);
    if (adj.levels_label[i] < 0 || adj.levels_slider[i] < 0)
        return -1;
    // The slider's own number is hidden because the label above carries the value, in the units of
    // levels_label_text.
    orv_gui_slider_set_value_visible(app->gui, adj.levels_slider[i], 0);
    orv_gui_slider_set_default(app->gui, adj.levels_slider[i], def);
    char tip[400];
    // The description is held to 240 bytes so that the blank line and the hint about nudging still
    // fit in the buffer.
    snprintf(tip, sizeof tip, "%.*s\n\n%s", orv_str_utf8_cut(levels_tips[i], 240), levels_tips[i], NUDGE_TIP);
    orv_gui_set_widget_tooltip(app->gui, adj.levels_slider[i], tip);
    return 0;
}

int build_wheels(APP_STATE *app)
{
    const float s = adj_scale(app);
    for (int i = 0; i < 4; i++) {
        adj.wheel_label[i] = orv_gui_add_label(app->gui, adj.window, wheel_names[i], ORV_GUI_ALIGN_LEFT, 0, 0,
                                               100 * s, 18 * s);
        adj.wheel[i] = orv_gui_colorwheel_new(app->gui, adj.window, on_wheel_changed, app, 0, 0, 100 * s, 100 * s);
        if (adj.wheel_label[i] < 0 || adj.wheel[i] < 0)
            return -1;
        // The wheel is painted through wheel_colour, so the colour under the point comes from the
        // same function other code can call for an offset.
        orv_gui_colorwheel_set_colour(app->gui, adj.wheel[i], wheel_colour_at, nullptr);
        orv_gui_set_widget_tooltip(app->gui, adj.wheel[i], TIP_WHEEL);
    }
    return 0;
}

} // namespace

ALLEGRO_COLOR wheel_colour(float dx, float dy)
{
    // The centre is middle grey. Moving along dx raises red and lowers blue: dx 1 gives 0.85, 0.5,
    // 0.15. Moving along dy lowers green and raises the other two by half as much: dy 1 gives
    // 0.675, 0.15, 0.675. The clamp catches sums past the ends, such as red 1.025 when both are 1.
    const float a = 0.35f * dx, b = 0.35f * dy;
    auto clamp = [](float v) { return v < 0 ? 0.0f : v > 1 ? 1.0f : v; };
    return al_map_rgb_f(clamp(0.5f + a + b / 2), clamp(0.5f - b), clamp(0.5f - a + b / 2));
}

void levels_label_text(int i, double value, char out[96])
{
    if (i == 2)
        snprintf(out, 96, "%s %.2f", levels_names[2], pow(2.0, value));
    else if (i >= 0 && i < 5)
        snprintf(out, 96, "%s %.0f", levels_names[i], value * 255);
    else
        out[0] = 0;
}

// Fills the five sliders and their labels from the open edit for the channel chosen in the combo.
// It also runs after a slider's own change, so it must not set off another one.
void sync_levels(APP_STATE *app)
{
    const EDIT_PARAMS *edit = ui_develop_params();
    if (!app || !app->gui || adj.levels_slider[0] < 0 || !edit)
        return;
    // The old value is put back at the end instead of 0, so a caller that is itself synchronising
    // stays marked as such.
    const int was = adj.syncing;
    adj.syncing = 1;
    const EDIT_LEVELS *l = &edit->levels[channel(app)];
    for (int i = 0; i < 5; i++) {
        const double value = levels_shown(l, i);
        orv_gui_slider_set_value(app->gui, adj.levels_slider[i], value);
        char text[96];
        levels_label_text(i, value, text);
        orv_gui_label_set_text(app->gui, adj.levels_label[i], text);
    }
    adj.syncing = was;
    orv_gui_mark_dirty(app->gui);
}

// Creates the widgets at provisional places and sizes; the layout functions place them later. The
// first failure ends the build with -1, and the widgets made until then are not removed here.
int adjust_colour_build(APP_STATE *app)
{
    const float s = adj_scale(app);
    ORV_GUI_CTX *ctx = app->gui;
    // These widgets have no failure text of their own: the build just fails.
    adj.curve_channel = orv_gui_add_combobox(ctx, adj.window, on_curve_channel, app, 0, 0, 100 * s, 22 * s);
    if (adj.curve_channel < 0)
        return -1;
    for (const char *item : channels)
        if (orv_gui_combobox_add_item(ctx, adj.curve_channel, item) < 0)
            return -1;
    orv_gui_combobox_set_selected(ctx, adj.curve_channel, 0);
    orv_gui_set_widget_tooltip(ctx, adj.curve_channel, TIP_CHANNEL);
    if (build_wheels(app) != 0)
        return -1;
    adj.curve = orv_gui_curve_new(ctx, adj.window, EDIT_CURVE_POINTS, on_curve_changed, app, 0, 0, 100 * s,
                                  CURVE_HEIGHT * s);
    if (adj.curve < 0)
        return -1;
    orv_gui_curve_set_eval(ctx, adj.curve, eval_curve, nullptr);
    orv_gui_curve_set_background(ctx, adj.curve, draw_curve_background, app);
    orv_gui_curve_set_point_radius(ctx, adj.curve, 4 * s);
    orv_gui_set_widget_tooltip(ctx, adj.curve, TIP_CURVE);
    for (int i = 0; i < 5; i++)
        if (levels_slider(app, i) != 0)
            return -1;
    return 0;
}

// Takes the offset o where the section's content starts and answers the offset below it, so the
// caller can stack what follows. The channel combo comes first, then the curve, then the five
// levels rows, each a label with its slider beneath.
float adjust_curve_layout(APP_STATE *app, float o)
{
    if (!app || !app->gui || adj.curve < 0)
        return o;
    ORV_GUI_CTX *ctx = app->gui;
    const Metrics m = metrics_for(app, adj.panel_rect[2]);
    place(ctx, SEC_CURVE, adj.curve_channel, m.M, o, m.CW, m.R);
    o += m.R + m.G;
    place(ctx, SEC_CURVE, adj.curve, m.M, o, m.CW, CURVE_HEIGHT * m.s);
    o += CURVE_HEIGHT * m.s + m.G;
    for (int i = 0; i < 5; i++) {
        place(ctx, SEC_CURVE, adj.levels_label[i], m.M, o, m.CW, m.L);
        place(ctx, SEC_CURVE, adj.levels_slider[i], m.M, o + m.L, m.CW, m.R);
        o += m.L + m.R + m.G;
    }
    return o;
}

/* The Colour section's rows, with the wheels two by two before Shadows
   luminance, then the selective colour block. */
float adjust_colour_layout(APP_STATE *app, float o)
{
    if (!app || !app->gui)
        return o;
    ORV_GUI_CTX *ctx = app->gui;
    const Metrics m = metrics_for(app, adj.panel_rect[2]);
    for (int row = 0; row < ADJ_ROWS; row++) {
        if (row_defs[row].section != SEC_COLOUR)
            continue;
        // The wheels are placed when the loop reaches this row, so the row has to stay in the
        // Colour section: the test above skips rows of other sections, and the wheels would go
        // with it.
        if (row == ROW_SHADOWS_LUM)
            for (int pair = 0; pair < 2; pair++) {
                for (int k = 0; k < 2; k++) {
                    // Pair 0 puts Shadows and Midtones side by side, pair 1 Highlights and Global
                    // below them. A wheel is as high as it is wide, m.H2, so a pair moves the
                    // offset on by label, wheel and gap.
                    const int i = 2 * pair + k;
                    const float x = k ? m.right : m.M;
                    place(ctx, SEC_COLOUR, adj.wheel_label[i], x, o, m.H2, m.L);
                    place(ctx, SEC_COLOUR, adj.wheel[i], x, o + m.L, m.H2, m.H2);
                }
                o += m.L + m.H2 + m.G;
            }
        o = place_row(ctx, m, row, o, true);
    }
    return adjust_hsl_layout(app, o + m.G);
}

void adjust_colour_sync(APP_STATE *app)
{
    const EDIT_PARAMS *edit = ui_develop_params();
    if (!adj.built || !app || !app->gui || !edit)
        return;
    const int was = adj.syncing;
    // Setting the wheels must not come back through on_wheel_changed as an edit. The flag is
    // restored before sync_levels, which sets it again for itself.
    adj.syncing = 1;
    for (int i = 0; i < 3; i++)
        orv_gui_colorwheel_set(app->gui, adj.wheel[i], edit->balance.warm[i] / 100, edit->balance.tint[i] / 100);
    orv_gui_colorwheel_set(app->gui, adj.wheel[3], edit->grade_warm / 100, edit->grade_tint / 100);
    show_curve(app, &edit->curves[channel(app)]);
    adj.syncing = was;
    sync_levels(app);
    sync_hsl(app);
}

void adjust_colour_members(void)
{
    // The handles are passed on as they stand, so the widgets must exist by now. The selected
    // region's colour controls are the same kind as the Colour section's but belong to Regions,
    // and so are registered there.
    add_member(SEC_CURVE, adj.curve_channel);
    add_member(SEC_CURVE, adj.curve);
    for (int i = 0; i < 5; i++) {
        add_member(SEC_CURVE, adj.levels_label[i]);
        add_member(SEC_CURVE, adj.levels_slider[i]);
    }
    add_member(SEC_COLOUR, adj.hsl_range);
    for (int i = 0; i < 3; i++) {
        add_member(SEC_COLOUR, adj.hsl_label[i]);
        add_member(SEC_COLOUR, adj.hsl_slider[i]);
    }
    add_member(SEC_REGIONS, adj.region_hsl_range);
    for (int i = 0; i < 3; i++) {
        add_member(SEC_REGIONS, adj.region_hsl_label[i]);
        add_member(SEC_REGIONS, adj.region_hsl_slider[i]);
    }
}

void adjust_colour_steps(APP_STATE *app)
{
    // The levels, midtones included, move by the step for fractions; the hue, saturation and
    // lightness sliders, for the photograph and for the region, by the step for signed values.
    const double fraction = unit_step(app, UNIT_FRACTION), sign = unit_step(app, UNIT_SIGNED);
    for (int i = 0; i < 5; i++)
        orv_gui_slider_set_key_step(app->gui, adj.levels_slider[i], fraction);
    for (int i = 0; i < 3; i++) {
        orv_gui_slider_set_key_step(app->gui, adj.hsl_slider[i], sign);
        orv_gui_slider_set_key_step(app->gui, adj.region_hsl_slider[i], sign);
    }
}

extern "C" int ui_adjust_levels_widget(int index)
{
    return adj.built && index >= 0 && index < 5 ? adj.levels_slider[index] : -1;
}

extern "C" int ui_adjust_curve_widget(void)
{
    return adj.built ? adj.curve : -1;
}

extern "C" int ui_adjust_curve_held(APP_STATE *app)
{
    if (!adj.built || !app || !app->gui)
        return 0;
    const ORV_GUI_WIDGET *wg = orv_gui_get_widget(app->gui, adj.curve);
    // The state is a set of flags, so the active one is masked out and turned into 1 or 0; a
    // widget that cannot be found counts as not held.
    return wg && (wg->state & ORV_GUI_STATE_ACTIVE) ? 1 : 0;
}

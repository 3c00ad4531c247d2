/* The panel's slider rows: one table drives the labels, the sliders, what a
   slider shows of the edit and how a shown value is stored, the keyboard
   nudges and the double click that puts a row back. */
#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "edit/wb_temp.h"
#include "orv_gui_text.h"
#include "raw/raw_open.h"
#include "ui/ui_browser.h"
#include "ui/ui_adjust_private.h"
#include "ui/ui_develop.h"

// Translates between the number a slider shows and the fields EDIT_PARAMS stores, which differ for
// several rows. display_with reads and row_store_value writes, and the two must stay inverses of
// each other. A drag comes in through on_slider and a key press through nudge_row_by; both change
// a copy of the open edit and pass it to store_row, which updates the label and hands the copy on.
// Nudging a selection runs step_frame on each photograph's own edit instead. Key presses share
// nudge_row and nudge_at, which decide where one undo step ends.
#define F(name) ((int64_t)offsetof(EDIT_PARAMS, name))

// The ROW_ constants are positions in this table, and adj.slider and adj.slider_label are indexed
// the same way, so entries must keep their order. The columns are label, id, section, offset of
// the field, lowest and highest shown value, unit, the kind number given to ui_develop_set_params,
// and tooltip. The limits are in shown units, not stored ones. Each field must be a float, because
// field_of reads it as one.
const ADJ_ROW row_defs[ADJ_ROWS] = {
    {"Temp", "temp", SEC_BASIC, F(temperature), 1500, 15000, UNIT_KELVIN, 1,
     "Colour temperature of the light, in kelvin. Lower is warmer."},
    {"Tint", "tint", SEC_BASIC, F(tint), -150, 150, UNIT_SIGNED, 2,
     "Green to the left, magenta to the right, for light that is not on the line from candle to sky."},
    {"Tone contrast", "tone-contrast", SEC_BASIC, F(tone_contrast), -100, 100, UNIT_SIGNED, 33,
     "The sigmoid's or filmic's contrast around middle grey; the middle stays where it is and the ends move"},
    {"Filmic white", "filmic-white", SEC_BASIC, F(tone_white), -100, 100, UNIT_SIGNED, 33,
     "Where filmic puts white: to the right keeps more of the brightest highlights, up to 8 stops over middle "
     "grey; to the left brightens them sooner, from 2"},
    {"Filmic black", "filmic-black", SEC_BASIC, F(tone_black), -100, 100, UNIT_SIGNED, 33,
     "Where filmic puts black: to the right keeps more of the deepest shadows apart, to the left lets them "
     "fall to black sooner."},
    {"Exposure", "exposure", SEC_BASIC, F(exposure), -5, 5, UNIT_STOPS, 3,
     "Overall brightness, in stops. One stop is a factor of two."},
    {"Black", "black", SEC_BASIC, F(black_point), 0, 0.5, UNIT_FRACTION, 4,
     "What counts as no light at all. Raising it deepens the shadows."},
    {"Shadows", "shadows", SEC_BASIC, F(fill_light), -100, 100, UNIT_SIGNED, 5,
     "Lifts the shadows to the right, darkens them to the left, without moving black or white"},
    {"Highlights", "highlights", SEC_BASIC, F(highlight_recovery), -100, 100, UNIT_SIGNED, 6,
     "To the left, rolls the brightest tones off towards white instead of clipping them; to the right, "
     "brightens the upper midtones and highlights"},
    {"Whites", "whites", SEC_BASIC, F(whites), -100, 100, UNIT_SIGNED, 6,
     "Moves the white point: to the right the brightest tones reach white sooner, to the left they stay "
     "under it."},
    {"Contrast", "contrast", SEC_BASIC, F(contrast), -100, 100, UNIT_SIGNED, 26,
     "Spreads the tones apart from middle grey to the right, draws them together to the left."},
    {"Saturation", "saturation", SEC_BASIC, F(saturation), -100, 100, UNIT_SIGNED, 27,
     "How strong every colour is; all the way left is black and white."},
    {"Clarity", "clarity", SEC_BASIC, F(clarity), -100, 100, UNIT_SIGNED, 20,
     "Contrast of the middle-sized detail, textures and edges, without moving the overall tones."},
    {"Vibrance", "vibrance", SEC_COLOUR, F(vibrance), -100, 100, UNIT_SIGNED, 21,
     "Strengthens the quiet colours more than the loud ones, and spares skin tones."},
    {"Shadows luminance", "shadows-luminance", SEC_COLOUR, F(grade_lum[0]), -100, 100, UNIT_SIGNED, 16,
     "Brightens or darkens the shadows that the shadows wheel tints."},
    {"Midtones luminance", "midtones-luminance", SEC_COLOUR, F(grade_lum[1]), -100, 100, UNIT_SIGNED, 16,
     "Brightens or darkens the midtones that the midtones wheel tints."},
    {"Highlights luminance", "highlights-luminance", SEC_COLOUR, F(grade_lum[2]), -100, 100, UNIT_SIGNED, 16,
     "Brightens or darkens the highlights that the highlights wheel tints."},
    {"Global luminance", "global-luminance", SEC_COLOUR, F(grade_lum[3]), -100, 100, UNIT_SIGNED, 16,
     "Brightens or darkens the whole picture along with the global wheel's tint."},
    {"Balance", "grade-balance", SEC_COLOUR, F(grade_balance), -100, 100, UNIT_SIGNED, 16,
     "Where the shadows' tint gives way to the highlights': to the right the highlights reach further down."},
    {"Blending", "grade-blending", SEC_COLOUR, F(grade_blend), -100, 100, UNIT_SIGNED, 16,
     "How softly the three tints blend into one another."},
    {"Red from green", "mixer-red-green", SEC_MIXER, F(mixer[0]), -100, 100, UNIT_PERCENT, 17,
     "How much green goes into red. What red loses is taken from its own share, so a neutral pixel stays "
     "neutral."},
    {"Red from blue", "mixer-red-blue", SEC_MIXER, F(mixer[1]), -100, 100, UNIT_PERCENT, 17,
     "How much blue goes into red. What red loses is taken from its own share, so a neutral pixel stays "
     "neutral."},
    {"Green from red", "mixer-green-red", SEC_MIXER, F(mixer[2]), -100, 100, UNIT_PERCENT, 17,
     "How much red goes into green. What green loses is taken from its own share, so a neutral pixel stays "
     "neutral."},
    {"Green from blue", "mixer-green-blue", SEC_MIXER, F(mixer[3]), -100, 100, UNIT_PERCENT, 17,
     "How much blue goes into green. What green loses is taken from its own share, so a neutral pixel stays "
     "neutral."},
    {"Blue from red", "mixer-blue-red", SEC_MIXER, F(mixer[4]), -100, 100, UNIT_PERCENT, 17,
     "How much red goes into blue. What blue loses is taken from its own share, so a neutral pixel stays "
     "neutral."},
    {"Blue from green", "mixer-blue-green", SEC_MIXER, F(mixer[5]), -100, 100, UNIT_PERCENT, 17,
     "How much green goes into blue. What blue loses is taken from its own share, so a neutral pixel stays "
     "neutral."},
    {"Sharpen", "sharpen", SEC_DETAIL, F(sharpen_amount), 0, 300, UNIT_PERCENT, 11,
     "How much the edges are crisped. Look at it at 1:1."},
    {"Radius", "sharpen-radius", SEC_DETAIL, F(sharpen_radius), (double)0.3f, 5, UNIT_PIXELS, 11,
     "How wide an edge the sharpening works on, in pixels. Small for fine detail."},
    {"Threshold", "sharpen-threshold", SEC_DETAIL, F(sharpen_threshold), 0, 1, UNIT_FRACTION, 11,
     "Edges fainter than this are left alone, so grain and smooth skies are not sharpened."},
    {"Smooth", "smooth", SEC_DETAIL, F(smooth_amount), 0, 100, UNIT_COUNT, 18,
     "Softens the picture while keeping its strong edges."},
    {"Smooth radius", "smooth-radius", SEC_DETAIL, F(smooth_radius), 0.5, 12, UNIT_PIXELS, 18,
     "How far the softening reaches, in pixels. Double click for the default."},
    {"Luminance NR", "noise-luminance", SEC_DETAIL, F(noise_luminance), 0, 100, UNIT_COUNT, 12,
     "Removes grain at every size it has, single pixels to blotches, and keeps edges. A RAW starts at 25; "
     "double click for that"},
    {"Colour NR", "noise-colour", SEC_DETAIL, F(noise_chroma), 0, 100, UNIT_COUNT, 12,
     "Removes the coloured blotches high ISO leaves. A RAW starts at 25; double click for that"},
    {"Hot pixels", "noise-hot-pixels", SEC_DETAIL, F(noise_impulse), 0, 100, UNIT_COUNT, 12,
     "Takes out single pixels far brighter than those around them, as a long exposure leaves."},
    {"Banding", "noise-banding", SEC_DETAIL, F(noise_banding), 0, 100, UNIT_COUNT, 12,
     "Evens out the faint stripes along the rows and columns of a pushed dark picture."},
    {"Layer 1 px", "wavelet-gain-1", SEC_WAVELETS, F(wavelet_gain[0]), 0, 400, UNIT_PERCENT, 37,
     "Strength of the finest detail, a pixel across. 100% leaves it as it is."},
    {"Layer 2 px", "wavelet-gain-2", SEC_WAVELETS, F(wavelet_gain[1]), 0, 400, UNIT_PERCENT, 37,
     "Strength of the detail about two pixels across. 100% leaves it as it is."},
    {"Layer 4 px", "wavelet-gain-4", SEC_WAVELETS, F(wavelet_gain[2]), 0, 400, UNIT_PERCENT, 37,
     "Strength of the detail about four pixels across. 100% leaves it as it is."},
    {"Layer 8 px", "wavelet-gain-8", SEC_WAVELETS, F(wavelet_gain[3]), 0, 400, UNIT_PERCENT, 37,
     "Strength of the detail about eight pixels across. 100% leaves it as it is."},
    {"Layer 16 px", "wavelet-gain-16", SEC_WAVELETS, F(wavelet_gain[4]), 0, 400, UNIT_PERCENT, 37,
     "Strength of the detail about sixteen pixels across. 100% leaves it as it is."},
    {"Layer 32 px", "wavelet-gain-32", SEC_WAVELETS, F(wavelet_gain[5]), 0, 400, UNIT_PERCENT, 37,
     "Strength of the coarsest detail, about 32 pixels across. 100% leaves it as it is."},
    {"Denoise 1 px", "wavelet-denoise-1", SEC_WAVELETS, F(wavelet_denoise[0]), 0, 100, UNIT_COUNT, 37,
     "Quiets the noise in the finest layer before it is boosted."},
    {"Denoise 2 px", "wavelet-denoise-2", SEC_WAVELETS, F(wavelet_denoise[1]), 0, 100, UNIT_COUNT, 37,
     "Quiets the noise in the two-pixel layer before it is boosted."},
    {"Denoise 4 px", "wavelet-denoise-4", SEC_WAVELETS, F(wavelet_denoise[2]), 0, 100, UNIT_COUNT, 37,
     "Quiets the noise in the four-pixel layer before it is boosted."},
    {"Denoise 8 px", "wavelet-denoise-8", SEC_WAVELETS, F(wavelet_denoise[3]), 0, 100, UNIT_COUNT, 37,
     "Quiets the noise in the eight-pixel layer before it is boosted."},
    {"Denoise 16 px", "wavelet-denoise-16", SEC_WAVELETS, F(wavelet_denoise[4]), 0, 100, UNIT_COUNT, 37,
     "Quiets the noise in the sixteen-pixel layer before it is boosted."},
    {"Denoise 32 px", "wavelet-denoise-32", SEC_WAVELETS, F(wavelet_denoise[5]), 0, 100, UNIT_COUNT, 37,
     "Quiets the noise in the coarsest layer before it is boosted."},
    {"Gradient", "stretch-gradient", SEC_STRETCH, F(stretch_gradient), 0, 3, UNIT_COUNT, 38,
     "Takes a gradient off the sky, the glow of a town on one side, before the stretch: 1 a slope, 2 and 3 "
     "curved ones. Fitted to the sky around what is in the picture"},
    {"Stretch", "stretch", SEC_STRETCH, F(stretch_amount), 0, 100, UNIT_COUNT, 38,
     "Lifts the faint parts of a linear picture, a deep-sky stack, to where they show, keeping black and "
     "white: 0 off. Auto sets it"},
    {"Black red", "stretch-black-red", SEC_STRETCH, F(stretch_black[0]), 0, 0.5, UNIT_FRACTION, 38,
     "Red's black before the stretch: raise it until the sky's red is gone."},
    {"Black green", "stretch-black-green", SEC_STRETCH, F(stretch_black[1]), 0, 0.5, UNIT_FRACTION, 38,
     "Green's black before the stretch: raise it until the sky's green is gone."},
    {"Black blue", "stretch-black-blue", SEC_STRETCH, F(stretch_black[2]), 0, 0.5, UNIT_FRACTION, 38,
     "Blue's black before the stretch: raise it until the sky's blue is gone."},
    {"Distortion", "distortion", SEC_OPTICS, F(distortion), -100, 100, UNIT_SIGNED, 13,
     "Straightens lines the lens bent: to the right for a barrel, to the left for a pincushion."},
    {"Falloff", "falloff", SEC_OPTICS, F(vignetting), -100, 100, UNIT_SIGNED, 13,
     "Brightens the corners a lens darkened to the right; darkens them to the left."},
    {"CA red", "ca-red", SEC_OPTICS, F(ca_red), -100, 100, UNIT_SIGNED, 13,
     "Scales red against green to take the red and cyan fringes off edges near the corners."},
    {"CA blue", "ca-blue", SEC_OPTICS, F(ca_blue), -100, 100, UNIT_SIGNED, 13,
     "Scales blue against green to take the blue and yellow fringes off edges near the corners."},
    {"-8 EV", "toneeq-8", SEC_TONEEQ, F(toneeq[0]), -2, 2, UNIT_STOPS, 31,
     "Brightens or darkens the tones eight stops under white, the deepest shadows, in stops."},
    {"-7 EV", "toneeq-7", SEC_TONEEQ, F(toneeq[1]), -2, 2, UNIT_STOPS, 31,
     "Brightens or darkens the tones seven stops under white, in stops."},
    {"-6 EV", "toneeq-6", SEC_TONEEQ, F(toneeq[2]), -2, 2, UNIT_STOPS, 31,
     "Brightens or darkens the tones six stops under white, in stops."},
    {"-5 EV", "toneeq-5", SEC_TONEEQ, F(toneeq[3]), -2, 2, UNIT_STOPS, 31,
     "Brightens or darkens the tones five stops under white, in stops."},
    {"-4 EV", "toneeq-4", SEC_TONEEQ, F(toneeq[4]), -2, 2, UNIT_STOPS, 31,
     "Brightens or darkens the tones four stops under white, in stops."},
    {"-3 EV", "toneeq-3", SEC_TONEEQ, F(toneeq[5]), -2, 2, UNIT_STOPS, 31,
     "Brightens or darkens the tones three stops under white, in stops."},
    {"-2 EV", "toneeq-2", SEC_TONEEQ, F(toneeq[6]), -2, 2, UNIT_STOPS, 31,
     "Brightens or darkens the tones two stops under white, in stops."},
    {"-1 EV", "toneeq-1", SEC_TONEEQ, F(toneeq[7]), -2, 2, UNIT_STOPS, 31,
     "Brightens or darkens the tones one stop under white, in stops."},
    {"0 EV, white", "toneeq-0", SEC_TONEEQ, F(toneeq[8]), -2, 2, UNIT_STOPS, 31,
     "Brightens or darkens the brightest tones, at white, in stops."},
    {"Purple fringe", "fringe-purple", SEC_OPTICS, F(defringe_purple), 0, 100, UNIT_COUNT, 30,
     "Takes the purple edge off bright outlines against the sky."},
    {"Green fringe", "fringe-green", SEC_OPTICS, F(defringe_green), 0, 100, UNIT_COUNT, 30,
     "Takes the green edge off outlines behind the point of focus."},
    {"Fringe core", "fringe-core", SEC_OPTICS, F(defringe_core), 0, 100, UNIT_COUNT, 30,
     "How far from an edge the defringing reaches. Raise it for wide fringes."},
    {"Vertical tilt", "tilt-vertical", SEC_OPTICS, F(perspective_vertical), -200, 200, UNIT_SIGNED, 32,
     "Undoes a camera tilted up or down: to the right widens the top, which makes the verticals of a building "
     "shot from below parallel. The frame is enlarged just enough to leave no empty corner"},
    {"Horizontal tilt", "tilt-horizontal", SEC_OPTICS, F(perspective_horizontal), -200, 200, UNIT_SIGNED, 32,
     "Undoes a camera turned to one side of a facade: to the right widens the right side. The frame is "
     "enlarged just enough to leave no empty corner"},
};

namespace {

// How one unit is named, and how far a key press moves it when the user has set no step.
struct Unit {
    const char *key;
    const char *name;
    double step;
};

// Indexed by the UNIT_ constants. The formats in row_number_text and the slider_steps setting use
// the same index, so a new unit has to be added in the same place in all of them.
const Unit units[ADJ_UNITS] = {
    {"kelvin", "Temperature, in kelvin", 50},
    {"signed", "Signed amounts", 1},
    {"stops", "Stops", 1.0 / 3.0},
    {"fraction", "Fractions", 0.01},
    {"count", "Plain amounts", 1},
    {"percent", "Percentages", 1},
    {"pixels", "Pixels", 1},
};

/* The row of the last keyboard nudge and when it was, so that a run of
   presses on one row is one undo step. */
int nudge_row = -1;
// The time of the last press in seconds. It counts only while nudge_row names the same row, so it
// needs no resetting.
double nudge_at = 0;

bool bad(int row)
{
    return row < 0 || row >= ADJ_ROWS;
}

// Turns the table's byte offset into a pointer to the raw stored float. It does not check the row,
// so callers must rule out bad ones first, and what it points at is not always what the slider
// shows.
float *field_of(EDIT_PARAMS *edit, int row)
{
    return (float *)((char *)edit + row_defs[row].field);
}

// An app that supplies its own clock is timed by it, otherwise Allegro's is used. Either has to
// count in seconds, because the nudge compares against 1.0.
double now_of(const APP_STATE *app)
{
    return app && app->clock ? app->clock() : al_get_time();
}

/* The displayed value, told the photograph's colour facts: whether it has
   camera colour and its as-shot temperature (0 or less: unknown). */
double display_with(const EDIT_PARAMS *edit, int row, int camera, double as_shot)
{
    // The const is dropped only because field_of takes a mutable pointer; nothing is written
    // through it here.
    EDIT_PARAMS *e = (EDIT_PARAMS *)edit;
    switch (row) {
    case ROW_SHADOWS:
        // One slider over two stored amounts, one for each direction: a fill_light of 30 shows as
        // +30, a shadow_darken of 30 as -30.
        return (double)edit->fill_light - edit->shadow_darken;
    case ROW_HIGHLIGHTS:
        // The same pairing, with the boost to the right and the recovery to the left, so a stored
        // recovery of 40 shows as -40.
        return (double)edit->highlight_boost - edit->highlight_recovery;
    case ROW_TEMP:
        // A stored temperature of 0 or less means as shot. The row then shows the photograph's own
        // temperature, or the middle of the range, (1500 + 15000) / 2 = 8250, when that is
        // unknown.
        if (edit->temperature > 0)
            return edit->temperature;
        return as_shot > 0 ? as_shot : (row_defs[ROW_TEMP].min + row_defs[ROW_TEMP].max) / 2;
    case ROW_BLACK:
        // Undoes the 2 * v * v of row_store_value: a stored 0.02 shows as sqrt(0.01) = 0.1. The
        // ends agree, 0 with 0 and 0.5 with 0.5, while low settings get finer control.
        return edit->black_point > 0 ? sqrt(edit->black_point / 2.0) : 0;
    case ROW_RADIUS:
        // The two radii are read through the edit's helpers and not from the raw field, so the
        // shown number can differ from the stored one.
        return edit_params_sharpen_radius(edit);
    case ROW_SMOOTH_RADIUS:
        return edit_params_smooth_radius(edit);
    case ROW_NOISE_LUM:
    case ROW_NOISE_CHROMA: {
        float stored = *field_of(e, row);
        // A negative amount is how noise reduction turned off by hand is stored, and it shows as
        // 0. A stored 0 means the default instead, which the helpers work out from whether the
        // photograph has camera colour.
        if (stored < 0)
            return 0;
        return row == ROW_NOISE_LUM ? edit_params_noise_luminance(edit, camera)
                                    : edit_params_noise_chroma(edit, camera);
    }
    default:
        return *field_of(e, row);
    }
}

// Gives 0 for unknown, whether the lookup fails or finds nothing usable, which is what
// display_with expects.
double as_shot_temp(void)
{
    float out[2] = {0, 0};
    return ui_develop_as_shot(out) == 0 && out[0] > 0 ? out[0] : 0;
}

// Holds a shown value to the row's range. At the end of the range a nudge therefore comes back
// unchanged, and the callers take that as nothing to store.
double limited(int row, double value)
{
    if (value < row_defs[row].min)
        value = row_defs[row].min;
    if (value > row_defs[row].max)
        value = row_defs[row].max;
    return value;
}

// Moves a slider to match an edit that is already stored. With syncing set, on_slider ignores any
// call this causes; otherwise the value would be stored a second time.
void set_slider_quietly(APP_STATE *app, int row, double value)
{
    if (!adj.built || !app || !app->gui)
        return;
    adj.syncing = 1;
    orv_gui_slider_set_value(app->gui, adj.slider[row], value);
    adj.syncing = 0;
}

/* "%s %s" of the label and the displayed value now, flashed and shown. */
void report_row(APP_STATE *app, int row)
{
    // Read back from the open edit and not from what was asked for, so the message shows the value
    // after limiting.
    const EDIT_PARAMS *edit = ui_develop_params();
    char text[96];
    row_label_text(row, edit ? row_display(edit, row) : 0, text);
    flash_status(app, text);
}

/* The signed amount of a selection nudge: "+50 K", "-0.010", "+1.33 EV". */
void amount_text(int unit, double amount, char out[32])
{
    // Signed amounts and stops have a format that writes its own sign. The other units get the
    // sign put in front of the bare amount, so -0.01 becomes "-0.010".
    if (unit == UNIT_SIGNED) {
        snprintf(out, 32, "%+.0f", amount);
    } else if (unit == UNIT_STOPS) {
        snprintf(out, 32, "%+.2f EV", amount);
    } else {
        char number[32];
        // The absolute value matters for pixels too, where row_number_text would write "off" for a
        // negative number.
        row_number_text(unit, number, fabs(amount));
        // One sign, at most 30 characters and the terminator fill the 32 bytes exactly.
        snprintf(out, 32, "%c%.30s", amount < 0 ? '-' : '+', number);
    }
}

} // namespace

// The shown value for the open photograph. Camera colour and the as-shot temperature come from the
// develop view, so this must not be used for another photograph's edit; step_frame finds those
// facts for itself. The as-shot lookup is made for Temp only, the one row that uses it.
double row_display(const EDIT_PARAMS *edit, int row)
{
    if (!edit || bad(row))
        return 0;
    return display_with(edit, row, ui_develop_has_camera_colour(), row == ROW_TEMP ? as_shot_temp() : 0);
}

void row_number_text(int unit, char out[32], double value)
{
    // In the order of the UNIT_ constants. Each format takes exactly one double, as the single
    // snprintf at the end relies on.
    static const char *const formats[ADJ_UNITS] = {"%.0f K", "%+.0f", "%+.2f EV", "%.3f", "%.0f", "%.0f%%", "%.1f px"};
    if (unit < 0 || unit >= ADJ_UNITS) {
        snprintf(out, 32, "%g", value);
        return;
    }
    // A radius of 0 or less is written as "off".
    if (unit == UNIT_PIXELS && value <= 0) {
        snprintf(out, 32, "off");
        return;
    }
    snprintf(out, 32, formats[unit], value);
}

// Writes the label and the value, such as "Exposure +0.33 EV", into a buffer of 96 bytes. The
// value is the shown one and not the stored field. A row outside the table gives an empty string.
void row_label_text(int row, double value, char out[96])
{
    if (bad(row)) {
        out[0] = 0;
        return;
    }
    // Without camera colour there is no kelvin figure to stand behind, so the label says "Temp
    // relative" and leaves the number out.
    if (row == ROW_TEMP && !ui_develop_has_camera_colour()) {
        snprintf(out, 96, "%s relative", row_defs[row].label);
        return;
    }
    char number[32];
    row_number_text(row_defs[row].unit, number, value);
    snprintf(out, 96, "%s %s", row_defs[row].label, number);
}

// The inverse of display_with: takes a shown value and writes what is to be stored. It does not
// limit the value, so callers stay within the row's range. A row given special treatment in one of
// the two functions needs its counterpart in the other.
void row_store_value(EDIT_PARAMS *edit, int row, double value)
{
    if (!edit || bad(row))
        return;
    // Every row is first stored plainly, then the special ones are overwritten. Highlights at -40
    // briefly puts -40 in highlight_recovery, and the branch below replaces it with a recovery of
    // 40 and a boost of 0.
    float v = (float)value;
    *field_of(edit, row) = v;
    if (row == ROW_BLACK) {
        // A shown 0.1 is stored as 2 * 0.1 * 0.1 = 0.02.
        edit->black_point = (float)(2 * value * value);
    } else if (row == ROW_SHADOWS) {
        // One side is always cleared as the other is set, so the two never pull against each other
        // after a store.
        edit->fill_light = v > 0 ? v : 0;
        edit->shadow_darken = v < 0 ? -v : 0;
    } else if (row == ROW_HIGHLIGHTS) {
        edit->highlight_boost = v > 0 ? v : 0;
        edit->highlight_recovery = v < 0 ? -v : 0;
    } else if ((row == ROW_NOISE_LUM || row == ROW_NOISE_CHROMA) && v <= 0) {
        *field_of(edit, row) = -1; // a stored 0 would mean the RAW default
    }
}

// Stores a shown value in the given edit, rewrites the row's label and hands the edit to the
// develop view. The slider itself is not moved: in a drag it is already there, and a nudge follows
// up with set_slider_quietly.
void store_row(APP_STATE *app, EDIT_PARAMS *edit, int row, double value)
{
    if (!edit || bad(row))
        return;
    row_store_value(edit, row, value);
    if (adj.built && app && app->gui) {
        char text[96];
        row_label_text(row, value, text);
        orv_gui_label_set_text(app->gui, adj.slider_label[row], text);
    }
    ui_develop_set_params(app, edit, row_defs[row].kind);
}

// Gives -1 for a widget that is not one of these rows. Negative ids are turned away first, so an
// invalid id cannot match an equally invalid entry.
int row_of_slider(int widget)
{
    if (!adj.built || widget < 0)
        return -1;
    for (int row = 0; row < ADJ_ROWS; row++)
        if (adj.slider[row] == widget)
            return row;
    return -1;
}

void on_slider(int widget, double value, void *user)
{
    APP_STATE *app = (APP_STATE *)user;
    const EDIT_PARAMS *open = ui_develop_params();
    if (adj.syncing || !open)
        return;
    int row = row_of_slider(widget);
    if (row < 0)
        return;
    // The open edit is read only here, so the change is made in a copy and takes effect when
    // store_row hands it on.
    EDIT_PARAMS copy = *open;
    store_row(app, &copy, row, value);
}

// Sets the row back to its stored zero and returns 1, or returns 0 when it was there already, so
// the caller can avoid storing an edit that changes nothing. For Temp zero brings the as-shot
// temperature back, and for the two noise rows the default, which is not the same as showing 0.
int put_value_back(EDIT_PARAMS *edit, int row)
{
    if (!edit || bad(row))
        return 0;
    // These rows keep the left and right halves in separate fields, and the table knows only one
    // of them. Going through the shown value clears both; zeroing the table's field would leave a
    // darkened shadow as it was.
    if (row == ROW_SHADOWS || row == ROW_HIGHLIGHTS) {
        if (fabs(display_with(edit, row, 0, 0)) < 1e-9)
            return 0;
        row_store_value(edit, row, 0);
        return 1;
    }
    float *field = field_of(edit, row);
    if (fabs((double)*field) < 1e-9)
        return 0;
    *field = 0;
    return 1;
}

// Tells whether the edit's tone mapper uses this row. Tone contrast needs any mapper other than 0,
// the two filmic rows need mapper 2, and the remaining rows always apply. Without an edit every
// row counts as applying.
int row_applies(const EDIT_PARAMS *edit, int row)
{
    if (!edit)
        return 1;
    if (row == ROW_TONE_CONTRAST)
        return edit->tone_mapper != 0;
    if (row == ROW_FILMIC_WHITE || row == ROW_FILMIC_BLACK)
        return edit->tone_mapper == 2;
    return 1;
}

// How far one key press goes. A step above 0 in the settings wins, otherwise the unit's own
// default is used. An unknown unit gives 0, which leaves a value where it is.
double unit_step(const APP_STATE *app, int unit)
{
    if (unit < 0 || unit >= ADJ_UNITS)
        return 0;
    double user = app ? app->settings.slider_steps[unit] : 0;
    return user > 0 ? user : units[unit].step;
}

// Makes the next press start a new undo step, even on the same row and within the second. The time
// can stay, as no valid row equals -1.
void adjust_forget_nudge(void)
{
    nudge_row = -1;
}

// One key press on a row of the open photograph: direction 0 puts the row back, any other moves it
// by that many steps. A row the tone mapper does not use is refused with a message, since the
// change could not be seen.
void nudge_row_by(APP_STATE *app, int row, int direction)
{
    const EDIT_PARAMS *open = ui_develop_params();
    if (bad(row))
        return;
    if (!open) {
        app_state_set_status(app, "open a photograph first");
        return;
    }
    if (!row_applies(open, row)) {
        char text[96];
        snprintf(text, sizeof text, "%s is not used by this tone mapper", row_defs[row].label);
        flash_status(app, text);
        return;
    }
    EDIT_PARAMS copy = *open;
    if (direction == 0) {
        // Sealed first, so that the reset does not join the nudges before it and can be undone
        // alone.
        ui_develop_seal_history();
        if (put_value_back(&copy, row)) {
            ui_develop_set_params(app, &copy, row_defs[row].kind);
            ui_adjust_sync(app);
        }
        // A nudge straight after a reset must not be taken for part of an earlier run.
        nudge_row = -1;
    } else {
        double now = now_of(app);
        // The second is counted from the previous press and not from the start of the run. Presses
        // at 0, 0.8 and 1.6 seconds make one undo step; the next at 3.0 seconds starts another.
        if (row != nudge_row || now - nudge_at > 1.0)
            ui_develop_seal_history();
        nudge_row = row;
        nudge_at = now;
        double shown = row_display(&copy, row);
        // The step is added to the shown value, so Exposure at 0 goes to +0.33 with the default
        // step. Black moves by 0.01 on its slider and not in its stored, squared form.
        double value = limited(row, shown + direction * unit_step(app, row_defs[row].unit));
        // At the end of the range nothing is stored, so pressing on there does not add edits. The
        // row is still reported below.
        if (fabs(value - shown) > 1e-12) {
            store_row(app, &copy, row, value);
            set_slider_quietly(app, row, value);
        }
    }
    report_row(app, row);
}

// Applied to each selected photograph's edit in turn. The step is relative to that photograph's
// own shown value, so differences between them are kept: with a 50 K step, one at 5000 goes to
// 5050 and one at 3200 to 3250. Rows its tone mapper does not use are left alone.
void step_frame(EDIT_PARAMS *edit, const char *path, void *user)
{
    const ADJ_STEP *step = (const ADJ_STEP *)user;
    if (!edit || !step || bad(step->row) || !row_applies(edit, step->row))
        return;
    float mul[4] = {0, 0, 0, 0}, xyz[9] = {0};
    int camera = 0;
    double as_shot = 0;
    // The colour facts are read from the photograph's own file, because the develop view knows
    // only the open one. Any entry of xyz other than zero counts as camera colour; a file that
    // cannot be read as RAW leaves it at 0.
    if (path && raw_read_colour(path, mul, xyz) == RAW_OK)
        for (float v : xyz)
            camera |= v != 0;
    // Worked out only when it is needed: another row ignores it, and a temperature already stored
    // takes precedence. If the estimate fails, as_shot stays 0 and the step starts from the middle
    // of the range.
    if (step->row == ROW_TEMP && edit->temperature <= 0) {
        // As the loupe works out its own as shot; a developed picture has no
        // colour facts and reads as its frame's neutral, as in the panel.
        WB_TEMP_FRAME frame;
        wb_temp_frame(xyz, mul, &frame);
        float out[2];
        if (wb_temp_estimate(&frame, frame.as_shot, out) == 0 && out[0] > 0)
            as_shot = out[0];
    }
    double shown = display_with(edit, step->row, camera, as_shot);
    double value = limited(step->row, shown + step->direction * step->step);
    // Skipped at the end of the range. Storing there would also turn a value that stands for a
    // default into a fixed number without the user having moved it.
    if (fabs(value - shown) > 1e-12)
        row_store_value(edit, step->row, value);
}

// The reset counterpart of step_frame. Its user pointer is the address of a row number and not an
// ADJ_STEP.
void reset_row_frame(EDIT_PARAMS *edit, void *row)
{
    if (row)
        put_value_back(edit, *(const int *)row);
}

// Nudges or resets one row on the whole selection. History is sealed before and after, and the
// single-row run is forgotten, so the change merges neither with presses before it nor with those
// that follow.
void nudge_selection_by(APP_STATE *app, int row, int direction)
{
    if (bad(row))
        return;
    nudge_row = -1;
    ui_develop_seal_history();
    int count;
    char first[96];
    if (direction != 0) {
        // Only the sign of direction is kept, so a selection moves by one step per call. The
        // struct lives in this block, and so must not be kept by the callee after the call
        // returns.
        ADJ_STEP step = {row, direction > 0 ? 1 : -1, unit_step(app, row_defs[row].unit)};
        count = ui_browser_edit_selection_at(app, step_frame, &step, row_defs[row].kind);
        char amount[32];
        // Names the step that was asked for. A photograph near the end of its range may have moved
        // by less, which the message does not show.
        amount_text(row_defs[row].unit, step.direction * step.step, amount);
        snprintf(first, sizeof first, "%s %s", row_defs[row].label, amount);
    } else {
        count = ui_browser_edit_selection(app, reset_row_frame, &row, row_defs[row].kind);
        snprintf(first, sizeof first, "%s back to default", row_defs[row].label);
    }
    ui_develop_seal_history();
    // The open photograph may be among those changed, and step_frame does not touch the widgets.
    ui_adjust_sync(app);
    char text[160];
    snprintf(text, sizeof text, "%s on %d photograph%s", first, count, count == 1 ? "" : "s");
    flash_status(app, text);
}

extern "C" int ui_adjust_slider_count(void)
{
    return ADJ_ROWS;
}

extern "C" const char *ui_adjust_row_name(int row)
{
    return bad(row) ? nullptr : row_defs[row].label;
}

// The id and not the label: "tone-contrast" where ui_adjust_row_name gives "Tone contrast". Both
// give null for a row outside the table.
extern "C" const char *ui_adjust_row_id(int row)
{
    return bad(row) ? nullptr : row_defs[row].key;
}

// A bad row gives ADJ_UNITS, one past the last unit. The unit functions here accept that number
// and answer with a null name or a step of 0.
extern "C" int ui_adjust_row_unit(int row)
{
    return bad(row) ? ADJ_UNITS : row_defs[row].unit;
}

// Gives the limits and the default in shown units. Any of the three pointers may be null. A bad
// row returns 0 and writes nothing, so the caller's variables keep what they held.
extern "C" int ui_adjust_row_range(int row, double *min, double *max, double *def)
{
    if (bad(row))
        return 0;
    if (min)
        *min = row_defs[row].min;
    if (max)
        *max = row_defs[row].max;
    if (def) {
        // The default is that of a fresh edit read the way the panel shows it. For the noise rows
        // it therefore depends on whether the open photograph has camera colour.
        EDIT_PARAMS neutral;
        edit_params_defaults(&neutral);
        // The Temp row's default has no as-shot lookup: 0, as stored.
        *def = row == ROW_TEMP ? 0 : display_with(&neutral, row, ui_develop_has_camera_colour(), 0);
    }
    return 1;
}

extern "C" int ui_adjust_slider_widget(int row)
{
    return bad(row) || !adj.built ? -1 : adj.slider[row];
}

extern "C" const char *ui_adjust_unit_name(int unit)
{
    return unit < 0 || unit >= ADJ_UNITS ? nullptr : units[unit].name;
}

// The built-in step, whatever the settings say; unit_step gives the one in force.
extern "C" double ui_adjust_unit_default_step(int unit)
{
    return unit < 0 || unit >= ADJ_UNITS ? 0 : units[unit].step;
}

// Gives every slider the key step of its unit. The sliders hold the number they were last given,
// so this has to run again after a step in the settings changes. Before the panel is built it does
// nothing.
extern "C" void ui_adjust_apply_steps(APP_STATE *app)
{
    if (!adj.built || !app || !app->gui)
        return;
    for (int row = 0; row < ADJ_ROWS; row++)
        orv_gui_slider_set_key_step(app->gui, adj.slider[row], unit_step(app, row_defs[row].unit));
    // The local and colour blocks keep their own slider ids outside adj.slider, so the loop above
    // does not reach them.
    adjust_local_steps(app);
    adjust_colour_steps(app);
}

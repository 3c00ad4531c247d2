/* The edit record: neutral edit, range rules, comparison and the operations on
   its sub-records. Nothing here allocates, logs or keeps state. */
#include "edit/edit_params.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

/* The record is hashed byte for byte, so its layout is fixed: every field
   follows the one before without a gap, and the sizes below never change. */
#define EDIT_NEXT(T, a, b) static_assert(offsetof(T, b) == offsetof(T, a) + sizeof(((T *)0)->a), #T ": gap between " #a " and " #b)
// Together with EDIT_NEXT this proves that a record has no padding, whose bytes would be undefined
// and make equal edits hash differently. A new field needs its own line in the chain below.
#define EDIT_LAST(T, a) static_assert(sizeof(T) == offsetof(T, a) + sizeof(((T *)0)->a), #T ": padding after " #a)

EDIT_NEXT(EDIT_CURVE, count, x);
EDIT_NEXT(EDIT_CURVE, x, y);
EDIT_LAST(EDIT_CURVE, y);
// One count of 4 bytes and two arrays of 16 floats: 4 + 64 + 64.
static_assert(sizeof(EDIT_CURVE) == 132);

EDIT_NEXT(EDIT_LEVELS, in_black, in_white_cut);
EDIT_NEXT(EDIT_LEVELS, in_white_cut, midtones);
EDIT_NEXT(EDIT_LEVELS, midtones, out_black);
EDIT_NEXT(EDIT_LEVELS, out_black, out_white_cut);
EDIT_LAST(EDIT_LEVELS, out_white_cut);
// Five floats in a row, which edit_levels_is_identity reads as one array.
static_assert(sizeof(EDIT_LEVELS) == 20);

EDIT_NEXT(EDIT_HSL, hue, saturation);
EDIT_NEXT(EDIT_HSL, saturation, lightness);
EDIT_LAST(EDIT_HSL, lightness);
// Three arrays of 8 floats; clamping and the identity test walk them as 24 floats starting at hue.
static_assert(sizeof(EDIT_HSL) == 96);

EDIT_NEXT(EDIT_LENS, distortion, tca);
EDIT_NEXT(EDIT_LENS, tca, vignetting);
EDIT_LAST(EDIT_LENS, vignetting);
// 5 + 6 + 3 floats.
static_assert(sizeof(EDIT_LENS) == 56);

EDIT_NEXT(EDIT_PLUGIN, id, enabled);
EDIT_NEXT(EDIT_PLUGIN, enabled, nb_values);
EDIT_NEXT(EDIT_PLUGIN, nb_values, values);
EDIT_NEXT(EDIT_PLUGIN, values, nb_texts);
EDIT_NEXT(EDIT_PLUGIN, nb_texts, texts);
EDIT_NEXT(EDIT_PLUGIN, texts, nb_colors);
EDIT_NEXT(EDIT_PLUGIN, nb_colors, colors);
EDIT_LAST(EDIT_PLUGIN, colors);
static_assert(sizeof(EDIT_PLUGIN) == 1744);

EDIT_NEXT(EDIT_LAYER, kind, enabled);
EDIT_NEXT(EDIT_LAYER, enabled, x);
EDIT_NEXT(EDIT_LAYER, x, y);
EDIT_NEXT(EDIT_LAYER, y, source_x);
EDIT_NEXT(EDIT_LAYER, source_x, source_y);
EDIT_NEXT(EDIT_LAYER, source_y, radius);
EDIT_NEXT(EDIT_LAYER, radius, feather);
EDIT_NEXT(EDIT_LAYER, feather, opacity);
EDIT_NEXT(EDIT_LAYER, opacity, hidden);
EDIT_LAST(EDIT_LAYER, hidden);
static_assert(sizeof(EDIT_LAYER) == 40);

EDIT_NEXT(EDIT_DAB, x, y);
EDIT_NEXT(EDIT_DAB, y, radius);
EDIT_NEXT(EDIT_DAB, radius, strength);
EDIT_LAST(EDIT_DAB, strength);
static_assert(sizeof(EDIT_DAB) == 16);

EDIT_NEXT(EDIT_REGION, kind, enabled);
EDIT_NEXT(EDIT_REGION, enabled, invert);
EDIT_NEXT(EDIT_REGION, invert, x0);
EDIT_NEXT(EDIT_REGION, x0, y0);
EDIT_NEXT(EDIT_REGION, y0, x1);
EDIT_NEXT(EDIT_REGION, x1, y1);
EDIT_NEXT(EDIT_REGION, y1, rx);
EDIT_NEXT(EDIT_REGION, rx, ry);
EDIT_NEXT(EDIT_REGION, ry, angle);
EDIT_NEXT(EDIT_REGION, angle, feather);
EDIT_NEXT(EDIT_REGION, feather, exposure);
EDIT_NEXT(EDIT_REGION, exposure, contrast);
EDIT_NEXT(EDIT_REGION, contrast, saturation);
EDIT_NEXT(EDIT_REGION, saturation, temperature);
EDIT_NEXT(EDIT_REGION, temperature, tint);
EDIT_NEXT(EDIT_REGION, tint, highlights);
EDIT_NEXT(EDIT_REGION, highlights, shadows);
EDIT_NEXT(EDIT_REGION, shadows, clarity);
EDIT_NEXT(EDIT_REGION, clarity, sharpness);
EDIT_NEXT(EDIT_REGION, sharpness, noise);
EDIT_NEXT(EDIT_REGION, noise, hsl);
EDIT_NEXT(EDIT_REGION, hsl, range_low);
EDIT_NEXT(EDIT_REGION, range_low, range_high);
EDIT_NEXT(EDIT_REGION, range_high, range_smooth);
EDIT_NEXT(EDIT_REGION, range_smooth, has_colour_range);
EDIT_NEXT(EDIT_REGION, has_colour_range, colour_range);
EDIT_NEXT(EDIT_REGION, colour_range, colour_amount);
EDIT_NEXT(EDIT_REGION, colour_amount, show_mask);
EDIT_NEXT(EDIT_REGION, show_mask, nb_dabs);
EDIT_NEXT(EDIT_REGION, nb_dabs, dabs);
EDIT_LAST(EDIT_REGION, dabs);
// 220 bytes of settings, then 512 dabs of 16 bytes each.
static_assert(sizeof(EDIT_REGION) == 8412);

EDIT_NEXT(EDIT_BALANCE, warm, tint);
EDIT_LAST(EDIT_BALANCE, tint);
EDIT_NEXT(EDIT_CROP, x, y);
EDIT_NEXT(EDIT_CROP, y, w);
EDIT_NEXT(EDIT_CROP, w, h);
EDIT_LAST(EDIT_CROP, h);

EDIT_NEXT(EDIT_PARAMS, temperature, tint);
EDIT_NEXT(EDIT_PARAMS, tint, saturation);
EDIT_NEXT(EDIT_PARAMS, saturation, exposure);
EDIT_NEXT(EDIT_PARAMS, exposure, black_point);
EDIT_NEXT(EDIT_PARAMS, black_point, fill_light);
EDIT_NEXT(EDIT_PARAMS, fill_light, highlight_recovery);
EDIT_NEXT(EDIT_PARAMS, highlight_recovery, shadow_darken);
EDIT_NEXT(EDIT_PARAMS, shadow_darken, highlight_boost);
EDIT_NEXT(EDIT_PARAMS, highlight_boost, whites);
EDIT_NEXT(EDIT_PARAMS, whites, toneeq);
EDIT_NEXT(EDIT_PARAMS, toneeq, highlight_mode);
EDIT_NEXT(EDIT_PARAMS, highlight_mode, contrast);
EDIT_NEXT(EDIT_PARAMS, contrast, tone_mapper);
EDIT_NEXT(EDIT_PARAMS, tone_mapper, tone_contrast);
EDIT_NEXT(EDIT_PARAMS, tone_contrast, tone_white);
EDIT_NEXT(EDIT_PARAMS, tone_white, tone_black);
EDIT_NEXT(EDIT_PARAMS, tone_black, curves);
EDIT_NEXT(EDIT_PARAMS, curves, levels);
EDIT_NEXT(EDIT_PARAMS, levels, auto_mode);
EDIT_NEXT(EDIT_PARAMS, auto_mode, auto_pending);
EDIT_NEXT(EDIT_PARAMS, auto_pending, balance);
EDIT_NEXT(EDIT_PARAMS, balance, grade_warm);
EDIT_NEXT(EDIT_PARAMS, grade_warm, grade_tint);
EDIT_NEXT(EDIT_PARAMS, grade_tint, grade_lum);
EDIT_NEXT(EDIT_PARAMS, grade_lum, grade_balance);
EDIT_NEXT(EDIT_PARAMS, grade_balance, grade_blend);
EDIT_NEXT(EDIT_PARAMS, grade_blend, mixer);
EDIT_NEXT(EDIT_PARAMS, mixer, vibrance);
EDIT_NEXT(EDIT_PARAMS, vibrance, hsl);
EDIT_NEXT(EDIT_PARAMS, hsl, clarity);
EDIT_NEXT(EDIT_PARAMS, clarity, sharpen_amount);
EDIT_NEXT(EDIT_PARAMS, sharpen_amount, sharpen_radius);
EDIT_NEXT(EDIT_PARAMS, sharpen_radius, sharpen_threshold);
EDIT_NEXT(EDIT_PARAMS, sharpen_threshold, wavelet_gain);
EDIT_NEXT(EDIT_PARAMS, wavelet_gain, wavelet_denoise);
EDIT_NEXT(EDIT_PARAMS, wavelet_denoise, stretch_gradient);
EDIT_NEXT(EDIT_PARAMS, stretch_gradient, stretch_amount);
EDIT_NEXT(EDIT_PARAMS, stretch_amount, stretch_black);
EDIT_NEXT(EDIT_PARAMS, stretch_black, smooth_amount);
EDIT_NEXT(EDIT_PARAMS, smooth_amount, smooth_radius);
EDIT_NEXT(EDIT_PARAMS, smooth_radius, noise_luminance);
EDIT_NEXT(EDIT_PARAMS, noise_luminance, denoise_model);
EDIT_NEXT(EDIT_PARAMS, denoise_model, denoise_keep);
EDIT_NEXT(EDIT_PARAMS, denoise_keep, denoise_preview);
EDIT_NEXT(EDIT_PARAMS, denoise_preview, noise_chroma);
EDIT_NEXT(EDIT_PARAMS, noise_chroma, noise_impulse);
EDIT_NEXT(EDIT_PARAMS, noise_impulse, noise_banding);
EDIT_NEXT(EDIT_PARAMS, noise_banding, distortion);
EDIT_NEXT(EDIT_PARAMS, distortion, vignetting);
EDIT_NEXT(EDIT_PARAMS, vignetting, ca_red);
EDIT_NEXT(EDIT_PARAMS, ca_red, ca_blue);
EDIT_NEXT(EDIT_PARAMS, ca_blue, defringe_purple);
EDIT_NEXT(EDIT_PARAMS, defringe_purple, defringe_green);
EDIT_NEXT(EDIT_PARAMS, defringe_green, defringe_core);
EDIT_NEXT(EDIT_PARAMS, defringe_core, lens_auto);
EDIT_NEXT(EDIT_PARAMS, lens_auto, lens);
EDIT_NEXT(EDIT_PARAMS, lens, lens_profile_name);
EDIT_NEXT(EDIT_PARAMS, lens_profile_name, dcp_profile);
EDIT_NEXT(EDIT_PARAMS, dcp_profile, dcp_no_look);
EDIT_NEXT(EDIT_PARAMS, dcp_no_look, dcp_tone_curve);
EDIT_NEXT(EDIT_PARAMS, dcp_tone_curve, rotation);
EDIT_NEXT(EDIT_PARAMS, rotation, flip_horizontal);
EDIT_NEXT(EDIT_PARAMS, flip_horizontal, flip_vertical);
EDIT_NEXT(EDIT_PARAMS, flip_vertical, straighten);
EDIT_NEXT(EDIT_PARAMS, straighten, perspective_vertical);
EDIT_NEXT(EDIT_PARAMS, perspective_vertical, perspective_horizontal);
EDIT_NEXT(EDIT_PARAMS, perspective_horizontal, crop);
EDIT_NEXT(EDIT_PARAMS, crop, nb_plugins);
EDIT_NEXT(EDIT_PARAMS, nb_plugins, plugins);
EDIT_NEXT(EDIT_PARAMS, plugins, nb_layers);
EDIT_NEXT(EDIT_PARAMS, nb_layers, layers);
EDIT_NEXT(EDIT_PARAMS, layers, nb_regions);
EDIT_NEXT(EDIT_PARAMS, nb_regions, regions);
EDIT_LAST(EDIT_PARAMS, regions);
// Pins the end of the scalar head, so a size change there is caught even if the total happened to
// stay the same.
static_assert(offsetof(EDIT_PARAMS, nb_plugins) == 1420);
static_assert(sizeof(EDIT_PARAMS) == 92216);
// Trivially copyable allows the memset, memcpy and memmove calls on records; standard layout is
// what makes offsetof valid.
static_assert(std::is_trivially_copyable_v<EDIT_PARAMS> && std::is_standard_layout_v<EDIT_PARAMS>);
static_assert(sizeof(float) == 4 && sizeof(int) == 4);

namespace {

/* lo..hi: a value above lo is capped at hi, anything else (lo, lower, NaN)
   becomes lo. Adding +0 turns a negative zero into the positive one, so that
   equal edits also hash alike. */
inline float clampf(float v, float lo, float hi)
{
    return (v > lo ? (v < hi ? v : hi) : lo) + 0.0f;
}

inline void clamp_array(float *v, int n, float lo, float hi)
{
    for (int i = 0; i < n; i++)
        v[i] = clampf(v[i], lo, hi);
}

inline int flag(int v)
{
    return v != 0;
}

inline int clamp_count(int n, int max)
{
    // Used before each loop over a sub-record array, so a count from a damaged edit cannot lead
    // outside it.
    return n < 0 ? 0 : n > max ? max : n;
}

/* The terminating byte of a fixed text field is forced, so a text always
   ends inside its field. */
template <size_t N> inline void end_text(char (&s)[N])
{
    s[N - 1] = 0;
}

// Compares at most N - 1 characters, the part that end_text keeps, so a field without a terminator
// is neither overrun nor seen as different after clamping.
template <size_t N> inline bool text_equal(const char (&a)[N], const char (&b)[N])
{
    return strncmp(a, b, N - 1) == 0;
}

/* Shared by clamping and comparing: each scalar of the record's head with its
   rule, so both read the same table. Sub-records have functions of their own. */
enum Rule {
    R_RANGE,        /* lo..hi */
    R_NONZERO,      /* 0 stays 0, else lo..hi */
    R_ROUND,        /* rounded half away from zero, then lo..hi */
    R_NOISE,        /* below 0 gives -1, above 0 capped at hi, 0 and NaN 0 */
    R_UNSIGNED_MAX, /* int: as unsigned above hi gives 0 */
    R_FLAG,         /* int: non-zero gives 1 */
    R_ROTATION,     /* int: two low bits */
    R_RENDER_FLAG,  /* int flag not compared */
};

// One row of the table: `count` consecutive 4-byte values from `offset`, all under one rule. The
// integer rules use `hi` cast to int, or have their limits built in.
struct Field {
    size_t offset;
    int count;
    Rule rule;
    float lo, hi;
};

#define F(name, n, rule, lo, hi) {offsetof(EDIT_PARAMS, name), n, rule, lo, hi}

// A new scalar setting needs a row here, or it is neither clamped nor compared, and changing it
// would make no undo step. The counts cover whole arrays, such as hsl with its 3 * 8 values.
const Field fields[] = {
    F(temperature, 1, R_NONZERO, 1500, 15000),
    F(tint, 1, R_RANGE, -150, 150),
    F(saturation, 1, R_RANGE, -100, 100),
    F(exposure, 1, R_RANGE, -5, 5),
    F(black_point, 1, R_RANGE, 0, 0.5f),
    F(fill_light, 1, R_RANGE, 0, 100),
    F(highlight_recovery, 1, R_RANGE, 0, 100),
    F(shadow_darken, 1, R_RANGE, 0, 100),
    F(highlight_boost, 1, R_RANGE, 0, 100),
    F(whites, 1, R_RANGE, -100, 100),
    F(toneeq, 9, R_RANGE, -2, 2),
    F(highlight_mode, 1, R_UNSIGNED_MAX, 0, 2),
    F(contrast, 1, R_RANGE, -100, 100),
    F(tone_mapper, 1, R_UNSIGNED_MAX, 0, 2),
    F(tone_contrast, 1, R_RANGE, -100, 100),
    F(tone_white, 1, R_RANGE, -100, 100),
    F(tone_black, 1, R_RANGE, -100, 100),
    F(balance.warm, 3, R_RANGE, -100, 100),
    F(balance.tint, 3, R_RANGE, -100, 100),
    F(grade_warm, 1, R_RANGE, -100, 100),
    F(grade_tint, 1, R_RANGE, -100, 100),
    F(grade_lum, 4, R_RANGE, -100, 100),
    F(grade_balance, 1, R_RANGE, -100, 100),
    F(grade_blend, 1, R_RANGE, -100, 100),
    F(mixer, 6, R_RANGE, -100, 100),
    F(vibrance, 1, R_RANGE, -100, 100),
    F(hsl, 24, R_RANGE, -100, 100),
    F(clarity, 1, R_RANGE, -100, 100),
    F(sharpen_amount, 1, R_RANGE, 0, 300),
    F(sharpen_radius, 1, R_NONZERO, 0.3f, 5),
    F(sharpen_threshold, 1, R_RANGE, 0, 1),
    F(wavelet_gain, 6, R_RANGE, 0, 400),
    F(wavelet_denoise, 6, R_RANGE, 0, 100),
    F(stretch_gradient, 1, R_ROUND, 0, 3),
    F(stretch_amount, 1, R_RANGE, 0, 100),
    F(stretch_black, 3, R_RANGE, 0, 0.5f),
    F(smooth_amount, 1, R_RANGE, 0, 100),
    F(smooth_radius, 1, R_RANGE, 0, 12),
    F(noise_luminance, 1, R_NOISE, -1, 100),
    F(denoise_keep, 1, R_RANGE, 0, 100),
    F(denoise_preview, 1, R_RENDER_FLAG, 0, 1),
    F(noise_chroma, 1, R_NOISE, -1, 100),
    F(noise_impulse, 1, R_RANGE, 0, 100),
    F(noise_banding, 1, R_RANGE, 0, 100),
    F(distortion, 1, R_RANGE, -100, 100),
    F(vignetting, 1, R_RANGE, -100, 100),
    F(ca_red, 1, R_RANGE, -100, 100),
    F(ca_blue, 1, R_RANGE, -100, 100),
    F(defringe_purple, 1, R_RANGE, 0, 100),
    F(defringe_green, 1, R_RANGE, 0, 100),
    F(defringe_core, 1, R_RANGE, 0, 100),
    F(lens_auto, 1, R_FLAG, 0, 1),
    F(dcp_no_look, 1, R_FLAG, 0, 1),
    F(dcp_tone_curve, 1, R_FLAG, 0, 1),
    F(rotation, 1, R_ROTATION, 0, 3),
    F(flip_horizontal, 1, R_FLAG, 0, 1),
    F(flip_vertical, 1, R_FLAG, 0, 1),
    F(straighten, 1, R_RANGE, -45, 45),
    F(perspective_vertical, 1, R_RANGE, -200, 200),
    F(perspective_horizontal, 1, R_RANGE, -200, 200),
};

#undef F

// Decides whether the 4 bytes of a value are read as int or float, so a new integer rule must be
// added here too.
inline bool rule_is_int(Rule r)
{
    return r == R_UNSIGNED_MAX || r == R_FLAG || r == R_ROTATION || r == R_RENDER_FLAG;
}

float apply_float(Rule rule, float v, float lo, float hi)
{
    switch (rule) {
    case R_NONZERO:
        // Zero stands outside the range and survives; a temperature of 800 becomes 1500, and so
        // does NaN.
        return v == 0 ? 0.0f : clampf(v, lo, hi);
    case R_ROUND:
        // Rounded before clamping: 1.5 becomes 2, and 3.4 becomes 3.
        return clampf(std::round(v), lo, hi);
    case R_NOISE:
        // The three outcomes keep their meaning for noise_default: negative is off, zero asks for
        // the working default, positive is an amount.
        if (v < 0)
            return -1.0f;
        if (v > 0)
            return v < hi ? v : hi;
        return 0.0f;
    default:
        return clampf(v, lo, hi);
    }
}

int apply_int(Rule rule, int v, int hi)
{
    switch (rule) {
    case R_UNSIGNED_MAX:
        // As unsigned, a negative number is huge, so one comparison rejects both sides: -1 and 3
        // both become 0 when hi is 2.
        return (unsigned)v > (unsigned)hi ? 0 : v;
    case R_ROTATION:
        // Quarter turns wrap around: 5 becomes 1 and -1 becomes 3.
        return v & 3;
    default:
        return flag(v);
    }
}

/* auto_mode keeps 1, 2 and 4, and never 1 with 2 (2 wins); pending follows. */
inline int clamp_auto_mode(int mode)
{
    if ((mode & EDIT_AUTO_EXPOSURE) && (mode & EDIT_AUTO_ADJUST))
        return mode & (EDIT_AUTO_ADJUST | EDIT_AUTO_AI);
    return mode & (EDIT_AUTO_EXPOSURE | EDIT_AUTO_ADJUST | EDIT_AUTO_AI);
}

void clamp_levels(EDIT_LEVELS *l)
{
    l->in_black = clampf(l->in_black, 0, 0.95f);
    l->in_white_cut = clampf(l->in_white_cut, 0, 0.95f);
    // Keeps at least 0.02 between the input black and white points, so edit_levels_eval divides by
    // a usable width. The white side gives way: black 0.95 with cut 0.5 leaves a cut of 0.03.
    if (l->in_black + l->in_white_cut > 0.98f)
        l->in_white_cut = 0.98f - l->in_black;
    l->midtones = clampf(l->midtones, -2, 2);
    l->out_black = clampf(l->out_black, 0, 1);
    l->out_white_cut = clampf(l->out_white_cut, 0, 1);
    // Output black stays at or below output white, so the levels cannot invert the picture.
    if (l->out_black + l->out_white_cut > 1)
        l->out_white_cut = 1 - l->out_black;
}

void clamp_lens(EDIT_LENS *l)
{
    clamp_array(l->distortion, 5, -4, 4);
    // The first two tca values are scales with 1 as neutral, so zero, negative or NaN is read as
    // not set and becomes 1 instead of the lower limit 0.5.
    for (int i = 0; i < 2; i++)
        l->tca[i] = clampf(l->tca[i] > 0 ? l->tca[i] : 1.0f, 0.5f, 2);
    // The other four are neutral at zero.
    clamp_array(l->tca + 2, 4, -1, 1);
    clamp_array(l->vignetting, 3, -4, 4);
}

} // namespace

/* Stable insertion sort by x, then of two neighbours closer than 1e-6 the
   earlier one goes. Shared with edit_curve_add_point. */
static void curve_sort(EDIT_CURVE *c)
{
    int n = c->count;
    if (n <= 1)
        return;
    if (n > EDIT_CURVE_POINTS)
        n = EDIT_CURVE_POINTS;
    for (int i = 1; i < n; i++) {
        float x = c->x[i], y = c->y[i];
        int j = i - 1;
        // The strict comparison keeps points with equal x in their old order, so the pass below
        // drops the older one and the newer survives.
        while (j >= 0 && c->x[j] > x) {
            c->x[j + 1] = c->x[j];
            c->y[j + 1] = c->y[j];
            j--;
        }
        c->x[j + 1] = x;
        c->y[j + 1] = y;
    }
    int k = 1;
    while (k < n) {
        // Moves the tail over point k - 1. k stays, as the point now at k - 1 still has to be
        // compared with its new neighbour.
        if (c->x[k] - c->x[k - 1] < 1e-6f) {
            memmove(&c->x[k - 1], &c->x[k], sizeof(float) * (size_t)(n - k));
            memmove(&c->y[k - 1], &c->y[k], sizeof(float) * (size_t)(n - k));
            n--;
        } else {
            k++;
        }
    }
    c->count = n;
}

namespace {

// Order matters: the count first, so the loop stays inside the arrays, then the values, so that
// sorting sees no NaN, and the unused tail last, since merging may have shortened the curve.
void clamp_curve(EDIT_CURVE *c)
{
    c->count = clamp_count(c->count, EDIT_CURVE_POINTS);
    for (int i = 0; i < c->count; i++) {
        c->x[i] = clampf(c->x[i], 0, 1);
        c->y[i] = clampf(c->y[i], 0, 1);
    }
    curve_sort(c);
    // Unused points are zeroed so that leftovers do not affect the hash.
    for (int i = c->count; i < EDIT_CURVE_POINTS; i++)
        c->x[i] = c->y[i] = 0;
}

void clamp_plugin(EDIT_PLUGIN *p)
{
    end_text(p->id);
    // Every text slot is terminated, not just those in use, so raising nb_texts later exposes no
    // open-ended text.
    for (auto &t : p->texts)
        end_text(t);
    p->enabled = flag(p->enabled);
    p->nb_values = clamp_count(p->nb_values, EDIT_PLUGIN_VALUES);
    p->nb_texts = clamp_count(p->nb_texts, EDIT_PLUGIN_TEXTS);
    for (int i = 0; i < EDIT_PLUGIN_VALUES; i++) {
        float v = p->values[i];
        // Plug-in values have no known range here; NaN, infinities and magnitudes from 1e9 up
        // become 0, as do slots beyond the count. The negated test is what catches NaN.
        if (!(v > -1e9f && v < 1e9f) || i >= p->nb_values)
            p->values[i] = 0;
        else
            p->values[i] = v + 0.0f;
    }
    p->nb_colors = clamp_count(p->nb_colors, EDIT_PLUGIN_COLORS);
    for (int i = 0; i < EDIT_PLUGIN_COLORS; i++)
        for (int k = 0; k < 4; k++)
            p->colors[i][k] = i < p->nb_colors ? clampf(p->colors[i][k], 0, 1) : 0.0f;
}

void clamp_layer(EDIT_LAYER *l)
{
    // The unsigned comparison catches negative kinds as well.
    if ((unsigned)l->kind > EDIT_LAYER_REDEYE)
        l->kind = EDIT_LAYER_SPOT;
    l->enabled = flag(l->enabled);
    l->hidden = flag(l->hidden);
    l->x = clampf(l->x, 0, 1);
    l->y = clampf(l->y, 0, 1);
    l->source_x = clampf(l->source_x, 0, 1);
    l->source_y = clampf(l->source_y, 0, 1);
    l->radius = clampf(l->radius, 0, 1);
    l->feather = clampf(l->feather, 0, 1);
    l->opacity = clampf(l->opacity, 0, 1);
}

void clamp_dab(EDIT_DAB *d)
{
    // Dabs may lie up to one picture size outside the frame, so a stroke can run over the edge.
    d->x = clampf(d->x, -1, 2);
    d->y = clampf(d->y, -1, 2);
    d->radius = clampf(d->radius, 0, 2);
    d->strength = clampf(d->strength, -1, 1);
}

void clamp_crop(EDIT_CROP *c)
{
    c->x = clampf(c->x, 0, 1);
    c->y = clampf(c->y, 0, 1);
    c->w = clampf(c->w, 0, 1);
    c->h = clampf(c->h, 0, 1);
    // The origin is kept and the size gives way: x 0.8 with w 0.5 leaves w 0.2.
    if (c->x + c->w > 1)
        c->w = 1 - c->x;
    if (c->y + c->h > 1)
        c->h = 1 - c->y;
    // A crop without area falls back to all zeros, the value a neutral edit has. An origin of
    // exactly 1 ends here too, since no width is left.
    if (!(c->w > 0) || !(c->h > 0))
        *c = EDIT_CROP{};
}

} // namespace

// Brings one region into range. It also works on its own, so edit_params_add_region can treat a
// new region without walking the whole record.
static void clamp_region(EDIT_REGION *r)
{
    if ((unsigned)r->kind > EDIT_REGION_BACKGROUND)
        r->kind = EDIT_REGION_BRUSH;
    r->enabled = flag(r->enabled);
    r->invert = flag(r->invert);
    r->show_mask = flag(r->show_mask);
    r->has_colour_range = flag(r->has_colour_range);
    r->x0 = clampf(r->x0, -1, 2);
    r->y0 = clampf(r->y0, -1, 2);
    r->x1 = clampf(r->x1, -1, 2);
    r->y1 = clampf(r->y1, -1, 2);
    r->rx = clampf(r->rx, 0, 2);
    r->ry = clampf(r->ry, 0, 2);
    r->angle = clampf(r->angle, -180, 180);
    r->feather = clampf(r->feather, 0, 1);
    r->exposure = clampf(r->exposure, -4, 4);
    // Eight floats are reached through the first one; the EDIT_NEXT checks prove that they are
    // adjacent, and a field inserted among them changes the count.
    clamp_array(&r->contrast, 8, -100, 100); /* contrast .. sharpness lie in a row */
    r->noise = clampf(r->noise, 0, 100);
    clamp_array(r->hsl.hue, 24, -100, 100);
    // Either a lower bound above zero with an upper bound at or above it, or a lower bound of
    // zero. Low 0.7 with high 0.4 gives 0.4 for both; low 0.7 with high 0 clears both.
    if (r->range_low > 0) {
        r->range_low = r->range_low < 1 ? r->range_low : 1.0f;
        if (r->range_high > 0) {
            r->range_high = r->range_high < 1 ? r->range_high : 1.0f;
            if (r->range_low > r->range_high)
                r->range_low = r->range_high;
        } else {
            r->range_low = r->range_high = 0;
        }
    } else {
        r->range_low = 0;
        r->range_high = clampf(r->range_high, 0, 1);
    }
    r->range_smooth = clampf(r->range_smooth, 0, 1);
    r->colour_range[0] = clampf(r->colour_range[0], 0, 1.5f);
    r->colour_range[1] = clampf(r->colour_range[1], -0.5f, 0.5f);
    r->colour_range[2] = clampf(r->colour_range[2], -0.5f, 0.5f);
    r->colour_amount = clampf(r->colour_amount, 0, 1);
    // Dabs belong to brush regions; a region of another kind loses them at the next clamp.
    if (r->kind == EDIT_REGION_BRUSH) {
        r->nb_dabs = clamp_count(r->nb_dabs, EDIT_MAX_DABS);
        for (int i = 0; i < r->nb_dabs; i++)
            clamp_dab(&r->dabs[i]);
    } else {
        r->nb_dabs = 0;
    }
    // Clears the unused dabs for the hash. With a full array the length is 0 and nothing is
    // written.
    memset(&r->dabs[r->nb_dabs], 0, sizeof(EDIT_DAB) * (size_t)(EDIT_MAX_DABS - r->nb_dabs));
}

EDIT_PARAMS *edit_params_defaults(EDIT_PARAMS *e)
{
    if (!e)
        return nullptr;
    // Every field is defined so that zero is neutral, which is why clearing the record is enough;
    // fields whose working value is not zero get it when read, as in edit_params_sharpen_radius.
    memset((void *)e, 0, sizeof(*e));
    return e;
}

// A single bit is expected: a combination of bits or an unknown value gives an empty string, not
// null.
const char *edit_auto_name(int f)
{
    switch (f) {
    case EDIT_AUTO_EXPOSURE:
        return "Auto exposure";
    case EDIT_AUTO_ADJUST:
        return "Auto adjust";
    case EDIT_AUTO_AI:
        return "AI Auto";
    default:
        return "";
    }
}

// Brings the whole record into range in place and clears the unused array slots. The scalar table
// comes first, then the parts whose rules depend on several fields.
void edit_params_clamp(EDIT_PARAMS *e)
{
    if (!e)
        return;
    char *base = (char *)e;
    for (const Field &f : fields) {
        for (int i = 0; i < f.count; i++) {
            // The step of 4 bytes holds for int and float alike, as asserted above.
            char *p = base + f.offset + 4 * (size_t)i;
            if (rule_is_int(f.rule)) {
                int v;
                // Copied in and out with memcpy, as the field is reached by byte offset and not
                // through its own type.
                memcpy(&v, p, 4);
                v = apply_int(f.rule, v, (int)f.hi);
                memcpy(p, &v, 4);
            } else {
                float v;
                memcpy(&v, p, 4);
                v = apply_float(f.rule, v, f.lo, f.hi);
                memcpy(p, &v, 4);
            }
        }
    }
    e->auto_mode = clamp_auto_mode(e->auto_mode);
    // After the mode, since a correction can only be pending while its mode is on.
    e->auto_pending &= e->auto_mode;
    clamp_lens(&e->lens);
    end_text(e->denoise_model);
    end_text(e->lens_profile_name);
    end_text(e->dcp_profile);
    // Levels and curves go through range loops, so each channel gets the same rules.
    for (auto &l : e->levels)
        clamp_levels(&l);
    for (auto &c : e->curves)
        clamp_curve(&c);
    clamp_crop(&e->crop);

    e->nb_layers = clamp_count(e->nb_layers, EDIT_MAX_LAYERS);
    for (int i = 0; i < e->nb_layers; i++)
        clamp_layer(&e->layers[i]);
    // Emptied slots are zeroed so that removed layers leave nothing in the hash; the same holds
    // for the regions and plug-ins below.
    memset(&e->layers[e->nb_layers], 0, sizeof(EDIT_LAYER) * (size_t)(EDIT_MAX_LAYERS - e->nb_layers));

    e->nb_regions = clamp_count(e->nb_regions, EDIT_MAX_REGIONS);
    for (int i = 0; i < e->nb_regions; i++)
        clamp_region(&e->regions[i]);
    memset((void *)&e->regions[e->nb_regions], 0,
           sizeof(EDIT_REGION) * (size_t)(EDIT_MAX_REGIONS - e->nb_regions));

    e->nb_plugins = clamp_count(e->nb_plugins, EDIT_MAX_PLUGINS);
    for (int i = 0; i < e->nb_plugins; i++)
        clamp_plugin(&e->plugins[i]);
    memset(&e->plugins[e->nb_plugins], 0, sizeof(EDIT_PLUGIN) * (size_t)(EDIT_MAX_PLUGINS - e->nb_plugins));
}

/* Comparison works on clamped copies of one sub-record at a time, never of the
   whole ~90 KiB record, so it is cheap on any thread's stack. */
namespace {

// Both curves are sorted and merged first, so the same points entered in another order compare
// equal.
bool curves_equal(const EDIT_CURVE &a0, const EDIT_CURVE &b0)
{
    EDIT_CURVE a = a0, b = b0;
    clamp_curve(&a);
    clamp_curve(&b);
    if (a.count != b.count)
        return false;
    for (int i = 0; i < a.count; i++)
        if (a.x[i] != b.x[i] || a.y[i] != b.y[i])
            return false;
    return true;
}

bool levels_equal(const EDIT_LEVELS &a0, const EDIT_LEVELS &b0)
{
    EDIT_LEVELS a = a0, b = b0;
    clamp_levels(&a);
    clamp_levels(&b);
    return a.in_black == b.in_black && a.in_white_cut == b.in_white_cut && a.midtones == b.midtones &&
           a.out_black == b.out_black && a.out_white_cut == b.out_white_cut;
}

// Compares by value, not by bytes. NaN would differ from itself, so the callers compare clamped
// copies.
bool floats_equal(const float *a, const float *b, int n)
{
    for (int i = 0; i < n; i++)
        if (a[i] != b[i])
            return false;
    return true;
}

/* No distortion at all is the identity, as its scale 1 alone is: a
   neutral edit has the one, a lens look-up that finds nothing the other. */
void spell_out_identity(EDIT_LENS *l)
{
    // Applied to local copies after clamping, so the stored record keeps whichever form it has.
    const float none[5] = {0, 0, 0, 0, 0};
    if (floats_equal(l->distortion, none, 5))
        l->distortion[0] = 1;
}

bool lens_equal(const EDIT_LENS &a0, const EDIT_LENS &b0)
{
    EDIT_LENS a = a0, b = b0;
    clamp_lens(&a);
    clamp_lens(&b);
    spell_out_identity(&a);
    spell_out_identity(&b);
    return floats_equal(a.distortion, b.distortion, 5) && floats_equal(a.tca, b.tca, 6) &&
           floats_equal(a.vignetting, b.vignetting, 3);
}

bool crop_equal(const EDIT_CROP &a0, const EDIT_CROP &b0)
{
    EDIT_CROP a = a0, b = b0;
    clamp_crop(&a);
    clamp_crop(&b);
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

// The counts are compared before the contents, so the loops below can use one side's count for
// both.
bool plugins_equal(const EDIT_PLUGIN &a0, const EDIT_PLUGIN &b0)
{
    EDIT_PLUGIN a = a0, b = b0;
    clamp_plugin(&a);
    clamp_plugin(&b);
    if (!text_equal(a.id, b.id) || a.enabled != b.enabled || a.nb_values != b.nb_values ||
        a.nb_texts != b.nb_texts || a.nb_colors != b.nb_colors)
        return false;
    if (!floats_equal(a.values, b.values, a.nb_values))
        return false;
    for (int i = 0; i < a.nb_texts; i++)
        if (!text_equal(a.texts[i], b.texts[i]))
            return false;
    // Colours are stored as rows of 4 floats without gaps, so the ones in use form a single run.
    return floats_equal(&a.colors[0][0], &b.colors[0][0], 4 * a.nb_colors);
}

// hidden is not compared, so hiding a layer by itself is no change and makes no undo step.
bool layers_equal(const EDIT_LAYER &a0, const EDIT_LAYER &b0)
{
    EDIT_LAYER a = a0, b = b0;
    clamp_layer(&a);
    clamp_layer(&b);
    return a.kind == b.kind && a.enabled == b.enabled && a.x == b.x && a.y == b.y &&
           a.source_x == b.source_x && a.source_y == b.source_y && a.radius == b.radius &&
           a.feather == b.feather && a.opacity == b.opacity;
}

// show_mask is not compared, as it is not for the scalar R_RENDER_FLAG; the colour range matters
// just when it is switched on.
bool regions_equal(const EDIT_REGION &a0, const EDIT_REGION &b0)
{
    EDIT_REGION a = a0, b = b0; /* ~8 KiB each */
    clamp_region(&a);
    clamp_region(&b);
    if (a.kind != b.kind || a.enabled != b.enabled || a.invert != b.invert)
        return false;
    /* x0 .. noise and the selective colour lie in a row of floats. */
    if (!floats_equal(&a.x0, &b.x0, (int)((offsetof(EDIT_REGION, range_low) - offsetof(EDIT_REGION, x0)) / 4)))
        return false;
    if (a.range_low != b.range_low || a.range_high != b.range_high || a.range_smooth != b.range_smooth ||
        a.has_colour_range != b.has_colour_range || a.colour_amount != b.colour_amount)
        return false;
    // Two regions with the range switched off are equal whatever colour they still remember.
    if (a.has_colour_range && !floats_equal(a.colour_range, b.colour_range, 3))
        return false;
    if (a.nb_dabs != b.nb_dabs)
        return false;
    // Each dab is 4 floats, so 3 dabs compare 12 values.
    return floats_equal(&a.dabs[0].x, &b.dabs[0].x, 4 * a.nb_dabs);
}

} // namespace

// Answers whether clamping would make the two edits the same, without changing or copying either
// whole record. The scalars come first, then the small blocks, and the large arrays last, so most
// differences are found early.
int edit_params_equal(const EDIT_PARAMS *a, const EDIT_PARAMS *b)
{
    if (!a || !b)
        return 0;
    const char *pa = (const char *)a, *pb = (const char *)b;
    for (const Field &f : fields) {
        if (f.rule == R_RENDER_FLAG)
            continue;
        for (int i = 0; i < f.count; i++) {
            size_t off = f.offset + 4 * (size_t)i;
            if (rule_is_int(f.rule)) {
                int va, vb;
                memcpy(&va, pa + off, 4);
                memcpy(&vb, pb + off, 4);
                // Both sides pass through the rule first: an exposure of 7 equals one of 5.
                if (apply_int(f.rule, va, (int)f.hi) != apply_int(f.rule, vb, (int)f.hi))
                    return 0;
            } else {
                float va, vb;
                memcpy(&va, pa + off, 4);
                memcpy(&vb, pb + off, 4);
                if (apply_float(f.rule, va, f.lo, f.hi) != apply_float(f.rule, vb, f.lo, f.hi))
                    return 0;
            }
        }
    }
    int mode_a = clamp_auto_mode(a->auto_mode), mode_b = clamp_auto_mode(b->auto_mode);
    // Pending bits are masked by the mode as edit_params_clamp does it, so a stale bit makes no
    // difference.
    if (mode_a != mode_b || (a->auto_pending & mode_a) != (b->auto_pending & mode_b))
        return 0;
    if (!text_equal(a->denoise_model, b->denoise_model) || !text_equal(a->lens_profile_name, b->lens_profile_name) ||
        !text_equal(a->dcp_profile, b->dcp_profile))
        return 0;
    if (!lens_equal(a->lens, b->lens) || !crop_equal(a->crop, b->crop))
        return 0;
    for (int i = 0; i < 4; i++)
        if (!levels_equal(a->levels[i], b->levels[i]) || !curves_equal(a->curves[i], b->curves[i]))
            return 0;

    // Compared by position, so the same plug-ins in another order are a different edit.
    int n = clamp_count(a->nb_plugins, EDIT_MAX_PLUGINS);
    if (n != clamp_count(b->nb_plugins, EDIT_MAX_PLUGINS))
        return 0;
    for (int i = 0; i < n; i++)
        if (!plugins_equal(a->plugins[i], b->plugins[i]))
            return 0;
    n = clamp_count(a->nb_layers, EDIT_MAX_LAYERS);
    if (n != clamp_count(b->nb_layers, EDIT_MAX_LAYERS))
        return 0;
    for (int i = 0; i < n; i++)
        if (!layers_equal(a->layers[i], b->layers[i]))
            return 0;
    n = clamp_count(a->nb_regions, EDIT_MAX_REGIONS);
    if (n != clamp_count(b->nb_regions, EDIT_MAX_REGIONS))
        return 0;
    for (int i = 0; i < n; i++)
        if (!regions_equal(a->regions[i], b->regions[i]))
            return 0;
    return 1;
}

int edit_params_is_default(const EDIT_PARAMS *e)
{
    // Static because of its size: about 90 KiB would be a lot on a thread's stack.
    static const EDIT_PARAMS neutral{};
    return e ? edit_params_equal(e, &neutral) : 0;
}

// Like edit_params_is_default, but with `lens_auto_new` set an edit that has just the automatic
// lens correction also counts as untouched.
int edit_params_is_untouched(const EDIT_PARAMS *e, int lens_auto_new)
{
    if (!e)
        return 0;
    if (edit_params_is_default(e))
        return 1;
    if (!lens_auto_new || !e->lens_auto)
        return 0;
    /* While the look-up is on, the correction is the look-up's answer for
       this lens, never the user's: only the rest of the edit counts. */
    EDIT_PARAMS *fresh = new (std::nothrow) EDIT_PARAMS{};
    // Without memory the edit counts as touched, the answer that treats the user's work as worth
    // keeping.
    if (!fresh)
        return 0;
    fresh->lens_auto = 1;
    // The lens data is copied from the edit itself, so it compares equal and drops out of the
    // decision.
    fresh->lens = e->lens;
    memcpy(fresh->lens_profile_name, e->lens_profile_name, sizeof fresh->lens_profile_name);
    const int same = edit_params_equal(e, fresh);
    delete fresh;
    return same;
}

/* ---- plug-in instance slots ---- */

static bool id_matches(const EDIT_PLUGIN &p, const char *id)
{
    // Limited to what a slot can store, so a longer id still matches the shortened form that
    // append_plugin wrote.
    return strncmp(p.id, id, EDIT_PLUGIN_ID_SIZE - 1) == 0;
}

// For reading a record that may not have been clamped yet.
static int plugin_count(const EDIT_PARAMS *e)
{
    return clamp_count(e->nb_plugins, EDIT_MAX_PLUGINS);
}

/* Appends a cleared, switched-off slot with the id; -1 when all are in use. */
static int append_plugin(EDIT_PARAMS *e, const char *id)
{
    int n = e->nb_plugins < 0 ? 0 : e->nb_plugins;
    if (n >= EDIT_MAX_PLUGINS)
        return -1;
    EDIT_PLUGIN *p = &e->plugins[n];
    // Clearing first also supplies the terminator, which strncpy does not write when the id fills
    // the field.
    memset(p, 0, sizeof(*p));
    strncpy(p->id, id, EDIT_PLUGIN_ID_SIZE - 1);
    e->nb_plugins = n + 1;
    return n;
}

// Answers the first slot with the id, switched on or not, or -1; an empty id matches nothing.
int edit_params_find_plugin(const EDIT_PARAMS *e, const char *id)
{
    if (!e || !id || !*id)
        return -1;
    int n = plugin_count(e);
    for (int i = 0; i < n; i++)
        if (id_matches(e->plugins[i], id))
            return i;
    return -1;
}

// Finds or creates: the answer is the existing slot, a new switched-off one, or -1 when the
// arguments are unusable or all slots are taken.
int edit_params_plugin_slot(EDIT_PARAMS *e, const char *id)
{
    int i = edit_params_find_plugin(e, id);
    if (i >= 0 || !e || !id || !*id)
        return i;
    return append_plugin(e, id);
}

int edit_params_find_instance(const EDIT_PARAMS *e, const char *id, int n)
{
    if (!e || !id || !*id || n < 0)
        return -1;
    int count = plugin_count(e);
    // n counts down on matching slots alone, since the decrement is skipped when the id differs.
    // With ids A, B, A and n = 1 the answer is slot 2.
    for (int i = 0; i < count; i++)
        if (id_matches(e->plugins[i], id) && n-- == 0)
            return i;
    return -1;
}

int edit_params_count_instances(const EDIT_PARAMS *e, const char *id)
{
    if (!e || !id || !*id)
        return 0;
    int count = plugin_count(e), found = 0;
    for (int i = 0; i < count; i++)
        found += id_matches(e->plugins[i], id);
    return found;
}

// Makes sure that at least n + 1 instances exist, appending empty ones as needed, and answers the
// slot of number n, counted from 0. With one instance present and n = 2, two are added.
int edit_params_instance_slot(EDIT_PARAMS *e, const char *id, int n)
{
    if (!e || !id || !*id || n < 0)
        return -1;
    if (e->nb_plugins < 0)
        e->nb_plugins = 0;
    // append_plugin fails once the record is full, which also bounds the loop for a very large n.
    for (int have = edit_params_count_instances(e, id); have <= n; have++)
        if (append_plugin(e, id) < 0)
            return -1;
    return edit_params_find_instance(e, id, n);
}

// The slots behind move down one place, so indices held by a caller are outdated after a removal.
// Answers 1 when something was removed, 0 otherwise.
int edit_params_remove_plugin(EDIT_PARAMS *e, int index)
{
    if (!e || index < 0 || index >= e->nb_plugins || index >= EDIT_MAX_PLUGINS)
        return 0;
    int n = plugin_count(e);
    memmove(&e->plugins[index], &e->plugins[index + 1], sizeof(EDIT_PLUGIN) * (size_t)(n - index - 1));
    // The last slot still holds a copy after the move; it is cleared to keep the unused tail zero.
    memset(&e->plugins[n - 1], 0, sizeof(EDIT_PLUGIN));
    e->nb_plugins = n - 1;
    return 1;
}

/* ---- layers and regions ---- */

void edit_layer_defaults(EDIT_LAYER *l, int kind)
{
    if (!l)
        return;
    memset(l, 0, sizeof(*l));
    // An unknown kind becomes a spot, the same choice clamp_layer makes.
    l->kind = (unsigned)kind <= EDIT_LAYER_REDEYE ? kind : EDIT_LAYER_SPOT;
    l->enabled = 1;
    // Starts with a visible effect, unlike the all-zero record, whose radius and opacity would be
    // nothing.
    l->radius = 0.05f;
    l->feather = 0.5f;
    l->opacity = 1;
}

// Appends a copy and clamps the whole edit, so other fields out of range are corrected as well.
// Answers the new index, or -1 when full.
int edit_params_add_layer(EDIT_PARAMS *e, const EDIT_LAYER *layer)
{
    if (!e || !layer)
        return -1;
    int n = e->nb_layers < 0 ? 0 : e->nb_layers;
    if (n >= EDIT_MAX_LAYERS)
        return -1;
    e->layers[n] = *layer;
    e->nb_layers = n + 1;
    edit_params_clamp(e);
    return n;
}

// Keeps the order of the remaining layers and zeroes the freed slot; later indices drop by one.
int edit_params_remove_layer(EDIT_PARAMS *e, int index)
{
    if (!e || index < 0 || index >= e->nb_layers || index >= EDIT_MAX_LAYERS)
        return 0;
    int n = clamp_count(e->nb_layers, EDIT_MAX_LAYERS);
    memmove(&e->layers[index], &e->layers[index + 1], sizeof(EDIT_LAYER) * (size_t)(n - index - 1));
    memset(&e->layers[n - 1], 0, sizeof(EDIT_LAYER));
    e->nb_layers = n - 1;
    return 1;
}

void edit_region_defaults(EDIT_REGION *r, int kind)
{
    if (!r)
        return;
    memset((void *)r, 0, sizeof(*r));
    r->kind = (unsigned)kind <= EDIT_REGION_BACKGROUND ? kind : EDIT_REGION_BRUSH;
    r->enabled = 1;
    r->x0 = 0.5f;
    // A radial region is centred with its radii set. The others leave y0 at 0, so their two points
    // run from the top centre, 0.5 / 0, to the middle, 0.5 / 0.5.
    if (r->kind == EDIT_REGION_RADIAL) {
        r->y0 = 0.5f;
        r->rx = 0.5f;
        r->ry = 0.35f;
    } else {
        r->x1 = 0.5f;
        r->y1 = 0.5f;
    }
    r->feather = 0.5f;
    // With range_low at 0 this spans the full range, so a new region is not limited by it.
    r->range_high = 1;
    r->range_smooth = 0.5f;
    r->colour_amount = 0.5f;
}

// Tells whether a region changes no pixel: switched off, covering nothing, or with every
// adjustment at zero. Position, ranges and the mask display do not enter into it.
int edit_region_is_identity(const EDIT_REGION *r)
{
    if (!r || !r->enabled)
        return 1;
    // A brush without dabs selects nothing, but inverted it selects everything, so then its
    // adjustments decide.
    if (r->kind == EDIT_REGION_BRUSH && r->nb_dabs <= 0 && !r->invert)
        return 1;
    if (r->exposure != 0)
        return 0;
    // Walks contrast to noise as one run of adjacent floats; a field added between them is
    // included by itself.
    for (const float *v = &r->contrast; v <= &r->noise; v++)
        if (*v != 0)
            return 0;
    return edit_hsl_is_identity(&r->hsl);
}

int edit_params_add_region(EDIT_PARAMS *e, const EDIT_REGION *region)
{
    if (!e || !region)
        return -1;
    int n = e->nb_regions < 0 ? 0 : e->nb_regions;
    if (n >= EDIT_MAX_REGIONS)
        return -1;
    e->regions[n] = *region;
    e->nb_regions = n + 1;
    // Just the new region is clamped, unlike in edit_params_add_layer, so the rest of the edit
    // stays as it is.
    clamp_region(&e->regions[n]);
    return n;
}

// Works like the removal of a layer: the later regions move down one place and the last slot is
// zeroed.
int edit_params_remove_region(EDIT_PARAMS *e, int index)
{
    if (!e || index < 0 || index >= e->nb_regions || index >= EDIT_MAX_REGIONS)
        return 0;
    int n = clamp_count(e->nb_regions, EDIT_MAX_REGIONS);
    memmove((void *)&e->regions[index], &e->regions[index + 1], sizeof(EDIT_REGION) * (size_t)(n - index - 1));
    memset((void *)&e->regions[n - 1], 0, sizeof(EDIT_REGION));
    e->nb_regions = n - 1;
    return 1;
}

// Answers 0 on success, not an index, and -1 for a region that is no brush or has no room left.
int edit_region_add_dab(EDIT_REGION *r, const EDIT_DAB *dab)
{
    if (!r || !dab || r->kind != EDIT_REGION_BRUSH)
        return -1;
    if (r->nb_dabs < 0)
        r->nb_dabs = 0;
    if (r->nb_dabs >= EDIT_MAX_DABS)
        return -1;
    // Clamped as a copy, since the caller's dab is const.
    EDIT_DAB d = *dab;
    clamp_dab(&d);
    r->dabs[r->nb_dabs++] = d;
    return 0;
}

/* ---- blocks ---- */

void edit_lens_defaults(EDIT_LENS *l)
{
    if (!l)
        return;
    memset(l, 0, sizeof(*l));
    // Scales are neutral at 1. An all-zero record means the same to edit_lens_is_identity, so both
    // forms count as no correction.
    l->distortion[0] = 1;
    l->tca[0] = l->tca[1] = 1;
}

int edit_lens_is_identity(const EDIT_LENS *l)
{
    if (!l)
        return 1;
    // The leading scale and the two tca scales may be 0 or 1; every other coefficient has to be
    // exactly 0.
    if (l->distortion[0] != 0 && l->distortion[0] != 1)
        return 0;
    for (int i = 0; i < 2; i++)
        if (l->tca[i] != 0 && l->tca[i] != 1)
            return 0;
    for (int i = 1; i < 5; i++)
        if (l->distortion[i] != 0)
            return 0;
    for (int i = 2; i < 6; i++)
        if (l->tca[i] != 0)
            return 0;
    return l->vignetting[0] == 0 && l->vignetting[1] == 0 && l->vignetting[2] == 0;
}

static bool all_zero(const float *v, int n)
{
    // Tests by value, so a negative zero counts as zero, while NaN does not.
    for (int i = 0; i < n; i++)
        if (v[i] != 0)
            return false;
    return true;
}

int edit_hsl_is_identity(const EDIT_HSL *h)
{
    return !h || all_zero(h->hue, 24);
}

int edit_levels_is_identity(const EDIT_LEVELS *l)
{
    return !l || all_zero(&l->in_black, 5);
}

// Stretches the input range to 0..1, bends it by the midtones, then fits it into the output range.
// With in_black and in_white_cut 0.1, midtones 1 and v 0.3: 0.2 / 0.8 = 0.25, and its square root
// is 0.5, which neutral output levels leave as it is.
float edit_levels_eval(const EDIT_LEVELS *l, float v)
{
    // Neutral levels return v as it is, so values beyond 0..1 are not cut off.
    if (edit_levels_is_identity(l))
        return v;
    float d = 1 - l->in_white_cut - l->in_black;
    float b;
    if (d > 1e-4f) {
        float n = (v - l->in_black) / d;
        b = n > 0 ? (n < 1 ? n : 1.0f) : 0.0f;
        // Midtones are in powers of two: +1 gives the exponent 0.5 and brightens, -1 gives 2 and
        // darkens. An input of 1 stays 1 either way, so the powf call is saved.
        if (l->midtones != 0 && b < 1)
            b = powf(b, exp2f(-l->midtones));
    } else {
        // Black and white point practically meet, so the result is a hard step at the white point.
        // Clamped levels keep 0.02 between them and do not get here.
        b = v >= 1 - l->in_white_cut ? 1.0f : 0.0f;
    }
    return l->out_black + (1 - l->out_white_cut - l->out_black) * b;
}

int edit_curve_is_identity(const EDIT_CURVE *c)
{
    if (!c || c->count <= 0)
        return 1;
    int n = c->count < EDIT_CURVE_POINTS ? c->count : EDIT_CURVE_POINTS;
    // A curve counts as neutral when each point lies within 1e-4 of the diagonal; the negated test
    // makes NaN count as a change.
    for (int i = 0; i < n; i++)
        if (!(fabsf(c->x[i] - c->y[i]) <= 1e-4f))
            return 0;
    return 1;
}

// Answers the index of the point after sorting, so a caller that drags it knows where it went; -1
// when the curve is full.
int edit_curve_add_point(EDIT_CURVE *c, float x, float y)
{
    if (!c)
        return -1;
    x = clampf(x, 0, 1);
    y = clampf(y, 0, 1);
    int n = clamp_count(c->count, EDIT_CURVE_POINTS);
    // A point at practically the same x is moved to the new y instead of being doubled, which
    // works on a full curve too.
    for (int i = 0; i < n; i++)
        if (fabsf(c->x[i] - x) < 1e-6f) {
            c->y[i] = y;
            return i;
        }
    if (n >= EDIT_CURVE_POINTS)
        return -1;
    c->x[n] = x;
    c->y[n] = y;
    c->count = n + 1;
    curve_sort(c);
    // Sorting may have moved the new point, so it is looked up by its exact values.
    for (int i = 0; i < c->count; i++)
        if (c->x[i] == x && c->y[i] == y)
            return i;
    return -1;
}

// The order of the others is kept, so no sort is needed; the freed last point is zeroed.
int edit_curve_remove_point(EDIT_CURVE *c, int index)
{
    if (!c || index < 0 || index >= c->count || index >= EDIT_CURVE_POINTS)
        return 0;
    int n = clamp_count(c->count, EDIT_CURVE_POINTS);
    memmove(&c->x[index], &c->x[index + 1], sizeof(float) * (size_t)(n - index - 1));
    memmove(&c->y[index], &c->y[index + 1], sizeof(float) * (size_t)(n - index - 1));
    c->x[n - 1] = c->y[n - 1] = 0;
    c->count = n - 1;
    return 1;
}

/* Monotone cubic Hermite: tangents are averaged secants, zeroed at local
   extremes and limited to three times the segment's slope. */
float edit_curve_eval(const EDIT_CURVE *c, float v)
{
    if (!c)
        return v;
    float t = clampf(v, 0, 1);
    // The curve is expected to be sorted by x, as clamping and edit_curve_add_point leave it.
    int n = c->count < EDIT_CURVE_POINTS ? c->count : EDIT_CURVE_POINTS;
    if (n <= 0)
        return t;
    // Before the first point and after the last one the curve runs flat; it is not extended along
    // its slope. A single point gives a constant.
    if (n == 1 || t <= c->x[0])
        return clampf(c->y[0], 0, 1);
    if (t >= c->x[n - 1])
        return clampf(c->y[n - 1], 0, 1);
    int h = 0;
    // Stops at the last segment at the latest, so h + 1 is a valid point.
    while (h < n - 2 && !(t <= c->x[h + 1]))
        h++;
    float x0 = c->x[h], x1 = c->x[h + 1], y0 = c->y[h], y1 = c->y[h + 1];
    float dx = x1 - x0;
    // Two points at the same x have no slope to divide by.
    if (dx <= 1e-9f)
        return clampf(y0, 0, 1);
    float s = (y1 - y0) / dx;
    // Slopes of the segments before and after. At either end of the curve the segment's own slope
    // stands in, which makes the tangent there equal to it.
    float sp = h > 0 ? (y0 - c->y[h - 1]) / (x0 - c->x[h - 1]) : s;
    float sn = h + 2 < n ? (c->y[h + 2] - y1) / (c->x[h + 2] - x1) : s;
    float m0 = 0, m1 = 0;
    if (fabsf(s) > 1e-9f) {
        // A sign change marks a local extreme, and the tangent stays 0 so the curve does not
        // overshoot it. With s 0.2 and a neighbour of 1.4 the average 0.8 is four times s and is
        // cut to 0.6.
        if (sp * s > 0) {
            m0 = (sp + s) / 2;
            if (m0 / s > 3)
                m0 = 3 * s;
        }
        if (sn * s > 0) {
            m1 = (sn + s) / 2;
            if (m1 / s > 3)
                m1 = 3 * s;
        }
    }
    float u = (t - x0) / dx, u2 = u * u, u3 = u2 * u;
    // With points 0/0, 0.5/0.7 and 1/1 and v 0.25: u is 0.5, s 1.4, m0 1.4 and m1 1.0, so r =
    // 0.0875 + 0.35 - 0.0625 = 0.375.
    float r = (2 * u3 - 3 * u2 + 1) * y0 + (u3 - 2 * u2 + u) * dx * m0 + (-2 * u3 + 3 * u2) * y1 +
              (u3 - u2) * dx * m1;
    return clampf(r, 0, 1);
}

void edit_mixer_matrix(const EDIT_PARAMS *e, float m[3][3])
{
    if (!e || !m)
        return;
    float k[6];
    for (int i = 0; i < 6; i++)
        k[i] = e->mixer[i] * 0.01f;
    // The diagonal takes what the other two leave, so each row adds up to 1 and grey stays grey.
    // Mixer values 20 and 10 make the first row 0.7, 0.2, 0.1.
    m[0][0] = 1 - k[0] - k[1], m[0][1] = k[0], m[0][2] = k[1];
    m[1][0] = k[2], m[1][1] = 1 - k[2] - k[3], m[1][2] = k[3];
    m[2][0] = k[4], m[2][1] = k[5], m[2][2] = 1 - k[4] - k[5];
}

int edit_mixer_is_identity(const EDIT_PARAMS *e)
{
    return !e || all_zero(e->mixer, 6);
}

// Takes the three-way balance and the grading together; one value other than zero in either makes
// it a change.
int edit_balance_is_identity(const EDIT_PARAMS *e)
{
    return !e || (all_zero(e->balance.warm, 3) && all_zero(e->balance.tint, 3) && all_zero(e->grade_lum, 4) &&
                  e->grade_warm == 0 && e->grade_tint == 0 && e->grade_balance == 0 && e->grade_blend == 0);
}

/* ---- working defaults ---- */

static float noise_default(float v, int is_raw)
{
    // Reads the three states kept by R_NOISE: off, working default, or the amount itself. The
    // default of 25 applies to raw pictures, while others start without noise reduction.
    if (v < 0)
        return 0;
    if (v == 0)
        return is_raw ? 25.0f : 0.0f;
    return v;
}

float edit_params_noise_luminance(const EDIT_PARAMS *e, int is_raw)
{
    return e ? noise_default(e->noise_luminance, is_raw) : 0.0f;
}

float edit_params_noise_chroma(const EDIT_PARAMS *e, int is_raw)
{
    return e ? noise_default(e->noise_chroma, is_raw) : 0.0f;
}

float edit_params_sharpen_radius(const EDIT_PARAMS *e)
{
    // Zero in the record means not set and reads as 1, so a neutral edit still has a usable
    // radius.
    return e && e->sharpen_radius > 0 ? e->sharpen_radius : 1.0f;
}

float edit_params_smooth_radius(const EDIT_PARAMS *e)
{
    // The same scheme as for sharpening, with 2 as the working radius.
    return e && e->smooth_radius > 0 ? e->smooth_radius : 2.0f;
}

// A preset that replaces the six gains and six denoise amounts and leaves the rest of the edit
// alone. The values fall from the first level to the last and lie inside the limits of the field
// table, so clamping keeps them.
void edit_params_planetary_wavelets(EDIT_PARAMS *e)
{
    if (!e)
        return;
    const float gain[6] = {150, 120, 60, 25, 0, 0};
    const float denoise[6] = {40, 25, 10, 0, 0, 0};
    memcpy(e->wavelet_gain, gain, sizeof(gain));
    memcpy(e->wavelet_denoise, denoise, sizeof(denoise));
}

/*
 * Maps linear light to display tone, one value or one pixel at a time: a base curve or one of two
 * other mappers, levels and curves in the encoded domain, and a toe for shadows. No state is kept
 * between calls. st_tone_map picks the mapper from the edit, st_levels_curves_map hands over to
 * st_curve_map when its levels are neutral, and both toe functions share one normalised formula.
 * Tests written as !(x > 0) send NaN out by the same exit as zero and negatives.
 */
#include "pipe/st_tone.h"

#include <algorithm>
#include <cmath>

#include "pipe/pipe_output.h"

int st_base_curve_applies(const RAW_IMAGE *raw)
{
    if (!raw)
        return 0;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            if (raw->cam_xyz[r][c] != 0.0f)
                return 1;
    return 0;
}

float st_base_curve_map(float x)
{
    if (!(x > 0.0f))
        return 0.0f;
    const float y = powf(x, 1.55f);
    if (std::isinf(y))
        return 1.098375f; /* the curve's limit; inf / inf would be NaN */
    // The constants take 1 to 1, as 1.098375 / (1 + 0.09837494) is 1 to float precision; brighter
    // input climbs on towards 1.098375.
    return 1.098375f * y / (y + 0.09837494f);
}

float st_base_curve_camera(const float *tone_gains, float x)
{
    if (!(x > 0.0f))
        return 0.0f;
    if (!tone_gains)
        return st_base_curve_map(x);
    const float a = 2.0f * (12.0f + log2f(x)); /* half stops from 2^-12 */
    float gain;
    if (a <= 0.0f)
        gain = tone_gains[0];
    else if (a >= 26.0f)
        gain = tone_gains[26];
    else {
        // a lies between 0 and 26 here, so i + 1 stays inside the 27 entries. x = 0.18 gives a =
        // 19.05, a blend of entries 19 and 20.
        const int i = (int)a;
        const float f = a - (float)i;
        gain = tone_gains[i] + (tone_gains[i + 1] - tone_gains[i]) * f;
    }
    return st_base_curve_map(x) * gain;
}

namespace {

/* c / (1 + c) written so that an infinite c gives 1, not NaN. */
inline float sigmoid_of(float x, float tone_contrast)
{
    if (!(x > 0.0f))
        return 0.0f;
    const float k = exp2f(tone_contrast / 100.0f);
    const float p = 1.5f * k;
    // q cancels the exponent at x = 0.07979: c is 1 / 4.4200544 there and the result 0.1845 at any
    // contrast, so contrast pivots on that tone.
    const float q = powf(4.4200544f, 1.0f / p);
    const float c = powf(x / (q * 0.07979f), p);
    return 1.0f / (1.0f + 1.0f / c);
}

} // namespace

float st_tone_sigmoid(const EDIT_PARAMS *edit, float x) { return sigmoid_of(x, edit ? edit->tone_contrast : 0.0f); }

// Works on log2 exposure, scaled to 0..1 between b and w stops around 0.07979. With all settings
// at 0, b = -10.5, w = 5 and the pivot d = 10.5 / 15.5 = 0.677.
float st_tone_filmic(const EDIT_PARAMS *edit, float x)
{
    const float contrast = edit ? edit->tone_contrast : 0.0f;
    const float black = edit ? edit->tone_black : 0.0f;
    const float white = edit ? edit->tone_white : 0.0f;
    float s = 1.4f * exp2f(contrast / 200.0f);
    const float b = 4.0f * black / 100.0f - 10.5f;
    const float w = 3.0f * white / 100.0f + 5.0f;
    const float r = w - b;
    const float d = -b / r;
    if (!(x > 0.0f))
        return 0.0f;
    const float f = 0.7f * d;
    const float h = d + 0.3f * (1.0f - d);
    float g = d + (f - d) * s;
    float l = d + (h - d) * s;
    // A steep slope could push the ends of the straight part past 0 or 1, where the power segments
    // fail. The slope is cut to the largest that keeps g at least 0.02 and l at most 0.98.
    if (g < 0.02f || l > 0.98f) {
        s = std::min((0.98f - d) / (h - d), (d - 0.02f) / (d - f));
        g = d + (f - d) * s;
        l = d + (h - d) * s;
    }
    const float t = (log2f(x / 0.07979f) - b) / r;
    float m;
    // The exponents make both power segments join the straight part with slope s, so there is no
    // kink at f or h.
    if (t <= 0.0f)
        m = 0.0f;
    else if (t < f)
        m = g * powf(t / f, s * f / g);
    else if (t <= h)
        m = d + (t - d) * s;
    else if (t >= 1.0f)
        m = 1.0f;
    else
        m = 1.0f - (1.0f - l) * powf((1.0f - t) / (1.0f - h), s * (1.0f - h) / (1.0f - l));
    // Brings the pivot to a fixed output: d to this power is exp(-1.6901058) = 0.1845, the tone
    // the sigmoid also holds.
    return powf(m, -1.6901058f / logf(d));
}

float st_tone_map(const EDIT_PARAMS *edit, float x)
{
    const int mode = edit ? edit->tone_mapper : 0;
    if (mode == 1)
        return sigmoid_of(x, edit->tone_contrast);
    if (mode == 2)
        return st_tone_filmic(edit, x);
    return st_base_curve_map(x);
}

float st_curve_map(const EDIT_CURVE *curve_all, const EDIT_CURVE *curve_channel, float x)
{
    if (edit_curve_is_identity(curve_all) && edit_curve_is_identity(curve_channel))
        return x;
    /* Black goes through the curves like any value, as it does with levels
       set: returning 0 here would leave black unlifted next to lifted near-black. */
    if (!(x > 0.0f))
        x = 0.0f;
    // The curves see 0..1 only; 1.3 goes through as 1 and regains its 0.3 in linear light.
    const float excess = std::max(x - 1.0f, 0.0f);
    float v = pipe_output_encode_srgb(std::min(x, 1.0f));
    if (curve_all)
        v = edit_curve_eval(curve_all, v);
    if (curve_channel)
        v = edit_curve_eval(curve_channel, v);
    return pipe_output_decode_srgb(v) + excess;
}

float st_levels_curves_map(const EDIT_PARAMS *edit, int channel, float x)
{
    if (!edit || channel < 1 || channel > 3)
        return x;
    const EDIT_LEVELS *all = &edit->levels[0], *own = &edit->levels[channel];
    if (edit_levels_is_identity(all) && edit_levels_is_identity(own))
        return st_curve_map(&edit->curves[0], &edit->curves[channel], x);
    if (!(x > 0.0f))
        x = 0.0f;
    float excess = 0.0f;
    if (x > 1.0f) {
        excess = x - 1.0f;
        x = 1.0f;
    }
    /* A white cut moves the top below 1, so nothing can sit above it. */
    if (all->in_white_cut > 0.0f || own->in_white_cut > 0.0f || all->out_white_cut > 0.0f || own->out_white_cut > 0.0f)
        excess = 0.0f;
    float v = pipe_output_encode_srgb(x);
    v = edit_levels_eval(all, v);
    v = edit_levels_eval(own, v);
    v = edit_curve_eval(&edit->curves[0], v);
    v = edit_curve_eval(&edit->curves[channel], v);
    return pipe_output_decode_srgb(v) + excess;
}

namespace {

/* The toe's normaliser; not above 0 means the toe cannot be formed. */
inline float toe_norm(float t) { return 1.0f - t + t * expf(-1.0f / t); }

// Dividing by n keeps 1 at 1. For x = t = 0.02 the result is 0.02 x 0.3679 / 0.98 = 0.0075.
inline float toe_value(float x, float t, float n)
{
    const float u = x / t;
    if (u < 0.05f) /* series of the exact form, which cancels badly here */
        return t * u * u * (0.5f - u / 6.0f + u * u / 24.0f) / n;
    return (x - t + t * expf(-u)) / n;
}

} // namespace

float st_base_curve_toe(float x, float toe)
{
    if (!(toe > 0.0f))
        return std::max(x, 0.0f);
    if (!(x > 0.0f))
        return 0.0f;
    const float n = toe_norm(toe);
    if (!(n > 0.0f))
        return x;
    return toe_value(x, toe, n);
}

// Lets a saturated colour count as light despite its low luminance: blue of 0.5 alone has
// luminance 0.036, but with a margin of 0.1 its level is 0.4.
float st_light_level(const float *pixel, float margin)
{
    const float top = std::max(pixel[0], std::max(pixel[1], pixel[2]));
    const float y = fabsf(0.2126f * pixel[0] + 0.7152f * pixel[1] + 0.0722f * pixel[2]);
    return std::max(top - margin, y);
}

void st_toe_pixel(float *pixel, float toe, float margin, float local)
{
    if (!pixel || !(toe > 0.0f))
        return;
    const float top = std::max(pixel[0], std::max(pixel[1], pixel[2]));
    float light = st_light_level(pixel, margin);
    // A positive local puts a floor under the level, which weakens the toe.
    if (local > 0.0f && local * top > light)
        light = local * top;
    if (!(light > 0.0f))
        return;
    const float n = toe_norm(toe);
    if (!(n > 0.0f))
        return;
    const float gain = toe_value(light, toe, n) / light;
    pixel[0] *= gain;
    pixel[1] *= gain;
    pixel[2] *= gain;
}

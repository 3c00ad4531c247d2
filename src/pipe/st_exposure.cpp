/*
 * Maps one linear value through the edit's tone sliders, a float in and a float out, with no state
 * kept. st_exposure_map takes off the black point, applies the exposure gain in stops, then lifts
 * or darkens shadows; st_highlights_map scales the upper range and then bends it under a ceiling.
 */
#include "pipe/st_exposure.h"

#include <cmath>

namespace {

/* Largest in the deep shadows, 0 at 0 and at 1. */
inline float shadow_weight(float x) { return x / (0.004f + x) * 0.05f / (0.05f + x) * (1.0f - x); }

inline float smooth_step(float f)
{
    if (f <= 0.0f)
        return 0.0f;
    if (f >= 1.0f)
        return 1.0f;
    return f * f * (3.0f - 2.0f * f);
}

} // namespace

float st_exposure_map(const EDIT_PARAMS *edit, float x)
{
    if (!edit)
        return x;
    if (!(x > 0.0f))
        return 0.0f;
    const float p = edit->black_point;
    if (p > 0.0f && p < 1.0f) {
        // Keeps 1 at 1: with p = 0.1, 0.55 becomes 0.5.
        x = (x - p) / (1.0f - p);
        if (x <= 0.0f)
            return 0.0f;
    }
    if (edit->exposure != 0.0f)
        x *= exp2f(edit->exposure);
    if (edit->fill_light > 0.0f) {
        // Past 1 the shadow weight is negative and would darken.
        if (x >= 1.0f)
            return x;
        x *= edit->fill_light / 100.0f * 2.5f * shadow_weight(x) + 1.0f;
    }
    if (edit->shadow_darken > 0.0f && x < 1.0f)
        x *= 1.0f - shadow_weight(x) / 0.6f * edit->shadow_darken / 100.0f * 0.5f;
    return x;
}

float st_highlights_map(const EDIT_PARAMS *edit, float x)
{
    if (!edit || !(x > 0.0f))
        return x;
    const float r = edit->highlight_recovery;
    const float c = (edit->highlight_boost - r) / 100.0f;
    const float l = log2f(x); /* both weights read the value entering the boost */
    if (c != 0.0f)
        x *= exp2f(1.25f * c * smooth_step((4.0f + l) / 2.5f));
    if (edit->whites != 0.0f)
        x *= exp2f(edit->whites / 100.0f * 1.25f * smooth_step((l + 2.5f) / 2.5f));
    if (r / 100.0f > 0.0f && x > 0.0f) {
        const float k = 1.0f - 0.6f * r / 100.0f;
        if (x <= k)
            return x;
        if (1.0f - k <= 1e-6f)
            return k;
        // Leaves k with slope 1 and approaches 1: r = 100 gives k = 0.4 and takes 1 to about 0.78.
        x = k + (1.0f - k) * (1.0f - expf(-(x - k) / (1.0f - k)));
    }
    return x;
}

#include "pipe/st_region.h"

#include <math.h>

#include "orv_log.h"

namespace {

/* What one application of a region's sliders does to a pixel, derived once
   per pass so the per-pixel code only multiplies. */
struct REGION_ADJUST {
    float gain_r, gain_g, gain_b;
    int contrast_on;
    float contrast_power;
};

/* 1 - 0.6 in single precision, which the shoulder's curve is tuned to. */
constexpr float SHOULDER_SPAN = 0.39999998f;

inline void region_adjust(const REGION_ADJUST *a, const float *in, float *out)
{
    float r = in[0] * a->gain_r, g = in[1] * a->gain_g, b = in[2] * a->gain_b;
    const float y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    if (a->contrast_on && y > 1e-6f) {
        // A power curve pivoting on mid-grey, applied to luminance so hues keep.
        const float k = 0.18f * powf(y / 0.18f, a->contrast_power) / y;
        r *= k;
        g *= k;
        b *= k;
    }
    // Roll bright results off toward 1, but never darker than the input's own
    // brightest channel: the adjustment must not dim what was already there.
    const float m = fmaxf(r, fmaxf(g, b));
    const float mi = fmaxf(in[0], fmaxf(in[1], in[2]));
    if (m > 0.6f && m > mi) {
        const float s = 0.6f + SHOULDER_SPAN * (1.0f - expf(-(m - 0.6f) / SHOULDER_SPAN));
        const float k = fmaxf(mi, s) / m;
        r *= k;
        g *= k;
        b *= k;
    }
    out[0] = r;
    out[1] = g;
    out[2] = b;
}

} // namespace

int st_contrast_apply(PIPE_IMAGE *image, float contrast)
{
    ORV_ASSERT(image, -1);
    ORV_ASSERT(image->rgb, -1);
    if (contrast == 0.0f)
        return 0;
    // A neutral region whose only slider is contrast.
    const REGION_ADJUST a = {1.0f, 1.0f, 1.0f, 1, 1.0f + 0.6f * contrast / 100.0f};
    float *p = image->rgb;
    const uint64_t n = (uint64_t)image->width * image->height;
    for (uint64_t i = 0; i < n; i++, p += 3)
        region_adjust(&a, p, p);
    return 0;
}

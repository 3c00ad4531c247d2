/*
 * Changes each pixel by amounts looked up at its own hue. st_hsl_apply walks the image and calls
 * st_hsl_adjust_pixel, which blends each setting between neighbouring anchors with at_hue, then
 * rotates the hue, scales the distance from luminance and applies a gain. All three amounts come
 * from the hue before the rotation.
 */
#include "pipe/st_hsl.h"

#include <algorithm>
#include <cmath>

#include "orv_log.h"

namespace {

/* Anchor hues of reds .. magentas, then reds again at 360. */
const float anchors[9] = {0, 30, 60, 120, 180, 240, 270, 300, 360};

inline float at_hue(const float *row, float h)
{
    // Adding 360 to a tiny negative hue can round to 360 itself, which is red again.
    if (!(h >= 0.0f && h < 360.0f))
        return row[0];
    int i = 0;
    while (i < 7 && h >= anchors[i + 1])
        i++;
    // The last span wraps round to reds: hue 330 gives the mean of row[7] and row[0].
    const float a = row[i], b = row[(i + 1) % 8];
    return a + (b - a) * (h - anchors[i]) / (anchors[i + 1] - anchors[i]);
}

} // namespace

void st_hsl_adjust_pixel(const EDIT_HSL *settings, const float *input, float *output)
{
    if (!input || !output)
        return;
    float r = input[0], g = input[1], b = input[2];
    // Copying first makes each early return below leave the pixel unchanged. Input and output may
    // be the same array, as the channels are already held in locals.
    output[0] = r;
    output[1] = g;
    output[2] = b;
    if (!settings)
        return;
    const float top = std::max(r, std::max(g, b));
    if (!(top > 0.000001f))
        return;
    const float chroma = top - std::min(r, std::min(g, b));
    // A negative channel makes chroma exceed top; past 1 the lightness gain
    // below would overflow, so such pixels count as fully saturated.
    const float s = std::min(chroma / top, 1.0f);
    if (!(s >= 0.0001f) || !std::isfinite(chroma))
        return;
    float h;
    if (r == top)
        h = 60.0f * fmodf((g - b) / chroma, 6.0f);
    else if (g == top)
        h = 60.0f * ((b - r) / chroma + 2.0f);
    else
        h = 60.0f * ((r - g) / chroma + 4.0f);
    // Red on top with more blue than green comes out negative: 1, 0, 0.5 gives -30, hence 330.
    if (h < 0.0f)
        h += 360.0f;
    const float t = at_hue(settings->hue, h) / 100.0f * 30.0f;
    const float u = at_hue(settings->saturation, h) / 100.0f;
    const float v = at_hue(settings->lightness, h) / 100.0f;
    if (t != 0.0f) {
        /* Rotation about the grey axis keeps R + G + B. */
        const float rad = t * (float)M_PI / 180.0f;
        const float c = cosf(rad), n = sinf(rad), k = 0.57735027f;
        const float a = (r + g + b) / 3.0f * (1.0f - c);
        const float r2 = c * r + (b - g) * k * n + a;
        const float g2 = c * g + (r - b) * k * n + a;
        const float b2 = c * b + (g - r) * k * n + a;
        r = r2;
        g = g2;
        b = b2;
    }
    if (u != 0.0f) {
        const float y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
        r = (r - y) * (1.0f + u) + y;
        g = (g - y) * (1.0f + u) + y;
        b = (b - y) * (1.0f + u) + y;
    }
    if (v != 0.0f) {
        // A setting of 100 doubles a fully saturated pixel; at s = 0.5 it gives a gain of about
        // 1.41.
        const float gain = exp2f(s * v);
        r *= gain;
        g *= gain;
        b *= gain;
    }
    // Rotation and added saturation can push a channel below 0.
    output[0] = std::max(r, 0.0f);
    output[1] = std::max(g, 0.0f);
    output[2] = std::max(b, 0.0f);
}

int st_hsl_apply(PIPE_IMAGE *image, const EDIT_HSL *settings)
{
    ORV_ASSERT(image, -1);
    ORV_ASSERT(image->rgb, -1);
    ORV_ASSERT(settings, -1);
    if (edit_hsl_is_identity(settings))
        return 0;
    const size_t n = (size_t)image->width * image->height;
    for (size_t i = 0; i < n; i++) {
        float *p = image->rgb + i * 3;
        st_hsl_adjust_pixel(settings, p, p);
    }
    return 0;
}

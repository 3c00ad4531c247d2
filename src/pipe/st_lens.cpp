/*
 * Computes radial lens corrections from a profile and the manual sliders. Both vignetting entry
 * points fill a FALLOFF, let geometry_set place the centre and run falloff_rows in parallel, which
 * multiplies pixels by falloff_gain. The magnification functions touch no pixels:
 * st_lens_is_identity has to match the defaults applied by st_lens_radial_scale, and
 * st_lens_sliders_to_profile restates the slider terms as coefficients.
 */
#include "pipe/st_lens.h"

#include <math.h>

#include <algorithm>

#include "orv_log.h"
#include "orv_thread_pool.h"

namespace {

/* What one row needs: q runs from 0 at the centre to 1 in the corners. */
struct FALLOFF {
    float *pixels;   /* interleaved RGB, or one plane */
    int channels;    /* 3 or 1 */
    uint32_t width;
    float cx, cy, r2; /* centre and the squared half diagonal */
    float a;          /* the manual slider's coefficient */
    float k1, k2, k3;
    int profile;      /* the polynomial applies */
};

inline float falloff_gain(const FALLOFF *f, float q)
{
    const float top = 1.0f + f->a * q;
    if (!f->profile)
        return std::max(0.0f, top);
    // The floor caps the brightening of a steep profile at 20 times.
    const float bottom = std::max(0.05f, 1.0f + q * (f->k1 + q * (f->k2 + q * f->k3)));
    // With k1 = -0.5 and no other terms, the corner has a bottom of 0.5 and a gain of 2.
    return std::max(0.0f, top / bottom);
}

void falloff_rows(uint64_t first, uint64_t end, void *user)
{
    const FALLOFF *f = (const FALLOFF *)user;
    const int n = f->channels;
    for (uint64_t y = first; y < end; y++) {
        const float dy = (float)y + 0.5f - f->cy;
        const float dy2 = dy * dy;
        float *p = f->pixels + y * f->width * n;
        for (uint32_t x = 0; x < f->width; x++, p += n) {
            const float dx = (float)x + 0.5f - f->cx;
            // q is a ratio of squared distances, so no root is needed: at 6000 x 4000 the middle
            // of the right edge gives 9 / 13, about 0.69.
            const float g = falloff_gain(f, (dx * dx + dy2) / f->r2);
            for (int c = 0; c < n; c++)
                p[c] *= g;
        }
    }
}

/* The plane variant is the same rows with one channel and no slider. */
void falloff_plane_rows(uint64_t first, uint64_t end, void *user)
{
    falloff_rows(first, end, user);
}

// False for an empty picture, whose zero r2 would be divided by.
bool geometry_set(float cx, float cy, FALLOFF *f)
{
    f->cx = cx;
    f->cy = cy;
    f->r2 = cx * cx + cy * cy;
    return f->r2 > 0.0f;
}

} // namespace

int st_lens_vignetting(PIPE_IMAGE *image, const EDIT_PARAMS *edit)
{
    ORV_ASSERT(image, -1);
    ORV_ASSERT(image->rgb, -1);
    ORV_ASSERT(edit, -1);
    const float *k = edit->lens.vignetting;
    FALLOFF f{};
    f.profile = k[0] != 0.0f || k[1] != 0.0f || k[2] != 0.0f;
    if (!f.profile && edit->vignetting == 0.0f)
        return 0;
    if (!geometry_set(image->width / 2.0f, image->height / 2.0f, &f))
        return 0;
    f.pixels = image->rgb;
    f.channels = 3;
    f.width = image->width;
    f.a = edit->vignetting / 100.0f;
    f.k1 = k[0];
    f.k2 = k[1];
    f.k3 = k[2];
    orv_parallel_for(0, image->height, 16, falloff_rows, &f);
    return 0;
}

int st_lens_falloff_plane(float *plane, int width, int height, const EDIT_LENS *lens)
{
    ORV_ASSERT(plane, -1);
    ORV_ASSERT(lens, -1);
    const float *k = lens->vignetting;
    if ((k[0] == 0.0f && k[1] == 0.0f && k[2] == 0.0f) || width <= 0 || height <= 0)
        return 0;
    FALLOFF f{};
    if (!geometry_set(width / 2.0f, height / 2.0f, &f))
        return 0;
    f.pixels = plane;
    f.channels = 1;
    f.width = (uint32_t)width;
    f.profile = 1;
    f.k1 = k[0];
    f.k2 = k[1];
    f.k3 = k[2];
    orv_parallel_for(0, (uint64_t)height, 16, falloff_plane_rows, &f);
    return 0;
}

void st_lens_radial_scale(const EDIT_PARAMS *edit, float *scales, float r)
{
    if (!scales)
        return;
    if (!edit) {
        scales[0] = scales[1] = scales[2] = 1.0f;
        return;
    }
    const float *d = edit->lens.distortion;
    float g = 1.0f;
    // Five zeros mean no profile and leave g at 1, where the bare polynomial would give 0.
    if (d[0] != 0.0f || d[1] != 0.0f || d[2] != 0.0f || d[3] != 0.0f || d[4] != 0.0f)
        g = d[0] + r * (d[1] + r * (d[2] + r * (d[3] + r * d[4])));
    // The slider multiplies the profile's scale; at r = 1 a value of 100 contributes 1.25.
    if (edit->distortion != 0.0f)
        g *= 1.0f + edit->distortion / 100.0f * 0.25f * r * r;
    g = std::max(0.1f, g);
    const float *t = edit->lens.tca;
    // An unset constant term counts as 1, so a zeroed record does not shift red against green.
    const float sr = t[0] == 0.0f ? 1.0f : t[0];
    const float sb = t[1] == 0.0f ? 1.0f : t[1];
    // Green is the reference. A slider of 100 scales red by 1.01; t[2] and t[4] belong to red,
    // t[3] and t[5] to blue.
    scales[0] = g * (1.0f + edit->ca_red / 100.0f * 0.01f) * (sr + t[2] * r + t[4] * r * r);
    scales[1] = g;
    scales[2] = g * (1.0f + edit->ca_blue / 100.0f * 0.01f) * (sb + t[3] * r + t[5] * r * r);
}

int st_lens_is_identity(const EDIT_PARAMS *edit)
{
    if (!edit)
        return 1;
    if (edit->distortion != 0.0f || edit->ca_red != 0.0f || edit->ca_blue != 0.0f)
        return 0;
    const float *d = edit->lens.distortion;
    // Constants of 0 and 1 both pass, as st_lens_radial_scale turns either into a scale of 1 when
    // the other terms are 0.
    if ((d[0] != 0.0f && d[0] != 1.0f) || d[1] != 0.0f || d[2] != 0.0f || d[3] != 0.0f || d[4] != 0.0f)
        return 0;
    const float *t = edit->lens.tca;
    if ((t[0] != 0.0f && t[0] != 1.0f) || (t[1] != 0.0f && t[1] != 1.0f))
        return 0;
    return t[2] == 0.0f && t[3] == 0.0f && t[4] == 0.0f && t[5] == 0.0f;
}

// Reads the sliders alone; a profile already in the edit is not carried over.
void st_lens_sliders_to_profile(const EDIT_PARAMS *edit, EDIT_LENS *lens)
{
    if (!lens)
        return;
    edit_lens_defaults(lens);
    if (!edit)
        return;
    if (edit->distortion != 0.0f) {
        // The constant 1 is needed because a non-zero squared term switches the polynomial on; a
        // slider of 40 gives 1 + 0.1 * r * r.
        lens->distortion[0] = 1.0f;
        lens->distortion[2] = edit->distortion / 100.0f * 0.25f;
    }
    lens->tca[0] = 1.0f + edit->ca_red / 100.0f * 0.01f;
    lens->tca[1] = 1.0f + edit->ca_blue / 100.0f * 0.01f;
    // A slider of 25 gives k1 = 1 / 1.25 - 1 = -0.2. The curves meet at centre and corner but
    // differ between: at q = 0.5 the profile gives 1.111, the slider 1.125. The limit below keeps
    // the divisor away from 0.
    const float a = edit->vignetting / 100.0f;
    // The corner gain of the profile equals the slider's: 1 / (1 + k1) = 1 + a.
    if (edit->vignetting != 0.0f && a > -0.95f)
        lens->vignetting[0] = 1.0f / (1.0f + a) - 1.0f;
}

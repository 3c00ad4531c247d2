/*
 * Folds the channel mixer into a camera matrix and grades a band of linear RGB pixels in place.
 * Grading runs saturation, then vibrance, then the three-way balance, each working on what the
 * step before wrote, and a neutral step is skipped. The first two stretch channels around the
 * pixel's luminance; the balance adds offsets to sRGB-encoded values, weighted by encoded
 * luminance, and decodes the sum. No pixel reads its neighbours, so bands can be graded
 * separately.
 */
#include "pipe/st_color_balance.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "orv_log.h"
#include "pipe/pipe_output.h"

void st_color_mixer_matrix(const EDIT_PARAMS *edit, const float in[3][4], float out[3][4])
{
    if (!in || !out)
        return;
    if (!edit || edit_mixer_is_identity(edit)) {
        if (in != out)
            memcpy(out, in, sizeof(float) * 12);
        return;
    }
    float m[3][3];
    edit_mixer_matrix(edit, m);
    // Built in a local because in may be out: writing rows directly would feed mixed values into
    // the rows still to come.
    float r[3][4];
    for (int i = 0; i < 3; i++)
        for (int c = 0; c < 4; c++)
            r[i][c] = m[i][0] * in[0][c] + m[i][1] * in[1][c] + m[i][2] * in[2][c];
    memcpy(out, r, sizeof r);
}

namespace {

inline float luma(const float *p) { return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]; }

/* Interpolated lookup in a 1024-entry table over 0..1, clamped at both ends. */
inline float lookup(const float *t, float v)
{
    // The negated test also sends NaN to the first entry, so the cast to int below stays in range.
    if (!(v > 0.0f))
        return t[0];
    if (v >= 1.0f)
        return t[1023];
    const float p = v * 1023.0f;
    const int i = (int)p;
    const int j = i < 1023 ? i + 1 : 1023;
    return t[i] + (t[j] - t[i]) * (p - (float)i);
}

} // namespace

int st_color_balance(PIPE_IMAGE *band, const EDIT_PARAMS *edit)
{
    ORV_ASSERT(band, -1);
    ORV_ASSERT(band->rgb, -1);
    if (!edit)
        return 0;
    const size_t n = (size_t)band->width * band->height;
    float *px = band->rgb;

    if (edit->saturation != 0.0f) {
        // -100 gives 0, a grey of the same luminance, and +50 gives 1.5. The luma weights add up
        // to 1, so luminance holds for any factor.
        const float k = std::max(0.0f, edit->saturation / 100.0f + 1.0f);
        for (size_t i = 0; i < n; i++) {
            float *p = px + i * 3;
            const float y = luma(p);
            for (int c = 0; c < 3; c++)
                p[c] = y + (p[c] - y) * k;
        }
    }

    if (edit->vibrance != 0.0f) {
        const float amount = edit->vibrance / 100.0f;
        for (size_t i = 0; i < n; i++) {
            float *p = px + i * 3;
            const float top = std::max(p[0], std::max(p[1], p[2]));
            if (!(top > 0.000001f))
                continue;
            const float low = std::min(p[0], std::min(p[1], p[2]));
            // A negative lowest channel would push this past 1, hence the limit. Muted pixels move
            // most: at vibrance 50, (0.8, 0.4, 0.4) has s = 0.5 and k = 0.5 * 0.25 + 1 = 1.125.
            const float s = std::min((top - low) / top, 1.0f);
            const float k = std::max(0.0f, amount * (1.0f - s) * (1.0f - s) + 1.0f);
            const float y = luma(p);
            for (int c = 0; c < 3; c++)
                p[c] = y + (p[c] - y) * k;
        }
    }

    if (edit_balance_is_identity(edit))
        return 0;
    const float ws_ = edit->balance.warm[0] * 0.002f, wm_ = edit->balance.warm[1] * 0.002f, wh_ = edit->balance.warm[2] * 0.002f;
    const float ts = edit->balance.tint[0] * 0.002f, tm = edit->balance.tint[1] * 0.002f, th = edit->balance.tint[2] * 0.002f;
    const float ls = edit->grade_lum[0] * 0.002f, lm = edit->grade_lum[1] * 0.002f, lh = edit->grade_lum[2] * 0.002f;
    const float lg = edit->grade_lum[3] * 0.002f, wg = edit->grade_warm * 0.002f, tg = edit->grade_tint * 0.002f;
    // A balance of 100 gives exponent 0.5, so an encoded luminance of 0.25 is weighted as 0.5,
    // nearer the highlights.
    const float p_exp = exp2f(-edit->grade_balance / 100.0f);
    const float q_exp = exp2f(-1.5f * edit->grade_blend / 100.0f);
    /* Offsets per channel for the shadows, midtones, highlights and global. */
    const float red[4] = {ws_ + ts / 2 + ls, wm_ + tm / 2 + lm, wh_ + th / 2 + lh, wg + tg / 2 + lg};
    // Green takes the whole tint negated while red and blue take half each, and warmth is opposite
    // in red and blue, so both cancel over the three channels.
    const float green[4] = {ls - ts, lm - tm, lh - th, lg - tg};
    const float blue[4] = {ts / 2 - ws_ + ls, tm / 2 - wm_ + lm, th / 2 - wh_ + lh, tg / 2 - wg + lg};
    const float *offsets[3] = {red, green, blue};

    float enc[1024], dec[1024];
    for (int i = 0; i < 1024; i++) {
        enc[i] = pipe_output_encode_srgb((float)i / 1023.0f);
        dec[i] = pipe_output_decode_srgb((float)i / 1023.0f);
    }
    for (size_t i = 0; i < n; i++) {
        float *p = px + i * 3;
        float e = lookup(enc, luma(p));
        if (p_exp != 1.0f && e > 0.0f)
            e = powf(e, p_exp);
        float w[3];
        if (e > 1.0f) {
            w[0] = w[1] = 0.0f;
            w[2] = 1.0f;
        } else {
            e = std::max(e, 0.0f);
            // The three weights sum to 1: e = 0.5 gives 0.25, 0.5, 0.25.
            w[0] = (1.0f - e) * (1.0f - e);
            w[1] = 2.0f * e * (1.0f - e);
            w[2] = e * e;
        }
        // An exponent below 1 evens the weights out, above 1 separates them; dividing by the sum
        // keeps the total offset strength unchanged.
        if (q_exp != 1.0f) {
            float sum = 0.0f;
            for (int k = 0; k < 3; k++)
                sum += w[k] = powf(w[k], q_exp);
            if (sum > 0.0f)
                for (int k = 0; k < 3; k++)
                    w[k] /= sum;
        }
        for (int c = 0; c < 3; c++) {
            const float v = p[c];
            if (!(v >= 0.0f)) /* negatives are left alone */
                continue;
            const float *o = offsets[c];
            const float off = w[0] * o[0] + w[1] * o[1] + w[2] * o[2] + o[3];
            float enc_v, excess = 0.0f;
            if (v == 0.0f)
                enc_v = enc[0];
            else if (v >= 1.0f) {
                // The tables end at 1, so the part above it goes round them and is added back
                // after decoding; highlights keep their headroom.
                enc_v = enc[1023];
                excess = v - 1.0f;
            } else
                enc_v = lookup(enc, v);
            p[c] = lookup(dec, enc_v + off) + excess;
        }
    }
    return 0;
}

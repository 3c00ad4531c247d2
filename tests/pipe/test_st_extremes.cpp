// Every tone, colour and gamut operation fed negative, tiny and huge values
// under random settings: none may produce NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "pipe/st_color_balance.h"
#include "pipe/st_colorspace.h"
#include "pipe/st_exposure.h"
#include "pipe/st_gamut.h"
#include "pipe/st_hsl.h"
#include "pipe/st_tone.h"
#include "pipe/st_toneeq.h"

namespace {

// Source of the random input. Each test builds its own from the same fixed seed, and all methods
// draw from the one engine, so adding, removing or reordering a draw changes the values after it.
struct Random {
    std::mt19937 rng{2024};
    float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    /* Sign times 10^(-8 .. 20), or one of the awkward fixed values. */
    float extreme()
    {
        // The index draw below runs from 0 to 9 and has to follow the length of this list.
        static const float fixed[] = {0.0f, -0.0f, 1.0f, -1.0f, 1e-30f, -1e-30f, 1e20f, -1e20f, 0.0031308f, 4.0f};
        if (std::uniform_int_distribution<int>(0, 4)(rng) == 0)
            return fixed[std::uniform_int_distribution<int>(0, 9)(rng)];
        // Drawing the exponent spreads magnitudes evenly over 28 decades; drawing the value itself
        // would leave almost nothing small. The top end is finite, but its square, 1e40, is past
        // the float limit of about 3.4e38, so squaring it in float yields infinity, and infinity
        // minus infinity is NaN.
        float mag = std::pow(10.0f, uniform(-8.0f, 20.0f));
        return uniform(0, 1) < 0.5f ? -mag : mag;
    }
    void curve(EDIT_CURVE &c)
    {
        c.count = std::uniform_int_distribution<int>(0, 5)(rng);
        for (int i = 0; i < c.count; i++) {
            // Points are evenly spaced, so five land on 0, 0.25, 0.5, 0.75 and 1. The max avoids 0
            // / 0 for a single point, which lands on 0.
            c.x[i] = (float)i / std::max(1, c.count - 1);
            c.y[i] = uniform(0, 1);
        }
    }
    EDIT_PARAMS edit()
    {
        EDIT_PARAMS e;
        edit_params_defaults(&e);
        e.exposure = uniform(-5, 5);
        e.black_point = uniform(-0.1f, 0.6f);
        e.fill_light = uniform(0, 100);
        e.shadow_darken = uniform(0, 100);
        e.highlight_recovery = uniform(0, 100);
        e.highlight_boost = uniform(0, 100);
        e.whites = uniform(-100, 100);
        e.tone_mapper = std::uniform_int_distribution<int>(0, 2)(rng);
        e.tone_contrast = uniform(-100, 100);
        e.tone_white = uniform(-100, 100);
        e.tone_black = uniform(-100, 100);
        for (int i = 0; i < 4; i++) {
            curve(e.curves[i]);
            // About half the channels keep their default levels, so both cases meet the random
            // curves.
            if (uniform(0, 1) < 0.5f)
                e.levels[i] = {uniform(0, 0.3f), uniform(0, 0.3f), uniform(-2, 2), uniform(0, 0.3f), uniform(0, 0.3f)};
        }
        e.saturation = uniform(-100, 100);
        e.vibrance = uniform(-100, 100);
        for (int i = 0; i < 3; i++) {
            e.balance.warm[i] = uniform(-100, 100);
            e.balance.tint[i] = uniform(-100, 100);
        }
        for (float &v : e.grade_lum)
            v = uniform(-100, 100);
        e.grade_warm = uniform(-100, 100);
        e.grade_tint = uniform(-100, 100);
        e.grade_balance = uniform(-100, 100);
        e.grade_blend = uniform(-100, 100);
        for (int i = 0; i < 8; i++) {
            e.hsl.hue[i] = uniform(-100, 100);
            e.hsl.saturation[i] = uniform(-100, 100);
            e.hsl.lightness[i] = uniform(-100, 100);
        }
        for (float &v : e.toneeq)
            v = uniform(-2, 2);
        // Has to come after the last draw, or values set later would skip the clamp.
        edit_params_clamp(&e);
        return e;
    }
};

// Infinity passes here; only NaN fails. A fatal assertion in a helper returns from the helper
// alone, so the calling test carries on with its next check.
void no_nan(const float *p, int n, const char *what, int round)
{
    for (int i = 0; i < n; i++)
        ASSERT_FALSE(std::isnan(p[i])) << what << " round " << round << " value " << i;
}

} // namespace

TEST(StExtremes, ScalarMapsNeverMakeNaN)
{
    Random r;
    float gains[27];
    for (float &g : gains)
        g = r.uniform(0.25f, 4.0f);
    for (int round = 0; round < 300; round++) {
        EDIT_PARAMS e = r.edit();
        for (int i = 0; i < 40; i++) {
            const float x = r.extreme();
            // The array sizes itself, so an added map is checked without further change. The
            // failure message gives the position in this list: value 3 is st_base_curve_camera.
            const float out[] = {
                st_exposure_map(&e, x), st_highlights_map(&e, x), st_base_curve_map(x), st_base_curve_camera(gains, x),
                st_tone_map(&e, x), st_tone_sigmoid(&e, x), st_tone_filmic(&e, x), st_levels_curves_map(&e, 1, x),
                st_levels_curves_map(&e, 2, x), st_levels_curves_map(&e, 3, x), st_curve_map(&e.curves[0], &e.curves[1], x),
                st_base_curve_toe(x, r.uniform(0, 0.2f)), st_toneeq_correction(e.toneeq, x),
                st_colorspace_gamut_encode(x, round % 4),
                st_highlights_map(&e, st_exposure_map(&e, x)), // as the develop composes them
            };
            no_nan(out, (int)(sizeof out / sizeof *out), "scalar map", round);
        }
    }
}

TEST(StExtremes, PixelOperationsNeverMakeNaN)
{
    Random r;
    // 72 * 11 * 13 cells of 8 floats, 82368 in all, the table size st_look_apply is also given in
    // the gamut tests.
    std::vector<float> table((size_t)72 * 11 * 13 * 8);
    for (float &v : table)
        v = r.uniform(-0.5f, 0.5f);
    float gamut[4][9];
    for (int g = 0; g < 4; g++)
        st_colorspace_gamut_matrix(g, gamut[g]);
    // Each row of both matrices sums to 1, so a grey such as 0.5, 0.5, 0.5 stays grey under either
    // one.
    const float cam[3][4] = {{1.7f, -0.5f, -0.2f, 0}, {-0.2f, 1.5f, -0.3f, 0}, {0.05f, -0.6f, 1.55f, 0}};
    const float sat[3][4] = {{1.9f, -0.7f, -0.2f, 0}, {-0.3f, 1.6f, -0.3f, 0}, {0.0f, -0.7f, 1.7f, 0}};
    for (int round = 0; round < 200; round++) {
        EDIT_PARAMS e = r.edit();
        const int n = 64;
        std::vector<float> px(n * 3);
        for (float &v : px)
            v = r.extreme();
        PIPE_IMAGE band{8, 8, px.data(), {1, 1, 1}};
        std::vector<float> work = px;
        // The band works on the copy while px keeps the original input. Later assignments to work
        // have the same length and reuse its storage, so this pointer stays valid; a change of
        // length could leave it dangling.
        band.rgb = work.data();
        ASSERT_EQ(st_color_balance(&band, &e), 0);
        no_nan(work.data(), n * 3, "colour balance", round);
        // Restoring the input lets each operation meet the raw extremes instead of the output of
        // the one before.
        work = px;
        ASSERT_EQ(st_hsl_apply(&band, &e.hsl), 0);
        no_nan(work.data(), n * 3, "hsl", round);
        work = px;
        ASSERT_EQ(st_colorspace_to_srgb_saturated(&band, cam, sat, r.uniform(0, 1)), 0);
        no_nan(work.data(), n * 3, "camera matrix", round);
        float mixed[3][4];
        st_color_mixer_matrix(&e, cam, mixed);
        no_nan(&mixed[0][0], 12, "mixer", round);
        for (int i = 0; i < n; i++) {
            const float *in = px.data() + i * 3;
            float p[3];
            // Both ranges overshoot on purpose: level goes below 0, and lift goes below 0 and
            // above 1.
            const float level = r.uniform(-0.1f, 1.0f), lift = r.uniform(-0.5f, 1.5f);
            // Reloads p before each operation, since most of them change it in place, then checks
            // the three channels under the operation's own name.
            auto run = [&](const char *what, auto &&op) {
                p[0] = in[0], p[1] = in[1], p[2] = in[2];
                op();
                no_nan(p, 3, what, round);
            };
            run("pull", [&] { st_gamut_pull_lit(p, nullptr, level, lift); });
            run("pull with matrix", [&] { st_gamut_pull_lit(p, gamut[round % 4], level, lift); });
            run("compress", [&] { st_gamut_compress_lit(p, level, lift); });
            // The order in which function arguments are evaluated is unspecified, so another
            // compiler may hand these draws to different parameters despite the fixed seed.
            run("shoulder", [&] { st_highlight_shoulder(p, r.extreme(), r.uniform(0, 1), r.uniform(0.5f, 2)); });
            run("look", [&] { st_look_apply(p, in, table.data(), r.extreme(), r.uniform(-1, 2)); });
            run("toe", [&] { st_toe_pixel(p, r.uniform(0, 0.2f), r.uniform(0, 0.1f), r.uniform(0, 3)); });
            run("hsl pixel", [&] { st_hsl_adjust_pixel(&e.hsl, in, p); });
            // These two return their result instead of writing to p, so they are checked outside
            // run.
            const float w = st_saturated_matrix_weight(in, level), l = st_light_level(in, level);
            ASSERT_FALSE(std::isnan(w) || std::isnan(l)) << round;
        }
    }
}

TEST(StExtremes, ImageStagesNeverMakeNaN)
{
    Random r;
    const float weights[3] = {0.2126f, 0.7152f, 0.0722f};
    for (int round = 0; round < 20; round++) {
        PIPE_IMAGE *img = pipe_image_new(70, 45);
        for (size_t i = 0; i < (size_t)70 * 45 * 3; i++)
            img->rgb[i] = r.extreme();
        // Radius runs from 0 to 4, where 0 means each pixel's own peak. The map holds one float
        // per pixel, not three, and the caller releases it with free.
        float *levels = st_highlight_levels(img, round % 5);
        ASSERT_NE(levels, nullptr);
        no_nan(levels, 70 * 45, "highlight levels", round);
        free(levels);
        EDIT_PARAMS e = r.edit();
        ASSERT_EQ(st_toneeq_apply(img, e.toneeq, weights), 0);
        no_nan(img->rgb, 70 * 45 * 3, "tone equaliser", round);
        pipe_image_free(&img);
    }
}

TEST(StExtremes, SelectiveColourKeepsEveryFiniteInputFinite)
{
    Random r;
    for (int round = 0; round < 2000; round++) {
        EDIT_PARAMS e = r.edit();
        for (int i = 0; i < 20; i++) {
            // One scale for all three channels keeps them comparable, so the colour is rarely
            // ruled by a single channel. Odd steps use a fixed 1e4; even steps may draw 0, which
            // gives black, or up to 1e20, which is still finite. Unlike the other tests, this one
            // also rejects infinity in the output.
            const float scale = i % 2 ? 1e4f : r.extreme();
            const float in[3] = {r.uniform(-1, 1) * scale, r.uniform(-1, 1) * scale, r.uniform(-1, 1) * scale};
            float out[3];
            st_hsl_adjust_pixel(&e.hsl, in, out);
            for (int c = 0; c < 3; c++)
                ASSERT_TRUE(std::isfinite(out[c])) << "round " << round << " in " << in[0] << " " << in[1] << " "
                                                   << in[2] << " channel " << c;
        }
    }
}

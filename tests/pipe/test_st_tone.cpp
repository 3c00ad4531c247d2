/*
 * Checks the tone functions one value at a time, against fixed numbers or against formulas worked
 * out again in the tests. Linear light goes through a base curve, a sigmoid or a filmic curve,
 * chosen by the edit's mapper mode; levels, curves and the toe are tested on their own. The three
 * mappers share one anchor: linear 0.07979 comes out at 0.1845. Tests that need an edit start from
 * the defaults and change just the settings at issue. Much of the checking is at the borders:
 * zero, negatives, values above 1, infinity, null edits and channel or mode numbers out of range.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "pipe/pipe_output.h"
#include "pipe/st_tone.h"

namespace {

EDIT_PARAMS neutral()
{
    EDIT_PARAMS e;
    edit_params_defaults(&e);
    return e;
}

// Replaces whatever points the curve had, since the count restarts at 0. Points are stored in the
// order given, so callers list them by rising x and pass no more than the arrays hold.
void set_curve(EDIT_CURVE &c, std::initializer_list<std::pair<float, float>> points)
{
    c.count = 0;
    for (auto [x, y] : points) {
        c.x[c.count] = x;
        c.y[c.count] = y;
        c.count++;
    }
}

} // namespace

TEST(StBaseCurve, AppliesOnlyWithACameraMatrix)
{
    // calloc leaves the camera matrix all zero, which counts as having none.
    RAW_IMAGE *raw = (RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE));
    EXPECT_EQ(st_base_curve_applies(nullptr), 0);
    EXPECT_EQ(st_base_curve_applies(raw), 0);
    // One small negative entry in the last cell is enough, so neither the sign nor the position of
    // the non-zero entry may matter.
    raw->cam_xyz[2][2] = -0.01f;
    EXPECT_EQ(st_base_curve_applies(raw), 1);
    free(raw);
}

TEST(StBaseCurve, PointsAndCameraGains)
{
    // Zero and negatives give 0. Far above 1 the curve levels off at 1.098375, and infinity must
    // reach that same limit and not turn into NaN.
    struct Case {
        float x;
        double want;
        double tol;
    } cases[] = {{1.0f, 1.0, 1e-6}, {0.07979f, 0.1845, 5e-4}, {0.0f, 0, 0}, {-1.0f, 0, 0}, {1e30f, 1.098375, 1e-6}, {INFINITY, 1.098375, 1e-6}};
    for (const Case &c : cases)
        EXPECT_NEAR(st_base_curve_map(c.x), c.want, c.tol) << c.x;

    // One gain per half stop from 2^-12 to 2^1: 13 stops make 26 steps and so 27 entries.
    float ones[27], twos[27], ramp[27];
    for (int i = 0; i < 27; i++) {
        ones[i] = 1.0f;
        twos[i] = 2.0f;
        ramp[i] = 1.0f + (float)i / 26.0f; // 1 at 2^-12 up to 2 at 2^1
    }
    // Equal gains must simply scale the base curve, also for inputs outside the grid: 1e-5 lies
    // below 2^-12 and 3 above 2^1.
    for (float x : {1e-5f, 0.001f, 0.07979f, 0.5f, 1.0f, 3.0f}) {
        EXPECT_FLOAT_EQ(st_base_curve_camera(ones, x), st_base_curve_map(x)) << x;
        EXPECT_FLOAT_EQ(st_base_curve_camera(twos, x), 2 * st_base_curve_map(x)) << x;
    }
    // Half-stop grid: 2^-1 is entry 22, 2^-0.75 halfway between 22 and 23.
    EXPECT_FLOAT_EQ(st_base_curve_camera(ramp, 0.5f), st_base_curve_map(0.5f) * ramp[22]);
    // The position is (log2 x + 12) * 2, here 22.5, so the gain is the mean of both neighbours,
    // about 1.865.
    EXPECT_NEAR(st_base_curve_camera(ramp, std::exp2(-0.75f)), st_base_curve_map(std::exp2(-0.75f)) * (ramp[22] + ramp[23]) / 2, 1e-6);
    // Outside the grid the end entries hold: 1e-6 takes the first gain, 1, and 10 takes the last,
    // 2.
    EXPECT_FLOAT_EQ(st_base_curve_camera(ramp, 1e-6f), st_base_curve_map(1e-6f) * ramp[0]);
    EXPECT_FLOAT_EQ(st_base_curve_camera(ramp, 10.0f), st_base_curve_map(10.0f) * ramp[26]);
    // Zero has no logarithm to look up, yet must give exactly 0.
    EXPECT_EQ(st_base_curve_camera(ramp, 0.0f), 0.0f);
}

TEST(StToneMap, SigmoidKeepsGreyAtEveryContrast)
{
    // Contrast turns the curve around grey, so the grey value holds at every setting, as do the
    // ends: 0 stays 0 and infinity gives exactly 1.
    for (float contrast : {-100.0f, -30.0f, 0.0f, 50.0f, 100.0f}) {
        EDIT_PARAMS e = neutral();
        e.tone_mapper = 1;
        e.tone_contrast = contrast;
        EXPECT_NEAR(st_tone_map(&e, 0.07979f), 0.1845, 1e-4) << contrast;
        EXPECT_NEAR(st_tone_sigmoid(&e, 0.07979f), 0.1845, 1e-4) << contrast;
        EXPECT_EQ(st_tone_map(&e, 0.0f), 0.0f);
        EXPECT_EQ(st_tone_map(&e, INFINITY), 1.0f);
        EXPECT_LT(st_tone_map(&e, 0.2f), st_tone_map(&e, 0.4f));
    }
}

TEST(StToneMap, ModeChoosesTheMapper)
{
    EDIT_PARAMS e = neutral();
    // Modes 7 and -1 name no mapper and fall back to the base curve. The lambdas hold the edit by
    // reference, so they see the mode set in the loop. Results must match exactly, since the
    // mapper only forwards the call.
    struct Case {
        int mode;
        std::function<float(float)> want;
    } cases[] = {
        {0, st_base_curve_map},
        {1, [&](float x) { return st_tone_sigmoid(&e, x); }},
        {2, [&](float x) { return st_tone_filmic(&e, x); }},
        {7, st_base_curve_map},
        {-1, st_base_curve_map},
    };
    for (const Case &c : cases) {
        e.tone_mapper = c.mode;
        for (float x : {0.01f, 0.18f, 0.9f, 2.5f})
            EXPECT_EQ(st_tone_map(&e, x), c.want(x)) << "mode " << c.mode << " x " << x;
    }
    EXPECT_EQ(st_tone_map(nullptr, 0.5f), st_base_curve_map(0.5f));
}

namespace {

/* The filmic constants, derived here to check the curve's pieces. */
struct Filmic {
    // s is the slope of the straight part and b the black end in stops from grey. d is grey's
    // position on a log axis from 0 to 1. The straight part runs from position f to h, with
    // heights g and l there.
    double s, b, d, f, h, g, l;
};

Filmic filmic_constants(double contrast, double black, double white)
{
    Filmic k;
    k.s = 1.4 * std::exp2(contrast / 200);
    // Stops below grey: -10.5 at setting 0, moving 4 stops per 100. The white end starts at +5 and
    // moves 3 stops per 100.
    k.b = 4 * black / 100 - 10.5;
    double w = 3 * white / 100 + 5;
    // Grey sits at 0 stops, so its position is 10.5 / 15.5 = 0.6774 with both ends at their
    // defaults.
    k.d = -k.b / (w - k.b);
    k.f = 0.7 * k.d;
    k.h = k.d + 0.3 * (1 - k.d);
    // The straight part passes through (d, d), so contrast never moves grey. At default settings g
    // = 0.6774 - 0.2032 * 1.4 = 0.3929.
    k.g = k.d + (k.f - k.d) * k.s;
    k.l = k.d + (k.h - k.d) * k.s;
    // A steep slope would leave the toe or shoulder no room. At contrast 300 the slope is 3.96 and
    // l would be 1.06; the slope is cut to the smaller of the two limits, 3.1267 and 3.235, which
    // puts l at 0.98.
    if (k.g < 0.02 || k.l > 0.98) {
        k.s = std::min((0.98 - k.d) / (k.h - k.d), (k.d - 0.02) / (k.d - k.f));
        // g and l must be computed again from the reduced slope, or the pieces would no longer
        // meet.
        k.g = k.d + (k.f - k.d) * k.s;
        k.l = k.d + (k.h - k.d) * k.s;
    }
    return k;
}

/* The linear value whose log position is t. */
float at_position(double t, double b, double r) { return (float)(0.07979 * std::exp2(t * r + b)); }

} // namespace

TEST(StToneMap, FilmicConstantsAndPieces)
{
    Filmic k = filmic_constants(0, 0, 0);
    EXPECT_NEAR(k.d, 0.6774, 1e-4);
    EXPECT_NEAR(k.f, 0.4742, 1e-4);
    EXPECT_NEAR(k.h, 0.7742, 1e-4);
    EXPECT_NEAR(k.s, 1.4, 1e-12);
    EXPECT_NEAR(k.g, 0.3929, 1e-4);
    EXPECT_NEAR(k.l, 0.8129, 1e-4);
    // A contrast of 300 is used because it is steep enough to reach the slope limit.
    Filmic hard = filmic_constants(300, 0, 0);
    EXPECT_NEAR(hard.s, 3.1267, 1e-4);
    EXPECT_NEAR(hard.l, 0.98, 1e-6);

    // The function's output at chosen log positions, one per piece of the curve.
    struct Case {
        float contrast, black, white;
    } settings[] = {{0, 0, 0}, {300, 0, 0}, {-100, 50, -50}, {100, -100, 100}};
    for (const Case &c : settings) {
        EDIT_PARAMS e = neutral();
        e.tone_contrast = c.contrast;
        e.tone_black = c.black;
        e.tone_white = c.white;
        Filmic q = filmic_constants(c.contrast, c.black, c.white);
        double r = (3 * c.white / 100 + 5) - q.b;
        // The power sends grey's position to its output level: d^power = exp(-1.6901058) = 0.1845
        // for any black and white setting.
        double power = -1.6901058 / std::log(q.d);
        auto out = [&](double m) { return std::pow(m, power); };
        // m is the height before the power is applied. The toe is g * (t / f)^(s * f / g), whose
        // slope at f is exactly s, so it joins the straight part smoothly; the shoulder mirrors
        // this towards 1. Halfway along the toe at default settings, m = 0.3929 * 0.5^1.69 =
        // 0.122.
        struct Point {
            double t, m;
        } points[] = {
            {q.f / 2, q.g * std::pow(0.5, q.s * q.f / q.g)},                        // toe
            {q.d, q.d},                                                             // grey, on the straight part
            {(q.d + q.h) / 2, q.d + ((q.d + q.h) / 2 - q.d) * q.s},                 // straight part
            {(q.h + 1) / 2, 1 - (1 - q.l) * std::pow(0.5, q.s * (1 - q.h) / (1 - q.l))}, // shoulder
        };
        for (const Point &p : points)
            EXPECT_NEAR(st_tone_filmic(&e, at_position(p.t, q.b, r)), out(p.m), 2e-4) << c.contrast << " t " << p.t;
        EXPECT_NEAR(st_tone_filmic(&e, 0.07979f), std::exp(-1.6901058), 1e-4); // grey maps to 0.1845
        // Just past the white end the result is exactly 1, and just before the black end exactly
        // 0. Negative light has no logarithm and gives 0 too.
        EXPECT_EQ(st_tone_filmic(&e, at_position(1.01, q.b, r)), 1.0f);
        EXPECT_EQ(st_tone_filmic(&e, at_position(-0.01, q.b, r)), 0.0f);
        EXPECT_EQ(st_tone_filmic(&e, -1.0f), 0.0f);
    }
}

TEST(StCurves, TwoCurvesInTheEncodedDomain)
{
    // The flat curve replaces every input by 0.5, the lift raises black to 0.2, and the identity
    // has a middle point, so it must be recognised by its values and not by having two points.
    EDIT_CURVE lift{}, flat{}, ident{};
    set_curve(lift, {{0, 0.2f}, {1, 1}});
    set_curve(ident, {{0, 0}, {0.5f, 0.5f}, {1, 1}});
    set_curve(flat, {{0, 0.5f}, {1, 0.5f}});
    const float half = pipe_output_decode_srgb(0.5f);
    // Results are linear, while the curves act on encoded values. For input 3 the curve sees 1,
    // and the excess of 2 is added back after decoding: 0.214 + 2. Flat then lift gives 0.2 + 0.8
    // * 0.5 = 0.6 encoded; the other order would give 0.5.
    struct Case {
        const char *what;
        const EDIT_CURVE *a, *b;
        float x;
        float want;
    } cases[] = {
        {"no curves keep negatives", nullptr, nullptr, -0.5f, -0.5f},
        {"identity curves keep values", &ident, &ident, 2.5f, 2.5f},
        {"identity and none keep negatives", &ident, nullptr, -1.0f, -1.0f},
        {"a curve takes negatives as black", &flat, nullptr, -1.0f, half},
        {"black is lifted like near-black", &lift, nullptr, 0.0f, pipe_output_decode_srgb(0.2f)},
        {"flat curve", nullptr, &flat, 0.3f, half},
        {"excess above 1 is kept", &flat, nullptr, 3.0f, half + 2.0f},
        {"curves run in order", &flat, &lift, 0.7f, pipe_output_decode_srgb(0.2f + 0.8f * 0.5f)},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(st_curve_map(c.a, c.b, c.x), c.want, 1e-6) << c.what;
}

TEST(StCurves, LevelsAndCurvesPerChannel)
{
    EDIT_PARAMS red_curve = neutral();
    set_curve(red_curve.curves[EDIT_CHANNEL_RED], {{0, 0.1f}, {1, 0.9f}});
    EDIT_PARAMS mid = neutral();
    mid.levels[EDIT_CHANNEL_RGB].midtones = 1; // v -> v^(1/2)
    // Copied after the midtones are set, so this edit has both the midtones and the white cut.
    EDIT_PARAMS cut = mid;
    cut.levels[EDIT_CHANNEL_RGB].out_white_cut = 0.1f;
    const float e05 = pipe_output_encode_srgb(0.5f);
    // Channels 1, 2 and 3 are red, green and blue. The red curve must leave the others untouched,
    // even out of range, while the RGB levels reach all three. A white cut of 0.1 caps the encoded
    // output at 0.9 and drops the excess that is otherwise kept.
    struct Case {
        const char *what;
        const EDIT_PARAMS *edit;
        int channel;
        float x;
        float want;
    } cases[] = {
        {"green untouched by the red curve", &red_curve, 2, 0.4f, 0.4f},
        {"green keeps values above 1", &red_curve, 2, 3.0f, 3.0f},
        {"green keeps negatives", &red_curve, 2, -0.2f, -0.2f},
        {"red curve applies", &red_curve, 1, 0.5f, pipe_output_decode_srgb(0.1f + 0.8f * e05)},
        {"red curve clips negatives", &red_curve, 1, -0.2f, pipe_output_decode_srgb(0.1f)},
        {"midtones raise the encoded value", &mid, 3, 0.5f, pipe_output_decode_srgb(std::sqrt(e05))},
        {"levels clip negatives", &mid, 1, -3.0f, 0.0f},
        {"levels keep the excess", &mid, 2, 2.5f, 2.5f},
        {"a white cut drops the excess", &cut, 2, 2.5f, pipe_output_decode_srgb(0.9f)},
        {"a white cut: above 1 as 1", &cut, 2, 1.0f, pipe_output_decode_srgb(0.9f)},
        {"channel 0 is left alone", &red_curve, 0, 0.5f, 0.5f},
        {"channel 4 is left alone", &mid, 4, 0.5f, 0.5f},
        {"null edit", nullptr, 1, -7.0f, -7.0f},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(st_levels_curves_map(c.edit, c.channel, c.x), c.want, 2e-6) << c.what;
}

TEST(StToe, CurveAndPixel)
{
    // Without a toe, negatives are merely clipped. With one, 0 and 1 stay fixed and darks sink:
    // for x = 0.3 and toe 0.1, (0.2 + 0.1 * exp(-3)) / 0.9 is about 0.228.
    struct Case {
        float x, t;
        double want;
    } cases[] = {
        {0.5f, 0.0f, 0.5}, {-0.5f, 0.0f, 0.0}, {1.0f, 0.1f, 1.0}, {0.0f, 0.1f, 0.0}, {-1.0f, 0.1f, 0.0},
        {0.3f, 0.1f, (0.3 - 0.1 + 0.1 * std::exp(-3.0)) / (1 - 0.1 + 0.1 * std::exp(-10.0))},
        {2.0f, 0.1f, (2.0 - 0.1 + 0.1 * std::exp(-20.0)) / (1 - 0.1 + 0.1 * std::exp(-10.0))},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(st_base_curve_toe(c.x, c.t), c.want, 1e-6) << c.x << " toe " << c.t;

    // The series joins the exact form without a visible step at u = 0.05.
    const double t = 0.02, n = 1 - t + t * std::exp(-1 / t);
    // u is x divided by the toe. For small u the exact form subtracts nearly equal numbers and
    // loses digits in float, so values on both sides of 0.05 are compared with a double result.
    for (double u : {0.01, 0.049, 0.0499999, 0.05, 0.051, 0.2}) {
        double exact = (u * t - t + t * std::exp(-u)) / n;
        EXPECT_NEAR(st_base_curve_toe((float)(u * t), (float)t), exact, 1e-6 * exact + 1e-9) << u;
    }

    // Pixels: the light level judges, the hue is kept.
    struct PixelCase {
        const char *what;
        float in[3], toe, margin, local;
        float light; // the level the gain is taken at; 0 for unchanged
    } pixels[] = {
        {"luminance alone", {0.01f, 0.02f, 0.005f}, 0.05f, 1e30f, 0, 0.2126f * 0.01f + 0.7152f * 0.02f + 0.0722f * 0.005f},
        {"brightest channel past the margin", {0.2f, 0.0f, 0.0f}, 0.05f, 0.01f, 0, 0.19f},
        {"neighbourhood verdict", {0.01f, 0.02f, 0.005f}, 0.05f, 1e30f, 3.0f, 0.06f},
        {"no toe", {0.01f, 0.02f, 0.005f}, 0.0f, 0, 0, 0},
        {"black", {0, 0, 0}, 0.05f, 0, 0, 0},
    };
    for (const PixelCase &p : pixels) {
        float px[3] = {p.in[0], p.in[1], p.in[2]};
        st_toe_pixel(px, p.toe, p.margin, p.local);
        // One gain for all three channels keeps their ratios, and with them the hue. A light of 0
        // marks a pixel that must come back unchanged.
        float gain = p.light > 0 ? st_base_curve_toe(p.light, p.toe) / p.light : 1.0f;
        for (int c = 0; c < 3; c++)
            EXPECT_NEAR(px[c], p.in[c] * gain, 1e-7) << p.what;
    }
    const float grey[3] = {0.1f, 0.2f, 0.3f};
    EXPECT_NEAR(st_light_level(grey, 1e30f), 0.2126f * 0.1f + 0.7152f * 0.2f + 0.0722f * 0.3f, 1e-7);
    // Luminance counts by magnitude, so this pixel reads as 0.186. The brightest channel keeps its
    // sign and stays at -0.1, so it does not win even with a margin of 0.
    const float neg[3] = {-0.1f, -0.2f, -0.3f};
    EXPECT_NEAR(st_light_level(neg, 0.0f), 0.2126f * 0.1f + 0.7152f * 0.2f + 0.0722f * 0.3f, 1e-7);
}

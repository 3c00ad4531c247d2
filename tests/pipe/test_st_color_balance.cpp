/*
 * Tests two colour stages: the channel mixer, which is folded into the 3x4 camera matrix, and the
 * balance, which changes pixels in place. Cases start from neutral parameters and set just the
 * fields under test. The balanced helper then runs a one-row band, and the result is compared with
 * a formula written out in the test. Saturation and vibrance are worked out on linear values
 * around the luma, while grading offsets are added to sRGB-encoded values, so those expectations
 * go through pipe_output_decode_srgb.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "pipe/pipe_output.h"
#include "pipe/st_color_balance.h"

namespace {

// The last test shows that these defaults leave pixels exactly as they were, so a case sees the
// effect of its own settings and nothing else.
EDIT_PARAMS neutral()
{
    EDIT_PARAMS e;
    edit_params_defaults(&e);
    return e;
}

// The weights sum to 1, so a grey has its own value as luma and zero chroma.
float luma(const float *p) { return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]; }

/* Runs the balance on a one-row band of the given pixels. */
std::vector<float> balanced(const EDIT_PARAMS &e, std::vector<float> px)
{
    // The band points into px, which is this function's own copy. The caller's input stays as it
    // was and can still be used to work out the expected result. The length must be a multiple of
    // three.
    PIPE_IMAGE band{(uint32_t)(px.size() / 3), 1, px.data(), {1, 1, 1}};
    EXPECT_EQ(st_color_balance(&band, &e), 0);
    return px;
}

} // namespace

TEST(StColorMixer, FoldsIntoTheCameraMatrix)
{
    const float cam[3][4] = {{1.5f, -0.3f, -0.2f, 0.1f}, {-0.2f, 1.4f, -0.2f, 0.2f}, {0.0f, -0.5f, 1.5f, 0.3f}};
    float out[3][4];
    EDIT_PARAMS e = neutral();
    st_color_mixer_matrix(&e, cam, out); // neutral: a plain copy
    EXPECT_EQ(memcmp(out, cam, sizeof out), 0);
    st_color_mixer_matrix(nullptr, cam, out);
    EXPECT_EQ(memcmp(out, cam, sizeof out), 0);

    e.mixer[0] = 50; // red row (50, 0): red = 0.5 R + 0.5 G
    st_color_mixer_matrix(&e, cam, out);
    // The mixer combines rows of the camera matrix, so all four columns follow, the fourth
    // included. For column 0 the new red is 0.5 x 1.5 + 0.5 x -0.2 = 0.65.
    for (int c = 0; c < 4; c++) {
        EXPECT_FLOAT_EQ(out[0][c], 0.5f * cam[0][c] + 0.5f * cam[1][c]);
        EXPECT_FLOAT_EQ(out[1][c], cam[1][c]);
        EXPECT_FLOAT_EQ(out[2][c], cam[2][c]);
    }
    // Rows of the mixer sum to 1, so a camera colour that was grey stays grey.
    const float ident[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    // Mixing the identity returns the mixer's own coefficients, so the row sums can be read
    // directly.
    float mixed[3][4];
    e.mixer[1] = -30;
    e.mixer[2] = 20;
    e.mixer[3] = 70;
    e.mixer[4] = -10;
    e.mixer[5] = 45;
    st_color_mixer_matrix(&e, ident, mixed);
    for (int r = 0; r < 3; r++)
        EXPECT_NEAR(mixed[r][0] + mixed[r][1] + mixed[r][2], 1.0f, 1e-6);
    // In place gives the same as out of place.
    float same[3][4];
    memcpy(same, cam, sizeof same);
    // Input and output are one array here. Writing red before green and blue have read the old red
    // row would give a different result, and all three rows are mixed at this point.
    st_color_mixer_matrix(&e, same, same);
    st_color_mixer_matrix(&e, cam, out);
    EXPECT_EQ(memcmp(out, same, sizeof out), 0);
    st_color_mixer_matrix(&e, nullptr, out); // nothing happens
}

TEST(StColorBalance, SaturationAndVibrance)
{
    // Saturation scales chroma by 1 + value / 100 and stops at 0, so -200 can't invert colours. At
    // +100, red 0.5 with luma 0.3353 becomes 0.3353 + 2 x 0.1647 = 0.6647. Want is a function
    // because the target depends on the input's luma.
    struct Case {
        const char *what;
        std::function<void(EDIT_PARAMS &)> set;
        std::vector<float> in;
        std::function<std::vector<float>(const float *)> want;
    } cases[] = {
        {"saturation -100 greys", [](EDIT_PARAMS &e) { e.saturation = -100; }, {0.8f, 0.2f, 0.1f},
         [](const float *p) { float y = luma(p); return std::vector<float>{y, y, y}; }},
        {"saturation -200 is the same", [](EDIT_PARAMS &e) { e.saturation = -200; }, {0.8f, 0.2f, 0.1f},
         [](const float *p) { float y = luma(p); return std::vector<float>{y, y, y}; }},
        {"saturation 100 doubles chroma", [](EDIT_PARAMS &e) { e.saturation = 100; }, {0.5f, 0.3f, 0.2f},
         [](const float *p) { float y = luma(p); return std::vector<float>{y + 2 * (p[0] - y), y + 2 * (p[1] - y), y + 2 * (p[2] - y)}; }},
        {"vibrance 100 nearly doubles a grey-ish chroma", [](EDIT_PARAMS &e) { e.vibrance = 100; }, {0.5f, 0.5f, 0.49f},
         [](const float *p) {
             // s is the spread over the maximum, here 0.02, so k = 1 + 0.98 x 0.98 = 1.9604. A
             // colour with a zero channel has s = 1 and k = 1, which is why the saturated case
             // stays put. Black has no maximum to divide by and is skipped.
             float s = 0.01f / 0.5f, k = 1 + (1 - s) * (1 - s), y = luma(p);
             return std::vector<float>{y + k * (p[0] - y), y + k * (p[1] - y), y + k * (p[2] - y)};
         }},
        {"vibrance leaves a saturated colour", [](EDIT_PARAMS &e) { e.vibrance = 100; }, {0.7f, 0.2f, 0.0f},
         [](const float *p) { return std::vector<float>{p[0], p[1], p[2]}; }},
        {"vibrance skips black", [](EDIT_PARAMS &e) { e.vibrance = -100; }, {0.0f, 0.0f, 0.0f},
         [](const float *) { return std::vector<float>{0, 0, 0}; }},
    };
    for (const Case &c : cases) {
        EDIT_PARAMS e = neutral();
        c.set(e);
        auto got = balanced(e, c.in);
        auto want = c.want(c.in.data());
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(got[k], want[k], 1e-6) << c.what << " channel " << k;
    }
}

TEST(StColorBalance, GradingInTheEncodedDomain)
{
    const float mid = pipe_output_decode_srgb(0.5f); // a grey at encoded 0.5
    // A setting of 100 moves the encoded value by 0.2, times the weight of its tonal range; global
    // settings have no weight. Of an input of 3, the part up to 1 is graded and the excess of 2 is
    // added back afterwards, while negative values are passed through.
    struct Case {
        const char *what;
        std::function<void(EDIT_PARAMS &)> set;
        std::vector<float> in;
        std::vector<float> want;
        float tol;
    } cases[] = {
        {"global lum 50 adds 0.1 encoded", [](EDIT_PARAMS &e) { e.grade_lum[3] = 50; }, {mid, mid, mid},
         {pipe_output_decode_srgb(0.6f), pipe_output_decode_srgb(0.6f), pipe_output_decode_srgb(0.6f)}, 2e-4f},
        {"negatives pass, 3 keeps its excess", [](EDIT_PARAMS &e) { e.grade_lum[3] = 50; }, {-0.2f, 3.0f, 0.0f},
         {-0.2f, pipe_output_decode_srgb(1.1f) + 2.0f, pipe_output_decode_srgb(0.1f)}, 2e-4f},
        // Encoded luminance 0.5 gives weights 0.25, 0.5, 0.25; shadows warm +100 moves red by +0.2 x 0.25.
        {"shadow warmth weighted", [](EDIT_PARAMS &e) { e.balance.warm[0] = 100; }, {mid, mid, mid},
         {pipe_output_decode_srgb(0.55f), mid, pipe_output_decode_srgb(0.45f)}, 2e-4f},
        {"midtone tint", [](EDIT_PARAMS &e) { e.balance.tint[1] = 100; }, {mid, mid, mid},
         {pipe_output_decode_srgb(0.55f), pipe_output_decode_srgb(0.4f), pipe_output_decode_srgb(0.55f)}, 2e-4f},
        {"global warmth", [](EDIT_PARAMS &e) { e.grade_warm = -50; }, {mid, mid, mid},
         {pipe_output_decode_srgb(0.4f), mid, pipe_output_decode_srgb(0.6f)}, 2e-4f},
    };
    // Midtone tint 100 at weight 0.5 lowers green by 0.1 and raises red and blue by half of that.
    // Global warmth -50 takes 0.1 from red, gives it to blue and leaves green alone.
    for (const Case &c : cases) {
        EDIT_PARAMS e = neutral();
        c.set(e);
        auto got = balanced(e, c.in);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(got[k], c.want[k], c.tol) << c.what << " channel " << k;
    }
}

TEST(StColorBalance, BalanceAndBlendReshapeTheWeights)
{
    // Only the highlights offset is set, so the change shows the highlight weight.
    const float mid = pipe_output_decode_srgb(0.5f);
    // Works back from the pixel to the weight: a grey that ends at encoded 0.55 has moved by 0.05,
    // and 0.05 / 0.2 = 0.25. Green is read, but on a grey any channel would do.
    auto highlight_weight = [&](float balance, float blend) {
        EDIT_PARAMS e = neutral();
        e.grade_lum[2] = 100; // 0.2 x weight in the encoded domain
        e.grade_balance = balance;
        e.grade_blend = blend;
        auto got = balanced(e, {mid, mid, mid});
        return (pipe_output_encode_srgb(got[1]) - 0.5f) / 0.2f;
    };
    EXPECT_NEAR(highlight_weight(0, 0), 0.25f, 1e-3);
    // Balance 100: e = 0.5^(1/2) raises the highlight weight to e^2 = 0.5.
    EXPECT_NEAR(highlight_weight(100, 0), 0.5f, 1e-3);
    // Blend 100: weights raised to 2^-1.5 and renormalised.
    const double q = std::exp2(-1.5), a = std::pow(0.25, q), b = std::pow(0.5, q);
    // Shadows and highlights both start at 0.25 and midtones at 0.5, hence 2a + b. With q = 0.354,
    // a is 0.612 and b is 0.783, so the weight rises from 0.25 to about 0.305: blending evens out
    // the three ranges.
    EXPECT_NEAR(highlight_weight(0, 100), a / (2 * a + b), 1e-3);
}

TEST(StColorBalance, NeutralAndMissingArguments)
{
    EDIT_PARAMS e = neutral();
    std::vector<float> px = {0.1f, -0.5f, 7.0f, 0.3f, 0.3f, 0.3f};
    // The comparison is exact and includes -0.5 and 7, so neutral settings may neither clip nor
    // send pixels through an encode and decode that would round them.
    EXPECT_EQ(balanced(e, px), px);
    PIPE_IMAGE band{2, 1, px.data(), {1, 1, 1}};
    // Missing parameters mean nothing to do and count as success, while a missing image or pixel
    // buffer is an error.
    EXPECT_EQ(st_color_balance(&band, nullptr), 0);
    EXPECT_EQ(st_color_balance(nullptr, &e), -1);
    band.rgb = nullptr;
    EXPECT_EQ(st_color_balance(&band, &e), -1);
}

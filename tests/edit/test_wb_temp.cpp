/*
 * Checks the conversion between a colour temperature with tint and a camera's red, green and blue
 * multipliers, in both directions. A WB_TEMP_FRAME, filled by wb_temp_frame from a camera matrix
 * and as-shot multipliers or from built-in fallback values, is the input to the multiplier,
 * estimate and nearest-step functions. The tests feed the output of one direction into the other,
 * compare scaled and clamped results with a base result, and check which defaults a failing call
 * writes. The matrix inversion is tested by itself, without a frame.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "edit/wb_temp.h"

namespace {

// A plausible camera matrix (XYZ to camera) with green strongest.
const float camera_matrix[9] = {0.6461f, -0.0907f, -0.0882f, -0.4300f, 1.2184f, 0.2378f,
                                -0.0819f, 0.1944f, 0.5931f};
const float camera_as_shot[4] = {2.1f, 1.0f, 1.5f, 1.0f};

WB_TEMP_FRAME fallback_frame()
{
    WB_TEMP_FRAME f;
    wb_temp_frame(nullptr, nullptr, &f);
    return f;
}

TEST(WbTemp, FrameKeepsCameraMatrixOrFallsBack)
{
    WB_TEMP_FRAME f;
    wb_temp_frame(camera_matrix, camera_as_shot, &f);
    EXPECT_EQ(f.fallback, 0);
    EXPECT_FLOAT_EQ(f.matrix[1][2], 0.2378f);
    EXPECT_FLOAT_EQ(f.as_shot[0], 2.1f);

    // An all-zero matrix is present but cannot be inverted, so a non-null pointer alone does not
    // keep the camera's values. Matrix and as-shot values are replaced as a pair: if either is
    // missing, both come from the fallback.
    const float zero[9] = {};
    struct Case {
        const float *matrix;
        const float *as_shot;
    } fallbacks[] = {{nullptr, nullptr}, {camera_matrix, nullptr}, {nullptr, camera_as_shot},
                     {zero, camera_as_shot}};
    // The frame still holds the camera's values on the first pass, so the call has to overwrite it
    // completely.
    for (const Case &c : fallbacks) {
        wb_temp_frame(c.matrix, c.as_shot, &f);
        EXPECT_EQ(f.fallback, 1);
        EXPECT_FLOAT_EQ(f.matrix[0][0], 3.2404542f);
        EXPECT_NEAR(f.as_shot[0], 0.944f, 0.002f);
        EXPECT_FLOAT_EQ(f.as_shot[1], 1.0f);
        EXPECT_NEAR(f.as_shot[2], 0.950f, 0.002f);
        EXPECT_FLOAT_EQ(f.as_shot[3], 1.0f);
    }
}

TEST(WbTemp, FallbackAsShotEstimatesToReference)
{
    WB_TEMP_FRAME f = fallback_frame();
    float out[2];
    ASSERT_EQ(wb_temp_estimate(&f, f.as_shot, out), 0);
    EXPECT_NEAR(out[0], 6504.0f, 2.0f);
    EXPECT_NEAR(out[1], 0.0f, 0.05f);
}

TEST(WbTemp, EstimateRoundTrips)
{
    WB_TEMP_FRAME cam, srgb = fallback_frame();
    wb_temp_frame(camera_matrix, camera_as_shot, &cam);
    struct Case {
        const WB_TEMP_FRAME *frame;
        float temperature, tint;
    } cases[] = {{&srgb, 3200, 20}, {&cam, 3200, 20}, {&cam, 2500, -40},
                 {&cam, 5500, 0},   {&cam, 9000, 35}, {&srgb, 15000, -10}};
    // The temperature tolerance is relative, 0.2 percent: 6.4 K at 3200 K but 30 K at 15000 K. The
    // tint tolerance is absolute.
    for (const Case &c : cases) {
        float mul[3], out[2];
        ASSERT_EQ(wb_temp_multipliers(c.frame, mul, c.temperature, c.tint), 0);
        ASSERT_EQ(wb_temp_estimate(c.frame, mul, out), 0);
        EXPECT_NEAR(out[0], c.temperature, c.temperature * 0.002f) << c.temperature;
        EXPECT_NEAR(out[1], c.tint, 0.2f) << c.temperature;
    }
}

TEST(WbTemp, TintScalesRedAndBlue)
{
    WB_TEMP_FRAME f;
    wb_temp_frame(camera_matrix, camera_as_shot, &f);
    float base[3];
    ASSERT_EQ(wb_temp_multipliers(&f, base, 5000, 0), 0);
    EXPECT_FLOAT_EQ(base[1], 1.0f);
    // The factor is 1 + tint / 1000 and does not go below 0.1: tint 100 gives 1.1, while -2000
    // would give -1 and is held at 0.1. Green stays at 1.
    struct Case {
        float tint, factor;
    } cases[] = {{100, 1.1f}, {-100, 0.9f}, {-900, 0.1f}, {-2000, 0.1f}, {1000, 2.0f}};
    for (const Case &c : cases) {
        float mul[3];
        ASSERT_EQ(wb_temp_multipliers(&f, mul, 5000, c.tint), 0);
        EXPECT_NEAR(mul[0], base[0] * c.factor, 1e-5f) << c.tint;
        EXPECT_FLOAT_EQ(mul[1], 1.0f);
        EXPECT_NEAR(mul[2], base[2] * c.factor, 1e-5f) << c.tint;
    }
}

TEST(WbTemp, TemperaturesClampToLocusEnds)
{
    WB_TEMP_FRAME f;
    wb_temp_frame(camera_matrix, camera_as_shot, &f);
    float lo[3], hi[3], m[3];
    ASSERT_EQ(wb_temp_multipliers(&f, lo, 1667, 0), 0);
    ASSERT_EQ(wb_temp_multipliers(&f, hi, 25000, 0), 0);
    for (float t : {1000.0f, 1500.0f, 1666.0f}) {
        ASSERT_EQ(wb_temp_multipliers(&f, m, t, 0), 0);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(m[i], lo[i], 1e-4f) << t;
    }
    for (float t : {25001.0f, 40000.0f}) {
        ASSERT_EQ(wb_temp_multipliers(&f, m, t, 0), 0);
        for (int i = 0; i < 3; i++)
            EXPECT_FLOAT_EQ(m[i], hi[i]) << t;
    }
    // Warmer light needs less red gain.
    EXPECT_LT(lo[0], hi[0]);
    EXPECT_GT(lo[2], hi[2]);
}

TEST(WbTemp, FailuresLeaveDefaults)
{
    WB_TEMP_FRAME zero{};
    // The sevens show that a failing call really writes the neutral value 1 instead of leaving the
    // array alone.
    float mul[3] = {7, 7, 7};
    EXPECT_EQ(wb_temp_multipliers(&zero, mul, 5000, 0), -1);
    EXPECT_EQ(mul[0], 1.0f);
    EXPECT_EQ(mul[2], 1.0f);
    mul[0] = 7;
    EXPECT_EQ(wb_temp_multipliers_nearest(&zero, mul, 3000, 0), -1);
    EXPECT_EQ(mul[0], 1.0f);
    EXPECT_EQ(wb_temp_multipliers(nullptr, mul, 5000, 0), -1);

    WB_TEMP_FRAME f = fallback_frame();
    // One bad value for each channel, then NaN, which a plain "less than or equal to zero" test
    // would let through.
    const float bad[][3] = {{0, 1, 1}, {1, 0, 1}, {1, 1, -0.5f}, {NAN, 1, 1}};
    for (const auto &m : bad) {
        float out[2] = {1, 1};
        EXPECT_EQ(wb_temp_estimate(&f, m, out), -1);
        EXPECT_EQ(out[0], 5500.0f);
        EXPECT_EQ(out[1], 0.0f);
    }
    float out[2];
    EXPECT_EQ(wb_temp_estimate(&zero, f.as_shot, out), -1);
    EXPECT_EQ(out[0], 5500.0f);
    EXPECT_EQ(wb_temp_estimate(nullptr, f.as_shot, out), -1);
}

TEST(WbTemp, NearestStepsTowardsReference)
{
    // A camera whose blue response vanishes below about 3000 K: warm temperatures
    // cannot be formed and the search moves up until they can.
    WB_TEMP_FRAME f;
    // The last row makes blue Z - 0.3 X - 0.2 Y, which turns negative when warm light carries
    // little Z.
    const float m[9] = {1, 0, 0, 0, 1, 0, -0.3f, -0.2f, 1};
    wb_temp_frame(m, camera_as_shot, &f);
    float direct[3], near[3];
    ASSERT_EQ(wb_temp_multipliers(&f, direct, 2000, 0), -1);
    ASSERT_EQ(wb_temp_multipliers_nearest(&f, near, 2000, 0), 0);
    EXPECT_GT(near[2], 0.0f);
    // The answer is that of the first workable step above 2000 K.
    float t = 2000;
    // The steps are 2000, 2040, 2080.8 and so on. The factor and the starting point must match
    // those of the search, or the two results would come from different temperatures.
    while (wb_temp_multipliers(&f, direct, t, 0) != 0)
        t *= 1.02f;
    EXPECT_FLOAT_EQ(near[0], direct[0]);
    EXPECT_FLOAT_EQ(near[2], direct[2]);
}

TEST(WbTemp, Invert3)
{
    // The determinant is 2 * 11 - 1 * 4 = 18, so an inverse exists.
    const float m[3][3] = {{2, 1, 0}, {1, 3, 1}, {0, 1, 4}};
    float inv[3][3];
    ASSERT_EQ(wb_temp_invert3(m, inv), 0);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            float s = 0;
            for (int k = 0; k < 3; k++)
                s += m[i][k] * inv[k][j];
            EXPECT_NEAR(s, i == j ? 1.0f : 0.0f, 1e-6f);
        }
    // In place works too.
    float same[3][3] = {{2, 1, 0}, {1, 3, 1}, {0, 1, 4}};
    // Input and output share storage, so no element may be overwritten while it is still needed.
    ASSERT_EQ(wb_temp_invert3(same, same), 0);
    EXPECT_FLOAT_EQ(same[2][2], inv[2][2]);

    // The second row is twice the first, so the determinant is zero; the nines then prove that a
    // failure writes nothing.
    const float singular[3][3] = {{1, 2, 3}, {2, 4, 6}, {0, 1, 1}};
    float untouched[3][3] = {{9, 9, 9}, {9, 9, 9}, {9, 9, 9}};
    EXPECT_EQ(wb_temp_invert3(singular, untouched), -1);
    for (auto &row : untouched)
        for (float v : row)
            EXPECT_EQ(v, 9.0f);
}

} // namespace

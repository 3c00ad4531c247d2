/*
 * Checks the steps that turn raw sensor counts into white-balanced values, using small synthetic
 * raws whose results can be worked out by hand. Black and saturation levels first map counts onto
 * a scale where black is 0 and white is 1, and the noise and white balance tests build on that
 * scale. Measured noise floors are kept in the raw itself, where the level and signal margin read
 * them back. Failure cases check the return code and, in places, the logged text or that the
 * output buffer was left as it was.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "log_capture.h"
#include "pipe/st_banding.h"
#include "pipe/st_demosaic.h"
#include "pipe/st_sensor.h"
#include "raw_synth.h"

namespace {

// Channel 2 has 1000 - 990 = 10 units between black and saturation, under the 16 required, so one
// bad channel is enough to make each of the four entry points refuse the raw.
TEST(BlackLevel, NoRangeFailsEveryUser)
{
    RawPtr raw = raw_synth(8, 8, 995);
    raw->white = 1000;
    raw->black[2] = 990;
    float black[4], scale[4], floors[4];
    std::vector<float> plane(64);
    LogCapture log;
    EXPECT_EQ(st_blacklevel_factors(raw.get(), black, scale), -1);
    EXPECT_EQ(st_blacklevel_extract(raw.get(), plane.data()), -1);
    EXPECT_EQ(st_noise_floor_measure(raw.get(), floors), -1);
    PIPE_IMAGE *img = pipe_image_new(4, 4);
    EXPECT_EQ(st_demosaic_binned(raw.get(), img, 1), -1);
    pipe_image_free(&img);
    EXPECT_TRUE(log.contains("black 990.0 and saturation 1000.0 leave no range on channel 2"));
    raw->black[2] = 984; // exactly 16 units of range is enough
    EXPECT_EQ(st_blacklevel_factors(raw.get(), black, scale), 0);
    EXPECT_FLOAT_EQ(scale[2], 1.0f / 16.0f);
}

TEST(BlackLevel, ExtractMapsBlackAndWhite)
{
    RawPtr raw = raw_synth(4, 2);
    // Each channel gets its own black level, so reading the wrong channel's black would miss the
    // exact zeros expected below. In the second row, 300 on G2 maps to (300 - 515) / (4095 - 515),
    // about -0.06, and 9000 on B to (9000 - 514) / (4095 - 514), about 2.37.
    for (int c = 0; c < 4; c++)
        raw->black[c] = 512.0f + (float)c;
    raw->white = 4095;
    // Row 0: R G R G, row 1: G2 B G2 B.
    const uint16_t values[8] = {512, 513, 4095, 4095, 300, 514, 515, 9000};
    memcpy(raw->bayer, values, sizeof values);
    std::vector<float> plane(8);
    ASSERT_EQ(st_blacklevel_extract(raw.get(), plane.data()), 0);
    EXPECT_EQ(plane[0], 0.0f);
    EXPECT_EQ(plane[1], 0.0f);
    EXPECT_EQ(plane[2], 1.0f);
    EXPECT_EQ(plane[3], 1.0f);
    EXPECT_LT(plane[4], 0.0f) << "below black stays negative";
    EXPECT_EQ(plane[5], 0.0f);
    EXPECT_EQ(plane[6], 0.0f);
    EXPECT_GT(plane[7], 1.0f) << "above white is not clipped";
}

TEST(NoiseFloor, MeasuresDarkNoise)
{
    // A clean dark frame has no noise.
    RawPtr clean = raw_synth(300, 300, 256);
    for (float &b : clean->black)
        b = 256;
    // Starting from 1 makes the zeros below proof that the measurement wrote all four entries.
    float floors[4] = {1, 1, 1, 1};
    ASSERT_EQ(st_noise_floor_measure(clean.get(), floors), 0);
    for (float f : floors)
        EXPECT_EQ(f, 0.0f);

    // Gaussian noise of 20 units: the floor is about 20 / range times the factor.
    RawPtr noisy = raw_synth(600, 600);
    for (float &b : noisy->black)
        b = 256;
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 20.0f);
    // The signal sits 100 units above black, five standard deviations, so the noise hardly ever
    // reaches down to black.
    for (size_t i = 0; i < 600u * 600u; i++)
        noisy->bayer[i] = (uint16_t)lroundf(256.0f + 100.0f + noise(rng));
    ASSERT_EQ(st_noise_floor_measure(noisy.get(), noisy->noise_floor), 0);
    const float range = 16383 - 256;
    // The floors are in white-balanced units: these are the factors that the synthetic raw's
    // default multipliers give. Red is expected near 20 / 16127 * 2 = 0.00248, within 10 percent.
    const float factors[4] = {2, 1, 1.5f, 1};
    for (int c = 0; c < 4; c++)
        EXPECT_NEAR(noisy->noise_floor[c], 20.0f / range * factors[c], 0.1f * 20.0f / range * factors[c])
            << c;

    // A bright frame has no dark pairs below the last threshold, which counts every pair.
    RawPtr bright = raw_synth(200, 200);
    for (size_t i = 0; i < 200u * 200u; i++)
        bright->bayer[i] = (uint16_t)lroundf(12000.0f + noise(rng));
    ASSERT_EQ(st_noise_floor_measure(bright.get(), floors), 0);
    EXPECT_GT(floors[1], 0.0f);

    // Two pixels wide: refused, floors stay zero.
    RawPtr thin = raw_synth(2, 50, 100);
    // A stale value that the refused call has to clear.
    floors[0] = 5;
    EXPECT_EQ(st_noise_floor_measure(thin.get(), floors), -1);
    EXPECT_EQ(floors[0], 0.0f);
    EXPECT_EQ(st_noise_floor_measure(nullptr, floors), -1);
    EXPECT_EQ(st_noise_floor_measure(thin.get(), nullptr), -1);
}

TEST(NoiseFloor, LevelAndSignalMargin)
{
    RawPtr raw = raw_synth(4, 4);
    const float f[4] = {0.003f, 0.002f, 0.006f, 0.004f};
    memcpy(raw->noise_floor, f, sizeof f);
    // The level is the root mean square of red, green and blue, with green the mean of its two
    // channels: (0.002 + 0.004) / 2 = 0.003.
    const float level = std::sqrt((0.003f * 0.003f + 0.003f * 0.003f + 0.006f * 0.006f) / 3.0f);
    EXPECT_NEAR(st_noise_floor_level(raw.get()), 0.00424f, 1e-5f);
    EXPECT_FLOAT_EQ(st_noise_floor_level(raw.get()), level);
    EXPECT_FLOAT_EQ(st_signal_margin(raw.get()), 0.03f) << "the level is below the 0.005 floor";
    for (float &v : raw->noise_floor)
        v *= 10.0f;
    // The margin is six times the level, with the level taken as at least 0.005, hence 0.03 above.
    // Floors ten times higher lift the level to about 0.042, past that minimum, so the margin
    // becomes 6 * 10 times the first level.
    EXPECT_FLOAT_EQ(st_signal_margin(raw.get()), 60.0f * level);
    EXPECT_EQ(st_noise_floor_level(nullptr), 0.0f);
    EXPECT_FLOAT_EQ(st_signal_margin(nullptr), 0.03f);
    memset(raw->noise_floor, 0, sizeof raw->noise_floor);
    EXPECT_FLOAT_EQ(st_signal_margin(raw.get()), 0.03f);
}

TEST(WhiteBalance, Factors)
{
    // Factors are divided by the smallest multiplier, not by green: 2.4 1.2 1.8 1.2 becomes 2 1
    // 1.5 1, while 1 2 4 2 stays as it is. A zero or negative red, blue or second green ends up as
    // 1 in these rows, but a zero first green fails the call.
    struct Case {
        float cam_mul[4];
        float expect[4];
        int rc;
    } cases[] = {
        {{2.0f, 1.0f, 1.5f, 0.0f}, {2, 1, 1.5f, 1}, 0},
        {{2.4f, 1.2f, 1.8f, 1.2f}, {2, 1, 1.5f, 1}, 0},
        {{0.0f, 1.0f, -1.0f, 1.0f}, {1, 1, 1, 1}, 0},
        {{1.0f, 2.0f, 4.0f, 2.0f}, {1, 2, 4, 2}, 0},
        {{2.0f, 0.0f, 1.5f, 1.0f}, {0, 0, 0, 0}, -1},
        // Not numbers, or endless: unusable wherever they stand.
        {{NAN, 1.0f, 1.5f, 1.0f}, {0, 0, 0, 0}, -1},
        {{2.0f, NAN, 1.5f, 1.0f}, {0, 0, 0, 0}, -1},
        {{2.0f, 1.0f, 1.5f, NAN}, {0, 0, 0, 0}, -1},
        {{INFINITY, 1.0f, 1.5f, 1.0f}, {0, 0, 0, 0}, -1},
        {{2.0f, INFINITY, 1.5f, 1.0f}, {0, 0, 0, 0}, -1},
        {{2.0f, 1.0f, -INFINITY, 1.0f}, {2, 1, 1, 1}, 0},
    };
    RawPtr raw = raw_synth(2, 2);
    for (const Case &c : cases) {
        memcpy(raw->cam_mul, c.cam_mul, sizeof c.cam_mul);
        float f[4];
        // A fresh capture for each row, so a message logged by an earlier row cannot satisfy this
        // one.
        LogCapture log;
        ASSERT_EQ(st_whitebalance_factors(raw.get(), f), c.rc);
        if (c.rc == 0)
            for (int i = 0; i < 4; i++)
                EXPECT_FLOAT_EQ(f[i], c.expect[i]) << i;
        else
            EXPECT_TRUE(log.contains("white balance multipliers are unusable: ")) << log.text();
        if (c.cam_mul[0] == 2.0f && c.cam_mul[1] == 0.0f) {
            EXPECT_TRUE(log.contains("white balance multipliers are unusable: 2.0 0.0 1.5 1.0"));
        }
    }
}

TEST(WhiteBalance, PlaneClipsAtWhiteThenScales)
{
    RawPtr raw = raw_synth(2, 2);
    // Sites: R G / G2 B with factors 2, 1, 1.5, 1.
    std::vector<float> plane = {1.3f, 0.5f, 0.25f, 0.5f};
    // Clipping has to come before scaling: the red site at 1.3 is cut to 1 and then doubled to
    // 2.0. Scaling alone would give 2.6, and clipping last would give 1.
    ASSERT_EQ(st_whitebalance_apply(raw.get(), plane.data()), 0);
    EXPECT_FLOAT_EQ(plane[0], 2.0f);
    EXPECT_FLOAT_EQ(plane[1], 0.5f);
    EXPECT_FLOAT_EQ(plane[2], 0.25f);
    EXPECT_FLOAT_EQ(plane[3], 0.75f);

    // The extra balance has three entries for four channels, so both greens share the middle one.
    // Red reaches 0.5 * 2 * 1.1 = 1.1, which shows that the result is not clipped again after
    // scaling.
    const float extra[3] = {1.1f, 1.0f, 0.9f};
    plane = {0.5f, 0.5f, 0.5f, 0.5f};
    ASSERT_EQ(st_whitebalance_apply_balanced(raw.get(), plane.data(), extra), 0);
    EXPECT_FLOAT_EQ(plane[0], 0.5f * 2 * 1.1f);
    EXPECT_FLOAT_EQ(plane[1], 0.5f);
    EXPECT_FLOAT_EQ(plane[2], 0.5f);
    EXPECT_FLOAT_EQ(plane[3], 0.5f * 1.5f * 0.9f);

    // A zero green makes the factors unusable, which must be found out before any site is written.
    raw->cam_mul[1] = 0;
    plane = {0.5f, 0.5f, 0.5f, 0.5f};
    LogCapture log;
    EXPECT_EQ(st_whitebalance_apply(raw.get(), plane.data()), -1);
    EXPECT_EQ(plane[0], 0.5f) << "untouched after a failure";
}

TEST(WhiteBalance, AdjustImage)
{
    PIPE_IMAGE *img = pipe_image_new(3, 2);
    for (int i = 0; i < 18; i++)
        img->rgb[i] = 0.1f * (float)i + 0.0123f;
    std::vector<float> before(img->rgb, img->rgb + 18);
    // Multipliers of exactly 1 must leave the image bit for bit the same, so the copy taken before
    // still serves as the reference for the second call.
    const float one[3] = {1, 1, 1}, m[3] = {2, 1, 0.5f};
    ASSERT_EQ(st_whitebalance_adjust(img, one), 0);
    EXPECT_EQ(memcmp(before.data(), img->rgb, sizeof(float) * 18), 0);
    ASSERT_EQ(st_whitebalance_adjust(img, m), 0);
    for (int i = 0; i < 18; i++)
        EXPECT_FLOAT_EQ(img->rgb[i], before[i] * m[i % 3]);
    EXPECT_EQ(st_whitebalance_adjust(img, nullptr), -1);
    EXPECT_EQ(st_whitebalance_adjust(nullptr, m), -1);
    pipe_image_free(&img);
}

} // namespace

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "pipe/st_toneeq.h"

namespace {

const float kLuma[3] = {0.2126f, 0.7152f, 0.0722f};

PIPE_IMAGE *uniform(uint32_t w, uint32_t h, float v)
{
    PIPE_IMAGE *img = pipe_image_new(w, h);
    for (size_t i = 0; i < (size_t)w * h * 3; i++)
        img->rgb[i] = v;
    return img;
}

} // namespace

TEST(StToneeq, NeutralLeavesTheImageBitForBit)
{
    PIPE_IMAGE *img = pipe_image_new(37, 21);
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> dist(-1.0f, 4.0f);
    for (size_t i = 0; i < (size_t)37 * 21 * 3; i++)
        img->rgb[i] = dist(rng);
    std::vector<float> before(img->rgb, img->rgb + 37 * 21 * 3);
    const float zero[9] = {};
    EXPECT_EQ(st_toneeq_apply(img, zero, kLuma), 0);
    EXPECT_EQ(memcmp(before.data(), img->rgb, before.size() * sizeof(float)), 0);
    const float some[9] = {1};
    EXPECT_EQ(st_toneeq_apply(nullptr, some, kLuma), -1);
    EXPECT_EQ(st_toneeq_apply(img, nullptr, kLuma), -1);
    EXPECT_EQ(st_toneeq_apply(img, some, nullptr), -1);
    EXPECT_EQ(memcmp(before.data(), img->rgb, before.size() * sizeof(float)), 0);
    pipe_image_free(&img);
}

TEST(StToneeq, UniformImagesTakeTheirLuminancesCorrection)
{
    float corr[9];
    for (int i = 0; i < 9; i++)
        corr[i] = -1.0f + 0.25f * (float)i; // -1 EV for 2^-8 up to +1 EV for 1.0
    struct Case {
        float value;   // grey level of the whole image
        float ev;      // expected correction
        uint32_t w, h; // size (also exercises reduced grids)
    } cases[] = {
        {1.0f, 1.0f, 64, 48},
        {4.0f, 1.0f, 30, 30},        // above 1.0: the last correction
        {0.5f, 0.75f, 2100, 40},     // grid reduced by 3
        {0.0625f, 0.0f, 17, 5},      // 2^-4: index 4
        {1.0f / 256, -1.0f, 9, 9},   // 2^-8: the first
        {1e-4f, -1.0f, 10, 3},       // below 2^-8
        {0.0f, -1.0f, 5, 5},         // black: log clamped at 1e-6
        {1.0f, 1.0f, 1, 1},          // one pixel, 1 x 1 grid
    };
    for (const Case &c : cases) {
        PIPE_IMAGE *img = uniform(c.w, c.h, c.value);
        ASSERT_EQ(st_toneeq_apply(img, corr, kLuma), 0);
        const float want = c.value * std::exp2(c.ev);
        for (size_t i = 0; i < (size_t)c.w * c.h * 3; i++)
            ASSERT_NEAR(img->rgb[i], want, 1e-5f * want + 1e-12f) << c.value << " " << c.w << "x" << c.h;
        pipe_image_free(&img);
    }
    // The doubling of a uniform image at luminance 1 is exact.
    float top[9] = {};
    top[8] = 1.0f;
    PIPE_IMAGE *img = uniform(50, 40, 1.0f);
    ASSERT_EQ(st_toneeq_apply(img, top, kLuma), 0);
    for (size_t i = 0; i < (size_t)50 * 40 * 3; i++)
        ASSERT_EQ(img->rgb[i], 2.0f);
    pipe_image_free(&img);
}

TEST(StToneeq, GridFactor)
{
    struct Case {
        uint32_t w, h, f;
    } cases[] = {{2048, 1000, 2}, {2049, 10, 3}, {1024, 1024, 1}, {1025, 1, 2}, {1, 1, 1}, {6000, 4000, 6}, {10, 5000, 5}};
    for (const Case &c : cases)
        EXPECT_EQ(_st_toneeq_factor(c.w, c.h), c.f) << c.w << "x" << c.h;
}

TEST(StToneeq, CatmullRomThroughTheCorrections)
{
    const float corr[9] = {0.5f, -1.0f, 2.0f, 0.0f, 1.5f, -2.0f, 0.25f, 1.0f, -0.5f};
    for (int i = 0; i <= 8; i++) // passes through every value
        EXPECT_NEAR(st_toneeq_correction(corr, (float)i - 8.0f), corr[i], 1e-6) << i;
    EXPECT_EQ(st_toneeq_correction(corr, -20.0f), corr[0]);
    EXPECT_EQ(st_toneeq_correction(corr, 3.0f), corr[8]);
    EXPECT_EQ(st_toneeq_correction(nullptr, -3.0f), 0.0f);
    // Between 2 and 3 (v = -5.5): the full four-point formula.
    const float p0 = corr[1], p1 = corr[2], p2 = corr[3], p3 = corr[4], s = 0.5f;
    const float want = 0.5f * (2 * p1 + (p2 - p0) * s + (2 * p0 - 5 * p1 + 4 * p2 - p3) * s * s + (3 * p1 - p0 - 3 * p2 + p3) * s * s * s);
    EXPECT_NEAR(st_toneeq_correction(corr, -5.5f), want, 1e-6);
    // End segments repeat their end point.
    const float q0 = corr[0], q1 = corr[1], q3 = corr[2];
    const float first = 0.5f * (2 * q0 + (q1 - q0) * s + (2 * q0 - 5 * q0 + 4 * q1 - q3) * s * s + (3 * q0 - q0 - 3 * q1 + q3) * s * s * s);
    EXPECT_NEAR(st_toneeq_correction(corr, -7.5f), first, 1e-6);
}

TEST(StToneeq, RegionsFollowTheirSmoothedLuminance)
{
    // Left half dark (2^-6), right half bright (1.0): each side takes its own
    // correction away from the edge, the edge keeps its contrast.
    PIPE_IMAGE *img = pipe_image_new(400, 200);
    for (uint32_t y = 0; y < 200; y++)
        for (uint32_t x = 0; x < 400; x++)
            for (int c = 0; c < 3; c++)
                img->rgb[((size_t)y * 400 + x) * 3 + c] = x < 200 ? 1.0f / 64 : 1.0f;
    float corr[9] = {};
    corr[2] = 1.0f; // +1 EV at 2^-6
    ASSERT_EQ(st_toneeq_apply(img, corr, kLuma), 0);
    EXPECT_NEAR(img->rgb[((size_t)100 * 400 + 20) * 3], 2.0f / 64, 1e-4);
    EXPECT_NEAR(img->rgb[((size_t)100 * 400 + 380) * 3], 1.0f, 1e-4);
    EXPECT_GT(img->rgb[((size_t)100 * 400 + 201) * 3] / img->rgb[((size_t)100 * 400 + 198) * 3], 16.0f);
    pipe_image_free(&img);
}

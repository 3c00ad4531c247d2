/*
 * Checks the per-hue colour adjustment with hand-worked pixels, first one pixel at a time and then
 * through the pass over a whole image. Each table row fills a fresh settings struct, adjusts one
 * linear RGB triple and compares it with the expected triple. The hue sliders belong to anchors
 * around the colour circle, so later tests place pixels between two anchors to check the blend.
 * The last test covers refusals and the null-settings path.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "pipe/st_hsl.h"

namespace {

void all_100(EDIT_HSL &h)
{
    for (int i = 0; i < 8; i++)
        h.hue[i] = h.saturation[i] = h.lightness[i] = 100.0f;
}

// Wraps the array in a struct so that a table row can hold a whole pixel as one braced value.
struct Px {
    float v[3];
};

} // namespace

TEST(StHsl, WorkedPixels)
{
    const float s2 = std::sqrt(2.0f);
    struct Case {
        const char *what;
        std::function<void(EDIT_HSL &)> set;
        Px in, want;
        // A tolerance of 0 demands equality, which is how the grey, black and out-of-range rows
        // prove the pixel passes through untouched.
        float tol;
    } cases[] = {
        {"reds hue +100 turns red 30 degrees toward yellow", [](EDIT_HSL &h) { h.hue[0] = 100; }, {{1, 0, 0}}, {{0.9107f, 0.3333f, 0}}, 1e-4f},
        {"reds saturation -100 greys at the luminance", [](EDIT_HSL &h) { h.saturation[0] = -100; }, {{1, 0, 0}}, {{0.2126f, 0.2126f, 0.2126f}}, 1e-6f},
        {"lightness doubles a saturated pixel", [](EDIT_HSL &h) { std::fill(h.lightness, h.lightness + 8, 100.0f); }, {{0, 0.4f, 0.1f}}, {{0, 0.8f, 0.2f}}, 1e-6f},
        {"lightness by 2^0.5 at saturation 0.5", [](EDIT_HSL &h) { std::fill(h.lightness, h.lightness + 8, 100.0f); }, {{0.2f, 0.4f, 0.3f}}, {{0.2f * s2, 0.4f * s2, 0.3f * s2}}, 1e-6f},
        {"grey is never changed", all_100, {{0.3f, 0.3f, 0.3f}}, {{0.3f, 0.3f, 0.3f}}, 0},
        {"black is never changed", all_100, {{1e-7f, 0, -1}}, {{1e-7f, 0, -1}}, 0},
        {"a colour outside the range is left", [](EDIT_HSL &h) { h.saturation[3] = -100; }, {{0, 0, 1}}, {{0, 0, 1}}, 0},
        {"blues at their anchor", [](EDIT_HSL &h) { h.saturation[5] = -100; }, {{0, 0, 1}}, {{0.0722f, 0.0722f, 0.0722f}}, 1e-6f},
        // Magenta at 330 degrees sits halfway between magentas (300) and reds (360).
        {"last segment wraps to reds", [](EDIT_HSL &h) { h.lightness[0] = 100; }, {{1, 0, 0.5f}}, {{std::exp2(0.5f), 0, 0.5f * std::exp2(0.5f)}}, 1e-6f},
    };
    for (const Case &c : cases) {
        // Zero is the neutral slider value, so each row starts from a fresh struct and sees only
        // its own settings.
        EDIT_HSL h{};
        c.set(h);
        float out[3];
        st_hsl_adjust_pixel(&h, c.in.v, out);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(out[k], c.want.v[k], c.tol) << c.what << " channel " << k;
    }
    // The rotation before the clamp, worked in the Part's example.
    EDIT_HSL h{};
    h.hue[0] = 100;
    h.saturation[2] = 1e-30f; // non-neutral but negligible
    float out[3];
    const float red[3] = {1, 0, 0};
    st_hsl_adjust_pixel(&h, red, out);
    // Turning the hue keeps the channel sum of pure red at 1: 0.9107 + 0.3333 - 0.2440. Clamping
    // blue to 0 without rescaling the others leaves 1.2440.
    EXPECT_NEAR(out[0] + out[1], 0.9107f + 0.3333f, 1e-4); // blue was -0.2440 and is clamped
}

TEST(StHsl, HueInterpolatesBetweenAnchors)
{
    // A pixel of hue 15 degrees: (1, 0.25, 0) has h = 60 * 0.25 = 15.
    EDIT_HSL h{};
    // The pixel is fully saturated, so the blended lightness of 60 applies in full and gives a
    // gain of 2^0.6.
    h.lightness[0] = 40;
    h.lightness[1] = 80; // the mean is 60
    const float in[3] = {1, 0.25f, 0};
    float out[3];
    st_hsl_adjust_pixel(&h, in, out);
    EXPECT_NEAR(out[0], std::exp2(0.6f), 1e-5);
    EXPECT_NEAR(out[1], 0.25f * std::exp2(0.6f), 1e-5);
    // Hue 90 (yellow-green, between yellows at 60 and greens at 120).
    EDIT_HSL g{};
    // Greens stay at 0, so halfway between the anchors the blend is 50 and the gain 2^0.5.
    g.lightness[2] = 100;
    const float yg[3] = {0.5f, 1, 0};
    st_hsl_adjust_pixel(&g, yg, out);
    EXPECT_NEAR(out[1], std::exp2(0.5f), 1e-5);
}

TEST(StHsl, ApplyCoversTheImageAndRefusesMissingArguments)
{
    float px[6] = {1, 0, 0, 0.3f, 0.3f, 0.3f};
    // The image borrows the stack array, so it must not go to pipe_image_free.
    PIPE_IMAGE img{2, 1, px, {1, 1, 1}};
    EDIT_HSL neutral{};
    EXPECT_EQ(st_hsl_apply(&img, &neutral), 0);
    EXPECT_EQ(px[0], 1.0f);
    EDIT_HSL h{};
    h.saturation[0] = -100;
    EXPECT_EQ(st_hsl_apply(&img, &h), 0);
    EXPECT_NEAR(px[1], 0.2126f, 1e-6);
    EXPECT_EQ(px[3], 0.3f);
    EXPECT_EQ(st_hsl_apply(nullptr, &h), -1);
    EXPECT_EQ(st_hsl_apply(&img, nullptr), -1);
    img.rgb = nullptr;
    EXPECT_EQ(st_hsl_apply(&img, &h), -1);
    float in[3] = {0.5f, 0.1f, 0.2f}, out[3];
    st_hsl_adjust_pixel(nullptr, in, out);
    // Without settings the pixel is still written to the output, as a bit-exact copy of the input.
    EXPECT_EQ(memcmp(in, out, sizeof in), 0);
}

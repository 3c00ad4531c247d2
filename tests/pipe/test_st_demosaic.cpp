/*
 * Checks how a raw mosaic becomes a three-channel picture: at full size by bilinear averaging, at
 * half size from 2 x 2 blocks, and binned straight from the raw values. The bilinear result is
 * held against a slow reference that looks up the colour of each site, while the other results are
 * compared with numbers worked out by hand. The tests start from a synthetic raw and then alter
 * its pattern, letters or levels to reach the case they want. Wrong output sizes and unusable
 * colour letters must be refused.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "log_capture.h"
#include "pipe/st_demosaic.h"
#include "raw_synth.h"

namespace {

// Reference: per channel, the mean over the clamped 3 x 3 window.
void reference_bilinear(const RAW_IMAGE *raw, const std::vector<float> &plane, std::vector<float> &out)
{
    const uint32_t w = raw->width, h = raw->height;
    out.assign((size_t)w * h * 3, 0.0f);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            double sum[3] = {0, 0, 0};
            int n[3] = {0, 0, 0};
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    // Clamping repeats border sites instead of dropping them, so a site can be
                    // counted several times in the mean and weighs more there.
                    int r = std::min<int>(std::max<int>((int)y + dy, 0), (int)h - 1);
                    int c = std::min<int>(std::max<int>((int)x + dx, 0), (int)w - 1);
                    char letter = raw->cdesc[raw_cfa_color(raw, (uint32_t)r, (uint32_t)c)];
                    int ch = letter == 'R' ? 0 : letter == 'G' ? 1 : 2;
                    sum[ch] += plane[(size_t)r * w + c];
                    n[ch]++;
                }
            // A channel with no site in the window becomes 0 rather than a division by zero.
            for (int ch = 0; ch < 3; ch++)
                out[((size_t)y * w + x) * 3 + ch] = n[ch] ? (float)(sum[ch] / n[ch]) : 0.0f;
        }
}

TEST(Demosaic, PatternTest)
{
    RawPtr raw = raw_synth(20, 20);
    // One channel number for each place in the 2 x 2 block, row by row: 0 red, 1 green, 2 blue.
    // Both greens share number 1.
    int p[4];
    ASSERT_EQ(st_demosaic_pattern(raw.get(), p), 1);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 1);
    EXPECT_EQ(p[2], 1);
    EXPECT_EQ(p[3], 2);
    // Starting one column further right swaps the columns of the block, so red moves from the
    // first place to the second.
    raw->cfa_col = 1; // GRBG
    ASSERT_EQ(st_demosaic_pattern(raw.get(), p), 1);
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(p[1], 0);
    // A layout whose rows 2-3 differ from rows 0-1 does not repeat over 2 x 2.
    raw->cfa_col = 0;
    raw->filters = 0xb4b4e1b4u;
    EXPECT_EQ(st_demosaic_pattern(raw.get(), p), 0);
    raw->filters = 0xb4b4b4b4u;
    // The fourth letter is now neither red, green nor blue, so the layout is refused although it
    // does repeat over 2 x 2. Five bytes include the terminator.
    memcpy(raw->cdesc, "RGBE", 5);
    EXPECT_EQ(st_demosaic_pattern(raw.get(), p), 0);
}

TEST(Demosaic, BilinearMatchesWindowRule)
{
    // A fixed seed makes a failure repeatable.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    struct Case {
        // The sizes cover odd and even sides and a 3 x 3 picture, where all but one pixel lies on
        // the border.
        uint32_t w, h, filters;
    } cases[] = {{37, 23, 0xb4b4b4b4u}, {64, 40, 0xb4b4b4b4u}, {3, 3, 0xb4b4b4b4u},
                 {31, 18, 0xb4b4e1b4u}}; // the last has no 2 x 2 pattern
    for (const Case &c : cases) {
        RawPtr raw = raw_synth(c.w, c.h);
        raw->filters = c.filters;
        std::vector<float> plane((size_t)c.w * c.h), expect;
        for (float &v : plane)
            v = u(rng);
        reference_bilinear(raw.get(), plane, expect);
        PIPE_IMAGE *img = pipe_image_new(c.w, c.h);
        ASSERT_EQ(st_demosaic_bilinear(raw.get(), plane.data(), img), 0);
        for (size_t i = 0; i < expect.size(); i++)
            ASSERT_NEAR(img->rgb[i], expect[i], 1e-6f) << c.w << "x" << c.h << " at " << i;
        pipe_image_free(&img);
    }
}

TEST(Demosaic, BilinearCorner)
{
    RawPtr raw = raw_synth(4, 4);
    std::vector<float> plane(16, 0.0f);
    plane[0] = 0.2f; // red (0,0)
    plane[2] = 0.6f; // red (0,2)
    PIPE_IMAGE *img = pipe_image_new(4, 4);
    ASSERT_EQ(st_demosaic_bilinear(raw.get(), plane.data(), img), 0);
    // Green site (0,1): its red is (0.2 x 2 + 0.6 x 2) / 4.
    EXPECT_FLOAT_EQ(img->rgb[1 * 3 + 0], 0.4f);
    // At (0,0) clamping lands on the same red four times, so the mean is 4 x 0.2 / 4.
    EXPECT_FLOAT_EQ(img->rgb[0], 0.2f) << "a red site keeps its own red";
    pipe_image_free(&img);
}

TEST(Demosaic, HalfAndBinned)
{
    RawPtr raw = raw_synth(6, 4);
    std::vector<float> plane(24);
    for (size_t i = 0; i < plane.size(); i++)
        plane[i] = (float)i;
    PIPE_IMAGE *half = pipe_image_new(3, 2);
    ASSERT_EQ(st_demosaic_half(raw.get(), plane.data(), half), 0);
    // Block (x 1, y 1): rows 2-3, columns 2-3 -> R 14, G (15 + 20) / 2, B 21.
    const float *px = half->rgb + (1 * 3 + 1) * 3;
    EXPECT_FLOAT_EQ(px[0], 14.0f);
    EXPECT_FLOAT_EQ(px[1], 17.5f);
    EXPECT_FLOAT_EQ(px[2], 21.0f);
    pipe_image_free(&half);

    // Binned k = 1 from raw values, black and balance applied, clipped at the factor.
    for (float &b : raw->black)
        b = 100;
    // Black 100 and white 1100 leave a range of 1000, so 600 becomes 0.5, the greens 300 and 500
    // become 0.2 and 0.4, and 2000 becomes 1.9, which is beyond white.
    raw->white = 1100;
    const uint16_t block[4] = {600, 300, 500, 2000}; // R G / G2 B
    for (uint32_t r = 0; r < 4; r++)
        for (uint32_t c = 0; c < 6; c++)
            raw->bayer[r * 6 + c] = block[(r % 2) * 2 + (c % 2)];
    PIPE_IMAGE *binned = pipe_image_new(3, 2);
    ASSERT_EQ(st_demosaic_binned(raw.get(), binned, 1), 0);
    EXPECT_FLOAT_EQ(binned->rgb[0], 0.5f * 2.0f);
    EXPECT_FLOAT_EQ(binned->rgb[1], (0.2f + 0.4f) / 2.0f);
    // Unclipped, blue would be 1.9 x 1.5 = 2.85; it must stop at 1.5, the value of a site exactly
    // at white.
    EXPECT_FLOAT_EQ(binned->rgb[2], 1.5f) << "clipped at its factor";
    EXPECT_EQ(binned->wb_applied[0], 1.0f);
    pipe_image_free(&binned);
}

TEST(Demosaic, SizeMismatchAndUnusableLetters)
{
    RawPtr raw = raw_synth(6, 4);
    std::vector<float> plane(24, 0.5f);
    // 5 x 4 fits neither the full size 6 x 4 nor the half size 3 x 2, so one picture serves all
    // three refusals.
    PIPE_IMAGE *wrong = pipe_image_new(5, 4);
    LogCapture log;
    EXPECT_EQ(st_demosaic_bilinear(raw.get(), plane.data(), wrong), -1);
    EXPECT_TRUE(log.contains("bilinear demosaic wants 6x4, got 5x4"));
    EXPECT_EQ(st_demosaic_half(raw.get(), plane.data(), wrong), -1);
    EXPECT_TRUE(log.contains("half demosaic wants 3x2, got 5x4"));
    EXPECT_EQ(st_demosaic_binned(raw.get(), wrong, 1), -1);
    EXPECT_TRUE(log.contains("binned demosaic wants 3x2 at factor 1, got 5x4"));
    pipe_image_free(&wrong);

    memcpy(raw->cdesc, "RGBE", 5);
    // These sizes are right, so the failures below can come only from the letters.
    PIPE_IMAGE *full = pipe_image_new(6, 4), *half = pipe_image_new(3, 2);
    EXPECT_EQ(st_demosaic_bilinear(raw.get(), plane.data(), full), -1);
    EXPECT_EQ(st_demosaic_half(raw.get(), plane.data(), half), -1);
    EXPECT_EQ(st_demosaic_binned(raw.get(), half, 1), -1);
    pipe_image_free(&full);
    pipe_image_free(&half);
}

TEST(Demosaic, Range)
{
    RawPtr raw = raw_synth(2, 2);
    const float extra[3] = {1.1f, 1.0f, 0.9f};
    // Red sets the range: its factor 2.0 times 1.1 is 2.2, well above blue with 1.5 x 0.9 = 1.35.
    EXPECT_FLOAT_EQ(st_demosaic_range(raw.get(), extra), 2.2f);
    EXPECT_FLOAT_EQ(st_demosaic_range(raw.get(), nullptr), 2.0f);
    const float small[3] = {0.5f, 0.5f, 0.5f};
    // Halving each factor would give 1.0, but the range does not drop below the 2.0 it has without
    // extra factors.
    EXPECT_FLOAT_EQ(st_demosaic_range(raw.get(), small), 2.0f);
    EXPECT_FLOAT_EQ(st_demosaic_range(nullptr, extra), 1.0f);
    // With a zero multiplier the range falls back to 1, as it does for a missing raw.
    raw->cam_mul[1] = 0;
    LogCapture log;
    EXPECT_FLOAT_EQ(st_demosaic_range(raw.get(), extra), 1.0f);
}

} // namespace

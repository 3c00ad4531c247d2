/*
 * Tests two halves of stripe removal: st_banding_measure estimates one offset per sensor row and
 * column, and st_banding_apply subtracts such offsets from an RGB image. The link between them is
 * raw->banding_rows and raw->banding_cols, which the tests fill themselves before calling apply.
 * Frames are generated with known offsets, so the measured tables can be compared with what was
 * put in. The other tests cover frames that give no offsets and the scaling, resampling and no-op
 * rules of apply.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "log_capture.h"
#include "pipe/st_banding.h"
#include "raw_synth.h"

namespace {

// Owns the two tables that a measurement hands out, which are released with free. Both start null,
// so a refused measurement leaves nothing to release.
struct Tables {
    float *rows = nullptr, *cols = nullptr;
    ~Tables()
    {
        free(rows);
        free(cols);
    }
};

// A dark frame at black 512 with Gaussian noise and injected row and column offsets.
RawPtr dark_frame(uint32_t w, uint32_t h, const std::vector<float> &row_off,
                  const std::vector<float> &col_off, float sigma, unsigned seed)
{
    RawPtr raw = raw_synth(w, h);
    for (float &b : raw->black)
        b = 512;
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, sigma);
    // The base of 552 keeps the signal above black: both offsets at -6 and noise at minus three
    // sigma of 3 still give 552 - 12 - 9 = 531. Rounding, where a plain cast would truncate,
    // avoids a bias of half a unit.
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++)
            raw->bayer[(size_t)y * w + x] =
                (uint16_t)lroundf(512.0f + 40.0f + row_off[y] + col_off[x] + noise(rng));
    return raw;
}

TEST(Banding, MeasuresInjectedOffsets)
{
    const uint32_t w = 600, h = 400;
    std::vector<float> row_off(h, 0.0f), col_off(w, 0.0f);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-6.0f, 6.0f);
    for (float &v : row_off)
        v = u(rng);
    for (float &v : col_off)
        v = u(rng);
    RawPtr raw = dark_frame(w, h, row_off, col_off, 3.0f, 2);
    Tables t;
    ASSERT_EQ(st_banding_measure(raw.get(), &t.rows, &t.cols), 0);
    ASSERT_NE(t.rows, nullptr);
    ASSERT_NE(t.cols, nullptr);
    // Offsets are measured against their neighbourhood, so compare after removing
    // the local mean of the injected pattern; the residual is within the noise.
    double row_err = 0, col_err = 0;
    for (uint32_t y = 40; y < h - 40; y++) {
        double mean = 0;
        int n = 0;
        for (int k = -32; k <= 32; k++) {
            // Steps of two keep to rows of the same parity, which hold the same colours in a Bayer
            // pattern. The window reaches 64 rows each way and is cut at the frame edge: row 40
            // has 52 neighbours, a row in the middle 64.
            int r = (int)y + 2 * k;
            if (r >= 0 && r < (int)h && k != 0) {
                mean += row_off[(size_t)r];
                n++;
            }
        }
        row_err += std::fabs(t.rows[y] - (row_off[y] - mean / n));
    }
    // Starting 80 columns in keeps the whole window inside the frame, so n is 64 for every column
    // tested.
    for (uint32_t x = 80; x < w - 80; x++) {
        double mean = 0;
        int n = 0;
        for (int k = -32; k <= 32; k++) {
            int c = (int)x + 2 * k;
            if (c >= 0 && c < (int)w && k != 0) {
                mean += col_off[(size_t)c];
                n++;
            }
        }
        col_err += std::fabs(t.cols[x] - (col_off[x] - mean / n));
    }
    EXPECT_LT(row_err / (h - 80), 0.5) << "mean row error in sensor units";
    EXPECT_LT(col_err / (w - 160), 0.5) << "mean column error in sensor units";

    // Correcting a full-size image by the measured tables removes the stripes.
    raw->banding_rows = t.rows;
    raw->banding_cols = t.cols;
    // The raw now points at these buffers, so Tables must let go of them or its destructor would
    // free them while still in use.
    t.rows = t.cols = nullptr;
    PIPE_IMAGE *img = pipe_image_new(w, h);
    // Converts sensor units to image values, with white at 16383 and black at 512: an offset of 6
    // becomes about 0.00038.
    const float scale = 1.0f / (16383.0f - 512.0f);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++)
            for (int c = 0; c < 3; c++)
                img->rgb[((size_t)y * w + x) * 3 + c] = (row_off[y] + col_off[x]) * scale;
    double before = 0, after = 0;
    for (size_t i = 1; i < (size_t)w * h * 3; i += 3)
        before += std::fabs(img->rgb[i]);
    ASSERT_EQ(st_banding_apply(raw.get(), img, 1.0f), 0);
    for (size_t i = 1; i < (size_t)w * h * 3; i += 3)
        after += std::fabs(img->rgb[i]);
    // The limit isn't near zero because the tables hold offsets relative to the neighbourhood, so
    // the local mean of the pattern stays in the image.
    EXPECT_LT(after, before * 0.35) << "green channel stripes mostly gone";
    pipe_image_free(&img);
}

TEST(Banding, NothingToMeasure)
{
    struct Case {
        uint32_t w, h;
    } small[] = {{127, 200}, {200, 127}};
    for (const Case &c : small) {
        RawPtr raw = raw_synth(c.w, c.h, 600);
        Tables t;
        EXPECT_EQ(st_banding_measure(raw.get(), &t.rows, &t.cols), -1);
        EXPECT_EQ(t.rows, nullptr);
        EXPECT_EQ(t.cols, nullptr);
    }
    // Every vertical mean above the dark limit: all offsets zero.
    RawPtr bright = raw_synth(200, 200);
    std::mt19937 rng(1);
    // The row term adds stripes of up to 60 units, so zero offsets here come from the brightness
    // and not from a lack of pattern.
    for (size_t i = 0; i < 200u * 200u; i++)
        bright->bayer[i] = (uint16_t)(9000 + (rng() % 40) + (i / 200) % 7 * 10);
    Tables t;
    ASSERT_EQ(st_banding_measure(bright.get(), &t.rows, &t.cols), 0);
    for (uint32_t i = 0; i < 200; i++) {
        EXPECT_EQ(t.rows[i], 0.0f);
        EXPECT_EQ(t.cols[i], 0.0f);
    }
    RawPtr raw = raw_synth(200, 200, 600);
    EXPECT_EQ(st_banding_measure(raw.get(), nullptr, &t.cols), -1);
    EXPECT_EQ(st_banding_measure(nullptr, &t.rows, &t.cols), -1);
}

TEST(Banding, ApplyResamplesAndSkipsNeutralCases)
{
    RawPtr raw = raw_synth(4, 4);
    raw->banding_rows = (float *)calloc(4, sizeof(float));
    // The column offsets are all zero but the table has to exist: the end of this test shows that
    // apply does nothing without it.
    raw->banding_cols = (float *)calloc(4, sizeof(float));
    for (int i = 0; i < 4; i++)
        raw->banding_rows[i] = (float)(i + 1) * 100.0f; // 100 200 300 400
    PIPE_IMAGE *half = pipe_image_new(2, 2);
    half->wb_applied[0] = 2.0f;
    ASSERT_EQ(st_banding_apply(raw.get(), half, 0.5f), 0);
    const float scale = 1.0f / 16383.0f;
    // Output row 1 covers sensor rows 2 and 3: offset 350.
    EXPECT_FLOAT_EQ(half->rgb[(1 * 2 + 0) * 3 + 1], -350.0f * scale * 1.0f * 0.5f);
    // Output row 0 averages sensor rows 0 and 1: (100 + 200) / 2 = 150, then halved by the
    // strength of 0.5.
    EXPECT_FLOAT_EQ(half->rgb[(0 * 2 + 1) * 3 + 1], -150.0f * scale * 0.5f);
    EXPECT_FLOAT_EQ(half->rgb[0], -150.0f * scale * 2.0f * 0.5f * 2.0f) << "red: factor 2, applied wb 2";
    // Blue has a factor of 1.5 and no applied white balance, so the change is 150 x 1.5 x 0.5 =
    // 112.5 sensor units.
    EXPECT_FLOAT_EQ(half->rgb[2], -150.0f * scale * 1.5f * 0.5f);

    std::vector<float> before(half->rgb, half->rgb + 12);
    EXPECT_EQ(st_banding_apply(raw.get(), half, 0.0f), 0);
    EXPECT_EQ(memcmp(before.data(), half->rgb, sizeof(float) * 12), 0);
    memcpy(raw->cdesc, "RGGG", 5); // no blue letter: blue is left alone
    ASSERT_EQ(st_banding_apply(raw.get(), half, 1.0f), 0);
    EXPECT_EQ(half->rgb[2], before[2]);
    // Green still moves, which shows the pass ran and left out blue alone.
    EXPECT_NE(half->rgb[1], before[1]);
    free(raw->banding_cols);
    raw->banding_cols = nullptr;
    std::vector<float> now(half->rgb, half->rgb + 12);
    EXPECT_EQ(st_banding_apply(raw.get(), half, 1.0f), 0);
    EXPECT_EQ(memcmp(now.data(), half->rgb, sizeof(float) * 12), 0);
    pipe_image_free(&half);
}

} // namespace

/*
 * Runs st_demosaic_amaze on made-up mosaics and judges the RGB it writes by properties instead of
 * stored pictures. A RawHolder gives the size, colour layout and multipliers, a float vector holds
 * one mosaic value per site, and an ImageHolder takes the result. Inputs AMaZE can't handle must
 * match the bilinear stage bit for bit. Otherwise the checks look at green sites, flat fields,
 * output bounds and equal results under different thread budgets, and last at the calls that must
 * return -1.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "demosaic_fixture.h"
#include "log_capture.h"
#include "orv_log.h"
#include "pipe/st_amaze.h"
#include "pipe/st_demosaic.h"

namespace {

// Colour indices by row and column, a two-row pattern repeated to fill eight rows. Indices 1 and 3
// are both green, which is why a test for green goes through cdesc and doesn't compare with 1.
const int RGGB[8][2] = {{0, 1}, {3, 2}, {0, 1}, {3, 2}, {0, 1}, {3, 2}, {0, 1}, {3, 2}};
const int GRBG[8][2] = {{1, 0}, {2, 3}, {1, 0}, {2, 3}, {1, 0}, {2, 3}, {1, 0}, {2, 3}};
const int GBRG[8][2] = {{1, 2}, {0, 3}, {1, 2}, {0, 3}, {1, 2}, {0, 3}, {1, 2}, {0, 3}};
const int BGGR[8][2] = {{2, 1}, {3, 0}, {2, 1}, {3, 0}, {2, 1}, {3, 0}, {2, 1}, {3, 0}};

std::vector<float> bilinear_of(const RAW_IMAGE *raw, const std::vector<float> &m)
{
    // EXPECT is used because a function that returns a value can't contain ASSERT, which returns
    // void.
    ImageHolder out(raw->width, raw->height);
    EXPECT_EQ(st_demosaic_bilinear(raw, m.data(), out.img), 0);
    return out.pixels();
}

} // namespace

TEST(DemosaicAmaze, PicturesTooSmallOrUnusableStayBilinear)
{
    // Rows 4 and 5 swap their colours, so the pattern no longer repeats every two rows. At 64x64
    // the size is ample, and only the layout can cause the fallback.
    const int long_repeat[8][2] = {{0, 1}, {3, 2}, {0, 1}, {3, 2}, {1, 0}, {2, 3}, {0, 1}, {3, 2}};
    struct Case {
        uint32_t w, h;
        const int (*layout)[2];
    } cases[] = {{39, 1000, RGGB}, {1000, 39, RGGB}, {64, 64, long_repeat}};
    for (const Case &c : cases) {
        RawHolder r(c.w, c.h, layout_word(c.layout));
        std::vector<float> m = random_mosaic(c.w, c.h, 0.0f, 1.0f, c.w + c.h);
        ImageHolder out(c.w, c.h);
        ASSERT_EQ(st_demosaic_amaze(r.raw, m.data(), out.img), 0);
        EXPECT_TRUE(out.pixels() == bilinear_of(r.raw, m)) << c.w << "x" << c.h;
    }
}

TEST(DemosaicAmaze, EveryPixelComesFromAmaze)
{
    // Green at a green site is the mosaic value under AMaZE and a five-site mean
    // under bilinear, so it shows which pixels AMaZE wrote: all of them, on every
    // layout and on the tile widths next to a step.
    struct Case {
        uint32_t w, h;
        const int (*layout)[2];
    } cases[] = {{40, 40, RGGB}, {128, 41, GRBG}, {129, 60, GBRG}, {41, 129, BGGR}, {301, 170, RGGB}};
    for (const Case &c : cases) {
        RawHolder r(c.w, c.h, layout_word(c.layout));
        r.raw->cam_mul[0] = 1.8f;
        std::vector<float> m = random_mosaic(c.w, c.h, 0.0f, 1.0f, c.w * 3 + c.h);
        ImageHolder out(c.w, c.h);
        ASSERT_EQ(st_demosaic_amaze(r.raw, m.data(), out.img), 0);
        for (uint32_t y = 0; y < c.h; y++)
            for (uint32_t x = 0; x < c.w; x++) {
                if (r.raw->cdesc[raw_cfa_color(r.raw, y, x)] != 'G')
                    continue;
                // ASSERT ends the test at the first wrong pixel, where EXPECT could print
                // thousands of messages.
                ASSERT_NEAR(out.at(x, y, 1), m[(size_t)y * c.w + x], 2e-6f) << c.w << "x" << c.h << " at " << x << "," << y;
            }
    }
}

TEST(DemosaicAmaze, FlatMosaicStaysFlat)
{
    RawHolder r(200, 150);
    r.raw->cam_mul[0] = 2.0f;
    r.raw->cam_mul[2] = 1.5f;
    // The last value equals the largest multiplier set above, so a flat field at 2.0 must come
    // through without being clipped to 1.
    for (float v : {0.01f, 0.7f, 1.5f, 2.0f}) {
        std::vector<float> m(200 * 150, v);
        ImageHolder out(200, 150);
        ASSERT_EQ(st_demosaic_amaze(r.raw, m.data(), out.img), 0);
        for (size_t i = 0; i < (size_t)200 * 150 * 3; i++)
            ASSERT_NEAR(out.img->rgb[i], v, 1e-4f * 2.0f) << v << " value " << i;
    }
}

TEST(DemosaicAmaze, AnyInputStaysInsideTheRange)
{
    // Sites far above the range and far below zero, and isolated extremes on a
    // dark ground, which drive the ratios towards zero denominators.
    RawHolder r(180, 140);
    r.raw->cam_mul[2] = 1.4f;
    const float range = 1.4f;
    std::vector<float> wild = random_mosaic(180, 140, -50.0f, 80.0f, 1);
    std::vector<float> spikes(180 * 140, 0.0f);
    // The step is odd, so the two extremes alternate: site 0 gets -1e-5, site 37 gets 1e6, site 74
    // gets -1e-5.
    for (size_t i = 0; i < spikes.size(); i += 37)
        spikes[i] = (i % 2) ? 1e6f : -1e-5f;
    for (const std::vector<float> *m : {&wild, &spikes}) {
        ImageHolder out(180, 140);
        ASSERT_EQ(st_demosaic_amaze(r.raw, m->data(), out.img), 0);
        for (size_t i = 0; i < (size_t)180 * 140 * 3; i++) {
            // A NaN fails here too, since it compares false with any bound.
            ASSERT_GE(out.img->rgb[i], 0.0f) << i;
            ASSERT_LE(out.img->rgb[i], range) << i;
        }
    }
}

TEST(DemosaicAmaze, SameResultAtEveryThreadCount)
{
    const uint32_t w = 1100, h = 700;
    RawHolder r(w, h);
    std::vector<float> m = random_mosaic(w, h, 0.0f, 1.0f, 6);
    std::vector<float> first;
    for (int64_t budget : {0, 1, 2, 63, -1}) {
        ImageHolder out(w, h);
        {
            // The inner block ends the guard's life before the results are compared, so the budget
            // covers the demosaic call alone.
            BudgetGuard guard(budget);
            ASSERT_EQ(st_demosaic_amaze(r.raw, m.data(), out.img), 0);
        }
        // The first budget's picture becomes the reference, and the later ones must equal it
        // exactly, with no tolerance.
        if (first.empty())
            first = out.pixels();
        else
            EXPECT_TRUE(out.pixels() == first) << "budget " << budget;
    }
}

TEST(DemosaicAmaze, RefusesMissingArgumentsAndWrongSizes)
{
    RawHolder r(64, 64);
    std::vector<float> m(64 * 64, 0.5f);
    ImageHolder out(64, 63);
    {
        LogCapture cap(LOG_ERR);
        EXPECT_EQ(st_demosaic_amaze(r.raw, m.data(), out.img), -1);
        EXPECT_TRUE(cap.contains("amaze demosaic wants 64x64, got 64x63")) << cap.text();
    }
    // This image has the right size, so the null argument is the only reason for each refusal
    // below.
    ImageHolder ok(64, 64);
    EXPECT_EQ(st_demosaic_amaze(nullptr, m.data(), ok.img), -1);
    EXPECT_EQ(st_demosaic_amaze(r.raw, nullptr, ok.img), -1);
    EXPECT_EQ(st_demosaic_amaze(r.raw, m.data(), nullptr), -1);
    // Index 3 now reads E where the layout expects its second green. Four different colours give
    // -1, not the bilinear fallback.
    RawHolder four(64, 64, layout_word(RGGB), "RGBE");
    EXPECT_EQ(st_demosaic_amaze(four.raw, m.data(), ok.img), -1);
}

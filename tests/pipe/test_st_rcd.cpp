/*
 * Checks the RCD demosaic by properties of its output on synthetic mosaics, with no stored
 * reference pictures. Two tests set it against the bilinear result, which must remain wherever no
 * tile writes. Others cover flat and negative input, independence from thread budget and tile
 * grouping, and refused arguments. The comparisons between whole pictures are exact, so a
 * difference in rounding alone fails them.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "demosaic_fixture.h"
#include "log_capture.h"
#include "orv_log.h"
#include "pipe/st_demosaic.h"
#include "pipe/st_rcd.h"

namespace {

std::vector<float> bilinear_of(const RAW_IMAGE *raw, const std::vector<float> &m)
{
    ImageHolder out(raw->width, raw->height);
    // EXPECT rather than ASSERT, because a failed ASSERT returns without a value and this function
    // returns a vector.
    EXPECT_EQ(st_demosaic_bilinear(raw, m.data(), out.img), 0);
    return out.pixels();
}

/* Bounding box of the pixels that differ from the bilinear result; empty
   (first > last) when none does. */
struct Box {
    // Start values beyond any pixel, so the first difference sets all four sides and an untouched
    // picture keeps x0 > x1.
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};
// Only the outer limits are found: an unchanged pixel within the box goes unnoticed.
Box changed(const ImageHolder &out, const std::vector<float> &bil)
{
    Box b;
    for (uint32_t y = 0; y < out.img->height; y++)
        for (uint32_t x = 0; x < out.img->width; x++)
            for (int c = 0; c < 3; c++)
                if (out.at(x, y, c) != bil[((size_t)y * out.img->width + x) * 3 + c]) {
                    b.x0 = std::min(b.x0, (int)x);
                    b.y0 = std::min(b.y0, (int)y);
                    b.x1 = std::max(b.x1, (int)x);
                    b.y1 = std::max(b.y1, (int)y);
                }
    return b;
}

} // namespace

TEST(DemosaicRcd, WritesOnlyInsideTheFrameAndWhatTheTilesReach)
{
    // Tiles start every 176 sites, span at most 194 and write all but a 9-site margin. A width of
    // 194 gives columns 9 to 184, and the 18 columns left for a second tile are all margin. At
    // height 195 the second tile has 19 rows, 176 to 194, and adds just row 185. A whole picture
    // only 19 wide or high is expected to stay bilinear.
    struct Case {
        uint32_t w, h;
        int x0, x1, y0, y1; /* the rectangle RCD writes; x1 < x0 when none */
    } cases[] = {
        {19, 1000, 1, 0, 1, 0},   {1000, 19, 1, 0, 1, 0},  {20, 20, 9, 10, 9, 10},
        {194, 30, 9, 184, 9, 20}, {177, 30, 9, 167, 9, 20}, {30, 195, 9, 20, 9, 185},
    };
    for (const Case &c : cases) {
        RawHolder r(c.w, c.h);
        std::vector<float> m = random_mosaic(c.w, c.h, 0.0f, 1.0f, c.w + 7 * c.h);
        std::vector<float> bil = bilinear_of(r.raw, m);
        ImageHolder out(c.w, c.h);
        ASSERT_EQ(st_demosaic_rcd(r.raw, m.data(), out.img), 0);
        Box b = changed(out, bil);
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        // An empty box is turned into 1 and 0, the form the table uses for no rectangle.
        EXPECT_EQ(b.x0 > b.x1 ? 1 : b.x0, c.x0);
        EXPECT_EQ(b.x0 > b.x1 ? 0 : b.x1, c.x1);
        EXPECT_EQ(b.y0 > b.y1 ? 1 : b.y0, c.y0);
        EXPECT_EQ(b.y0 > b.y1 ? 0 : b.y1, c.y1);
    }
}

// An unusable layout is not an error: the call returns 0 and even the interior must equal the
// bilinear picture.
TEST(DemosaicRcd, LayoutsItCannotUseKeepTheBilinearResult)
{
    /* Rows 4 and 5 swapped: a six-row repeat. Then a 2 x 2 pattern with both
       greens in one column, which is no Bayer arrangement. */
    const int long_repeat[8][2] = {{0, 1}, {3, 2}, {0, 1}, {3, 2}, {1, 0}, {2, 3}, {0, 1}, {3, 2}};
    // Colours 1 and 3 are the greens; here both fall in column 1, where Bayer has them on a
    // diagonal.
    const int green_column[8][2] = {{0, 1}, {2, 3}, {0, 1}, {2, 3}, {0, 1}, {2, 3}, {0, 1}, {2, 3}};
    for (const auto *layout : {long_repeat, green_column}) {
        RawHolder r(64, 48, layout_word(layout));
        std::vector<float> m = random_mosaic(64, 48, 0.0f, 1.0f, 3);
        std::vector<float> bil = bilinear_of(r.raw, m);
        ImageHolder out(64, 48);
        ASSERT_EQ(st_demosaic_rcd(r.raw, m.data(), out.img), 0);
        EXPECT_EQ(out.pixels(), bil);
    }
}

TEST(DemosaicRcd, FlatMosaicStaysFlat)
{
    RawHolder r(300, 220);
    r.raw->cam_mul[0] = 2.0f; // range 2
    r.raw->cam_mul[2] = 1.5f;
    // Divided by the range of 2, the value 2.0 becomes 1.0, the upper limit of the tiles' clamp,
    // so it is the largest that can come back unchanged.
    for (float v : {0.01f, 0.7f, 2.0f}) {
        std::vector<float> m(300 * 220, v);
        ImageHolder out(300, 220);
        ASSERT_EQ(st_demosaic_rcd(r.raw, m.data(), out.img), 0);
        for (uint32_t y = 9; y < 220 - 9; y++)
            for (uint32_t x = 9; x < 300 - 9; x++)
                for (int c = 0; c < 3; c++)
                    ASSERT_NEAR(out.at(x, y, c), v, 1e-5f * 2.0f) << v << " at " << x << "," << y;
    }
}

TEST(DemosaicRcd, NegativeSitesGiveNoNegativePixelsInside)
{
    RawHolder r(120, 100);
    std::vector<float> m = random_mosaic(120, 100, -0.3f, 1.0f, 11);
    ImageHolder out(120, 100);
    ASSERT_EQ(st_demosaic_rcd(r.raw, m.data(), out.img), 0);
    // Requires at least one negative value in the frame, which shows that negative sites do reach
    // the output and the check inside is not met trivially.
    bool frame_negative = false;
    for (uint32_t y = 0; y < 100; y++)
        for (uint32_t x = 0; x < 120; x++)
            for (int c = 0; c < 3; c++) {
                bool inside = x >= 9 && x < 120 - 9 && y >= 9 && y < 100 - 9;
                if (inside)
                    ASSERT_GE(out.at(x, y, c), 0.0f) << x << "," << y;
                else
                    frame_negative |= out.at(x, y, c) < 0.0f;
            }
    EXPECT_TRUE(frame_negative);
}

TEST(DemosaicRcd, SameResultAtEveryThreadCount)
{
    // 40 tiles: enough for several slices at a grain of 8, so tiles that share
    // a slice's buffers differ between the runs.
    const uint32_t w = 1400, h = 900;
    RawHolder r(w, h);
    std::vector<float> m = random_mosaic(w, h, 0.0f, 1.0f, 5);
    std::vector<float> first;
    for (int64_t budget : {0, 1, 2, 63, -1}) {
        ImageHolder out(w, h);
        {
            // The inner block ends the guard's life before the comparison, so each budget covers
            // one demosaic run.
            BudgetGuard guard(budget);
            ASSERT_EQ(st_demosaic_rcd(r.raw, m.data(), out.img), 0);
        }
        // The run at budget 0 becomes the reference for the other four.
        if (first.empty())
            first = out.pixels();
        else
            EXPECT_TRUE(out.pixels() == first) << "budget " << budget;
    }
}

TEST(DemosaicRcd, TileRunsGroupedDifferentlyAgree)
{
    // The slice procedure itself, run one tile per call and all tiles in one
    // call: buffers reused from earlier tiles must not show in the result.
    const uint32_t w = 600, h = 400;
    RawHolder r(w, h);
    std::vector<float> m = random_mosaic(w, h, 0.0f, 1.0f, 9);
    ImageHolder a(w, h), b(w, h);
    // Rounding up gives 4 tiles across and 3 down, 12 in all; the last column starts at 528 and
    // the last row at 352, so partial tiles are included.
    RCD_TILE_JOB job = {m.data(), a.img, w, h, (int32_t)((w + 175) / 176), (int32_t)((h + 175) / 176), {0, 1, 1, 2}, 1.0f};
    uint64_t tiles = (uint64_t)job.tiles_across * (uint64_t)job.tiles_down;
    rcd_tiles(0, tiles, &job);
    job.out = b.img;
    // Goes from tile 11 down to 0, the reverse of the first run's numbering. Testing before the
    // decrement lets the unsigned counter stop after 0 without wrapping into another pass.
    for (uint64_t t = tiles; t-- > 0;)
        rcd_tiles(t, t + 1, &job);
    EXPECT_TRUE(a.pixels() == b.pixels());
}

TEST(DemosaicRcd, RefusesMissingArgumentsAndWrongSizes)
{
    RawHolder r(40, 40);
    std::vector<float> m(1600, 0.5f);
    ImageHolder out(39, 40);
    {
        LogCapture cap(LOG_ERR);
        EXPECT_EQ(st_demosaic_rcd(r.raw, m.data(), out.img), -1);
        EXPECT_TRUE(cap.contains("rcd demosaic wants 40x40, got 39x40")) << cap.text();
    }
    // Has the right size, so a size mismatch cannot be what causes the refusals below.
    ImageHolder ok(40, 40);
    EXPECT_EQ(st_demosaic_rcd(nullptr, m.data(), ok.img), -1);
    EXPECT_EQ(st_demosaic_rcd(r.raw, nullptr, ok.img), -1);
    EXPECT_EQ(st_demosaic_rcd(r.raw, m.data(), nullptr), -1);
    const int four_colours[8][2] = {{0, 1}, {3, 2}, {0, 1}, {3, 2}, {0, 1}, {3, 2}, {0, 1}, {3, 2}};
    // The layout is an ordinary 2 x 2 repeat; the fourth colour letter is what must bring -1,
    // unlike the unusable layouts above, which return 0.
    RawHolder four(40, 40, layout_word(four_colours), "RGBE");
    EXPECT_EQ(st_demosaic_rcd(four.raw, m.data(), ok.img), -1);
}

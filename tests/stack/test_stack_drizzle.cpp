// Drizzle through a map (developed frames and RGGB mosaics) and hole filling.
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "stack/stack_drizzle.h"

#include "stack_test_util.h"

namespace {

using stack_test::Image;

// Runs the drizzle over small frames made in memory and compares the output with values that can
// be worked out by hand. The tests pair a frame with a map from output positions to frame
// positions, and read NaN as "no drop landed here". The hole filler, which replaces such NaNs, and
// the polygon clip are tested on hand-made input without a drizzle run.
const unsigned FW = 12, FH = 10;

// A frame whose value at (x, y, c) is 100 y + 10 x + c.
Image ramp()
{
    Image img{pipe_image_new(FW, FH)};
    // The ramp is linear in x and y, so an area average equals the value at the centre of that
    // area: half of 530 and half of 540 give 535.
    for (unsigned y = 0; y < FH; y++)
        for (unsigned x = 0; x < FW; x++)
            for (int c = 0; c < 3; c++)
                img->rgb[((size_t)y * FW + x) * 3 + c] = 100.0f * y + 10.0f * x + c;
    return img;
}

// The size is that of the reference grid the map is evaluated over, not that of the frame. The two
// are equal here, but the shifted test uses 12 x 40.
STACK_MAP identity(unsigned w = FW, unsigned h = FH)
{
    const STACK_XFORM x = {1, 0, 0, 1, 0, 0};
    STACK_MAP m;
    stack_map_from_xform(&x, w, h, &m);
    return m;
}

// Steps rows by the image's own width, so it also reads the enlarged outputs. Nothing checks the
// range of x, y or c.
float at(const PIPE_IMAGE *img, unsigned x, unsigned y, int c)
{
    return img->rgb[((size_t)y * img->width + x) * 3 + c];
}

struct Case {
    int scale;
    double drop;
    // Output pixel (k, j) of block position (bx, by) shows frame pixel (k / s, j / s) or NaN.
    bool (*filled)(unsigned bx, unsigned by);
};

TEST(StackDrizzle, IdentityMapCases)
{
    // The drop is centred in its block. At scale 2 a drop of 0.5 is one output pixel wide and
    // straddles the block's centre, so it reaches all four pixels. At scale 3 a drop of 0.1 is 0.3
    // wide, from 1.35 to 1.65, and stays inside pixel (1, 1).
    const Case cases[] = {
        {1, 1.0, [](unsigned, unsigned) { return true; }},
        {2, 0.5, [](unsigned, unsigned) { return true; }},
        {3, 0.1, [](unsigned bx, unsigned by) { return bx == 1 && by == 1; }},
    };
    Image frame = ramp();
    const STACK_MAP map = identity();
    for (const Case &c : cases) {
        Image out{stack_drizzle(frame.get(), &map, c.scale, FW * c.scale, FH * c.scale, c.drop)};
        ASSERT_TRUE(out);
        for (unsigned j = 0; j < FH * c.scale; j++)
            for (unsigned k = 0; k < FW * c.scale; k++)
                for (int ch = 0; ch < 3; ch++) {
                    const float v = at(out.get(), k, j, ch);
                    if (c.filled(k % c.scale, j % c.scale))
                        EXPECT_NEAR(v, at(frame.get(), k / c.scale, j / c.scale, ch), 1e-3)
                            << "scale " << c.scale << " at " << k << "," << j;
                    else
                        EXPECT_TRUE(std::isnan(v)) << "scale " << c.scale << " at " << k << "," << j;
                }
    }
}

TEST(StackDrizzle, ShiftedMapAveragesByOverlapAndLeavesTheOutsideEmpty)
{
    Image frame = ramp();
    // Reference (x, y) lies at frame (x + 0.5, y - 20): half a pixel across,
    // and rows below 20 fall outside the frame.
    const STACK_XFORM x = {1, 0, 0, 1, 0.5, -20};
    STACK_MAP map;
    stack_map_from_xform(&x, FW, 40, &map);
    Image out{stack_drizzle(frame.get(), &map, 1, FW, 40, 1.0)};
    ASSERT_TRUE(out);
    // Output row 5 lies at frame row -15, and such a pixel must be NaN, not 0, to differ from a
    // black one.
    EXPECT_TRUE(std::isnan(at(out.get(), 3, 5, 0)));
    // Output (3, 25) covers half of frame pixels (3, 5) and (4, 5).
    EXPECT_NEAR(at(out.get(), 3, 25, 0), 500.0f + 35.0f, 1e-3);
    EXPECT_NEAR(at(out.get(), 3, 25, 2), 500.0f + 37.0f, 1e-3);
}

TEST(StackDrizzle, RefusedArguments)
{
    Image frame = ramp();
    const STACK_MAP map = identity();
    // A drop must be above 0 and at most 1; the other tests show that 1.0 itself is accepted.
    const double drops[] = {0.0, 1.5, -0.2};
    for (double d : drops)
        EXPECT_EQ(stack_drizzle(frame.get(), &map, 1, FW, FH, d), nullptr) << d;
    EXPECT_EQ(stack_drizzle(frame.get(), &map, 0, FW, FH, 1), nullptr);
    EXPECT_EQ(stack_drizzle(frame.get(), nullptr, 1, FW, FH, 1), nullptr);
    EXPECT_EQ(stack_drizzle(frame.get(), &map, 1, 0, FH, 1), nullptr);
    EXPECT_EQ(stack_drizzle(nullptr, &map, 1, FW, FH, 1), nullptr);
}

TEST(StackDrizzle, MosaicSitesFeedOnlyTheirOwnColour)
{
    RAW_IMAGE *raw;
    raw = stack_describe_frame("sky", 8, 8);
    ASSERT_TRUE(raw);
    // Takes ownership at once, so a failing ASSERT further down still frees the description.
    stack_test::Raw owner{raw};
    raw->filters = 0x94949494; // RGGB
    raw->cfa_row = raw->cfa_col = 0;
    memcpy(raw->cdesc, "RGBG", 5);
    std::vector<float> mosaic(64);
    for (unsigned y = 0; y < 8; y++)
        for (unsigned x = 0; x < 8; x++) {
            const int c = raw_cfa_color(raw, y, x);
            // Each site holds its output channel plus 1 (R 1, G 2, B 3), which the check on k + 1
            // below relies on.
            mosaic[y * 8 + x] = raw->cdesc[c] == 'R' ? 1.0f : raw->cdesc[c] == 'B' ? 3.0f : 2.0f;
        }
    const STACK_MAP map = identity(8, 8);
    Image out{stack_drizzle_bayer(mosaic.data(), raw, &map, 1, 8, 8, 1.0)};
    ASSERT_TRUE(out);
    for (unsigned y = 0; y < 8; y++)
        for (unsigned x = 0; x < 8; x++) {
            const int c = raw_cfa_color(raw, y, x);
            const int ch = raw->cdesc[c] == 'R' ? 0 : raw->cdesc[c] == 'B' ? 2 : 1;
            // With scale 1, drop 1 and no shift, one site covers one output pixel exactly, so the
            // two other channels get nothing.
            for (int k = 0; k < 3; k++) {
                const float v = at(out.get(), x, y, k);
                if (k == ch)
                    EXPECT_EQ(v, (float)(k + 1));
                else
                    EXPECT_TRUE(std::isnan(v));
            }
        }
    EXPECT_EQ(out->wb_applied[0], 1.0f);
    // A colour letter that is none of R, G and B adds nothing.
    memcpy(raw->cdesc, "REBG", 5);
    Image other{stack_drizzle_bayer(mosaic.data(), raw, &map, 1, 8, 8, 1.0)};
    ASSERT_TRUE(other);
    size_t reds = 0, greens = 0;
    for (unsigned i = 0; i < 64; i++) {
        reds += !std::isnan(other->rgb[i * 3]);
        greens += !std::isnan(other->rgb[i * 3 + 1]);
    }
    // Each of the 4 x 4 RGGB blocks has one red site. The green sites now carry the letter E, so
    // no green sample is filled.
    EXPECT_EQ(reds, 16u);
    EXPECT_EQ(greens, 0u);
}

TEST(StackDrizzle, FillHoles)
{
    // One hole among 1..8 becomes their mean in one pass.
    Image img{pipe_image_new(3, 3)};
    const float around[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int i = 0; i < 9; i++)
        for (int c = 0; c < 3; c++)
            img->rgb[i * 3 + c] = i == 4 ? NAN : around[i < 4 ? i : i - 1];
    // The return value counts the samples still empty after the last pass, before they are set to
    // 0.
    EXPECT_EQ(stack_fill_holes(img.get(), 1), 0u);
    EXPECT_FLOAT_EQ(img->rgb[4 * 3], 4.5f);
    // A hole 7 wide with 2 passes keeps a 3 x 3 centre, set to 0 and counted.
    Image wide{pipe_image_new(11, 11)};
    for (unsigned y = 0; y < 11; y++)
        for (unsigned x = 0; x < 11; x++)
            for (int c = 0; c < 3; c++)
                wide->rgb[((size_t)y * 11 + x) * 3 + c] = x >= 2 && x <= 8 && y >= 2 && y <= 8 ? NAN : 1.0f;
    // Each pass fills one ring, so the hole shrinks from 7 to 5 to 3 pixels across. What remains
    // is 3 x 3 x 3 channels = 27 samples.
    EXPECT_EQ(stack_fill_holes(wide.get(), 2), 27u);
    EXPECT_EQ(at(wide.get(), 5, 5, 1), 0.0f);
    // Pixel (3, 3) is in the second ring and can only be filled from what the first pass wrote.
    EXPECT_FLOAT_EQ(at(wide.get(), 3, 3, 1), 1.0f);
    // No passes: every NaN becomes 0.
    Image none{pipe_image_new(4, 4)};
    none->rgb[0] = none->rgb[7] = NAN;
    EXPECT_EQ(stack_fill_holes(none.get(), 0), 2u);
    EXPECT_EQ(none->rgb[7], 0.0f);
    EXPECT_EQ(stack_fill_holes(nullptr, 2), 0u);
}

TEST(StackDrizzle, ClipSide)
{
    const double square[4][2] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
    double out[12][2];
    // Side 1 keeps the part with y at or above the limit, here the rectangle from (0, 1) to (2,
    // 2).
    EXPECT_EQ(clip_side(square, 4, 1, 1.0, out), 4);
    for (int i = 0; i < 4; i++)
        EXPECT_GE(out[i][1], 1.0);
    // Side 0 keeps what lies below its limit instead: nothing of the square is below -1, and all
    // of it is below 5.
    EXPECT_EQ(clip_side(square, 4, 0, -1.0, out), 0);
    EXPECT_EQ(clip_side(square, 4, 0, 5.0, out), 4);
}

} // namespace

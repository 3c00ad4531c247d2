#include <gtest/gtest.h>

#include <cstdlib>

#include "raw/raw_open.h"

namespace {

/* Layout word with one row pair per 2 bits; rows 0-7 repeat the 2x2 pattern
   given as colours (r0c0, r0c1, r1c0, r1c1). */
uint32_t layout(int a, int b, int c, int d)
{
    uint32_t w = 0;
    for (int row = 0; row < 8; row++)
        for (int col = 0; col < 2; col++) {
            int colour = (row % 2 == 0) ? (col == 0 ? a : b) : (col == 0 ? c : d);
            w |= (uint32_t)colour << (2 * (row * 2 + col));
        }
    return w;
}

TEST(RawImage, CfaColourFollowsMarginParity)
{
    RAW_IMAGE *img = (RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE));
    ASSERT_NE(img, nullptr);
    img->filters = layout(0, 1, 3, 2); // RGGB written with the second green as 3
    struct Case {
        uint32_t cfa_row, cfa_col, row, col;
        int colour;
    } cases[] = {
        {0, 0, 0, 0, 0}, {0, 0, 0, 1, 1}, {0, 0, 1, 0, 3}, {0, 0, 1, 1, 2},
        {1, 0, 0, 0, 3}, {1, 0, 1, 0, 0}, {0, 1, 0, 0, 1}, {0, 1, 0, 1, 0},
        {1, 1, 0, 0, 2}, {1, 1, 1, 1, 0},
        // The layout repeats every 8 rows and 2 columns.
        {0, 0, 8, 0, 0}, {0, 0, 9, 3, 2}, {1, 0, 7, 0, 0}, {0, 0, 1001, 2000, 3},
    };
    for (const Case &c : cases) {
        img->cfa_row = c.cfa_row;
        img->cfa_col = c.cfa_col;
        EXPECT_EQ(raw_cfa_color(img, c.row, c.col), c.colour)
            << c.cfa_row << c.cfa_col << " at " << c.row << "," << c.col;
    }
    raw_image_free(&img);
}

TEST(RawImage, CfaColourReadsRowsBeyondTheFirstPair)
{
    // A word whose 8 rows differ: row r, column c holds (r + c) % 4.
    RAW_IMAGE img{};
    for (uint32_t r = 0; r < 8; r++)
        for (uint32_t c = 0; c < 2; c++)
            img.filters |= ((r + c) % 4) << (2 * (r * 2 + c));
    for (uint32_t r = 0; r < 16; r++)
        for (uint32_t c = 0; c < 4; c++)
            EXPECT_EQ(raw_cfa_color(&img, r, c), (int)(((r % 8) + (c % 2)) % 4)) << r << "," << c;
    img.cfa_row = 1;
    EXPECT_EQ(raw_cfa_color(&img, 7, 0), 0);
}

TEST(RawImage, FreeReleasesBuffersAndNullsPointer)
{
    RAW_IMAGE *img = (RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE));
    ASSERT_NE(img, nullptr);
    img->bayer = (uint16_t *)malloc(16);
    img->banding_rows = (float *)malloc(16);
    img->banding_cols = (float *)malloc(16);
    raw_image_free(&img);
    EXPECT_EQ(img, nullptr);
    raw_image_free(&img);
    raw_image_free(nullptr);
}

} // namespace

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "log_capture.h"
#include "orv_log.h"
#include "pipe/st_colorspace.h"
#include "pipe/st_gamut.h"

namespace {

float luma(const float *p) { return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]; }

} // namespace

TEST(StGamutPull, BringsNegativesToTheBoundary)
{
    // Level 0 and no matrix: the anchor is the luminance, which stays.
    float p[3] = {0.5f, -0.1f, 0.2f};
    const float y = luma(p);
    EXPECT_NEAR(y, 0.0492f, 1e-4);
    st_gamut_pull(p, nullptr, 0.0f);
    const float k = y / (y + 0.1f);
    EXPECT_NEAR(p[0], y + (0.5f - y) * k, 1e-6);
    EXPECT_EQ(p[1], 0.0f);
    EXPECT_NEAR(p[2], y + (0.2f - y) * k, 1e-6);
    EXPECT_NEAR(luma(p), y, 1e-6);

    struct Case {
        const char *what;
        float in[3];
        float level, lift;
        float want[3];
    } cases[] = {
        {"in gamut: untouched", {0.2f, 0.5f, 3.0f}, 0.5f, 1.0f, {0.2f, 0.5f, 3.0f}},
        {"all negative: black", {-0.1f, -0.2f, -0.3f}, 0.0f, 0.0f, {0, 0, 0}},
        {"lift 1 anchors on the peak", {2.0f, -0.5f, 1.0f}, 0.0f, 1.0f, {2.0f, 0.0f, 2.0f - 1.0f * (2.0f / 2.5f)}},
        {"bright saturated colour anchors on the peak", {2.0f, -0.5f, 1.0f}, 0.1f, 0.0f, {2.0f, 0.0f, 2.0f - 1.0f * (2.0f / 2.5f)}},
    };
    for (const Case &c : cases) {
        float q[3] = {c.in[0], c.in[1], c.in[2]};
        st_gamut_pull_lit(q, nullptr, c.level, c.lift);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(q[i], c.want[i], 1e-6) << c.what << " channel " << i;
    }
}

TEST(StGamutPull, WithAMatrixTheGamutMinimumReachesZero)
{
    float m[9];
    ASSERT_EQ(st_colorspace_gamut_matrix(0, m), 0); // identity: same as the working gamut
    float a[3] = {0.6f, -0.05f, 0.1f}, b[3] = {0.6f, -0.05f, 0.1f};
    st_gamut_pull(a, m, 0.0f);
    st_gamut_pull(b, nullptr, 0.0f);
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(a[i], b[i], 1e-7);
    // A pixel inside sRGB but pulled by a narrower "gamut": the inverse of Adobe's matrix
    // sends saturated Adobe greens outside sRGB, so use a matrix that makes green negative.
    const float squeeze[9] = {1, 0, 0, -0.5f, 1.5f, 0, 0, 0, 1}; // rows sum to 1
    float p[3] = {0.9f, 0.2f, 0.3f};
    st_gamut_pull(p, squeeze, 0.0f);
    const float g = -0.5f * p[0] + 1.5f * p[1];
    EXPECT_NEAR(g, 0.0f, 1e-6);
}

TEST(StGamutCompress, SoftensDistancesAbovePointEight)
{
    // Distances below 0.8: only the pull (here nothing, the pixel is in gamut).
    float p[3] = {1.0f, 0.5f, 0.3f};
    st_gamut_compress_lit(p, 0.01f, 0.0f);
    EXPECT_NEAR(p[0], 1.0f, 1e-6);
    EXPECT_NEAR(p[1], 0.5f, 1e-6);
    EXPECT_NEAR(p[2], 0.3f, 1e-6);
    // Distance 1.2 (blue at -0.2 of a peak of 1) compresses to 1: blue reaches 0 on the compressed side.
    float q[3] = {1.0f, 1.0f, -0.2f};
    float pulled[3] = {1.0f, 1.0f, -0.2f};
    st_gamut_pull_lit(pulled, nullptr, 0.0f, 1.0f);
    st_gamut_compress_lit(q, 0.0f, 1.0f); // lift 1: full compression weight
    EXPECT_NEAR(q[0], 1.0f, 1e-6);
    EXPECT_NEAR(q[1], 1.0f, 1e-6);
    EXPECT_NEAR(q[2], 0.0f, 1e-5);
    // Half weight blends the pull and the compression.
    float r[3] = {1.0f, 0.1f, -0.2f}, r_pull[3] = {1.0f, 0.1f, -0.2f};
    st_gamut_pull_lit(r_pull, nullptr, 0.0f, 0.5f);
    st_gamut_compress_lit(r, 0.0f, 0.5f);
    const double d = 1.2, over = d - 0.8;
    const double squeezed = std::min(0.8 + over / std::pow(1 + std::pow(over / 0.32198274, 1.2), 1 / 1.2), 1.0);
    const double h = squeezed / d;
    const double want_g = r_pull[1] + ((1 - (1 - 0.1) * h) - r_pull[1]) * 0.5;
    EXPECT_NEAR(r[1], want_g, 1e-5);
    // No positive peak: black, never NaN.
    float black[3] = {-1.0f, -2.0f, -0.5f};
    st_gamut_compress_lit(black, 0.1f, 1.0f);
    for (float v : black)
        EXPECT_EQ(v, 0.0f);
}

TEST(StHighlightShoulder, WhitensTowardThePeak)
{
    struct Case {
        float level, amount, top, e;
    } cases[] = {
        {0.45f, 0.2f, 1.2f, 0.0f}, {0.3f, 0.2f, 1.2f, 0.0f}, {0.725f, 0.2f, 1.2f, 0.1f}, {1.0f, 0.2f, 1.2f, 0.2f},
        {1.1f, 0.2f, 1.2f, 0.2f + 0.8f * 0.5f}, {1.2f, 0.2f, 1.2f, 1.0f}, {5.0f, 0.2f, 1.2f, 1.0f}, {1.01f, 0.2f, 1.0f, 1.0f},
    };
    for (const Case &c : cases) {
        float p[3] = {1.0f, 0.5f, 0.0f};
        st_highlight_shoulder(p, c.level, c.amount, c.top);
        EXPECT_NEAR(p[0], 1.0f, 1e-6) << c.level;
        EXPECT_NEAR(p[1], 0.5f + 0.5f * c.e, 1e-5) << c.level;
        EXPECT_NEAR(p[2], c.e, 1e-5) << c.level;
    }
}

TEST(StLook, CornersAndApplication)
{
    ST_LOOK_CORNERS k;
    const float grey[3] = {0.5f, 0.5f, 0.5f};
    EXPECT_EQ(st_look_corners(grey, &k, 0.01f), 0);
    const float dark[3] = {0, 0, 0};
    EXPECT_EQ(st_look_corners(dark, &k, 0.5f), 0);
    ASSERT_EQ(st_look_corners(grey, &k, 0.015f), 1);
    EXPECT_NEAR(k.fade, 0.5f, 1e-5);
    EXPECT_EQ(k.cell[0], 0); // hue 0, chroma 0, level 0
    float total = 0;
    for (float w : k.weight)
        total += w;
    EXPECT_NEAR(total, 1.0f, 1e-6);

    // Level 0.18 sits on break point 3; pure red has hue 0 and chroma 1 (break point 6).
    const float red[3] = {1, 0, 0};
    ASSERT_EQ(st_look_corners(red, &k, 0.18f), 1);
    EXPECT_EQ(k.cell[0], (0 * 11 + 6) * 13 + 3);
    EXPECT_NEAR(k.weight[0], 1.0f, 1e-5);
    EXPECT_EQ(k.fade, 1.0f);
    // Level 1.1 and beyond: index 11 with the fixed fraction.
    ASSERT_EQ(st_look_corners(red, &k, 3.0f), 1);
    EXPECT_EQ(k.cell[0] % 13, 11);
    EXPECT_NEAR(k.weight[1], 0.99989986f, 1e-5); // the (index, next) pair along the level axis

    // A table whose every cell shifts green by 0.2 with a slope of 0.1 and exposure by 0.
    std::vector<float> table((size_t)72 * 11 * 13 * 8, 0.0f);
    for (size_t i = 0; i < table.size(); i += 8) {
        table[i + 1] = 0.2f;
        table[i + 5] = 0.1f;
    }
    float p[3] = {0.5f, 0.0f, 0.0f};
    st_look_apply(p, p, table.data(), 0.5f, 1.0f); // green shift 0.2 + 0.1
    EXPECT_NEAR(p[0], 0.5f, 1e-6);
    EXPECT_NEAR(p[1], 0.5f * 0.3f, 1e-6);
    float q[3] = {0.5f, 0.0f, 0.0f};
    st_look_apply(q, q, table.data(), 0.015f, 1.0f); // half faded in
    EXPECT_NEAR(q[1], 0.5f * 0.15f, 1e-5);
    float r[3] = {0.5f, 0.0f, 0.0f};
    st_look_apply(r, r, table.data(), 0.01f, 1.0f); // no look at 0.01
    EXPECT_EQ(r[1], 0.0f);
    // Exposure shift up is capped so no channel passes 1.
    for (size_t i = 0; i < table.size(); i += 8)
        table[i + 3] = 2.0f;
    float s[3] = {0.8f, 0.4f, 0.1f};
    st_look_apply(s, s, table.data(), 0.5f, 0.0f);
    EXPECT_NEAR(std::max(s[0], std::max(s[1], s[2])), 1.0f, 1e-6);
}

TEST(StHighlightLevels, BoxMeanOfPeaksCutAtTheEdges)
{
    PIPE_IMAGE *img = pipe_image_new(100, 90);
    img->rgb[((size_t)40 * 100 + 50) * 3 + 1] = 81.0f; // one bright pixel, peak in green
    img->rgb[0] = 25.0f;                               // one at the top-left corner
    float *map = st_highlight_levels(img, 4);
    ASSERT_NE(map, nullptr);
    auto at = [&](int x, int y) { return map[(size_t)y * 100 + x]; };
    EXPECT_NEAR(at(54, 44), 1.0f, 1e-6); // distance 4 diagonally: 81 / 81
    EXPECT_NEAR(at(46, 36), 1.0f, 1e-6);
    EXPECT_NEAR(at(50, 40), 1.0f, 1e-6);
    EXPECT_EQ(at(55, 40), 0.0f); // beyond the window
    EXPECT_EQ(at(50, 45), 0.0f);
    EXPECT_NEAR(at(0, 0), 1.0f, 1e-6); // the corner divides by 5 x 5
    EXPECT_NEAR(at(4, 4), 25.0f / 81, 1e-6); // a full window again
    EXPECT_EQ(at(5, 0), 0.0f);
    free(map);

    float *plain = st_highlight_levels(img, 0); // radius 0: each pixel's peak
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain[(size_t)40 * 100 + 50], 81.0f);
    EXPECT_EQ(plain[1], 0.0f);
    free(plain);
    EXPECT_EQ(st_highlight_levels(nullptr, 3), nullptr);
    pipe_image_free(&img);
}

TEST(StHighlightLevels, WideImagesUseSeveralStrips)
{
    // 300 columns: five strips of 64; every column must be smoothed down.
    PIPE_IMAGE *img = pipe_image_new(300, 50);
    for (size_t i = 0; i < (size_t)300 * 50; i++)
        img->rgb[i * 3] = (float)((i / 300) % 2); // rows alternate 0 and 1
    float *map = st_highlight_levels(img, 1);
    ASSERT_NE(map, nullptr);
    for (int x = 0; x < 300; x++) {
        EXPECT_NEAR(map[(size_t)10 * 300 + x], 2.0f / 3, 1e-6) << x; // rows 9..11: 1, 0, 1
        EXPECT_NEAR(map[(size_t)11 * 300 + x], 1.0f / 3, 1e-6) << x;
        EXPECT_NEAR(map[x], 0.5f, 1e-6) << x; // the top row divides by 2
    }
    free(map);
    pipe_image_free(&img);
}

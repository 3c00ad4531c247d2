// Resampling and warping.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "stack/stack_warp.h"
#include "stack_test_util.h"

using namespace stack_test;

namespace {

// Checks the resampling of float RGB pictures, stored as three floats per pixel in row order, at
// single points and over whole frames. The pictures come from a formula or a seeded generator, so
// expected values can be worked out by hand or repeated exactly. Method 0 is bilinear and method 1
// bicubic. A successful warp yields a new picture and, if asked, a coverage plane through the last
// argument; the tests hand both to owning wrappers before asserting on them.
template <typename F> Image image_of(unsigned w, unsigned h, F f)
{
    Image img{pipe_image_new(w, h)};
    for (unsigned y = 0; y < h; y++)
        for (unsigned x = 0; x < w; x++)
            for (int k = 0; k < 3; k++)
                img->rgb[((size_t)y * w + x) * 3 + k] = (float)f(x, y, k);
    img->wb_applied[0] = 2.0f;
    img->wb_applied[1] = 1.0f;
    img->wb_applied[2] = 1.5f;
    return img;
}

float px(const PIPE_IMAGE *img, unsigned x, unsigned y, int k)
{
    return img->rgb[((size_t)y * img->width + x) * 3 + k];
}

} // namespace

TEST(StackWarp, SamplingCases)
{
    // Channel 0 reduces to x - 0.25 y, so it is negative in column 0 below the top row; the other
    // channels have steeper slopes, which would show up a channel mix-up.
    Image img = image_of(6, 5, [](unsigned x, unsigned y, int k) { return (x + 1.0) * (k + 1) - 0.25 * y - 1.0; });
    float a[3], b[3];
    for (int method : {0, 1}) {
        // A whole-number position is the pixel itself (bicubic stores negatives as 0).
        stack_sample(img.get(), method, 2, 3, a);
        for (int k = 0; k < 3; k++) {
            float want = px(img.get(), 2, 3, k);
            EXPECT_FLOAT_EQ(a[k], method == 1 && want <= 0 ? 0.0f : want) << method << k;
        }
    }
    // Left of the image the edge repeats; bilinear keeps negatives.
    stack_sample(img.get(), 0, -5, 3.25, a);
    // Column -5 must read as column 0, where channel 0 at row 3.25 is 0 - 0.8125. The byte
    // comparison asks for the identical result, not a near one.
    stack_sample(img.get(), 0, 0, 3.25, b);
    EXPECT_EQ(memcmp(a, b, sizeof a), 0);
    EXPECT_LT(a[0], 0.0f);
    stack_sample(img.get(), 0, 1.5, 0.5, a);
    // Halfway between columns 1 and 2 and between rows 0 and 1, channel 1 is 2.5 * 2 - 0.125 - 1 =
    // 3.875.
    EXPECT_FLOAT_EQ(a[1], (float)(((2.0 + 3.0) / 2.0) * 2 - 0.125 - 1.0));

    // Bicubic across a step from 0 to 1: the dark side undershoots and is
    // stored as 0, the bright side overshoots and is kept.
    Image step = image_of(8, 2, [](unsigned x, unsigned, int) { return x < 4 ? 0.0 : 1.0; });
    // Position 2.5 draws on columns 1 to 4, values 0, 0, 0, 1; the outer bicubic weight is
    // negative, so the sum falls below 0. At 4.5 the values are 0, 1, 1, 1 and the sum passes 1;
    // at 3.5 symmetry gives one half.
    stack_sample(step.get(), 1, 2.5, 0, a);
    EXPECT_EQ(a[0], 0.0f);
    stack_sample(step.get(), 1, 4.5, 0, a);
    EXPECT_GT(a[0], 1.0f);
    stack_sample(step.get(), 1, 3.5, 0, a);
    EXPECT_FLOAT_EQ(a[0], 0.5f);
}

TEST(StackWarp, IdentityCopiesWithFullCoverage)
{
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    Image img = image_of(37, 29, [&](unsigned, unsigned, int) { return u(rng); });
    STACK_XFORM id;
    stack_xform_identity(&id);
    for (int method : {0, 1}) {
        STACK_PLANE *cov = nullptr;
        Image out{stack_warp(img.get(), &id, method, 37, 29, &cov)};
        Plane c{cov};
        ASSERT_TRUE(out && c);
        // The random values are never below 0, so the bicubic clamp changes nothing and both
        // methods must return the source bit for bit.
        EXPECT_EQ(memcmp(out->rgb, img->rgb, (size_t)37 * 29 * 3 * sizeof(float)), 0);
        EXPECT_EQ(memcmp(out->wb_applied, img->wb_applied, sizeof out->wb_applied), 0);
        for (size_t i = 0; i < (size_t)37 * 29; i++)
            ASSERT_EQ(c->v[i], 1.0f);
    }
}

TEST(StackWarp, CoverageFollowsTheMillionthRule)
{
    Image img = image_of(10, 10, [](unsigned x, unsigned, int) { return x; });
    // Shifts of -0.5 and -1e-7 pixels: the first lands outside, the second
    // within the tolerance.
    for (double shift : {-0.5, -1e-7, 9e-7 + 0.0}) {
        // The transform leads from output to source: output column x reads source x + shift. With
        // -0.5, column 0 reads -0.5 and loses its coverage while column 9 reads 8.5; with 9e-7,
        // column 9 reads 9.0000009, still within a millionth of the edge.
        STACK_XFORM x = {1, 0, 0, 1, shift, 0};
        STACK_PLANE *cov = nullptr;
        Image out{stack_warp(img.get(), &x, 0, 10, 10, &cov)};
        Plane c{cov};
        ASSERT_TRUE(out && c);
        EXPECT_EQ(c->v[0], shift < -1e-6 ? 0.0f : 1.0f) << shift;
        EXPECT_EQ(c->v[9], shift > 1e-6 ? 0.0f : 1.0f) << shift;
        if (shift == -0.5) {
            EXPECT_FLOAT_EQ(px(out.get(), 0, 0, 0), 0.0f); // the edge colour
        }
    }
}

TEST(StackWarp, DegreeOneMapWarpsLikeItsTransform)
{
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    Image img = image_of(64, 48, [&](unsigned, unsigned, int) { return u(rng); });
    double r = 2.5 * M_PI / 180.0;
    STACK_XFORM x = {1.01 * cos(r), -1.01 * sin(r), 1.01 * sin(r), 1.01 * cos(r), 3.7, -2.2};
    STACK_MAP m;
    stack_map_from_xform(&x, 64, 48, &m);
    for (int method : {0, 1}) {
        STACK_PLANE *ca = nullptr, *cb = nullptr;
        Image a{stack_warp(img.get(), &x, method, 64, 48, &ca)};
        Image b{stack_warp_map(img.get(), &m, method, 64, 48, &cb)};
        Plane pa{ca}, pb{cb};
        ASSERT_TRUE(a && b && pa && pb);
        for (size_t i = 0; i < (size_t)64 * 48 * 3; i++)
            ASSERT_NEAR(a->rgb[i], b->rgb[i], 1e-5) << i;
        // The two routes may round the source position differently, so a pixel right at the
        // coverage limit can fall either way.
        size_t differ = 0;
        for (size_t i = 0; i < (size_t)64 * 48; i++)
            differ += pa->v[i] != pb->v[i];
        EXPECT_LE(differ, 2u);
    }
    // A bent map is evaluated per pixel: x' = x + 0.01 (x - 32)² / 32 stays
    // inside for every pixel and each output follows the map.
    STACK_MAP bent = {};
    bent.degree = 2;
    bent.cx = 32;
    bent.cy = 24;
    bent.scale = 32;
    bent.X[0] = 32;
    // With u = (x - 32) / 32 the map is x' = 32 + 28.8 u + 0.32 u². The factor 0.9 draws the ends
    // inwards: column 0 reads 3.52 and column 63 about 60.2. Column 50 has u = 0.5625 and reads
    // 48.30125.
    bent.X[1] = 32 * 0.9;
    bent.X[3] = 0.32;
    bent.Y[0] = 24;
    bent.Y[2] = 32;
    Image c{stack_warp_map(img.get(), &bent, 0, 64, 48, nullptr)};
    ASSERT_TRUE(c);
    float want[3];
    double sx, sy;
    stack_map_apply(&bent, 50, 11, &sx, &sy);
    stack_sample(img.get(), 0, sx, sy, want);
    EXPECT_EQ(memcmp(&c->rgb[(11 * 64 + 50) * 3], want, sizeof want), 0);
}

TEST(StackWarp, RefusalsClearTheCoverage)
{
    Image img = image_of(4, 4, [](unsigned, unsigned, int) { return 1.0; });
    STACK_XFORM id;
    stack_xform_identity(&id);
    STACK_MAP m = {};
    STACK_PLANE sentinel = {};
    // The pointer starts non-null so that a refusal which leaves it alone is noticed; it is set
    // again below because the first call must have cleared it.
    STACK_PLANE *cov = &sentinel;
    EXPECT_EQ(stack_warp(img.get(), &id, 1, 0, 4, &cov), nullptr);
    EXPECT_EQ(cov, nullptr);
    cov = &sentinel;
    EXPECT_EQ(stack_warp_map(img.get(), &m, 1, 4, 0, &cov), nullptr);
    EXPECT_EQ(cov, nullptr);
    EXPECT_EQ(stack_warp(nullptr, &id, 1, 4, 4, nullptr), nullptr);
    EXPECT_EQ(stack_warp(img.get(), nullptr, 1, 4, 4, nullptr), nullptr);
    EXPECT_EQ(stack_warp_map(img.get(), nullptr, 1, 4, 4, nullptr), nullptr);
}

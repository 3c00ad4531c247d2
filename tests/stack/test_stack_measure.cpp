// Plane reduction, box blur and sharpness measures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "orv_thread_pool.h"
#include "stack/stack_measure.h"
#include "stack_test_util.h"

using namespace stack_test;

TEST(StackMeasure, ReduceAveragesBlocksAndDropsTheRemainder)
{
    Plane p = plane_of(5, 3, [](unsigned x, unsigned y) { return x + 10 * y; });
    Plane r{stack_plane_reduce(p.get(), 2)};
    ASSERT_TRUE(r);
    EXPECT_EQ(r->width, 2u);
    EXPECT_EQ(r->height, 1u);
    EXPECT_FLOAT_EQ(r->v[0], (0 + 1 + 10 + 11) / 4.0f);
    EXPECT_FLOAT_EQ(r->v[1], (2 + 3 + 12 + 13) / 4.0f);
    EXPECT_EQ(stack_plane_reduce(p.get(), 4), nullptr); // larger than the height
    EXPECT_EQ(stack_plane_reduce(p.get(), 0), nullptr);
    EXPECT_EQ(stack_plane_reduce(nullptr, 2), nullptr);
}

TEST(StackMeasure, BlurSpreadsAnImpulseAndCountsEdgesTwice)
{
    Plane p = plane_of(7, 7, [](unsigned x, unsigned y) { return x == 3 && y == 3 ? 1.0 : 0.0; });
    ASSERT_EQ(stack_plane_blur(p.get(), 1), 0);
    for (unsigned y = 0; y < 7; y++)
        for (unsigned x = 0; x < 7; x++) {
            bool inside = x >= 2 && x <= 4 && y >= 2 && y <= 4;
            EXPECT_FLOAT_EQ(p->v[y * 7 + x], inside ? 1.0f / 9.0f : 0.0f) << x << "," << y;
        }
    // At a corner the clamped neighbours repeat the corner: it counts 4 times.
    Plane c = plane_of(5, 5, [](unsigned x, unsigned y) { return x == 0 && y == 0 ? 1.0 : 0.0; });
    ASSERT_EQ(stack_plane_blur(c.get(), 1), 0);
    EXPECT_FLOAT_EQ(c->v[0], 4.0f / 9.0f);
    EXPECT_FLOAT_EQ(c->v[1], 2.0f / 9.0f);
    EXPECT_FLOAT_EQ(c->v[6], 1.0f / 9.0f);
    EXPECT_FLOAT_EQ(c->v[2], 0.0f);
    // A radius of 0 changes nothing; a null plane is refused.
    Plane k = plane_of(3, 3, [](unsigned x, unsigned y) { return x * y; });
    ASSERT_EQ(stack_plane_blur(k.get(), 0), 0);
    EXPECT_FLOAT_EQ(k->v[8], 4.0f);
    EXPECT_EQ(stack_plane_blur(nullptr, 2), -1);
}

TEST(StackMeasure, BlurOfAWideRadiusIsTheClampedMean)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    Plane p = plane_of(23, 17, [&](unsigned, unsigned) { return u(rng); });
    Plane ref = plane_of(23, 17, [&](unsigned x, unsigned y) { return p->v[y * 23 + x]; });
    const int r = 6;
    ASSERT_EQ(stack_plane_blur(p.get(), r), 0);
    auto at = [&](int x, int y) {
        x = x < 0 ? 0 : x > 22 ? 22 : x;
        y = y < 0 ? 0 : y > 16 ? 16 : y;
        return (double)ref->v[y * 23 + x];
    };
    for (int y = 0; y < 17; y++)
        for (int x = 0; x < 23; x++) {
            double sum = 0;
            for (int j = -r; j <= r; j++)
                for (int i = -r; i <= r; i++)
                    sum += at(x + i, y + j);
            EXPECT_NEAR(p->v[y * 23 + x], sum / 169.0, 1e-5) << x << "," << y;
        }
}

TEST(StackMeasure, MeasureCases)
{
    Plane flat = plane_of(20, 20, [](unsigned, unsigned) { return 0.7; });
    Plane zero = plane_of(20, 20, [](unsigned, unsigned) { return 0.0; });
    for (int method : {0, 1}) {
        EXPECT_EQ(stack_measure(flat.get(), method, nullptr, 0), 0.0);
        EXPECT_EQ(stack_measure(flat.get(), method, nullptr, 1), 0.0);
        EXPECT_EQ(stack_measure(zero.get(), method, nullptr, 1), 0.0);
    }
    // One bright pixel inside a 5x5 plane of zeros: the Laplacian is 4 there
    // and -1 at its four neighbours, the variance over 25 pixels follows.
    Plane dot = plane_of(5, 5, [](unsigned x, unsigned y) { return x == 2 && y == 2 ? 1.0 : 0.0; });
    double mean = 0.0, sq = (16.0 + 4.0) / 25.0;
    EXPECT_NEAR(stack_measure(dot.get(), 1, nullptr, 0), sq - mean * mean, 1e-12);
    // Tenengrad of the dot: gx, gy of the 8 neighbours (1 or 2 each way).
    EXPECT_NEAR(stack_measure(dot.get(), 0, nullptr, 0), (4 * 4.0 + 4 * 2.0) / 25.0, 1e-12);
    // Normalised by the squared mean value.
    EXPECT_NEAR(stack_measure(dot.get(), 1, nullptr, 1), (sq / (1.0 / 625.0)), 1e-6);
}

TEST(StackMeasure, RectanglesAreClippedNotClamped)
{
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    Plane p = plane_of(64, 40, [&](unsigned, unsigned) { return u(rng); });
    for (int method : {0, 1}) {
        STACK_RECT wide = {54, 5, 100, 10}, exact = {54, 5, 10, 10};
        double a = stack_measure(p.get(), method, &wide, 0), b = stack_measure(p.get(), method, &exact, 0);
        EXPECT_GT(a, 0.0);
        EXPECT_EQ(a, b);
        STACK_RECT outside = {64, 0, 5, 5}, below = {0, 40, 5, 5}, empty = {3, 3, 0, 5};
        EXPECT_EQ(stack_measure(p.get(), method, &outside, 0), 0.0);
        EXPECT_EQ(stack_measure(p.get(), method, &below, 0), 0.0);
        EXPECT_EQ(stack_measure(p.get(), method, &empty, 0), 0.0);
    }
    // Neighbours of a rectangle are the plane's real pixels: a rectangle
    // cut out as a plane of its own measures differently at its border.
    STACK_RECT inner = {10, 10, 8, 8};
    Plane cut = plane_of(8, 8, [&](unsigned x, unsigned y) { return p->v[(y + 10) * 64 + x + 10]; });
    EXPECT_NE(stack_measure(p.get(), 1, &inner, 0), stack_measure(cut.get(), 1, nullptr, 0));
    EXPECT_EQ(stack_measure(nullptr, 1, nullptr, 0), 0.0);
}

TEST(StackMeasure, MapIsTheBlurredResponse)
{
    Plane dot = plane_of(9, 9, [](unsigned x, unsigned y) { return x == 4 && y == 4 ? 1.0 : 0.0; });
    Plane lap{stack_measure_map(dot.get(), 1, 0)};
    ASSERT_TRUE(lap);
    EXPECT_FLOAT_EQ(lap->v[4 * 9 + 4], 16.0f);
    EXPECT_FLOAT_EQ(lap->v[4 * 9 + 5], 1.0f);
    EXPECT_FLOAT_EQ(lap->v[5 * 9 + 5], 0.0f);
    Plane ten{stack_measure_map(dot.get(), 0, 1)};
    ASSERT_TRUE(ten);
    // The Tenengrad response of the dot sums to 4*4 + 4*2 = 24 over the plane;
    // a box blur away from the edges keeps the sum.
    double sum = 0;
    for (size_t i = 0; i < 81; i++)
        sum += ten->v[i];
    EXPECT_NEAR(sum, 24.0, 1e-4);
    EXPECT_EQ(stack_measure_map(nullptr, 0, 1), nullptr);
}

// Slices write their own rows and totals are added in row order: the bits
// must not depend on how many threads ran.
TEST(StackMeasure, OneThreadAndEightGiveTheSameBits)
{
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    Plane p = plane_of(1001, 703, [&](unsigned, unsigned) { return u(rng); });
    struct Result {
        double m[4];
        std::vector<float> blur;
    };
    auto run = [&](int64_t budget) {
        int64_t old = _orv_parallel_set_budget(budget);
        Result r;
        STACK_RECT rect = {13, 17, 900, 650};
        r.m[0] = stack_measure(p.get(), 0, nullptr, 1);
        r.m[1] = stack_measure(p.get(), 1, nullptr, 0);
        r.m[2] = stack_measure(p.get(), 0, &rect, 0);
        r.m[3] = stack_measure(p.get(), 1, &rect, 1);
        Plane b = plane_of(1001, 703, [&](unsigned x, unsigned y) { return p->v[(size_t)y * 1001 + x]; });
        EXPECT_EQ(stack_plane_blur(b.get(), 7), 0);
        r.blur.assign(b->v, b->v + (size_t)1001 * 703);
        _orv_parallel_set_budget(old);
        return r;
    };
    Result one = run(0), eight = run(7);
    EXPECT_EQ(memcmp(one.m, eight.m, sizeof one.m), 0);
    EXPECT_EQ(memcmp(one.blur.data(), eight.blur.data(), one.blur.size() * sizeof(float)), 0);
}

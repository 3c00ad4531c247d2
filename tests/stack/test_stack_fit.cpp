// Polynomial maps and model fits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "stack/stack_fit.h"

namespace {

STACK_XFORM similarity(double scale, double degrees, double tx, double ty)
{
    double r = degrees * M_PI / 180.0, c = scale * cos(r), s = scale * sin(r);
    return STACK_XFORM{c, -s, s, c, tx, ty};
}

STACK_POINT apply(const STACK_XFORM &x, STACK_POINT p)
{
    STACK_POINT q;
    stack_xform_apply(&x, p.x, p.y, &q.x, &q.y);
    return q;
}

void expect_xform_near(const STACK_XFORM &a, const STACK_XFORM &b, double tol)
{
    EXPECT_NEAR(a.a, b.a, tol);
    EXPECT_NEAR(a.b, b.b, tol);
    EXPECT_NEAR(a.c, b.c, tol);
    EXPECT_NEAR(a.d, b.d, tol);
    EXPECT_NEAR(a.tx, b.tx, tol * 100);
    EXPECT_NEAR(a.ty, b.ty, tol * 100);
}

// A bent map: x' = x + 3 + 1e-5 x², y' = y - 2 + 2e-8 x y² in pixels.
STACK_POINT bent(STACK_POINT p)
{
    return {p.x + 3 + 1e-5 * p.x * p.x, p.y - 2 + 2e-8 * p.x * p.y * p.y};
}

} // namespace

TEST(StackFit, MapNeedsTwiceItsTerms)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0.0, 1000.0);
    std::vector<STACK_POINT> src(20), dst(20);
    for (size_t i = 0; i < 20; i++) {
        src[i] = {u(rng), u(rng) * 0.7};
        dst[i] = bent(src[i]);
    }
    STACK_MAP m;
    memset(&m, 0x7f, sizeof m);
    STACK_MAP before = m;
    EXPECT_EQ(stack_fit_map(src.data(), dst.data(), 19, 3, 1000, 700, &m), -1);
    EXPECT_EQ(memcmp(&m, &before, sizeof m), 0);
    ASSERT_EQ(stack_fit_map(src.data(), dst.data(), 20, 3, 1000, 700, &m), 0);
    EXPECT_EQ(m.degree, 3);
    EXPECT_DOUBLE_EQ(m.cx, 500.0);
    EXPECT_DOUBLE_EQ(m.cy, 350.0);
    EXPECT_DOUBLE_EQ(m.scale, 500.0);
    // A cubic holds the bent map exactly, at points it was not fitted on.
    for (STACK_POINT p : {STACK_POINT{10, 20}, STACK_POINT{999, 699}, STACK_POINT{500, 1}}) {
        double fx, fy;
        stack_map_apply(&m, p.x, p.y, &fx, &fy);
        EXPECT_NEAR(fx, bent(p).x, 1e-6);
        EXPECT_NEAR(fy, bent(p).y, 1e-6);
    }
    // Bad arguments and a singular system (every source the same point).
    EXPECT_EQ(stack_fit_map(src.data(), dst.data(), 20, 4, 1000, 700, &m), -1);
    EXPECT_EQ(stack_fit_map(src.data(), dst.data(), 20, 0, 1000, 700, &m), -1);
    std::vector<STACK_POINT> same(20, STACK_POINT{5, 5});
    EXPECT_EQ(stack_fit_map(same.data(), dst.data(), 20, 1, 1000, 700, &m), -1);
}

TEST(StackFit, MapFromXformShiftAndDegrees)
{
    STACK_XFORM x = similarity(1.01, 2.0, 12.5, -7.25);
    STACK_MAP m;
    stack_map_from_xform(&x, 640, 480, &m);
    EXPECT_EQ(m.degree, 1);
    for (STACK_POINT p : {STACK_POINT{0, 0}, STACK_POINT{639, 479}, STACK_POINT{100.5, 300.25}}) {
        double fx, fy;
        stack_map_apply(&m, p.x, p.y, &fx, &fy);
        EXPECT_NEAR(fx, apply(x, p).x, 1e-9);
        EXPECT_NEAR(fy, apply(x, p).y, 1e-9);
    }
    STACK_MAP same, moved;
    ASSERT_EQ(stack_map_shift(&m, 640, 480, &same, 0, 0), 0);
    for (int k = 0; k < 3; k++) {
        EXPECT_NEAR(same.X[k], m.X[k], 1e-9);
        EXPECT_NEAR(same.Y[k], m.Y[k], 1e-9);
    }
    ASSERT_EQ(stack_map_shift(&m, 640, 480, &moved, 4, -3), 0);
    double fx, fy;
    stack_map_apply(&moved, 10, 10, &fx, &fy);
    EXPECT_NEAR(fx, apply(x, {14, 7}).x, 1e-9);
    EXPECT_NEAR(fy, apply(x, {14, 7}).y, 1e-9);
    EXPECT_EQ(stack_map_shift(&m, 0, 480, &moved, 1, 1), -1);
    // Degree 0 evaluates the constant term only; a negative degree gives 0.
    m.degree = 0;
    stack_map_apply(&m, 10, 10, &fx, &fy);
    EXPECT_DOUBLE_EQ(fx, m.X[0]);
    EXPECT_DOUBLE_EQ(fy, m.Y[0]);
    m.degree = -1;
    stack_map_apply(&m, 10, 10, &fx, &fy);
    EXPECT_EQ(fx, 0.0);
    EXPECT_EQ(fy, 0.0);
}

TEST(StackFit, SimilarityAndAffineRecoverTheirModels)
{
    STACK_XFORM s = similarity(0.98, -3.0, 40, 25);
    STACK_XFORM a = {1.02, 0.03, -0.01, 0.97, -5, 8};
    std::vector<STACK_POINT> src = {{10, 10}, {300, 40}, {150, 220}, {20, 400}, {390, 380}};
    std::vector<STACK_POINT> ds, da;
    for (auto p : src) {
        ds.push_back(apply(s, p));
        da.push_back(apply(a, p));
    }
    std::vector<float> w = {1, 2, 0.5f, 1, 3};
    STACK_XFORM out;
    ASSERT_EQ(stack_fit_similarity(src.data(), ds.data(), w.data(), src.size(), &out), 0);
    expect_xform_near(out, s, 1e-12);
    ASSERT_EQ(stack_fit_affine(src.data(), da.data(), nullptr, src.size(), &out), 0);
    expect_xform_near(out, a, 1e-12);

    // Cases the data cannot determine leave the output as it was.
    std::vector<float> zero(5, 0.0f);
    std::vector<STACK_POINT> line = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
    STACK_XFORM keep = {9, 9, 9, 9, 9, 9};
    out = keep;
    EXPECT_EQ(stack_fit_similarity(src.data(), ds.data(), zero.data(), 5, &out), -1);
    EXPECT_EQ(stack_fit_similarity(src.data(), ds.data(), nullptr, 1, &out), -1);
    EXPECT_EQ(stack_fit_affine(line.data(), line.data(), nullptr, 4, &out), -1); // collinear
    EXPECT_EQ(stack_fit_affine(src.data(), da.data(), nullptr, 2, &out), -1);
    EXPECT_EQ(memcmp(&out, &keep, sizeof out), 0);
}

TEST(StackFit, RobustSimilarityDropsOutliers)
{
    STACK_XFORM truth = similarity(1.0, 1.5, 6.3, -2.1);
    std::vector<STACK_POINT> src, dst;
    for (int i = 0; i < 10; i++) {
        STACK_POINT p = {50.0 + 90.0 * (i % 4), 40.0 + 70.0 * (i / 4) + 3 * i};
        src.push_back(p);
        dst.push_back(apply(truth, p));
    }
    for (int i : {1, 4, 8}) // far beyond the tolerance
        dst[i].x += 40 + 7 * i, dst[i].y -= 25;
    STACK_XFORM out;
    unsigned char flags[10];
    ASSERT_EQ(stack_fit_similarity_robust(src.data(), dst.data(), nullptr, 10, &out, flags, 2.0), 7);
    expect_xform_near(out, truth, 1e-9);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(flags[i], i == 1 || i == 4 || i == 8 ? 0 : 1) << i;

    // Two pairs are mapped exactly; one pair, two with the same source, a
    // zero tolerance fail.
    std::vector<STACK_POINT> s2 = {{0, 0}, {10, 0}}, d2 = {{5, 5}, {5, 15}};
    ASSERT_EQ(stack_fit_similarity_robust(s2.data(), d2.data(), nullptr, 2, &out, nullptr, 0.5), 2);
    for (int i = 0; i < 2; i++) {
        EXPECT_NEAR(apply(out, s2[i]).x, d2[i].x, 1e-12);
        EXPECT_NEAR(apply(out, s2[i]).y, d2[i].y, 1e-12);
    }
    std::vector<STACK_POINT> twin = {{3, 3}, {3, 3}};
    EXPECT_EQ(stack_fit_similarity_robust(s2.data(), d2.data(), nullptr, 1, &out, nullptr, 0.5), -1);
    EXPECT_EQ(stack_fit_similarity_robust(twin.data(), d2.data(), nullptr, 2, &out, nullptr, 0.5), -1);
    EXPECT_EQ(stack_fit_similarity_robust(s2.data(), d2.data(), nullptr, 2, &out, nullptr, 0.0), -1);
    // A pair of weight 0 takes no part in the hypotheses.
    float w[2] = {1.0f, 0.0f};
    EXPECT_EQ(stack_fit_similarity_robust(s2.data(), d2.data(), w, 2, &out, nullptr, 0.5), -1);
}

TEST(StackFit, RobustTiesGoToMoreInliersThenToTheEarlierPair)
{
    // Group B (indices 0-1) moves by (0, 50), group A (2-4) by (10, 0). B's
    // weights sum to what A's do and B comes first, yet A has more pairs.
    std::vector<STACK_POINT> src = {{300, 300}, {400, 300}, {0, 0}, {100, 0}, {0, 100}};
    std::vector<STACK_POINT> dst = src;
    dst[0].y += 50;
    dst[1].y += 50;
    for (int i = 2; i < 5; i++)
        dst[i].x += 10;
    float w[5] = {1.5f, 1.5f, 1, 1, 1};
    STACK_XFORM out;
    unsigned char flags[5];
    ASSERT_EQ(stack_fit_similarity_robust(src.data(), dst.data(), w, 5, &out, flags, 1.0), 3);
    EXPECT_NEAR(out.tx, 10.0, 1e-9);
    EXPECT_NEAR(out.ty, 0.0, 1e-9);
    // Equal in weight and count (pair 4 now agrees with neither): the
    // earlier pair of indices, group B, stays.
    dst[4] = {500, -500};
    float even[5] = {1, 1, 1, 1, 1};
    ASSERT_EQ(stack_fit_similarity_robust(src.data(), dst.data(), even, 5, &out, flags, 1.0), 2);
    EXPECT_NEAR(out.ty, 50.0, 1e-9);
    EXPECT_EQ(flags[0] + flags[1], 2);
}

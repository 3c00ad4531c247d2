// Grading, ranking, keep counts and alignment points of lucky imaging.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "stack/stack_lucky_points.h"
#include "stack_test_util.h"

using namespace stack_test;

// Synthesises small planes from formulas, hands them to the lucky-imaging functions and checks the
// results against values worked out by hand. The tests cover how many frames to keep, where
// alignment squares go, how grades are made and ordered, where the bright centre lies, and how
// points are graded into a shared table. No state passes between tests; within one,
// stack_ap_capacity sizes the buffer that stack_ap_grid fills.
TEST(StackLuckyPoints, KeepCounts)
{
    // Fractions go up: 10 frames at 25 percent is 2.5 and keeps 3, while 20 at 10 percent is
    // exactly 2. A non-empty set keeps at least one frame even at 0 percent, and 150 percent keeps
    // no more than there are.
    const struct {
        size_t count;
        int percent;
        size_t kept;
    } cases[] = {{0, 25, 0},  {1, 1, 1},  {10, 1, 1},    {10, 25, 3}, {10, 26, 3},    {10, 35, 4},
                 {7, 100, 7}, {10, 0, 1}, {10, 150, 10}, {20, 10, 2}, {1000, 25, 250}};
    for (const auto &c : cases)
        EXPECT_EQ(stack_keep_count(c.count, c.percent), c.kept) << c.count << " at " << c.percent;
}

TEST(StackLuckyPoints, CapacityAndGrid)
{
    // Squares advance by half their size, with two spare per axis: 640 / 32 + 2 = 22, 480 / 32 + 2
    // = 17, and 22 * 17 = 374. Below size 2 the step is held at 1.
    EXPECT_EQ(stack_ap_capacity(640, 480, 64), 374u);
    EXPECT_EQ(stack_ap_capacity(10, 5, 0), 12u * 7u);
    EXPECT_EQ(stack_ap_capacity(10, 5, 1), 12u * 7u);

    // Texture everywhere: every square passes both tests.
    Plane p =
        plane_of(100, 70, [](unsigned x, unsigned y) { return 0.5 + 0.3 * std::sin(x * 0.7) * std::cos(y * 0.5); });
    std::vector<STACK_RECT> r(stack_ap_capacity(100, 70, 64));
    ASSERT_EQ(stack_ap_grid(p.get(), 64, r.data(), r.size()), 6u);
    // Steps of 32 give x = 0 and 32; the last column is pulled back to 100 - 64 = 36 so it ends on
    // the border. In y the only further place is 70 - 64 = 6. Squares come row by row.
    const unsigned xs[] = {0, 32, 36}, ys[] = {0, 6};
    for (size_t i = 0; i < 6; i++) {
        EXPECT_EQ(r[i].x, xs[i % 3]) << i;
        EXPECT_EQ(r[i].y, ys[i / 3]) << i;
        EXPECT_EQ(r[i].w, 64u);
        EXPECT_EQ(r[i].h, 64u);
    }
    // Too small a capacity, a plane below the point size, sizes clamped.
    EXPECT_EQ(stack_ap_grid(p.get(), 64, r.data(), 5), 0u);
    EXPECT_EQ(stack_ap_grid(p.get(), 1000, r.data(), r.size()), 0u);
    std::vector<STACK_RECT> many(stack_ap_capacity(100, 70, 16));
    EXPECT_EQ(stack_ap_grid(p.get(), 8, many.data(), many.size()),
              stack_ap_grid(p.get(), 16, many.data(), many.size()));
    EXPECT_EQ(many[0].w, 16u);
    EXPECT_EQ(stack_ap_grid(nullptr, 64, r.data(), r.size()), 0u);
}

TEST(StackLuckyPoints, GridSkipsDarkAndFlatSquares)
{
    // A constant plane: bright enough, but no detail anywhere.
    Plane flat = plane_of(128, 128, [](unsigned, unsigned) { return 0.4; });
    EXPECT_DOUBLE_EQ(bright_end(128, 128, flat->v), (double)0.4f);
    std::vector<STACK_RECT> r(stack_ap_capacity(128, 128, 32));
    EXPECT_EQ(stack_ap_grid(flat.get(), 32, r.data(), r.size()), 0u);
    // A textured disc on black: only squares on the disc are kept.
    Plane disc = plane_of(128, 128, [](unsigned x, unsigned y) {
        const double d = std::hypot(x - 64.0, y - 64.0);
        return d < 30 ? 0.6 + 0.3 * std::sin(x * 0.9 + y * 0.4) : 0.0;
    });
    const size_t n = stack_ap_grid(disc.get(), 32, r.data(), r.size());
    ASSERT_GT(n, 0u);
    for (size_t i = 0; i < n; i++) {
        const double cx = r[i].x + 16.0, cy = r[i].y + 16.0;
        // A square that touches the disc has its centre within the radius plus half its diagonal,
        // 16 * sqrt(2) = 22.6, rounded up to 23.
        EXPECT_LT(std::hypot(cx - 64.0, cy - 64.0), 30.0 + 23.0) << i;
    }
    // At a step of 16 the full grid would be 7 by 7, so fewer than 49 shows that squares were
    // dropped.
    EXPECT_LT(n, 49u);
}

TEST(StackLuckyPoints, RankingIsTotalWithNaNLast)
{
    const float nan = NAN;
    const struct {
        std::vector<float> q;
        std::vector<size_t> order;
    } cases[] = {
        {{0.5f, 0.9f, 0.5f, -1.0f}, {1, 0, 2, 3}},
        {{nan, 0.2f, nan, 0.7f, 0.2f}, {3, 1, 4, 0, 2}},
        {{nan, nan}, {0, 1}},
        {{1.0f}, {0}},
    };
    for (const auto &c : cases) {
        std::vector<size_t> order(c.q.size(), 99);
        stack_rank(c.q.data(), c.q.size(), order.data());
        EXPECT_EQ(order, c.order);
    }
    // Many ties and blanks: a consistent order, whatever the sort does.
    std::vector<float> q(500);
    for (size_t i = 0; i < q.size(); i++)
        q[i] = i % 7 == 0 ? nan : (float)(i % 5);
    std::vector<size_t> order(q.size());
    stack_rank(q.data(), q.size(), order.data());
    for (size_t k = 1; k < order.size(); k++) {
        const float a = q[order[k - 1]], b = q[order[k]];
        // Once a blank appears, only blanks with rising indices may follow. A number followed by a
        // blank is the allowed boundary and needs no check.
        if (std::isnan(a)) {
            EXPECT_TRUE(std::isnan(b) && order[k - 1] < order[k]) << k;
        } else if (!std::isnan(b)) {
            EXPECT_TRUE(a > b || (a == b && order[k - 1] < order[k])) << k;
        }
    }
    stack_rank(nullptr, 3, order.data()); // logged, nothing else
}

TEST(StackLuckyPoints, GradesFollowSharpness)
{
    auto pattern = [](double soft) {
        return plane_of(96, 96, [soft](unsigned x, unsigned y) {
            return 0.5 + 0.4 * std::tanh(std::sin(x * 0.6) * std::sin(y * 0.45) / soft);
        });
    };
    const double sharp = grade_plane(pattern(0.1).get(), 1), soft = grade_plane(pattern(1.5).get(), 1);
    EXPECT_GT(sharp, soft);
    EXPECT_GT(soft, 0.0);
    EXPECT_GT(grade_plane(pattern(0.1).get(), 2), 0.0);
    Plane tiny = plane_of(3, 3, [](unsigned, unsigned) { return 1.0; });
    // A plane too small to grade gets -1, which the ranking places after grades of 0 and up but
    // before NaN.
    EXPECT_EQ(grade_plane(tiny.get(), 4), -1.0);
}

TEST(StackLuckyPoints, CentroidOfADisc)
{
    Plane dot = plane_of(64, 48, [](unsigned x, unsigned y) { return x == 40 && y == 20 ? 1.0 : 0.0; });
    double xy[2];
    ASSERT_EQ(stack_centroid(dot.get(), xy), 0);
    EXPECT_NEAR(xy[0], 40.0, 0.01);
    EXPECT_NEAR(xy[1], 20.0, 0.01);
    Plane disc =
        plane_of(64, 48, [](unsigned x, unsigned y) { return std::hypot(x - 30.5, y - 22.25) < 9 ? 0.8 : 0.02; });
    ASSERT_EQ(stack_centroid(disc.get(), xy), 0);
    EXPECT_NEAR(xy[0], 30.5, 0.2);
    EXPECT_NEAR(xy[1], 22.25, 0.2);
    Plane flat = plane_of(8, 8, [](unsigned, unsigned) { return 0.3; });
    EXPECT_EQ(stack_centroid(flat.get(), xy), -1);
}

TEST(StackLuckyPoints, PointBodiesWriteOnlyTheirOwnCells)
{
    Plane p = plane_of(64, 64, [](unsigned x, unsigned y) { return 0.5 + 0.3 * std::sin(x * 0.8 + y * 0.3); });
    const STACK_RECT pts[] = {{0, 0, 32, 32}, {32, 32, 32, 32}, {4, 4, 16, 16}};
    std::vector<float> grades(3 * 2, -7.0f);
    // The output starts at cell 1 with a stride of 2, so the three points write cells 1, 3 and 5.
    // The shift of -8 moves their x to -8, 24 and -4, so only the middle one still lies on the
    // plane.
    STACK_GRADE_POINTS g = {p.get(), pts, 1, -8.0f, 0.0f, grades.data() + 1, 2};
    grade_points(0, 3, &g);
    EXPECT_EQ(grades[1], 0.0f); // moved off the left edge
    EXPECT_GT(grades[3], 0.0f);
    EXPECT_EQ(grades[5], 0.0f);
    EXPECT_EQ(grades[0], -7.0f); // the other frame's column untouched
    EXPECT_EQ(grades[2], -7.0f);
}

/*
 * Runs the dense linear solver on small systems with known answers and on systems it must refuse.
 * The matrix is passed row by row, the solution replaces the right-hand side, and the return value
 * is 1 for solved or 0 for refused. Because the solver works on the caller's arrays, each test
 * fills them anew before every call that should solve something.
 */
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "orv_linalg.h"

namespace {

// solved is the expected return value; x stays empty for refused systems, where it is not read.
struct System {
    const char *name;
    std::vector<double> A, b;
    int solved;
    std::vector<double> x;
};

} // namespace

TEST(OrvLinalg, SolvesOrRefuses)
{
    const double nan = NAN;
    const System cases[] = {
        {"1x1", {2}, {6}, 1, {3}},
        {"1x1 zero", {0}, {6}, 0, {}},
        {"all zero", {0, 0, 0, 0}, {1, 1}, 0, {}},
        {"needs a swap", {0, 1, 1, 0}, {2, 3}, 1, {3, 2}},
        {"equal rows", {1, 2, 1, 2}, {3, 3}, 0, {}},
        {"tiny pivot", {1e-13, 0, 0, 1}, {1, 1}, 0, {}},
        // A zero on the diagonal of a permuted 3x3 system: only pivoting solves it.
        {"permuted 3x3", {0, 2, 1, 1, 1, 1, 2, 1, 0}, {7, 6, 4}, 1, {1, 2, 3}},
        // Without pivoting the small first pivot would wreck the answer.
        {"small pivot", {1e-10, 1, 1, 1}, {1, 2}, 1, {1.0000000001, 0.9999999999}},
        {"nearly singular", {1, 1, 1, 1 + 1e-14}, {2, 2}, 0, {}},
        {"rank 2 of 3", {1, 2, 3, 2, 4, 6, 1, 0, 1}, {1, 2, 3}, 0, {}},
        {"NaN entry", {nan, 1, 1, 1}, {1, 1}, 0, {}},
    };
    for (const System &c : cases) {
        // The solver gets writable pointers and puts its answer in b, so it works on copies of the
        // constant case.
        std::vector<double> A = c.A, b = c.b;
        uint64_t n = b.size();
        ASSERT_EQ(orv_linalg_solve(A.data(), b.data(), n), c.solved) << c.name;
        if (!c.solved)
            continue;
        for (uint64_t i = 0; i < n; i++)
            EXPECT_NEAR(b[i], c.x[i], 1e-9) << c.name << " x[" << i << "]";
    }
}

TEST(OrvLinalg, RefusalDoesNotDependOnScale)
{
    // The smaller diagonal entry is 1e-13 or 1e-11 of the larger one, and the limit lies between.
    // At scale 1e-200 a fixed threshold would refuse both, and at 1e200 accept both, so the test
    // must be relative.
    const std::vector<double> tiny = {1e-13, 0, 0, 1};
    const std::vector<double> fine = {1e-11, 0, 0, 1};
    for (double scale : {1e-200, 1e-6, 1.0, 1e6, 1e200}) {
        std::vector<double> A = tiny, b = {scale, scale};
        for (double &v : A)
            v *= scale;
        EXPECT_EQ(orv_linalg_solve(A.data(), b.data(), 2), 0) << scale;
        A = fine;
        b = {scale, scale};
        for (double &v : A)
            v *= scale;
        ASSERT_EQ(orv_linalg_solve(A.data(), b.data(), 2), 1) << scale;
        // Scaling A and b together leaves the solution alone: 1 / 1e-11 is 1e11, and 0.1 is a
        // relative error of 1e-12.
        EXPECT_NEAR(b[0], 1e11, 1e-1);
        EXPECT_NEAR(b[1], 1.0, 1e-12);
    }
}

TEST(OrvLinalg, FitsAPolynomialSurface)
{
    // Normal equations of a quadratic surface fit, as the gradient model builds them.
    auto f = [](double x, double y) { return 0.5 + 0.25 * x - 0.125 * y + 0.03 * x * x + 0.02 * x * y - 0.01 * y * y; };
    const int terms = 6;
    std::vector<double> A(terms * terms, 0.0), b(terms, 0.0);
    // Sums over 81 points with x and y from -4 to 4. The sampled function is itself such a
    // polynomial, so the fit must return its coefficients up to rounding.
    for (int i = 0; i < 9; i++)
        for (int j = 0; j < 9; j++) {
            double x = i - 4, y = j - 4;
            double t[terms] = {1, x, y, x * x, x * y, y * y};
            for (int r = 0; r < terms; r++) {
                for (int c = 0; c < terms; c++)
                    A[r * terms + c] += t[r] * t[c];
                b[r] += t[r] * f(x, y);
            }
        }
    ASSERT_EQ(orv_linalg_solve(A.data(), b.data(), terms), 1);
    const double want[terms] = {0.5, 0.25, -0.125, 0.03, 0.02, -0.01};
    for (int k = 0; k < terms; k++)
        EXPECT_NEAR(b[k], want[k], 1e-10) << k;
}

TEST(OrvLinalg, RefusesBadArguments)
{
    double A[1] = {1}, b[1] = {1};
    EXPECT_EQ(orv_linalg_solve(nullptr, b, 1), 0);
    EXPECT_EQ(orv_linalg_solve(A, nullptr, 1), 0);
    EXPECT_EQ(orv_linalg_solve(A, b, 0), 0);
    // The arrays hold one element, so a size check fooled by the wrapped square would let the
    // solver run far past them.
    EXPECT_EQ(orv_linalg_solve(A, b, 1ULL << 32), 0);       // square wraps to 0
    EXPECT_EQ(orv_linalg_solve(A, b, (1ULL << 32) + 1), 0); // square wraps to a small number
}

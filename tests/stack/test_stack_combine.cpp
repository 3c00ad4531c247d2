// The per-value combine with its rejection methods, the median and the range filter.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "stack/stack_combine.h"

#include "stack_combine_oracle.h"

namespace {

// One row of the table: what goes in, the expected mean and how many values should survive.
struct CombineCase {
    const char *name;
    STACK_REJECT reject;
    std::vector<float> values;
    std::vector<float> weights; // empty: none
    float result;
    size_t kept;
};

// Works on copies, since the combine moves survivors within the arrays it is given. The caller
// supplies `values` and can look at what was left in it.
float combine(const CombineCase &c, std::vector<float> &values, size_t *kept)
{
    values = c.values;
    std::vector<float> weights = c.weights, scratch(values.size());
    return stack_combine(values.data(), weights.empty() ? nullptr : weights.data(), values.size(), &c.reject,
                         scratch.data(), kept);
}

TEST(StackCombine, Table)
{
    // The members are the method, the low and high kappa, then the two percentile fractions. A
    // method reads its own pair, so the other stays 0.
    const STACK_REJECT sigma3 = {STACK_REJECT_SIGMA, 3.0f, 3.0f, 0, 0};
    const STACK_REJECT sigma1 = {STACK_REJECT_SIGMA, 1.0f, 1.0f, 0, 0};
    const STACK_REJECT winsor = {STACK_REJECT_WINSOR, 3.0f, 3.0f, 0, 0};
    const STACK_REJECT linear = {STACK_REJECT_LINEAR, 3.0f, 3.0f, 0, 0};
    const STACK_REJECT percent = {STACK_REJECT_PERCENTILE, 0, 0, 0.2f, 0.1f};
    const STACK_REJECT none = {STACK_REJECT_NONE, 3.0f, 3.0f, 0, 0};
    const STACK_REJECT unknown = {17, 1.0f, 1.0f, 0, 0};
    const std::vector<float> outlier = {10, 11, 9, 10, 10.5f, 9.5f, 10, 11, 9, 10, 10.5f, 9.5f, 500};
    // The first two rows share 10, 10, 10, 10, 100: mean 28, standard deviation 36. The 100 is 72
    // from the mean and 90 from the median, inside 3 * 36 = 108 but beyond 1 * 36. One outlier
    // among five inflates the spread enough to shelter itself; among the 13 values of `outlier` it
    // no longer does. Around a percentile centre of 0 the limits collapse to 0, so the three zeros
    // remain. A value of weight 0 still counts as kept.
    const CombineCase cases[] = {
        {"sigma kappa 3 keeps the 100", sigma3, {10, 10, 10, 10, 100}, {}, 28.0f, 5},
        {"sigma kappa 1 rejects it", sigma1, {10, 10, 10, 10, 100}, {}, 10.0f, 4},
        {"equal values are averaged", sigma1, {4, 4, 4, 4}, {}, 4.0f, 4},
        {"three values never lose one", sigma1, {1, 2, 1000}, {}, 1003.0f / 3, 3},
        {"two values are averaged", winsor, {1, 1000}, {}, 500.5f, 2},
        {"a zero weight does not count", none, {1, 2, 3, 100}, {1, 1, 1, 0}, 2.0f, 4},
        {"zero weights give the plain mean", none, {1, 2, 3, 6}, {0, 0, 0, 0}, 3.0f, 4},
        {"percentile around 0 keeps the zeros", percent, {0, 0, 0, 5, -3}, {}, 0.0f, 3},
        {"an unknown method averages", unknown, {10, 10, 10, 10, 100}, {}, 28.0f, 5},
        {"none with an outlier", none, outlier, {}, (10 * 12 + 500) / 13.0f, 13},
        {"sigma with an outlier", sigma3, outlier, {}, 10.0f, 12},
        {"Winsorized with an outlier", winsor, outlier, {}, 10.0f, 12},
        {"linear fit with an outlier", linear, outlier, {}, 10.0f, 12},
        {"percentile with an outlier", percent, outlier, {}, 10.0f, 12},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> values;
        // Starts at a count that no case expects, so a call that fails to write it is noticed.
        size_t kept = 99;
        const float got = combine(c, values, &kept);
        EXPECT_NEAR(got, c.result, 1e-4f);
        EXPECT_EQ(kept, c.kept);
    }
}

// Survivors are compacted to the front and carry their weights.
TEST(StackCombine, SurvivorsKeepTheirWeights)
{
    std::vector<float> values = {10, 1000, 11, 9, 10, 12, 8, 10, 11, 9};
    std::vector<float> weights = {1, 7, 2, 3, 4, 5, 6, 8, 9, 10};
    std::vector<float> scratch(values.size());
    // The mean is 109 and the deviation about 297, so 1000 lies 3 deviations out and goes. The
    // rest then spread by about 1.2 around 10, and 8 and 12, at a distance of 2, stay within twice
    // that.
    const STACK_REJECT r = {STACK_REJECT_SIGMA, 2.0f, 2.0f, 0, 0};
    size_t kept = 0;
    stack_combine(values.data(), weights.data(), values.size(), &r, scratch.data(), &kept);
    ASSERT_EQ(kept, 9u);
    const float want_v[] = {10, 11, 9, 10, 12, 8, 10, 11, 9};
    // The 7 that belonged to the 1000 is gone and the others keep their order. Moving values
    // without their weights would silently shift the weighted mean.
    const float want_w[] = {1, 2, 3, 4, 5, 6, 8, 9, 10};
    for (size_t i = 0; i < kept; i++) {
        EXPECT_EQ(values[i], want_v[i]) << i;
        EXPECT_EQ(weights[i], want_w[i]) << i;
    }
}

TEST(StackCombine, BadArgumentsGiveZero)
{
    float v[3] = {1, 2, 3}, s[3];
    const STACK_REJECT r = {STACK_REJECT_SIGMA, 3, 3, 0, 0};
    // Starts nonzero, so the check below proves that the count is reset on bad arguments.
    size_t kept = 5;
    EXPECT_EQ(stack_combine(nullptr, nullptr, 3, &r, s, &kept), 0.0f);
    EXPECT_EQ(kept, 0u);
    EXPECT_EQ(stack_combine(v, nullptr, 3, nullptr, s, &kept), 0.0f);
    EXPECT_EQ(stack_combine(v, nullptr, 3, &r, nullptr, &kept), 0.0f);
    EXPECT_EQ(stack_combine(v, nullptr, 0, &r, s, &kept), 0.0f);
}

TEST(StackMedian, UpperMedianOfEveryOrder)
{
    // The upper median is entry n / 2 of the sorted values, counted from 0: 1, 2, 3, 4 gives entry
    // 2, which is 3.
    struct {
        std::vector<float> v;
        float want;
    } cases[] = {{{4, 1, 3, 2}, 3}, {{5}, 5}, {{2, 2, 2, 1, 1}, 2}, {{9, 8, 7, 6, 5, 4, 3}, 6}, {{1, 1}, 1}};
    for (auto &c : cases)
        EXPECT_EQ(stack_median(c.v.data(), c.v.size()), c.want);
    // Against a sort, on many shuffled stacks with repeats.
    unsigned seed = 7;
    for (int round = 0; round < 300; round++) {
        // Lengths run from 1 to 37, and 300 rounds visit each of them at least 8 times, odd and
        // even alike.
        const size_t n = 1 + round % 37;
        std::vector<float> v(n);
        for (auto &x : v)
            x = (float)((seed = seed * 1103515245u + 12345u) >> 16 & 15);
        // The copy is taken before the median call, which may reorder the values it is given.
        std::vector<float> sorted = v;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(stack_median(v.data(), n), sorted[n / 2]) << n;
    }
}

TEST(StackKeepWithin, StableAndNeverKeepsNaN)
{
    // Both limits belong to the range: 1 and 5 stay while 7 and the NaN go.
    std::vector<float> v = {5, NAN, 1, 7, 2, 3};
    std::vector<float> w = {0, 1, 2, 3, 4, 5};
    ASSERT_EQ(keep_within(v.data(), w.data(), v.size(), 1.0, 5.0), 4u);
    EXPECT_EQ(v[0], 5);
    EXPECT_EQ(v[1], 1);
    EXPECT_EQ(v[2], 2);
    EXPECT_EQ(v[3], 3);
    // Each weight is its original index, so the 2 here shows that the weight travelled with the
    // value 1.
    EXPECT_EQ(w[1], 2);
    // All within, or fewer than 3 within: nothing changes.
    std::vector<float> all = {1, 2, 3};
    EXPECT_EQ(keep_within(all.data(), nullptr, 3, 0.0, 9.0), 3u);
    // Just 1 and 2 lie within 0..9, fewer than three, so nothing is removed and the count stays 4.
    std::vector<float> few = {1, 2, 30, 40};
    EXPECT_EQ(keep_within(few.data(), nullptr, 4, 0.0, 9.0), 4u);
    EXPECT_EQ(few[2], 30);
    std::vector<float> nans = {NAN, NAN, NAN, 1};
    EXPECT_EQ(keep_within(nans.data(), nullptr, 4, -1e30, 1e30), 4u);
}

// Stacks of many shapes: raw counts with hits, few distinct values (ties),
// fractions around zero, a flat stack, and several hits that need passes.
std::vector<float> oracle_stack(int kind, size_t n, unsigned &seed)
{
    std::vector<float> v(n);
    for (size_t k = 0; k < n; k++) {
        // The seed is the caller's and moves on with each value, so successive stacks differ while
        // a run can be repeated exactly.
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short cycles, so they are dropped.
        const unsigned h = seed >> 8;
        switch (kind) {
        case 0: v[k] = (float)(512 + h % 16 + (h % 29 == 0 ? 60000 : 0)); break;
        case 1: v[k] = (float)(h % 3); break;
        // The cast to int comes before the subtraction; in unsigned arithmetic a value below 1000
        // would wrap to a huge one. The results span about -1.29 to 1.29.
        case 2: v[k] = (float)((int)(h % 2001) - 1000) / 777.0f; break;
        case 3: v[k] = 700.0f; break;
        // The hits grow with k: 340 more at k = 1, 500 at 5, 660 at 9. The large ones widen the
        // spread and hide the smaller ones until a pass has removed them.
        default: v[k] = (float)(100 + h % 5 + (k % 4 == 1 ? 300 + k * 40 : 0)); break;
        }
    }
    return v;
}

TEST(StackCombine, SortedAndFourAtOnceGiveTheSelectionsBits)
{
    using namespace combine_oracle;
    // Unequal and tight kappas are included so that a swapped low and high limit, or a pass too
    // few, shows up.
    const STACK_REJECT methods[] = {{STACK_REJECT_WINSOR, 3.0f, 3.0f, 0, 0},
                                    {STACK_REJECT_SIGMA, 3.0f, 3.0f, 0, 0},
                                    {STACK_REJECT_WINSOR, 1.0f, 1.5f, 0, 0},
                                    {STACK_REJECT_SIGMA, 1.0f, 1.0f, 0, 0}};
    unsigned seed = 11;
    for (const STACK_REJECT &r : methods)
        for (size_t n : {1, 2, 3, 4, 5, 8, 13, 20, 21, 47, 48, 49, 64})
            for (int kind = 0; kind < 5; kind++)
                for (int round = 0; round < 40; round++) {
                    SCOPED_TRACE(testing::Message() << "method " << r.method << " kappa " << r.kappa_low << " n " << n
                                                    << " kind " << kind << " round " << round);
                    // The four stacks are interleaved, value k of lane l at k * 4 + l. Four at
                    // once needs 8 * n floats of scratch, a single stack n.
                    std::vector<float> lanes(4 * n), scratch(8 * n), apart(n), one_scratch(n);
                    float want[4], four[4];
                    for (int l = 0; l < 4; l++) {
                        const std::vector<float> v = oracle_stack(kind, n, seed);
                        size_t want_kept = 0, kept = 0;
                        want[l] = oracle_combine(v, r, &want_kept);
                        for (size_t k = 0; k < n; k++)
                            lanes[k * 4 + l] = v[k];
                        // The single combine works in place, so it gets its own copy and `v` stays
                        // as the oracle saw it.
                        apart = v;
                        const float got = stack_combine(apart.data(), nullptr, n, &r, one_scratch.data(), &kept);
                        // Bits are compared, not values within a tolerance: the faster paths have
                        // to add in an order that rounds the same way as the oracle.
                        ASSERT_TRUE(same_bits(got, want[l])) << got << " against " << want[l];
                        ASSERT_EQ(kept, want_kept);
                    }
                    // Runs after all four lanes are filled and is held to the same oracle results
                    // as the single calls.
                    stack_combine_four(lanes.data(), n, &r, scratch.data(), four);
                    for (int l = 0; l < 4; l++)
                        ASSERT_TRUE(same_bits(four[l], want[l])) << "lane " << l << ": " << four[l] << " against "
                                                                << want[l];
                }
}

TEST(StackCombine, FourAtOnceTakesTheOtherMethodsAndNaNOneByOne)
{
    const STACK_REJECT linear = {STACK_REJECT_LINEAR, 3.0f, 3.0f, 0, 0};
    const STACK_REJECT percent = {STACK_REJECT_PERCENTILE, 0, 0, 0.2f, 0.1f};
    const STACK_REJECT winsor = {STACK_REJECT_WINSOR, 3.0f, 3.0f, 0, 0};
    std::vector<float> lanes(4 * 6), scratch(8 * 6);
    // Base values lie in 10..14. The fourth value gains 90 * l, so lane 0 has no outlier and lanes
    // 1 to 3 have growing ones.
    for (size_t k = 0; k < 6; k++)
        for (int l = 0; l < 4; l++)
            lanes[k * 4 + l] = (float)(10 + (k * 7 + (size_t)l) % 5) + (k == 3 ? 90.0f * (float)l : 0.0f);
    // The NaN sits in lane 1 alone, so the comparison also shows that it does not leak into its
    // neighbours.
    lanes[2 * 4 + 1] = NAN;
    for (const STACK_REJECT *r : {&linear, &percent, &winsor}) {
        float four[4];
        stack_combine_four(lanes.data(), 6, r, scratch.data(), four);
        for (int l = 0; l < 4; l++) {
            std::vector<float> v(6), s(6);
            for (size_t k = 0; k < 6; k++)
                v[k] = lanes[k * 4 + l];
            const float one = stack_combine(v.data(), nullptr, 6, r, s.data(), nullptr);
            // Two NaNs may carry different bits and never compare equal, so a pair of them is
            // accepted separately.
            EXPECT_TRUE(combine_oracle::same_bits(four[l], one) || (std::isnan(four[l]) && std::isnan(one)))
                << "method " << r->method << " lane " << l;
        }
    }
    // The ones show that null input makes the call write zeros rather than return early and leave
    // the output as it was.
    float zero[4] = {1, 1, 1, 1};
    stack_combine_four(nullptr, 6, &winsor, scratch.data(), zero);
    EXPECT_EQ(zero[0] + zero[1] + zero[2] + zero[3], 0.0f);
}

} // namespace

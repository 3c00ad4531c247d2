// The stacking measures on the device against plain references of what
// they compute, written here from their definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "accel/accel.h"
#include "device_needs.h"
#include "stack/stack_match.h"
#include "stack/stack_source.h"

namespace {

// Checks the device's frame combining, plane grading and shift correlation against serial
// references, then a whole match search against the processor's own answer. combine_reference()
// turns one position's codes into a Kept, thins it by the chosen rejection method and averages
// what is left; grade_reference() and ncc_reference() stand alone. The device calls run first in
// each comparison, except in the last test, where the processor has to answer before NEED_DEVICE()
// starts the device. CombineSettings is handed to accel_stack_combine() by address, so the order
// and types of its fields must stay as that call reads them.
struct CombineSettings {
    // 0 rejects nothing, 1 clips around the median by the deviation, 2 does so with a deviation
    // taken from clamped values, 3 clips around a line fitted to the sorted values, and 4 clips
    // once at fractions of the median.
    int32_t method;
    float klo, khi, plo, phi, code_scale, code_offset;
};

// Parallel arrays: v[i] and w[i] belong together, so whatever moves or drops a value must do the
// same to its weight.
struct Kept {
    std::vector<float> v, w;
};

// Works on a copy, because nth_element reorders and would part values from weights. An even count
// gives the upper of the two middle values: 3 for {1, 2, 3, 4}. The input must not be empty.
float median_of(const std::vector<float> &v)
{
    std::vector<float> c = v;
    std::nth_element(c.begin(), c.begin() + c.size() / 2, c.end());
    return c[c.size() / 2];
}

// Divides by the count, not by one less: {1, 3} gives 1.
double deviation_of(const std::vector<float> &v)
{
    double sum = 0, sq = 0;
    for (float x : v)
        sum += x;
    const double mean = sum / v.size();
    for (float x : v)
        sq += (x - mean) * (x - mean);
    return std::sqrt(sq / v.size());
}

// Keeps the values within [lo, hi] unless all are, or fewer than three would stay.
bool keep_within(Kept &k, double lo, double hi)
{
    Kept in;
    for (size_t i = 0; i < k.v.size(); i++)
        if (k.v[i] >= lo && k.v[i] <= hi) {
            in.v.push_back(k.v[i]);
            in.w.push_back(k.w[i]);
        }
    // False tells the caller's loop to stop, and k is then untouched: of four values with two
    // outside the limits, all four stay.
    if (in.v.size() == k.v.size() || in.v.size() < 3)
        return false;
    k = in;
    return true;
}

float combine_reference(const std::vector<uint16_t> &codes, const std::vector<float> &weights,
                        const CombineSettings &s)
{
    Kept k;
    // Code 0 marks a frame without a value here. With a scale of 54,612.5 and an offset of 0.1,
    // code 30000 becomes about 0.449, and low codes such as 3000 become negative.
    for (size_t f = 0; f < codes.size(); f++)
        if (codes[f]) {
            k.v.push_back((float)((double)codes[f] / (double)s.code_scale) - s.code_offset);
            k.w.push_back(weights[f]);
        }
    if (k.v.empty())
        return NAN;
    // At most ten rounds, each measuring afresh what the last one left. With fewer than three
    // values no round runs at all.
    for (int round = 0; s.method <= 3 && round < 10 && k.v.size() >= 3; round++) {
        if (s.method == 3) {
            // Shell sort with gaps 1, 4, 13, ...: equal values with different
            // weights end where that sort puts them.
            const int n = (int)k.v.size();
            // For nine values the gaps are 4 and then 1; (1 - 1) / 3 = 0 ends the loop.
            int gap = 1;
            while (gap * 3 + 1 < n)
                gap = gap * 3 + 1;
            for (; gap >= 1; gap = (gap - 1) / 3)
                for (int i = gap; i < n; i++) {
                    const float v = k.v[i], wt = k.w[i];
                    int j = i;
                    for (; j >= gap && k.v[j - gap] > v; j -= gap) {
                        k.v[j] = k.v[j - gap];
                        k.w[j] = k.w[j - gap];
                    }
                    k.v[j] = v;
                    k.w[j] = wt;
                }
            const double m = k.v.size();
            // Sums for a least-squares line through the sorted values against their index: b is
            // the slope and a the value at index 0.
            double si = 0, sii = 0, sv = 0, siv = 0;
            for (size_t i = 0; i < k.v.size(); i++) {
                si += i;
                sii += (double)i * i;
                sv += k.v[i];
                siv += i * (double)k.v[i];
            }
            const double den = m * sii - si * si;
            if (den <= 0)
                break;
            const double b = (m * siv - si * sv) / den, a = (sv - b * si) / m;
            // Here sigma is the mean absolute distance from the line, not a standard deviation.
            // Zero means a perfect fit with nothing to reject.
            double sigma = 0;
            for (size_t i = 0; i < k.v.size(); i++)
                sigma += std::fabs(a + b * i - k.v[i]);
            sigma /= m;
            if (sigma <= 0)
                break;
            Kept in;
            for (size_t i = 0; i < k.v.size(); i++) {
                const double fit = a + b * i;
                // klo limits how far a value may lie below the line and khi how far above it.
                if (fit - k.v[i] <= s.klo * sigma && k.v[i] - fit <= s.khi * sigma) {
                    in.v.push_back(k.v[i]);
                    in.w.push_back(k.w[i]);
                }
            }
            if (in.v.size() == k.v.size() || in.v.size() < 3)
                break;
            k = in;
            continue;
        }
        if (s.method == 0)
            break;
        const float med = median_of(k.v);
        double sigma = deviation_of(k.v);
        // Each pass clamps the untouched values to 1.5 sigma around the median and takes a new
        // sigma from the result, until it changes by no more than 0.05 percent. The clamped copy
        // serves the estimate only; rejection and averaging use the real values.
        if (s.method == 2)
            for (int it = 0; it < 10; it++) {
                std::vector<float> c;
                for (float x : k.v)
                    c.push_back((float)std::clamp((double)x, med - 1.5 * sigma, med + 1.5 * sigma));
                const double next = 1.134 * deviation_of(c);
                const bool settled = std::fabs(next - sigma) <= 0.0005 * sigma;
                sigma = next;
                if (settled)
                    break;
            }
        // With median 0.45, sigma 0.02 and kappas 2.0 and 2.5, values from 0.41 to 0.50 stay. A
        // sigma of zero means all values are equal.
        if (sigma <= 0 || !keep_within(k, med - s.klo * sigma, med + s.khi * sigma))
            break;
    }
    if (s.method == 4 && k.v.size() >= 3) {
        // A median of 0.5 with fractions 0.2 and 0.3 keeps 0.4 to 0.65. The absolute value keeps
        // the lower limit below the upper one when the median is negative.
        const float med = median_of(k.v);
        keep_within(k, med - s.plo * std::fabs((double)med), med + s.phi * std::fabs((double)med));
    }
    double sw = 0, swv = 0, sv = 0;
    for (size_t i = 0; i < k.v.size(); i++) {
        sw += k.w[i];
        swv += (double)k.w[i] * k.v[i];
        sv += k.v[i];
    }
    // When the weights sum to zero a weighted mean would divide by zero, so the plain mean is
    // taken.
    return sw > 0 ? (float)(swv / sw) : (float)(sv / k.v.size());
}

// Averages f x f blocks, smooths them with a 3 x 3 box in two passes, and divides the mean squared
// Sobel gradient by the squared mean. Doubling the brightness multiplies both by four, so the
// grade does not change. Columns and rows that do not fill a block are left out.
double grade_reference(const std::vector<float> &plane, uint32_t w, uint32_t h, uint32_t f)
{
    const uint32_t ow = w / f, oh = h / f;
    std::vector<float> r((size_t)ow * oh), t(r.size());
    for (uint32_t y = 0; y < oh; y++)
        for (uint32_t x = 0; x < ow; x++) {
            double sum = 0;
            for (uint32_t dy = 0; dy < f; dy++)
                for (uint32_t dx = 0; dx < f; dx++)
                    sum += plane[(size_t)(y * f + dy) * w + x * f + dx];
            r[(size_t)y * ow + x] = (float)(sum / (f * f));
        }
    // Coordinates past an edge read the nearest edge pixel, so border pixels need no special case.
    auto at = [&](const std::vector<float> &p, int x, int y) {
        return (double)p[(size_t)std::clamp(y, 0, (int)oh - 1) * ow + std::clamp(x, 0, (int)ow - 1)];
    };
    for (int y = 0; y < (int)oh; y++)
        for (int x = 0; x < (int)ow; x++)
            t[(size_t)y * ow + x] = (float)((at(r, x - 1, y) + at(r, x, y) + at(r, x + 1, y)) / 3);
    for (int y = 0; y < (int)oh; y++)
        for (int x = 0; x < (int)ow; x++)
            r[(size_t)y * ow + x] = (float)((at(t, x, y - 1) + at(t, x, y) + at(t, x, y + 1)) / 3);
    double v = 0, total = 0;
    for (int y = 0; y < (int)oh; y++)
        for (int x = 0; x < (int)ow; x++) {
            const double gx = (at(r, x + 1, y - 1) + 2 * at(r, x + 1, y) + at(r, x + 1, y + 1)) -
                              (at(r, x - 1, y - 1) + 2 * at(r, x - 1, y) + at(r, x - 1, y + 1));
            const double gy = (at(r, x - 1, y + 1) + 2 * at(r, x, y + 1) + at(r, x + 1, y + 1)) -
                              (at(r, x - 1, y - 1) + 2 * at(r, x, y - 1) + at(r, x + 1, y - 1));
            v += at(r, x, y);
            total += gx * gx + gy * gy;
        }
    const double m = (double)ow * oh, mean = v / m;
    // A black plane has no mean to divide by and grades 0.
    return mean > 1e-12 ? std::max(total / m, 0.0) / (mean * mean) : 0.0;
}

// win is larger than ref by radius on every side, and the shifts come out row by row: with radius
// 2, entry 8 is ox = 3, oy = 1.
std::vector<double> ncc_reference(const std::vector<float> &ref, const std::vector<float> &win, uint32_t w,
                                  uint32_t h, uint32_t radius)
{
    const uint32_t side = 2 * radius + 1, ww = w + 2 * radius;
    std::vector<double> out;
    for (uint32_t s = 0; s < side * side; s++) {
        const uint32_t ox = s % side, oy = s / side;
        double sa = 0, sc = 0, saa = 0, scc = 0, sac = 0;
        for (uint32_t j = 0; j < h; j++)
            for (uint32_t i = 0; i < w; i++) {
                const double a = ref[(size_t)j * w + i], c = win[(size_t)(j + oy) * ww + i + ox];
                sa += a;
                sc += c;
                saa += a * a;
                scc += c * c;
                sac += a * c;
            }
        // The variances are differences of large sums, so a flat patch can leave a little rounding
        // noise. Comparing with the sum of squares turns such patches into 0 instead of dividing
        // by that noise.
        const double m = (double)w * h, va = saa - sa * sa / m, vc = scc - sc * sc / m;
        out.push_back(va <= (saa + 1e-30) * 1e-12 || vc <= (scc + 1e-30) * 1e-12 ? 0.0
                                                                                : (sac - sa * sc / m) / std::sqrt(va * vc));
    }
    return out;
}

TEST(AccelDevice, StackMeasuresMatchTheirReference)
{
    NEED_DEVICE();
    // Frames of codes around one level with outliers; some positions have no
    // value, some exactly two.
    const uint32_t frames = 9, len = 4000;
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(30000.0f, 900.0f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<uint16_t> strip((size_t)frames * len);
    for (uint32_t p = 0; p < len; p++)
        for (uint32_t f = 0; f < frames; f++) {
            float code = noise(rng);
            if (unit(rng) < 0.08f)
                code = unit(rng) < 0.5f ? 60000.0f : 3000.0f;
            if (p % 97 == 0 || (p % 89 == 0 && f >= 2) || unit(rng) < 0.05f)
                code = 0.0f;
            // Frames lie one after another, so position p of frame f is at f * len + p.
            strip[(size_t)f * len + p] = (uint16_t)code;
        }
    std::vector<float> weights(frames), zero(frames, 0.0f);
    for (float &w : weights)
        w = 0.5f + unit(rng);
    struct Case {
        CombineSettings s;
        bool zero_weights;
    } const cases[] = {
        {{1, 2.0f, 2.5f, 0, 0, 65535.0f / 1.2f, 0.1f}, false},
        {{2, 2.0f, 2.0f, 0, 0, 65535.0f / 1.2f, 0.1f}, false},
        {{3, 1.5f, 1.5f, 0, 0, 65535.0f / 1.2f, 0.1f}, false},
        {{4, 0, 0, 0.2f, 0.3f, 65535.0f / 1.2f, 0.1f}, false},
        {{1, 2.0f, 2.0f, 0, 0, 65535.0f, 0.0f}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("method " + std::to_string(c.s.method) + (c.zero_weights ? " without weights" : ""));
        const std::vector<float> &w = c.zero_weights ? zero : weights;
        // No combined value can be as low as -7, so a position the device never wrote counts as
        // bad.
        std::vector<float> got(len, -7.0f);
        ASSERT_EQ(accel_stack_combine(strip.data(), frames, len, w.data(), &c.s, got.data()), 0);
        int bad = 0, nan = 0;
        for (uint32_t p = 0; p < len; p++) {
            std::vector<uint16_t> codes(frames);
            for (uint32_t f = 0; f < frames; f++)
                codes[f] = strip[(size_t)f * len + p];
            const float want = combine_reference(codes, w, c.s);
            if (std::isnan(want)) {
                nan++;
                bad += !std::isnan(got[p]);
            } else {
                // Written as a negated <= so that a NaN from the device counts as bad; a plain >
                // would let it through.
                bad += !(std::fabs(got[p] - want) <= 1e-5f);
            }
        }
        EXPECT_EQ(bad, 0);
        // Positions 0, 97, ... 3977 are empty: (4000 + 96) / 97 = 42.
        EXPECT_EQ(nan, (int)((len + 96) / 97)); // only where no frame has a value
    }
    // Two values: nothing is removed, whatever the kappas.
    const uint16_t two[2 * 256] = {};
    std::vector<uint16_t> pair(two, two + 512);
    for (int p = 0; p < 256; p++) {
        pair[p] = 1000;
        pair[256 + p] = 50000;
    }
    const float pair_weights[2] = {1.0f, 3.0f};
    for (int32_t method = 1; method <= 4; method++) {
        const CombineSettings s{method, 0.1f, 0.1f, 0.01f, 0.01f, 1.0f, 0.0f};
        std::vector<float> got(256);
        ASSERT_EQ(accel_stack_combine(pair.data(), 2, 256, pair_weights, &s, got.data()), 0);
        // The tight limits would cut both values if rejection ran; instead the weighted mean (1000
        // + 150000) / 4 = 37750 must come out.
        EXPECT_FLOAT_EQ(got[17], (1000.0f + 3 * 50000.0f) / 4) << method;
    }
    const CombineSettings plain{0, 2, 2, 0, 0, 1, 0};
    std::vector<float> out(len);
    // Method 0 is not taken by the device call, which answers -1.
    EXPECT_EQ(accel_stack_combine(strip.data(), frames, len, weights.data(), &plain, out.data()), -1);

    // Grade: a constant plane has no gradient; random planes as the reference.
    std::vector<float> plane(301 * 203);
    for (float &v : plane)
        v = 0.2f + unit(rng);
    // Factor 2 leaves one column and one row over, and factor 3 one column and two rows, so the
    // trimming is tested as well.
    for (uint32_t factor : {1u, 2u, 3u}) {
        double got = -1;
        ASSERT_EQ(accel_stack_grade(plane.data(), 301, 203, factor, &got), 0);
        EXPECT_NEAR(got, grade_reference(plane, 301, 203, factor), 1e-9 * got) << factor;
    }
    // The flat plane has a mean but no gradient, while the dark one reaches the case without a
    // mean.
    std::vector<float> flat(plane.size(), 0.37f), dark(plane.size(), 0.0f);
    double grade = -1;
    ASSERT_EQ(accel_stack_grade(flat.data(), 301, 203, 2, &grade), 0);
    EXPECT_EQ(grade, 0.0);
    ASSERT_EQ(accel_stack_grade(dark.data(), 301, 203, 2, &grade), 0);
    EXPECT_EQ(grade, 0.0);
    // A factor larger than both sides leaves no block to grade.
    EXPECT_EQ(accel_stack_grade(plane.data(), 301, 203, 302, &grade), -1);

    // Correlation: too small a job declines; one just large enough runs.
    const uint32_t radius = 2;
    // 209 is 205 plus a radius of 2 on both sides.
    std::vector<float> ref(205 * 205), win(209 * 209);
    for (float &v : win)
        v = unit(rng);
    for (uint32_t y = 0; y < 205; y++)
        for (uint32_t x = 0; x < 205; x++)
            ref[y * 205 + x] = win[(y + 1) * 209 + x + 3] * 0.8f + 0.1f * unit(rng);
    std::vector<double> ncc(25, -9.0);
    // 200 x 200 pixels x 25 shifts is exactly 1,000,000 products and is declined, leaving ncc as
    // it was; 205 x 205 x 25 = 1,050,625 runs.
    EXPECT_EQ(accel_stack_ncc(ref.data(), win.data(), 200, 200, radius, ncc.data()), -1);
    EXPECT_EQ(ncc[0], -9.0);
    ASSERT_EQ(accel_stack_ncc(ref.data(), win.data(), 205, 205, radius, ncc.data()), 0);
    const std::vector<double> want = ncc_reference(ref, win, 205, 205, radius);
    for (int s = 0; s < 25; s++)
        EXPECT_NEAR(ncc[s], want[s], 1e-9) << s;
    // The reference starts at column 3, row 1 of the window, hence entry 1 * 5 + 3. Its factor of
    // 0.8 does not lower the correlation; only the added noise does.
    EXPECT_GT(ncc[1 * 5 + 3], 0.9); // the shift the reference was cut at
}

} // namespace

namespace {

// A smooth texture whose content moves by (-ox, -oy), so every shift is unique.
STACK_PLANE *texture(unsigned w, unsigned h, double ox, double oy)
{
    // Null passes through to the caller when no plane could be made; the loop condition tests p
    // before any write.
    STACK_PLANE *p = stack_plane_new(w, h);
    for (unsigned y = 0; p && y < h; y++)
        for (unsigned x = 0; x < w; x++) {
            const double X = x + ox, Y = y + oy;
            p->v[(size_t)y * w + x] =
                (float)(0.5 + 0.1 * sin(X * 0.21 + Y * 0.07) + 0.1 * cos(X * 0.05 - Y * 0.17) +
                        0.15 * sin(X * 0.013 + Y * 0.029) + 0.15 * cos(X * 0.031 - Y * 0.011));
        }
    return p;
}

} // namespace

// A window large enough that the full-size search passes a million products
// goes to the device and must find what the processor finds.
TEST(AccelDevice, LargeMatchesOffloadWithTheProcessorsAnswer)
{
    // A feature at (X, Y) in a appears at (X + 23, Y - 17) in b, which is the shift expected
    // below.
    STACK_PLANE *a = texture(600, 400, 0, 0), *b = texture(600, 400, -23, 17);
    ASSERT_TRUE(a && b);
    STACK_PYRAMID *pa = stack_pyramid_new(a, 4), *pb = stack_pyramid_new(b, 4);
    ASSERT_TRUE(pa && pb);
    const STACK_RECT rect = {100, 80, 256, 192}; // 25 candidates x 49,152 pixels at full size
    float cpu[3], device[3];
    // Leaves the device out for the first search. NEED_DEVICE() has to come after it, or both
    // searches would use the same backend.
    accel_init(1, 0);
    ASSERT_EQ(stack_match(pa, pb, &rect, 40, cpu, 0, 0), 0);
    EXPECT_NEAR(cpu[0], 23.0f, 0.05f);
    EXPECT_NEAR(cpu[1], -17.0f, 0.05f);
    NEED_DEVICE();
    ASSERT_EQ(stack_match(pa, pb, &rect, 40, device, 0, 0), 0);
    // The shift must agree to the last bit, while the third result may differ by 1e-6.
    EXPECT_EQ(device[0], cpu[0]);
    EXPECT_EQ(device[1], cpu[1]);
    EXPECT_NEAR(device[2], cpu[2], 1e-6);
    stack_pyramid_free(&pa);
    stack_pyramid_free(&pb);
    stack_plane_free(&a);
    stack_plane_free(&b);
}

// The per-value combine written plainly, step by step as a selection on a
// copy per pass: the yardstick for the faster paths, which must give the
// same bits.
#pragma once

#include <cmath>
#include <cstring>
#include <vector>

#include "stack/stack_combine.h"

namespace combine_oracle {

inline double oracle_median(const float *values, size_t n)
{
    std::vector<float> copy(values, values + n);
    return stack_median(copy.data(), n);
}

inline double oracle_deviation(const float *values, size_t n, double shift)
{
    double sum = 0.0, sq = 0.0;
    for (size_t i = 0; i < n; i++) {
        const double d = values[i] - shift;
        sum += d;
        sq += d * d;
    }
    const double mean = sum / (double)n, var = sq / (double)n - mean * mean;
    return var > 0.0 ? sqrt(var) : var == var ? 0.0 : var;
}

// One sigma (winsor false) or Winsorized pass; the new count.
inline size_t oracle_pass(float *values, float *weights, size_t n, const STACK_REJECT &r, bool winsor)
{
    const double m = oracle_median(values, n);
    double sigma = oracle_deviation(values, n, m);
    if (!(sigma > 0.0))
        return n;
    if (winsor) {
        double next = sigma;
        for (int i = 0; i < 10; i++) {
            const float lo = (float)(m - 1.5 * sigma), hi = (float)(m + 1.5 * sigma);
            double sum = 0.0, sq = 0.0;
            for (size_t k = 0; k < n; k++) {
                const double d = (double)(values[k] < lo ? lo : values[k] > hi ? hi : values[k]) - m;
                sum += d;
                sq += d * d;
            }
            const double mean = sum / (double)n, var = sq / (double)n - mean * mean;
            next = 1.134 * (var > 0.0 ? sqrt(var) : 0.0);
            if (fabs(next - sigma) <= 0.0005 * sigma)
                break;
            sigma = next;
        }
        if (!(next > 0.0))
            return n;
        sigma = next;
    }
    return keep_within(values, weights, n, m - r.kappa_low * sigma, m + r.kappa_high * sigma);
}

// stack_combine for the sigma and Winsorized methods (others: the plain mean).
inline float oracle_combine(std::vector<float> values, const STACK_REJECT &r, size_t *kept = nullptr)
{
    size_t n = values.size();
    if (n >= 3 && (r.method == STACK_REJECT_SIGMA || r.method == STACK_REJECT_WINSOR))
        for (int pass = 0; pass < 10; pass++) {
            const size_t left = oracle_pass(values.data(), nullptr, n, r, r.method == STACK_REJECT_WINSOR);
            if (left == n)
                break;
            n = left;
        }
    if (kept)
        *kept = n;
    double sum = 0.0;
    for (size_t i = 0; i < n; i++)
        sum += values[i];
    return (float)(sum / (double)n);
}

inline bool same_bits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace combine_oracle

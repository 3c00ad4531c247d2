/* Rejection runs once per output value, so every step works in the caller's
   arrays: the median is a selection in place and rejection compacts. */
#include "stack/stack_combine.h"

#include <math.h>
#include <string.h>

namespace {

const int max_passes = 10;

inline void swap_at(float *values, float *weights, size_t a, size_t b)
{
    float t = values[a];
    values[a] = values[b];
    values[b] = t;
    if (weights) {
        t = weights[a];
        weights[a] = weights[b];
        weights[b] = t;
    }
}

/* Population deviation, accumulated in double in one pass around a shift
   near the values (so the squares do not cancel). */
double deviation(const float *values, size_t n, double shift)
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

double median_of_copy(const float *values, size_t n, float *scratch)
{
    memcpy(scratch, values, n * sizeof *scratch);
    return stack_median(scratch, n);
}

size_t sigma_pass(float *values, float *weights, size_t n, const STACK_REJECT *r, float *scratch)
{
    const double m = median_of_copy(values, n, scratch);
    const double sigma = deviation(values, n, m);
    if (!(sigma > 0.0))
        return n;
    return keep_within(values, weights, n, m - r->kappa_low * sigma, m + r->kappa_high * sigma);
}

/* The deviation of the values clamped to 1.5 deviations around the median,
   iterated, so that the outliers cannot widen it. */
size_t winsor_pass(float *values, float *weights, size_t n, const STACK_REJECT *r, float *scratch)
{
    const double m = median_of_copy(values, n, scratch);
    double sigma = deviation(values, n, m);
    if (!(sigma > 0.0))
        return n;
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
    return keep_within(values, weights, n, m - r->kappa_low * next, m + r->kappa_high * next);
}

/* Insertion sort: stacks are short and this needs no memory. */
void sort_values(float *values, float *weights, size_t n)
{
    for (size_t i = 1; i < n; i++)
        for (size_t j = i; j > 0 && values[j] < values[j - 1]; j--)
            swap_at(values, weights, j, j - 1);
}

size_t linear_pass(float *values, float *weights, size_t n, const STACK_REJECT *r)
{
    sort_values(values, weights, n);
    double si = 0.0, sii = 0.0, sv = 0.0, siv = 0.0;
    for (size_t i = 0; i < n; i++) {
        si += (double)i;
        sii += (double)i * (double)i;
        sv += values[i];
        siv += (double)i * values[i];
    }
    const double den = (double)n * sii - si * si;
    if (!(den > 0.0))
        return n;
    const double slope = ((double)n * siv - si * sv) / den;
    const double icpt = (sv - slope * si) / (double)n;
    double delta = 0.0;
    for (size_t i = 0; i < n; i++)
        delta += fabs(values[i] - (slope * (double)i + icpt));
    delta /= (double)n;
    if (!(delta > 0.0))
        return n;
    size_t pass = 0;
    for (size_t i = 0; i < n; i++) {
        const double fit = slope * (double)i + icpt;
        pass += fit - values[i] <= r->kappa_low * delta && values[i] - fit <= r->kappa_high * delta;
    }
    if (pass < 3 || pass == n)
        return n;
    size_t out = 0;
    for (size_t i = 0; i < n; i++) {
        const double fit = slope * (double)i + icpt;
        if (fit - values[i] <= r->kappa_low * delta && values[i] - fit <= r->kappa_high * delta) {
            values[out] = values[i];
            if (weights)
                weights[out] = weights[i];
            out++;
        }
    }
    return out;
}

float mean_of(const float *values, const float *weights, size_t n)
{
    double sum = 0.0;
    if (weights) {
        double wsum = 0.0;
        for (size_t i = 0; i < n; i++) {
            sum += (double)weights[i] * values[i];
            wsum += weights[i];
        }
        if (wsum > 0.0)
            return (float)(sum / wsum);
        sum = 0.0;
    }
    for (size_t i = 0; i < n; i++)
        sum += values[i];
    return (float)(sum / (double)n);
}

} // namespace

extern "C" float stack_median(float *values, size_t n)
{
    if (!values || n == 0)
        return 0.0f;
    const size_t k = n / 2;
    size_t lo = 0, hi = n - 1;
    while (lo < hi) {
        const float pivot = values[lo + (hi - lo) / 2];
        size_t i = lo, j = hi;
        while (i <= j) {
            while (values[i] < pivot)
                i++;
            while (values[j] > pivot)
                j--;
            if (i <= j) {
                swap_at(values, NULL, i, j);
                i++;
                if (j == 0)
                    break;
                j--;
            }
        }
        if (k <= j && j < hi)
            hi = j;
        else if (k >= i)
            lo = i;
        else
            break;
    }
    return values[k];
}

extern "C" size_t keep_within(float *values, float *weights, size_t n, double low, double high)
{
    if (!values)
        return n;
    size_t inside = 0;
    for (size_t i = 0; i < n; i++)
        inside += (double)values[i] >= low && (double)values[i] <= high;
    if (inside < 3 || inside == n)
        return n;
    size_t out = 0;
    for (size_t i = 0; i < n; i++) {
        if ((double)values[i] >= low && (double)values[i] <= high) {
            values[out] = values[i];
            if (weights)
                weights[out] = weights[i];
            out++;
        }
    }
    return out;
}

extern "C" float stack_combine(float *values, float *weights, size_t n, const STACK_REJECT *reject, float *scratch,
                               size_t *kept)
{
    if (kept)
        *kept = 0;
    if (!values || !reject || !scratch || n == 0)
        return 0.0f;
    const int method = n < 3 ? STACK_REJECT_NONE : reject->method;
    if (method == STACK_REJECT_PERCENTILE) {
        const double m = median_of_copy(values, n, scratch);
        n = keep_within(values, weights, n, m - fabs(m) * reject->percentile_low,
                        m + fabs(m) * reject->percentile_high);
    } else if (method >= STACK_REJECT_SIGMA && method <= STACK_REJECT_LINEAR) {
        for (int pass = 0; pass < max_passes; pass++) {
            size_t left = method == STACK_REJECT_SIGMA    ? sigma_pass(values, weights, n, reject, scratch)
                          : method == STACK_REJECT_WINSOR ? winsor_pass(values, weights, n, reject, scratch)
                                                          : linear_pass(values, weights, n, reject);
            if (left == n)
                break;
            n = left;
        }
    }
    if (kept)
        *kept = n;
    return mean_of(values, weights, n);
}

/* Rejection runs once per output value, so every step works in the caller's
   arrays: the median is a lookup in a sorted copy for short stacks, else a
   selection in place, and rejection compacts. */
#include "stack/stack_combine.h"

#include <math.h>
#include <string.h>

namespace {

// Caps the clipping and line-fit loops. A pass that goes on has dropped at least one value, so the
// loops would end anyway; the cap bounds the cost of long stacks.
const int max_passes = 10;

// A weight belongs to the value at its index, so both arrays move together; null weights are
// skipped.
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
    // The shift need not be the mean, since the mean of the differences is taken out here. For 1,
    // 2, 6 around 2 the differences are -1, 0, 4, so sum is 3, sq is 17, and var is 17/3 - 1 =
    // 4.67, the variance around the true mean 3.
    const double mean = sum / (double)n, var = sq / (double)n - mean * mean;
    // Rounding can push var just below zero, which counts as no spread. A var that is not a number
    // is returned as it is, and the callers' !(sigma > 0.0) then catches both cases.
    return var > 0.0 ? sqrt(var) : var == var ? 0.0 : var;
}

// The selection reorders what it works on, so it gets a copy; values stay in step with their
// weights.
double median_of_copy(const float *values, size_t n, float *scratch)
{
    memcpy(scratch, values, n * sizeof *scratch);
    return stack_median(scratch, n);
}

/* Up to this many values a sorted copy is cheaper than a selection per pass,
   and it stays sorted when rejection cuts it like the values. */
const size_t sorted_limit = 48;

/* Each value goes to its rank (ties by position), without branches; the
   caller makes sure no value is not a number. */
void rank_sort(const float *values, size_t n, float *sorted)
{
    // Counting earlier values with <= and later ones with < gives equal values different ranks, so
    // every slot is filled once: 2, 1, 2 get ranks 1, 0, 2. A value that is not a number would
    // compare false throughout, take rank 0 beside another value and leave a slot unwritten.
    for (size_t i = 0; i < n; i++) {
        const float v = values[i];
        size_t rank = 0;
        for (size_t j = 0; j < i; j++)
            rank += values[j] <= v;
        for (size_t j = i + 1; j < n; j++)
            rank += values[j] < v;
        sorted[rank] = v;
    }
}

// Only a NaN differs from itself; infinities pass. The loop has no early exit, in keeping with the
// branch-free sort it guards.
bool all_numbers(const float *values, size_t n)
{
    bool ok = true;
    for (size_t i = 0; i < n; i++)
        ok &= values[i] == values[i];
    return ok;
}

/* The range a sigma pass keeps around the median m; false: keep all. */
bool sigma_range(const float *values, size_t n, double m, const STACK_REJECT *r, double *low, double *high)
{
    const double sigma = deviation(values, n, m);
    // Written as a negation so that a NaN sigma ends the clipping just as a zero one does.
    if (!(sigma > 0.0))
        return false;
    *low = m - r->kappa_low * sigma;
    *high = m + r->kappa_high * sigma;
    return true;
}

/* The deviation of the values clamped to 1.5 deviations around the median,
   iterated, so that the outliers cannot widen it. */
bool winsor_range(const float *values, size_t n, double m, const STACK_REJECT *r, double *low, double *high)
{
    double sigma = deviation(values, n, m);
    if (!(sigma > 0.0))
        return false;
    double next = sigma;
    for (int i = 0; i < 10; i++) {
        // The bounds move with sigma in each round. For 1, 2, 3, 4, 100 around 3, sigma starts at
        // 39.0, so 100 is clamped to 61.5 and the first round brings sigma down to 26.8.
        const float lo = (float)(m - 1.5 * sigma), hi = (float)(m + 1.5 * sigma);
        double sum = 0.0, sq = 0.0;
        for (size_t k = 0; k < n; k++) {
            const double d = (double)(values[k] < lo ? lo : values[k] > hi ? hi : values[k]) - m;
            sum += d;
            sq += d * d;
        }
        const double mean = sum / (double)n, var = sq / (double)n - mean * mean;
        // Clamping pulls the deviation down, and the factor scales it up again.
        next = 1.134 * (var > 0.0 ? sqrt(var) : 0.0);
        // Settled once a round changes sigma by no more than 0.05 percent. The newest estimate is
        // in next, which is what the range below uses.
        if (fabs(next - sigma) <= 0.0005 * sigma)
            break;
        sigma = next;
    }
    if (!(next > 0.0))
        return false;
    *low = m - r->kappa_low * next;
    *high = m + r->kappa_high * next;
    return true;
}

/* Keeps the sorted copy in step with keep_within's cut of the values. */
void cut_sorted(float *sorted, size_t n, double low, double high)
{
    // Call it only after keep_within has really cut: there is no minimum of 3 here. The
    // comparisons must stay the same as in keep_within, or the two arrays would hold different
    // numbers of values and the next median lookup would be off.
    size_t out = 0;
    for (size_t i = 0; i < n; i++)
        if ((double)sorted[i] >= low && (double)sorted[i] <= high)
            sorted[out++] = sorted[i];
}

/* The sigma and Winsorized passes from `pass` on; with `sorted` scratch holds
   the values in order and is cut with them, so each median is a lookup. */
size_t clip_from(float *values, float *weights, size_t n, const STACK_REJECT *r, float *scratch, bool sorted,
                 int pass)
{
    for (; pass < max_passes; pass++) {
        // Index n / 2 of the sorted copy is the element stack_median would select. Without a
        // sorted copy, scratch is refilled from the surviving values in every pass.
        const double m = sorted ? scratch[n / 2] : median_of_copy(values, n, scratch);
        double low = 0.0, high = 0.0;
        const bool clip = r->method == STACK_REJECT_SIGMA ? sigma_range(values, n, m, r, &low, &high)
                                                          : winsor_range(values, n, m, r, &low, &high);
        if (!clip)
            break;
        const size_t left = keep_within(values, weights, n, low, high);
        // An unchanged count means that nothing lay outside or that fewer than 3 values would
        // remain; another pass would see the same values, so the loop ends.
        if (left == n)
            break;
        if (sorted)
            cut_sorted(scratch, n, low, high);
        n = left;
    }
    return n;
}

size_t clip_passes(float *values, float *weights, size_t n, const STACK_REJECT *r, float *scratch)
{
    // Values that are not numbers would break the ranking, so such stacks take the selection path
    // whatever their length.
    const bool sorted = n <= sorted_limit && all_numbers(values, n);
    if (sorted)
        rank_sort(values, n, scratch);
    return clip_from(values, weights, n, r, scratch, sorted, 0);
}

/* Insertion sort: stacks are short and this needs no memory. */
void sort_values(float *values, float *weights, size_t n)
{
    // The strict comparison keeps equal values in their order, and each weight travels with its
    // value.
    for (size_t i = 1; i < n; i++)
        for (size_t j = i; j > 0 && values[j] < values[j - 1]; j--)
            swap_at(values, weights, j, j - 1);
}

// Fits a least-squares line to the sorted values over their rank and drops those too far from it,
// in units of the mean absolute distance delta. For 1, 2, 3, 4, 100 the line is 20 i - 18 and
// delta is 22.8; with both kappas at 1.5 the limit is 34.2, so 4 and 100, each 38 off, go. The
// values stay sorted even when nothing is dropped.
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
    // The denominator is zero for a single value, which has no slope.
    if (!(den > 0.0))
        return n;
    const double slope = ((double)n * siv - si * sv) / den;
    const double icpt = (sv - slope * si) / (double)n;
    double delta = 0.0;
    for (size_t i = 0; i < n; i++)
        delta += fabs(values[i] - (slope * (double)i + icpt));
    delta /= (double)n;
    // A delta of zero means that the values already lie on the line; a NaN one also ends here.
    if (!(delta > 0.0))
        return n;
    // Survivors are counted before anything moves, so a cut that would leave fewer than 3 values
    // can still be refused with the set whole.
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
        // The same test as in the count above, so out ends equal to pass. As out never runs ahead
        // of i, no unread value is overwritten.
        if (fit - values[i] <= r->kappa_low * delta && values[i] - fit <= r->kappa_high * delta) {
            values[out] = values[i];
            if (weights)
                weights[out] = weights[i];
            out++;
        }
    }
    return out;
}

// Needs n above zero. When the weights do not add up to more than zero, the plain mean stands in,
// which avoids a division by zero.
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

/* Four stacks side by side, value k of stack l at lanes[k * 4 + l]: each
   stack's sums run in its own order, so the results are those of four calls,
   while the four chains of additions overlap. */
typedef float four_floats __attribute__((vector_size(16)));
// The type of a comparison between two four_floats: -1 in each lane where it holds, 0 elsewhere.
// Subtracting it therefore adds one to the rank.
typedef int four_ints __attribute__((vector_size(16)));

// The ranking of rank_sort on four lanes at once, with the same demand that no value is NaN. The
// output is not interleaved: stack l lies in order from sorted + l * n, so that it can serve
// clip_from as an ordinary scratch array.
void rank_sort_four(const float *lanes, size_t n, float *sorted)
{
    for (size_t i = 0; i < n; i++) {
        four_floats v;
        // Copied rather than read through a vector pointer, as lanes need not be aligned to 16
        // bytes.
        memcpy(&v, lanes + i * 4, sizeof v);
        four_ints rank = {0, 0, 0, 0};
        for (size_t j = 0; j < i; j++) {
            four_floats w;
            memcpy(&w, lanes + j * 4, sizeof w);
            rank -= w <= v;
        }
        for (size_t j = i + 1; j < n; j++) {
            four_floats w;
            memcpy(&w, lanes + j * 4, sizeof w);
            rank -= w < v;
        }
        for (int l = 0; l < 4; l++)
            sorted[(size_t)l * n + (size_t)rank[l]] = v[l];
    }
}

/* deviation() of each lane around its shift. */
void deviation_four(const float *lanes, size_t n, const double shift[4], double sigma[4])
{
    double sum[4] = {0, 0, 0, 0}, sq[4] = {0, 0, 0, 0};
    for (size_t k = 0; k < n; k++)
        for (int l = 0; l < 4; l++) {
            const double d = lanes[k * 4 + l] - shift[l];
            sum[l] += d;
            sq[l] += d * d;
        }
    for (int l = 0; l < 4; l++) {
        const double mean = sum[l] / (double)n, var = sq[l] / (double)n - mean * mean;
        sigma[l] = var > 0.0 ? sqrt(var) : var == var ? 0.0 : var;
    }
}

/* winsor_range() of each lane; clip[l] false where the lane keeps all. */
void winsor_four(const float *lanes, size_t n, const double m[4], const STACK_REJECT *r, bool clip[4],
                 double low[4], double high[4])
{
    double sigma[4], next[4];
    bool active[4];
    deviation_four(lanes, n, m, sigma);
    for (int l = 0; l < 4; l++) {
        // active says whether a lane still iterates, clip whether it has a usable range at all.
        active[l] = sigma[l] > 0.0;
        clip[l] = active[l];
        next[l] = sigma[l];
    }
    for (int i = 0; i < 10 && (active[0] || active[1] || active[2] || active[3]); i++) {
        float lo[4], hi[4];
        double sum[4] = {0, 0, 0, 0}, sq[4] = {0, 0, 0, 0};
        for (int l = 0; l < 4; l++) {
            lo[l] = (float)(m[l] - 1.5 * sigma[l]);
            hi[l] = (float)(m[l] + 1.5 * sigma[l]);
        }
        for (size_t k = 0; k < n; k++)
            for (int l = 0; l < 4; l++) {
                const float v = lanes[k * 4 + l];
                const float low_cut = v < lo[l] ? lo[l] : v;
                const double d = (double)(low_cut > hi[l] ? hi[l] : low_cut) - m[l];
                sum[l] += d;
                sq[l] += d * d;
            }
        for (int l = 0; l < 4; l++) {
            // A settled lane keeps its next. Its sums are still computed with the others, but
            // ignored, so it ends where winsor_range would have stopped.
            if (!active[l])
                continue;
            const double mean = sum[l] / (double)n, var = sq[l] / (double)n - mean * mean;
            next[l] = 1.134 * (var > 0.0 ? sqrt(var) : 0.0);
            if (fabs(next[l] - sigma[l]) <= 0.0005 * sigma[l])
                active[l] = false;
            else
                sigma[l] = next[l];
        }
    }
    for (int l = 0; l < 4; l++) {
        clip[l] = clip[l] && next[l] > 0.0;
        // Filled in for lanes with clip false too, where the limits mean nothing; the caller has
        // to test clip first.
        low[l] = m[l] - r->kappa_low * next[l];
        high[l] = m[l] + r->kappa_high * next[l];
    }
}

} // namespace

// Quickselect: partitions around the middle element and goes on only in the part holding rank k,
// so the array ends up partly ordered. An empty or null array gives 0.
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
                // j is unsigned and would wrap around below zero.
                if (j == 0)
                    break;
                j--;
            }
        }
        // Rank k lies in the left part, in the right part, or between j and i, where the values
        // equal the pivot and the search is done. In 5, 1, 4, 2 with k = 2, the pivot 1 leaves
        // ranks 1 to 3, and the pivot 4 then lands on rank 2.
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
    // Counting comes first so that a refused cut leaves both arrays untouched. A NaN value is
    // never inside, so it goes with any cut that is made.
    size_t inside = 0;
    for (size_t i = 0; i < n; i++)
        inside += (double)values[i] >= low && (double)values[i] <= high;
    if (inside < 3 || inside == n)
        return n;
    size_t out = 0;
    for (size_t i = 0; i < n; i++) {
        // Survivors close up in order. For 1, 2, 3, 4, 100 within 0 to 10 the result is 4, and the
        // slots past it hold leftovers that callers must not read.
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
    // No cut may leave fewer than 3 values, so shorter stacks go straight to the mean.
    const int method = n < 3 ? STACK_REJECT_NONE : reject->method;
    if (method == STACK_REJECT_PERCENTILE) {
        const double m = median_of_copy(values, n, scratch);
        // The magnitude keeps low below high for negative medians: with fractions 0.25 and 0.5, a
        // median of 100 keeps 75 to 150 and one of -100 keeps -125 to -50. This method makes a
        // single pass.
        n = keep_within(values, weights, n, m - fabs(m) * reject->percentile_low,
                        m + fabs(m) * reject->percentile_high);
    } else if (method == STACK_REJECT_SIGMA || method == STACK_REJECT_WINSOR) {
        n = clip_passes(values, weights, n, reject, scratch);
    } else if (method == STACK_REJECT_LINEAR) {
        for (int pass = 0; pass < max_passes; pass++) {
            const size_t left = linear_pass(values, weights, n, reject);
            if (left == n)
                break;
            n = left;
        }
    }
    if (kept)
        *kept = n;
    return mean_of(values, weights, n);
}

extern "C" void stack_combine_four(const float *lanes, size_t n, const STACK_REJECT *reject, float *scratch,
                                   float out[4])
{
    if (!lanes || !reject || !scratch || !out || n == 0) {
        if (out)
            out[0] = out[1] = out[2] = out[3] = 0.0f;
        return;
    }
    // The first 4 x n floats of scratch hold one stack pulled out of the lanes, the other 4 x n
    // the four sorted copies; this is where the 8 x n come from.
    float *apart = scratch, *sorted = scratch + 4 * n;
    const bool quick = n >= 3 && n <= sorted_limit &&
                       (reject->method == STACK_REJECT_SIGMA || reject->method == STACK_REJECT_WINSOR) &&
                       all_numbers(lanes, 4 * n);
    // All other cases go through stack_combine one stack at a time, with the sorted half as its
    // scratch.
    if (!quick) {
        for (int l = 0; l < 4; l++) {
            for (size_t k = 0; k < n; k++)
                apart[k] = lanes[k * 4 + l];
            out[l] = stack_combine(apart, NULL, n, reject, sorted, NULL);
        }
        return;
    }
    rank_sort_four(lanes, n, sorted);
    double m[4], low[4], high[4], sum[4] = {0, 0, 0, 0};
    bool clip[4];
    for (int l = 0; l < 4; l++)
        m[l] = sorted[(size_t)l * n + n / 2];
    if (reject->method == STACK_REJECT_WINSOR) {
        winsor_four(lanes, n, m, reject, clip, low, high);
    } else {
        double sigma[4];
        deviation_four(lanes, n, m, sigma);
        for (int l = 0; l < 4; l++) {
            clip[l] = sigma[l] > 0.0;
            low[l] = m[l] - reject->kappa_low * sigma[l];
            high[l] = m[l] + reject->kappa_high * sigma[l];
        }
    }
    size_t inside[4] = {0, 0, 0, 0};
    for (size_t k = 0; k < n; k++)
        for (int l = 0; l < 4; l++) {
            // Counts the survivors of the first pass and sums all values at once. A lane that
            // loses nothing then has its mean ready, added up in the same order as in mean_of.
            const double v = lanes[k * 4 + l];
            inside[l] += v >= low[l] && v <= high[l];
            sum[l] += lanes[k * 4 + l];
        }
    for (int l = 0; l < 4; l++) {
        // The rule of keep_within: with no range, too few survivors or nothing outside, the lane
        // keeps all its values.
        if (!clip[l] || inside[l] < 3 || inside[l] == n) {
            out[l] = (float)(sum[l] / (double)n);
            continue;
        }
        /* Rare: this stack lost values, so it goes on alone from the second pass. */
        float *mine = sorted + (size_t)l * n;
        for (size_t k = 0; k < n; k++)
            apart[k] = lanes[k * 4 + l];
        // Sure to cut, because the test above has ruled out every case where keep_within returns
        // n; cut_sorted relies on that.
        const size_t left = keep_within(apart, NULL, n, low[l], high[l]);
        cut_sorted(mine, n, low[l], high[l]);
        // Starts at pass 1 because the range above was pass 0, so the lane gets the same limit of
        // passes as in stack_combine.
        const size_t kept = clip_from(apart, NULL, left, reject, mine, true, 1);
        out[l] = mean_of(apart, NULL, kept);
    }
}

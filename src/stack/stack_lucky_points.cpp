/* Grading, ranking and alignment points of lucky imaging. */
#include "stack/stack_lucky_points.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "accel/accel.h"
#include "orv_log.h"
#include "stack/stack_cells.h"
#include "stack/stack_options.h"

namespace {

/* The quality array of the ranking under way on this thread. */
thread_local const float *rank_quality = nullptr;

// Keeps the square side within 16 to 512, so the half step and the halved squares measured later
// are at least 8 pixels.
unsigned clamp_size(unsigned size)
{
    return size < 16 ? 16 : size > 512 ? 512 : size;
}

/* Grid starts along one side: 0, step, ... and one flush with the far edge. */
size_t grid_starts(unsigned side, unsigned s, unsigned *starts)
{
    // A side shorter than one square gets no start, which also keeps the look at starts[n - 1]
    // below from running with n at 0.
    if (side < s)
        return 0;
    size_t n = 0;
    unsigned x = 0;
    // Neighbouring squares overlap by half. With side 100 and s 32 the loop writes 0, 16, 32, 48
    // and 64; 64 + 32 leaves 4 pixels uncovered, so 68 is added and n is 6.
    for (; x + s <= side; x += s / 2)
        starts[n++] = x;
    if (starts[n - 1] + s < side)
        starts[n++] = side - s;
    return n;
}

// The caller must keep the square inside the plane, as nothing is checked here; the starts from
// grid_starts do.
double square_mean(const STACK_PLANE *p, unsigned x0, unsigned y0, unsigned s)
{
    double sum = 0.0;
    for (unsigned y = y0; y < y0 + s; y++) {
        const float *row = p->v + (size_t)y * p->width;
        for (unsigned x = x0; x < x0 + s; x++)
            sum += row[x];
    }
    return sum / ((double)s * s);
}

/* Detail of every square (-1: too dark) and their median; -1 without one. */
double measure_details(const STACK_PLANE *luma, const STACK_PLANE *half, const unsigned *xs, size_t nx,
                       const unsigned *ys, size_t ny, unsigned s, double *detail, double *sorted)
{
    // Squares whose mean is under a tenth of the bright level count as sky or shadow. They keep
    // the -1 set below and stay out of the median, which a large dark background would otherwise
    // pull down.
    const double floor_level = 0.1 * bright_end(luma->width, luma->height, luma->v);
    size_t collected = 0;
    for (size_t r = 0; r < ny; r++)
        for (size_t c = 0; c < nx; c++) {
            const size_t g = r * nx + c;
            detail[g] = -1.0;
            if (square_mean(luma, xs[c], ys[r], s) < floor_level)
                continue;
            // Detail is measured on the half-size, blurred plane, so position and side are halved
            // to cover the same area: a 32 pixel square at 68 becomes a 16 pixel one at 34.
            STACK_RECT sq = {xs[c] / 2, ys[r] / 2, s / 2, s / 2};
            detail[g] = stack_measure(half, STACK_MEASURE_TENENGRAD, &sq, 0);
            if (detail[g] >= 0.0)
                sorted[collected++] = detail[g];
        }
    if (collected == 0)
        return -1.0;
    qsort(sorted, collected, sizeof *sorted, detail_compare);
    // With an even number of squares this is the upper of the two middle values: of four, the
    // third smallest.
    return sorted[collected / 2];
}

} // namespace

extern "C" double grade_plane(const STACK_PLANE *plane, unsigned factor)
{
    if (!plane || !plane->v)
        return -1.0;
    double grade = 0.0;
    // The accelerated path is tried first and its grade counts only when it returns 0; otherwise
    // the same plane is reduced, blurred and measured below.
    if (accel_stack_grade(plane->v, plane->width, plane->height, factor, &grade) == 0)
        return grade;
    STACK_PLANE *reduced = stack_plane_reduce(plane, factor);
    if (!reduced)
        return -1.0;
    if (stack_plane_blur(reduced, 1) != 0) {
        stack_plane_free(&reduced);
        return -1.0;
    }
    grade = stack_measure(reduced, STACK_MEASURE_TENENGRAD, nullptr, 1);
    stack_plane_free(&reduced);
    return grade;
}

// Frames are read one after another and each luma is freed before the next is read. A stop or a
// failure leaves the grades already written in place, so the array is complete only on STACK_OK.
extern "C" int stack_grade(STACK_SOURCE *source, unsigned factor, int *cancel, int *progress, float *grades)
{
    const size_t n = source ? stack_source_count(source) : 0;
    if (!grades || n == 0)
        return STACK_EARG;
    factor = factor == 0 ? 1 : factor > 4 ? 4 : factor;
    for (size_t i = 0; i < n; i++) {
        if (stack_cancelled(cancel))
            return STACK_ESTOPPED;
        STACK_PLANE *luma = nullptr;
        const int code = stack_source_read_luma(source, i, &luma);
        if (code != STACK_OK)
            return code;
        const double g = grade_plane(luma, factor);
        stack_plane_free(&luma);
        // A negative grade is the failure mark of grade_plane. A grade that is not a number passes
        // this test and is stored; the ranking puts it last.
        if (g < 0.0)
            return STACK_EMEMORY;
        grades[i] = (float)g;
        stack_set_progress(progress, (int)((i + 1) * 1000 / n));
    }
    return STACK_OK;
}

// Usable only while stack_rank_with has set the thread's quality array. Equal grades fall back to
// the index, so the result does not depend on how qsort treats ties.
extern "C" int rank_compare(const void *a, const void *b)
{
    const size_t i = *(const size_t *)a, j = *(const size_t *)b;
    const float qi = rank_quality[i], qj = rank_quality[j];
    // A grade that is not a number (a FITS blank) ranks after every number,
    // which keeps the order total.
    const bool ni = isnan(qi), nj = isnan(qj);
    if (ni != nj)
        return ni ? 1 : -1;
    if (!ni && qi != qj)
        return qi > qj ? -1 : 1;
    return i < j ? -1 : i > j ? 1 : 0;
}

// The order may hold any subset of indices valid for the quality array. qsort passes no context to
// its comparison, hence the pointer kept per thread: rankings on different threads do not disturb
// each other.
extern "C" void stack_rank_with(const float *quality, size_t *order, size_t count)
{
    rank_quality = quality;
    qsort(order, count, sizeof *order, rank_compare);
    rank_quality = nullptr;
}

extern "C" void stack_rank(const float *quality, size_t count, size_t *order)
{
    if (!quality || !order) {
        orv_log(LOG_DEBUG, "if( !(%s) ) assert at line %d of %s", "quality && order", __LINE__, __FILE__);
        return;
    }
    for (size_t i = 0; i < count; i++)
        order[i] = i;
    stack_rank_with(quality, order, count);
}

extern "C" size_t stack_keep_count(size_t count, int percent)
{
    if (count == 0)
        return 0;
    const size_t p = percent < 1 ? 1 : percent > 100 ? 100 : (size_t)percent;
    // Adding 50 rounds to the nearest: 7 frames at 50 % give 400 / 100 = 4. For 3 frames at 10 %
    // the result is 0, which the next line raises to 1.
    const size_t k = (count * p + 50) / 100;
    return k < 1 ? 1 : k > count ? count : k;
}

extern "C" size_t stack_ap_capacity(unsigned width, unsigned height, unsigned size)
{
    const size_t h2 = size < 2 ? 1 : size / 2;
    return (width / h2 + 2) * (height / h2 + 2);
}

// Ascending, unlike rank_compare, because it serves the median. It has no case for values that are
// not numbers; measure_details collects only details that pass >= 0.
extern "C" int detail_compare(const void *a, const void *b)
{
    const double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y ? 1 : 0;
}

// A histogram of 4096 bins between the lowest and highest value stands in for a sort, so the level
// is exact only to one bin. A few extreme pixels widen the range but do not set the level.
extern "C" double bright_end(unsigned width, unsigned height, const float *values)
{
    const size_t n = (size_t)width * height;
    if (!values || n == 0)
        return 0.0;
    float lo = values[0], hi = values[0];
    for (size_t i = 1; i < n; i++) {
        lo = fminf(lo, values[i]);
        hi = fmaxf(hi, values[i]);
    }
    // Without a range there is nothing to divide by, and the single value is the answer.
    if (!(hi > lo))
        return hi;
    size_t bins[4096] = {0};
    const double span = (double)hi - lo;
    for (size_t i = 0; i < n; i++) {
        long b = (long)(((double)values[i] - lo) / span * 4095.0);
        bins[b < 0 ? 0 : b > 4095 ? 4095 : b]++;
    }
    const size_t top = n / 100;
    size_t running = 0;
    // Counts down from the brightest bin until more than a hundredth of the values is passed: for
    // 1000 values, the bin holding the 11th brightest.
    for (int i = 4095; i >= 0; i--) {
        running += bins[i];
        if (running > top)
            return i * span / 4095.0 + lo;
    }
    return lo;
}

// Lays overlapping squares over the luma and keeps those bright and detailed enough, in row order.
// Failed allocations and a plane smaller than one square give 0, just as a plane without usable
// squares does.
extern "C" size_t stack_ap_grid(const STACK_PLANE *luma, unsigned size, STACK_RECT *rects, size_t capacity)
{
    if (!luma || !luma->v || !rects || capacity == 0)
        return 0;
    const unsigned s = clamp_size(size);
    if (luma->width < s || luma->height < s)
        return 0;
    unsigned *xs, *ys;
    ORV_CALLOC(xs, luma->width / (s / 2) + 2, unsigned);
    ORV_CALLOC(ys, luma->height / (s / 2) + 2, unsigned);
    size_t kept = 0;
    if (xs && ys) {
        const size_t nx = grid_starts(luma->width, s, xs), ny = grid_starts(luma->height, s, ys);
        // A grid that does not fit the capacity yields no points at all rather than a cut-off part
        // of the image.
        if (nx * ny <= capacity)
            kept = nx * ny;
        STACK_PLANE *half = kept ? stack_plane_reduce(luma, 2) : nullptr;
        double *detail = nullptr, *sorted = nullptr;
        if (half && stack_plane_blur(half, 1) == 0) {
            ORV_CALLOC(detail, kept, double);
            ORV_CALLOC(sorted, kept, double);
        }
        if (detail && sorted) {
            const double median = measure_details(luma, half, xs, nx, ys, ny, s, detail, sorted);
            size_t out = 0;
            // A median of -1 means every square was too dark. The test for more than 0 matters
            // when the median itself is 0, where the 2 % limit would let featureless squares
            // through.
            for (size_t g = 0; g < kept && median >= 0.0; g++)
                if (detail[g] >= 0.0 && detail[g] >= 0.02 * median && detail[g] > 0.0)
                    rects[out++] = {xs[g % nx], ys[g / nx], s, s};
            kept = out;
        } else {
            kept = 0;
        }
        free(detail);
        free(sorted);
        stack_plane_free(&half);
    }
    free(xs);
    free(ys);
    return kept;
}

// The work is done on a blurred copy, so the caller's plane stays unchanged and single hot pixels
// weigh less. On failure xy is not written.
extern "C" int stack_centroid(const STACK_PLANE *plane, double xy[2])
{
    if (!plane || !plane->v || !xy || plane->width == 0 || plane->height == 0)
        return -1;
    STACK_PLANE *copy = stack_plane_new(plane->width, plane->height);
    if (!copy)
        return -1;
    const size_t n = (size_t)plane->width * plane->height;
    memcpy(copy->v, plane->v, n * sizeof *copy->v);
    int code = -1;
    if (stack_plane_blur(copy, 2) == 0) {
        double mean = 0.0, top = copy->v[0];
        for (size_t i = 0; i < n; i++) {
            mean += copy->v[i];
            top = fmax(top, (double)copy->v[i]);
        }
        mean /= (double)n;
        // Only pixels above the midpoint of mean and maximum count, weighted by their excess: with
        // mean 10 and top 50 the limit is 30, so a pixel of 50 weighs 20 and one of 31 weighs 1. A
        // uniform plane has no such pixels and fails.
        const double t = (mean + top) / 2.0;
        double sw = 0.0, sx = 0.0, sy = 0.0;
        for (uint32_t y = 0; y < copy->height && top > mean; y++)
            for (uint32_t x = 0; x < copy->width; x++) {
                const double v = copy->v[(size_t)y * copy->width + x];
                if (v > t) {
                    sw += v - t;
                    sx += (v - t) * x;
                    sy += (v - t) * y;
                }
            }
        if (top > mean && sw > 0.0) {
            xy[0] = sx / sw;
            xy[1] = sy / sw;
            code = 0;
        }
    }
    stack_plane_free(&copy);
    return code;
}

extern "C" void grade_points(uint64_t first, uint64_t last, void *record)
{
    const STACK_GRADE_POINTS *g = (const STACK_GRADE_POINTS *)record;
    const unsigned f = g->factor ? g->factor : 1;
    for (uint64_t a = first; a < last; a++) {
        const STACK_RECT &p = g->points[a];
        // The point moves by the frame's global shift and then into the reduced plane: x 100 with
        // dx 3 and factor 2 gives 51.5, rounded to 52. A start left of or above the frame is
        // graded 0, before the conversion to unsigned.
        const double fx = (p.x + (double)g->dx) / f, fy = (p.y + (double)g->dy) / f;
        float grade = 0.0f;
        if (fx >= 0.0 && fy >= 0.0) {
            STACK_RECT r = {(uint32_t)lround(fx), (uint32_t)lround(fy), p.w / f, p.h / f};
            grade = (float)stack_measure(g->plane, STACK_MEASURE_TENENGRAD, &r, 1);
        }
        // The stride of one frame count keeps a point's grades over all frames side by side. Each
        // index writes its own cell, so slices can run in parallel.
        g->grades[a * g->stride] = grade;
    }
}

extern "C" void match_points(uint64_t first, uint64_t last, void *record)
{
    const STACK_MATCH_POINTS *m = (const STACK_MATCH_POINTS *)record;
    for (uint64_t k = first; k < last; k++) {
        float out[3];
        const STACK_RECT *r = &m->points[m->list[k]];
        // A match counts only when it succeeds and its third value reaches 0.3; otherwise the
        // point takes the frame's global shift. Results are stored by position k in the list, not
        // by point index.
        if (stack_match(m->ref, m->frame, r, m->radius, out, m->dx, m->dy) == 0 && out[2] >= 0.3f) {
            m->sx[k] = out[0];
            m->sy[k] = out[1];
        } else {
            m->sx[k] = m->dx;
            m->sy[k] = m->dy;
        }
    }
}

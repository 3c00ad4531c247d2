/* Point sampling and whole-image warps. A map of degree 1 or less is warped
   as its equal affine transform, so only bent maps pay for the polynomial
   per pixel. */
#include "stack/stack_warp.h"

#include <math.h>
#include <string.h>

#include "orv_log.h"
#include "orv_thread_pool.h"

namespace {

// Fills an output image by pulling each of its pixels from a position in the source. The two warp
// entry points check their arguments, pack source, model and method into a WarpJob and pass it to
// run, which allocates the results and spreads the rows over the thread pool. The workers share
// the job read-only, and a band writes just the rows it was given, so no lock is needed.
// stack_sample reaches the same samplers for a single position.
inline int64_t clamp_to(int64_t i, uint32_t n)
{
    return i < 0 ? 0 : i >= (int64_t)n ? (int64_t)n - 1 : i;
}

/* floor() as an integer, saturated far outside any image. */
inline int64_t floor_index(double v)
{
    // The negated comparison sends not-a-number here as well; casting that to an integer would be
    // undefined.
    if (!(v > -1e15))
        return -(int64_t)1e15;
    if (v > 1e15)
        return (int64_t)1e15;
    // A plain cast would turn -0.25 into 0 and leave a negative fraction; floor gives -1 and a
    // fraction of 0.75.
    return (int64_t)floor(v);
}

inline void bilinear(const PIPE_IMAGE *src, double x, double y, float out[3])
{
    const int64_t x0 = floor_index(x), y0 = floor_index(y);
    // The fractions come from the unclamped floor. At x = -0.25, x0 is -1 and fx is 0.75, but both
    // columns clamp to 0, so the edge pixel repeats.
    const double fx = x - (double)x0, fy = y - (double)y0;
    const float *r0 = src->rgb + (size_t)clamp_to(y0, src->height) * src->width * 3;
    const float *r1 = src->rgb + (size_t)clamp_to(y0 + 1, src->height) * src->width * 3;
    const size_t c0 = (size_t)clamp_to(x0, src->width) * 3, c1 = (size_t)clamp_to(x0 + 1, src->width) * 3;
    for (int k = 0; k < 3; k++) {
        const double top = r0[c0 + k] + ((double)r0[c1 + k] - r0[c0 + k]) * fx;
        const double bottom = r1[c0 + k] + ((double)r1[c1 + k] - r1[c0 + k]) * fx;
        out[k] = (float)(top + (bottom - top) * fy);
    }
}

// Weights of the pixels at offsets -1, 0, 1 and 2 from the floor. They add up to 1, so flat areas
// keep their value: t = 0 gives 0, 1, 0, 0 and t = 0.5 gives -0.0625, 0.5625, 0.5625, -0.0625.
inline void cubic_weights(double t, double w[4])
{
    const double t2 = t * t, t3 = t2 * t;
    w[0] = t2 - 0.5 * t3 - 0.5 * t;
    w[1] = 1.5 * t3 - 2.5 * t2 + 1.0;
    w[2] = 2.0 * t2 - 1.5 * t3 + 0.5 * t;
    w[3] = 0.5 * t3 - 0.5 * t2;
}

inline void bicubic(const PIPE_IMAGE *src, double x, double y, float out[3])
{
    const int64_t x0 = floor_index(x), y0 = floor_index(y);
    double wx[4], wy[4];
    cubic_weights(x - (double)x0, wx);
    cubic_weights(y - (double)y0, wy);
    const size_t stride = (size_t)src->width * 3;
    size_t cols[4], rows[4];
    // Clamping is skipped when all 4 x 4 neighbours lie inside. For a width of 10 that means x0
    // from 1 to 7, as columns x0 - 1 to x0 + 2 are read.
    if (x0 >= 1 && x0 + 2 < (int64_t)src->width && y0 >= 1 && y0 + 2 < (int64_t)src->height) {
        for (int i = 0; i < 4; i++) {
            cols[i] = (size_t)(x0 - 1 + i) * 3;
            rows[i] = (size_t)(y0 - 1 + i) * stride;
        }
    } else {
        for (int i = 0; i < 4; i++) {
            cols[i] = (size_t)clamp_to(x0 - 1 + i, src->width) * 3;
            rows[i] = (size_t)clamp_to(y0 - 1 + i, src->height) * stride;
        }
    }
    double acc[3] = {0.0, 0.0, 0.0};
    for (int j = 0; j < 4; j++) {
        const float *row = src->rgb + rows[j];
        double line[3] = {0.0, 0.0, 0.0};
        // The filter is separable: each row is reduced to one value per channel first, then the
        // four row results are weighted by wy.
        for (int i = 0; i < 4; i++)
            for (int k = 0; k < 3; k++)
                line[k] += wx[i] * row[cols[i] + k];
        for (int k = 0; k < 3; k++)
            acc[k] += wy[j] * line[k];
    }
    // The negative outer weights can push a dark pixel beside a bright one below zero. Overshoot
    // at the bright end is kept.
    for (int k = 0; k < 3; k++)
        out[k] = acc[k] <= 0.0 ? 0.0f : (float)acc[k];
}

// Either xform or map is used, as use_map tells. The entry points start from a zeroed job, so
// use_map is false unless set.
struct WarpJob {
    const PIPE_IMAGE *src;
    STACK_XFORM xform;
    STACK_MAP map;
    bool use_map;
    int method;
    PIPE_IMAGE *out;
    STACK_PLANE *coverage;
};

/* One loop per method and model, so the pixel loop has no choice to make
   but the coverage. */
template <int method, bool use_map> void warp_band(const WarpJob *job, uint64_t first, uint64_t last)
{
    const PIPE_IMAGE *src = job->src;
    // The margin keeps border pixels covered despite rounding in the transform: with a width of
    // 100, a position of 99.0000005 still counts as reached.
    const double right = (double)(src->width - 1) + 1e-6, bottom = (double)(src->height - 1) + 1e-6;
    const uint32_t W = job->out->width;
    for (uint64_t j = first; j < last; j++) {
        float *px = job->out->rgb + j * W * 3;
        float *cov = job->coverage ? job->coverage->v + j * W : nullptr;
        for (uint32_t i = 0; i < W; i++, px += 3) {
            double sx, sy;
            if (use_map)
                stack_map_apply(&job->map, i, (double)j, &sx, &sy);
            else
                stack_xform_apply(&job->xform, i, (double)j, &sx, &sy);
            if (method == STACK_SAMPLE_BICUBIC)
                bicubic(src, sx, sy, px);
            else
                bilinear(src, sx, sy, px);
            // Coverage judges the position alone. The pixel itself is filled from the repeated
            // edge even where this is 0, and a not-a-number position fails the comparisons and
            // gets 0.
            if (cov)
                cov[i] = sx >= -1e-6 && sx <= right && sy >= -1e-6 && sy <= bottom ? 1.0f : 0.0f;
        }
    }
}

void warp_rows(uint64_t first, uint64_t last, void *user)
{
    const WarpJob *job = static_cast<const WarpJob *>(user);
    if (job->method == STACK_SAMPLE_BICUBIC)
        job->use_map ? warp_band<STACK_SAMPLE_BICUBIC, true>(job, first, last)
                     : warp_band<STACK_SAMPLE_BICUBIC, false>(job, first, last);
    else
        job->use_map ? warp_band<STACK_SAMPLE_BILINEAR, true>(job, first, last)
                     : warp_band<STACK_SAMPLE_BILINEAR, false>(job, first, last);
}

// The caller owns the returned image and plane. If the plane cannot be allocated the image is
// freed, and *coverage stays null as the entry point left it.
PIPE_IMAGE *run(WarpJob *job, unsigned width, unsigned height, STACK_PLANE **coverage)
{
    job->out = pipe_image_new_uninit(width, height);
    if (!job->out)
        return nullptr;
    memcpy(job->out->wb_applied, job->src->wb_applied, sizeof job->out->wb_applied);
    job->coverage = nullptr;
    if (coverage) {
        job->coverage = stack_plane_new(width, height);
        if (!job->coverage) {
            pipe_image_free(&job->out);
            return nullptr;
        }
    }
    // The job lives on the entry point's stack, so this relies on the call returning only after
    // the last band is done.
    orv_parallel_for(0, height, 8, warp_rows, job);
    if (coverage)
        *coverage = job->coverage;
    return job->out;
}

bool refused(const PIPE_IMAGE *src, const void *model, unsigned width, unsigned height)
{
    return !src || !src->rgb || src->width == 0 || src->height == 0 || !model || width == 0 || height == 0;
}

} // namespace

extern "C" void stack_sample(const PIPE_IMAGE *src, int method, double x, double y, float out[3])
{
    ORV_ASSERT_VOID(src && out);
    if (method == STACK_SAMPLE_BICUBIC)
        bicubic(src, x, y, out);
    else
        bilinear(src, x, y, out);
}

extern "C" PIPE_IMAGE *stack_warp(const PIPE_IMAGE *src, const STACK_XFORM *xform, int method, unsigned width,
                                  unsigned height, STACK_PLANE **coverage)
{
    if (coverage)
        *coverage = nullptr;
    if (refused(src, xform, width, height))
        return nullptr;
    WarpJob job = {};
    job.src = src;
    job.xform = *xform;
    job.method = method == STACK_SAMPLE_BICUBIC ? STACK_SAMPLE_BICUBIC : STACK_SAMPLE_BILINEAR;
    return run(&job, width, height, coverage);
}

extern "C" PIPE_IMAGE *stack_warp_map(const PIPE_IMAGE *src, const STACK_MAP *map, int method, unsigned width,
                                      unsigned height, STACK_PLANE **coverage)
{
    if (coverage)
        *coverage = nullptr;
    if (refused(src, map, width, height))
        return nullptr;
    WarpJob job = {};
    job.src = src;
    job.map = *map;
    job.method = method == STACK_SAMPLE_BICUBIC ? STACK_SAMPLE_BICUBIC : STACK_SAMPLE_BILINEAR;
    if (map->degree <= 1) {
        // Expands X0 + X1 * (x - cx) / s + X2 * (y - cy) / s into a plain affine form. With s =
        // 100, cx = 50, cy = 0 and X = 60, 100, 0, a is 1 and the offset 10, so x = 50 gives 60
        // either way.
        const double s = map->scale, a = map->X[1] / s, b = map->X[2] / s, c = map->Y[1] / s, d = map->Y[2] / s;
        job.xform = STACK_XFORM{a, b, c, d, map->X[0] - a * map->cx - b * map->cy,
                                map->Y[0] - c * map->cx - d * map->cy};
    } else {
        job.use_map = true;
    }
    return run(&job, width, height, coverage);
}

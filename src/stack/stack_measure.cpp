/* Plane reduction, box blur and sharpness measures. Each parallel slice
   writes only its own rows, columns or row sums, and totals are added in row
   order on the calling thread, so any thread count gives the same bits. */
#include "stack/stack_measure.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "orv_log.h"
#include "orv_thread_pool.h"

namespace {

// Shrinks, blurs and scores planes of floats. The two scoring paths share one response function:
// stack_measure condenses the responses of a rectangle into one number, while stack_measure_map
// keeps one per pixel and passes the result through stack_plane_blur. The parallel workers get
// their inputs through a small job record on the caller's stack, so the record must outlive the
// loop. Index clamping supplies the missing neighbours at the borders and needs a size of at least
// 1.
inline uint32_t clamp_index(int64_t i, uint32_t n)
{
    return i < 0 ? 0u : i >= (int64_t)n ? n - 1 : (uint32_t)i;
}

/* The response at (x, y): the Laplacian for method 1, else Tenengrad. */
inline double response(const STACK_PLANE *p, int method, uint32_t x, uint32_t y)
{
    const uint32_t W = p->width, H = p->height;
    // The cast to a signed type comes before the subtraction, since an unsigned 0 - 1 would wrap
    // to a huge index. At x = 0, xl is 0 as well, so the left neighbour is the pixel itself.
    const uint32_t xl = clamp_index((int64_t)x - 1, W), xr = clamp_index((int64_t)x + 1, W);
    const uint32_t yu = clamp_index((int64_t)y - 1, H), yd = clamp_index((int64_t)y + 1, H);
    const float *up = p->v + (size_t)yu * W, *row = p->v + (size_t)y * W, *down = p->v + (size_t)yd * W;
    if (method == STACK_MEASURE_LAPLACIAN)
        return 4.0 * row[x] - row[xl] - row[xr] - up[x] - down[x];
    // Right column minus left column, weighted 1, 2, 1. A vertical step from 0 to 1 gives gx = 4
    // and gy = 0, so the response is 16; no root is taken.
    double gx = ((double)up[xr] + 2.0 * row[xr] + down[xr]) - ((double)up[xl] + 2.0 * row[xl] + down[xl]);
    double gy = ((double)down[xl] + 2.0 * down[x] + down[xr]) - ((double)up[xl] + 2.0 * up[x] + up[xr]);
    return gx * gx + gy * gy;
}

struct BlurJob {
    const float *from;
    float *to;
    uint32_t width;
    uint32_t height;
    int radius;
};

// Box blur along rows with a running sum, so the cost per pixel does not grow with the radius. The
// sum restarts on each row, which keeps a row's result independent of where a slice begins.
void blur_rows(uint64_t first, uint64_t end, void *user)
{
    const BlurJob *job = static_cast<const BlurJob *>(user);
    const int r = job->radius;
    const uint32_t W = job->width;
    const double span = 2.0 * r + 1.0;
    for (uint64_t y = first; y < end; y++) {
        const float *in = job->from + y * W;
        float *out = job->to + y * W;
        // The window at x = 0 covers -r to r, and its r places left of the edge all repeat in[0].
        // With r = 2 the sum starts as in[0] three times plus in[1] and in[2].
        double sum = (double)r * in[0];
        for (int i = 0; i <= r; i++)
            sum += in[clamp_index(i, W)];
        for (uint32_t x = 0; x < W; x++) {
            out[x] = (float)(sum / span);
            // Slides the window to x + 1: the value entering on the right is added and the one
            // leaving on the left is dropped, both clamped like the starting window.
            sum += (double)in[clamp_index((int64_t)x + r + 1, W)] - in[clamp_index((int64_t)x - r, W)];
        }
    }
}

/* Columns in blocks of 64, each block walking down the rows together so
   that reads stay within a few cache lines of one row. */
void blur_columns(uint64_t first, uint64_t end, void *user)
{
    const BlurJob *job = static_cast<const BlurJob *>(user);
    const int r = job->radius;
    const uint32_t W = job->width, H = job->height;
    const double span = 2.0 * r + 1.0;
    // One running sum for each column of the block.
    double sum[64];
    for (uint64_t c0 = first; c0 < end; c0 += 64) {
        // The last block takes what is left: a slice of 100 columns runs as 64 and then 36.
        const size_t n = end - c0 < 64 ? (size_t)(end - c0) : 64;
        const float *in = job->from + c0;
        float *out = job->to + c0;
        for (size_t c = 0; c < n; c++)
            sum[c] = (double)r * in[c];
        for (int i = 0; i <= r; i++) {
            const float *row = in + (size_t)clamp_index(i, H) * W;
            for (size_t c = 0; c < n; c++)
                sum[c] += row[c];
        }
        for (uint32_t y = 0; y < H; y++) {
            const float *add = in + (size_t)clamp_index((int64_t)y + r + 1, H) * W;
            const float *drop = in + (size_t)clamp_index((int64_t)y - r, H) * W;
            float *o = out + (size_t)y * W;
            for (size_t c = 0; c < n; c++) {
                o[c] = (float)(sum[c] / span);
                sum[c] += (double)add[c] - drop[c];
            }
        }
    }
}

struct MeasureJob {
    const STACK_PLANE *plane;
    int method;
    uint32_t x, y, w;
    double *sums; /* three per row: value, response, squared response */
};

// Row j of the job is plane row job->y + j, but its sums go to slot j, so the array is sized by
// the rectangle. Responses on the rectangle's border still read the plane's real pixels outside
// it.
void measure_rows(uint64_t first, uint64_t end, void *user)
{
    const MeasureJob *job = static_cast<const MeasureJob *>(user);
    const STACK_PLANE *p = job->plane;
    for (uint64_t j = first; j < end; j++) {
        const uint32_t y = job->y + (uint32_t)j;
        const float *row = p->v + (size_t)y * p->width;
        double sp = 0.0, sr = 0.0, sr2 = 0.0;
        for (uint32_t x = job->x; x < job->x + job->w; x++) {
            double r = response(p, job->method, x, y);
            sp += row[x];
            sr += r;
            sr2 += r * r;
        }
        job->sums[3 * j] = sp;
        job->sums[3 * j + 1] = sr;
        job->sums[3 * j + 2] = sr2;
    }
}

struct MapJob {
    const STACK_PLANE *plane;
    STACK_PLANE *map;
    int method;
};

void map_rows(uint64_t first, uint64_t end, void *user)
{
    const MapJob *job = static_cast<const MapJob *>(user);
    const uint32_t W = job->plane->width;
    for (uint64_t y = first; y < end; y++) {
        float *out = job->map->v + y * W;
        for (uint32_t x = 0; x < W; x++) {
            double r = response(job->plane, job->method, x, (uint32_t)y);
            // A Laplacian is signed and is squared, so that opposite signs cannot cancel in the
            // blur; Tenengrad is already a sum of squares.
            out[x] = (float)(job->method == STACK_MEASURE_LAPLACIAN ? r * r : r);
        }
    }
}

} // namespace

extern "C" STACK_PLANE *stack_plane_reduce(const STACK_PLANE *plane, unsigned factor)
{
    ORV_ASSERT(plane, nullptr);
    if (factor == 0 || factor > plane->width || factor > plane->height)
        return nullptr;
    // Integer division drops the remainder: a width of 1001 at factor 2 gives 500, and the last
    // column is never read.
    const uint32_t w = plane->width / factor, h = plane->height / factor;
    STACK_PLANE *out = stack_plane_new(w, h);
    if (!out)
        return nullptr;
    const float scale = 1.0f / (float)(factor * factor);
    for (uint32_t Y = 0; Y < h; Y++)
        for (uint32_t X = 0; X < w; X++) {
            float sum = 0.0f;
            for (uint32_t y = Y * factor; y < Y * factor + factor; y++) {
                const float *row = plane->v + (size_t)y * plane->width + (size_t)X * factor;
                for (uint32_t x = 0; x < factor; x++)
                    sum += row[x];
            }
            out->v[(size_t)Y * w + X] = sum * scale;
        }
    return out;
}

extern "C" int stack_plane_blur(STACK_PLANE *plane, int radius)
{
    ORV_ASSERT(plane, -1);
    // A radius of 0 or less leaves the plane as it is and counts as success, so a map can be asked
    // for without blur.
    if (radius <= 0)
        return 0;
    float *tmp = nullptr;
    ORV_CALLOC(tmp, (size_t)plane->width * plane->height, float);
    ORV_ASSERT(tmp, -1);
    // Rows go from the plane to tmp and columns from tmp back. Neither pass may write over its own
    // input, because the running sum later drops values from positions already written. The row
    // pass must be complete before the columns start.
    BlurJob rows = {plane->v, tmp, plane->width, plane->height, radius};
    orv_parallel_for(0, plane->height, 16, blur_rows, &rows);
    BlurJob columns = {tmp, plane->v, plane->width, plane->height, radius};
    orv_parallel_for(0, plane->width, 64, blur_columns, &columns);
    free(tmp);
    return 0;
}

extern "C" double stack_measure(const STACK_PLANE *plane, int method, const STACK_RECT *rect, int normalise)
{
    ORV_ASSERT(plane, 0.0);
    STACK_RECT r = rect ? *rect : STACK_RECT{0, 0, plane->width, plane->height};
    // Rejecting an outside origin first keeps the unsigned subtractions below from wrapping.
    if (r.x >= plane->width || r.y >= plane->height)
        return 0.0;
    // Compares with the room left instead of adding x + w, which could overflow. With width 100, x
    // = 90 and w = 50, w becomes 10.
    r.w = r.w < plane->width - r.x ? r.w : plane->width - r.x;
    r.h = r.h < plane->height - r.y ? r.h : plane->height - r.y;
    if (r.w == 0 || r.h == 0)
        return 0.0;
    double *sums = nullptr;
    ORV_CALLOC(sums, (size_t)r.h * 3, double);
    ORV_ASSERT(sums, 0.0);
    MeasureJob job = {plane, method, r.x, r.y, r.w, sums};
    orv_parallel_for(0, r.h, 16, measure_rows, &job);
    double sp = 0.0, sr = 0.0, sr2 = 0.0;
    for (uint32_t j = 0; j < r.h; j++) {
        sp += sums[3 * j];
        sr += sums[3 * j + 1];
        sr2 += sums[3 * j + 2];
    }
    free(sums);
    const double n = (double)r.w * r.h;
    const double m = sp / n, a = sr / n;
    // Variance as the mean square less the squared mean: responses 1 and 3 give 10 / 2 - 2 * 2 =
    // 1. Rounding can push a flat area slightly below zero, hence the floor that follows.
    double measure = method == STACK_MEASURE_LAPLACIAN ? sr2 / n - a * a : a;
    if (measure < 0.0)
        measure = 0.0;
    if (normalise)
        measure = m > 1e-12 ? measure / (m * m) : 0.0;
    return measure;
}

extern "C" STACK_PLANE *stack_measure_map(const STACK_PLANE *plane, int method, int radius)
{
    ORV_ASSERT(plane, nullptr);
    STACK_PLANE *map = stack_plane_new(plane->width, plane->height);
    if (!map)
        return nullptr;
    MapJob job = {plane, map, method};
    orv_parallel_for(0, plane->height, 16, map_rows, &job);
    if (stack_plane_blur(map, radius) != 0)
        stack_plane_free(&map);
    return map;
}

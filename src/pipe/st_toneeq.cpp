/*
 * Scales each pixel by an exposure correction looked up from the luminance around it.
 * st_toneeq_apply averages the image into a grid of at most 1024 cells a side, takes log2 and
 * smooths it with box means so that strong edges survive; apply_rows then interpolates the grid
 * and multiplies the pixels in place. The grid is finished before the first pixel changes, so the
 * gains come from the untouched picture and rows can run in any order.
 */
#include "pipe/st_toneeq.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "orv_log.h"
#include "orv_thread_pool.h"

// The values sit at whole stops: v = -2.5 gives t = 5.5, halfway between entries 5 and 6. The
// spline can overshoot: neighbours 0, 1, 1, 0 give 1.125 halfway.
float st_toneeq_correction(const float *corrections, float v)
{
    if (!corrections)
        return 0.0f;
    const float t = v + 8.0f;
    if (!(t > 0.0f)) /* NaN takes the darkest correction */
        return corrections[0];
    if (t >= 8.0f)
        return corrections[8];
    const int i = (int)t;
    const float s = t - (float)i;
    const float p1 = corrections[i], p2 = corrections[i + 1];
    // At either end the missing neighbour is replaced by the end value, so no index leaves 0..8.
    const float p0 = i == 0 ? p1 : corrections[i - 1];
    const float p3 = i == 7 ? p2 : corrections[i + 2];
    return 0.5f * (2.0f * p1 + (p2 - p0) * s + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * s * s +
                   (3.0f * p1 - p0 - 3.0f * p2 + p3) * s * s * s);
}

// Takes the smallest whole factor that fits: 6000 x 4000 gives 6, since 5 would leave 1200
// columns.
uint32_t _st_toneeq_factor(uint32_t width, uint32_t height)
{
    uint32_t f = 1;
    while ((width + f - 1) / f > 1024 || (height + f - 1) / f > 1024)
        f++;
    return f;
}

namespace {

/* Clipped box mean of a grid: across into scratch, then down into dst. */
void box_mean(const float *src, float *dst, float *scratch, int columns, int rows, int radius)
{
    // lo..hi is an inclusive window with a running sum, so the cost does not grow with the radius.
    // At the borders it shrinks and the divisor with it. scratch must be neither src nor dst,
    // because old values are read again when they leave the window.
    for (int y = 0; y < rows; y++) {
        const float *in = src + (size_t)y * columns;
        float *out = scratch + (size_t)y * columns;
        double sum = 0.0;
        int lo = 0, hi = -1;
        for (int x = 0; x < columns; x++) {
            while (hi < std::min(x + radius, columns - 1))
                sum += in[++hi];
            while (lo < x - radius)
                sum -= in[lo++];
            out[x] = (float)(sum / (hi - lo + 1));
        }
    }
    std::vector<double> sums((size_t)columns, 0.0);
    int lo = 0, hi = -1;
    for (int y = 0; y < rows; y++) {
        while (hi < std::min(y + radius, rows - 1)) {
            hi++;
            for (int x = 0; x < columns; x++)
                sums[x] += scratch[(size_t)hi * columns + x];
        }
        while (lo < y - radius) {
            for (int x = 0; x < columns; x++)
                sums[x] -= scratch[(size_t)lo * columns + x];
            lo++;
        }
        const double n = hi - lo + 1;
        for (int x = 0; x < columns; x++)
            dst[(size_t)y * columns + x] = (float)(sums[x] / n);
    }
}

struct RowJob {
    PIPE_IMAGE *image;
    const float *g;
    int gw, gh;
    uint32_t f;
    const float *corrections;
};

/* Grid position of a pixel index: first cell, second cell, weight of the second. */
inline void grid_pos(uint32_t i, uint32_t f, int cells, int &c0, int &c1, float &t)
{
    // Measures between cell centres: with f = 6, pixel 6 gives 6.5 / 6 - 0.5 = 0.58. Pixels before
    // the first centre or past the last take that cell alone.
    const float pos = ((float)i + 0.5f) / (float)f - 0.5f;
    c0 = (int)floorf(pos);
    t = pos - (float)c0;
    if (c0 < 0) {
        c0 = 0;
        t = 0.0f;
    }
    c0 = std::min(c0, cells - 1);
    c1 = std::min(c0 + 1, cells - 1);
}

void apply_rows(uint64_t first, uint64_t last, void *user)
{
    const RowJob *job = static_cast<const RowJob *>(user);
    const uint32_t w = job->image->width;
    for (uint64_t y = first; y < last; y++) {
        int y0, y1;
        float ty;
        grid_pos((uint32_t)y, job->f, job->gh, y0, y1, ty);
        const float *r0 = job->g + (size_t)y0 * job->gw, *r1 = job->g + (size_t)y1 * job->gw;
        float *p = job->image->rgb + y * w * 3;
        for (uint32_t x = 0; x < w; x++, p += 3) {
            int x0, x1;
            float tx;
            grid_pos(x, job->f, job->gw, x0, x1, tx);
            const float v = ((1.0f - tx) * r0[x0] + tx * r0[x1]) * (1.0f - ty) + ((1.0f - tx) * r1[x0] + tx * r1[x1]) * ty;
            // A correction of 1 doubles all three channels alike, which keeps their ratios.
            const float gain = exp2f(st_toneeq_correction(job->corrections, v));
            p[0] *= gain;
            p[1] *= gain;
            p[2] *= gain;
        }
    }
}

} // namespace

int st_toneeq_apply(PIPE_IMAGE *image, const float *corrections, const float *weights)
{
    ORV_ASSERT(image, -1);
    ORV_ASSERT(image->rgb, -1);
    ORV_ASSERT(corrections, -1);
    ORV_ASSERT(weights, -1);
    bool neutral = true;
    for (int i = 0; i < 9; i++)
        neutral = neutral && corrections[i] == 0.0f;
    if (neutral || !image->width || !image->height)
        return 0;
    const uint32_t w = image->width, h = image->height;
    const uint32_t f = _st_toneeq_factor(w, h);
    const int gw = (int)((w + f - 1) / f), gh = (int)((h + f - 1) / f);
    const size_t cells = (size_t)gw * gh;

    // Starts as null pointers so that the failure path can free all seven, allocated or not.
    float *grid[7] = {};
    for (float *&g : grid) {
        g = (float *)calloc(cells, sizeof(float));
        if (!g) {
            orv_log(LOG_ERR, "tone equaliser: no memory for a %dx%d mask", gw, gh);
            for (float *q : grid)
                free(q);
            return -1;
        }
    }
    float *mask = grid[0], *mean = grid[1], *square = grid[2], *mean_square = grid[3];
    float *scratch = grid[4], *a = grid[5], *b = grid[6];

    /* Mean luminance of each cell, as log2. */
    const float w0 = weights[0], w1 = weights[1], w2 = weights[2];
    for (uint32_t y = 0; y < h; y++) {
        const float *p = image->rgb + (size_t)y * w * 3;
        float *row = mask + (size_t)(y / f) * gw;
        for (uint32_t x = 0; x < w; x++, p += 3)
            row[x / f] += w0 * p[0] + w1 * p[1] + w2 * p[2];
    }
    for (int i = 0; i < gh; i++)
        for (int j = 0; j < gw; j++) {
            // Cells at the right and bottom edges may cover fewer than f pixels, so each sum is
            // divided by its true count. The floor keeps black from reaching log2 as 0; it lands
            // near -19.9 and takes the first correction.
            const uint32_t rows = std::min(f, h - (uint32_t)i * f), cols = std::min(f, w - (uint32_t)j * f);
            float &cell = mask[(size_t)i * gw + j];
            cell = log2f(std::max(cell / (float)(rows * cols), 0.000001f));
        }

    /* Guided filter with the mask as its own guide. */
    const int radius = std::max(1, (int)lround(0.025 * std::max(gw, gh)));
    box_mean(mask, mean, scratch, gw, gh, radius);
    for (size_t i = 0; i < cells; i++)
        square[i] = mask[i] * mask[i];
    box_mean(square, mean_square, scratch, gw, gh, radius);
    for (size_t i = 0; i < cells; i++) {
        const float variance = mean_square[i] - mean[i] * mean[i];
        // In flat areas a nears 0 and the mean wins; at an edge with variance 0.9, a is 0.9 and
        // the mask mostly stays, so corrections do not bleed across it.
        a[i] = variance / (variance + 0.1f);
        b[i] = mean[i] - a[i] * mean[i];
    }
    box_mean(a, square, scratch, gw, gh, radius);      /* square now holds A */
    box_mean(b, mean_square, scratch, gw, gh, radius); /* mean_square now holds B */
    // The means are no longer needed, so their grid takes the result.
    float *smooth = mean;
    for (size_t i = 0; i < cells; i++)
        smooth[i] = square[i] * mask[i] + mean_square[i];

    RowJob job{image, smooth, gw, gh, f, corrections};
    // job and the grids end right after this call, so every row must be done when it returns.
    orv_parallel_for(0, h, 16, apply_rows, &job);
    for (float *q : grid)
        free(q);
    return 0;
}

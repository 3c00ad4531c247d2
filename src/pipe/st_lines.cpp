/*
 * Turns an image into line segments, working outwards from its strongest edge pixels. The image is
 * averaged down to a small square-root luminance plane, which yields a gradient magnitude and an
 * edge angle per pixel. Pixels above the threshold are sorted by strength, and each one not yet
 * claimed grows a region of similar angles, which is kept if long and thin. The steps share one
 * SCRATCH: growing leaves its pixels in `region` for the fit that follows at once, and `visited`
 * is never reset, so a pixel joins at most one region.
 */
#include "pipe/st_lines.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "orv_log.h"

namespace {

constexpr float EDGE = 0.020495107f; /* gradient magnitude an edge must pass */
constexpr float TOLERANCE = 0.3926991f; /* pi / 8: how far a pixel's angle may stray */
constexpr int BINS = 1024;

/* A candidate: both end points in reduced pixels, then the length. */
struct CANDIDATE {
    float x0, y0, x1, y1, length;
};

int longer_first(const void *a, const void *b)
{
    const float la = ((const CANDIDATE *)a)->length, lb = ((const CANDIDATE *)b)->length;
    return la > lb ? -1 : la < lb ? 1 : 0;
}

/* Per-call scratch, all freed together. */
struct SCRATCH {
    float *lum = nullptr, *mag = nullptr, *angle = nullptr;
    uint8_t *visited = nullptr;
    uint32_t *order = nullptr, *region = nullptr, *hist = nullptr;
    CANDIDATE *found = nullptr;
    size_t found_n = 0, found_cap = 0;
    ~SCRATCH()
    {
        // Each pointer starts null, so an early return after a failed allocation frees just what
        // was obtained.
        free(lum);
        free(mag);
        free(angle);
        free(visited);
        free(order);
        free(region);
        free(hist);
        free(found);
    }
};

// Smallest block size that brings both sides, rounded up, to 1024 or less. For 4000 x 3000, 3
// still gives 1334 columns, so the result is 4 and the plane is 1000 x 750.
uint32_t reduction(uint32_t w, uint32_t h)
{
    uint32_t b = 1;
    while ((w + b - 1) / b > 1024 || (h + b - 1) / b > 1024)
        b++;
    return b;
}

// Adds each b x b block into its output pixel one row at a time, so `lum` must arrive zeroed.
void reduce_luminance(const PIPE_IMAGE *img, uint32_t b, uint32_t rw, uint32_t rh, float *lum)
{
    const float area = (float)b * (float)b;
    for (uint32_t ry = 0; ry < rh; ry++)
        for (uint32_t y = ry * b; y < (ry + 1) * b; y++) {
            const float *p = img->rgb + (uint64_t)y * img->width * 3;
            float *out = lum + (uint64_t)ry * rw;
            for (uint32_t rx = 0; rx < rw; rx++) {
                float s = 0.0f;
                for (uint32_t x = rx * b; x < (rx + 1) * b; x++)
                    s += 0.2126f * p[x * 3] + 0.7152f * p[x * 3 + 1] + 0.0722f * p[x * 3 + 2];
                out[rx] += s;
            }
        }
    // The root makes the fixed edge threshold roughly perceptual on linear light.
    for (uint64_t i = 0; i < (uint64_t)rw * rh; i++)
        lum[i] = sqrtf(std::max(0.0f, lum[i] / area));
}

// Differences over 2 x 2 blocks; returns the largest magnitude. The last row and column have no
// full block and keep the zero set here, so they can never pass the threshold.
float gradients(const float *lum, uint32_t rw, uint32_t rh, float *mag, float *angle)
{
    float top = 0.0f;
    memset(mag, 0, (size_t)rw * rh * sizeof(float));
    memset(angle, 0, (size_t)rw * rh * sizeof(float));
    for (uint32_t y = 0; y + 1 < rh; y++)
        for (uint32_t x = 0; x + 1 < rw; x++) {
            const uint64_t i = (uint64_t)y * rw + x;
            const float p00 = lum[i], p10 = lum[i + 1], p01 = lum[i + rw], p11 = lum[i + rw + 1];
            const float gx = (p10 + p11 - p00 - p01) * 0.5f, gy = (p01 + p11 - p00 - p10) * 0.5f;
            mag[i] = sqrtf(gx * gx + gy * gy);
            angle[i] = atan2f(gx, -gy); // along the edge, its sign telling which side is lighter
            top = std::max(top, mag[i]);
        }
    return top;
}

/* Pixels past the threshold, strongest bin first, raster order within a
   bin; the count. */
uint32_t seed_order(const float *mag, uint64_t n, float top, uint32_t *hist, uint32_t *order)
{
    // Counting sort with bucket 0 the strongest. Counts are stored one entry higher, so the
    // running sum leaves in hist[k] the first slot of bucket k. With top = 0.5, a magnitude of 0.5
    // falls in bucket 0 and 0.25 in bucket 512.
    for (uint64_t i = 0; i < n; i++)
        if (mag[i] > EDGE)
            hist[1 + BINS - 1 - (int)(mag[i] / top * (BINS - 1))]++;
    for (int k = 1; k <= BINS; k++)
        hist[k] += hist[k - 1];
    for (uint64_t i = 0; i < n; i++)
        if (mag[i] > EDGE)
            order[hist[BINS - 1 - (int)(mag[i] / top * (BINS - 1))]++] = (uint32_t)i;
    // Filling moved each entry to the end of its bucket, so the last one now holds the total.
    return hist[BINS - 1];
}

// Smallest turn between two angles, 0 to pi. 3.1 and -3.1 differ by 6.2, which folds to about
// 0.083, so an edge lying on the wrap is not split.
inline float angle_gap(float a, float b)
{
    float d = fabsf(a - b);
    while (d > 2.0f * (float)M_PI)
        d -= 2.0f * (float)M_PI;
    if (d > (float)M_PI)
        d = 2.0f * (float)M_PI - d;
    return d;
}

/* Grows the region of the seed; its size. */
uint32_t grow(SCRATCH *s, uint32_t rw, uint32_t rh, uint32_t seed)
{
    uint32_t n = 0;
    s->visited[seed] = 1;
    s->region[n++] = seed;
    // Unit vectors are summed because averaging the angles themselves would fail across the jump
    // from pi to -pi.
    double sum_sin = sin(s->angle[seed]), sum_cos = cos(s->angle[seed]);
    float region_angle = s->angle[seed];
    // `region` doubles as the queue: n grows while k walks it, and the loop ends once no member
    // adds a neighbour.
    for (uint32_t k = 0; k < n; k++) {
        const int64_t x = s->region[k] % rw, y = s->region[k] / rw;
        for (int64_t ny = y - 1; ny <= y + 1; ny++)
            for (int64_t nx = x - 1; nx <= x + 1; nx++) {
                if (nx < 0 || ny < 0 || nx > (int64_t)rw - 2 || ny > (int64_t)rh - 2)
                    continue;
                const uint32_t i = (uint32_t)(ny * rw + nx);
                // The comparison is with the running mean, not the seed's angle, so the outcome
                // depends on the visiting order.
                if (s->visited[i] || !(s->mag[i] > EDGE) || angle_gap(s->angle[i], region_angle) > TOLERANCE)
                    continue;
                s->visited[i] = 1;
                s->region[n++] = i;
                sum_sin += sin(s->angle[i]);
                sum_cos += cos(s->angle[i]);
                region_angle = (float)atan2(sum_sin, sum_cos);
            }
    }
    return n;
}

/* The region as a candidate when it is long and thin; -1 when the list
   cannot grow. */
int shape(SCRATCH *s, uint32_t rw, uint32_t rh, uint32_t n)
{
    double total = 0.0, mx = 0.0, my = 0.0;
    for (uint32_t k = 0; k < n; k++) {
        const uint32_t i = s->region[k];
        const double m = s->mag[i];
        total += m;
        mx += m * (double)(i % rw);
        my += m * (double)(i / rw);
    }
    if (!(total > 0.0))
        return 0;
    const double cx = mx / total, cy = my / total;
    double ixx = 0.0, iyy = 0.0, ixy = 0.0;
    for (uint32_t k = 0; k < n; k++) {
        const uint32_t i = s->region[k];
        const double m = s->mag[i], dx = (double)(i % rw) - cx, dy = (double)(i / rw) - cy;
        ixx += m * dx * dx;
        iyy += m * dy * dy;
        ixy += m * dx * dy;
    }
    // Direction of greatest spread, from the second moments. Equal ixx and iyy with a positive ixy
    // give pi / 4, a diagonal.
    const double phi = atan2(2.0 * ixy, ixx - iyy) / 2.0;
    const float c = (float)cos(phi), sn = (float)sin(phi);
    float u_min = 0.0f, u_max = 0.0f, width = 0.0f;
    for (uint32_t k = 0; k < n; k++) {
        const uint32_t i = s->region[k];
        const float dx = (float)((double)(i % rw) - cx), dy = (float)((double)(i / rw) - cy);
        // u runs along the axis and v is the distance from it, so `width` is a half width and is
        // doubled below.
        const float u = c * dx + sn * dy, v = fabsf(dy * c - dx * sn);
        u_min = std::min(u_min, u);
        u_max = std::max(u_max, u);
        width = std::max(width, v);
    }
    const float length = u_max - u_min;
    // On a longer side of 1000 the length must reach 50, where a thickness of 4 still passes; the
    // floor of 2 pixels matters for lengths under 25. A rejected region returns 0, just like a
    // stored one.
    if (length < 0.05f * (float)std::max(rw, rh) || 2.0f * width > std::max(0.08f * length, 2.0f))
        return 0;
    if (s->found_n == s->found_cap) {
        const size_t cap = s->found_cap * 2;
        CANDIDATE *grown = (CANDIDATE *)realloc(s->found, cap * sizeof(CANDIDATE));
        if (!grown)
            return -1;
        // Replaced only after success: on failure the old list stays valid for the caller to sort
        // and the destructor to free.
        s->found = grown;
        s->found_cap = cap;
    }
    // The half pixel puts the ends at the centres of the 2 x 2 gradient blocks.
    const float fx = (float)cx, fy = (float)cy;
    s->found[s->found_n++] = {fx + c * u_min + 0.5f, fy + sn * u_min + 0.5f, fx + c * u_max + 0.5f,
                              fy + sn * u_max + 0.5f, length};
    return 0;
}

} // namespace

int st_geometry_detect_lines(const PIPE_IMAGE *image, LINE_SEGMENT *lines, int max_lines)
{
    if (!image || !image->rgb || !lines || max_lines < 1 || image->width < 8 || image->height < 8)
        return -1;
    const uint32_t b = reduction(image->width, image->height);
    // Rounding down keeps whole blocks only, so the reduction never reads beyond the image.
    const uint32_t rw = image->width / b, rh = image->height / b;
    const uint64_t n = (uint64_t)rw * rh;
    SCRATCH s;
    s.lum = (float *)calloc(n, sizeof(float));
    s.mag = (float *)malloc(n * sizeof(float));
    s.angle = (float *)malloc(n * sizeof(float));
    s.visited = (uint8_t *)calloc(n, 1);
    s.order = (uint32_t *)malloc(n * sizeof(uint32_t));
    s.region = (uint32_t *)malloc(n * sizeof(uint32_t));
    s.hist = (uint32_t *)calloc(BINS + 1, sizeof(uint32_t));
    s.found_cap = 256;
    s.found = (CANDIDATE *)malloc(s.found_cap * sizeof(CANDIDATE));
    if (!s.lum || !s.mag || !s.angle || !s.visited || !s.order || !s.region || !s.hist || !s.found) {
        orv_log(LOG_ERR, "lines: no memory for a %dx%d copy", (int)rw, (int)rh);
        return -1;
    }
    reduce_luminance(image, b, rw, rh, s.lum);
    const float top = gradients(s.lum, rw, rh, s.mag, s.angle);
    // Also keeps seed_order from dividing by a zero maximum.
    if (!(top > EDGE))
        return 0;
    const uint32_t seeds = seed_order(s.mag, n, top, s.hist, s.order);
    for (uint32_t k = 0; k < seeds; k++) {
        const uint32_t seed = s.order[k];
        if (s.visited[seed])
            continue;
        // A full candidate list ends the search; what was found stands.
        if (shape(&s, rw, rh, grow(&s, rw, rh, seed)) != 0)
            break;
    }
    qsort(s.found, s.found_n, sizeof(CANDIDATE), longer_first);
    const int count = (int)std::min<size_t>(s.found_n, (size_t)max_lines);
    // A reduced coordinate times b is in image pixels; dividing by the true size, not rw * b,
    // allows for the columns and rows dropped above.
    const float sx = (float)b / (float)image->width, sy = (float)b / (float)image->height;
    for (int i = 0; i < count; i++) {
        const CANDIDATE &c = s.found[i];
        lines[i] = {c.x0 * sx, c.y0 * sy, c.x1 * sx, c.y1 * sy, 0};
    }
    return count;
}

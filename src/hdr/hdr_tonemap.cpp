/* Tone mapping of a merged HDR image. */
#include "hdr/hdr_tonemap.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "hdr/hdr_align.h"
#include "hdr/hdr_merge.h"
#include "orv_log.h"
#include "orv_thread_pool.h"

namespace {

// Tone maps in log2 luminance, so that compressing is a multiplication and a gain is a difference
// of two logs. hdr_tonemap_with takes its buffers, fills log_l at full size and `small` at quarter
// size, and gets the grids a and b from guided_base, or constants for the global curve.
// Percentiles of `small` then set the curve, and gain_rows applies it. The logs must be complete
// before gain_rows runs, since it overwrites the pixels they come from.
const float FLOOR_LUM = 1.0f / 1048576.0f; /* 2^-20 */
const int BINS = 4096;
// One bin is about 0.008 stop. The range starts at -21, so a luminance at the floor, -20, lands in
// bin 124 and not in the lowest one.
const double BIN_STOPS = 33.0 / 4096.0;

void scale_all(PIPE_IMAGE *image, float factor)
{
    const size_t n = (size_t)image->width * image->height * 3;
    for (size_t i = 0; i < n; i++)
        image->rgb[i] *= factor;
}

/* Every buffer of one call, taken before any pixel changes. */
struct Buffers {
    float *log_l = nullptr;
    float *small = nullptr, *mean_i = nullptr, *mean_ii = nullptr, *a = nullptr, *b = nullptr, *scratch = nullptr;
    float *col_w = nullptr;
    unsigned *col_at = nullptr;

    bool take(size_t pixels, size_t cells, uint32_t width)
    {
        ORV_CALLOC(log_l, pixels, float);
        ORV_CALLOC(small, cells, float);
        ORV_CALLOC(mean_i, cells, float);
        ORV_CALLOC(mean_ii, cells, float);
        ORV_CALLOC(a, cells, float);
        ORV_CALLOC(b, cells, float);
        ORV_CALLOC(scratch, cells, float);
        ORV_CALLOC(col_w, width, float);
        ORV_CALLOC(col_at, width, unsigned);
        // One missing buffer fails the whole call; the destructor then frees those that were
        // taken, as free ignores null.
        return log_l && small && mean_i && mean_ii && a && b && scratch && col_w && col_at;
    }
    ~Buffers()
    {
        for (float *p : {log_l, small, mean_i, mean_ii, a, b, scratch, col_w})
            free(p);
        free(col_at);
    }
};

void quarter_log(const PIPE_IMAGE *image, float *small, uint32_t sw, uint32_t sh)
{
    for (uint32_t cy = 0; cy < sh; cy++)
        for (uint32_t cx = 0; cx < sw; cx++) {
            double sum = 0.0;
            int n = 0;
            for (uint32_t y = cy * 4; y < std::min(cy * 4 + 4, image->height); y++)
                for (uint32_t x = cx * 4; x < std::min(cx * 4 + 4, image->width); x++) {
                    // Light is averaged before the log is taken, with negative luminance counted
                    // as zero. Cells at the right and bottom edges divide by the pixels they
                    // really have: at width 10 the third cell covers columns 8 and 9 only.
                    sum += std::max(hdr_luminance(image->rgb + ((size_t)y * image->width + x) * 3), 0.0f);
                    n++;
                }
            small[(size_t)cy * sw + cx] = log2f(std::max((float)(sum / n), FLOOR_LUM));
        }
}

/* The self-guided filter: A and B in `a` and `b`, the base in `small`. */
void guided_base(Buffers &buf, uint32_t sw, uint32_t sh)
{
    const size_t cells = (size_t)sw * sh;
    const uint32_t longer = std::max(sw, sh);
    // The radius follows the image size: 1500 cells (6000 pixels) give 30 cells, and anything
    // under 100 cells gives 2.
    const int r = longer > 99 ? (int)(longer / 50) : 2;
    box_average(buf.small, buf.mean_i, buf.scratch, sw, sh, r);
    for (size_t i = 0; i < cells; i++)
        buf.a[i] = buf.small[i] * buf.small[i];
    box_average(buf.a, buf.mean_ii, buf.scratch, sw, sh, r);
    for (size_t i = 0; i < cells; i++) {
        // Mean of the squares less the square of the mean; rounding can bring it just below zero,
        // hence the limit.
        float var = std::max(buf.mean_ii[i] - buf.mean_i[i] * buf.mean_i[i], 0.0f);
        // Where the surroundings are flat, a is near 0 and the base is the local mean; at a strong
        // edge a nears 1 and the base follows the image. A variance of 0.25 gives 0.5, a variance
        // of 4 gives 0.94.
        buf.a[i] = var / (var + 0.25f);
        buf.b[i] = buf.mean_i[i] - buf.a[i] * buf.mean_i[i];
    }
    // The box averages of a and b land in the spent mean buffers.
    box_average(buf.a, buf.mean_i, buf.scratch, sw, sh, r);
    box_average(buf.b, buf.mean_ii, buf.scratch, sw, sh, r);
    memcpy(buf.a, buf.mean_i, cells * sizeof(float));
    memcpy(buf.b, buf.mean_ii, cells * sizeof(float));
    for (size_t i = 0; i < cells; i++)
        buf.small[i] = buf.a[i] * buf.small[i] + buf.b[i];
}

/* Grid position of a pixel: the left cell and the right one's weight. */
void grid_place(uint32_t pixel, uint32_t cells, unsigned *at, float *weight)
{
    // Maps pixel centres onto cell centres: pixel 5 gives 5.5 / 4 - 0.5 = 0.875, so cell 0 with
    // weight 0.875. Pixels outside the outermost centres are held at the edge cell.
    float f = std::min(std::max((pixel + 0.5f) * 0.25f - 0.5f, 0.0f), (float)(cells - 1));
    unsigned left = (unsigned)f;
    // Keeps the right neighbour inside the grid: with 3 cells, position 2 becomes cell 1 with
    // weight 1.
    if (cells > 1 && left == cells - 1)
        left = cells - 2;
    *at = left;
    *weight = cells > 1 ? f - (float)left : 0.0f;
}

struct LogJob {
    const PIPE_IMAGE *image;
    float *log_l;
};

void log_rows(uint64_t first, uint64_t end, void *user)
{
    const LogJob *job = static_cast<const LogJob *>(user);
    const uint64_t w = job->image->width;
    for (uint64_t i = first * w; i < end * w; i++)
        job->log_l[i] = log2f(std::max(hdr_luminance(job->image->rgb + i * 3), FLOOR_LUM));
}

struct GainJob {
    PIPE_IMAGE *image;
    const Buffers *buf;
    uint32_t sw, sh;
    float mid, k, s, detail;
};

/* The full-size pass: each pixel's gain from its log luminance and the two
   grids read bilinearly; rows are independent. */
void gain_rows(uint64_t first, uint64_t end, void *user)
{
    const GainJob *job = static_cast<const GainJob *>(user);
    const Buffers &buf = *job->buf;
    const uint32_t w = job->image->width, sw = job->sw, sh = job->sh;
    for (uint64_t y = first; y < end; y++) {
        unsigned row;
        float wy;
        grid_place((uint32_t)y, sh, &row, &wy);
        const unsigned row2 = sh > 1 ? row + 1 : row;
        const float *a0 = buf.a + (size_t)row * sw, *a1 = buf.a + (size_t)row2 * sw;
        const float *b0 = buf.b + (size_t)row * sw, *b1 = buf.b + (size_t)row2 * sw;
        float *px = job->image->rgb + y * w * 3;
        const float *ll = buf.log_l + y * w;
        for (uint32_t x = 0; x < w; x++, px += 3) {
            const unsigned c = buf.col_at[x], c2 = sw > 1 ? c + 1 : c;
            const float wx = buf.col_w[x];
            const float at = a0[c] + (a0[c2] - a0[c]) * wx, ab = a1[c] + (a1[c2] - a1[c]) * wx;
            const float bt = b0[c] + (b0[c2] - b0[c]) * wx, bb = b1[c] + (b1[c2] - b1[c]) * wx;
            const float A = at + (ab - at) * wy, B = bt + (bb - bt) * wy;
            const float L = ll[x];
            // The coarse a and b are applied to the pixel's own log luminance, so the base keeps
            // edges sharper than the grid.
            const float base = A * L + B;
            // With mid -3, k 0.5, s 0 and detail 1, a pixel at 2 on a base of 1 goes to -3 + 2 + 1
            // = 0, a gain of 2^-2.
            const float now = job->mid + (base - job->mid) * job->k + job->s + (L - base) * job->detail;
            const float gain = exp2f(now - L);
            px[0] *= gain;
            px[1] *= gain;
            px[2] *= gain;
        }
    }
}

} // namespace

extern "C" float percentile(const float *values, size_t count, float share)
{
    if (!values || count == 0)
        return -21.0f;
    uint64_t *histogram;
    ORV_CALLOC(histogram, BINS, uint64_t);
    if (!histogram)
        return -21.0f;
    for (size_t i = 0; i < count; i++) {
        double at = (values[i] + 21.0) / BIN_STOPS;
        // Bounds are tested before the cast, so infinities land in an end bin and not-a-number in
        // bin 0.
        int bin = at >= BINS - 1 ? BINS - 1 : at > 0.0 ? (int)at : 0;
        histogram[bin]++;
    }
    const uint64_t t = (uint64_t)((double)share * (double)count);
    uint64_t running = 0;
    // Kept when no bin passes t, as with a share of 1, where t equals the count. It lies half a
    // bin above the range.
    float found = 12.004028f;
    for (int b = 0; b < BINS; b++) {
        running += histogram[b];
        if (running > t) {
            found = (float)((b + 0.5) * BIN_STOPS - 21.0);
            break;
        }
    }
    free(histogram);
    return found;
}

extern "C" int hdr_tonemap_with(PIPE_IMAGE *image, const HDR_OPTIONS *options)
{
    if (!image || !image->rgb || !image->width || !image->height)
        return -1;
    HDR_OPTIONS o;
    hdr_options_working(options, &o);
    if (o.tone == 2) {
        if (o.brightness != 0.0f)
            scale_all(image, exp2f(o.brightness));
        return 0;
    }
    const uint32_t w = image->width, h = image->height;
    const uint32_t sw = (w + 3) / 4, sh = (h + 3) / 4;
    const size_t cells = (size_t)sw * sh;
    Buffers buf;
    if (!buf.take((size_t)w * h, cells, w))
        return -1;
    LogJob lj = {image, buf.log_l};
    orv_parallel_for(0, h, 64, log_rows, &lj);
    quarter_log(image, buf.small, sw, sh);
    if (o.tone == 1) {
        // With a = 1 and b = 0 the base equals the pixel's own log luminance, so the detail term
        // is zero and `detail` has no effect.
        std::fill(buf.a, buf.a + cells, 1.0f);
        std::fill(buf.b, buf.b + cells, 0.0f);
    } else {
        guided_base(buf, sw, sh);
    }
    const float lo = percentile(buf.small, cells, 0.01f);
    const float hi = percentile(buf.small, cells, 0.995f);
    const float mid = percentile(buf.small, cells, 0.5f);
    // Ranges wider than tone_stops are compressed, narrower ones never stretched: -12 to 2 with 7
    // stops gives 0.5.
    const float k = hi - lo > o.tone_stops ? o.tone_stops / (hi - lo) : 1.0f;
    // Where the bright end lands after compression decides the shift: hi 2, mid -2 and k 0.5 put
    // it at 0, so white 0.85 gives about -0.23. A positive shift is dropped, so a dark image is
    // not lifted here.
    float s = log2f(o.white) - (mid + (hi - mid) * k);
    if (s > 0.0f)
        s = 0.0f;
    orv_log(LOG_INFO, "hdr: base from %.2f to %.2f stops, middle %.2f, compressed %.2f times, shifted %.2f", lo, hi,
            mid, k, s);
    // Column positions are the same for every row, so they are worked out once and only read by
    // the row workers.
    for (uint32_t x = 0; x < w; x++)
        grid_place(x, sw, &buf.col_at[x], &buf.col_w[x]);
    GainJob job = {image, &buf, sw, sh, mid, k, s, o.detail};
    orv_parallel_for(0, h, 16, gain_rows, &job);
    // Applied after the curve, so the shift onto `white` cannot cancel it; a positive brightness
    // may pass `white`.
    if (o.brightness != 0.0f)
        scale_all(image, exp2f(o.brightness));
    return 0;
}

extern "C" int hdr_tonemap(PIPE_IMAGE *image)
{
    return hdr_tonemap_with(image, nullptr);
}

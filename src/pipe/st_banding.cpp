/*
 * Estimates an additive offset for each row and column of a Bayer mosaic from its darker sites,
 * and subtracts those offsets from a developed picture. The measuring call derives per-colour
 * limits, runs 32 independent slices over rows of one parity, then merges their column sums into
 * one table; row means go straight into the row table. The applying call expects both tables to be
 * attached to the image already, averages them down or repeats them to the developed size, and
 * converts them from raw counts with per-channel gains. A separate helper turns the noise floors
 * into a margin above black.
 */
#include "pipe/st_banding.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "orv_log.h"
#include "orv_thread_pool.h"
#include "pipe/st_sensor.h"

namespace {

// Must stay at 32 unless measure_slices changes too: it splits the work as two row parities times
// a literal 16 bands.
constexpr int slices = 32;
constexpr int window_half = 32;
// A mean is kept only with at least 256 accepted sites; below that the table entry is 0, which
// means no correction.
constexpr uint64_t min_count = 255;

// Shared by the slices. The buffers are cut by slice number and the row table by row, so no two
// slices write the same element and no lock is needed.
struct MeasureContext {
    const RAW_IMAGE *raw;
    float black[4];
    // Both limits are in raw counts above black and are indexed by colour, like black.
    float dark_limit[4];
    float noise_limit[4];
    int cell[2][2]; /* colour index of the 2 x 2 cell */
    double *scratch; /* per slice: window (w), prefix (w + 4), column sums (w) */
    uint64_t *counts; /* per slice: w counters */
    float *sites;     /* per slice: two rows of w sites */
    float *rows;
};

/* Row r's sites less their black level, in one loop the compiler
   vectorises: each row is read three times, and a lookup per site was most
   of the measure's time. */
void row_sites(const MeasureContext *ctx, uint32_t r, float *out)
{
    const uint32_t w = ctx->raw->width;
    const uint16_t *src = ctx->raw->bayer + (size_t)r * w;
    const float b0 = ctx->black[ctx->cell[r & 1][0]], b1 = ctx->black[ctx->cell[r & 1][1]];
    uint32_t x = 0;
    for (; x + 1 < w; x += 2) {
        out[x] = (float)src[x] - b0;
        out[x + 1] = (float)src[x + 1] - b1;
    }
    // With an odd width the last column has an even index, so it takes the even column's black
    // level.
    if (x < w)
        out[x] = (float)src[x] - b0;
}

// Slice s handles rows of parity s % 2, so a column's neighbours in the window share its colour.
// With h = 129, parity 0 has m = 65 rows and slice 0 takes i = 0 .. 3, that is rows 0, 2, 4 and 6.
// Results depend on s alone, not on how slices are spread over threads.
void measure_slices(uint64_t first, uint64_t end, void *user)
{
    const MeasureContext *ctx = (const MeasureContext *)user;
    const uint32_t w = ctx->raw->width, h = ctx->raw->height;
    for (uint64_t s = first; s < end; s++) {
        const uint32_t p = (uint32_t)(s % 2);
        const uint32_t m = (h + 1 - p) / 2;
        const uint32_t k = (uint32_t)(s / 2);
        const uint32_t i_first = (uint32_t)((uint64_t)k * m / 16);
        const uint32_t i_end = (uint32_t)((uint64_t)(k + 1) * m / 16);
        double *win = ctx->scratch + s * (3 * (size_t)w + 4);
        double *prefix = win + w; /* two halves: even columns, odd columns */
        double *colsum = prefix + w + 4;
        uint64_t *counter = ctx->counts + s * (size_t)w;
        float *cur = ctx->sites + s * 2 * (size_t)w, *other = cur + w;
        memset(win, 0, sizeof(double) * w);
        memset(colsum, 0, sizeof(double) * w);
        memset(counter, 0, sizeof(uint64_t) * w);
        // Fewer than 16 rows of a parity leave some bands empty. Leaving here also keeps m - 1
        // below from wrapping when m is 0.
        if (i_first >= i_end)
            continue;
        /* Window over parity rows [i_first - 32, i_first + 32]. */
        uint32_t win_lo = i_first > (uint32_t)window_half ? i_first - window_half : 0;
        uint32_t win_hi = i_first + window_half; /* inclusive */
        if (win_hi > m - 1)
            win_hi = m - 1;
        // n counts the rows now summed in win, including the current one; it shrinks near the top
        // and bottom edges.
        int64_t n = 0;
        for (uint32_t i = win_lo; i <= win_hi; i++) {
            row_sites(ctx, 2 * i + p, other);
            for (uint32_t x = 0; x < w; x++)
                win[x] += other[x];
            n++;
        }
        const uint32_t cnt_even = (w + 1) / 2, cnt_odd = w / 2;
        // The halves need cnt_even + 1 and cnt_odd + 1 entries, w + 2 together, which fits the w +
        // 4 reserved.
        double *pre[2] = {prefix, prefix + cnt_even + 1};
        for (uint32_t i = i_first; i < i_end; i++) {
            const uint32_t r = 2 * i + p;
            if (r >= h)
                break;
            row_sites(ctx, r, cur);
            // Prefix sums per column parity give the sum over same-coloured neighbours in the row
            // as one difference, whatever the window width.
            pre[0][0] = pre[1][0] = 0.0;
            for (uint32_t j = 0; j < cnt_even; j++)
                pre[0][j + 1] = pre[0][j] + cur[2 * j];
            for (uint32_t j = 0; j < cnt_odd; j++)
                pre[1][j + 1] = pre[1][j] + cur[2 * j + 1];
            double row_sum = 0.0;
            uint64_t row_count = 0;
            if (n > 1) {
                /* Divisions by a power of two are multiplications by its
                   exact inverse, the same to the last bit: inside the
                   picture both windows hold 64 other sites. */
                const double n_div = (double)(n - 1);
                const bool n_pow2 = ((n - 1) & (n - 2)) == 0;
                const double n_inv = 1.0 / n_div;
                for (uint32_t x = 0; x < w; x++) {
                    const uint32_t q = x & 1, j = x >> 1;
                    const uint32_t cnt = q ? cnt_odd : cnt_even;
                    const uint32_t lo = j > (uint32_t)window_half ? j - window_half : 0;
                    const uint32_t hi = j + window_half + 1 < cnt ? j + window_half + 1 : cnt;
                    // The site has no same-coloured neighbour in the row, so the horizontal mean
                    // would divide by zero.
                    if (hi - lo <= 1)
                        continue;
                    const int c = ctx->cell[r & 1][q];
                    const float v = cur[x];
                    // The site's own value is taken out of the window sum, so it cannot pull the
                    // mean it is compared with.
                    const double e_vert = n_pow2 ? (win[x] - v) * n_inv : (win[x] - v) / n_div;
                    // Brightness is judged by the vertical neighbours, not by the site. A bright
                    // surrounding drops the site from both the row and the column estimate.
                    if (e_vert > ctx->dark_limit[c])
                        continue;
                    // A row offset lifts the site against the rows above and below: v = 12 over a
                    // vertical mean of 10 adds 2 to row_sum. Differences at or beyond the noise
                    // limit are taken as picture detail and left out.
                    const double d = v - e_vert;
                    if (fabs(d) < ctx->noise_limit[c]) {
                        row_sum += d;
                        row_count++;
                    }
                    // Neighbours without the site itself. At column 0, lo = 0 and hi = 33 give 32;
                    // away from the edges it is 64.
                    const uint32_t span = hi - lo - 1;
                    const double e_horiz = span == 2 * window_half ? (pre[q][hi] - pre[q][lo] - v) * (1.0 / (2 * window_half))
                                                                   : (pre[q][hi] - pre[q][lo] - v) / (double)span;
                    // The comparison along the row cancels an offset common to the whole row, so
                    // what remains is credited to the column.
                    const double e = v - e_horiz;
                    if (fabs(e) < ctx->noise_limit[c]) {
                        colsum[x] += e;
                        counter[x]++;
                    }
                }
            }
            ctx->rows[r] = row_count > min_count ? (float)(row_sum / (double)row_count) : 0.0f;
            /* Slide the window to rows i - 31 .. i + 33. */
            const uint32_t next = i + window_half + 1;
            if (next < m) {
                row_sites(ctx, 2 * next + p, other);
                for (uint32_t x = 0; x < w; x++)
                    win[x] += other[x];
                n++;
            }
            // Row i - 32 leaves the window only once it exists; before that the window is still
            // growing from the top edge.
            if (i >= (uint32_t)window_half) {
                row_sites(ctx, 2 * (i - window_half) + p, other);
                for (uint32_t x = 0; x < w; x++)
                    win[x] -= other[x];
                n--;
            }
        }
    }
}

/* Mean of table[a, b) per output index, with the span rule of the resampler. */
void resample_offsets(const float *table, uint32_t n_in, float *out, uint32_t n_out)
{
    // Shrinking 6 entries to 3 averages pairs; stretching 2 to 4 yields entries 0, 0, 1, 1. Both
    // sizes must be nonzero. The clamps keep at least one input entry per output and stop float
    // rounding from running past the table.
    const float ratio = (float)n_in / (float)n_out;
    for (uint32_t y = 0; y < n_out; y++) {
        uint32_t a = (uint32_t)((float)y * ratio);
        if (a > n_in - 1)
            a = n_in - 1;
        uint32_t b = (uint32_t)((float)(y + 1) * ratio);
        if (b <= a)
            b = a + 1;
        if (b > n_in)
            b = n_in;
        double sum = 0.0;
        for (uint32_t i = a; i < b; i++)
            sum += table[i];
        out[y] = (float)(sum / (double)(b - a));
    }
}

} // namespace

// Returns 0 and hands two tables from the heap, h and w floats long, to the caller, who frees
// them. On -1, any output pointer that was given is left NULL.
int st_banding_measure(const RAW_IMAGE *image, float **rows, float **cols)
{
    if (rows)
        *rows = NULL;
    if (cols)
        *cols = NULL;
    if (!image || !image->bayer || !rows || !cols || image->width < 128 || image->height < 128)
        return -1;
    float black[4], scale[4], wb[4];
    if (st_blacklevel_factors(image, black, scale) != 0 || st_whitebalance_factors(image, wb) != 0)
        return -1;
    const uint32_t w = image->width, h = image->height;
    MeasureContext ctx{};
    ctx.raw = image;
    for (int c = 0; c < 4; c++) {
        ctx.black[c] = black[c];
        // Five percent of the usable range: white 4095 and black 95 give 200 counts.
        ctx.dark_limit[c] = 0.05f * (image->white - black[c]);
        // Dividing by the gains brings the noise floor back to raw counts: a floor of 0.01 with wb
        // 2 and scale 0.001 gives 4 * 0.01 / 0.002 = 20. A limit that is not positive, or is NaN,
        // becomes 64.
        float limit = 4.0f * image->noise_floor[c] / (wb[c] * scale[c]);
        ctx.noise_limit[c] = limit > 0.0f ? limit : 64.0f;
    }
    for (uint32_t r = 0; r < 2; r++)
        for (uint32_t x = 0; x < 2; x++)
            ctx.cell[r][x] = raw_cfa_color(image, r, x);
    double *scratch = NULL;
    uint64_t *counts = NULL;
    float *row_table = NULL, *col_table = NULL, *sites = NULL;
    ORV_CALLOC(scratch, (size_t)slices * (3 * (size_t)w + 4), double);
    ORV_CALLOC(sites, (size_t)slices * 2 * w, float);
    ORV_CALLOC(counts, (size_t)slices * w, unsigned long);
    ORV_CALLOC(row_table, h, float);
    ORV_CALLOC(col_table, w, float);
    if (!scratch || !counts || !row_table || !col_table || !sites) {
        orv_log(LOG_ERR, "banding: cannot allocate the working tables");
        free(sites);
        free(scratch);
        free(counts);
        free(row_table);
        free(col_table);
        return -1;
    }
    ctx.scratch = scratch;
    ctx.counts = counts;
    ctx.sites = sites;
    ctx.rows = row_table;
    // The merge below reads the slices' sums and the buffers are then freed, so all slices must
    // have finished when this returns.
    orv_parallel_for(0, slices, 1, measure_slices, &ctx);
    for (uint32_t x = 0; x < w; x++) {
        double sum = 0.0;
        uint64_t count = 0;
        for (int s = 0; s < slices; s++) {
            // Skips the window (w) and the prefix sums (w + 4); this must match the layout set up
            // in measure_slices.
            const double *colsum = scratch + (size_t)s * (3 * (size_t)w + 4) + 2 * (size_t)w + 4;
            sum += colsum[x];
            count += counts[(size_t)s * w + x];
        }
        col_table[x] = count > min_count ? (float)(sum / (double)count) : 0.0f;
    }
    free(sites);
    free(scratch);
    free(counts);
    *rows = row_table;
    *cols = col_table;
    return 0;
}

// Changes the picture in place. Returns 0 also when there is nothing to apply, including a zero,
// negative or NaN amount, and leaves the picture untouched then; -1 means only that memory ran
// out.
int st_banding_apply(const RAW_IMAGE *image, PIPE_IMAGE *developed, float amount)
{
    if (!image || !developed || !developed->rgb || !image->banding_rows || !image->banding_cols ||
        !(amount > 0.0f) || image->width == 0 || image->height == 0 || developed->width == 0 ||
        developed->height == 0)
        return 0;
    float black[4], scale[4], wb[4];
    if (st_blacklevel_factors(image, black, scale) != 0 || st_whitebalance_factors(image, wb) != 0)
        return 0;
    float gain[3] = {0, 0, 0};
    const char letters[3] = {'R', 'G', 'B'};
    for (int ch = 0; ch < 3; ch++)
        for (int i = 0; i < 4; i++)
            if (image->cdesc[i] == letters[ch]) {
                // Takes counts to the developed picture's units. The first matching colour wins,
                // so with two greens the first one sets the gain; a letter that is not found
                // leaves 0 and that channel unchanged.
                gain[ch] = scale[i] * wb[i] * amount * developed->wb_applied[ch];
                break;
            }
    float *row_off = NULL, *col_off = NULL;
    ORV_CALLOC(row_off, developed->height, float);
    ORV_CALLOC(col_off, developed->width, float);
    if (!row_off || !col_off) {
        orv_log(LOG_ERR, "banding: cannot allocate the offset tables");
        free(row_off);
        free(col_off);
        return -1;
    }
    resample_offsets(image->banding_rows, image->height, row_off, developed->height);
    resample_offsets(image->banding_cols, image->width, col_off, developed->width);
    for (uint32_t y = 0; y < developed->height; y++) {
        float *p = developed->rgb + (size_t)y * developed->width * 3;
        for (uint32_t x = 0; x < developed->width; x++, p += 3) {
            // Row and column offsets simply add up. The result is not clamped, so dark pixels may
            // become negative.
            const float t = row_off[y] + col_off[x];
            p[0] -= t * gain[0];
            p[1] -= t * gain[1];
            p[2] -= t * gain[2];
        }
    }
    free(row_off);
    free(col_off);
    return 0;
}

float st_signal_margin(const RAW_IMAGE *image)
{
    if (!image)
        return 0.03f;
    float r = 0, b = 0, g = 0;
    int greens = 0;
    for (int i = 0; i < 4; i++) {
        if (image->cdesc[i] == 'R')
            r = image->noise_floor[i];
        else if (image->cdesc[i] == 'B')
            b = image->noise_floor[i];
        else if (image->cdesc[i] == 'G') {
            g += image->noise_floor[i];
            greens++;
        }
    }
    if (greens)
        g /= (float)greens;
    return 6.0f * fmaxf(0.005f, sqrtf((g * g + r * r + b * b) / 3.0f));
}

/*
 * Fits linear RGB pixels into range and shapes their highlights, in place. The pull moves a pixel
 * with a negative channel towards a grey, and the compression mixes that result with a squeeze of
 * the distances from the brightest channel. The look finds its table cells from the pixel's
 * earlier value and adds the interpolated shifts to the current one. The highlight level that
 * steers the shoulder and the look is a parameter; st_highlight_levels can build a map of such
 * levels, averaging along rows first and then down columns in the same buffer.
 */
#include "pipe/st_gamut.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

#include "orv_log.h"
#include "orv_thread_pool.h"

namespace {

inline float luma(const float *p) { return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]; }
inline float peak_of(const float *p) { return std::max(p[0], std::max(p[1], p[2])); }
inline float smoothstep(float s) { return s * s * (3.0f - 2.0f * s); }

} // namespace

// Scales the pixel about a grey a so that its lowest channel m, measured through the matrix if
// there is one, lands on 0. For a = 0.5 and m = -0.1, k is 0.833 and 0.5 - 0.6 * 0.833 gives 0.
// With a matrix this holds only if the matrix maps a grey to the same grey.
void st_gamut_pull_lit(float *pixel, const float *matrix, float level, float lift)
{
    if (!pixel)
        return;
    float m;
    if (matrix) {
        float g[3];
        for (int r = 0; r < 3; r++)
            g[r] = matrix[r * 3] * pixel[0] + matrix[r * 3 + 1] * pixel[1] + matrix[r * 3 + 2] * pixel[2];
        m = std::min(g[0], std::min(g[1], g[2]));
    } else
        m = std::min(pixel[0], std::min(pixel[1], pixel[2]));
    if (!(m < 0.0f))
        return;
    const float peak = peak_of(pixel), y = luma(pixel);
    float d = 0.0f;
    // Slides the grey from luma towards the peak as the gap between them grows from level to twice
    // level: level 0.2 and a gap of 0.3 give d = 0.5.
    if (level > 0.0f)
        d = std::clamp(((peak - fabsf(y)) - level) / level, 0.0f, 1.0f);
    if (lift > d)
        d = std::min(lift, 1.0f);
    const float a = y + (peak - y) * d;
    // Without a positive grey there is no valid scale, so the pixel turns black.
    if (!(a > 0.0f)) {
        pixel[0] = pixel[1] = pixel[2] = 0.0f;
        return;
    }
    const float k = a / (a - m);
    for (int c = 0; c < 3; c++) {
        pixel[c] = a + (pixel[c] - a) * k;
        // Removes negatives left by rounding. With a matrix a negative working channel can still
        // lie inside the target gamut, so it stays.
        if (!matrix)
            pixel[c] = std::max(pixel[c], 0.0f);
    }
}

void st_gamut_pull(float *pixel, const float *matrix, float level) { st_gamut_pull_lit(pixel, matrix, level, 0.0f); }

// The mix weight g is the larger of the level ramp and lift, at most 1. When both are off the
// pixel only gets the pull.
void st_gamut_compress_lit(float *pixel, float level, float lift)
{
    if (!pixel)
        return;
    float g;
    const float peak = peak_of(pixel);
    // A level of 0 or less gives -1, which leaves lift alone to switch the squeeze on.
    const float f = level > 0.0f ? ((peak - fabsf(luma(pixel))) - level) / level : -1.0f;
    if (!(f >= 0.0f)) {
        if (!(lift > 0.0f)) {
            st_gamut_pull_lit(pixel, nullptr, level, lift);
            return;
        }
        g = std::min(lift, 1.0f);
    } else {
        const float fc = std::min(f, 1.0f);
        if (lift > fc)
            g = std::min(lift, 1.0f);
        else {
            g = fc;
            if (g <= 0.0f) {
                st_gamut_pull_lit(pixel, nullptr, level, lift);
                return;
            }
        }
    }
    float pulled[3] = {pixel[0], pixel[1], pixel[2]};
    st_gamut_pull_lit(pulled, nullptr, level, lift);
    /* Distances from the peak need a positive peak; a pixel without one has
       nothing to compress, and the pull has already made it black. */
    if (!(peak > 0.0f)) {
        for (int c = 0; c < 3; c++)
            pixel[c] = pulled[c];
        return;
    }
    /* In double: a tiny peak under a huge negative channel gives distances
       beyond float range, where the squeeze would turn into inf / inf. */
    const double pk = peak;
    const double dr = std::max((pk - pixel[0]) / pk, 0.0);
    const double dg = (pk - pixel[1]) / pk, db = (pk - pixel[2]) / pk;
    const double dist = std::max(dr, std::max(dg, db));
    double h = 1.0;
    // Distance 1 is a channel at zero. Distances up to 0.8 stay, larger ones bend: 1.2 comes out
    // at about 1.0, and the cap holds anything beyond, where the curve would pass 1.
    if (dist > 0.8) {
        const double over = dist - 0.8;
        const double squeezed = std::min(0.8 + over / pow(1.0 + pow(over / 0.32198274, 1.2), 1.0 / 1.2), 1.0);
        // One factor for all three distances keeps their ratios while the peak stays put.
        h = squeezed / dist;
    }
    for (int c = 0; c < 3; c++) {
        const float q = (float)std::max(pk - (pk - pixel[c]) * h, 0.0);
        pixel[c] = pulled[c] + (q - pulled[c]) * g;
    }
}

void st_gamut_compress(float *pixel, float level) { st_gamut_compress_lit(pixel, level, 0.0f); }

// Moves each channel towards the peak, which itself stays, so the pixel fades to grey at its own
// brightness. The share e is 0 at level 0.45, amount at 1 and full at top: amount 0.5, top 2 and
// level 1.5 give 0.75.
void st_highlight_shoulder(float *pixel, float highlight_level, float amount, float top)
{
    if (!pixel)
        return;
    const float l = highlight_level;
    if (!(l > 0.45f))
        return;
    float e;
    if (l <= 1.0f)
        e = amount * smoothstep((l - 0.45f) / 0.55f);
    else if (top > 1.0f)
        e = amount + (1.0f - amount) * smoothstep(std::min((l - 1.0f) / (top - 1.0f), 1.0f));
    else
        e = 1.0f;
    const float peak = peak_of(pixel);
    for (int c = 0; c < 3; c++)
        pixel[c] += (peak - pixel[c]) * e;
}

namespace {

// Chroma is 1 for a pixel with a single lit channel; more than 1 takes a negative channel.
const float chroma_points[ST_LOOK_CHROMAS] = {0, 0.15f, 0.3f, 0.5f, 0.7f, 0.85f, 1, 1.2f, 1.5f, 2, 3};
const float level_points[ST_LOOK_LEVELS] = {0.02f, 0.05f, 0.1f, 0.18f, 0.3f, 0.45f, 0.6f, 0.75f, 0.85f, 0.95f, 1, 1.05f, 1.1f};

/* Position of v on a break-point axis: interval index plus the fraction. */
inline float axis_position(const float *points, int count, float v)
{
    int i = 0;
    // Stops at the last interval, so a v outside the axis would extrapolate; the caller handles
    // both ends first. Chroma 0.4 lies halfway from 0.3 to 0.5 and gives 2.5.
    while (i < count - 2 && v >= points[i + 1])
        i++;
    return (float)i + (v - points[i]) / (points[i + 1] - points[i]);
}

} // namespace

// On a return of 0 the corners are not filled. Hue wraps around, while chroma and level stop at
// the ends of their axes.
int st_look_corners(const float *pixel, ST_LOOK_CORNERS *corners, float highlight_level)
{
    if (!pixel || !corners)
        return 0;
    const float l = highlight_level, peak = peak_of(pixel);
    if (!(l > 0.01f) || !(peak > 0.0f))
        return 0;
    /* In double, and with a fallback hue: a tiny peak beside a huge negative
       channel overflows float here, and a NaN hue would index outside the table. */
    const double r = pixel[0] / (double)peak, g = pixel[1] / (double)peak, b = pixel[2] / (double)peak;
    const double x = r - (g + b) / 2.0, y = (g - b) * 0.8660254;
    double hue = atan2(y, x);
    if (!std::isfinite(hue))
        hue = 0.0;
    const float chroma = (float)std::min(hypot(x, y), 1e30);

    float cpos;
    // From 3 up the position stays just below 10, so c0 and c1 are the last two points and nearly
    // all weight falls on the last.
    if (!(chroma > 0.0f))
        cpos = 0.0f;
    else if (!(chroma < 3.0f))
        cpos = 9.9999f;
    else
        cpos = axis_position(chroma_points, ST_LOOK_CHROMAS, chroma);
    const int c0 = std::min((int)cpos, ST_LOOK_CHROMAS - 1), c1 = std::min(c0 + 1, ST_LOOK_CHROMAS - 1);
    const float cf = cpos - (float)(int)cpos;

    int l0;
    float lf;
    if (l <= 0.02f) {
        l0 = 0;
        lf = 0.0f;
    } else if (l >= 1.1f) {
        l0 = 11;
        lf = 0.99989986f;
    } else {
        const float lpos = axis_position(level_points, ST_LOOK_LEVELS, l);
        l0 = std::min((int)lpos, ST_LOOK_LEVELS - 1);
        lf = lpos - (float)(int)lpos;
    }
    const int l1 = std::min(l0 + 1, ST_LOOK_LEVELS - 1);

    float turn = (float)(hue / (2.0 * M_PI));
    // atan2 also gives negative angles; the floor wraps them, so -0.25 turns becomes 0.75, or
    // position 54 of 72.
    turn -= floorf(turn);
    const float hpos = turn * (float)ST_LOOK_HUES;
    // A tiny negative turn can round up to a full 1 and give 72, which the remainder takes back to
    // 0.
    const int h0 = (int)hpos % ST_LOOK_HUES, h1 = (h0 + 1) % ST_LOOK_HUES;
    const float hf = hpos - floorf(hpos);

    int k = 0;
    for (int hi = 0; hi < 2; hi++)
        for (int ci = 0; ci < 2; ci++)
            for (int li = 0; li < 2; li++, k++) {
                const int h = hi ? h1 : h0, c = ci ? c1 : c0, lv = li ? l1 : l0;
                // Level runs fastest, then chroma, then hue: hue 1, chroma 2, level 3 is cell (11
                // + 2) * 13 + 3 = 172. The eight weights add up to 1.
                corners->cell[k] = (h * ST_LOOK_CHROMAS + c) * ST_LOOK_LEVELS + lv;
                corners->weight[k] = (hi ? hf : 1.0f - hf) * (ci ? cf : 1.0f - cf) * (li ? lf : 1.0f - lf);
            }
    // Starts at 0 for level 0.01 and is full from 0.02, so the look has no visible edge in the
    // dark.
    corners->fade = std::min((l - 0.01f) / 0.01f, 1.0f);
    return 1;
}

void st_look_apply(float *pixel, const float *before, const float *table, float highlight_level, float weight)
{
    if (!pixel || !before || !table)
        return;
    ST_LOOK_CORNERS k;
    if (!st_look_corners(before, &k, highlight_level))
        return;
    float p[3];
    for (int c = 0; c < 3; c++)
        p[c] = std::clamp(pixel[c], 0.0f, 1.0f);
    // Splits the pixel into its brightness e and channel ratios. The first three shifts are added
    // to the ratios, the fourth is an exponent on the brightness.
    const float e = std::max(p[0], std::max(p[1], p[2]));
    if (!(e > 0.0f))
        return;
    float shift[4] = {0, 0, 0, 0};
    for (int i = 0; i < 8; i++) {
        // A cell holds two sets of four shifts; the second is added in proportion to weight.
        const float *cell = table + (size_t)k.cell[i] * 8;
        for (int v = 0; v < 4; v++)
            shift[v] += k.weight[i] * (cell[v] + weight * cell[v + 4]);
    }
    float out[3];
    for (int c = 0; c < 3; c++)
        out[c] = std::clamp(p[c] / e + k.fade * shift[c], 0.0f, 1.0f);
    float gain = e * expf(k.fade * shift[3]);
    const float top = std::max(out[0], std::max(out[1], out[2]));
    // Lowers the gain instead of clipping, which keeps the ratios: gain 1.5 with top 0.8 would
    // reach 1.2, so the gain becomes 1.25.
    if (top > 0.0f && gain * top > 1.0f)
        gain = 1.0f / top;
    for (int c = 0; c < 3; c++)
        pixel[c] = out[c] * gain;
}

namespace {

// Shared by the parallel parts, which write separate rows or strips of the map; failed is the one
// field they may all set.
struct LevelJob {
    const PIPE_IMAGE *image;
    float *map;
    int radius;
    std::atomic<int> failed{0}; /* a part found no memory: the map is unfinished */
};

// Slides a running sum along the row, so the cost per pixel does not grow with the radius. At the
// edges the divisor shrinks with the window: radius 1 at x = 0 averages two pixels.
void levels_across(uint64_t first, uint64_t last, void *context)
{
    const LevelJob *job = static_cast<const LevelJob *>(context);
    const int w = (int)job->image->width, r = job->radius;
    for (uint64_t y = first; y < last; y++) {
        const float *row = job->image->rgb + y * (uint64_t)w * 3;
        float *out = job->map + y * (uint64_t)w;
        double sum = 0.0;
        int lo = 0, hi = -1; /* pixels lo..hi are in the window */
        for (int x = 0; x < w; x++) {
            const int want_hi = std::min(x + r, w - 1), want_lo = std::max(x - r, 0);
            while (hi < want_hi) {
                hi++;
                sum += peak_of(row + (size_t)hi * 3);
            }
            while (lo < want_lo) {
                sum -= peak_of(row + (size_t)lo * 3);
                lo++;
            }
            out[x] = (float)(sum / (hi - lo + 1));
        }
    }
}

// Columns are summed this many at a time, so memory is read along rows instead of one column per
// pass.
constexpr int kStrip = 64;

void levels_down(uint64_t first, uint64_t last, void *context)
{
    LevelJob *job = static_cast<LevelJob *>(context);
    const int w = (int)job->image->width, h = (int)job->image->height, r = job->radius;
    float *scratch = (float *)malloc((size_t)h * kStrip * sizeof(float));
    if (!scratch) {
        orv_log(LOG_ERR, "no memory to smooth the highlight levels down their columns");
        job->failed.store(1);
        return;
    }
    for (uint64_t strip = first; strip < last; strip++) {
        const int x0 = (int)strip * kStrip, cols = std::min(kStrip, w - x0);
        // The copy keeps the row averages intact: the map is overwritten at y while later windows
        // still subtract rows above it.
        for (int y = 0; y < h; y++)
            for (int c = 0; c < cols; c++)
                scratch[(size_t)y * kStrip + c] = job->map[(size_t)y * w + x0 + c];
        double sums[kStrip] = {};
        int lo = 0, hi = -1;
        for (int y = 0; y < h; y++) {
            const int want_hi = std::min(y + r, h - 1), want_lo = std::max(y - r, 0);
            while (hi < want_hi) {
                hi++;
                for (int c = 0; c < cols; c++)
                    sums[c] += scratch[(size_t)hi * kStrip + c];
            }
            while (lo < want_lo) {
                for (int c = 0; c < cols; c++)
                    sums[c] -= scratch[(size_t)lo * kStrip + c];
                lo++;
            }
            const double n = hi - lo + 1;
            for (int c = 0; c < cols; c++)
                job->map[(size_t)y * w + x0 + c] = (float)(sums[c] / n);
        }
    }
    free(scratch);
}

} // namespace

float *st_highlight_levels(const PIPE_IMAGE *image, int radius)
{
    if (!image || !image->rgb || !image->width || !image->height)
        return nullptr;
    float *map = pipe_buffer_take((size_t)image->width * image->height);
    if (!map) {
        orv_log(LOG_ERR, "no memory for the highlight levels, the shoulder reads each pixel alone");
        return nullptr;
    }
    // The job lives on this stack and the column pass reads what the row pass wrote, so each
    // parallel call must finish before the next step.
    LevelJob job{image, map, std::max(radius, 0)};
    orv_parallel_for(0, image->height, 16, levels_across, &job);
    // Rounds up to cover a narrow last strip: width 130 gives three, the last with two columns.
    if (job.radius > 0)
        orv_parallel_for(0, (image->width + kStrip - 1) / kStrip, 1, levels_down, &job);
    // A failed part leaves some strips averaged along rows only, so the whole map is given back.
    if (job.failed.load()) {
        pipe_buffer_give(map, (size_t)image->width * image->height);
        return nullptr;
    }
    return map;
}

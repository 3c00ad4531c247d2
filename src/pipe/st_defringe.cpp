/* Defringing walks the image in bands of 256 rows on the calling thread and
   spreads each band's rows over the workers. A band copy with two rows of
   margin is taken before the band is corrected, so every window reads
   uncorrected centres while the rows above come as the previous band left
   them; the fringe weights are computed once per copied row. */
#include "pipe/st_defringe.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "orv_log.h"
#include "orv_thread_pool.h"

namespace {

constexpr uint32_t kBand = 256;
// Equals the reach of the 5 x 5 window; a wider window needs a larger margin, or rows at a band's
// border would lose neighbours.
constexpr uint32_t kMargin = 2;
constexpr uint32_t kCopyRows = kBand + 2 * kMargin;
constexpr uint64_t kGrain = 16;

// Shared by all workers of a pass. They treat the struct as read-only and write only to the rows
// they were given, in the buffers it points to.
struct Defringe {
    PIPE_IMAGE *image;
    float *band;   /* RGB of the copied rows */
    float *luma;   /* their luminance */
    float *weight; /* their fringe weight */
    uint32_t first, rows; /* image row of the copy's first row, rows copied */
    float p, g, k;
    uint8_t *mask; /* fringe strength per image pixel; only with a core amount */
};

inline float smooth(float t)
{
    return t <= 0.0f ? 0.0f : (t >= 1.0f ? 1.0f : t * t * (3.0f - 2.0f * t));
}

inline float luminance(const float *p) { return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]; }

/* Angular distance of a hue from a centre, over a half width. */
inline float hue_reach(float hue, float centre, float half)
{
    // Hues wrap at 360: hue 350 is 230 from centre 120 one way and 130 the other, and the shorter
    // way counts.
    float d = fabsf(hue - centre);
    if (d > 180.0f)
        d = 360.0f - d;
    return d / half;
}

// Returns 0..1: closeness to the purple or green hue, times the amount, times a colourfulness
// factor that is full once chroma reaches a third of the maximum. (0.5, 0.2, 0.8) has hue 270,
// reach 15 / 50 = 0.3 and, at p = 1, weight 0.784.
float fringe_weight(const float *v, float p, float g)
{
    const float mx = std::max(v[0], std::max(v[1], v[2])), mn = std::min(v[0], std::min(v[1], v[2]));
    const float chroma = mx - mn;
    // Black and grey pixels have no hue; leaving here also avoids dividing by zero.
    if (mx <= 0.0f || chroma <= 0.0f)
        return 0.0f;
    float hue;
    if (v[0] == mx)
        hue = 60.0f * (v[1] - v[2]) / chroma;
    else if (v[1] == mx)
        hue = 60.0f * ((v[2] - v[0]) / chroma + 2.0f);
    else
        hue = 60.0f * ((v[0] - v[1]) / chroma + 4.0f);
    // Happens when red is the largest channel and blue exceeds green.
    if (hue < 0.0f)
        hue += 360.0f;
    const float purple = p * (1.0f - smooth(hue_reach(hue, 285.0f, 50.0f)));
    const float green = g * (1.0f - smooth(hue_reach(hue, 120.0f, 40.0f)));
    return std::min(std::min(3.0f * chroma / mx, 1.0f) * (purple + green), 1.0f);
}

// Counts rows of the copy, not of the image. It must be done for the whole copy before correction
// starts, since windows read luminance and weight of rows above and below.
void prepare_rows(uint64_t first, uint64_t end, void *user)
{
    const Defringe *d = (const Defringe *)user;
    const uint64_t w = d->image->width;
    for (uint64_t r = first; r < end; r++)
        for (uint64_t x = 0; x < w; x++) {
            const float *v = d->band + (r * w + x) * 3;
            d->luma[r * w + x] = luminance(v);
            d->weight[r * w + x] = fringe_weight(v, d->p, d->g);
        }
}

/* The 5 x 5 window of image pixel (x, y), limited to the copy and the row. */
struct Window {
    int64_t r0, r1, x0, x1; /* copy rows and columns, inclusive */
};

inline Window window_of(const Defringe *d, uint64_t x, uint64_t y)
{
    // Signed, so that r - 2 can fall below 0 before it is limited. For image row 256 in a copy
    // starting at row 254, r is 2 and the window covers copy rows 0 to 4.
    const int64_t r = (int64_t)y - d->first;
    return {std::max<int64_t>(0, r - 2), std::min<int64_t>(d->rows - 1, r + 2), std::max<int64_t>(0, (int64_t)x - 2),
            std::min<int64_t>(d->image->width - 1, (int64_t)x + 2)};
}

// Pulls each fringe pixel toward the mean of its window, where neighbours count less the more they
// look like fringe themselves. Takes image rows, reads only the copy and writes to the image, so
// workers don't see each other's results.
void defringe_rows(uint64_t first, uint64_t end, void *user)
{
    const Defringe *d = (const Defringe *)user;
    const uint64_t w = d->image->width;
    for (uint64_t y = first; y < end; y++) {
        const uint64_t r = y - d->first;
        float *out = d->image->rgb + y * w * 3;
        for (uint64_t x = 0; x < w; x++) {
            const float c = d->weight[r * w + x];
            if (!(c > 0.0f))
                continue;
            const float *v = d->band + (r * w + x) * 3;
            const float yc = d->luma[r * w + x];
            const Window win = window_of(d, x, y);
            float ymin = 1e30f, ymax = 0.0f, sw = 0.0f, sb = 0.0f, m[3] = {0, 0, 0}, mb[3] = {0, 0, 0};
            for (int64_t rr = win.r0; rr <= win.r1; rr++)
                for (int64_t xx = win.x0; xx <= win.x1; xx++) {
                    const uint64_t i = (uint64_t)rr * w + (uint64_t)xx;
                    const float yn = d->luma[i], *n = d->band + i * 3;
                    ymin = std::min(ymin, yn);
                    ymax = std::max(ymax, yn);
                    // The cube pushes doubtful neighbours down quickly: a fringe weight of 0.5
                    // leaves only 0.125.
                    const float q = 1.0f - d->weight[i], wn = q * q * q;
                    sw += wn;
                    for (int k = 0; k < 3; k++)
                        m[k] += wn * n[k];
                    if (yn > yc) {
                        sb += wn;
                        for (int k = 0; k < 3; k++)
                            mb[k] += wn * n[k];
                    }
                }
            // Needs both contrast and brightness: the first factor rises from a relative range of
            // 0.35 to 0.75, the second from a peak luminance of 0.2 to 0.5. Flat or dark windows
            // give 0 and the pixel stays.
            const float e = smooth(((ymax - ymin) / (0.01f + ymax) - 0.35f) / 0.4f) * smooth((ymax - 0.2f) / 0.3f);
            if (!(e > 0.0f))
                continue;
            // Full strength is reached once c * e is two thirds; c = 0.4 on a full edge gives 0.6,
            // kept in the mask as 153.
            const float s = std::min(c * 1.5f * e, 1.0f);
            if (d->mask)
                d->mask[y * w + x] = (uint8_t)(int)(255.0f * s + 0.5f);
            float *o = out + x * 3;
            if (sw >= 0.5f) {
                for (int k = 0; k < 3; k++) {
                    const float mean = m[k] / sw;
                    // The core amount shifts the target from the overall mean to the mean of the
                    // brighter neighbours, provided these carry enough weight to be averaged.
                    const float target = sb >= 0.5f ? mean + (mb[k] / sb - mean) * d->k : mean;
                    o[k] = v[k] + (target - v[k]) * s;
                }
            } else {
                // With too few clean neighbours there is no colour to borrow, so the pixel fades
                // toward its own grey.
                const float mean = (v[0] + v[1] + v[2]) / 3.0f;
                for (int k = 0; k < 3; k++)
                    o[k] = mean + (v[k] - mean) * (1.0f - s);
            }
        }
    }
}

// Blends pixels toward their brighter neighbours where the first pass corrected much nearby. The
// pixel's own fringe weight is not asked, so a dark, neutral middle of a fringe is reached too.
// Needs the mask of the whole image, hence a separate pass.
void core_rows(uint64_t first, uint64_t end, void *user)
{
    const Defringe *d = (const Defringe *)user;
    const uint64_t w = d->image->width;
    for (uint64_t y = first; y < end; y++) {
        const uint64_t r = y - d->first;
        float *out = d->image->rgb + y * w * 3;
        for (uint64_t x = 0; x < w; x++) {
            const float *v = d->band + (r * w + x) * 3;
            const float yc = d->luma[r * w + x];
            const Window win = window_of(d, x, y);
            unsigned masks = 0, count = 0, nb = 0;
            float mb[3] = {0, 0, 0};
            for (int64_t rr = win.r0; rr <= win.r1; rr++)
                for (int64_t xx = win.x0; xx <= win.x1; xx++) {
                    const uint64_t i = (uint64_t)rr * w + (uint64_t)xx;
                    // The mask is indexed by image row, the band buffers by copy row, so first is
                    // added here only.
                    masks += d->mask[((uint64_t)rr + d->first) * w + (uint64_t)xx];
                    count++;
                    if (d->luma[i] > yc) {
                        const float *n = d->band + i * 3;
                        for (int k = 0; k < 3; k++)
                            mb[k] += n[k];
                        nb++;
                    }
                }
            // Without a brighter neighbour, nb is 0 and the mean below would divide by zero.
            if (!count || !masks || !nb)
                continue;
            const float q = (float)masks / (float)count / 255.0f;
            for (float &c : mb)
                c /= (float)nb;
            const float yb = luminance(mb);
            // The mask average starts to count at 0.05 and is full at 0.2, about 5 of 25 pixels at
            // full strength; the brightness gain is full when it reaches half of yb + 0.01.
            const float a = d->k * smooth((q - 0.05f) / 0.15f) * smooth(2.0f * (yb - yc) / (yb + 0.01f));
            if (!(a > 0.0f))
                continue;
            const float t = std::min(a, 1.0f);
            for (int k = 0; k < 3; k++)
                out[x * 3 + k] = v[k] + (mb[k] - v[k]) * t;
        }
    }
}

/* One pass over the image, band after band. */
void run_bands(Defringe &d, orv_parallel_callback rows)
{
    const uint32_t w = d.image->width, h = d.image->height;
    for (uint32_t i = 0; i < h; i += kBand) {
        const uint32_t e = std::min(i + kBand, h);
        // For a height of 600, the band at row 256 copies from row 254 to 513, 260 rows, exactly
        // kCopyRows. At the image's top and bottom the margin is cut off.
        d.first = i >= kMargin ? i - kMargin : 0;
        d.rows = std::min(e + kMargin, h) - d.first;
        memcpy(d.band, d.image->rgb + (uint64_t)d.first * w * 3, sizeof(float) * 3 * w * d.rows);
        // The two ranges differ: preparation covers the copy including its margins, correction
        // only the band's own image rows.
        orv_parallel_for(0, d.rows, kGrain, prepare_rows, &d);
        orv_parallel_for(i, e, kGrain, rows, &d);
    }
}

} // namespace

int st_defringe_apply(PIPE_IMAGE *image, float purple, float green, float core)
{
    if (!image || !image->rgb || !image->width || !image->height)
        return -1;
    if (!(purple > 0.0f) && !(green > 0.0f))
        return 0;
    Defringe d{};
    d.image = image;
    d.p = std::clamp(purple, 0.0f, 1.0f);
    d.g = std::clamp(green, 0.0f, 1.0f);
    d.k = std::clamp(core, 0.0f, 1.0f);
    const size_t cells = (size_t)image->width * kCopyRows;
    d.band = (float *)malloc(sizeof(float) * 3 * cells);
    d.luma = (float *)malloc(sizeof(float) * cells);
    d.weight = (float *)malloc(sizeof(float) * cells);
    if (!d.band || !d.luma || !d.weight) {
        orv_log(LOG_ERR, "defringe: no memory for a band of %u pixels", image->width);
        free(d.band);
        free(d.luma);
        free(d.weight);
        return -1;
    }
    if (d.k > 0.0f) {
        // Zeroed because the first pass writes strengths only for pixels it corrects; the core
        // pass sums all the others as well.
        d.mask = (uint8_t *)calloc((size_t)image->width * image->height, 1);
        if (!d.mask)
            orv_log(LOG_WARNING, "defringe: no memory to find fringe cores, left as they are");
    }
    run_bands(d, defringe_rows);
    // Runs on the image as the first pass left it, with copy, luminance and weights taken anew.
    // Without a mask the first pass still counts and the result is 0.
    if (d.mask)
        run_bands(d, core_rows);
    free(d.band);
    free(d.luma);
    free(d.weight);
    free(d.mask);
    return 0;
}

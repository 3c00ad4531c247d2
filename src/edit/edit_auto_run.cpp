/* Automatic corrections. Per-pixel measures run on row chunks through the
   parallel loop, each chunk into its own accumulator; the chunking depends on
   the image only, so results do not depend on the thread count. */
#include "edit/edit_auto_run.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

#include "edit/wb_temp.h"
#include "model/model_seplut.h"
#include "model/model_store.h"
#include "orv_log.h"
#include "orv_thread_pool.h"
#include "pipe/pipe_develop_edit.h"
#include "pipe/pipe_output.h"

namespace {

// Sets exposure, white balance, tone or colour curves of an edit from pixel statistics.
// edit_auto_run picks the corrections by flag bits, runs them in a fixed order on one shared edit
// and turns the results into the returned bits and the status text. The pixel measures go through
// reduce_rows, whose accumulators the caller then merges in chunk order. edit_auto_tone is a
// feedback loop: it renders a working copy, measures the render, adjusts the copy and repeats, and
// writes the copy back only on success. run_ai instead shows a small render to a model and lets
// the result write the curves.
constexpr float WR = 0.2126f, WG = 0.7152f, WB = 0.0722f;
// The levels histogram spans luminance 0 to 2, so one bin is 2 / 1024, about 0.002 wide, and
// values above 1 still spread over the upper half.
constexpr int LEVEL_BINS = 1024;
constexpr int TONE_BINS = 256;
// run_ai writes up to this many bytes into its caller's buffer, so a buffer handed to it must be
// at least this large.
constexpr size_t TEXT_SIZE = 256;

// The weights add up to 1, so a grey pixel keeps its value: 0.5, 0.5, 0.5 gives 0.5.
inline float luminance(const float *p) { return WR * p[0] + WG * p[1] + WB * p[2]; }

/* Plain comparisons inline where fmaxf/fminf become library calls; a NaN
   operand gives the other one when it is first, itself when second. */
inline float larger(float a, float b) { return a > b ? a : b; }
inline float smaller(float a, float b) { return a < b ? a : b; }

// The cast comes before the product, so that large frames do not wrap in 32 bits.
uint64_t pixel_count(const PIPE_IMAGE *img) { return (uint64_t)img->width * img->height; }

/* Runs fn(row pixels, width, accumulator) over chunks of rows, one
   accumulator per chunk. False when the accumulators cannot be made. */
template <class Acc, class Fn> bool reduce_rows(const PIPE_IMAGE *img, std::vector<Acc> &parts, Fn fn)
{
    const uint64_t h = img->height;
    // About one chunk per 16 rows, rounded up and capped: 100 rows give (100 + 15) / 16 = 7 chunks
    // if the cap allows. An image without rows gives no chunk and an empty `parts`.
    const uint64_t chunks = std::min<uint64_t>(ORV_PARALLEL_MAX_SLICES, (h + 15) / 16);
    try {
        // Sized before the loop starts and not touched after, because the workers write through
        // the raw data pointer.
        parts.assign(chunks, Acc{});
    } catch (const std::bad_alloc &) {
        orv_log(LOG_ERR, "( %s *)calloc( %zu , sizeof( %s ) ) %s at line %d of %s", "parts", (size_t)chunks,
                "Acc", "malloc error", __LINE__, __FILE__);
        return false;
    }
    // The lambda below captures nothing, so that it converts to a plain function pointer; all it
    // needs travels through this struct. The struct lives on this stack frame, so the loop has to
    // be finished when orv_parallel_for returns.
    struct Job {
        const PIPE_IMAGE *img;
        Acc *parts;
        Fn *fn;
        uint64_t chunks;
    } job{img, parts.data(), &fn, chunks};
    orv_parallel_for(
        0, chunks, 1,
        [](uint64_t first, uint64_t end, void *user) {
            const Job &j = *static_cast<const Job *>(user);
            const uint64_t rows = j.img->height, w = j.img->width;
            for (uint64_t c = first; c < end; c++) {
                /* Summed locally: neighbouring small accumulators share cache lines. */
                Acc local{};
                // The end of one chunk is the start of the next by the same formula, so each row
                // is visited once. With 100 rows in 7 chunks, chunk 0 takes rows 0 to 13 and chunk
                // 6 rows 85 to 99.
                for (uint64_t y = c * rows / j.chunks; y < (c + 1) * rows / j.chunks; y++)
                    (*j.fn)(j.img->rgb + y * w * 3, (uint32_t)w, local);
                j.parts[c] = local;
            }
        },
        &job);
    return true;
}

/* Appends `text` to the caller's status, after "; " when it holds some. */
void append_status(char *status, size_t size, const char *text)
{
    if (!status || !size || !text || !*text)
        return;
    // A buffer without a terminator within `size` is left alone; otherwise snprintf cuts the text
    // to the room that remains and terminates it.
    size_t len = strnlen(status, size);
    if (len >= size)
        return;
    snprintf(status + len, size - len, "%s%s", len ? "; " : "", text);
}

// A NaN passes through unchanged here, as both comparisons fail; the function of the same name in
// edit_params.cpp turns it into `lo`.
float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

/* Frees a PIPE_IMAGE at scope end. */
struct ImageHold {
    PIPE_IMAGE *img = nullptr;
    ~ImageHold() { pipe_image_free(&img); }
};

/* One render's measures for the tone step. */
struct ToneMeasure {
    // Percentiles of luminance after sRGB encoding, 0 to 1, over the whole render.
    float p5, p10, median, p90;
    // white and bright are shares of all pixels; bright_p90 is the 90th percentile among the
    // bright ones alone, and chroma is a mean saturation.
    float white, bright, bright_p90, chroma;
};

struct ToneAcc {
    uint64_t hist[TONE_BINS];
    uint64_t bright_hist[TONE_BINS];
    uint64_t white;
    uint64_t bright;
    double chroma;
    uint64_t chroma_n;
};

/* The first bin where the running count exceeds each fraction of `total`,
   as bin / 255 (1 when the histogram runs out). */
void percentiles(const uint64_t *hist, uint64_t total, const double *fractions, int n, float *out)
{
    // Bin and running count carry over from one fraction to the next, so the fractions must
    // ascend. With 1000 pixels and fraction 0.5 the target is 500, and the answer is the first bin
    // that brings the count to 501 or more.
    uint64_t run = 0;
    int bin = 0;
    for (int k = 0; k < n; k++) {
        const uint64_t target = (uint64_t)(fractions[k] * (double)total);
        while (bin < TONE_BINS && run + hist[bin] <= target)
            run += hist[bin++];
        out[k] = bin < TONE_BINS ? (float)bin / 255.0f : 1.0f;
    }
}

bool measure_render(const PIPE_IMAGE *img, ToneMeasure *m)
{
    std::vector<ToneAcc> parts;
    if (!reduce_rows(img, parts, [](const float *row, uint32_t w, ToneAcc &a) {
            for (uint32_t x = 0; x < w; x++) {
                const float *p = row + (size_t)x * 3;
                // Encoded before binning, so the thresholds of the tone step refer to brightness
                // as shown, not to linear light.
                const float s = pipe_output_encode_srgb(luminance(p));
                /* Written so NaN lands in the first bin. */
                const float v = s * 255.0f + 0.5f;
                const int bin = v > 0.0f ? (v < 255.0f ? (int)v : 255) : 0;
                a.hist[bin]++;
                // Counted apart from the rest so that a dark frame with a lit subject can be
                // judged by the subject: bright_p90 limits how far edit_auto_tone lifts the
                // exposure.
                if (s > 0.25f) {
                    a.bright_hist[bin]++;
                    a.bright++;
                }
                const float hi = larger(p[0], larger(p[1], p[2]));
                const float lo = smaller(p[0], smaller(p[1], p[2]));
                // Near-white pixels count as white and not towards chroma, and near-black ones are
                // left out of both, since a ratio over a tiny maximum is mostly noise. A pixel of
                // 0.5, 0.4, 0.3 adds (0.5 - 0.3) / 0.5 = 0.4.
                if (hi >= 0.99f) {
                    a.white++;
                } else if (hi > 0.02f) {
                    a.chroma += (hi - (lo > 0.0f ? lo : 0.0f)) / hi;
                    a.chroma_n++;
                }
            }
        }))
        return false;
    ToneAcc sum{};
    for (const ToneAcc &a : parts) {
        for (int i = 0; i < TONE_BINS; i++) {
            sum.hist[i] += a.hist[i];
            sum.bright_hist[i] += a.bright_hist[i];
        }
        sum.white += a.white;
        sum.bright += a.bright;
        sum.chroma += a.chroma;
        sum.chroma_n += a.chroma_n;
    }
    const uint64_t n = pixel_count(img);
    static const double fractions[4] = {0.05, 0.1, 0.5, 0.9};
    float p[4];
    percentiles(sum.hist, n, fractions, 4, p);
    m->p5 = p[0];
    m->p10 = p[1];
    m->median = p[2];
    m->p90 = p[3];
    m->white = (float)((double)sum.white / (double)n);
    m->bright = (float)((double)sum.bright / (double)n);
    // Zero means that there were no bright pixels; edit_auto_tone tests for it before using the
    // value.
    m->bright_p90 = 0.0f;
    if (sum.bright)
        percentiles(sum.bright_hist, sum.bright, fractions + 3, 1, &m->bright_p90);
    // A render without a usable pixel reports full chroma, which keeps the vibrance step from
    // acting on it.
    m->chroma = sum.chroma_n ? (float)(sum.chroma / (double)sum.chroma_n) : 1.0f;
    return true;
}

/* Share of pixels the camera clipped: those within 2% of the largest value,
   counted only when they are more than one in 5000. */
bool camera_clipped(const PIPE_IMAGE *img, float *clipped)
{
    struct MaxAcc {
        float m;
    };
    std::vector<MaxAcc> maxima;
    if (!reduce_rows(img, maxima, [](const float *row, uint32_t w, MaxAcc &a) {
            for (uint32_t i = 0; i < w * 3; i++)
                a.m = larger(row[i], a.m);
        }))
        return false;
    // The level is relative to the largest value found, so the whole frame has to be scanned once
    // before the second pass can count.
    float m = 0.0f;
    for (const MaxAcc &a : maxima)
        m = fmaxf(m, a.m);
    struct CountAcc {
        uint64_t n;
        float level;
    };
    std::vector<CountAcc> counts;
    const float level = 0.98f * m;
    if (!reduce_rows(img, counts, [level](const float *row, uint32_t w, CountAcc &a) {
            for (uint32_t x = 0; x < w; x++) {
                const float *p = row + (size_t)x * 3;
                // Bitwise or of the three tests adds at most 1 per pixel, however many channels
                // reach the level, and avoids branches.
                a.n += (p[0] >= level) | (p[1] >= level) | (p[2] >= level);
            }
        }))
        return false;
    uint64_t count = 0;
    for (const CountAcc &a : counts)
        count += a.n;
    const uint64_t n = pixel_count(img);
    *clipped = count > n / 5000 ? (float)((double)count / (double)n) : 0.0f;
    return true;
}

} // namespace

// Finds the luminance that 0.5% of the pixels lie below and the one that 0.5% lie above, then
// solves for the black point and exposure that bring the upper one to about 0.92. The edit is
// written after the last test that can fail.
extern "C" int edit_auto_levels(const PIPE_IMAGE *image, EDIT_PARAMS *e)
{
    ORV_ASSERT(image, -1);
    ORV_ASSERT(image->rgb, -1);
    ORV_ASSERT(e, -1);
    const uint64_t n = pixel_count(image);
    if (n == 0)
        return -1;
    struct LevelAcc {
        uint64_t bin[LEVEL_BINS];
    };
    std::vector<LevelAcc> parts;
    if (!reduce_rows(image, parts, [](const float *row, uint32_t w, LevelAcc &a) {
            for (uint32_t x = 0; x < w; x++) {
                const float v = luminance(row + (size_t)x * 3) * 0.5f * LEVEL_BINS;
                /* Written so NaN lands in the first bin. */
                const int bin = v > 0.0f ? (v < LEVEL_BINS - 1 ? (int)v : LEVEL_BINS - 1) : 0;
                a.bin[bin]++;
            }
        }))
        return -1;
    uint64_t hist[LEVEL_BINS] = {};
    for (const LevelAcc &a : parts)
        for (int i = 0; i < LEVEL_BINS; i++)
            hist[i] += a.bin[i];

    // A few stray dark or hot pixels must not set the range. In frames under 200 pixels this is 0,
    // so the first occupied bin counts.
    const uint64_t c = (uint64_t)((double)n * 0.005);
    float low = 0.0f, high = 2.0f;
    uint64_t run = 0;
    for (int b = 0; b < LEVEL_BINS; b++)
        if ((run += hist[b]) > c) {
            // The middle of the bin: bin 10 gives 10.5 * 2 / 1024 = 0.0205.
            low = ((float)b + 0.5f) * 2.0f / LEVEL_BINS;
            break;
        }
    run = 0;
    for (int b = LEVEL_BINS - 1; b >= 0; b--)
        if ((run += hist[b]) > c) {
            high = ((float)b + 0.5f) * 2.0f / LEVEL_BINS;
            break;
        }
    // A flat frame finds both ends in the same bin. Past this test high - black is positive, as
    // black is at most low, so the division below is defined.
    if (!(high > low + 1.0f / LEVEL_BINS)) {
        orv_log(LOG_NOTICE, "auto exposure: the frame has no range to work with");
        return -1;
    }
    const float black = fminf(low, 0.5f);
    // With low 0.0205 and high 0.4990 the gain is 0.92 * 0.9795 / 0.4785 = 1.88, which is +0.91
    // EV.
    const float gain = 0.92f * (1.0f - black) / (high - black);
    if (!(gain > 0.0f))
        return -1;
    const float exposure = clampf(log2f(gain), -5.0f, 5.0f);
    e->exposure = exposure;
    e->black_point = black;
    orv_log(LOG_NOTICE, "auto exposure: black %.4f, exposure %+.2f EV, from %.4f to %.4f", black, exposure, low,
            high);
    return 0;
}

// Averages the pixels that are close to grey, takes the gains that would make that average neutral
// and has wb_temp_estimate turn them into temperature and tint. The edit is untouched unless the
// estimate falls within range.
extern "C" int edit_auto_white(const PIPE_IMAGE *image, const float matrix[3][3], const float multipliers[4],
                               EDIT_PARAMS *e)
{
    ORV_ASSERT(image, -1);
    ORV_ASSERT(matrix, -1);
    ORV_ASSERT(multipliers, -1);
    ORV_ASSERT(e, -1);
    bool any = false;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            any = any || matrix[i][j] != 0.0f;
    const float mr = multipliers[0], mg = multipliers[1], mb = multipliers[2];
    // An all-zero matrix means that there is no camera colour data to convert with, and a
    // multiplier that is zero, negative or NaN cannot be scaled.
    if (!any || !(mr > 0.0f) || !(mg > 0.0f) || !(mb > 0.0f))
        return -1;
    const uint64_t n = pixel_count(image);
    if (!image->rgb || n == 0) {
        orv_log(LOG_NOTICE, "auto adjust: too little grey in the frame to judge the light by");
        return -1;
    }
    struct GreyAcc {
        double r, g, b;
        uint64_t n;
    };
    float gr = 1.0f, gb = 1.0f;
    uint64_t grey = 0;
    // The first pass looks for grey under the image's present balance, the second under the gains
    // the first one found, so pixels tinted by the light get a fair chance. Sums are taken of the
    // unscaled values, so each pass yields complete gains, not increments.
    for (int pass = 0; pass < 2; pass++) {
        std::vector<GreyAcc> parts;
        if (!reduce_rows(image, parts, [gr, gb](const float *row, uint32_t w, GreyAcc &a) {
                for (uint32_t x = 0; x < w; x++) {
                    const float R = row[x * 3], G = row[x * 3 + 1], B = row[x * 3 + 2];
                    // A channel near clipping has lost its ratio to the others, and one at or
                    // below zero has none. The tests are negated so that NaN is skipped too.
                    if (!(R < 0.95f && G < 0.95f && B < 0.95f) || !(R > 0.0f && G > 0.0f && B > 0.0f))
                        continue;
                    if (!(WR * R + WG * G + WB * B >= 0.01f))
                        continue;
                    const float r = gr * R, b = gb * B;
                    const float hi = larger(r, larger(G, b)), lo = smaller(r, smaller(G, b));
                    // Keeps pixels whose channels differ by at most 30% of the largest: 0.50,
                    // 0.40, 0.36 gives 0.28 and counts.
                    if ((hi - lo) / hi > 0.3f)
                        continue;
                    a.r += R;
                    a.g += G;
                    a.b += B;
                    a.n++;
                }
            }))
            return -1;
        GreyAcc sum{};
        for (const GreyAcc &a : parts) {
            sum.r += a.r;
            sum.g += a.g;
            sum.b += a.b;
            sum.n += a.n;
        }
        // More than 1% of the frame must be grey, and at least one pixel, which also keeps the
        // divisions below away from zero sums.
        if (sum.n < n / 100 + 1) {
            orv_log(LOG_NOTICE, "auto adjust: too little grey in the frame to judge the light by");
            return -1;
        }
        gr = (float)(sum.g / sum.r);
        gb = (float)(sum.g / sum.b);
        grey = sum.n;
    }
    WB_TEMP_FRAME frame;
    memset(&frame, 0, sizeof frame);
    memcpy(frame.matrix, matrix, sizeof frame.matrix);
    memcpy(frame.as_shot, multipliers, sizeof frame.as_shot);
    // The image already carries the multipliers, so the gains go on top of them. Green is the
    // reference and keeps its own.
    const float wanted[3] = {gr * mr, mg, gb * mb};
    float est[2];
    // The same limits as the temperature and tint rules in edit_params.cpp, so a later clamp does
    // not shift an accepted estimate; NaN fails them as well.
    if (wb_temp_estimate(&frame, wanted, est) != 0 || !(est[0] >= 1500.0f && est[0] <= 15000.0f) ||
        !(est[1] >= -150.0f && est[1] <= 150.0f))
        return -1;
    e->temperature = est[0];
    e->tint = est[1];
    orv_log(LOG_NOTICE, "auto adjust: white balance %.0f K, tint %.1f, from %zu pixels", est[0], est[1],
            (size_t)grey);
    return 0;
}

// Takes the black point from edit_auto_levels, then finds exposure and highlight recovery by
// rendering and measuring, and last sets contrast, fill light and vibrance from the final
// measures. `render` is called on this thread and its images are freed here.
extern "C" int edit_auto_tone(const PIPE_IMAGE *image, EDIT_AUTO_RENDER_FN render, void *user, EDIT_PARAMS *e)
{
    ORV_ASSERT(image, -1);
    ORV_ASSERT(image->rgb, -1);
    ORV_ASSERT(render, -1);
    ORV_ASSERT(e, -1);
    if (pixel_count(image) == 0)
        return -1;
    float clipped = 0.0f;
    if (!camera_clipped(image, &clipped))
        return -1;

    /* The records are large: one working copy, and one scratch for levels. */
    EDIT_PARAMS *w;
    ORV_CALLOC(w, 1, EDIT_PARAMS);
    if (!w)
        return -1;
    *w = *e;
    if (edit_auto_levels(image, w) != 0) {
        free(w);
        return -1;
    }
    // Only the black point is wanted from the levels; restoring the edit drops their exposure,
    // which the loop finds for itself.
    const float black = w->black_point;
    *w = *e;
    w->black_point = black;
    // Starts from zero, so running the correction again does not build on its own earlier result.
    w->exposure = w->fill_light = w->highlight_recovery = w->shadow_darken = w->highlight_boost = 0.0f;
    w->contrast = w->vibrance = 0.0f;

    ToneMeasure m{}, first{};
    bool highlights = false;
    int rounds = 1;
    for (;; rounds++) {
        if (rounds > EDIT_AUTO_TONE_ROUNDS)
            break; /* after the last adjustment; logged as one more round */
        PIPE_IMAGE *out = render(w, user);
        if (!out) {
            free(w);
            return -1;
        }
        bool measured = out->rgb && pixel_count(out) > 0 && measure_render(out, &m);
        pipe_image_free(&out);
        if (!measured) {
            free(w);
            return -1;
        }
        if (rounds == 1)
            first = m;

        // More white is accepted when more of the picture is bright, up to 0.4%, plus what the
        // camera had clipped already, which no setting brings back. A bright share of 0.1 allows
        // 0.2%.
        if (m.white > fminf(0.004f, 0.02f * m.bright) + clipped) {
            // Recovery goes first, in steps of 20 to 60; after that exposure drops by 0.33 EV at a
            // time, as long as the picture stays fairly light.
            if (w->highlight_recovery < 60.0f) {
                w->highlight_recovery = fminf(w->highlight_recovery + 20.0f, 60.0f);
            } else if (w->exposure > -0.66f && m.median > 0.48f) {
                w->exposure = clampf(w->exposure - 0.33f, -5.0f, 5.0f);
            } else {
                break;
            }
            highlights = true;
            continue;
        }
        // Once highlights have been pulled down, the median step is skipped, or it could raise the
        // exposure again and undo the work.
        if (highlights)
            break;
        float step;
        if (m.median < 0.3f) {
            // 0.0732 is sRGB 0.3 in linear light, and t is the EV that lifts the median there. The
            // floor of 0.004 avoids a division by zero in a black render.
            const float t = log2f(0.07323897f / pipe_output_decode_srgb(fmaxf(m.median, 0.004f)));
            // The EV that would bring the bright pixels' 90th percentile to sRGB 0.9. With median
            // 0.2 and bright_p90 0.8, t is 1.15 but h is 0.38, so the smaller lift is used and the
            // bright parts keep their detail.
            const float h = m.bright_p90 > 0.0f ? log2f(0.78741235f / pipe_output_decode_srgb(m.bright_p90)) : t;
            if (m.bright_p90 > 0.0f && h < t) {
                if (h < 0.05f)
                    break;
                step = fminf(h, 2.0f);
            } else {
                if (fabsf(t) < 0.05f)
                    break;
                step = clampf(t, -2.0f, 2.0f);
            }
        } else if (m.median > 0.66f) {
            // 0.393 is sRGB 0.66 in linear light; the median lies above it, so t is negative and
            // the exposure falls.
            const float t = log2f(0.3931232f / pipe_output_decode_srgb(m.median));
            if (fabsf(t) < 0.05f)
                break;
            step = clampf(t, -2.0f, 2.0f);
        } else {
            break;
        }
        w->exposure = clampf(w->exposure + step, -5.0f, 5.0f);
    }

    // A clipped camera picture gets some recovery even if the render showed no excess white: 1%
    // clipped asks for 20, and from 2% on it is 40.
    if (clipped > 0.0f)
        w->highlight_recovery = fmaxf(w->highlight_recovery, fminf(clipped * 2000.0f, 40.0f));
    const float spread = m.p90 - m.p10;
    // A picture that stayed dark is taken as dark by nature: its shadows, low contrast and colour
    // are left alone and just an extreme spread is softened.
    if (m.median < 0.3f) {
        if (spread > 0.8f)
            w->contrast = -fminf((spread - 0.8f) * 60.0f, 15.0f);
    } else {
        // Each correction grows with the distance from its threshold, so crossing one causes no
        // jump: p5 at 0.03 gives fill light 0.05 * 400 = 20, a spread of 0.25 gives contrast +8,
        // and a chroma of 0.12 gives vibrance 10.
        if (m.p5 < 0.08f)
            w->fill_light = fminf((0.08f - m.p5) * 400.0f, 35.0f);
        if (spread < 0.35f)
            w->contrast = fminf((0.35f - spread) * 80.0f, 25.0f);
        else if (spread > 0.8f)
            w->contrast = -fminf((spread - 0.8f) * 60.0f, 15.0f);
        if (m.chroma < 0.22f)
            w->vibrance = fminf((0.22f - m.chroma) * 100.0f, 20.0f);
    }
    *e = *w;
    free(w);
    orv_log(LOG_NOTICE,
            "auto adjust: camera clipped %.3f%%, shown median %.2f -> %.2f, white %.3f%% -> %.3f%%, p5 %.2f, "
            "spread %.2f, chroma %.2f in %d rounds: black %.3f, exposure %+.2f EV, recovery %.0f, fill %.0f, "
            "contrast %+.0f, vibrance %+.0f",
            clipped * 100.0f, first.median, m.median, first.white * 100.0f, m.white * 100.0f, m.p5, spread, m.chroma,
            rounds, e->black_point, e->exposure, e->highlight_recovery, e->fill_light, e->contrast, e->vibrance);
    return 0;
}

// Develops a heap copy because the incoming edit is const and denoise_preview has to be set;
// comparison in edit_params.cpp ignores that field.
extern "C" PIPE_IMAGE *auto_render(const EDIT_PARAMS *edit, void *user)
{
    ORV_ASSERT(edit, nullptr);
    ORV_ASSERT(user, nullptr);
    const EDIT_AUTO_SOURCE *src = static_cast<const EDIT_AUTO_SOURCE *>(user);
    ORV_ASSERT(src->raw, nullptr);
    ORV_ASSERT(src->base, nullptr);
    EDIT_PARAMS *copy;
    ORV_CALLOC(copy, 1, EDIT_PARAMS);
    if (!copy)
        return nullptr;
    *copy = *edit;
    copy->denoise_preview = 1;
    PIPE_IMAGE *out = pipe_develop_edit(src->raw, src->base, copy, nullptr);
    free(copy);
    return out;
}

// Renders a reduced picture, runs the model on it and writes the proposal into the edit. The edit
// is changed on success alone, and `text` says what happened in either case.
extern "C" int run_ai(const RAW_IMAGE *raw, const PIPE_IMAGE *base, EDIT_PARAMS *e, char *status)
{
    char scratch[TEXT_SIZE];
    // Gives every later snprintf a target, so the paths below need no test for a null status.
    char *text = status ? status : scratch;
    text[0] = 0;
    ORV_ASSERT(raw, -1);
    ORV_ASSERT(base, -1);
    ORV_ASSERT(e, -1);

    char path[4096], err[TEXT_SIZE] = "";
    const MODEL_INFO *entry = model_store_find("seplut-fivek-srgb");
    if (!entry || model_store_checked_path(entry, path, sizeof path, err, sizeof err) != 0) {
        snprintf(text, TEXT_SIZE, "%s", "AI Auto needs its model: View > Models...");
        return -1;
    }
    MODEL_SEPLUT_RESULT *result;
    ORV_CALLOC(result, 1, MODEL_SEPLUT_RESULT);
    if (!result) {
        snprintf(text, TEXT_SIZE, "%s", "AI Auto: no memory");
        return -1;
    }
    int rc = -1;
    // Declared before the next early return, so that the images are freed on each way out; the two
    // records are freed by hand.
    ImageHold small, seen;
    EDIT_PARAMS *plain;
    ORV_CALLOC(plain, 1, EDIT_PARAMS);
    if (!plain) {
        snprintf(text, TEXT_SIZE, "%s", "AI Auto: no memory");
        free(result);
        return -1;
    }
    /* The model replaces the channel curves, so it must see the picture without them. */
    *plain = *e;
    for (int ch = EDIT_CHANNEL_RED; ch <= EDIT_CHANNEL_BLUE; ch++)
        memset(&plain->curves[ch], 0, sizeof plain->curves[ch]);
    plain->denoise_preview = 1;
    small.img = pipe_image_reduce(base, 512, 512);
    if (small.img)
        seen.img = pipe_develop_edit(raw, small.img, plain, nullptr);
    free(plain);
    if (!seen.img) {
        snprintf(text, TEXT_SIZE, "%s", "AI Auto could not run");
    } else if (model_seplut_run(path, seen.img, result, err, sizeof err) != 0) {
        // The model's own message is preferred, with a general one if it left none.
        snprintf(text, TEXT_SIZE, "%s", *err ? err : "AI Auto could not run");
    } else {
        // Tempering comes before the usability test, so the test judges the curves that would
        // really be applied.
        model_seplut_temper(result, seen.img);
        if (!model_seplut_usable(result)) {
            snprintf(text, TEXT_SIZE, "%s", "AI Auto: the model has nothing usable to propose for this photograph");
        } else {
            model_seplut_apply(result, e);
            snprintf(text, TEXT_SIZE, "%s", "AI Auto: red, green and blue curves set; see the Curve section");
            rc = 0;
        }
    }
    free(result);
    return rc;
}

// Clears the asked bits from auto_pending whatever the outcome, so a correction that fails is not
// tried again by itself; those that fail also lose their auto_mode bit.
extern "C" int edit_auto_run(const RAW_IMAGE *raw, const PIPE_IMAGE *base, EDIT_PARAMS *e, int flags, char *status,
                             size_t status_size)
{
    if (status && status_size)
        status[0] = 0;
    if (!e)
        return 0;
    const int asked = flags & 7;
    e->auto_pending &= ~asked;
    if (!asked)
        return 0;
    if (!raw || !base) {
        e->auto_mode &= ~asked;
        append_status(status, status_size, "open a photograph first");
        return 0;
    }
    int ran = 0, failed = 0;
    char text[TEXT_SIZE];
    if (asked & EDIT_AUTO_ADJUST) {
        WB_TEMP_FRAME frame;
        wb_temp_frame(&raw->cam_xyz[0][0], raw->cam_mul, &frame);
        // White balance comes before tone, since the tone step measures renders of this edit and
        // would otherwise judge the old colours.
        const bool white = edit_auto_white(base, frame.matrix, frame.as_shot, e) == 0;
        bool tone = false;
        PIPE_IMAGE *small = pipe_image_reduce(base, 900, 900);
        if (small) {
            EDIT_AUTO_SOURCE source = {raw, small};
            // Clipping and levels are measured on the full base, while the repeated renders use
            // the small one to stay quick.
            tone = edit_auto_tone(base, auto_render, &source, e) == 0;
            pipe_image_free(&small);
        }
        // Either half is enough for success; the text then tells whether white balance was among
        // what was set.
        if (!white && !tone) {
            snprintf(text, sizeof text, "%s", "Auto adjust: there is nothing in this photograph to set from");
            failed |= EDIT_AUTO_ADJUST;
        } else {
            snprintf(text, sizeof text, "Auto adjust: exposure %+.2f EV%s", e->exposure,
                     white ? ", white balance set" : ", white balance left as shot");
            ran |= EDIT_AUTO_ADJUST;
        }
        append_status(status, status_size, text);
    } else if (asked & EDIT_AUTO_EXPOSURE) {
        if (edit_auto_levels(base, e) == 0) {
            snprintf(text, sizeof text, "Auto exposure: exposure %+.2f EV", e->exposure);
            ran |= EDIT_AUTO_EXPOSURE;
        } else {
            snprintf(text, sizeof text, "%s", "Auto exposure: there is no range in this photograph to level");
            failed |= EDIT_AUTO_EXPOSURE;
        }
        append_status(status, status_size, text);
    }
    // Last, so that the model sees the picture with the exposure and white balance set above.
    if (asked & EDIT_AUTO_AI) {
        if (run_ai(raw, base, e, text) == 0)
            ran |= EDIT_AUTO_AI;
        else
            failed |= EDIT_AUTO_AI;
        append_status(status, status_size, text);
    }
    if (failed) {
        e->auto_mode &= ~failed;
        orv_log(LOG_INFO, "auto modes %d could not run: %s", failed, status && status_size ? status : "");
    }
    return ran;
}

/*
 * Derives clip levels from the white balance factors and repairs pixels that reach them, in place.
 * Mode 0 works on a grid of 3 x 3 pixel cells: clipped cells are marked and dilated, unclipped
 * pixels near them give a mean offset per channel, and each clipped value is rebuilt from its two
 * other channels plus that offset. These passes share one HL_WORK and must run in that order,
 * since later ones read what earlier ones finished. Workers write just their own rows, so no locks
 * are needed. Mode 1 caps values at the lowest level.
 */
#include "pipe/st_hlrebuild.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "orv_log.h"
#include "orv_thread_pool.h"
#include "pipe/st_hlpropagate.h"
#include "pipe/st_sensor.h"

namespace {

struct HL_WORK {
    PIPE_IMAGE *image;
    // Thresholds at 0.987 of the clip levels, so values just under saturation count as clipped
    // too.
    float t[3];
    // Mean offset of each channel from its opposed estimate, set between the chroma and rebuild
    // passes.
    float chroma[3];
    // Planes 0 to 2 hold the clipped cells of red, green and blue, planes 3 to 5 the same after
    // dilation.
    uint8_t *planes; /* six planes of mw x mh */
    size_t mw, mh;
    // Totals per row make the final sum independent of how rows were split among workers.
    double *sums;   /* 3 per image row */
    double *counts; /* 3 per image row */
    uint8_t *flags; /* one per image row */
    uint8_t *runs;  /* per cell, bit 2k: channel k set within 2 columns, bit 2k + 1: within 3 */
    float level;    /* clip mode */
};

inline float cube(float v) { return v * v * v; }

// The index counts bands of three image rows, one grid row each, so two workers never write the
// same cell.
void hl_mark_rows(uint64_t first, uint64_t end, void *user)
{
    HL_WORK *w = (HL_WORK *)user;
    const PIPE_IMAGE *im = w->image;
    const size_t plane = w->mw * w->mh;
    for (uint64_t a = first; a < end; a++) {
        for (uint64_t y = a * 3; y < a * 3 + 3 && y < im->height; y++) {
            const float *p = im->rgb + y * (uint64_t)im->width * 3;
            for (uint32_t x = 0; x < im->width; x++, p += 3) {
                const int r = p[0] >= w->t[0], g = p[1] >= w->t[1], b = p[2] >= w->t[2];
                if (!(r | g | b))
                    continue;
                // The row is flagged even where the pixel lies outside the grid: at width 100 the
                // grid has 33 columns, so pixel column 99 has no cell but is still rebuilt.
                w->flags[y] = 1;
                if (x / 3 < w->mw && a < w->mh) {
                    const size_t cell = a * w->mw + x / 3;
                    if (r) w->planes[cell] = 1;
                    if (g) w->planes[plane + cell] = 1;
                    if (b) w->planes[2 * plane + cell] = 1;
                }
            }
        }
    }
}

void hl_run_rows(uint64_t first, uint64_t end, void *user)
{
    HL_WORK *w = (HL_WORK *)user;
    const size_t plane = w->mw * w->mh;
    for (uint64_t r = first; r < end; r++) {
        uint8_t *runs = w->runs + r * w->mw;
        for (size_t c = 3; c + 3 < w->mw; c++) {
            uint8_t bits = 0;
            for (int k = 0; k < 3; k++) {
                const uint8_t *src = w->planes + k * plane + r * w->mw + c;
                const int near = src[-2] | src[-1] | src[0] | src[1] | src[2];
                const int far = near | src[-3] | src[3];
                bits |= (uint8_t)((near ? 1 : 0) << (2 * k) | (far ? 1 : 0) << (2 * k + 1));
            }
            runs[c] = bits;
        }
    }
}

/* Dilated planes of the cells at least 3 from the grid's edge; the others
   stay 0. */
void hl_dilate_rows(uint64_t first, uint64_t end, void *user)
{
    HL_WORK *w = (HL_WORK *)user;
    const size_t plane = w->mw * w->mh;
    // Starting at 3 keeps r + d - 3 from wrapping below 0. Runs of other workers' rows are read,
    // so hl_run_rows must have finished.
    for (uint64_t r = std::max<uint64_t>(first, 3); r < end && r + 3 < w->mh; r++) {
        const uint8_t *rows[7];
        for (int d = 0; d < 7; d++)
            rows[d] = w->runs + (r + d - 3) * w->mw;
        for (size_t c = 3; c + 3 < w->mw; c++) {
            // Rows 3 away need a run within 2 columns; nearer rows within 3.
            uint8_t near = rows[0][c] | rows[6][c];
            uint8_t far = rows[1][c] | rows[2][c] | rows[3][c] | rows[4][c] | rows[5][c];
            for (int k = 0; k < 3; k++) {
                const int set = (near >> (2 * k) & 1) | (far >> (2 * k + 1) & 1);
                w->planes[(3 + k) * plane + r * w->mw + c] = (uint8_t)set;
            }
        }
    }
}

void hl_chroma_rows(uint64_t first, uint64_t end, void *user)
{
    HL_WORK *w = (HL_WORK *)user;
    const PIPE_IMAGE *im = w->image;
    const size_t plane = w->mw * w->mh;
    static const int other[3][2] = {{1, 2}, {0, 2}, {0, 1}};
    for (uint64_t y = first; y < end; y++) {
        if (y / 3 >= w->mh)
            continue;
        const float *p = im->rgb + y * (uint64_t)im->width * 3;
        for (uint32_t x = 0; x < im->width && x / 3 < w->mw; x++) {
            const float *px = p + (size_t)x * 3;
            const size_t cell = (y / 3) * w->mw + x / 3;
            for (int c = 0; c < 3; c++) {
                const float v = px[c];
                // Samples are unclipped, above a fifth of the threshold and near clipping of the
                // same channel. The negated test also drops a NaN.
                if (!(v > 0.2f * w->t[c] && v < w->t[c]) || !w->planes[(3 + c) * plane + cell])
                    continue;
                // The other two channels are averaged as cube roots: 0.125 and 1 give 0.75, cubed
                // 0.42, so a value of 0.5 adds an offset of about 0.08.
                const float m = (cbrtf(std::max(px[other[c][0]], 0.0f)) +
                                 cbrtf(std::max(px[other[c][1]], 0.0f))) / 2.0f;
                w->sums[y * 3 + c] += (double)(v - cube(m));
                w->counts[y * 3 + c] += 1.0;
            }
        }
    }
}

void hl_rebuild_rows(uint64_t first, uint64_t end, void *user)
{
    HL_WORK *w = (HL_WORK *)user;
    const PIPE_IMAGE *im = w->image;
    for (uint64_t y = first; y < end; y++) {
        if (!w->flags[y])
            continue;
        float *p = im->rgb + y * (uint64_t)im->width * 3;
        for (uint32_t x = 0; x < im->width; x++, p += 3) {
            // All three are read before any is written, so a rebuilt red does not feed the
            // estimates of green and blue. The maxima below let a rebuild raise a value but not
            // lower it.
            const float r = std::max(p[0], 0.0f), g = std::max(p[1], 0.0f), b = std::max(p[2], 0.0f);
            if (r >= w->t[0])
                p[0] = std::max(r, cube((cbrtf(g) + cbrtf(b)) / 2.0f) + w->chroma[0]);
            if (g >= w->t[1])
                p[1] = std::max(g, cube((cbrtf(r) + cbrtf(b)) / 2.0f) + w->chroma[1]);
            if (b >= w->t[2])
                p[2] = std::max(b, cube((cbrtf(r) + cbrtf(g)) / 2.0f) + w->chroma[2]);
        }
    }
}

void hl_clip_rows(uint64_t first, uint64_t end, void *user)
{
    HL_WORK *w = (HL_WORK *)user;
    const uint64_t row = (uint64_t)w->image->width * 3;
    float *p = w->image->rgb + first * row;
    float *stop = w->image->rgb + end * row;
    const float level = w->level;
    for (; p < stop; p++)
        if (*p > level)
            *p = level;
}

int opposed(PIPE_IMAGE *image, const float *clips)
{
    HL_WORK w{};
    w.image = image;
    for (int c = 0; c < 3; c++)
        w.t[c] = 0.987f * clips[c];
    // Small pictures are left as they are; past this test both grid sides are at least 7, one full
    // window.
    if (image->width <= 20 || image->height <= 20)
        return 0;
    w.mw = image->width / 3;
    w.mh = image->height / 3;
    w.planes = (uint8_t *)calloc(6 * w.mw * w.mh, 1);
    w.runs = (uint8_t *)calloc(w.mw * w.mh, 1);
    w.flags = (uint8_t *)calloc(image->height, 1);
    w.sums = (double *)calloc((size_t)image->height * 3, sizeof(double));
    w.counts = (double *)calloc((size_t)image->height * 3, sizeof(double));
    int rc = 0;
    if (!w.planes || !w.runs || !w.flags || !w.sums || !w.counts) {
        orv_log(LOG_ERR, "highlight reconstruction: no memory for a %zux%zu mask", w.mw, w.mh);
        rc = -1;
        goto done;
    }
    orv_parallel_for(0, (image->height + 2) / 3, 8, hl_mark_rows, &w);
    {
        // The braces end the scope of this variable before the label, as C++ forbids a goto past
        // an initialisation still in scope.
        bool any = false;
        for (uint32_t y = 0; y < image->height && !any; y++)
            any = w.flags[y] != 0;
        if (!any)
            goto done;
    }
    // The 7 x 7 window without its corners is a 5 x 7 band joined with a 7 x 5
    // band: mark each cell's horizontal runs, then join the runs of the rows
    // above and below.
    orv_parallel_for(0, w.mh, 16, hl_run_rows, &w);
    orv_parallel_for(0, w.mh, 16, hl_dilate_rows, &w);
    orv_parallel_for(0, image->height, 16, hl_chroma_rows, &w);
    for (int c = 0; c < 3; c++) {
        double sum = 0.0, count = 0.0;
        for (uint32_t y = 0; y < image->height; y++) {
            sum += w.sums[y * 3 + c];
            count += w.counts[y * 3 + c];
        }
        // With 30 samples or fewer the offset is 0 and the opposed estimate stands alone.
        w.chroma[c] = count > 30.0 ? (float)(sum / count) : 0.0f;
    }
    orv_parallel_for(0, image->height, 16, hl_rebuild_rows, &w);
done:
    free(w.planes);
    free(w.runs);
    free(w.flags);
    free(w.sums);
    free(w.counts);
    return rc;
}

} // namespace

int st_hlrebuild_clips(const RAW_IMAGE *picture, float *clips)
{
    if (!picture || !clips || !picture->bayer)
        return -1;
    float wb[4];
    if (st_whitebalance_factors(picture, wb) != 0)
        return -1;
    clips[0] = clips[1] = clips[2] = 0.0f;
    for (int i = 0; i < 4; i++) {
        const char *letters = "RGB";
        // For a zero letter strchr would match the terminator and yield slot 3, past the three
        // levels.
        const char *at = picture->cdesc[i] ? strchr(letters, picture->cdesc[i]) : nullptr;
        if (!at)
            continue;
        float &slot = clips[at - letters];
        // Sites sharing a colour keep the lowest positive factor: greens of 1.0 and 1.02 give 1.0.
        if (wb[i] > 0.0f && (slot == 0.0f || wb[i] < slot))
            slot = wb[i];
    }
    return clips[0] > 0.0f && clips[1] > 0.0f && clips[2] > 0.0f ? 0 : -1;
}

int st_hlrebuild_apply(PIPE_IMAGE *image, const float *clips, unsigned mode)
{
    if (!image || !image->rgb || !clips)
        return -1;
    switch (mode) {
    case 1: {
        HL_WORK w{};
        w.image = image;
        // One level for all channels keeps blown areas neutral: clips of 2.0, 1.0 and 1.5 turn a
        // saturated pixel into 1.0, 1.0, 1.0.
        w.level = std::min(clips[0], std::min(clips[1], clips[2]));
        orv_parallel_for(0, image->height, 16, hl_clip_rows, &w);
        return 0;
    }
    case 2:
        return st_hlrebuild_propagate(image, clips);
    case 0:
        return opposed(image, clips);
    default:
        orv_log(LOG_ERR, "highlight reconstruction mode %d is not known", (int)mode);
        return -1;
    }
}

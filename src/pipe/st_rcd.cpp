#include "pipe/st_rcd.h"

#include <math.h>

#include <algorithm>
#include <atomic>

#include "orv_log.h"
#include "orv_thread_pool.h"
#include "pipe/pipe_math.h"
#include "pipe/st_demosaic.h"

namespace {

/* 1 for a Bayer arrangement: greens on one diagonal, red and blue on the other. */
int pattern_bayer(const int pattern[4])
{
    if (pattern[0] == 1 && pattern[3] == 1)
        return pattern[1] != 1 && pattern[2] != 1 && pattern[1] != pattern[2];
    if (pattern[1] == 1 && pattern[2] == 1)
        return pattern[0] != 1 && pattern[3] != 1 && pattern[0] != pattern[3];
    return 0;
}

const int S = RCD_TILE;              /* row stride of every tile buffer */
const size_t PLANE = (size_t)S * S;  /* one full-resolution tile plane */
const size_t HALF = PLANE / 2;       /* one value per red or blue site */
/* Samples, three colour planes, V/H discrimination, diagonal discrimination
   (first the low-pass filter), two diagonal high-pass arrays. */
const size_t TILE_FLOATS = PLANE * 5 + HALF * 3;
const float EPS = 1e-5f, EPSSQ = 1e-10f;

inline float sq(float x) { return x * x; }

/* The discrimination value itself, or the mean of its diagonal neighbours when
   that is the more decided of the two. */
inline float refine(float centre, float around) { return fabsf(0.5f - centre) < fabsf(0.5f - around) ? around : centre; }

struct Tile {
    float *cfa, *rgb[3], *vh, *pq, *phpf, *qhpf;
};

/* Column parity of the red and blue sites of a row of parity p. */
inline int rb_col(const int32_t *pattern, int p) { return pattern[p * 2] == 1 ? 1 : 0; }

PIPE_VECTOR_CLONES void rcd_tile(const RCD_TILE_JOB *job, const Tile &t, uint32_t row_start, uint32_t col_start, int H, int W, float scale)
{
    const int w1 = S, w2 = 2 * S, w3 = 3 * S, w4 = 4 * S;
    float *__restrict cfa = t.cfa;
    float *__restrict vh = t.vh;
    float *__restrict pq = t.pq;
    float *__restrict phpf = t.phpf;
    float *__restrict qhpf = t.qhpf;
    float *const *rgb = t.rgb;
    const int32_t *pat = job->pattern;

    for (int r = 0; r < H; r++) {
        const float *src = job->mosaic + (size_t)(row_start + r) * job->width + col_start;
        float *dst = cfa + r * S;
        for (int c = 0; c < W; c++) {
            float v = std::clamp(src[c] * scale, 0.0f, 1.0f);
            dst[c] = v;
            rgb[pat[(r & 1) * 2 + (c & 1)]][r * S + c] = v;
        }
    }

    /* Vertical and horizontal discrimination from squared high-pass filters
       summed over three sites; three rows of the vertical filter are kept. */
    {
        float vbuf[3][S], hbuf[S];
        auto vrow = [&](int r, float *dst) {
            for (int c = 4; c < W - 4; c++) {
                int i = r * S + c;
                dst[c] = sq((cfa[i - w3] - cfa[i - w1] - cfa[i + w1] + cfa[i + w3]) - 3.0f * (cfa[i - w2] + cfa[i + w2]) +
                            6.0f * cfa[i]);
            }
        };
        vrow(3, vbuf[0]);
        vrow(4, vbuf[1]);
        for (int r = 4; r < H - 4; r++) {
            vrow(r + 1, vbuf[(r - 2) % 3]);
            const float *vu = vbuf[(r - 4) % 3], *vc = vbuf[(r - 3) % 3], *vd = vbuf[(r - 2) % 3];
            for (int c = 3; c < W - 3; c++) {
                int i = r * S + c;
                hbuf[c] = sq((cfa[i - 3] - cfa[i - 1] - cfa[i + 1] + cfa[i + 3]) - 3.0f * (cfa[i - 2] + cfa[i + 2]) +
                             6.0f * cfa[i]);
            }
            for (int c = 4; c < W - 4; c++) {
                float v = std::max(EPSSQ, vu[c] + vc[c] + vd[c]);
                float h = std::max(EPSSQ, hbuf[c - 1] + hbuf[c] + hbuf[c + 1]);
                vh[r * S + c] = v / (v + h);
            }
        }
    }
    /* The refinement reads one row and column beyond what was just filled;
       zero them so every tile sees the same there, whichever tiles this
       buffer held before. */
    for (int c = 3; c < W - 3; c++)
        vh[3 * S + c] = vh[(H - 4) * S + c] = 0.0f;
    for (int r = 3; r < H - 3; r++)
        vh[r * S + 3] = vh[r * S + W - 4] = 0.0f;

    /* Low-pass filter at the red and blue sites. */
    for (int r = 2; r < H - 2; r++)
        for (int c = 2 + rb_col(pat, r & 1); c < W - 2; c += 2) {
            int i = r * S + c;
            pq[i >> 1] = cfa[i] + 0.5f * (cfa[i - w1] + cfa[i + w1] + cfa[i - 1] + cfa[i + 1]) +
                         0.25f * (cfa[i - w1 - 1] + cfa[i - w1 + 1] + cfa[i + w1 - 1] + cfa[i + w1 + 1]);
        }

    /* Green at the red and blue sites. */
    for (int r = 4; r < H - 4; r++)
        for (int c = 4 + rb_col(pat, r & 1); c < W - 4; c += 2) {
            int i = r * S + c, j = i >> 1;
            float disc = refine(vh[i], 0.25f * (vh[i - w1 - 1] + vh[i - w1 + 1] + vh[i + w1 - 1] + vh[i + w1 + 1]));
            float ng = EPS + fabsf(cfa[i - w1] - cfa[i + w1]) + fabsf(cfa[i] - cfa[i - w2]) + fabsf(cfa[i - w1] - cfa[i - w3]) +
                       fabsf(cfa[i - w2] - cfa[i - w4]);
            float sg = EPS + fabsf(cfa[i - w1] - cfa[i + w1]) + fabsf(cfa[i] - cfa[i + w2]) + fabsf(cfa[i + w1] - cfa[i + w3]) +
                       fabsf(cfa[i + w2] - cfa[i + w4]);
            float wg = EPS + fabsf(cfa[i - 1] - cfa[i + 1]) + fabsf(cfa[i] - cfa[i - 2]) + fabsf(cfa[i - 1] - cfa[i - 3]) +
                       fabsf(cfa[i - 2] - cfa[i - 4]);
            float eg = EPS + fabsf(cfa[i - 1] - cfa[i + 1]) + fabsf(cfa[i] - cfa[i + 2]) + fabsf(cfa[i + 1] - cfa[i + 3]) +
                       fabsf(cfa[i + 2] - cfa[i + 4]);
            float l2 = pq[j] + pq[j];
            float ne = cfa[i - w1] * l2 / (EPS + pq[j] + pq[(i - w2) >> 1]);
            float se = cfa[i + w1] * l2 / (EPS + pq[j] + pq[(i + w2) >> 1]);
            float we = cfa[i - 1] * l2 / (EPS + pq[j] + pq[(i - 2) >> 1]);
            float ee = cfa[i + 1] * l2 / (EPS + pq[j] + pq[(i + 2) >> 1]);
            float ve = (sg * ne + ng * se) / (ng + sg);
            float he = (wg * ee + eg * we) / (eg + wg);
            rgb[1][i] = disc * he + (1.0f - disc) * ve;
        }

    /* Diagonal discrimination from squared high-pass filters. */
    for (int r = 3; r < H - 3; r++)
        for (int c = 3 + ((rb_col(pat, r & 1) + 1) & 1); c < W - 3; c += 2) {
            int i = r * S + c;
            phpf[i >> 1] = sq((cfa[i - w3 - 3] - cfa[i - w1 - 1] - cfa[i + w1 + 1] + cfa[i + w3 + 3]) -
                              3.0f * (cfa[i - w2 - 2] + cfa[i + w2 + 2]) + 6.0f * cfa[i]);
            qhpf[i >> 1] = sq((cfa[i - w3 + 3] - cfa[i - w1 + 1] - cfa[i + w1 - 1] + cfa[i + w3 - 3]) -
                              3.0f * (cfa[i - w2 + 2] + cfa[i + w2 - 2]) + 6.0f * cfa[i]);
        }
    /* The same one-site ring as above, in the array that held the low-pass filter. */
    for (int r = 3; r < H - 3; r++) {
        int rb = rb_col(pat, r & 1);
        if (r == 3 || r == H - 4) {
            for (int c = 3 + ((rb + 1) & 1); c < W - 3; c += 2)
                pq[(r * S + c) >> 1] = 0.0f;
            continue;
        }
        if (rb == 1)
            pq[(r * S + 3) >> 1] = 0.0f;
        if (((W - 4) & 1) == rb)
            pq[(r * S + W - 4) >> 1] = 0.0f;
    }
    for (int r = 4; r < H - 4; r++)
        for (int c = 4 + rb_col(pat, r & 1); c < W - 4; c += 2) {
            int i = r * S + c;
            float p = std::max(EPSSQ, phpf[(i - w1 - 1) >> 1] + phpf[i >> 1] + phpf[(i + w1 + 1) >> 1]);
            float q = std::max(EPSSQ, qhpf[(i - w1 + 1) >> 1] + qhpf[i >> 1] + qhpf[(i + w1 - 1) >> 1]);
            pq[i >> 1] = p / (p + q);
        }

    /* Red at the blue sites and blue at the red ones. */
    for (int r = 4; r < H - 4; r++)
        for (int c = 4 + rb_col(pat, r & 1); c < W - 4; c += 2) {
            int i = r * S + c;
            const float *__restrict x = rgb[2 - pat[(r & 1) * 2 + (c & 1)]];
            const float *__restrict g = rgb[1];
            float disc = refine(pq[i >> 1], 0.25f * (pq[(i - w1 - 1) >> 1] + pq[(i - w1 + 1) >> 1] + pq[(i + w1 - 1) >> 1] +
                                                     pq[(i + w1 + 1) >> 1]));
            float nwg = EPS + fabsf(x[i - w1 - 1] - x[i + w1 + 1]) + fabsf(x[i - w1 - 1] - x[i - w3 - 3]) + fabsf(g[i] - g[i - w2 - 2]);
            float neg = EPS + fabsf(x[i - w1 + 1] - x[i + w1 - 1]) + fabsf(x[i - w1 + 1] - x[i - w3 + 3]) + fabsf(g[i] - g[i - w2 + 2]);
            float swg = EPS + fabsf(x[i - w1 + 1] - x[i + w1 - 1]) + fabsf(x[i + w1 - 1] - x[i + w3 - 3]) + fabsf(g[i] - g[i + w2 - 2]);
            float seg = EPS + fabsf(x[i - w1 - 1] - x[i + w1 + 1]) + fabsf(x[i + w1 + 1] - x[i + w3 + 3]) + fabsf(g[i] - g[i + w2 + 2]);
            float nwe = x[i - w1 - 1] - g[i - w1 - 1], nee = x[i - w1 + 1] - g[i - w1 + 1];
            float swe = x[i + w1 - 1] - g[i + w1 - 1], see = x[i + w1 + 1] - g[i + w1 + 1];
            float pe = (nwg * see + seg * nwe) / (nwg + seg);
            float qe = (neg * swe + swg * nee) / (neg + swg);
            rgb[2 - pat[(r & 1) * 2 + (c & 1)]][i] = g[i] + (1.0f - disc) * pe + disc * qe;
        }

    /* Red and blue at the green sites. */
    for (int r = 4; r < H - 4; r++)
        for (int c = 4 + (rb_col(pat, r & 1) ^ 1); c < W - 4; c += 2) {
            int i = r * S + c;
            const float *__restrict g = rgb[1];
            float disc = refine(vh[i], 0.25f * (vh[i - w1 - 1] + vh[i - w1 + 1] + vh[i + w1 - 1] + vh[i + w1 + 1]));
            for (int k = 0; k <= 2; k += 2) {
                float *__restrict x = rgb[k];
                float ng = EPS + fabsf(g[i] - g[i - w2]) + fabsf(x[i - w1] - x[i + w1]) + fabsf(x[i - w1] - x[i - w3]);
                float sg = EPS + fabsf(g[i] - g[i + w2]) + fabsf(x[i + w1] - x[i - w1]) + fabsf(x[i + w1] - x[i + w3]);
                float wg = EPS + fabsf(g[i] - g[i - 2]) + fabsf(x[i - 1] - x[i + 1]) + fabsf(x[i - 1] - x[i - 3]);
                float eg = EPS + fabsf(g[i] - g[i + 2]) + fabsf(x[i + 1] - x[i - 1]) + fabsf(x[i + 1] - x[i + 3]);
                float ne = x[i - w1] - g[i - w1], se = x[i + w1] - g[i + w1];
                float we = x[i - 1] - g[i - 1], ee = x[i + 1] - g[i + 1];
                float ve = (ng * se + sg * ne) / (ng + sg);
                float he = (eg * we + wg * ee) / (eg + wg);
                x[i] = g[i] + (1.0f - disc) * ve + disc * he;
            }
        }

    const float range = job->range;
    const uint32_t width = job->width;
    for (int r = RCD_BORDER; r < H - RCD_BORDER; r++) {
        float *o = job->out->rgb + ((size_t)(row_start + r) * width + col_start) * 3;
        for (int c = RCD_BORDER; c < W - RCD_BORDER; c++) {
            int i = r * S + c;
            o[c * 3 + 0] = std::max(0.0f, rgb[0][i]) * range;
            o[c * 3 + 1] = std::max(0.0f, rgb[1][i]) * range;
            o[c * 3 + 2] = std::max(0.0f, rgb[2][i]) * range;
        }
    }
}

/* Tile buffers that could not be had, ever: a develop that sees the count
   move fills its picture the slow way (another develop's failure at the same
   time only costs it that). */
std::atomic<uint64_t> tile_failures{0};

} // namespace

void rcd_tiles(uint64_t first, uint64_t end, void *user)
{
    const RCD_TILE_JOB *job = static_cast<const RCD_TILE_JOB *>(user);
    float *block = nullptr;
    ORV_CALLOC(block, TILE_FLOATS, float);
    if (!block) {
        orv_log(LOG_ERR, "rcd: no memory for the tile buffers, tiles %zu to %zu stay bilinear", (size_t)first, (size_t)end);
        tile_failures.fetch_add(1);
        return;
    }
    Tile t;
    t.cfa = block;
    for (int k = 0; k < 3; k++)
        t.rgb[k] = block + PLANE * (size_t)(k + 1);
    t.vh = block + PLANE * 4;
    t.pq = block + PLANE * 5;
    t.phpf = t.pq + HALF;
    t.qhpf = t.phpf + HALF;
    const float scale = 1.0f / job->range;
    for (uint64_t n = first; n < end; n++) {
        uint32_t tile_row = (uint32_t)(n / (uint64_t)job->tiles_across), tile_col = (uint32_t)(n % (uint64_t)job->tiles_across);
        uint32_t row_start = RCD_STEP * tile_row, col_start = RCD_STEP * tile_col;
        uint32_t row_end = std::min(row_start + RCD_TILE, job->height), col_end = std::min(col_start + RCD_TILE, job->width);
        /* A span of 2 x border or less writes nothing. */
        if (row_end - row_start <= 2 * RCD_BORDER || col_end - col_start <= 2 * RCD_BORDER)
            continue;
        rcd_tile(job, t, row_start, col_start, (int)(row_end - row_start), (int)(col_end - col_start), scale);
    }
    free(block);
}

int st_demosaic_rcd(const RAW_IMAGE *raw, const float *mosaic, PIPE_IMAGE *out)
{
    if (!raw || !mosaic || !out || !out->rgb)
        return -1;
    if (raw->width != out->width || raw->height != out->height) {
        orv_log(LOG_ERR, "rcd demosaic wants %ux%u, got %ux%u", raw->width, raw->height, out->width, out->height);
        return -1;
    }
    RCD_TILE_JOB job;
    int pattern[4];
    /* The steps assume greens on one diagonal and red opposite blue on the
       other; any other two-by-two arrangement keeps the bilinear result. */
    const bool tiles = st_demosaic_pattern(raw, pattern) && pattern_bayer(pattern) && raw->width >= 20 &&
                       raw->height >= 20;
    /* The tiles write every pixel but the outer frame: bilinear fills only
       that, unless the tiles do not run. */
    if (st_demosaic_bilinear_frame(raw, mosaic, out, tiles ? RCD_BORDER : 0) != 0)
        return -1;
    if (!tiles)
        return 0;
    job.mosaic = mosaic;
    job.out = out;
    job.width = raw->width;
    job.height = raw->height;
    job.tiles_across = (int32_t)((raw->width + RCD_STEP - 1) / RCD_STEP);
    job.tiles_down = (int32_t)((raw->height + RCD_STEP - 1) / RCD_STEP);
    for (int i = 0; i < 4; i++)
        job.pattern[i] = pattern[i];
    job.range = st_demosaic_range(raw, out->wb_applied);
    const uint64_t count = (uint64_t)job.tiles_across * (uint64_t)job.tiles_down;
    const uint64_t failures = tile_failures.load();
    orv_parallel_for(0, count, 8, rcd_tiles, &job);
    if (tile_failures.load() != failures) {
        /* Tiles that did not run must hold the bilinear result. */
        if (st_demosaic_bilinear(raw, mosaic, out) != 0)
            return -1;
        orv_parallel_for(0, count, 8, rcd_tiles, &job);
    }
    return 0;
}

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
   (first the low-pass filter), two diagonal high-pass arrays, the samples
   again in half rows. */
const size_t TILE_FLOATS = PLANE * 6 + HALF * 3;
const float EPS = 1e-5f, EPSSQ = 1e-10f;

inline float sq(float x) { return x * x; }

/* The discrimination value itself, or the mean of its diagonal neighbours when
   that is the more decided of the two. */
inline float refine(float centre, float around) { return fabsf(0.5f - centre) < fabsf(0.5f - around) ? around : centre; }

struct Tile {
    float *cfa, *rgb[3], *vh, *pq, *phpf, *qhpf, *split;
};

/* Column parity of the red and blue sites of a row of parity p. */
inline int rb_col(const int32_t *pattern, int p) { return pattern[p * 2] == 1 ? 1 : 0; }

/* The colour planes, the V/H discrimination and a copy of the samples keep
   each row's even columns first, then its odd ones: the steps below run at
   every other site of a row and so read and write them one after another.
   Each step is a row procedure over n sites two apart, from pointers to the
   row's first site (in a plane of half rows, to that site's half and the
   other half's next column; in a half-index array, to its index there), so
   that the vectoriser sees plain unit or two-site strides and, through the
   restrict pointers, that what a row writes is none of what it reads. A
   step that updates a plane in place takes it twice: it reads other rows or
   the other half than those it writes. */
#define RCD_ROW static inline __attribute__((always_inline)) void

const int HS = S / 2; /* start of a half-row plane row's odd columns */

/* Column c of row r of a plane in half rows. */
inline float *at(float *plane, int r, int c) { return plane + r * S + (c & 1) * HS + (c >> 1); }

/* Sites c0, c0 + 2, ... before end. */
inline int sites(int c0, int end) { return end > c0 ? (end - c0 + 1) / 2 : 0; }

/* Half-index array a at site (r, c). */
inline float *half(float *a, int r, int c) { return a + ((r * S + c) >> 1); }

/* The V/H discrimination in half rows at a site (va), refined with its
   diagonal neighbours, which are in the other half (vb, from the next
   column). */
inline float refined(const float *va, const float *vb)
{
    const int w1 = S;
    return refine(va[0], 0.25f * (vb[-w1 - 1] + vb[-w1] + vb[w1 - 1] + vb[w1]));
}

/* Every other sample from s into the half row d. */
RCD_ROW spread_row(const float *__restrict s, float *__restrict d, int n)
{
    for (int k = 0; k < n; k++)
        d[k] = s[2 * k];
}

/* A colour plane's row from its two halves. */
RCD_ROW join_row(const float *__restrict even, const float *__restrict odd, float *__restrict d, int n)
{
    for (int k = 0; k < n; k++) {
        d[2 * k] = even[k];
        d[2 * k + 1] = odd[k];
    }
}

/* V/H discrimination from the vertical filter's three rows and the
   horizontal one, at every other site; out a half row. */
RCD_ROW vh_row(const float *__restrict vu, const float *__restrict vc, const float *__restrict vd, const float *__restrict hb,
               float *__restrict out, int n)
{
    for (int k = 0; k < n; k++) {
        int c = 2 * k;
        float v = std::max(EPSSQ, vu[c] + vc[c] + vd[c]);
        float h = std::max(EPSSQ, hb[c - 1] + hb[c] + hb[c + 1]);
        out[k] = v / (v + h);
    }
}

/* Low-pass filter, from the samples in half rows at the site (a) and the
   next column (b). */
RCD_ROW lowpass_row(const float *__restrict a, const float *__restrict b, float *__restrict lp, int n)
{
    const int w1 = S;
    for (int k = 0; k < n; k++, a++, b++)
        lp[k] = a[0] + 0.5f * (a[-w1] + a[w1] + b[-1] + b[0]) + 0.25f * (b[-w1 - 1] + b[-w1] + b[w1 - 1] + b[w1]);
}

/* Green at red and blue sites, from the samples in half rows at the site
   (a) and the next column (b), the V/H discrimination likewise (va, vb)
   and the low-pass filter p. */
RCD_ROW green_row(const float *__restrict a, const float *__restrict b, const float *__restrict va, const float *__restrict vb,
                  const float *__restrict p, float *__restrict g, int n)
{
    const int w1 = S, w2 = 2 * S, w3 = 3 * S, w4 = 4 * S;
    for (int k = 0; k < n; k++, a++, b++, va++, vb++, p++) {
        float disc = refined(va, vb);
        float ng = EPS + fabsf(a[-w1] - a[w1]) + fabsf(a[0] - a[-w2]) + fabsf(a[-w1] - a[-w3]) + fabsf(a[-w2] - a[-w4]);
        float sg = EPS + fabsf(a[-w1] - a[w1]) + fabsf(a[0] - a[w2]) + fabsf(a[w1] - a[w3]) + fabsf(a[w2] - a[w4]);
        float wg = EPS + fabsf(b[-1] - b[0]) + fabsf(a[0] - a[-1]) + fabsf(b[-1] - b[-2]) + fabsf(a[-1] - a[-2]);
        float eg = EPS + fabsf(b[-1] - b[0]) + fabsf(a[0] - a[1]) + fabsf(b[0] - b[1]) + fabsf(a[1] - a[2]);
        float l2 = p[0] + p[0];
        float ne = a[-w1] * l2 / (EPS + p[0] + p[-S]);
        float se = a[w1] * l2 / (EPS + p[0] + p[S]);
        float we = b[-1] * l2 / (EPS + p[0] + p[-1]);
        float ee = b[0] * l2 / (EPS + p[0] + p[1]);
        float ve = (sg * ne + ng * se) / (ng + sg);
        float he = (wg * ee + eg * we) / (eg + wg);
        g[k] = disc * he + (1.0f - disc) * ve;
    }
}

/* Squared diagonal high-pass filters, from the samples in half rows at the
   site (a) and the next column (b). */
RCD_ROW diagonal_row(const float *__restrict a, const float *__restrict b, float *__restrict ph, float *__restrict qh, int n)
{
    const int w1 = S, w2 = 2 * S, w3 = 3 * S;
    for (int k = 0; k < n; k++, a++, b++) {
        ph[k] = sq((b[-w3 - 2] - b[-w1 - 1] - b[w1] + b[w3 + 1]) - 3.0f * (a[-w2 - 1] + a[w2 + 1]) + 6.0f * a[0]);
        qh[k] = sq((b[-w3 + 1] - b[-w1] - b[w1 - 1] + b[w3 - 2]) - 3.0f * (a[-w2 + 1] + a[w2 - 1]) + 6.0f * a[0]);
    }
}

/* Diagonal discrimination from the filters of the row above (pu, qu), the
   row itself (pc, qc) and below (pd, qd), each at its own diagonal site. */
RCD_ROW pq_row(const float *__restrict pu, const float *__restrict pc, const float *__restrict pd, const float *__restrict qu,
               const float *__restrict qc, const float *__restrict qd, float *__restrict pq, int n)
{
    for (int k = 0; k < n; k++) {
        float p = std::max(EPSSQ, pu[k] + pc[k] + pd[k]);
        float q = std::max(EPSSQ, qu[k] + qc[k] + qd[k]);
        pq[k] = p / (p + q);
    }
}

/* Red at a blue site or blue at a red one: x the colour wanted and g green,
   each at the site (xa, ga) and the next column (xb, gb); d the diagonal
   discrimination at the site and du, dd that of the row above and below
   from the site's column less one. */
RCD_ROW cross_row(const float *__restrict xb, const float *__restrict ga, const float *__restrict gb, const float *__restrict d,
                  const float *__restrict du, const float *__restrict dd, float *__restrict xa, int n)
{
    const int w1 = S, w2 = 2 * S, w3 = 3 * S;
    for (int k = 0; k < n; k++, xb++, ga++, gb++) {
        float disc = refine(d[k], 0.25f * (du[k] + du[k + 1] + dd[k] + dd[k + 1]));
        float nwg = EPS + fabsf(xb[-w1 - 1] - xb[w1]) + fabsf(xb[-w1 - 1] - xb[-w3 - 2]) + fabsf(ga[0] - ga[-w2 - 1]);
        float neg = EPS + fabsf(xb[-w1] - xb[w1 - 1]) + fabsf(xb[-w1] - xb[-w3 + 1]) + fabsf(ga[0] - ga[-w2 + 1]);
        float swg = EPS + fabsf(xb[-w1] - xb[w1 - 1]) + fabsf(xb[w1 - 1] - xb[w3 - 2]) + fabsf(ga[0] - ga[w2 - 1]);
        float seg = EPS + fabsf(xb[-w1 - 1] - xb[w1]) + fabsf(xb[w1] - xb[w3 + 1]) + fabsf(ga[0] - ga[w2 + 1]);
        float nwe = xb[-w1 - 1] - gb[-w1 - 1], nee = xb[-w1] - gb[-w1];
        float swe = xb[w1 - 1] - gb[w1 - 1], see = xb[w1] - gb[w1];
        float pe = (nwg * see + seg * nwe) / (nwg + seg);
        float qe = (neg * swe + swg * nee) / (neg + swg);
        xa[k] = ga[0] + (1.0f - disc) * pe + disc * qe;
    }
}

/* Red or blue at a green site: x that colour at the site, xn at the next
   column, green g and gn likewise; disc the refined V/H discrimination. */
static inline __attribute__((always_inline)) float at_green(const float *x, const float *xn, const float *g, const float *gn,
                                                            float disc)
{
    const int w1 = S, w2 = 2 * S, w3 = 3 * S;
    float ng = EPS + fabsf(g[0] - g[-w2]) + fabsf(x[-w1] - x[w1]) + fabsf(x[-w1] - x[-w3]);
    float sg = EPS + fabsf(g[0] - g[w2]) + fabsf(x[w1] - x[-w1]) + fabsf(x[w1] - x[w3]);
    float wg = EPS + fabsf(g[0] - g[-1]) + fabsf(xn[-1] - xn[0]) + fabsf(xn[-1] - xn[-2]);
    float eg = EPS + fabsf(g[0] - g[1]) + fabsf(xn[0] - xn[-1]) + fabsf(xn[0] - xn[1]);
    float ne = x[-w1] - g[-w1], se = x[w1] - g[w1];
    float we = xn[-1] - gn[-1], ee = xn[0] - gn[0];
    float ve = (ng * se + sg * ne) / (ng + sg);
    float he = (eg * we + wg * ee) / (eg + wg);
    return g[0] + (1.0f - disc) * ve + disc * he;
}

/* Red and blue at the green sites of a row: each colour at the site (ra,
   ba) and the next column (rb, bb), green and the V/H discrimination
   likewise. */
RCD_ROW at_green_row(const float *__restrict ra, const float *__restrict rb, const float *__restrict ba, const float *__restrict bb,
                     const float *__restrict ga, const float *__restrict gb, const float *__restrict va, const float *__restrict vb,
                     float *__restrict rout, float *__restrict bout, int n)
{
    for (int k = 0; k < n; k++) {
        float disc = refined(va + k, vb + k);
        rout[k] = at_green(ra + k, rb + k, ga + k, gb + k, disc);
        bout[k] = at_green(ba + k, bb + k, ga + k, gb + k, disc);
    }
}

PIPE_VECTOR_CLONES void rcd_tile(const RCD_TILE_JOB *job, const Tile &t, uint32_t row_start, uint32_t col_start, int H, int W, float scale)
{
    float *__restrict cfa = t.cfa;
    float *__restrict vh = t.vh;
    float *__restrict pq = t.pq;
    float *__restrict phpf = t.phpf;
    float *__restrict qhpf = t.qhpf;
    float *__restrict split = t.split;
    float *const *rgb = t.rgb;
    const int32_t *pat = job->pattern;

    for (int r = 0; r < H; r++) {
        const float *src = job->mosaic + (size_t)(row_start + r) * job->width + col_start;
        float *dst = cfa + r * S;
        for (int c = 0; c < W; c++)
            dst[c] = std::clamp(src[c] * scale, 0.0f, 1.0f);
        spread_row(dst, at(split, r, 0), sites(0, W));
        spread_row(dst + 1, at(split, r, 1), sites(1, W));
        spread_row(dst, at(rgb[pat[(r & 1) * 2]], r, 0), sites(0, W));
        spread_row(dst + 1, at(rgb[pat[(r & 1) * 2 + 1]], r, 1), sites(1, W));
    }

    /* Vertical and horizontal discrimination from squared high-pass filters
       summed over three sites; three rows of the vertical filter are kept. */
    {
        const int w1 = S, w2 = 2 * S, w3 = 3 * S;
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
            for (int c0 = 4; c0 < 6; c0++)
                vh_row(vu + c0, vc + c0, vd + c0, hbuf + c0, at(vh, r, c0), sites(c0, W - 4));
        }
    }
    /* The refinement reads one row and column beyond what was just filled;
       zero them so every tile sees the same there, whichever tiles this
       buffer held before. */
    for (int c = 3; c < W - 3; c++)
        *at(vh, 3, c) = *at(vh, H - 4, c) = 0.0f;
    for (int r = 3; r < H - 3; r++)
        *at(vh, r, 3) = *at(vh, r, W - 4) = 0.0f;

    /* Low-pass filter at the red and blue sites. */
    for (int r = 2; r < H - 2; r++) {
        int c0 = 2 + rb_col(pat, r & 1);
        lowpass_row(at(split, r, c0), at(split, r, c0 + 1), half(pq, r, c0), sites(c0, W - 2));
    }

    /* Green at the red and blue sites. */
    for (int r = 4; r < H - 4; r++) {
        int c0 = 4 + rb_col(pat, r & 1);
        green_row(at(split, r, c0), at(split, r, c0 + 1), at(vh, r, c0), at(vh, r, c0 + 1), half(pq, r, c0), at(rgb[1], r, c0), sites(c0, W - 4));
    }

    /* Diagonal discrimination from squared high-pass filters. */
    for (int r = 3; r < H - 3; r++) {
        int c0 = 3 + ((rb_col(pat, r & 1) + 1) & 1);
        diagonal_row(at(split, r, c0), at(split, r, c0 + 1), half(phpf, r, c0), half(qhpf, r, c0), sites(c0, W - 3));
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
    for (int r = 4; r < H - 4; r++) {
        int c0 = 4 + rb_col(pat, r & 1);
        pq_row(half(phpf, r - 1, c0 - 1), half(phpf, r, c0), half(phpf, r + 1, c0 + 1), half(qhpf, r - 1, c0 + 1),
               half(qhpf, r, c0), half(qhpf, r + 1, c0 - 1), half(pq, r, c0), sites(c0, W - 4));
    }

    /* Red at the blue sites and blue at the red ones, in place. */
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    for (int r = 4; r < H - 4; r++) {
        int c0 = 4 + rb_col(pat, r & 1);
        float *x = rgb[2 - pat[(r & 1) * 2 + (c0 & 1)]];
        cross_row(at(x, r, c0 + 1), at(rgb[1], r, c0), at(rgb[1], r, c0 + 1), half(pq, r, c0), half(pq, r - 1, c0 - 1),
                  half(pq, r + 1, c0 - 1), at(x, r, c0), sites(c0, W - 4));
    }

    /* Red and blue at the green sites, in place. */
    for (int r = 4; r < H - 4; r++) {
        int c0 = 4 + (rb_col(pat, r & 1) ^ 1);
        at_green_row(at(rgb[0], r, c0), at(rgb[0], r, c0 + 1), at(rgb[2], r, c0), at(rgb[2], r, c0 + 1), at(rgb[1], r, c0),
                     at(rgb[1], r, c0 + 1), at(vh, r, c0), at(vh, r, c0 + 1), at(rgb[0], r, c0), at(rgb[2], r, c0), sites(c0, W - 4));
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

    const float range = job->range;
    const uint32_t width = job->width;
    float row[3][S];
    for (int r = RCD_BORDER; r < H - RCD_BORDER; r++) {
        for (int k = 0; k < 3; k++)
            join_row(at(rgb[k], r, 0), at(rgb[k], r, 1), row[k], (W + 1) / 2);
        float *o = job->out->rgb + ((size_t)(row_start + r) * width + col_start) * 3;
        for (int c = RCD_BORDER; c < W - RCD_BORDER; c++) {
            o[c * 3 + 0] = std::max(0.0f, row[0][c]) * range;
            o[c * 3 + 1] = std::max(0.0f, row[1][c]) * range;
            o[c * 3 + 2] = std::max(0.0f, row[2][c]) * range;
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
    t.split = t.qhpf + HALF;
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

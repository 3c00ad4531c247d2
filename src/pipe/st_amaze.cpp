#include "pipe/st_amaze.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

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

const int TS = AMAZE_TILE;
const int v1 = TS, v2 = 2 * TS, v3 = 3 * TS;
const int p1 = -TS + 1, p2 = -2 * TS + 2, p3 = -3 * TS + 3;
const int m1 = TS + 1, m2 = 2 * TS + 2, m3 = 3 * TS + 3;
const size_t PLANE = (size_t)TS * TS;
const size_t HALF = PLANE / 2;
const size_t GAP = 32; /* floats between arrays, so they do not share cache sets */

const float EPS = 1e-5f, EPSSQ = 1e-10f;
const float ARTHRESH = 0.75f; /* adaptive-ratio threshold */
const float NYQTHRESH = 0.5f; /* Nyquist texture threshold */
/* Gaussian weights: odd quincunx (sigma 1.2), gradients (scaled by the Nyquist
   threshold), even quincunx (sigma 1.5) and the quincunx grid. */
const float GAUSSODD[4] = {0.14659727707323927f, 0.103592713382435f, 0.0732036125103057f, 0.0365543548389495f};
const float GAUSSGRAD[6] = {NYQTHRESH * 0.07384411893421103f, NYQTHRESH * 0.06207511968171489f,
                            NYQTHRESH * 0.0521818194747806f,  NYQTHRESH * 0.03687419286733595f,
                            NYQTHRESH * 0.03099732204057846f, NYQTHRESH * 0.018413194161458882f};
const float GAUSSEVEN[2] = {0.13719494435797422f, 0.05640252782101291f};
const float GQUINC[4] = {0.169917f, 0.108947f, 0.069855f, 0.0287182f};

inline float sq(float x) { return x * x; }
/* x limited to the interval spanned by y and z, in either order: std::clamp's
   tests, on values rather than references, which a vectorised loop needs. */
inline float ulim(float x, float y, float z)
{
    const float lo = y < z ? y : z, hi = y < z ? z : y;
    return x < lo ? lo : (hi < x ? hi : x);
}

/* The red and blue sites of a row are every other one, from `first` to the
   row's `margin` from its end: how many there are. */
inline int rb_sites(int first, int cc1, int margin) { return (cc1 - margin - first + 1) / 2; }

/* Where the half-plane entries of the sites `off` away from a row's red and
   blue sites start: entry k belongs to the row's k-th site, `at` the first. */
inline const float *half_at(const float *plane, int at, int off) { return plane + ((at + off) >> 1); }

/* The working arrays of one tile. Arrays whose use ends early lend their
   memory to later ones, so thirteen planes and the flags fit in one block. */
struct Work {
    float *cfa, *green, *dirv, *dirh, *delhv, *vcd, *hcd, *vcdalt, *hcdalt, *dgintv, *dginth, *cddiffsq, *spare;
    uint8_t *nyq;
    /* later names for lent memory */
    float *hvwt, *dgrb[2], *dgrb2h, *dgrb2v, *delp, *delm, *sq1p, *sq1m, *pmwt, *rbm, *rbp, *rbint;
    uint8_t *nyq2;
    size_t clear_bytes; /* from dirv to the end of the flags */
};

void work_layout(Work *w, void *block)
{
    float *p = (float *)(((uintptr_t)block + 63u) & ~(uintptr_t)63u);
    float **planes[] = {&w->cfa, &w->green, &w->dirv, &w->dirh, &w->delhv, &w->vcd, &w->hcd,
                        &w->vcdalt, &w->hcdalt, &w->dgintv, &w->dginth, &w->cddiffsq, &w->spare};
    for (float **plane : planes) {
        *plane = p;
        p += PLANE + GAP;
    }
    w->nyq = (uint8_t *)p;
    w->clear_bytes = (size_t)((w->nyq + HALF) - (uint8_t *)w->dirv);
    w->hvwt = w->vcdalt;
    w->nyq2 = (uint8_t *)(w->vcdalt + HALF);
    w->dgrb[0] = w->hcdalt;
    w->dgrb[1] = w->hcdalt + HALF;
    w->dgrb2h = w->dgintv;
    w->dgrb2v = w->dgintv + HALF;
    w->delp = w->dginth;
    w->delm = w->dginth + HALF;
    w->sq1p = w->delhv;
    w->sq1m = w->delhv + HALF;
    w->pmwt = w->cddiffsq;
    w->rbm = w->cddiffsq + HALF;
    w->rbp = w->spare;
    w->rbint = w->spare + HALF;
}

struct TileGeom {
    int top, left; /* picture coordinates of the tile's first site; may be -16 */
    int rr1, cc1;  /* tile height and width */
    int rrmin, rrmax, ccmin, ccmax; /* the part of the tile inside the picture */
};

/* Vertical and horizontal colour differences (green minus the other colour)
   by adaptive ratios and by Hamilton-Adams, at every site of rows and
   columns 4 .. size - 4. Every choice is a selection of values already
   computed, and the planes come in as restricted arguments (the compiler
   does not trust restricted locals of a function this size), so the loop
   vectorises. */
PIPE_VECTOR_CLONES __attribute__((noinline)) void colour_differences(const float *__restrict cfa, const float *__restrict dirv,
                                                  const float *__restrict dirh, const float (*sign_of)[TS], int rr1,
                                                  int cc1, float clip, float near_clip, float *__restrict vcd,
                                                  float *__restrict hcd, float *__restrict vcdalt,
                                                  float *__restrict hcdalt, float *__restrict dgintv,
                                                  float *__restrict dginth)
{
    for (int rr = 4; rr < rr1 - 4; rr++) {
        const float *__restrict sign = sign_of[rr & 1];
        for (int cc = 4, i = rr * TS + cc; cc < cc1 - 4; cc++, i++) {
            float c0 = cfa[i];
            float cru = cfa[i - v1] * (dirv[i - v2] + dirv[i]) / (dirv[i - v2] * (EPS + c0) + dirv[i] * (EPS + cfa[i - v2]));
            float crd = cfa[i + v1] * (dirv[i + v2] + dirv[i]) / (dirv[i + v2] * (EPS + c0) + dirv[i] * (EPS + cfa[i + v2]));
            float crl = cfa[i - 1] * (dirh[i - 2] + dirh[i]) / (dirh[i - 2] * (EPS + c0) + dirh[i] * (EPS + cfa[i - 2]));
            float crr = cfa[i + 1] * (dirh[i + 2] + dirh[i]) / (dirh[i + 2] * (EPS + c0) + dirh[i] * (EPS + cfa[i + 2]));
            float guha = std::min(clip, cfa[i - v1] + 0.5f * (c0 - cfa[i - v2]));
            float gdha = std::min(clip, cfa[i + v1] + 0.5f * (c0 - cfa[i + v2]));
            float glha = std::min(clip, cfa[i - 1] + 0.5f * (c0 - cfa[i - 2]));
            float grha = std::min(clip, cfa[i + 1] + 0.5f * (c0 - cfa[i + 2]));
            float guar = fabsf(1.0f - cru) < ARTHRESH ? c0 * cru : guha;
            float gdar = fabsf(1.0f - crd) < ARTHRESH ? c0 * crd : gdha;
            float glar = fabsf(1.0f - crl) < ARTHRESH ? c0 * crl : glha;
            float grar = fabsf(1.0f - crr) < ARTHRESH ? c0 * crr : grha;
            float hwt = dirh[i - 1] / (dirh[i - 1] + dirh[i + 1]);
            float vwt = dirv[i - v1] / (dirv[i + v1] + dirv[i - v1]);
            float gintvha = vwt * gdha + (1.0f - vwt) * guha;
            float ginthha = hwt * grha + (1.0f - hwt) * glha;
            float gintvar = vwt * gdar + (1.0f - vwt) * guar;
            float ginthar = hwt * grar + (1.0f - hwt) * glar;
            const float s = sign[cc];
            const float valt = s * (c0 - gintvha), halt = s * (c0 - ginthha);
            /* near clipping the ratios are unreliable */
            const bool near = (c0 > near_clip) | (gintvha > near_clip) | (ginthha > near_clip);
            vcdalt[i] = valt;
            hcdalt[i] = halt;
            vcd[i] = near ? valt : s * (c0 - gintvar);
            hcd[i] = near ? halt : s * (c0 - ginthar);
            const float gu = near ? guha : guar, gd = near ? gdha : gdar;
            const float gl = near ? glha : glar, gr = near ? grha : grar;
            dgintv[i] = std::min(sq(guha - gdha), sq(gu - gd));
            dginth[i] = std::min(sq(glha - grha), sq(gl - gr));
        }
    }
}

/* The vertical colour differences of row rr kept from the smoother of the
   two estimates and bounded where the colour is strongly saturated. With
   s the site's sign, green sites (s = 1) and the others (s = -1) take one
   formula: every product with s and every negation is exact, so each site
   gets the value of its own branch bit for bit. */
PIPE_VECTOR_CLONES __attribute__((noinline)) void bound_vertical(const float *__restrict cfa,
                                                                 const float *__restrict vcdalt,
                                                                 const float *__restrict sign, int rr, int cc1,
                                                                 float clip, float *__restrict vcd)
{
    for (int cc = 4, i = rr * TS + cc; cc < cc1 - 4; cc++, i++) {
        const float vcdvar = 3.0f * (sq(vcd[i - v2]) + sq(vcd[i]) + sq(vcd[i + v2])) - sq(vcd[i - v2] + vcd[i] + vcd[i + v2]);
        const float vcdaltvar = 3.0f * (sq(vcdalt[i - v2]) + sq(vcdalt[i]) + sq(vcdalt[i + v2])) -
                                sq(vcdalt[i - v2] + vcdalt[i] + vcdalt[i + v2]);
        const float v = vcdaltvar < vcdvar ? vcdalt[i] : vcd[i];
        const float s = sign[cc], c0 = cfa[i];
        /* the other colour at a green site, green at the others */
        const float gint = c0 - s * v;
        const float bounded = s * (c0 - ulim(gint, cfa[i - v1], cfa[i + v1]));
        const float sv3 = s * (3.0f * v);
        const float wt = 1.0f - sv3 / (EPS + gint + c0);
        const float eased = sv3 > gint + c0 ? bounded : wt * v + (1.0f - wt) * bounded;
        const float r = s * v > 0.0f ? eased : v;
        vcd[i] = gint > clip ? bounded : r;
    }
}

/* Direction weights at the red and blue sites from the variances of the
   colour differences and from the fluctuations of the interpolations. A
   row's sites are every other one: indexed from the row's first site, with
   restricted planes and the choice a selection, the loop vectorises. */
PIPE_VECTOR_CLONES __attribute__((noinline)) void direction_weights(
    const float *__restrict vcd, const float *__restrict hcd, const float *__restrict dirv,
    const float *__restrict dirh, const float *__restrict dgintv, const float *__restrict dginth, const int rbc[2],
    int rr1, int cc1, float *__restrict hvwt)
{
    for (int rr = 6; rr < rr1 - 6; rr++) {
        const int first = 6 + rbc[rr & 1], sites = rb_sites(first, cc1, 6);
        const int at = rr * TS + first;
        const float *__restrict v = vcd + at, *__restrict h = hcd + at;
        const float *__restrict dv = dirv + at, *__restrict dh = dirh + at;
        const float *__restrict gv = dgintv + at, *__restrict gh = dginth + at;
        float *__restrict out = hvwt + (at >> 1);
        for (int k = 0; k < sites; k++) {
            const int i = 2 * k;
            float uave = v[i] + v[i - v1] + v[i - v2] + v[i - v3];
            float dave = v[i] + v[i + v1] + v[i + v2] + v[i + v3];
            float lave = h[i] + h[i - 1] + h[i - 2] + h[i - 3];
            float rave = h[i] + h[i + 1] + h[i + 2] + h[i + 3];
            /* the sums are four times the means */
            uave *= 0.25f;
            dave *= 0.25f;
            lave *= 0.25f;
            rave *= 0.25f;
            float varu = sq(v[i] - uave) + sq(v[i - v1] - uave) + sq(v[i - v2] - uave) + sq(v[i - v3] - uave);
            float vard = sq(v[i] - dave) + sq(v[i + v1] - dave) + sq(v[i + v2] - dave) + sq(v[i + v3] - dave);
            float varl = sq(h[i] - lave) + sq(h[i - 1] - lave) + sq(h[i - 2] - lave) + sq(h[i - 3] - lave);
            float varr = sq(h[i] - rave) + sq(h[i + 1] - rave) + sq(h[i + 2] - rave) + sq(h[i + 3] - rave);
            float hwt = dh[i - 1] / (dh[i - 1] + dh[i + 1]);
            float vwt = dv[i - v1] / (dv[i + v1] + dv[i - v1]);
            float vcdvar = EPSSQ + vwt * vard + (1.0f - vwt) * varu;
            float hcdvar = EPSSQ + hwt * varr + (1.0f - hwt) * varl;
            float flu = gv[i] + gv[i - v1] + gv[i - v2];
            float fld = gv[i] + gv[i + v1] + gv[i + v2];
            float fll = gh[i] + gh[i - 1] + gh[i - 2];
            float flr = gh[i] + gh[i + 1] + gh[i + 2];
            float vcdvar1 = EPSSQ + vwt * fld + (1.0f - vwt) * flu;
            float hcdvar1 = EPSSQ + hwt * flr + (1.0f - hwt) * fll;
            float varwt = hcdvar / (vcdvar + hcdvar);
            float diffwt = hcdvar1 / (vcdvar1 + hcdvar1);
            /* when both agree on the direction take the more decided one,
               else trust the fluctuations */
            const bool agree = ((0.5f - varwt) * (0.5f - diffwt) > 0.0f) & (fabsf(0.5f - diffwt) < fabsf(0.5f - varwt));
            out[k] = agree ? varwt : diffwt;
        }
    }
}

/* The other colour at the red and blue sites along both diagonals, and the
   weight between the diagonals. As for direction_weights: indexed from the
   row's first site, every half-plane read through a pointer set for the row,
   and each bound a selection among values already computed. */
PIPE_VECTOR_CLONES __attribute__((noinline)) void diagonal_colours(
    const float *__restrict cfa, const float *__restrict delp, const float *__restrict delm,
    const float *__restrict sq1p, const float *__restrict sq1m, const int rbc[2], int rr1, int cc1, float clip,
    float *__restrict pmwt, float *__restrict rbp, float *__restrict rbm)
{
    for (int rr = 6; rr < rr1 - 6; rr++) {
        const int first = 6 + rbc[rr & 1], sites = rb_sites(first, cc1, 6);
        const int at = rr * TS + first;
        const float *__restrict c = cfa + at;
        auto half = [at](const float *plane, int off) { return half_at(plane, at, off); };
        const float *dm0 = half(delm, 0), *dm1 = half(delm, m1), *dm2 = half(delm, m2);
        const float *dmn1 = half(delm, -m1), *dmn2 = half(delm, -m2);
        const float *dp0 = half(delp, 0), *dp1 = half(delp, p1), *dp2 = half(delp, p2);
        const float *dpn1 = half(delp, -p1), *dpn2 = half(delp, -p2);
        const int near_offsets[4] = {-v1, -1, 1, v1};
        const int far_offsets[8] = {-v2 - 1, -v2 + 1, -2 - v1, 2 - v1, -2 + v1, 2 + v1, v2 - 1, v2 + 1};
        const float *m_near[4], *p_near[4], *m_far[8], *p_far[8];
        for (int n = 0; n < 4; n++) {
            m_near[n] = half(sq1m, near_offsets[n]);
            p_near[n] = half(sq1p, near_offsets[n]);
        }
        for (int n = 0; n < 8; n++) {
            m_far[n] = half(sq1m, far_offsets[n]);
            p_far[n] = half(sq1p, far_offsets[n]);
        }
        float *__restrict wt_out = pmwt + (at >> 1), *__restrict p_out = rbp + (at >> 1), *__restrict m_out = rbm + (at >> 1);
        for (int k = 0; k < sites; k++) {
            const int i = 2 * k;
            float c0 = c[i];
            float crse = 2.0f * c[i + m1] / (EPS + c0 + c[i + m2]);
            float crnw = 2.0f * c[i - m1] / (EPS + c0 + c[i - m2]);
            float crne = 2.0f * c[i + p1] / (EPS + c0 + c[i + p2]);
            float crsw = 2.0f * c[i - p1] / (EPS + c0 + c[i - p2]);
            float rbse = fabsf(1.0f - crse) < ARTHRESH ? c0 * crse : c[i + m1] + 0.5f * (c0 - c[i + m2]);
            float rbnw = fabsf(1.0f - crnw) < ARTHRESH ? c0 * crnw : c[i - m1] + 0.5f * (c0 - c[i - m2]);
            float rbne = fabsf(1.0f - crne) < ARTHRESH ? c0 * crne : c[i + p1] + 0.5f * (c0 - c[i + p2]);
            float rbsw = fabsf(1.0f - crsw) < ARTHRESH ? c0 * crsw : c[i - p1] + 0.5f * (c0 - c[i - p2]);
            float wtse = EPS + dm0[k] + dm1[k] + dm2[k];
            float wtnw = EPS + dm0[k] + dmn1[k] + dmn2[k];
            float wtne = EPS + dp0[k] + dp1[k] + dp2[k];
            float wtsw = EPS + dp0[k] + dpn1[k] + dpn2[k];
            float m = (wtse * rbnw + wtnw * rbse) / (wtse + wtnw);
            float p = (wtne * rbsw + wtsw * rbne) / (wtne + wtsw);
            const float varm = EPSSQ + GAUSSEVEN[0] * (m_near[0][k] + m_near[1][k] + m_near[2][k] + m_near[3][k]) +
                               GAUSSEVEN[1] * (m_far[0][k] + m_far[1][k] + m_far[2][k] + m_far[3][k] + m_far[4][k] +
                                               m_far[5][k] + m_far[6][k] + m_far[7][k]);
            const float varp = EPSSQ + GAUSSEVEN[0] * (p_near[0][k] + p_near[1][k] + p_near[2][k] + p_near[3][k]) +
                               GAUSSEVEN[1] * (p_far[0][k] + p_far[1][k] + p_far[2][k] + p_far[3][k] + p_far[4][k] +
                                               p_far[5][k] + p_far[6][k] + p_far[7][k]);
            wt_out[k] = varm / (varp + varm);
            const float pu = ulim(p, c[i - p1], c[i + p1]), mu = ulim(m, c[i - m1], c[i + m1]);
            const float pwt = 2.0f * (c0 - p) / (EPS + p + c0), mwt = 2.0f * (c0 - m) / (EPS + m + c0);
            const float pe = 2.0f * p < c0 ? pu : pwt * p + (1.0f - pwt) * pu;
            const float me = 2.0f * m < c0 ? mu : mwt * m + (1.0f - mwt) * mu;
            p = p < c0 ? pe : p;
            m = m < c0 ? me : m;
            p_out[k] = p > clip ? ulim(p, c[i - p1], c[i + p1]) : p;
            m_out[k] = m > clip ? ulim(m, c[i - m1], c[i + m1]) : m;
        }
    }
}

/* Where the weight of a red or blue site is less decided than the mean of
   its diagonal neighbours', the mean; a row's sites are every other one.
   A site's weight is read and written at `own`, its neighbours' (the other
   colour's sites) read from the whole plane `all`: the two never meet, so
   both are restricted. */
inline float settled_weight(const float *__restrict all, const float *__restrict own, int at, int k)
{
    const float alt = 0.25f * (half_at(all, at, -m1)[k] + half_at(all, at, p1)[k] + half_at(all, at, -p1)[k] +
                               half_at(all, at, m1)[k]);
    const float wt = own[k];
    return fabsf(0.5f - wt) < fabsf(0.5f - alt) ? alt : wt;
}

/* Red plus blue at one row's red and blue sites. */
PIPE_VECTOR_CLONES __attribute__((noinline)) void red_plus_blue_row(const float *__restrict cfa,
                                                                    const float *__restrict pmwt_all,
                                                                    float *__restrict pmwt, const float *__restrict rbm,
                                                                    const float *__restrict rbp, int at, int sites,
                                                                    float *__restrict rbint)
{
    for (int k = 0; k < sites; k++) {
        const float wt = settled_weight(pmwt_all, pmwt, at, k);
        pmwt[k] = wt;
        rbint[k] = 0.5f * (cfa[2 * k] + rbm[k] * (1.0f - wt) + rbp[k] * wt);
    }
}

/* The missing differences of one row's sites, at `out`, from `d`, the plane
   they belong to, read only at the other colour's sites: the elements read
   and those written never meet, so both may be restricted, and indexed
   from the row's first site the loop vectorises. */
PIPE_VECTOR_CLONES __attribute__((noinline)) void missing_row(const float *__restrict d, float *__restrict out, int at,
                                                              int sites)
{
    auto at_off = [d, at](int off) { return half_at(d, at, off); };
    const float *nw = at_off(-m1), *se = at_off(m1), *ne = at_off(p1), *sw = at_off(-p1);
    const float *nw3 = at_off(-m3), *se3 = at_off(m3), *ne3 = at_off(p3), *sw3 = at_off(-p3);
    const float *nw_l = at_off(-m1 - 2), *nw_u = at_off(-m1 - v2), *ne_r = at_off(p1 + 2), *ne_u = at_off(p1 - v2);
    const float *sw_l = at_off(-p1 - 2), *sw_d = at_off(-p1 + v2), *se_r = at_off(m1 + 2), *se_d = at_off(m1 + v2);
    for (int k = 0; k < sites; k++) {
        float wtnw = 1.0f / (EPS + fabsf(nw[k] - se[k]) + fabsf(nw[k] - nw3[k]) + fabsf(se[k] - nw3[k]));
        float wtne = 1.0f / (EPS + fabsf(ne[k] - sw[k]) + fabsf(ne[k] - ne3[k]) + fabsf(sw[k] - ne3[k]));
        float wtsw = 1.0f / (EPS + fabsf(sw[k] - ne[k]) + fabsf(sw[k] - sw3[k]) + fabsf(ne[k] - sw3[k]));
        float wtse = 1.0f / (EPS + fabsf(se[k] - nw[k]) + fabsf(se[k] - se3[k]) + fabsf(nw[k] - se3[k]));
        out[k] = (wtnw * (1.325f * nw[k] - 0.175f * nw3[k] - 0.075f * nw_l[k] - 0.075f * nw_u[k]) +
                  wtne * (1.325f * ne[k] - 0.175f * ne3[k] - 0.075f * ne_r[k] - 0.075f * ne_u[k]) +
                  wtsw * (1.325f * sw[k] - 0.175f * sw3[k] - 0.075f * sw_l[k] - 0.075f * sw_d[k]) +
                  wtse * (1.325f * se[k] - 0.175f * se3[k] - 0.075f * se_r[k] - 0.075f * se_d[k])) /
                 (wtnw + wtne + wtsw + wtse);
    }
}

void amaze_tile(const AMAZE_TILE_JOB *job, const Work &w, const TileGeom &g, float scale, float clip, float near_clip,
                int ex, int ey)
{
    const int H = (int)job->height, W = (int)job->width;
    const int rr1 = g.rr1, cc1 = g.cc1;
    const int32_t *pat = job->pattern;
    float *__restrict cfa = w.cfa;
    float *__restrict green = w.green;
    float *__restrict dirv = w.dirv;
    float *__restrict dirh = w.dirh;
    float *__restrict delhv = w.delhv;
    float *__restrict vcd = w.vcd;
    float *__restrict hcd = w.hcd;
    float *__restrict vcdalt = w.vcdalt;
    float *__restrict hcdalt = w.hcdalt;
    float *__restrict dgintv = w.dgintv;
    float *__restrict dginth = w.dginth;
    float *__restrict cddiffsq = w.cddiffsq;
    /* Column parity of the red and blue sites in a row of parity p; tiles
       start at even picture rows and columns. */
    const int rbc[2] = {pat[0] == 1 ? 1 : 0, pat[2] == 1 ? 1 : 0};
    auto is_green = [pat](int rr, int cc) { return pat[(rr & 1) * 2 + (cc & 1)] == 1; };

    memset(w.dirv, 0, w.clear_bytes);

    /* Load, mirroring the sites beyond the picture's edges; a corner reads 16
       sites further in than the edges beside it. */
    for (int rr = 0; rr < rr1; rr++) {
        int row = g.top + rr;
        bool row_in = row >= 0 && row < H;
        float *dst = cfa + rr * TS;
        if (row_in && g.left >= 0 && g.left + cc1 <= W) {
            const float *src = job->mosaic + (size_t)row * W + g.left;
            for (int cc = 0; cc < cc1; cc++)
                dst[cc] = src[cc] * scale;
            continue;
        }
        for (int cc = 0; cc < cc1; cc++) {
            int col = g.left + cc;
            bool col_in = col >= 0 && col < W;
            int r = row < 0 ? (col_in ? -row : 16 - row) : row >= H ? 2 * (H - 1) - row : row;
            int c = col < 0 ? (row_in ? -col : 16 - col) : col >= W ? 2 * (W - 1) - col : col;
            dst[cc] = job->mosaic[(size_t)r * W + c] * scale;
        }
    }
    memcpy(green, cfa, sizeof(float) * (size_t)rr1 * TS);

    /* Gradients in the four cardinal directions. */
    for (int rr = 2; rr < rr1 - 2; rr++)
        for (int cc = 2, i = rr * TS + cc; cc < cc1 - 2; cc++, i++) {
            float delh = fabsf(cfa[i + 1] - cfa[i - 1]);
            float delv = fabsf(cfa[i + v1] - cfa[i - v1]);
            dirv[i] = EPS + fabsf(cfa[i + v2] - cfa[i]) + fabsf(cfa[i] - cfa[i - v2]) + delv;
            dirh[i] = EPS + fabsf(cfa[i + 2] - cfa[i]) + fabsf(cfa[i] - cfa[i - 2]) + delh;
            delhv[i] = delh * delh + delv * delv;
        }

    /* The sign that turns each difference into green minus the other
       colour, by column, for rows of either parity: read from a table so the
       loops over a row have no test of the site. */
    float sign_of[2][TS];
    for (int p = 0; p < 2; p++)
        for (int cc = 0; cc < TS; cc++)
            sign_of[p][cc] = is_green(p, cc) ? 1.0f : -1.0f;

    colour_differences(cfa, dirv, dirh, sign_of, rr1, cc1, clip, near_clip, vcd, hcd, vcdalt, hcdalt, dgintv,
                       dginth);

    /* Keep the smoother of the two estimates, then bound them where the
       colour is strongly saturated. The vertical difference of a site reads
       only its column's, so a row of them is done at once (vectorised); the
       horizontal one reads the sites before it in its row as they have just
       been bounded, so it goes site by site. */
    for (int rr = 4; rr < rr1 - 4; rr++) {
        bound_vertical(cfa, vcdalt, sign_of[rr & 1], rr, cc1, clip, vcd);
        for (int cc = 4, i = rr * TS + cc; cc < cc1 - 4; cc++, i++) {
            float hcdvar = 3.0f * (sq(hcd[i - 2]) + sq(hcd[i]) + sq(hcd[i + 2])) - sq(hcd[i - 2] + hcd[i] + hcd[i + 2]);
            float hcdaltvar = 3.0f * (sq(hcdalt[i - 2]) + sq(hcdalt[i]) + sq(hcdalt[i + 2])) -
                              sq(hcdalt[i - 2] + hcdalt[i] + hcdalt[i + 2]);
            if (hcdaltvar < hcdvar)
                hcd[i] = hcdalt[i];
            float c0 = cfa[i];
            if (is_green(rr, cc)) {
                float ginth = -hcd[i] + c0; /* the other colour, interpolated */
                if (hcd[i] > 0.0f) {
                    if (3.0f * hcd[i] > ginth + c0) {
                        hcd[i] = -ulim(ginth, cfa[i - 1], cfa[i + 1]) + c0;
                    } else {
                        float hwt = 1.0f - 3.0f * hcd[i] / (EPS + ginth + c0);
                        hcd[i] = hwt * hcd[i] + (1.0f - hwt) * (-ulim(ginth, cfa[i - 1], cfa[i + 1]) + c0);
                    }
                }
                if (ginth > clip)
                    hcd[i] = -ulim(ginth, cfa[i - 1], cfa[i + 1]) + c0;
            } else {
                float ginth = hcd[i] + c0; /* green, interpolated */
                if (hcd[i] < 0.0f) {
                    if (3.0f * hcd[i] < -(ginth + c0)) {
                        hcd[i] = ulim(ginth, cfa[i - 1], cfa[i + 1]) - c0;
                    } else {
                        float hwt = 1.0f + 3.0f * hcd[i] / (EPS + ginth + c0);
                        hcd[i] = hwt * hcd[i] + (1.0f - hwt) * (ulim(ginth, cfa[i - 1], cfa[i + 1]) - c0);
                    }
                }
                if (ginth > clip)
                    hcd[i] = ulim(ginth, cfa[i - 1], cfa[i + 1]) - c0;
            }
            cddiffsq[i] = sq(vcd[i] - hcd[i]);
        }
    }

    float *__restrict hvwt = w.hvwt;
    uint8_t *__restrict nyq = w.nyq;
    uint8_t *__restrict nyq2 = w.nyq2;

    direction_weights(vcd, hcd, dirv, dirh, dgintv, dginth, rbc, rr1, cc1, hvwt);

    /* Nyquist texture: where the two directions disagree more than the local
       gradients explain. */
    for (int rr = 6; rr < rr1 - 6; rr++)
        for (int cc = 6 + rbc[rr & 1], i = rr * TS + cc; cc < cc1 - 6; cc += 2, i += 2) {
            const float *cd = cddiffsq, *dh = delhv;
            float t = GAUSSODD[0] * cd[i] + GAUSSODD[1] * (cd[i - m1] + cd[i + p1] + cd[i - p1] + cd[i + m1]) +
                      GAUSSODD[2] * (cd[i - v2] + cd[i - 2] + cd[i + 2] + cd[i + v2]) +
                      GAUSSODD[3] * (cd[i - m2] + cd[i + p2] + cd[i - p2] + cd[i + m2]);
            t -= GAUSSGRAD[0] * dh[i] + GAUSSGRAD[1] * (dh[i - v1] + dh[i + 1] + dh[i - 1] + dh[i + v1]) +
                 GAUSSGRAD[2] * (dh[i - m1] + dh[i + p1] + dh[i - p1] + dh[i + m1]) +
                 GAUSSGRAD[3] * (dh[i - v2] + dh[i - 2] + dh[i + 2] + dh[i + v2]) +
                 GAUSSGRAD[4] * (dh[i - v2 - 1] + dh[i - v2 + 1] + dh[i - v1 - 2] + dh[i - v1 + 2] + dh[i + v1 - 2] +
                                 dh[i + v1 + 2] + dh[i + v2 - 1] + dh[i + v2 + 1]) +
                 GAUSSGRAD[5] * (dh[i - m2] + dh[i + p2] + dh[i - p2] + dh[i + m2]);
            nyq[i >> 1] = t > 0.0f ? 1 : 0;
        }
    /* A site most of whose neighbours are texture is texture too, and the
       other way round. */
    for (int rr = 8; rr < rr1 - 8; rr++)
        for (int cc = 8 + rbc[rr & 1], i = rr * TS + cc; cc < cc1 - 8; cc += 2, i += 2) {
            int n = nyq[(i - v2) >> 1] + nyq[(i - m1) >> 1] + nyq[(i + p1) >> 1] + nyq[(i - 2) >> 1] + nyq[(i + 2) >> 1] +
                    nyq[(i - p1) >> 1] + nyq[(i + m1) >> 1] + nyq[(i + v2) >> 1];
            nyq2[i >> 1] = n > 4 ? 1 : (n < 4 ? 0 : nyq[i >> 1]);
        }

    const int ny_r0 = std::max(8, g.rrmin), ny_r1 = std::min(rr1 - 8, g.rrmax);
    const int ny_c0 = std::max(8, g.ccmin), ny_c1 = std::min(cc1 - 8, g.ccmax);
    /* In texture, the direction weight comes from the area's variances. */
    for (int rr = ny_r0; rr < ny_r1; rr++)
        for (int cc = ny_c0 + ((ny_c0 & 1) != rbc[rr & 1]), i = rr * TS + cc; cc < ny_c1; cc += 2, i += 2) {
            if (!nyq2[i >> 1])
                continue;
            float sumcfa = 0, sumh = 0, sumv = 0, sumsqh = 0, sumsqv = 0, areawt = 0;
            for (int di = -6; di < 7; di += 2)
                for (int dj = -6, k = i + di * TS - 6; dj < 7; dj += 2, k += 2) {
                    if (!nyq2[k >> 1])
                        continue;
                    float c0 = cfa[k];
                    sumcfa += c0;
                    sumh += cfa[k - 1] + cfa[k + 1];
                    sumv += cfa[k - v1] + cfa[k + v1];
                    sumsqh += sq(c0 - cfa[k - 1]) + sq(c0 - cfa[k + 1]);
                    sumsqv += sq(c0 - cfa[k - v1]) + sq(c0 - cfa[k + v1]);
                    areawt += 1.0f;
                }
            sumh = sumcfa - 0.5f * sumh;
            sumv = sumcfa - 0.5f * sumv;
            areawt *= 0.5f;
            float hcdvar = EPSSQ + fabsf(areawt * sumsqh - sumh * sumh);
            float vcdvar = EPSSQ + fabsf(areawt * sumsqv - sumv * sumv);
            hvwt[i >> 1] = hcdvar / (vcdvar + hcdvar);
        }

    float *__restrict dgrb0 = w.dgrb[0];
    float *__restrict dgrb1 = w.dgrb[1];
    float *__restrict d2h = w.dgrb2h;
    float *__restrict d2v = w.dgrb2v;
    /* Green at the red and blue sites. */
    for (int rr = 8; rr < rr1 - 8; rr++)
        for (int cc = 8 + rbc[rr & 1], i = rr * TS + cc; cc < cc1 - 8; cc += 2, i += 2) {
            float alt = 0.25f * (hvwt[(i - m1) >> 1] + hvwt[(i + p1) >> 1] + hvwt[(i - p1) >> 1] + hvwt[(i + m1) >> 1]);
            float wt = hvwt[i >> 1];
            if (fabsf(0.5f - wt) < fabsf(0.5f - alt))
                hvwt[i >> 1] = wt = alt;
            dgrb0[i >> 1] = wt * vcd[i] + (1.0f - wt) * hcd[i];
            green[i] = cfa[i] + dgrb0[i >> 1];
            if (nyq2[i >> 1]) {
                d2h[i >> 1] = sq(green[i] - 0.5f * (green[i - 1] + green[i + 1]));
                d2v[i >> 1] = sq(green[i] - 0.5f * (green[i - v1] + green[i + v1]));
            } else {
                d2h[i >> 1] = d2v[i >> 1] = 0.0f;
            }
        }
    /* In texture, weigh the directions by the local curvature of green. */
    for (int rr = ny_r0; rr < ny_r1; rr++)
        for (int cc = ny_c0 + ((ny_c0 & 1) != rbc[rr & 1]), i = rr * TS + cc; cc < ny_c1; cc += 2, i += 2) {
            if (!nyq2[i >> 1])
                continue;
            auto local = [i](const float *d) {
                return EPSSQ + GQUINC[0] * d[i >> 1] +
                       GQUINC[1] * (d[(i - m1) >> 1] + d[(i + p1) >> 1] + d[(i - p1) >> 1] + d[(i + m1) >> 1]) +
                       GQUINC[2] * (d[(i - v2) >> 1] + d[(i - 2) >> 1] + d[(i + 2) >> 1] + d[(i + v2) >> 1]) +
                       GQUINC[3] * (d[(i - m2) >> 1] + d[(i + p2) >> 1] + d[(i - p2) >> 1] + d[(i + m2) >> 1]);
            };
            float gvarh = local(d2h), gvarv = local(d2v);
            dgrb0[i >> 1] = (hcd[i] * gvarv + vcd[i] * gvarh) / (gvarv + gvarh);
            green[i] = cfa[i] + dgrb0[i >> 1];
        }

    /* Diagonal gradients at the red and blue sites and the diagonal colour
       fluctuations at the green ones. */
    float *__restrict delp = w.delp;
    float *__restrict delm = w.delm;
    float *__restrict sq1p = w.sq1p;
    float *__restrict sq1m = w.sq1m;
    for (int rr = 1; rr < rr1 - 1; rr++) {
        for (int cc = rbc[rr & 1] ? 1 : 2, i = rr * TS + cc; cc < cc1 - 1; cc += 2, i += 2) {
            delp[i >> 1] = fabsf(cfa[i + p1] - cfa[i - p1]);
            delm[i >> 1] = fabsf(cfa[i + m1] - cfa[i - m1]);
        }
        for (int cc = rbc[rr & 1] ? 2 : 1, i = rr * TS + cc; cc < cc1 - 1; cc += 2, i += 2) {
            sq1p[i >> 1] = sq(cfa[i] - cfa[i - p1]) + sq(cfa[i] - cfa[i + p1]);
            sq1m[i >> 1] = sq(cfa[i] - cfa[i - m1]) + sq(cfa[i] - cfa[i + m1]);
        }
    }

    float *__restrict pmwt = w.pmwt;
    float *__restrict rbm = w.rbm;
    float *__restrict rbp = w.rbp;
    float *__restrict rbint = w.rbint;
    diagonal_colours(cfa, delp, delm, sq1p, sq1m, rbc, rr1, cc1, clip, pmwt, rbp, rbm);
    /* Red plus blue at the red and blue sites. */
    for (int rr = 10; rr < rr1 - 10; rr++) {
        const int first = 10 + rbc[rr & 1], at = rr * TS + first, h = at >> 1;
        red_plus_blue_row(cfa + at, pmwt, pmwt + h, rbm + h, rbp + h, at, rb_sites(first, cc1, 10), rbint + h);
    }
    /* Where the diagonals discriminate better than the cardinal directions,
       interpolate green again from red plus blue. */
    for (int rr = 12; rr < rr1 - 12; rr++)
        for (int cc = 12 + rbc[rr & 1], i = rr * TS + cc; cc < cc1 - 12; cc += 2, i += 2) {
            int j = i >> 1;
            if (fabsf(0.5f - pmwt[j]) < fabsf(0.5f - hvwt[j]))
                continue;
            float rb = rbint[j];
            float cru = cfa[i - v1] * 2.0f / (EPS + rb + rbint[(i - v2) >> 1]);
            float crd = cfa[i + v1] * 2.0f / (EPS + rb + rbint[(i + v2) >> 1]);
            float crl = cfa[i - 1] * 2.0f / (EPS + rb + rbint[(i - 2) >> 1]);
            float crr = cfa[i + 1] * 2.0f / (EPS + rb + rbint[(i + 2) >> 1]);
            float gu = fabsf(1.0f - cru) < ARTHRESH ? rb * cru : cfa[i - v1] + 0.5f * (rb - rbint[(i - v2) >> 1]);
            float gd = fabsf(1.0f - crd) < ARTHRESH ? rb * crd : cfa[i + v1] + 0.5f * (rb - rbint[(i + v2) >> 1]);
            float gl = fabsf(1.0f - crl) < ARTHRESH ? rb * crl : cfa[i - 1] + 0.5f * (rb - rbint[(i - 2) >> 1]);
            float gr = fabsf(1.0f - crr) < ARTHRESH ? rb * crr : cfa[i + 1] + 0.5f * (rb - rbint[(i + 2) >> 1]);
            float gintv = (dirv[i - v1] * gd + dirv[i + v1] * gu) / (dirv[i + v1] + dirv[i - v1]);
            float ginth = (dirh[i - 1] * gr + dirh[i + 1] * gl) / (dirh[i - 1] + dirh[i + 1]);
            if (gintv < rb) {
                if (2.0f * gintv < rb) {
                    gintv = ulim(gintv, cfa[i - v1], cfa[i + v1]);
                } else {
                    float vwt = 2.0f * (rb - gintv) / (EPS + gintv + rb);
                    gintv = vwt * gintv + (1.0f - vwt) * ulim(gintv, cfa[i - v1], cfa[i + v1]);
                }
            }
            if (ginth < rb) {
                if (2.0f * ginth < rb) {
                    ginth = ulim(ginth, cfa[i - 1], cfa[i + 1]);
                } else {
                    float hwt = 2.0f * (rb - ginth) / (EPS + ginth + rb);
                    ginth = hwt * ginth + (1.0f - hwt) * ulim(ginth, cfa[i - 1], cfa[i + 1]);
                }
            }
            if (ginth > clip)
                ginth = ulim(ginth, cfa[i - 1], cfa[i + 1]);
            if (gintv > clip)
                gintv = ulim(gintv, cfa[i - v1], cfa[i + v1]);
            green[i] = ginth * (1.0f - hvwt[j]) + gintv * hvwt[j];
            dgrb0[j] = green[i] - cfa[i];
        }

    /* Split the differences: green minus red at the red sites, green minus
       blue at the blue ones. */
    for (int rr = 8 + (ey ^ 1); rr < rr1 - 8; rr += 2)
        for (int cc = 8 + (ex ^ 1), i = rr * TS + cc; cc < cc1 - 8; cc += 2, i += 2) {
            dgrb1[i >> 1] = dgrb0[i >> 1];
            dgrb0[i >> 1] = 0.0f;
        }
    /* The missing difference at each red and blue site from its diagonal
       neighbours, weighted by their smoothness; a row's sites are of one
       colour, so a row works on one plane. */
    for (int rr = 14; rr < rr1 - 14; rr++) {
        const int first = 14 + rbc[rr & 1], at = rr * TS + first;
        float *d = (pat[(rr & 1) * 2 + (first & 1)] == 0) ? dgrb1 : dgrb0;
        missing_row(d, d + (at >> 1), at, rb_sites(first, cc1, 14));
    }

    /* Write: red and blue at a green site from its four neighbours' differences,
       weighted by their direction weights. */
    const float range = job->range;
    auto put = [range](float *o, float r, float gr, float b) {
        float v[3] = {r, gr, b};
        for (int k = 0; k < 3; k++) {
            float x = v[k];
            x = x != x ? 0.5f : std::clamp(x, 0.0f, 1.0f);
            o[k] = x * range;
        }
    };
    for (int rr = AMAZE_BORDER; rr < rr1 - AMAZE_BORDER; rr++) {
        float *o = job->pixels + ((size_t)(g.top + rr) * W + (size_t)(g.left + AMAZE_BORDER)) * 3;
        for (int cc = AMAZE_BORDER, i = rr * TS + cc; cc < cc1 - AMAZE_BORDER; cc++, i++, o += 3) {
            if (is_green(rr, cc)) {
                float wu = hvwt[(i - v1) >> 1], wd = hvwt[(i + v1) >> 1];
                float wl = 1.0f - hvwt[(i - 1) >> 1], wr = 1.0f - hvwt[(i + 1) >> 1];
                float t = 1.0f / (wu + wd + wl + wr);
                float r = green[i] - (wu * dgrb0[(i - v1) >> 1] + wd * dgrb0[(i + v1) >> 1] + wl * dgrb0[(i - 1) >> 1] +
                                      wr * dgrb0[(i + 1) >> 1]) * t;
                float b = green[i] - (wu * dgrb1[(i - v1) >> 1] + wd * dgrb1[(i + v1) >> 1] + wl * dgrb1[(i - 1) >> 1] +
                                      wr * dgrb1[(i + 1) >> 1]) * t;
                put(o, r, green[i], b);
            } else {
                put(o, green[i] - dgrb0[i >> 1], green[i], green[i] - dgrb1[i >> 1]);
            }
        }
    }
}

} // namespace

void amaze_tiles(uint64_t first, uint64_t end, void *user)
{
    const AMAZE_TILE_JOB *job = static_cast<const AMAZE_TILE_JOB *>(user);
    /* Offsets of the red sites. */
    int ey, ex;
    if (job->pattern[0] == 1) {
        ey = job->pattern[1] == 0 ? 0 : 1;
        ex = job->pattern[1] == 0 ? 1 : 0;
    } else {
        ey = ex = job->pattern[0] == 0 ? 0 : 1;
    }
    const float scale = 1.0f / job->range, clip = scale, near_clip = 0.8f * scale;
    void *block = calloc(AMAZE_BLOCK_BYTES, 1);
    if (!block) {
        orv_log(LOG_ERR, "amaze: no memory for the tile buffer, tiles %zu to %zu stay bilinear", (size_t)first, (size_t)end);
        return;
    }
    Work w;
    work_layout(&w, block);
    const int H = (int)job->height, W = (int)job->width;
    for (uint64_t n = first; n < end; n++) {
        TileGeom g;
        g.top = AMAZE_STEP * (int)(n / (uint64_t)job->tiles_across) - AMAZE_BORDER;
        g.left = AMAZE_STEP * (int)(n % (uint64_t)job->tiles_across) - AMAZE_BORDER;
        int bottom = std::min(g.top + AMAZE_TILE, H + AMAZE_BORDER);
        int right = std::min(g.left + AMAZE_TILE, W + AMAZE_BORDER);
        g.rr1 = bottom - g.top;
        g.cc1 = right - g.left;
        if (g.rr1 <= 2 * AMAZE_BORDER || g.cc1 <= 2 * AMAZE_BORDER)
            continue; /* nothing of it is written */
        g.rrmin = g.top < 0 ? AMAZE_BORDER : 0;
        g.ccmin = g.left < 0 ? AMAZE_BORDER : 0;
        g.rrmax = bottom > H ? H - g.top : g.rr1;
        g.ccmax = right > W ? W - g.left : g.cc1;
        amaze_tile(job, w, g, scale, clip, near_clip, ex, ey);
    }
    free(block);
}

int st_demosaic_amaze(const RAW_IMAGE *raw, const float *mosaic, PIPE_IMAGE *out)
{
    if (!raw || !mosaic || !out || !out->rgb)
        return -1;
    if (raw->width != out->width || raw->height != out->height) {
        orv_log(LOG_ERR, "amaze demosaic wants %ux%u, got %ux%u", raw->width, raw->height, out->width, out->height);
        return -1;
    }
    if (st_demosaic_bilinear(raw, mosaic, out) != 0)
        return -1;
    int pattern[4];
    /* Greens on one diagonal, red and blue on the other, or bilinear stands. */
    if (!st_demosaic_pattern(raw, pattern) || !pattern_bayer(pattern))
        return 0;
    if (raw->width < 40 || raw->height < 40)
        return 0;
    AMAZE_TILE_JOB job;
    job.mosaic = mosaic;
    job.pixels = out->rgb;
    job.width = raw->width;
    job.height = raw->height;
    job.tiles_across = (int32_t)((raw->width + 143) / 128);
    for (int i = 0; i < 4; i++)
        job.pattern[i] = pattern[i];
    job.range = st_demosaic_range(raw, out->wb_applied);
    uint64_t tiles_down = (raw->height + 143) / 128;
    orv_parallel_for(0, (uint64_t)job.tiles_across * tiles_down, 4, amaze_tiles, &job);
    return 0;
}

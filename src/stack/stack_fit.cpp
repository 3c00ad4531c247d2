/* Polynomial maps and model fits. The robust similarity tries every pair of
   pairs as a hypothesis, so its cost grows with n³: callers keep n small. */
#include "stack/stack_fit.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "orv_linalg.h"
#include "orv_log.h"

namespace {

// Degrees 1, 2 and 3 give 3, 6 and 10 terms, a negative degree none. The cap at 10 keeps loops
// inside the coefficient arrays.
int terms_of(int degree)
{
    return degree < 0 ? 0 : degree >= 3 ? 10 : (degree + 1) * (degree + 2) / 2;
}

// Centre and half the longer side, which bring u and v of positions in the frame into -1..1. A
// 6000 x 4000 frame gets centre (3000, 2000) and scale 3000. Cubes of raw pixel positions would
// leave the normal equations of stack_fit_map badly conditioned. An empty frame gets scale 1, so
// that dividing by it stays defined.
void frame_geometry(unsigned width, unsigned height, double *cx, double *cy, double *scale)
{
    *cx = width / 2.0;
    *cy = height / 2.0;
    double s = (width > height ? width : height) / 2.0;
    *scale = s > 0.0 ? s : 1.0;
}

// Fills all ten terms whatever the degree; callers use the first terms_of(degree). The order is
// that of the coefficients in X and Y, so changing it would change the meaning of existing maps.
void term_vector(double u, double v, double t[STACK_MAP_TERMS])
{
    t[0] = 1.0;
    t[1] = u;
    t[2] = v;
    t[3] = u * u;
    t[4] = u * v;
    t[5] = v * v;
    t[6] = u * u * u;
    t[7] = u * u * v;
    t[8] = u * v * v;
    t[9] = v * v * v;
}

double weight_of(const float *weights, size_t i)
{
    return weights ? (double)weights[i] : 1.0;
}

/* The weighted similarity over the pairs whose flag is set (all when flags
   is null). */
int fit_masked(const STACK_POINT *src, const STACK_POINT *dst, const float *weights, size_t n,
               const unsigned char *flags, STACK_XFORM *out)
{
    // Measuring both sets from their weighted centroids removes the shift from the problem and
    // leaves rotation and scale, which have a closed solution.
    double W = 0.0, msx = 0.0, msy = 0.0, mdx = 0.0, mdy = 0.0;
    for (size_t i = 0; i < n; i++) {
        if (flags && !flags[i])
            continue;
        double w = weight_of(weights, i);
        W += w;
        msx += w * src[i].x;
        msy += w * src[i].y;
        mdx += w * dst[i].x;
        mdy += w * dst[i].y;
    }
    if (W <= 0.0)
        return -1;
    msx /= W;
    msy /= W;
    mdx /= W;
    mdy /= W;
    // P and Q gather dot and cross products, D the spread of the sources; P / D and Q / D are
    // scale times cosine and sine. Sources (0, 0) and (2, 0) sent to (0, 0) and (0, 2) give P = 0,
    // Q = 2, D = 2, so c = 0 and s = 1: a quarter turn.
    double P = 0.0, Q = 0.0, D = 0.0;
    for (size_t i = 0; i < n; i++) {
        if (flags && !flags[i])
            continue;
        double w = weight_of(weights, i);
        double ax = src[i].x - msx, ay = src[i].y - msy, bx = dst[i].x - mdx, by = dst[i].y - mdy;
        P += w * (ax * bx + ay * by);
        Q += w * (ax * by - ay * bx);
        D += w * (ax * ax + ay * ay);
    }
    // Sources that all coincide fix neither angle nor scale.
    if (D <= 1e-12)
        return -1;
    const double c = P / D, s = Q / D;
    *out = STACK_XFORM{c, -s, s, c, mdx - (c * msx - s * msy), mdy - (s * msx + c * msy)};
    return 0;
}

/* Flags the pairs the transform maps within the tolerance; the sum of their
   weights, their number in *count. */
double agreeing(const STACK_XFORM *x, const STACK_POINT *src, const STACK_POINT *dst, const float *weights,
                size_t n, unsigned char *flags, double tolerance, size_t *count)
{
    double score = 0.0;
    *count = 0;
    for (size_t i = 0; i < n; i++) {
        double fx, fy;
        stack_xform_apply(x, src[i].x, src[i].y, &fx, &fy);
        // A NaN distance compares false, so such a pair counts as disagreeing.
        flags[i] = hypot(fx - dst[i].x, fy - dst[i].y) <= tolerance;
        if (flags[i]) {
            (*count)++;
            score += weight_of(weights, i);
        }
    }
    return score;
}

/* The similarity through two pairs about their midpoints; false when the
   sources coincide. */
bool hypothesis(const STACK_POINT *src, const STACK_POINT *dst, size_t i, size_t j, STACK_XFORM *out)
{
    // The formulas of fit_masked for two equally weighted points. Two pairs give four equations
    // for the four unknowns, so both are mapped exactly, up to rounding.
    const double gx = (src[i].x + src[j].x) / 2.0, gy = (src[i].y + src[j].y) / 2.0;
    const double hx = (dst[i].x + dst[j].x) / 2.0, hy = (dst[i].y + dst[j].y) / 2.0;
    const double aix = src[i].x - gx, aiy = src[i].y - gy, ajx = src[j].x - gx, ajy = src[j].y - gy;
    const double bix = dst[i].x - hx, biy = dst[i].y - hy, bjx = dst[j].x - hx, bjy = dst[j].y - hy;
    const double L = aix * aix + aiy * aiy + ajx * ajx + ajy * ajy;
    if (L <= 1e-12)
        return false;
    const double c = (aix * bix + aiy * biy + ajx * bjx + ajy * bjy) / L;
    const double s = (aix * biy - aiy * bix + ajx * bjy - ajy * bjx) / L;
    *out = STACK_XFORM{c, -s, s, c, hx - (c * gx - s * gy), hy - (s * gx + c * gy)};
    return true;
}

} // namespace

// Puts x = cx + s u and y = cy + s v into the transform: the constant terms become the image of
// the centre, the linear ones are multiplied by s. A shift by 5 in x on a 6000 x 4000 frame gives
// X[0] = 3005, X[1] = 3000, X[2] = 0.
extern "C" void stack_map_from_xform(const STACK_XFORM *x, unsigned width, unsigned height, STACK_MAP *out)
{
    ORV_ASSERT_VOID(x && out);
    memset(out, 0, sizeof *out);
    out->degree = 1;
    frame_geometry(width, height, &out->cx, &out->cy, &out->scale);
    const double s = out->scale;
    out->X[0] = x->a * out->cx + x->b * out->cy + x->tx;
    out->X[1] = x->a * s;
    out->X[2] = x->b * s;
    out->Y[0] = x->c * out->cx + x->d * out->cy + x->ty;
    out->Y[1] = x->c * s;
    out->Y[2] = x->d * s;
}

extern "C" void stack_map_apply(const STACK_MAP *m, double x, double y, double *fx, double *fy)
{
    ORV_ASSERT_VOID(m && fx && fy);
    double t[STACK_MAP_TERMS];
    term_vector((x - m->cx) / m->scale, (y - m->cy) / m->scale, t);
    const int T = terms_of(m->degree);
    double X = 0.0, Y = 0.0;
    for (int k = 0; k < T; k++) {
        X += m->X[k] * t[k];
        Y += m->Y[k] * t[k];
    }
    *fx = X;
    *fy = Y;
}

// Least squares through the normal equations; both output coordinates share the matrix N and
// differ in the right-hand side. The degrees need 6, 12 and 20 pairs. Work goes into a local map,
// so a failure leaves out as it was.
extern "C" int stack_fit_map(const STACK_POINT *src, const STACK_POINT *dst, size_t n, int degree, unsigned width,
                             unsigned height, STACK_MAP *out)
{
    if (!src || !dst || !out || degree < 1 || degree > 3)
        return -1;
    const int T = terms_of(degree);
    if (n < (size_t)(2 * T))
        return -1;
    STACK_MAP m = {};
    m.degree = degree;
    frame_geometry(width, height, &m.cx, &m.cy, &m.scale);
    double N[STACK_MAP_TERMS * STACK_MAP_TERMS] = {}, bx[STACK_MAP_TERMS] = {}, by[STACK_MAP_TERMS] = {};
    double t[STACK_MAP_TERMS];
    for (size_t i = 0; i < n; i++) {
        term_vector((src[i].x - m.cx) / m.scale, (src[i].y - m.cy) / m.scale, t);
        for (int r = 0; r < T; r++) {
            for (int c = 0; c < T; c++)
                N[r * T + c] += t[r] * t[c];
            bx[r] += t[r] * dst[i].x;
            by[r] += t[r] * dst[i].y;
        }
    }
    // The solver leaves its answer in the right-hand side and may overwrite the matrix, so the
    // first solve gets a copy and the second the untouched N.
    double copy[STACK_MAP_TERMS * STACK_MAP_TERMS];
    memcpy(copy, N, sizeof copy);
    if (orv_linalg_solve(copy, bx, (uint64_t)T) != 1 || orv_linalg_solve(N, by, (uint64_t)T) != 1)
        return -1;
    memcpy(m.X, bx, sizeof(double) * T);
    memcpy(m.Y, by, sizeof(double) * T);
    *out = m;
    return 0;
}

// Samples the shifted map on a 7 x 7 grid from corner to corner and refits it. The 49 pairs exceed
// the 20 that degree 3 needs, and a shifted polynomial keeps its degree, so the fit loses no more
// than rounding. The result is centred on the given size, which may differ from m's. out may be m
// itself, as sampling ends before it is written.
extern "C" int stack_map_shift(const STACK_MAP *m, unsigned width, unsigned height, STACK_MAP *out, double dx,
                               double dy)
{
    if (!m || !out || width == 0 || height == 0)
        return -1;
    STACK_POINT src[49], dst[49];
    for (int i = 0; i < 7; i++)
        for (int j = 0; j < 7; j++) {
            STACK_POINT p = {j * (width - 1.0) / 6.0, i * (height - 1.0) / 6.0};
            src[i * 7 + j] = p;
            stack_map_apply(m, p.x + dx, p.y + dy, &dst[i * 7 + j].x, &dst[i * 7 + j].y);
        }
    return stack_fit_map(src, dst, 49, m->degree, width, height, out);
}

extern "C" int stack_fit_similarity(const STACK_POINT *src, const STACK_POINT *dst, const float *weights, size_t n,
                                    STACK_XFORM *out)
{
    if (!src || !dst || !out || n < 2)
        return -1;
    return fit_masked(src, dst, weights, n, nullptr, out);
}

// Two pairs at a time propose a similarity, agreeing scores it by the weight of the pairs it maps
// within tolerance, and the best set is refitted as a whole. The returned count, the flags and the
// transform all belong to the same final set.
extern "C" int stack_fit_similarity_robust(const STACK_POINT *src, const STACK_POINT *dst, const float *weights,
                                           size_t n, STACK_XFORM *out, unsigned char *flags_out, double tolerance)
{
    if (!src || !dst || !out || n < 2 || !(tolerance > 0.0))
        return -1;
    unsigned char *mask = nullptr, *best_mask = nullptr;
    ORV_CALLOC(mask, n, unsigned char);
    ORV_CALLOC(best_mask, n, unsigned char);
    // Declared ahead of the first goto because C++ refuses a jump past an initialisation.
    int result = -1;
    double best_score = -1.0;
    size_t best_count = 0;
    bool scored = false;
    STACK_XFORM x;
    if (!mask || !best_mask)
        goto done;
    for (size_t i = 0; i < n; i++)
        for (size_t j = i + 1; j < n; j++) {
            // Pairs without positive weight propose no model, though agreeing can still flag and
            // count them.
            if (weights && (weights[i] <= 0.0f || weights[j] <= 0.0f))
                continue;
            if (!hypothesis(src, dst, i, j, &x))
                continue;
            size_t count = 0;
            double score = agreeing(&x, src, dst, weights, n, mask, tolerance, &count);
            scored = true;
            // Equal scores go to the model with more pairs, then to the one found first.
            if (score > best_score || (score == best_score && count > best_count)) {
                best_score = score;
                best_count = count;
                memcpy(best_mask, mask, n);
            }
        }
    if (!scored || best_count <= 1)
        goto done;
    // The winning model rests on two points and their measuring error. Fitting all its inliers can
    // move pairs across the tolerance, so the flags are renewed, twice at most. If fewer than 2
    // would remain, the previous set is kept.
    for (int refit = 0; refit < 2; refit++) {
        if (fit_masked(src, dst, weights, n, best_mask, &x) != 0)
            goto done;
        size_t count = 0;
        agreeing(&x, src, dst, weights, n, mask, tolerance, &count);
        if (count < 2)
            break;
        memcpy(best_mask, mask, n);
        best_count = count;
    }
    // The flags may have changed since x was fitted, so one more fit makes the transform match
    // them.
    if (fit_masked(src, dst, weights, n, best_mask, &x) != 0)
        goto done;
    *out = x;
    if (flags_out)
        memcpy(flags_out, best_mask, n);
    result = (int)best_count;
done:
    free(mask);
    free(best_mask);
    return result;
}

// Centroids take out the shift; the remaining four coefficients come from two 2 x 2 systems that
// share one determinant, a and b for x, c and d for y.
extern "C" int stack_fit_affine(const STACK_POINT *src, const STACK_POINT *dst, const float *weights, size_t n,
                                STACK_XFORM *out)
{
    if (!src || !dst || !out || n < 3)
        return -1;
    double W = 0.0, msx = 0.0, msy = 0.0, mdx = 0.0, mdy = 0.0;
    for (size_t i = 0; i < n; i++) {
        double w = weight_of(weights, i);
        W += w;
        msx += w * src[i].x;
        msy += w * src[i].y;
        mdx += w * dst[i].x;
        mdy += w * dst[i].y;
    }
    if (W <= 0.0)
        return -1;
    msx /= W;
    msy /= W;
    mdx /= W;
    mdy /= W;
    double Sxx = 0, Syy = 0, Sxy = 0, SxX = 0, SyX = 0, SxY = 0, SyY = 0;
    for (size_t i = 0; i < n; i++) {
        double w = weight_of(weights, i);
        double ax = src[i].x - msx, ay = src[i].y - msy, bx = dst[i].x - mdx, by = dst[i].y - mdy;
        Sxx += w * ax * ax;
        Syy += w * ay * ay;
        Sxy += w * ax * ay;
        SxX += w * ax * bx;
        SyX += w * ay * bx;
        SxY += w * ax * by;
        SyY += w * ay * by;
    }
    if (Sxx <= 0.0 || Syy <= 0.0)
        return -1;
    const double det = Sxx * Syy - Sxy * Sxy;
    // The test is relative, so it does not depend on the units of the points. Sources on the line
    // y = x give Sxx = Syy = Sxy and det = 0: nothing then tells how the plane stretches across
    // the line.
    if (det <= 1e-9 * Sxx * Syy)
        return -1;
    const double a = (SxX * Syy - SyX * Sxy) / det, b = (SyX * Sxx - SxX * Sxy) / det;
    const double c = (SxY * Syy - SyY * Sxy) / det, d = (SyY * Sxx - SxY * Sxy) / det;
    *out = STACK_XFORM{a, b, c, d, mdx - (a * msx + b * msy), mdy - (c * msx + d * msy)};
    return 0;
}

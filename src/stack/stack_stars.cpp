/* Star detection, triangle voting and star-list registration. */
#include "stack/stack_stars.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "orv_log.h"
#include "stack/stack_combine.h"
#include "stack/stack_measure.h"

namespace {

// Finds the stars of a luminance plane and works out how the positions of one star list map onto
// another. Detection estimates a tiled sky, looks for local maxima on a smoothed copy, measures
// each one on the original plane, then sorts by flux and thins out close neighbours. Matching
// relies on that brightest-first order: triangles of the leading stars vote for pairs, a robust
// similarity is fitted to them, and two affine fits over longer lists refine it. The map variant
// starts from that affine result and moves to degree 2 or 3 only when the residual drops clearly.
const unsigned TILE = 64;
// Detection stays this far from the edges, so local_max can read two pixels around a candidate
// without bounds checks. A plane of 17 pixels a side leaves exactly one position, 8.
const int BORDER = 8;
const int RING_MAX = 16;
// 30 stars give at most 30 * 29 * 28 / 6 = 4060 triangles and a vote table of 900 cells. Star
// indices are stored in TRIANGLE as unsigned char, so this must not exceed 256.
const size_t VOTE_STARS = 30;
// Caps both lists in pair_stars and is also the length of the point arrays its callers allocate;
// the two uses must stay equal.
const size_t PAIR_STARS = 1000;

/* Background level and noise per 64 x 64 tile. */
struct SKY {
    unsigned across = 0, down = 0;
    float *level = nullptr;
    float *sigma = nullptr;
    // The arrays start out null, so this also cleans up after sky_measure failed halfway.
    ~SKY()
    {
        free(level);
        free(sigma);
    }
};

// Ascending order for qsort.
int cmp_float(const void *a, const void *b)
{
    const float x = *(const float *)a, y = *(const float *)b;
    return x < y ? -1 : x > y ? 1 : 0;
}

// Descending order, so qsort puts the brightest star first.
int cmp_flux(const void *a, const void *b)
{
    const float x = ((const STACK_STAR *)a)->flux, y = ((const STACK_STAR *)b)->flux;
    return x > y ? -1 : x < y ? 1 : 0;
}

int sky_measure(const STACK_PLANE *plane, SKY *sky)
{
    // Rounds up so that a partial tile covers the right and bottom edges: a width of 100 gives two
    // tiles, the second 36 pixels wide.
    sky->across = (plane->width + TILE - 1) / TILE;
    sky->down = (plane->height + TILE - 1) / TILE;
    const size_t tiles = (size_t)sky->across * sky->down;
    ORV_CALLOC(sky->level, tiles, float);
    ORV_CALLOC(sky->sigma, tiles, float);
    float *sample;
    ORV_CALLOC(sample, 1024, float);
    if (!sky->level || !sky->sigma || !sample) {
        free(sample);
        return -1;
    }
    for (unsigned ty = 0; ty < sky->down; ty++)
        for (unsigned tx = 0; tx < sky->across; tx++) {
            const unsigned x0 = tx * TILE, y0 = ty * TILE;
            const unsigned c = std::min(TILE, plane->width - x0), r = std::min(TILE, plane->height - y0);
            const size_t d = (size_t)c * r;
            // The step keeps the sample within its 1024 entries. A full tile has 4096 pixels, so e
            // = 5119 >> 10 = 4 and 1024 are taken; a 36 x 64 tile has 2304, so e = 3 and 768 are
            // taken.
            const size_t e = d <= 1024 ? 1 : (d + 1023) >> 10;
            size_t n = 0;
            for (size_t s = 0; s < d && n < 1024; s += e)
                sample[n++] = plane->v[(size_t)(y0 + s / c) * plane->width + x0 + s % c];
            const float level = stack_median(sample, n);
            // The level is already taken, so the sample is overwritten with absolute deviations
            // from it. Their median times 1.4826 estimates the standard deviation of Gaussian
            // noise, and a few star pixels in the tile hardly move it.
            for (size_t i = 0; i < n; i++)
                sample[i] = fabsf(sample[i] - level);
            sky->level[(size_t)ty * sky->across + tx] = level;
            sky->sigma[(size_t)ty * sky->across + tx] = 1.4826f * stack_median(sample, n);
        }
    free(sample);
    return 0;
}

/* The median of n values by a sorted copy (element n/2); 0 without memory. */
float sorted_middle(const float *values, size_t n, bool *ok)
{
    // Sorting a copy leaves the tile order intact, which sky_at depends on. `ok` is only ever
    // cleared here, so the caller sets it to true first.
    float *copy;
    ORV_CALLOC(copy, n ? n : 1, float);
    if (!copy) {
        *ok = false;
        return 0.0f;
    }
    memcpy(copy, values, n * sizeof *copy);
    qsort(copy, n, sizeof *copy, cmp_float);
    const float m = n ? copy[n / 2] : 0.0f;
    free(copy);
    return m;
}

// Taking the median over the tiles keeps a few tiles full of bright detail from setting the noise
// of the whole plane.
float sky_noise(const SKY *sky)
{
    bool ok = true;
    return sorted_middle(sky->sigma, (size_t)sky->across * sky->down, &ok);
}

// Interpolates bilinearly between tile centres. With 64-pixel tiles x = 32 gives u = 0, the first
// centre, and x = 64 gives u = 0.5, halfway to the second. Positions outside the outer centres are
// clamped and get the edge tile's level.
float sky_at(const SKY *sky, double x, double y)
{
    const double u = std::clamp(x / TILE - 0.5, 0.0, (double)(sky->across - 1));
    const double v = std::clamp(y / TILE - 0.5, 0.0, (double)(sky->down - 1));
    const unsigned u0 = (unsigned)u, v0 = (unsigned)v;
    // At the last tile the right or lower neighbour is the tile itself, so a plane only one tile
    // wide or high works too.
    const unsigned u1 = std::min(u0 + 1, sky->across - 1), v1 = std::min(v0 + 1, sky->down - 1);
    const double fu = u - u0, fv = v - v0;
    const float *L = sky->level;
    const size_t A = sky->across;
    const double top = L[v0 * A + u0] * (1 - fu) + L[v0 * A + u1] * fu;
    const double bottom = L[v1 * A + u0] * (1 - fu) + L[v1 * A + u1] * fu;
    return (float)(top * (1 - fv) + bottom * fv);
}

/* 5 x 5 maximum; on a plateau only the first pixel in scan order. */
bool local_max(const STACK_PLANE *p, int x, int y, float v)
{
    // The caller keeps x and y at least two pixels inside the plane, as no bounds are checked
    // here.
    for (int j = -2; j <= 2; j++) {
        const float *row = p->v + (size_t)(y + j) * p->width;
        for (int i = -2; i <= 2; i++) {
            if (i == 0 && j == 0)
                continue;
            const float n = row[x + i];
            // A tie is lost to a neighbour that comes earlier in scan order, so two equal pixels
            // side by side yield one candidate, the left one, instead of two or none.
            if (n > v || (n == v && (j < 0 || (j == 0 && i < 0))))
                return false;
        }
    }
    return true;
}

/* Measures one candidate on the plane; false when it is no star. */
bool measure_star(const STACK_PLANE *p, int cx, int cy, float s, STACK_STAR *out)
{
    const int W = (int)p->width, H = (int)p->height;
    // Subtracts one constant sky value for the whole star and checks no bounds; each loop below
    // makes sure of its range first.
    auto at = [&](int x, int y) { return p->v[(size_t)y * W + x] - s; };
    // The candidate was found on the smoothed plane, so the highest original pixel may lie one
    // pixel beside it.
    float peak = 0.0f;
    for (int j = -1; j <= 1; j++)
        for (int i = -1; i <= 1; i++)
            peak = std::max(peak, at(cx + i, cy + j));
    if (peak <= 0.0f)
        return false;
    // Counts the pixels at or above half the peak by their distance from the candidate, rounded to
    // whole rings. An offset of (1, 1) is 1.41 away and falls in ring 1.
    size_t ring[RING_MAX + 1] = {0};
    for (int j = -RING_MAX; j <= RING_MAX; j++)
        for (int i = -RING_MAX; i <= RING_MAX; i++) {
            const int x = cx + i, y = cy + j;
            if (x < 0 || y < 0 || x >= W || y >= H)
                continue;
            const int r = (int)floor(sqrt((double)(i * i + j * j)) + 0.5);
            if (r <= RING_MAX && at(x, y) >= peak / 2)
                ring[r]++;
        }
    // Q is the first ring without a half-peak pixel, which marks where this star ends; bright
    // pixels farther out belong to something else. When rings 1 to 15 are all occupied the object
    // is too extended for a star.
    int Q = 15;
    for (int r = 1; r <= 14; r++)
        if (ring[r] == 0) {
            Q = r;
            break;
        }
    if (Q == 15 && ring[15])
        return false;
    size_t P = 0;
    for (int r = 0; r < Q; r++)
        P += ring[r];
    // A single bright pixel is not accepted as a star.
    if (P < 2)
        return false;
    // F0 is the diameter of a disc with the area of P pixels, and h the radius of the measuring
    // circle. P = 12 gives F0 = 3.91 and h = 6 + 2 = 8. The limit of 15 rejects an F0 above about
    // 8.67.
    const double F0 = 2.0 * sqrt(P / M_PI);
    const int h = (int)ceil(1.5 * F0) + 2;
    if (h > 15)
        return false;
    // For a Gaussian profile the full width at half maximum is 2.3548 times sigma, so this is the
    // variance of a weight as wide as the star.
    const double sg2 = (F0 / 2.3548) * (F0 / 2.3548);
    double x = cx, y = cy;
    // Iterates a Gaussian-weighted centroid. The window follows the rounded centre, so its bounds
    // are checked again in each round. If 20 rounds do not converge, the last position is used.
    for (int it = 0; it < 20; it++) {
        const long ix = lround(x), iy = lround(y);
        if (ix < h || iy < h || ix + h >= W || iy + h >= H)
            return false;
        double Wt = 0, Sx = 0, Sy = 0;
        for (long py = iy - h; py <= iy + h; py++)
            for (long px = ix - h; px <= ix + h; px++) {
                const double dx = px - x, dy = py - y, d2 = dx * dx + dy * dy;
                if (d2 > (double)h * h)
                    continue;
                const double w = exp(-d2 / (2 * sg2)) * at((int)px, (int)py);
                Wt += w;
                Sx += w * dx;
                Sy += w * dy;
            }
        // Without a positive weight sum the divisions below would have no meaning.
        if (Wt <= 0)
            return false;
        // The step is doubled because the weight is centred on the current guess: for a star as
        // wide as the weight, the product of the two Gaussians peaks halfway between guess and
        // true centre, so Sx / Wt shows only half the offset.
        x += 2 * Sx / Wt;
        y += 2 * Sy / Wt;
        // A centre that wanders this far has been pulled away by a neighbour or a gradient.
        if (fabs(x - cx) > F0 + 2 || fabs(y - cy) > F0 + 2)
            return false;
        if (fabs(Sx / Wt) + fabs(Sy / Wt) < 1e-4)
            break;
    }
    // The last step moved the centre after its window was checked, so the range is checked once
    // more before the sums.
    const long ix = lround(x), iy = lround(y);
    if (ix < h || iy < h || ix + h >= W || iy + h >= H)
        return false;
    // The flux sums the whole circle of radius h. The moments and the area n use only half-peak
    // pixels within Q of the centre, which keeps neighbours and faint wings out of the shape.
    double flux = 0, S = 0, Sxx = 0, Syy = 0, Sxy = 0;
    size_t n = 0;
    for (int j = -h; j <= h; j++)
        for (int i = -h; i <= h; i++) {
            if (i * i + j * j > h * h)
                continue;
            const double d = at((int)ix + i, (int)iy + j);
            flux += d;
            const double dx = ix + i - x, dy = iy + j - y;
            if (d >= peak / 2 && dx * dx + dy * dy <= (double)Q * Q) {
                n++;
                S += d;
                Sxx += d * dx * dx;
                Syy += d * dy * dy;
                Sxy += d * dx * dy;
            }
        }
    if (n < 2 || S <= 0)
        return false;
    // The eigenvalues of the second-moment matrix are t/2 plus and minus e. With mxx = 2, myy =
    // 0.5 and mxy = 0, t = 2.5, q = 0.5625 and e = 0.75, so they are 2 and 0.5 and the roundness
    // is sqrt(0.25) = 0.5.
    const double mxx = Sxx / S, myy = Syy / S, mxy = Sxy / S, t = mxx + myy;
    const double q = t * t / 4 - (mxx * myy - mxy * mxy);
    // Rounding can push q slightly below zero for a round star; it then counts as a perfect
    // circle.
    const double e = q > 0 ? sqrt(q) : 0.0;
    const double lmax = t / 2 + e, lmin = t / 2 - e;
    out->x = x;
    out->y = y;
    out->flux = (float)flux;
    out->peak = peak;
    out->fwhm = (float)(2.0 * sqrt(n / M_PI));
    out->roundness = lmin > 0 && lmax > 0 ? (float)sqrt(lmin / lmax) : 0.0f;
    // `out` is filled even when the star is rejected, so it means something only after a true
    // result. A nonpositive eigenvalue gave roundness 0 and fails here.
    return out->roundness >= 0.3f && out->fwhm <= 25.0f && out->flux > 0.0f;
}

/* Brightest first; a star too close to a brighter kept one is dropped. */
void keep_apart(STACK_STAR *stars, size_t *count, size_t max_stars)
{
    if (*count == 0)
        return;
    // Sorting first means each star is compared only with brighter ones already kept. It also
    // gives the list the order that matching relies on.
    qsort(stars, *count, sizeof *stars, cmp_flux);
    size_t kept = 0;
    // The limit counts kept stars, not examined ones. `kept` never passes i, so compacting in
    // place overwrites no star still to be examined.
    for (size_t i = 0; i < *count && (max_stars == 0 || kept < max_stars); i++) {
        bool near = false;
        for (size_t k = 0; k < kept && !near; k++) {
            // The distance limit is the brighter star's width, at least 2 pixels. Beside a star of
            // fwhm 4 a fainter one 3 pixels away is dropped and one exactly 4 away stays.
            const double f = stars[k].fwhm <= 2.0f ? 2.0 : stars[k].fwhm;
            const double dx = stars[i].x - stars[k].x, dy = stars[i].y - stars[k].y;
            near = dx * dx + dy * dy < f * f;
        }
        if (!near)
            stars[kept++] = stars[i];
    }
    *count = kept;
}

// A triangle's shape in a form that shift, rotation and uniform scale leave unchanged: r1 is
// middle / longest side and r2 shortest / longest. v lists the star indices by the length of the
// opposite side, longest first, so equal places in two similar triangles are corresponding
// corners.
struct TRIANGLE {
    float r1, r2;
    unsigned char v[3];
    signed char orient;
};

// Orders by r1, which lets vote sweep two triangle lists side by side.
int cmp_tri(const void *a, const void *b)
{
    const float x = ((const TRIANGLE *)a)->r1, y = ((const TRIANGLE *)b)->r1;
    return x < y ? -1 : x > y ? 1 : 0;
}

// Builds the usable triangles of the first n stars, sorted by r1. The caller frees the array, and
// n must fit the unsigned char indices. Null means no memory; a list without usable triangles is a
// valid array with count 0.
TRIANGLE *make_triangles(const STACK_STAR *s, size_t n, size_t *count)
{
    *count = 0;
    TRIANGLE *tri;
    ORV_CALLOC(tri, n >= 3 ? n * (n - 1) * (n - 2) / 6 : 1, TRIANGLE);
    if (!tri)
        return nullptr;
    for (size_t i = 0; i < n; i++)
        for (size_t j = i + 1; j < n; j++)
            for (size_t k = j + 1; k < n; k++) {
                const size_t idx[3] = {i, j, k};
                // Side opposite vertex a joins the other two.
                double side[3];
                for (int a = 0; a < 3; a++) {
                    const STACK_STAR &p = s[idx[(a + 1) % 3]], &q = s[idx[(a + 2) % 3]];
                    side[a] = hypot(p.x - q.x, p.y - q.y);
                }
                int o[3] = {0, 1, 2};
                // Sorts the corner numbers, not the lengths, so that o also tells which star lies
                // opposite each side.
                std::sort(o, o + 3, [&](int a, int b) { return side[a] > side[b]; });
                const double L = side[o[0]], M = side[o[1]], S = side[o[2]];
                // Three stars at the same position would divide by zero.
                if (L <= 0)
                    continue;
                TRIANGLE t;
                t.r1 = (float)(M / L);
                t.r2 = (float)(S / L);
                // Drops slivers and triangles with two nearly equal sides, where a small position
                // error could swap the order of the sides and with it the corners. Sides 10, 9, 5
                // pass; 10, 9.9, 5 fail because 1 - 0.99 is below 0.02.
                if (t.r2 < 0.1f || 1.0f - t.r1 < 0.02f || t.r1 - t.r2 < 0.02f)
                    continue;
                for (int a = 0; a < 3; a++)
                    t.v[a] = (unsigned char)idx[o[a]];
                const STACK_STAR &V0 = s[t.v[0]], &V1 = s[t.v[1]], &V2 = s[t.v[2]];
                // The sign tells which way the corners turn. A mirrored triangle has the same
                // ratios but the opposite sign, so it cannot match.
                const double cross = (V1.x - V0.x) * (V2.y - V0.y) - (V1.y - V0.y) * (V2.x - V0.x);
                t.orient = cross >= 0 ? 1 : -1;
                tri[(*count)++] = t;
            }
    qsort(tri, *count, sizeof *tri, cmp_tri);
    return tri;
}

/* Where a reference position goes: through a transform or a map. */
struct MAPPER {
    // One pointer is set and the other null; neither is owned.
    const STACK_XFORM *xform;
    const STACK_MAP *map;
    void apply(double x, double y, double *fx, double *fy) const
    {
        if (map)
            stack_map_apply(map, x, y, fx, fy);
        else
            stack_xform_apply(xform, x, y, fx, fy);
    }
};

/* Pairs each frame star with its nearest reference star through T inside
   the radius; returns the pair count or -1 without memory. */
long pair_stars(const STACK_STAR_LIST *ref, const STACK_STAR_LIST *frame, const MAPPER &T, double radius,
                STACK_POINT *rp, STACK_POINT *fp)
{
    // The lists are sorted by flux, so the cut keeps the brightest stars.
    const size_t nr = std::min(ref->count, PAIR_STARS), nf = std::min(frame->count, PAIR_STARS);
    long *owner;
    double *owner_d;
    ORV_CALLOC(owner, nf ? nf : 1, long);
    ORV_CALLOC(owner_d, nf ? nf : 1, double);
    if (!owner || !owner_d) {
        free(owner);
        free(owner_d);
        return -1;
    }
    const double r2 = radius * radius;
    for (size_t k = 0; k < nf; k++) {
        owner[k] = -1;
        owner_d[k] = r2;
    }
    for (size_t i = 0; i < nr; i++) {
        double x, y;
        T.apply(ref->star[i].x, ref->star[i].y, &x, &y);
        long best = -1;
        double best_d = r2;
        for (size_t k = 0; k < nf; k++) {
            const double dx = frame->star[k].x - x, dy = frame->star[k].y - y, d = dx * dx + dy * dy;
            // The comparison is strict, so a star exactly at the radius is not paired.
            if (d < best_d) {
                best_d = d;
                best = (long)k;
            }
        }
        // When several reference stars choose the same frame star, the nearest keeps it and the
        // others go unpaired rather than trying their second choice. Each star therefore appears
        // in at most one pair.
        if (best >= 0 && best_d <= owner_d[best]) {
            owner[best] = (long)i;
            owner_d[best] = best_d;
        }
    }
    long n = 0;
    for (size_t k = 0; k < nf; k++)
        if (owner[k] >= 0) {
            // Pairs come out in frame order, at most nf of them, so rp and fp need room for
            // PAIR_STARS points.
            rp[n] = {ref->star[owner[k]].x, ref->star[owner[k]].y};
            fp[n] = {frame->star[k].x, frame->star[k].y};
            n++;
        }
    free(owner);
    free(owner_d);
    return n;
}

// Pairs the lists through `guess` and fits an affine transform to the pairs. `pairs` is written
// only on success.
int refine(const STACK_STAR_LIST *ref, const STACK_STAR_LIST *frame, const STACK_XFORM *guess, STACK_XFORM *out,
           size_t *pairs, double radius)
{
    STACK_POINT *rp, *fp;
    ORV_CALLOC(rp, PAIR_STARS, STACK_POINT);
    ORV_CALLOC(fp, PAIR_STARS, STACK_POINT);
    int result = -1;
    if (rp && fp) {
        const long n = pair_stars(ref, frame, MAPPER{guess, nullptr}, radius, rp, fp);
        // Three pairs already determine an affine transform; asking for six leaves some to average
        // out errors. The -1 of a failed pairing is caught here too.
        if (n > 5 && stack_fit_affine(rp, fp, nullptr, (size_t)n, out) == 0) {
            *pairs = (size_t)n;
            result = 0;
        }
    }
    free(rp);
    free(fp);
    return result;
}

/* Votes between triangles of equal shape and turn; pairs with a clear winner. */
size_t vote(const TRIANGLE *rt, size_t nrt, const TRIANGLE *ft, size_t nft, unsigned *votes, STACK_POINT *rp,
            STACK_POINT *fp, const STACK_STAR_LIST *ref, const STACK_STAR_LIST *frame)
{
    // Both lists ascend in r1, so `start` never has to move back. For a reference r1 of 0.800 the
    // inner loop visits frame triangles from 0.795 to 0.805.
    size_t start = 0;
    for (size_t a = 0; a < nrt && start < nft; a++) {
        const TRIANGLE &r = rt[a];
        while (start < nft && ft[start].r1 < r.r1 - 0.005f)
            start++;
        for (size_t b = start; b < nft && ft[b].r1 <= r.r1 + 0.005f; b++)
            if (fabsf(ft[b].r2 - r.r2) <= 0.005f && ft[b].orient == r.orient)
                for (int v = 0; v < 3; v++)
                    votes[r.v[v] * VOTE_STARS + ft[b].v[v]]++;
    }
    size_t n = 0;
    // Each row of the table is a reference star, each column a frame star. Rows beyond a short
    // list hold no votes and are skipped by the limit below, so no star past its end is read.
    for (size_t i = 0; i < VOTE_STARS; i++) {
        size_t b = 0;
        for (size_t k = 1; k < VOTE_STARS; k++)
            if (votes[i * VOTE_STARS + k] > votes[i * VOTE_STARS + b])
                b = k;
        const unsigned c = votes[i * VOTE_STARS + b];
        if (c <= 2)
            continue;
        bool clear = true;
        // The count must beat that of every other reference star for the same frame star. If
        // reference stars 4 and 7 both give frame star 2 five votes, neither is paired.
        for (size_t j = 0; j < VOTE_STARS && clear; j++)
            clear = j == i || votes[j * VOTE_STARS + b] < c;
        if (clear) {
            rp[n] = {ref->star[i].x, ref->star[i].y};
            fp[n] = {frame->star[b].x, frame->star[b].y};
            n++;
        }
    }
    return n;
}

// Root mean square distance, in frame pixels, between mapped reference points and their partners;
// 0 for no pairs.
double rms_of(const MAPPER &T, const STACK_POINT *rp, const STACK_POINT *fp, size_t n)
{
    double sum = 0;
    for (size_t i = 0; i < n; i++) {
        double x, y;
        T.apply(rp[i].x, rp[i].y, &x, &y);
        sum += (x - fp[i].x) * (x - fp[i].x) + (y - fp[i].y) * (y - fp[i].y);
    }
    return n ? sqrt(sum / n) : 0.0;
}

// Coefficients of a full polynomial in x and y, for one output axis: 6 for degree 2, 10 for degree
// 3.
int terms(int degree) { return (degree + 1) * (degree + 2) / 2; }

} // namespace

// Frees the array and clears the fields, so a second call does nothing; the struct itself stays
// the caller's.
extern "C" void stack_stars_free(STACK_STAR_LIST *list)
{
    if (!list)
        return;
    free(list->star);
    memset(list, 0, sizeof *list);
}

extern "C" int stack_stars_find(const STACK_PLANE *plane, size_t max_stars, STACK_STAR_LIST *list, float threshold)
{
    ORV_ASSERT(list, -1);
    // Clears without freeing, so a list that still holds stars must go through stack_stars_free
    // first.
    memset(list, 0, sizeof *list);
    if (!plane || !plane->v || plane->width < 17 || plane->height < 17)
        return -1;
    const float k = std::clamp(threshold, 3.0f, 20.0f);
    // The original plane stays unblurred for measuring. Both planes are indexed with the same W
    // below, so they must have the same size.
    STACK_PLANE *smooth = stack_plane_reduce(plane, 1);
    if (!smooth || stack_plane_blur(smooth, 1) != 0) {
        stack_plane_free(&smooth);
        return -1;
    }
    // A describes the original plane, B the smoothed one, whose noise is different; detection
    // compares with B and measurement subtracts A.
    SKY A, B;
    STACK_STAR *found = nullptr;
    size_t count = 0, capacity = 0;
    int result = -1;
    if (sky_measure(plane, &A) == 0 && sky_measure(smooth, &B) == 0) {
        list->noise = sky_noise(&A);
        float sigma_b = sky_noise(&B);
        // A perfectly flat sky has zero noise, which would put the threshold at the background
        // itself.
        if (sigma_b <= 0.0f)
            sigma_b = 1e-6f;
        bool ok = true;
        float *levels = A.level;
        list->background = sorted_middle(levels, (size_t)A.across * A.down, &ok);
        float lowest = B.level[0];
        for (size_t i = 1; i < (size_t)B.across * B.down; i++)
            lowest = std::min(lowest, B.level[i]);
        // T0 is a cheap first test: the interpolated sky is never below the lowest tile level, so
        // a pixel under T0 would fail the full test as well.
        const float T0 = lowest + k * sigma_b, need = k * sigma_b;
        result = ok ? 0 : -1;
        const int W = (int)plane->width, H = (int)plane->height;
        for (int y = BORDER; ok && y <= H - 1 - BORDER; y++) {
            const float *row = smooth->v + (size_t)y * W;
            for (int x = BORDER; x <= W - 1 - BORDER; x++) {
                const float v = row[x];
                if (v < T0 || v - sky_at(&B, x, y) < need || !local_max(smooth, x, y, v))
                    continue;
                STACK_STAR star;
                if (!measure_star(plane, x, y, sky_at(&A, x, y), &star))
                    continue;
                if (count == capacity) {
                    // Room grows from 1024 to 2048, 4096 and so on, which keeps reallocations few.
                    const size_t grown = capacity ? capacity * 2 : 1024;
                    int fine = 1;
                    ORV_REALLOC(found, STACK_STAR, grown, fine);
                    if (!fine) {
                        ok = false;
                        result = -1;
                        // Leaves only this row; the cleared `ok` ends the outer loop.
                        break;
                    }
                    capacity = grown;
                }
                found[count++] = star;
            }
        }
    }
    stack_plane_free(&smooth);
    if (result != 0) {
        free(found);
        return -1;
    }
    // Matching takes the leading stars as the brightest, so the list is sorted and thinned before
    // it is handed over. Finding no star is still a success with count 0.
    keep_apart(found, &count, max_stars);
    list->star = found;
    list->count = count;
    float *widths;
    ORV_CALLOC(widths, count ? count : 1, float);
    if (widths) {
        for (size_t i = 0; i < count; i++)
            widths[i] = found[i].fwhm;
        qsort(widths, count, sizeof *widths, cmp_float);
        list->fwhm = count ? widths[count / 2] : 0.0f;
        free(widths);
    }
    return 0;
}

extern "C" int stack_stars_match(const STACK_STAR_LIST *ref, const STACK_STAR_LIST *frame, STACK_XFORM *xform,
                                 size_t *pairs, double tolerance)
{
    // The negated comparison also turns away a tolerance that is not a number. Three stars are the
    // least that form a triangle.
    if (!ref || !frame || !xform || !(tolerance > 0) || ref->count <= 2 || frame->count <= 2)
        return -1;
    const size_t nr = std::min(ref->count, VOTE_STARS), nf = std::min(frame->count, VOTE_STARS);
    size_t nrt = 0, nft = 0;
    TRIANGLE *rt = make_triangles(ref->star, nr, &nrt);
    TRIANGLE *ft = make_triangles(frame->star, nf, &nft);
    unsigned *votes;
    ORV_CALLOC(votes, VOTE_STARS * VOTE_STARS, unsigned);
    // vote writes at most one pair per reference row, so VOTE_STARS points are enough.
    STACK_POINT rp[VOTE_STARS], fp[VOTE_STARS];
    int result = -1;
    if (rt && ft && votes && nrt && nft) {
        const size_t n = vote(rt, nrt, ft, nft, votes, rp, fp, ref, frame);
        // Each fit starts from the one before: the similarity from the voted pairs, `first` from
        // stars paired through it, `second` from stars paired through `first`. The caller's xform
        // is written only when all three succeed.
        STACK_XFORM sim, first, second;
        size_t p1 = 0, p2 = 0;
        if (n < 3)
            orv_log(LOG_DEBUG, "stars: %zu candidate pairs from %zu and %zu triangles", n, nrt, nft);
        else if (stack_fit_similarity_robust(rp, fp, nullptr, n, &sim, nullptr, tolerance) > 2 &&
                 refine(ref, frame, &sim, &first, &p1, tolerance) == 0 &&
                 refine(ref, frame, &first, &second, &p2, tolerance) == 0) {
            *xform = second;
            if (pairs)
                *pairs = p2;
            result = 0;
        }
    }
    free(rt);
    free(ft);
    free(votes);
    return result;
}

extern "C" int stack_stars_match_map(const STACK_STAR_LIST *ref, const STACK_STAR_LIST *frame, int max_degree,
                                     unsigned width, unsigned height, STACK_MAP *map, double tolerance,
                                     STACK_XFORM *xform, size_t *pairs, double *rms)
{
    if (!ref || !frame || !map)
        return -1;
    // `fits` and `rmsd` are indexed by degree and have four slots.
    max_degree = std::min(max_degree, 3);
    STACK_XFORM x;
    if (stack_stars_match(ref, frame, &x, nullptr, tolerance) != 0)
        return -1;
    STACK_MAP M1, fits[4];
    stack_map_from_xform(&x, width, height, &M1);
    STACK_POINT *rp, *fp;
    ORV_CALLOC(rp, PAIR_STARS, STACK_POINT);
    ORV_CALLOC(fp, PAIR_STARS, STACK_POINT);
    int result = -1;
    long n = rp && fp ? pair_stars(ref, frame, MAPPER{nullptr, &M1}, tolerance, rp, fp) : -1;
    if (n > 5) {
        const double rms1 = rms_of(MAPPER{nullptr, &M1}, rp, fp, (size_t)n);
        double rmsd[4] = {0, rms1, 0, 0};
        int top = 1;
        for (int d = 2; d <= max_degree; d++) {
            // Five pairs per coefficient are required, 30 for degree 2 and 50 for degree 3, so
            // that a map does not bend to single stars. The first degree that fails ends the
            // search.
            if ((long)(5 * terms(d)) > n || stack_fit_map(rp, fp, (size_t)n, d, width, height, &fits[d]) != 0)
                break;
            rmsd[d] = rms_of(MAPPER{nullptr, &fits[d]}, rp, fp, (size_t)n);
            top = d;
            orv_log(LOG_DEBUG, "stars: degree %d leaves %.3f px over %zu pairs", d, rmsd[d], (size_t)n);
        }
        double best = rms1;
        for (int d = 2; d <= top; d++)
            best = std::min(best, rmsd[d]);
        STACK_MAP chosen = M1;
        size_t chosen_pairs = (size_t)n;
        double chosen_rms = rms1;
        // A curved map must cut the residual by more than a fifth: from 0.50 px to below 0.40.
        // Degree 2 is preferred when it is within 10 % of the best, so 0.33 against 0.31 still
        // takes 2. With no higher degree fitted, best equals rms1 and `fits` is not touched.
        if (best < 0.8 * rms1) {
            const int d = rmsd[2] <= 1.1 * best ? 2 : 3;
            chosen = fits[d];
            chosen_rms = rmsd[d];
            // The better map can reach stars the affine one left outside the tolerance, so pairing
            // and fitting are repeated twice at the same degree. Without memory or enough pairs
            // the last good map stays.
            for (int pass = 0; pass < 2; pass++) {
                const long m = pair_stars(ref, frame, MAPPER{nullptr, &chosen}, tolerance, rp, fp);
                if (m < 0)
                    break;
                chosen_pairs = (size_t)m;
                STACK_MAP refit;
                if (m >= 5 * terms(d) && stack_fit_map(rp, fp, (size_t)m, d, width, height, &refit) == 0) {
                    chosen = refit;
                    chosen_rms = rms_of(MAPPER{nullptr, &chosen}, rp, fp, (size_t)m);
                    continue;
                }
                if (m > 0)
                    chosen_rms = rms_of(MAPPER{nullptr, &chosen}, rp, fp, (size_t)m);
                break;
            }
        }
        *map = chosen;
        // This is the affine transform, even when a curved map was chosen.
        if (xform)
            *xform = x;
        if (pairs)
            *pairs = chosen_pairs;
        if (rms)
            *rms = chosen_rms;
        result = 0;
    }
    free(rp);
    free(fp);
    return result;
}

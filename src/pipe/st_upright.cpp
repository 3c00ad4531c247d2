/*
 * Turns lines into geometry settings by least squares on the sine of each line's tilt. Both entry
 * points work on heap copies of the edit and write to the caller's edit only after success.
 * fit_lines moves the free parameters, calling guide_residuals for each trial; line_tilts then
 * reports what tilt is left in degrees. Guides get one fit with equal weights, while automatic
 * upright alternates keep_below and fit_lines under tightening tolerances, weighting lines by
 * length.
 */
#include "pipe/st_upright.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "pipe/st_geometry.h"

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double STEP = 0.01;   /* forward-difference step of every parameter */
// Damping starts at 0.001 and grows tenfold with each rejected step, so about 15 rejections in a
// row from the start end the fit.
constexpr double GIVE_UP = 1e12; /* damping at which a fit stops trying */
constexpr int BUDGET = 60;       /* accepted steps of one fit */

/* straighten, perspective_vertical, perspective_horizontal */
void get_params(const EDIT_PARAMS *e, double *p)
{
    p[0] = e->straighten;
    p[1] = e->perspective_vertical;
    p[2] = e->perspective_horizontal;
}

void clamp_params(double *p)
{
    p[0] = std::clamp(p[0], -45.0, 45.0);
    p[1] = std::clamp(p[1], -200.0, 200.0);
    p[2] = std::clamp(p[2], -200.0, 200.0);
}

// Clamps a copy, so p itself may lie outside the ranges while the values written to the edit do
// not.
void set_params(EDIT_PARAMS *e, const double *p)
{
    double q[3] = {p[0], p[1], p[2]};
    clamp_params(q);
    e->straighten = (float)q[0];
    e->perspective_vertical = (float)q[1];
    e->perspective_horizontal = (float)q[2];
}

/* A heap copy of the edit with its crop cleared, so its map covers the
   whole straightened frame. */
EDIT_PARAMS *uncropped(const EDIT_PARAMS *edit)
{
    // The caller frees the copy; null means no memory.
    EDIT_PARAMS *copy = (EDIT_PARAMS *)malloc(sizeof(EDIT_PARAMS));
    if (copy) {
        *copy = *edit;
        copy->crop = {0.0f, 0.0f, 0.0f, 0.0f};
    }
    return copy;
}

/* The sine of each line's angle away from its target direction after the
   edit's geometry, times the root of its weight when there are weights. */
void guide_residuals(const EDIT_PARAMS *edit, int orientation, int width, int height, const LINE_SEGMENT *lines,
                     const double *weights, int count, double *residuals)
{
    GEOMETRY_MAP map_record;
    GEOMETRY_MAP *map = &map_record;
    st_geometry_map_init(map, edit, orientation, width, height);
    for (int i = 0; i < count; i++) {
        const LINE_SEGMENT &l = lines[i];
        float x0, y0, x1, y1;
        st_geometry_map_back(map, l.x0, l.y0, &x0, &y0);
        st_geometry_map_back(map, l.x1, l.y1, &x1, &y1);
        // Scaling the mapped ends to pixels matters for the angle, which a frame that is not
        // square would otherwise distort.
        const double dx = ((double)x1 - x0) * map->inner_width, dy = ((double)y1 - y0) * map->inner_height;
        const double len = sqrt(dx * dx + dy * dy);
        // A line shorter than 1e-6 after mapping has no direction and counts as 0. A vertical line
        // with dx = 3 and dy = 100 gives 0.03, about 1.7 degrees.
        double r = 0.0;
        // The sign does not depend on which end was drawn first.
        if (len >= 1e-6)
            r = l.vertical ? (dy < 0.0 ? -dx : dx) / len : (dx < 0.0 ? -dy : dy) / len;
        // With the root taken here, squaring in cost_of gives weight times sine squared.
        residuals[i] = weights ? r * sqrt(weights[i]) : r;
    }
}

/* Solves the m x m system a d = g in place by elimination with partial
   pivoting; false on a pivot below 1e-15. */
bool solve(double a[3][3], double *g, int m, double *d)
{
    // The arrays are sized for three parameters, but only the leading m x m part is used. Both a
    // and g are overwritten, so a retry has to build them again.
    for (int k = 0; k < m; k++) {
        int best = k;
        for (int i = k + 1; i < m; i++)
            if (fabs(a[i][k]) > fabs(a[best][k]))
                best = i;
        if (fabs(a[best][k]) < 1e-15)
            return false;
        if (best != k) {
            for (int j = 0; j < m; j++)
                std::swap(a[k][j], a[best][j]);
            std::swap(g[k], g[best]);
        }
        for (int i = k + 1; i < m; i++) {
            const double f = a[i][k] / a[k][k];
            for (int j = k; j < m; j++)
                a[i][j] -= f * a[k][j];
            g[i] -= f * g[k];
        }
    }
    // Back substitution runs from the last unknown up, as each row needs the d values after it.
    for (int k = m - 1; k >= 0; k--) {
        double s = g[k];
        for (int j = k + 1; j < m; j++)
            s -= a[k][j] * d[j];
        d[k] = s / a[k][k];
    }
    return true;
}

double cost_of(const double *r, int n)
{
    double c = 0.0;
    for (int i = 0; i < n; i++)
        c += r[i] * r[i];
    return c;
}

// Frees the buffers on every return from fit_lines; the null defaults cover a partly failed
// allocation. Swapping r and trial leaves each buffer with one owner.
struct FIT_SCRATCH {
    double *r = nullptr, *trial = nullptr, *probe = nullptr, *jac = nullptr;
    EDIT_PARAMS *copy = nullptr;
    ~FIT_SCRATCH()
    {
        free(r);
        free(trial);
        free(probe);
        free(jac);
        free(copy);
    }
};

/* Damped Gauss-Newton over the parameters marked free; writes the fit into
   the edit. -1 when the scratch cannot be had (the edit is then unchanged). */
int fit_lines(EDIT_PARAMS *edit, int orientation, int width, int height, const LINE_SEGMENT *lines,
              const double *weights, int count, const int *free_params)
{
    FIT_SCRATCH s;
    s.r = (double *)malloc(count * sizeof(double));
    s.trial = (double *)malloc(count * sizeof(double));
    s.probe = (double *)malloc(count * sizeof(double));
    s.jac = (double *)malloc((size_t)count * 3 * sizeof(double));
    s.copy = uncropped(edit);
    if (!s.r || !s.trial || !s.probe || !s.jac || !s.copy)
        return -1;
    EDIT_PARAMS *e = s.copy;
    // index leads from the packed unknowns to their places in p: flags 1, 0, 1 give index 0, 2 and
    // m = 2.
    int index[3], m = 0;
    for (int k = 0; k < 3; k++)
        if (free_params[k])
            index[m++] = k;
    double p[3];
    get_params(e, p);
    // Trial values go into the scratch copy; the caller's edit is written once, at the end.
    auto residuals_at = [&](const double *at, double *out) {
        set_params(e, at);
        guide_residuals(e, orientation, width, height, lines, weights, count, out);
    };
    residuals_at(p, s.r);
    double cost = cost_of(s.r, count), lambda = 0.001;
    int accepted = 0;
    bool done = m == 0;
    while (!done && cost > 1e-14) {
        // Each column is a forward difference against s.r, which must therefore hold the residuals
        // at p.
        for (int k = 0; k < m; k++) {
            double q[3] = {p[0], p[1], p[2]};
            q[index[k]] += STEP;
            residuals_at(q, s.probe);
            for (int i = 0; i < count; i++)
                s.jac[i * 3 + k] = (s.probe[i] - s.r[i]) / STEP;
        }
        set_params(e, p);
        for (;;) { // the same Jacobian, damped harder until a step pays
            double a[3][3] = {}, g[3] = {}, d[3] = {};
            // Normal equations: a is J'J and g is minus J'r, so that d lowers the cost.
            for (int j = 0; j < m; j++) {
                for (int k = 0; k < m; k++)
                    for (int i = 0; i < count; i++)
                        a[j][k] += s.jac[i * 3 + j] * s.jac[i * 3 + k];
                for (int i = 0; i < count; i++)
                    g[j] -= s.jac[i * 3 + j] * s.r[i];
            }
            // A larger lambda shortens the step. The added 1e-12 keeps the pivot above the limit
            // in solve when a parameter moves none of the lines.
            for (int k = 0; k < m; k++)
                a[k][k] = (1.0 + lambda) * a[k][k] + 1e-12;
            if (!solve(a, g, m, d)) {
                lambda *= 10.0;
                if (lambda >= GIVE_UP) {
                    done = true;
                    break;
                }
                continue;
            }
            double t[3] = {p[0], p[1], p[2]};
            for (int k = 0; k < m; k++)
                t[index[k]] += d[k];
            // Clamped before it is measured, so an accepted p is the very point its cost belongs
            // to.
            clamp_params(t);
            residuals_at(t, s.trial);
            const double trial_cost = cost_of(s.trial, count);
            // Only a strict drop is accepted, so the cost cannot rise and a NaN cost is rejected.
            // The swap makes the trial residuals the base of the next Jacobian, and weaker damping
            // allows a longer next step.
            if (trial_cost < cost) {
                memcpy(p, t, sizeof p);
                std::swap(s.r, s.trial);
                cost = trial_cost;
                lambda *= 0.3;
                done = ++accepted >= BUDGET;
                break;
            }
            lambda *= 10.0;
            if (lambda >= GIVE_UP) {
                done = true;
                break;
            }
        }
    }
    set_params(edit, p);
    return 0;
}

/* Unweighted residuals as degrees of tilt, with the crop cleared. */
bool line_tilts(const EDIT_PARAMS *edit, int orientation, int width, int height, const LINE_SEGMENT *lines,
                int count, double *degrees)
{
    EDIT_PARAMS *copy = uncropped(edit);
    if (!copy)
        return false;
    guide_residuals(copy, orientation, width, height, lines, nullptr, count, degrees);
    // Rounding can lift a sine just above 1, where asin would give NaN.
    for (int i = 0; i < count; i++)
        degrees[i] = asin(std::min(fabs(degrees[i]), 1.0)) * 180.0 / PI;
    free(copy);
    return true;
}

// Decides whether a guide is long enough, and weights detected lines so that long edges count for
// more.
double pixel_length(const LINE_SEGMENT &l, int width, int height)
{
    const double dx = ((double)l.x1 - l.x0) * width, dy = ((double)l.y1 - l.y0) * height;
    return sqrt(dx * dx + dy * dy);
}

struct UPRIGHT_SCRATCH {
    LINE_SEGMENT *set = nullptr, *kept = nullptr;
    double *weights = nullptr, *kept_weights = nullptr, *tilts = nullptr;
    EDIT_PARAMS *copy = nullptr;
    ~UPRIGHT_SCRATCH()
    {
        free(set);
        free(kept);
        free(weights);
        free(kept_weights);
        free(tilts);
        free(copy);
    }
};

/* Keeps the lines of the set whose tilt under the copy's fit is strictly
   below the tolerance, compacted to the front; their count, -1 on no memory. */
int keep_below(UPRIGHT_SCRATCH *s, int orientation, int width, int height, int n, double tolerance)
{
    // Judges by the parameters in s->copy, so these must be set before the call. Lines and weights
    // are compacted in step, which keeps each weight with its line.
    if (!line_tilts(s->copy, orientation, width, height, s->set, n, s->tilts))
        return -1;
    int kept = 0;
    for (int i = 0; i < n; i++)
        if (s->tilts[i] < tolerance) {
            s->kept[kept] = s->set[i];
            s->kept_weights[kept++] = s->weights[i];
        }
    return kept;
}

} // namespace

float st_geometry_fit_guides(EDIT_PARAMS *edit, int orientation, int width, int height,
                             const LINE_SEGMENT *guides, int count)
{
    // Four is also the size of tilts below, so the two must change together.
    if (!edit || !guides || count < 1 || count > 4 || width <= 0 || height <= 0)
        return -1.0f;
    int verticals = 0;
    for (int i = 0; i < count; i++) {
        if (pixel_length(guides[i], width, height) < 2.0)
            return -1.0f;
        verticals += guides[i].vertical != 0;
    }
    // Rotation alone can set one line straight, but correcting convergence takes two of a kind.
    // Two vertical guides and one horizontal give 1, 1, 0.
    const int free_params[3] = {1, verticals >= 2, count - verticals >= 2};
    EDIT_PARAMS *fitted = (EDIT_PARAMS *)malloc(sizeof(EDIT_PARAMS));
    double tilts[4];
    if (!fitted)
        return -1.0f;
    *fitted = *edit;
    if (fit_lines(fitted, orientation, width, height, guides, nullptr, count, free_params) != 0 ||
        !line_tilts(fitted, orientation, width, height, guides, count, tilts)) {
        free(fitted);
        return -1.0f;
    }
    double worst = 0.0;
    for (int i = 0; i < count; i++)
        worst = std::max(worst, tilts[i]);
    *edit = *fitted;
    free(fitted);
    return (float)worst;
}

int st_geometry_auto_upright(EDIT_PARAMS *edit, int orientation, int width, int height,
                             const LINE_SEGMENT *lines, int count)
{
    if (!edit || !lines || count < 1 || width <= 0 || height <= 0)
        return -1;
    UPRIGHT_SCRATCH s;
    s.set = (LINE_SEGMENT *)malloc(count * sizeof(LINE_SEGMENT));
    s.kept = (LINE_SEGMENT *)malloc(count * sizeof(LINE_SEGMENT));
    s.weights = (double *)malloc(count * sizeof(double));
    s.kept_weights = (double *)malloc(count * sizeof(double));
    s.tilts = (double *)malloc(count * sizeof(double));
    s.copy = (EDIT_PARAMS *)malloc(sizeof(EDIT_PARAMS));
    if (!s.set || !s.kept || !s.weights || !s.kept_weights || !s.tilts || !s.copy)
        return -1;
    *s.copy = *edit;
    float straighten = edit->straighten, vertical_tilt = edit->perspective_vertical;

    // Near-vertical lines first; a picture with fewer than two is levelled
    // by its near-horizontal lines instead, the perspective left alone.
    int n = 0, least = 2;
    // The mode overwrites each line's vertical flag, so the flag passed in plays no part. Each
    // mode starts again from all the lines and keeps those within 25 degrees of its direction
    // under the edit's present geometry. least drops to 1 for the horizontal mode, since one line
    // is enough to level by.
    for (int mode = 1; mode >= 0; mode--) {
        for (int i = 0; i < count; i++) {
            s.set[i] = lines[i];
            s.set[i].vertical = mode;
            s.weights[i] = pixel_length(lines[i], width, height);
        }
        n = keep_below(&s, orientation, width, height, count, 25.0);
        if (n < 0)
            return -1;
        memcpy(s.set, s.kept, n * sizeof(LINE_SEGMENT));
        memcpy(s.weights, s.kept_weights, n * sizeof(double));
        if (mode == 1 && n >= 2)
            break;
        least = 1;
    }
    if (n < 1)
        return -1;
    // least is still 2 only when the vertical lines were chosen, so perspective_vertical is fitted
    // for them alone.
    const int free_params[3] = {1, least == 2, 0};
    // Stray lines pull on the early fits and drop out as the tolerance tightens. The first pass
    // repeats the 25 degree test under the same geometry, so it loses no line and at least one fit
    // is tried.
    static const double passes[] = {25.0, 6.0, 3.0, 1.5};
    for (double tolerance : passes) {
        s.copy->straighten = straighten;
        s.copy->perspective_vertical = vertical_tilt;
        const int kept = keep_below(&s, orientation, width, height, n, tolerance);
        if (kept < 0)
            return -1;
        if (kept < least)
            break; // the fit of the last pass stands, with its lines
        if (fit_lines(s.copy, orientation, width, height, s.kept, s.kept_weights, kept, free_params) != 0)
            return -1;
        straighten = s.copy->straighten;
        vertical_tilt = s.copy->perspective_vertical;
        // The survivors replace the set, so a dropped line does not come back in a later pass.
        memcpy(s.set, s.kept, kept * sizeof(LINE_SEGMENT));
        memcpy(s.weights, s.kept_weights, kept * sizeof(double));
        n = kept;
    }
    // Reached only when no pass has failed; perspective_horizontal is left as it was.
    edit->straighten = straighten;
    edit->perspective_vertical = vertical_tilt;
    return n;
}

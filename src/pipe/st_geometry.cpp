#include "pipe/st_geometry.h"

#include <float.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "orv_log.h"
#include "orv_thread_pool.h"
#include "pipe/st_lens.h"
#include "raw/raw_open.h"

namespace {

constexpr double PI = 3.14159265358979323846;

/* Quarter turns clockwise that the stored orientation code adds. */
int orientation_turns(int orientation)
{
    orientation &= ~RAW_FLIP_MIRRORED;
    return orientation == 3 ? 2 : orientation == 5 ? 3 : orientation == 6 ? 1 : 0;
}

/* 1 when the code also mirrors the source left-right before its turns. */
bool orientation_mirrors(int orientation)
{
    return orientation > 0 && (orientation & RAW_FLIP_MIRRORED) != 0;
}

int total_turns(const EDIT_PARAMS *edit, int orientation)
{
    return ((orientation_turns(orientation) + edit->rotation) % 4 + 4) % 4;
}

/* The mirror and flip in the turned frame: the edit's, with the source's
   mirror carried through the turns (left-right after an even number, top-
   bottom after an odd one). */
void turned_mirrors(const EDIT_PARAMS *edit, int orientation, int *mirror_x, int *mirror_y)
{
    const bool source = orientation_mirrors(orientation);
    const bool odd = total_turns(edit, orientation) % 2 != 0;
    *mirror_x = (edit->flip_horizontal != 0) != (source && !odd);
    *mirror_y = (edit->flip_vertical != 0) != (source && odd);
}

/* A projective denominator held away from zero, keeping its sign. */
inline double guarded(double d)
{
    if (fabs(d) < 1e-9)
        return d < 0.0 ? -1e-9 : 1e-9;
    return d;
}

/* The largest axis-aligned rectangle inside the frame turned by the angle. */
void inner_rectangle(double width, double height, double s, double c, float *inner_w, float *inner_h)
{
    const double shorter = std::min(width, height), longer = std::max(width, height);
    double w, h;
    if (shorter <= longer * 2.0 * s * c || fabs(s - c) < 1e-6) {
        // Two corners touch the long sides; the largest such rectangle has
        // x / s along the frame's long side and x / c across it, x being
        // half the short side.
        const double x = shorter / 2.0;
        const double along = x / s, across = x / c;
        w = width >= height ? along : across;
        h = width >= height ? across : along;
    } else {
        const double c2 = c * c - s * s;
        w = (c * width - s * height) / c2;
        h = (c * height - s * width) / c2;
    }
    *inner_w = (float)std::min(std::max(w, 1.0), width);
    *inner_h = (float)std::min(std::max(h, 1.0), height);
}

/* A point of the straightened frame in pixels to lens coordinates about the
   centre: rotation and zoom, then perspective. */
void straight_to_lens(const GEOMETRY_MAP *m, double *X, double *Y, double zoom, double x, double y)
{
    const double u = x - m->inner_width / 2.0, v = y - m->inner_height / 2.0;
    double px = (m->cos_angle * u - m->sin_angle * v) / zoom;
    double py = (m->sin_angle * u + m->cos_angle * v) / zoom;
    if (m->perspective_on) {
        const double r = m->norm_radius;
        const float *h = m->homography;
        const double p = m->origin_x + px / r, q = m->origin_y + py / r;
        const double d = guarded(h[6] * p + h[7] * q + h[8]);
        px = (h[0] * p + h[1] * q + h[2]) / d * r;
        py = (h[3] * p + h[4] * q + h[5]) / d * r;
    }
    *X = px;
    *Y = py;
}

/* Lens coordinates (already scaled) to source pixels: centre, mirror and
   flip in the turned frame, then the turns undone. */
inline void lens_to_source(const GEOMETRY_MAP *m, double X, double Y, double *sx, double *sy)
{
    double x = X + m->centre_x, y = Y + m->centre_y;
    if (m->mirror_x)
        x = m->width - x;
    if (m->mirror_y)
        y = m->height - y;
    const double sw = m->source_width, sh = m->source_height;
    switch (m->turns) {
    case 1:
        *sx = y;
        *sy = sh - x;
        break;
    case 2:
        *sx = sw - x;
        *sy = sh - y;
        break;
    case 3:
        *sx = sw - y;
        *sy = x;
        break;
    default:
        *sx = x;
        *sy = y;
        break;
    }
}

/* The lens scales at radius r, held to the rising side of the radius map:
   past the fold a point samples where the fold does, scaled down so its
   magnified radius stays there. No branch: r at or inside the fold gives
   exactly the plain scales. */
inline void radial_scales(const GEOMETRY_MAP *m, float r, float *scales)
{
    const float held = std::min(r, m->fold_radius);
    st_lens_radial_scale(&m->edit, scales, held);
    const float k = held / std::max(r, 1e-30f);
    scales[0] *= k;
    scales[1] *= k;
    scales[2] *= k;
}

inline void lens_scales(const GEOMETRY_MAP *m, double X, double Y, float *scales)
{
    radial_scales(m, (float)(sqrt(X * X + Y * Y) / m->norm_radius), scales);
}

/* The magnified radius of channel c at r, unheld. */
double magnified(const GEOMETRY_MAP *m, double r, int c)
{
    float s[3];
    st_lens_radial_scale(&m->edit, s, (float)r);
    return r * s[c];
}

/* The first radius up to `reach` where a channel's magnified radius stops
   rising: found on a grid, then at the top of that rise by thirds. */
float find_fold(const GEOMETRY_MAP *m, double reach)
{
    const int steps = 4096;
    double fold = HUGE_VAL;
    for (int c = 0; c < 3; c++) {
        double before = 0.0;
        for (int k = 1; k <= steps; k++) {
            const double t = reach * k / steps, now = magnified(m, t, c);
            if (now > before) {
                before = now;
                continue;
            }
            double lo = reach * (k - 2 > 0 ? k - 2 : 0) / steps, hi = t;
            for (int i = 0; i < 60; i++) {
                const double a = lo + (hi - lo) / 3.0, b = hi - (hi - lo) / 3.0;
                if (magnified(m, a, c) < magnified(m, b, c))
                    lo = a;
                else
                    hi = b;
            }
            fold = std::min(fold, lo);
            break;
        }
    }
    return fold < (double)FLT_MAX ? (float)fold : FLT_MAX;
}

/* Past the radius where a strong negative distortion stops the magnified
   radius from growing, the picture would fold back on itself: such a point
   never counts as inside, so the fit zoom stays on the rising side. */
bool past_fold(const GEOMETRY_MAP *m, double r, float scale)
{
    if (r >= m->fold_radius)
        return true;
    float further[3];
    const double r2 = r * 1.001 + 1e-6;
    st_lens_radial_scale(&m->edit, further, (float)r2);
    return r2 * further[1] <= r * scale;
}

/* The corrected radius whose magnified image is rho: bracketed on the
   rising side first (the magnified radius is not monotonic under a strong
   negative distortion), then halved 30 times. */
double unmagnified(const GEOMETRY_MAP *m, double rho)
{
    const double top = 4.0 * rho + 1.0;
    double lo = 0.0, hi = top;
    for (int k = 1; k <= 64; k++) {
        const double t = top * k / 64.0;
        float s[3];
        radial_scales(m, (float)t, s);
        if (t * s[1] >= rho) {
            hi = t;
            break;
        }
        lo = t;
    }
    for (int i = 0; i < 30; i++) {
        const double mid = (lo + hi) / 2.0;
        float s[3];
        radial_scales(m, (float)mid, s);
        if (mid * s[1] < rho)
            lo = mid;
        else
            hi = mid;
    }
    return (lo + hi) / 2.0;
}

/* 1 when the whole straightened frame maps inside the turned frame at this
   zoom, every lens channel included; the crop is not considered. */
int fit_zoom_fits(const GEOMETRY_MAP *m, double zoom)
{
    const double iw = m->inner_width, ih = m->inner_height;
    for (int edge = 0; edge < 4; edge++)
        for (int i = 0; i <= 64; i++) {
            const double t = i / 64.0;
            const double x = edge == 0 ? t * iw : edge == 1 ? iw : edge == 2 ? (1.0 - t) * iw : 0.0;
            const double y = edge == 0 ? 0.0 : edge == 1 ? t * ih : edge == 2 ? ih : (1.0 - t) * ih;
            double X, Y;
            straight_to_lens(m, &X, &Y, zoom, x, y);
            float s[3] = {1.0f, 1.0f, 1.0f};
            if (m->lens_on) {
                lens_scales(m, X, Y, s);
                if (past_fold(m, sqrt(X * X + Y * Y) / m->norm_radius, s[1]))
                    return 0;
            }
            for (int k = 0; k < (m->lens_on ? 3 : 1); k++) {
                const double px = X * s[k] + m->centre_x, py = Y * s[k] + m->centre_y;
                if (!(px >= -0.5 && px <= m->width + 0.5 && py >= -0.5 && py <= m->height + 0.5))
                    return 0;
            }
        }
    return 1;
}

float fit_zoom(const GEOMETRY_MAP *m)
{
    if (!fit_zoom_fits(m, 4.0))
        return 1.0f; // no zoom hides the empty corners: the edges repeat there
    if (fit_zoom_fits(m, 0.5))
        return 0.5f;
    double lo = 0.5, hi = 4.0;
    for (int i = 0; i < 24; i++) {
        const double mid = (lo + hi) / 2.0;
        if (fit_zoom_fits(m, mid))
            hi = mid;
        else
            lo = mid;
    }
    return (float)hi;
}

void perspective(GEOMETRY_MAP *m)
{
    const EDIT_PARAMS &e = m->edit;
    if (e.perspective_vertical == 0.0f && e.perspective_horizontal == 0.0f)
        return;
    // A turn of the picture plane seen from twice the normalising radius.
    const double a = e.perspective_vertical / 100.0 * 30.0 * PI / 180.0;
    const double b = -e.perspective_horizontal / 100.0 * 30.0 * PI / 180.0;
    const double h[9] = {cos(b),           -sin(a) * sin(b),          2.0 * cos(a) * sin(b),
                         0.0,              cos(a),                    2.0 * sin(a),
                         -sin(b) / 2.0,    -sin(a) * cos(b) / 2.0,    cos(a) * cos(b)};
    const double c0 = h[4] * h[8] - h[5] * h[7], c1 = h[5] * h[6] - h[3] * h[8], c2 = h[3] * h[7] - h[4] * h[6];
    const double det = h[0] * c0 + h[1] * c1 + h[2] * c2;
    if (fabs(det) < 1e-12)
        return;
    const double inv[9] = {c0,
                           h[2] * h[7] - h[1] * h[8],
                           h[1] * h[5] - h[2] * h[4],
                           c1,
                           h[0] * h[8] - h[2] * h[6],
                           h[2] * h[3] - h[0] * h[5],
                           c2,
                           h[1] * h[6] - h[0] * h[7],
                           h[0] * h[4] - h[1] * h[3]};
    for (int i = 0; i < 9; i++) {
        m->homography[i] = (float)h[i];
        m->inverse[i] = (float)(inv[i] / det);
    }
    m->perspective_on = 1;
    const double d = guarded(m->inverse[8]);
    m->origin_x = (float)(m->inverse[2] / d);
    m->origin_y = (float)(m->inverse[5] / d);
}

/* A point of the finished image in pixels of an ow x oh result to the
   straightened frame in pixels. */
inline double finished_to_straight(double f, double crop_at, double crop_size, double inner)
{
    return (f * crop_size + crop_at) * inner;
}

struct GEOMETRY_JOB {
    const GEOMETRY_MAP *map;
    const float *src;
    int64_t sw, sh;
    float *dst;
    uint32_t ow, oh;
    /* What depends on the column alone, worked out once: x in the
       straightened frame, then cos·u and sin·u of the turn about its centre. */
    const double *xs, *cos_u, *sin_u;
};

/* Where a bilinear fetch reads: two rows, two columns and the fractions. */
struct TAP {
    const float *r0, *r1;
    int64_t i0, i1;
    float fx, fy;
};

/* One axis of a tap: the position less half a pixel, held to a range an
   index takes (NaN to the low end; past the edge clamps anyway) and put on
   a grid of 2^-20 pixel, so a position meant to fall on a pixel centre does
   exactly whatever rounding the mapping left; integer steps instead of
   floor keep it cheap. */
inline void tap_axis(double s, int64_t size, int64_t *lo, int64_t *hi, float *f)
{
    constexpr double grid = 1048576.0;
    const double top = (double)size + 1.0;
    double p = s - 0.5;
    p = p >= -2.0 ? p : -2.0;
    p = p <= top ? p : top;
    const int64_t q = (int64_t)(p * grid + 0.5 + 4.0 * grid) - (int64_t)(4.0 * grid);
    const int64_t i = q >> 20;
    *f = (float)(q & (((int64_t)1 << 20) - 1)) * (float)(1.0 / grid);
    *lo = i < 0 ? 0 : i >= size ? size - 1 : i;
    *hi = i + 1 < 0 ? 0 : i + 1 >= size ? size - 1 : i + 1;
}

inline TAP tap_at(const GEOMETRY_JOB *j, double sx, double sy)
{
    TAP t;
    int64_t j0, j1;
    tap_axis(sx, j->sw, &t.i0, &t.i1, &t.fx);
    tap_axis(sy, j->sh, &j0, &j1, &t.fy);
    t.i0 *= 3;
    t.i1 *= 3;
    t.r0 = j->src + j0 * j->sw * 3;
    t.r1 = j->src + j1 * j->sw * 3;
    return t;
}

/* The bilinear value of channel c; outside the source the edge repeats. */
inline float tap_value(const TAP &t, int c)
{
    const float p00 = t.r0[t.i0 + c], p10 = t.r0[t.i1 + c], p01 = t.r1[t.i0 + c], p11 = t.r1[t.i1 + c];
    const float top = p00 + (p10 - p00) * t.fx;
    const float bottom = p01 + (p11 - p01) * t.fx;
    return top + (bottom - top) * t.fy;
}

/* Turn and zoom only, the common case (a level line, a crop): the products
   straight_to_lens forms, taken from the column's table and the row's pair,
   so the result is the same to the bit. */
void turned_rows(uint64_t first, uint64_t last, void *user)
{
    const GEOMETRY_JOB *j = (const GEOMETRY_JOB *)user;
    const GEOMETRY_MAP *m = j->map;
    const double zoom = m->zoom;
    for (uint64_t py = first; py < last; py++) {
        const double y = finished_to_straight((py + 0.5) / j->oh, m->crop_y, m->crop_h, m->inner_height);
        const double v = y - m->inner_height / 2.0;
        const double sin_v = m->sin_angle * v, cos_v = m->cos_angle * v;
        float *d = j->dst + py * j->ow * 3;
        for (uint32_t px = 0; px < j->ow; px++, d += 3) {
            double sx, sy;
            lens_to_source(m, (j->cos_u[px] - sin_v) / zoom, (j->sin_u[px] + cos_v) / zoom, &sx, &sy);
            const TAP t = tap_at(j, sx, sy);
            d[0] = tap_value(t, 0);
            d[1] = tap_value(t, 1);
            d[2] = tap_value(t, 2);
        }
    }
}

void geometry_rows(uint64_t first, uint64_t last, void *user)
{
    const GEOMETRY_JOB *j = (const GEOMETRY_JOB *)user;
    const GEOMETRY_MAP *m = j->map;
    for (uint64_t py = first; py < last; py++) {
        const double y = finished_to_straight((py + 0.5) / j->oh, m->crop_y, m->crop_h, m->inner_height);
        float *d = j->dst + py * j->ow * 3;
        for (uint32_t px = 0; px < j->ow; px++, d += 3) {
            const double x = j->xs[px];
            double X, Y;
            straight_to_lens(m, &X, &Y, m->zoom, x, y);
            if (m->lens_on) {
                float s[3];
                lens_scales(m, X, Y, s);
                for (int c = 0; c < 3; c++) {
                    double sx, sy;
                    lens_to_source(m, X * s[c], Y * s[c], &sx, &sy);
                    d[c] = tap_value(tap_at(j, sx, sy), c);
                }
            } else {
                double sx, sy;
                lens_to_source(m, X, Y, &sx, &sy);
                const TAP t = tap_at(j, sx, sy);
                for (int c = 0; c < 3; c++)
                    d[c] = tap_value(t, c);
            }
        }
    }
}

} // namespace

void st_geometry_map_init(GEOMETRY_MAP *map, const EDIT_PARAMS *edit, int orientation, int source_width,
                          int source_height)
{
    if (!map || !edit)
        return;
    memset(map, 0, sizeof *map);
    map->edit = *edit;
    map->source_width = (float)source_width;
    map->source_height = (float)source_height;
    map->turns = total_turns(edit, orientation);
    turned_mirrors(edit, orientation, &map->mirror_x, &map->mirror_y);
    map->width = map->turns % 2 ? map->source_height : map->source_width;
    map->height = map->turns % 2 ? map->source_width : map->source_height;
    const double angle = edit->straighten * PI / 180.0;
    map->cos_angle = (float)cos(angle);
    map->sin_angle = (float)sin(angle);
    if (edit->straighten == 0.0f) {
        map->inner_width = map->width;
        map->inner_height = map->height;
    } else {
        inner_rectangle(map->width, map->height, fabs(map->sin_angle), fabs(map->cos_angle), &map->inner_width,
                        &map->inner_height);
    }
    const EDIT_CROP &c = edit->crop;
    const bool cropped = c.w > 0.0f && c.h > 0.0f;
    map->crop_x = cropped ? c.x : 0.0f;
    map->crop_y = cropped ? c.y : 0.0f;
    map->crop_w = cropped ? c.w : 1.0f;
    map->crop_h = cropped ? c.h : 1.0f;
    map->lens_on = !st_lens_is_identity(edit);
    map->centre_x = map->width / 2.0f;
    map->centre_y = map->height / 2.0f;
    map->norm_radius = std::min(map->centre_x, map->centre_y);
    if (!(map->norm_radius > 0.0f))
        map->norm_radius = 1.0f;
    // Every radius the fit and the resampling ask for lies within the
    // corners at the smallest fit zoom, twice over for the perspective.
    const double corner = hypot(map->centre_x, map->centre_y) / map->norm_radius;
    map->fold_radius = map->lens_on ? find_fold(map, 4.0 * corner / 0.5) : FLT_MAX;
    perspective(map);
    map->zoom = map->perspective_on || map->lens_on ? fit_zoom(map) : 1.0f;
}

void st_geometry_map_size(const GEOMETRY_MAP *map, int *width, int *height)
{
    if (!map)
        return;
    if (width)
        *width = std::max(1, (int)(map->inner_width * map->crop_w + 0.5f));
    if (height)
        *height = std::max(1, (int)(map->inner_height * map->crop_h + 0.5f));
}

void st_geometry_map_forward(const GEOMETRY_MAP *map, float x, float y, float *source_x, float *source_y)
{
    if (!map)
        return;
    double X, Y;
    straight_to_lens(map, &X, &Y, map->zoom, finished_to_straight(x, map->crop_x, map->crop_w, map->inner_width),
                     finished_to_straight(y, map->crop_y, map->crop_h, map->inner_height));
    if (map->lens_on) {
        float s[3];
        lens_scales(map, X, Y, s);
        X *= s[1];
        Y *= s[1];
    }
    double sx, sy;
    lens_to_source(map, X, Y, &sx, &sy);
    if (source_x)
        *source_x = map->source_width > 0.0f ? (float)(sx / map->source_width) : 0.0f;
    if (source_y)
        *source_y = map->source_height > 0.0f ? (float)(sy / map->source_height) : 0.0f;
}

bool st_geometry_map_back(const GEOMETRY_MAP *map, float source_x, float source_y, float *x, float *y)
{
    if (!map)
        return false;
    const double sw = map->source_width, sh = map->source_height;
    const double sx = (double)source_x * sw, sy = (double)source_y * sh;
    double tx, ty;
    switch (map->turns) {
    case 1:
        tx = sh - sy;
        ty = sx;
        break;
    case 2:
        tx = sw - sx;
        ty = sh - sy;
        break;
    case 3:
        tx = sy;
        ty = sw - sx;
        break;
    default:
        tx = sx;
        ty = sy;
        break;
    }
    if (map->mirror_x)
        tx = map->width - tx;
    if (map->mirror_y)
        ty = map->height - ty;
    double X = tx - map->centre_x, Y = ty - map->centre_y;
    const double r = map->norm_radius;
    const double rho = sqrt(X * X + Y * Y) / r;
    if (map->lens_on && rho > 1e-6) {
        const double t = unmagnified(map, rho);
        X *= t / rho;
        Y *= t / rho;
    }
    if (map->perspective_on) {
        const float *i = map->inverse;
        const double p = X / r, q = Y / r;
        const double d = guarded(i[6] * p + i[7] * q + i[8]);
        X = ((i[0] * p + i[1] * q + i[2]) / d - map->origin_x) * r;
        Y = ((i[3] * p + i[4] * q + i[5]) / d - map->origin_y) * r;
    }
    const double P = X * map->zoom, Q = Y * map->zoom;
    const double iw = map->inner_width, ih = map->inner_height;
    const double u = iw > 0.0 ? (map->cos_angle * P + map->sin_angle * Q + iw / 2.0) / iw : 0.0;
    const double v = ih > 0.0 ? (map->cos_angle * Q - map->sin_angle * P + ih / 2.0) / ih : 0.0;
    const double fx = map->crop_w > 0.0f ? (u - map->crop_x) / map->crop_w : 0.0;
    const double fy = map->crop_h > 0.0f ? (v - map->crop_y) / map->crop_h : 0.0;
    if (x)
        *x = (float)fx;
    if (y)
        *y = (float)fy;
    return fx >= 0.0 && fx <= 1.0 && fy >= 0.0 && fy <= 1.0;
}

PIPE_IMAGE *st_geometry_apply(const PIPE_IMAGE *image, const EDIT_PARAMS *edit, int orientation)
{
    if (!image || !image->rgb || !edit)
        return nullptr;
    GEOMETRY_MAP map;
    st_geometry_map_init(&map, edit, orientation, (int)image->width, (int)image->height);
    int ow, oh;
    st_geometry_map_size(&map, &ow, &oh);
    PIPE_IMAGE *out = pipe_image_new_uninit((uint32_t)ow, (uint32_t)oh);
    if (!out)
        return nullptr;
    memcpy(out->wb_applied, image->wb_applied, sizeof out->wb_applied);
    double *across = (double *)malloc(sizeof(double) * 3 * (size_t)ow);
    if (!across) {
        orv_log(LOG_ERR, "cannot allocate the column table of a %dx%d geometry", ow, oh);
        pipe_image_free(&out);
        return nullptr;
    }
    GEOMETRY_JOB job{&map, image->rgb, image->width, image->height, out->rgb, (uint32_t)ow, (uint32_t)oh,
                     across, across + ow, across + 2 * (size_t)ow};
    for (int px = 0; px < ow; px++) {
        const double x = finished_to_straight((px + 0.5) / (uint32_t)ow, map.crop_x, map.crop_w, map.inner_width);
        const double u = x - map.inner_width / 2.0;
        across[px] = x;
        across[ow + px] = map.cos_angle * u;
        across[2 * (size_t)ow + px] = map.sin_angle * u;
    }
    orv_parallel_for(0, (uint64_t)oh, 16, map.lens_on || map.perspective_on ? geometry_rows : turned_rows, &job);
    free(across);
    return out;
}

int st_geometry_is_identity(const EDIT_PARAMS *edit, int orientation)
{
    if (!edit)
        return 1;
    int mirror_x, mirror_y;
    turned_mirrors(edit, orientation, &mirror_x, &mirror_y);
    if (!st_lens_is_identity(edit) || total_turns(edit, orientation) != 0 || mirror_x || mirror_y ||
        edit->straighten != 0.0f || edit->perspective_vertical != 0.0f ||
        edit->perspective_horizontal != 0.0f)
        return 0;
    const EDIT_CROP &c = edit->crop;
    if (!(c.w > 0.0f) || !(c.h > 0.0f))
        return 1;
    return c.x == 0.0f && c.y == 0.0f && c.w == 1.0f && c.h == 1.0f;
}

/* The curve editor: a monotone cubic through the control points, so that a
   flat stretch between points stays flat and the curve never overshoots. */
#include "orv_gui_curve.h"

#include <math.h>
#include <stdlib.h>

#include <allegro5/allegro_primitives.h>

#include "orv_gui_private.h"
#include "orv_log.h"

// Edits and draws a curve whose control points sit in one heap record, sorted by x and clamped to
// the unit square. Mouse presses and drags change the points, report to on_change and mark the GUI
// dirty; drawing then samples the same points through value_at. Public calls take a widget id and
// reach the record through curve_of. Evaluation and insertion both rely on ascending xs, so code
// that writes points must keep that order, and count stays at two or more.
#define MIN_GAP (1.0f / 1024)

static void _curve_draw(ORV_GUI_WIDGET *widget, ALLEGRO_FONT *font, void *user, float x, float y);

static float clamp01(float v)
{
    return v < 0 ? 0 : v > 1 ? 1 : v;
}

static void _curve_destroy(void *user)
{
    ORV_GUI_CURVE *c = (ORV_GUI_CURVE *)user;
    if (!c)
        return;
    free(c->xs);
    free(c->ys);
    free(c);
}

static ORV_GUI_CURVE *curve_of(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_WIDGET *wg = ctx ? orv_gui_get_widget(ctx, id) : NULL;
    if (!wg || wg->kind != ORV_GUI_KIND_CUSTOM || !wg->kind_data)
        return NULL;
    ORV_GUI_CUSTOM_DATA *cd = (ORV_GUI_CUSTOM_DATA *)wg->kind_data;
    // Custom widgets share one kind, so the draw callback serves as the type tag that shows
    // draw_user to be a curve record.
    return cd->on_draw == _curve_draw ? (ORV_GUI_CURVE *)cd->draw_user : NULL;
}

// Slope from point i to i + 1, which must exist. A segment of almost no width takes the fallback
// instead of dividing by it.
static float secant(const float *xs, const float *ys, int i, float fallback)
{
    float d = xs[i + 1] - xs[i];
    return d > 1e-9f ? (ys[i + 1] - ys[i]) / d : fallback;
}

// Expects xs in ascending order. Missing or empty points give the clamped x back, and beyond the
// first and last points the curve runs flat at their y.
float orv_gui_curve_eval_points(const float *xs, const float *ys, int count, float x)
{
    x = clamp01(x);
    if (!xs || !ys || count <= 0)
        return x;
    if (count == 1)
        return clamp01(ys[0]);
    if (x <= xs[0])
        return clamp01(ys[0]);
    if (x >= xs[count - 1])
        return clamp01(ys[count - 1]);
    int i = 0;
    while (i < count - 2 && !(x <= xs[i + 1]))
        i++;
    float d = xs[i + 1] - xs[i];
    if (d <= 1e-9f)
        return ys[i];
    float e = (ys[i + 1] - ys[i]) / d;
    float f = i > 0 ? secant(xs, ys, i - 1, e) : e;
    float g = i + 2 < count ? secant(xs, ys, i + 1, e) : e;
    float m0 = 0, m1 = 0;
    // Each tangent is the mean of the two slopes meeting at its point, or 0 where they differ in
    // sign or one is flat, so a peak stays at its point. The cap of 3 times e keeps the cubic
    // monotone. For points (0, 0), (0.5, 0.1), (1, 1) and x = 0.25: e = 0.2 and g = 1.8, so m0 =
    // 0.2 and m1 = 1.0, cut to 0.6.
    if (fabsf(e) > 1e-9f) {
        m0 = f * e > 0 ? (f + e) / 2 : 0;
        m1 = g * e > 0 ? (g + e) / 2 : 0;
        if (m0 / e > 3)
            m0 = 3 * e;
        if (m1 / e > 3)
            m1 = 3 * e;
    }
    float t = (x - xs[i]) / d, t2 = t * t, t3 = t2 * t;
    // Cubic Hermite form; the tangents are scaled by d because t runs from 0 to 1 over the
    // segment. The same example has t = 0.5 and gives 0.0125 + 0 + 0.05 - 0.0375 = 0.025.
    float v = (t3 - 2 * t2 + t) * d * m0 + (2 * t3 - 3 * t2 + 1) * ys[i] + (3 * t2 - 2 * t3) * ys[i + 1] +
              (t3 - t2) * d * m1;
    return clamp01(v);
}

// Drawing and orv_gui_curve_eval both come through here, so a custom evaluator changes what is
// shown and what is returned alike. Its input is clamped, its result is not.
static float value_at(const ORV_GUI_CURVE *c, float t)
{
    return c->eval ? c->eval(c->xs, c->ys, c->count, clamp01(t), c->eval_data)
                   : orv_gui_curve_eval_points(c->xs, c->ys, c->count, t);
}

static void _curve_draw(ORV_GUI_WIDGET *widget, ALLEGRO_FONT *font, void *user, float x, float y)
{
    (void)font;
    ORV_GUI_CURVE *c = (ORV_GUI_CURVE *)user;
    const ORV_GUI_THEME *th = &widget->theme;
    float w = widget->w, h = widget->h;
    al_draw_filled_rectangle(x, y, x + w, y + h, th->bg_normal);
    if (c->background)
        c->background(c->background_user, x, y, w, h);
    for (int q = 1; q < 4; q++) {
        al_draw_line(x + w * (float)q / 4, y, x + w * (float)q / 4, y + h, th->border_normal, 1);
        al_draw_line(x, y + h * (float)q / 4, x + w, y + h * (float)q / 4, th->border_normal, 1);
    }
    al_draw_line(x, y + h, x + w, y, th->border_normal, 1);
    al_draw_rectangle(x, y, x + w, y + h, th->border_normal, 1);
    // y is flipped: value 1 lies at the top edge, value 0 at the bottom.
    float px = x, py = y + (1 - value_at(c, 0)) * h;
    for (int i = 1; i <= 64; i++) {
        float t = (float)i / 64;
        float nx = x + w * t, ny = y + (1 - value_at(c, t)) * h;
        al_draw_line(px, py, nx, ny, th->text_normal, 0.375f * c->point_radius);
        px = nx, py = ny;
    }
    for (int j = 0; j < c->count; j++) {
        float cx = x + w * c->xs[j], cy = y + (1 - c->ys[j]) * h;
        al_draw_filled_circle(cx, cy, c->point_radius, th->text_normal);
        al_draw_circle(cx, cy, c->point_radius, th->bg_normal, 1);
    }
}

/* The point within the grab radius nearest the pointer, ties to the later; -1 none. */
static int point_under(const ORV_GUI_CURVE *c, float px, float py, float w, float h)
{
    float grab = 2.5f * c->point_radius, best = grab * grab;
    int found = -1;
    for (int j = 0; j < c->count; j++) {
        float dx = px - w * c->xs[j], dy = py - (1 - c->ys[j]) * h;
        float d2 = dx * dx + dy * dy;
        if (d2 <= best) {
            best = d2;
            found = j;
        }
    }
    return found;
}

static void changed(ORV_GUI_CTX *ctx, ORV_GUI_CURVE *c, int what)
{
    if (c->on_change)
        c->on_change(c->widget, what, c->user);
    orv_gui_mark_dirty(ctx);
}

/* Inserts (u, v) between two points when it keeps clear of both; its index or -1. */
static int insert_point(ORV_GUI_CURVE *c, float u, float v)
{
    if (c->count >= c->max_points)
        return -1;
    int k = 0;
    // k becomes the first point at or right of u. With xs 0 and 1, u = 0.5 gives k = 1; a k of 0
    // or count would put the point outside the ends and is refused.
    while (k < c->count && c->xs[k] < u)
        k++;
    if (k == 0 || k == c->count || u - c->xs[k - 1] < MIN_GAP || c->xs[k] - u < MIN_GAP)
        return -1;
    for (int j = c->count; j > k; j--) {
        c->xs[j] = c->xs[j - 1];
        c->ys[j] = c->ys[j - 1];
    }
    c->xs[k] = u, c->ys[k] = v;
    c->count++;
    return k;
}

static int _curve_mouse(int widget_id, ORV_GUI_MOUSE_EVENT *ev, void *user)
{
    ORV_GUI_CURVE *c = (ORV_GUI_CURVE *)user;
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(c->ctx, widget_id);
    if (!wg || wg->w <= 0 || wg->h <= 0)
        return 0;
    float u = clamp01(ev->x / wg->w), v = clamp01(1 - ev->y / wg->h);
    if (ev->type == 1 && ev->button == 1) {
        int j = point_under(c, ev->x, ev->y, wg->w, wg->h);
        if (j < 0) {
            j = insert_point(c, u, v);
            if (j >= 0)
                changed(c->ctx, c, 0);
        }
        // A point just inserted is dragged by the same press; a refused insertion leaves -1, so no
        // drag begins.
        c->drag = j;
        orv_gui_mark_dirty(c->ctx);
        return 1;
    }
    if (ev->type == 1 && ev->button == 2) {
        int j = point_under(c, ev->x, ev->y, wg->w, wg->h);
        // The first and last points can't be removed, which keeps count at two or more.
        if (j > 0 && j < c->count - 1) {
            for (int k = j; k < c->count - 1; k++) {
                c->xs[k] = c->xs[k + 1];
                c->ys[k] = c->ys[k + 1];
            }
            c->count--;
            changed(c->ctx, c, 0);
        }
        return 1;
    }
    if (ev->type == 4) {
        int j = c->drag;
        if (j < 0 || j >= c->count)
            return 0;
        c->ys[j] = v;
        // End points move only up and down. An inner point stops MIN_GAP short of its neighbours:
        // between 0.25 and 0.75 its x is held to about 0.251 to 0.749.
        if (j > 0 && j < c->count - 1) {
            float lo = c->xs[j - 1] + MIN_GAP, hi = c->xs[j + 1] - MIN_GAP;
            c->xs[j] = u < lo ? lo : fminf(u, hi);
        }
        changed(c->ctx, c, 1);
        return 1;
    }
    if (ev->type == 2) {
        c->drag = -1;
        return 1;
    }
    return 0;
}

int orv_gui_curve_new(ORV_GUI_CTX *ctx, int window_id, int max_points, ORV_GUI_CURVE_CB on_change, void *user, float x,
                      float y, float w, float h)
{
    ORV_ASSERT(ctx, -1);
    if (max_points < 2) {
        orv_log(LOG_ERR, "curve editor: max_points %d, needs 2 or more", max_points);
        return -1;
    }
    ORV_GUI_CURVE *c = (ORV_GUI_CURVE *)calloc(1, sizeof *c);
    float *xs = (float *)calloc((size_t)max_points, sizeof *xs), *ys = (float *)calloc((size_t)max_points, sizeof *ys);
    if (!c || !xs || !ys) {
        free(c), free(xs), free(ys);
        return -1;
    }
    c->xs = xs, c->ys = ys;
    c->max_points = max_points;
    c->count = 2;
    c->xs[1] = c->ys[1] = 1;
    c->drag = -1;
    c->point_radius = 4;
    c->on_change = on_change;
    c->user = user;
    c->ctx = ctx;
    int id = orv_gui_add_custom(ctx, window_id, _curve_draw, c, x, y, w, h);
    // The destroy callback is not set yet, so on failure the record is freed here.
    if (id < 0 || !orv_gui_get_widget(ctx, id)->kind_data) {
        _curve_destroy(c);
        return -1;
    }
    c->widget = id;
    orv_gui_custom_set_destroy(ctx, id, _curve_destroy);
    orv_gui_custom_set_mouse(ctx, id, _curve_mouse, c);
    return id;
}

int orv_gui_curve_set_points(ORV_GUI_CTX *ctx, int id, const float *xs, const float *ys, int count)
{
    ORV_GUI_CURVE *c = curve_of(ctx, id);
    // Refused during a drag, since drag is an index that re-sorting could give to another point.
    // The checks precede the first write, so a refusal leaves the curve as it was.
    if (!c || !xs || !ys || count < 2 || count > c->max_points || c->drag >= 0)
        return 0;
    for (int i = 0; i < count; i++) {
        float px = clamp01(xs[i]), py = clamp01(ys[i]);
        int j = i;
        // Insertion sort in place: x values 0.9, 0.1, 0.5 end as 0.1, 0.5, 0.9, each y moving with
        // its x. Equal x values keep the order given.
        while (j > 0 && c->xs[j - 1] > px) {
            c->xs[j] = c->xs[j - 1];
            c->ys[j] = c->ys[j - 1];
            j--;
        }
        c->xs[j] = px, c->ys[j] = py;
    }
    c->count = count;
    orv_gui_mark_dirty(ctx);
    return 1;
}

// Returns the full count even when room is smaller, so a caller can ask with room 0 and then size
// its arrays; -1 means no such curve.
int orv_gui_curve_get_points(ORV_GUI_CTX *ctx, int id, float *xs, float *ys, int room)
{
    ORV_GUI_CURVE *c = curve_of(ctx, id);
    if (!c)
        return -1;
    for (int i = 0; i < c->count && i < room; i++) {
        if (xs)
            xs[i] = c->xs[i];
        if (ys)
            ys[i] = c->ys[i];
    }
    return c->count;
}

void orv_gui_curve_set_eval(ORV_GUI_CTX *ctx, int id, ORV_GUI_CURVE_EVAL eval, void *data)
{
    ORV_GUI_CURVE *c = curve_of(ctx, id);
    if (!c)
        return;
    c->eval = eval;
    c->eval_data = data;
    orv_gui_mark_dirty(ctx);
}

void orv_gui_curve_set_background(ORV_GUI_CTX *ctx, int id, ORV_GUI_CURVE_BACKGROUND background, void *user)
{
    ORV_GUI_CURVE *c = curve_of(ctx, id);
    if (!c)
        return;
    c->background = background;
    c->background_user = user;
    orv_gui_mark_dirty(ctx);
}

void orv_gui_curve_set_point_radius(ORV_GUI_CTX *ctx, int id, float radius)
{
    ORV_GUI_CURVE *c = curve_of(ctx, id);
    // Written as a negation so that a NaN radius is refused too.
    if (!c || !(radius > 0))
        return;
    c->point_radius = radius;
    orv_gui_mark_dirty(ctx);
}

float orv_gui_curve_eval(ORV_GUI_CTX *ctx, int id, float x)
{
    ORV_GUI_CURVE *c = curve_of(ctx, id);
    return c ? value_at(c, x) : x;
}

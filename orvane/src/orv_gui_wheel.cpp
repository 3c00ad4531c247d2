/* The colour wheel. The disc is 8 rings by 48 sectors with colours at the
   corners, so one triangle list of small cells shades it smoothly. */
#include "orv_gui_wheel.h"

#include <math.h>
#include <stdlib.h>

#include <allegro5/allegro_color.h>
#include <allegro5/allegro_primitives.h>

#include "orv_gui_private.h"
#include "orv_log.h"

// Lets the user pick a point of the unit disc, with y pointing up, and reports it through a
// callback. One record per wheel serves as both the draw and the mouse user pointer of a custom
// widget. Drawing turns the point into pixels and the mouse handler turns pixels back, so both
// must use the same centre and radius. The public calls find the record again by widget id. The
// press clock is shared by all wheels.
#define RINGS 8
#define SECTORS 48

static double (*wheel_clock)(void) = al_get_time;

void orv_gui_colorwheel_set_clock(double (*clock)(void))
{
    wheel_clock = clock ? clock : al_get_time;
}

static void _wheel_draw(ORV_GUI_WIDGET *widget, ALLEGRO_FONT *font, void *user, float x, float y);

static void _wheel_destroy(void *user)
{
    free(user);
}

// The draw callback serves as the type tag: another custom widget has a different on_draw, so its
// draw_user is not cast to a wheel record.
static ORV_GUI_COLORWHEEL *wheel_of(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_WIDGET *wg = ctx ? orv_gui_get_widget(ctx, id) : NULL;
    if (!wg || wg->kind != ORV_GUI_KIND_CUSTOM || !wg->kind_data)
        return NULL;
    ORV_GUI_CUSTOM_DATA *cd = (ORV_GUI_CUSTOM_DATA *)wg->kind_data;
    return cd->on_draw == _wheel_draw ? (ORV_GUI_COLORWHEEL *)cd->draw_user : NULL;
}

// Keeps a 2 px margin, so 100 x 60 gives 28. The floor of 1 keeps the mouse handler's division by
// the radius valid for tiny widgets.
float orv_gui_colorwheel_radius(float w, float h)
{
    float r = fminf(w, h) / 2 - 2;
    return r < 1 ? 1 : r;
}

ALLEGRO_COLOR orv_gui_colorwheel_hue(float x, float y)
{
    // atan2f answers -180 to 180, so a point straight down, (0, -1), gives -90 and becomes hue
    // 270.
    float hue = atan2f(y, x) * 180.0f / (float)M_PI;
    if (hue < 0)
        hue += 360;
    float r, g, b;
    al_color_hsv_to_rgb(hue, fminf(1, hypotf(x, y)), 1, &r, &g, &b);
    return al_map_rgb_f(r, g, b);
}

static ALLEGRO_COLOR default_colour(float x, float y, void *user)
{
    (void)user;
    return orv_gui_colorwheel_hue(x, y);
}

// Shortens a vector beyond the rim to length 1 and keeps its angle: (3, 4) becomes (0.6, 0.8).
static void onto_disc(float *x, float *y)
{
    float len = hypotf(*x, *y);
    if (len > 1)
        *x /= len, *y /= len;
}

static void _wheel_draw(ORV_GUI_WIDGET *widget, ALLEGRO_FONT *font, void *user, float left, float top)
{
    (void)font;
    ORV_GUI_COLORWHEEL *wh = (ORV_GUI_COLORWHEEL *)user;
    const ORV_GUI_THEME *th = &widget->theme;
    float R = orv_gui_colorwheel_radius(widget->w, widget->h);
    float cx = left + widget->w / 2, cy = top + widget->h / 2;
    // 8 x 48 cells of two triangles make 2304 vertices, and the colour callback runs once for each
    // on every draw.
    ALLEGRO_VERTEX v[6 * RINGS * SECTORS];
    int n = 0;
    for (int k = 0; k < RINGS; k++) {
        float r0 = (float)k / RINGS, r1 = (float)(k + 1) / RINGS;
        for (int j = 0; j < SECTORS; j++) {
            // 7.5 degrees is 360 / 48, so it must change along with SECTORS or the disc no longer
            // closes.
            float a0 = (float)j * 7.5f * (float)M_PI / 180, a1 = (float)(j + 1) * 7.5f * (float)M_PI / 180;
            float ux[4] = {r0 * cosf(a0), r1 * cosf(a0), r1 * cosf(a1), r0 * cosf(a1)};
            float uy[4] = {r0 * sinf(a0), r1 * sinf(a0), r1 * sinf(a1), r0 * sinf(a1)};
            static const int corners[6] = {0, 1, 2, 0, 2, 3};
            for (int q = 0; q < 6; q++) {
                int c = corners[q];
                v[n].x = cx + ux[c] * R, v[n].y = cy - uy[c] * R, v[n].z = 0;
                v[n].u = v[n].v = 0;
                v[n].color = wh->colour(ux[c], uy[c], wh->colour_user);
                n++;
            }
        }
    }
    al_draw_prim(v, NULL, NULL, 0, n, ALLEGRO_PRIM_TRIANGLE_LIST);
    al_draw_circle(cx, cy, R, th->border_normal, 1);
    al_draw_line(cx - R, cy, cx + R, cy, th->border_normal, 1);
    al_draw_line(cx, cy - R, cx, cy + R, th->border_normal, 1);
    float mr = fmaxf(3, 0.07f * R);
    al_draw_filled_circle(cx + wh->x * R, cy - wh->y * R, mr, th->text_normal);
    al_draw_circle(cx + wh->x * R, cy - wh->y * R, mr, th->bg_normal, 1.5f);
}

static void notify(ORV_GUI_COLORWHEEL *wh, int id, int what)
{
    if (wh->on_change)
        wh->on_change(id, what, wh->user);
    orv_gui_mark_dirty(wh->ctx);
}

static int _wheel_mouse(int widget_id, ORV_GUI_MOUSE_EVENT *ev, void *user)
{
    ORV_GUI_COLORWHEEL *wh = (ORV_GUI_COLORWHEEL *)user;
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(wh->ctx, widget_id);
    if (!wg || wg->w <= 0 || wg->h <= 0)
        return 0;
    float R = orv_gui_colorwheel_radius(wg->w, wg->h);
    float px = (ev->x - wg->w / 2) / R, py = (wg->h / 2 - ev->y) / R;
    onto_disc(&px, &py);
    if (ev->type == 1 && ev->button == 2) {
        wh->x = wh->y = 0;
        notify(wh, widget_id, 0);
        return 1;
    }
    if (ev->type == 1 && ev->button == 1) {
        double now = wheel_clock();
        float dx = ev->x - wh->last_press_x, dy = ev->y - wh->last_press_y;
        float dist = (float)wh->ctx->dbl_click_dist;
        // A zero last_press_time means no first press is waiting. The double click resets it, so a
        // third quick press starts a new pair.
        if (wh->last_press_time > 0 && wh->ctx->dbl_click_time >= now - wh->last_press_time &&
            dx * dx + dy * dy <= dist * dist) {
            wh->last_press_time = 0;
            wh->dragging = 0;
            wh->x = wh->y = 0;
            notify(wh, widget_id, 0);
            return 1;
        }
        wh->last_press_time = now;
        wh->last_press_x = ev->x, wh->last_press_y = ev->y;
        wh->x = px, wh->y = py;
        wh->dragging = 1;
        notify(wh, widget_id, 1);
        return 1;
    }
    if (ev->type == 4 && wh->dragging) {
        wh->x = px, wh->y = py;
        notify(wh, widget_id, 1);
        return 1;
    }
    // The release commits the point last followed; its own position is not taken.
    if (ev->type == 2 && wh->dragging) {
        wh->dragging = 0;
        notify(wh, widget_id, 0);
        return 1;
    }
    return 0;
}

int orv_gui_colorwheel_new(ORV_GUI_CTX *ctx, int window_id, ORV_GUI_WHEEL_CB on_change, void *user, float x, float y,
                           float w, float h)
{
    ORV_ASSERT(ctx, -1);
    ORV_GUI_COLORWHEEL *wh = (ORV_GUI_COLORWHEEL *)calloc(1, sizeof *wh);
    if (!wh)
        return -1;
    wh->on_change = on_change;
    wh->user = user;
    wh->colour = default_colour;
    wh->ctx = ctx;
    int id = orv_gui_add_custom(ctx, window_id, _wheel_draw, wh, x, y, w, h);
    // The destroy callback is set after this check, so a failed add has not freed the record and
    // it is freed here once.
    if (id < 0 || !orv_gui_get_widget(ctx, id)->kind_data) {
        free(wh);
        return -1;
    }
    orv_gui_custom_set_destroy(ctx, id, _wheel_destroy);
    orv_gui_custom_set_mouse(ctx, id, _wheel_mouse, wh);
    return id;
}

// Refused with 0 during a drag, so a program update cannot pull the point from under the pointer.
// The change callback is not called.
int orv_gui_colorwheel_set(ORV_GUI_CTX *ctx, int id, float x, float y)
{
    ORV_GUI_COLORWHEEL *wh = wheel_of(ctx, id);
    if (!wh || wh->dragging)
        return 0;
    onto_disc(&x, &y);
    wh->x = x, wh->y = y;
    orv_gui_mark_dirty(ctx);
    return 1;
}

int orv_gui_colorwheel_get(ORV_GUI_CTX *ctx, int id, float *x, float *y)
{
    ORV_GUI_COLORWHEEL *wh = wheel_of(ctx, id);
    if (!wh)
        return 0;
    if (x)
        *x = wh->x;
    if (y)
        *y = wh->y;
    return 1;
}

// A null colour brings back the default shading and drops the user pointer with it.
void orv_gui_colorwheel_set_colour(ORV_GUI_CTX *ctx, int id, ORV_GUI_WHEEL_COLOUR colour, void *user)
{
    ORV_GUI_COLORWHEEL *wh = wheel_of(ctx, id);
    if (!wh)
        return;
    wh->colour = colour ? colour : default_colour;
    wh->colour_user = colour ? user : NULL;
    orv_gui_mark_dirty(ctx);
}

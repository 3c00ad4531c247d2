/* Sliders: a value between a minimum and a maximum, optionally on a grid,
   shown as a handle on a track; their input arithmetic and their look. */
#include <math.h>
#include <string.h>

#include <allegro5/allegro_primitives.h>

#include "orv_gui_private.h"
#include "orv_log.h"

// Keeps a slider's value within its range and grid, turns pointer and key input into values, and
// draws the result. Changes made by the user go through snap and end in set_by_user, which calls
// on_change; the public setters store the value without calling it. handle_along turns a value
// into a position and _slider_update_from_mouse does the reverse, so the two must share the same
// radius and travel. The public calls find their record through slider_of, which gives null for an
// id that is not a slider.
static ORV_GUI_SLIDER_DATA *slider_of(ORV_GUI_CTX *ctx, int id)
{
    ORV_ASSERT(ctx, NULL);
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
    return wg && wg->kind == ORV_GUI_KIND_SLIDER ? (ORV_GUI_SLIDER_DATA *)wg->kind_data : NULL;
}

/* Grid points count from the minimum; round() sends halves away from zero. */
static double snap(const ORV_GUI_SLIDER_DATA *sd, double v)
{
    // With min 0.5 and step 2, 3.6 is 1.55 steps up, rounds to 2 and gives 4.5. A step of 0 or
    // less means no grid, just the limits.
    if (sd->step > 0) {
        double t = sd->min + round((v - sd->min) / sd->step) * sd->step;
        if (t < sd->min)
            t = sd->min;
        // The nearest grid point can fall beyond max. Over 0 to 10, step 4 turns 10 into 12, which
        // is cut back to 10; step 3 turns it into 9, which stands.
        if (t > sd->max)
            t = sd->max;
        return t;
    }
    return v < sd->min ? sd->min : fmin(sd->max, v);
}

static int add_slider(ORV_GUI_CTX *ctx, int window_id, int mode, ORV_GUI_VALUE_CB on_change, void *user, float x,
                      float y, float w, float h, double min, double max, double value, int vertical)
{
    ORV_ASSERT(ctx, -1);
    if (!orv_gui_get_window(ctx, window_id))
        return _add_widget(ctx, window_id, ORV_GUI_KIND_SLIDER, NULL, x, y, w, h);
    ORV_GUI_SLIDER_DATA *sd = NULL;
    ORV_CALLOC(sd, 1, ORV_GUI_SLIDER_DATA);
    if (sd) {
        sd->mode = mode;
        // Percent mode ignores the caller's limits. They must be set before the snap below, which
        // reads them; step is still 0 here, so the starting value is limited but not put on a
        // grid.
        sd->min = mode == ORV_GUI_SLIDER_PERCENT ? 0 : min;
        sd->max = mode == ORV_GUI_SLIDER_PERCENT ? 100 : max;
        sd->value = snap(sd, value);
        sd->vertical = vertical;
        sd->on_change = on_change;
        sd->on_change_user = user;
        sd->value_visible = 1;
    }
    return _add_widget(ctx, window_id, ORV_GUI_KIND_SLIDER, sd, x, y, w, h);
}

int orv_gui_add_slider(ORV_GUI_CTX *ctx, int window_id, int mode, ORV_GUI_VALUE_CB on_change, void *user, float x,
                       float y, float w, float h, double min, double max, double value)
{
    return add_slider(ctx, window_id, mode, on_change, user, x, y, w, h, min, max, value, 0);
}

int orv_gui_add_vslider(ORV_GUI_CTX *ctx, int window_id, int mode, ORV_GUI_VALUE_CB on_change, void *user, float x,
                        float y, float w, float h, double min, double max, double value)
{
    return add_slider(ctx, window_id, mode, on_change, user, x, y, w, h, min, max, value, 1);
}

double orv_gui_slider_get_value(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_SLIDER_DATA *sd = slider_of(ctx, id);
    return sd ? sd->value : 0.0;
}

// Does not call on_change, so a callback may set a slider without setting off another round.
void orv_gui_slider_set_value(ORV_GUI_CTX *ctx, int id, double value)
{
    ORV_GUI_SLIDER_DATA *sd = slider_of(ctx, id);
    if (sd)
        sd->value = snap(sd, value);
}

void orv_gui_slider_set_range(ORV_GUI_CTX *ctx, int id, double min, double max)
{
    ORV_GUI_SLIDER_DATA *sd = slider_of(ctx, id);
    if (!sd)
        return;
    sd->min = min, sd->max = max;
    // The old value is fitted to the new range: 80 becomes 50 when 0 to 100 shrinks to 0 to 50.
    sd->value = snap(sd, sd->value);
}

void orv_gui_slider_set_step(ORV_GUI_CTX *ctx, int id, double step)
{
    ORV_GUI_SLIDER_DATA *sd = slider_of(ctx, id);
    if (!sd)
        return;
    sd->step = step;
    if (step > 0)
        sd->value = snap(sd, sd->value);
}

void orv_gui_slider_set_key_step(ORV_GUI_CTX *ctx, int id, double step)
{
    ORV_GUI_SLIDER_DATA *sd = slider_of(ctx, id);
    if (sd)
        sd->key_step = step > 0 ? step : 0;
}

// Picks the distance of one key press: the explicit key step, else the grid step, else a twentieth
// of the range. A range of 0 to 100 with neither set moves by 5; an empty range falls back to 1.
static double key_step(const ORV_GUI_SLIDER_DATA *sd)
{
    if (sd->key_step > 0)
        return sd->key_step;
    if (sd->step > 0)
        return sd->step;
    double d = (sd->max - sd->min) / 20;
    return d > 0 ? d : 1;
}

double orv_gui_slider_get_key_step(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_SLIDER_DATA *sd = slider_of(ctx, id);
    return sd ? key_step(sd) : 0.0;
}

void orv_gui_slider_set_default(ORV_GUI_CTX *ctx, int id, double value)
{
    ORV_GUI_SLIDER_DATA *sd = slider_of(ctx, id);
    if (!sd)
        return;
    sd->default_value = value;
    // A flag of its own is needed because 0 is a valid default. The value is kept as given,
    // without snapping.
    sd->has_default = 1;
}

int orv_gui_slider_get_default(ORV_GUI_CTX *ctx, int id, double *value)
{
    ORV_GUI_SLIDER_DATA *sd = slider_of(ctx, id);
    if (!sd || !sd->has_default)
        return 0;
    if (value)
        *value = sd->default_value;
    return 1;
}

/* The format is handed to snprintf with one double: anything but a single
   floating-point conversion would read arguments that are not there. */
static int format_takes_one_double(const char *f)
{
    // "%.1f dB" passes with one conversion. "100%%" has none, "%f %f" has two, and "%d" or "%*f"
    // stop at a character outside the list, so these fail.
    int conversions = 0;
    for (const char *p = f; *p; p++) {
        if (*p != '%')
            continue;
        if (p[1] == '%') {
            p++;
            continue;
        }
        p++;
        // strchr also finds the terminating zero, so *p is tested first; without that a string
        // ending in % would be read past its end.
        while (*p && strchr("-+ #0", *p))
            p++;
        while (*p >= '0' && *p <= '9')
            p++;
        if (*p == '.')
            for (p++; *p >= '0' && *p <= '9'; p++)
                ;
        if (!*p || !strchr("fFeEgGaA", *p))
            return 0;
        conversions++;
    }
    return conversions == 1;
}

void orv_gui_slider_set_value_format(ORV_GUI_CTX *ctx, int id, const char *format)
{
    ORV_GUI_SLIDER_DATA *sd = slider_of(ctx, id);
    if (!sd)
        return;
    // The stored copy is checked, not the argument, since cutting to the field's size can split a
    // conversion. A rejected, null or empty format leaves the field empty, and format_value then
    // uses the mode's own format.
    snprintf(sd->value_format, sizeof sd->value_format, "%s", format ? format : "");
    if (!format_takes_one_double(sd->value_format))
        sd->value_format[0] = '\0';
}

void orv_gui_slider_set_value_visible(ORV_GUI_CTX *ctx, int id, int flag)
{
    ORV_GUI_SLIDER_DATA *sd = slider_of(ctx, id);
    if (sd)
        sd->value_visible = flag ? 1 : 0;
}

static float handle_radius(const ORV_GUI_WIDGET *wg, const ORV_GUI_SLIDER_DATA *sd, const ORV_GUI_STYLE *st)
{
    // Half the thickness less the edge offset: 24 thick with an offset of 2 gives 10, unless the
    // style's minimum is larger.
    float cross = sd->vertical ? wg->w : wg->h;
    return fmaxf(st->slider_handle_min_r, cross / 2 - st->slider_handle_edge_offset);
}

/* Handle centre along the track from the left (horizontal) or bottom (vertical) end. */
static float handle_along(const ORV_GUI_WIDGET *wg, const ORV_GUI_SLIDER_DATA *sd, const ORV_GUI_STYLE *st)
{
    double t = sd->max - sd->min > 0 ? (sd->value - sd->min) / (sd->max - sd->min) : 0;
    float r = handle_radius(wg, sd, st), L = sd->vertical ? wg->h : wg->w;
    // The centre stays one radius from both ends. Width 200, radius 10 and a value a quarter of
    // the way up give 180 * 0.25 + 10 = 55. A track shorter than the handle puts it in the middle.
    float travel = L - 2 * r, start = r;
    if (travel < 0)
        travel = 0, start = L / 2;
    return (float)(travel * t) + start;
}

int orv_gui_slider_handle_pos(ORV_GUI_CTX *ctx, int id, float *pos, float *radius)
{
    ORV_GUI_SLIDER_DATA *sd = slider_of(ctx, id);
    if (!sd)
        return 0;
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
    float p = handle_along(wg, sd, &ctx->style);
    // handle_along counts from the bottom on a vertical slider, so the result is turned round to
    // count from the top.
    if (pos)
        *pos = sd->vertical ? wg->h - p : p;
    if (radius)
        *radius = handle_radius(wg, sd, &ctx->style);
    return 1;
}

static void format_value(const ORV_GUI_SLIDER_DATA *sd, double v, char *buf, size_t size)
{
    const char *f = sd->value_format[0] ? sd->value_format : sd->mode == ORV_GUI_SLIDER_PERCENT ? "%.0f%%" : "%.1f";
    snprintf(buf, size, f, v);
}

float orv_gui_slider_value_width(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_SLIDER_DATA *sd = slider_of(ctx, id);
    if (!sd || !sd->value_visible)
        return 0.0f;
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
    ALLEGRO_FONT *font = wg->font ? wg->font : ctx->default_font;
    if (!font)
        return 0.0f;
    // Both ends are measured because either can be wider, as with -10 to 5. The width does not
    // depend on the present value, so it stays put while the handle moves.
    char lo[32], hi[32];
    format_value(sd, sd->min, lo, sizeof lo);
    format_value(sd, sd->max, hi, sizeof hi);
    int x, y, w1, w2, h;
    _text_dims(font, lo, &x, &y, &w1, &h);
    _text_dims(font, hi, &x, &y, &w2, &h);
    return (float)(w1 > w2 ? w1 : w2) + ctx->style.slider_value_label_offset;
}

/* Input. */

static void set_by_user(ORV_GUI_WIDGET *wg, ORV_GUI_SLIDER_DATA *sd, double v)
{
    // Dragging within one grid cell yields the same value again and must not call on_change for
    // it.
    if (v == sd->value)
        return;
    // Stored before the callback so that orv_gui_slider_get_value inside it returns the new value.
    sd->value = v;
    if (sd->on_change)
        sd->on_change(wg->id, v, sd->on_change_user);
}

void _slider_update_from_mouse(ORV_GUI_WIDGET *wg, const ORV_GUI_STYLE *st, float px, float py, float x, float y)
{
    ORV_GUI_SLIDER_DATA *sd = (ORV_GUI_SLIDER_DATA *)wg->kind_data;
    if (!sd || wg->w <= 0 || wg->h <= 0)
        return;
    float r = handle_radius(wg, sd, st);
    float track = (sd->vertical ? wg->h : wg->w) - 2 * r;
    if (track <= 0)
        return;
    // Undoes handle_along: with x 100, width 200 and radius 10, px 155 gives 45 / 180 = 0.25.
    // Vertical sliders grow upward while y grows downward, hence 1 minus.
    double t = sd->vertical ? 1 - (py - y - r) / track : (px - x - r) / track;
    t = fmin(1.0, fmax(0.0, t));
    set_by_user(wg, sd, snap(sd, sd->min + (sd->max - sd->min) * t));
}

int _slider_step(ORV_GUI_WIDGET *wg, double steps)
{
    ORV_GUI_SLIDER_DATA *sd = (ORV_GUI_SLIDER_DATA *)wg->kind_data;
    if (!sd)
        return 0;
    set_by_user(wg, sd, snap(sd, sd->value + steps * key_step(sd)));
    return 1;
}

int _slider_key(ORV_GUI_WIDGET *wg, int k)
{
    ORV_GUI_SLIDER_DATA *sd = (ORV_GUI_SLIDER_DATA *)wg->kind_data;
    if (!sd)
        return 0;
    int up = sd->vertical ? ALLEGRO_KEY_UP : ALLEGRO_KEY_RIGHT;
    int down = sd->vertical ? ALLEGRO_KEY_DOWN : ALLEGRO_KEY_LEFT;
    if (k == up || k == down)
        return _slider_step(wg, k == up ? 1 : -1);
    if (k == ALLEGRO_KEY_HOME || k == ALLEGRO_KEY_END) {
        set_by_user(wg, sd, snap(sd, k == ALLEGRO_KEY_HOME ? sd->min : sd->max));
        return 1;
    }
    return 0;
}

/* Look. */

static void draw_skin(ALLEGRO_BITMAP *bmp, float x, float y, float w, float h)
{
    _batch_bitmap(bmp, 0, 0, (float)al_get_bitmap_width(bmp), (float)al_get_bitmap_height(bmp), x, y, w, h, 0);
}

void _draw_slider(const ORV_GUI_CTX *ctx, const ORV_GUI_WIDGET *wg, ALLEGRO_FONT *font, float X, float Y)
{
    const ORV_GUI_SLIDER_DATA *sd = (const ORV_GUI_SLIDER_DATA *)wg->kind_data;
    if (!sd)
        return;
    const ORV_GUI_STYLE *st = &ctx->style;
    const ORV_GUI_THEME *th = &wg->theme;
    int state = wg->enabled ? wg->state : 0;
    float p = _device_pixel(), ts = st->slider_track_size, c = st->slider_track_corner_r;
    float w = wg->w, h = wg->h;
    float bx = sd->vertical ? X + (w - ts) / 2 : X, by = sd->vertical ? Y : Y + (h - ts) / 2;
    float bw = sd->vertical ? ts : w, bh = sd->vertical ? h : ts;
    if (sd->skin_track) {
        draw_skin(sd->skin_track, bx, by, bw, bh);
    } else {
        _batch_fill_rounded(ORVGUI_SHAPES, bx, by, bx + bw, by + bh, c, c, th->bg_normal);
        _batch_rounded(ORVGUI_SHAPES, bx, by, bx + bw, by + bh, c, c, th->border_normal,
                       fmaxf(st->slider_track_border_thickness, p));
    }
    float pos = handle_along(wg, sd, st), R = handle_radius(wg, sd, st);
    float hx = sd->vertical ? X + w / 2 : X + pos, hy = sd->vertical ? Y + h - pos : Y + h / 2;
    // The fill runs from the left or bottom end to the handle's centre; on a vertical slider it
    // starts at hy and its height pos reaches back down to Y + h.
    float fx = bx, fy = sd->vertical ? hy : by, fw = sd->vertical ? ts : pos, fh = sd->vertical ? pos : ts;
    if (sd->skin_fill)
        draw_skin(sd->skin_fill, fx, fy, fw, fh);
    else if (fw > 0 && fh > 0)
        _batch_fill_rounded(ORVGUI_SHAPES, fx, fy, fx + fw, fy + fh, c, c, th->bg_active);
    ALLEGRO_BITMAP *skin = NULL;
    if ((state & ORV_GUI_STATE_ACTIVE) && sd->skin_handle_active)
        skin = sd->skin_handle_active;
    else if ((state & ORV_GUI_STATE_HOVER) && sd->skin_handle_hover)
        skin = sd->skin_handle_hover;
    else if (sd->skin_handle)
        skin = sd->skin_handle;
    if (skin) {
        draw_skin(skin, hx - R, hy - R, 2 * R, 2 * R);
    } else {
        ALLEGRO_COLOR fill = state & 2 ? th->bg_active : state & 1 ? th->bg_hover : th->bg_normal;
        ALLEGRO_COLOR ring = state & 2 ? th->border_active : state & 1 ? th->border_hover : th->border_normal;
        // A circle is a rounded square whose corners meet: batched with the
        // track, rather than a flush and two calls for every slider.
        _batch_fill_rounded(ORVGUI_SHAPES, hx - R, hy - R, hx + R, hy + R, R, R, fill);
        _batch_rounded(ORVGUI_SHAPES, hx - R, hy - R, hx + R, hy + R, R, R, ring,
                       fmaxf(st->slider_handle_border_thickness, p));
    }
    // The label is drawn outside the widget's rectangle, below a vertical slider and to the right
    // of a horizontal one, so the layout has to leave room.
    if (!font || !sd->value_visible)
        return;
    char text[32];
    format_value(sd, sd->value, text, sizeof text);
    int tx, ty, tw, tth;
    _text_dims(font, text, &tx, &ty, &tw, &tth);
    if (sd->vertical)
        _batch_text(font, th->text_normal, X + (w - (float)tw) / 2 - (float)tx, Y + h + st->slider_value_label_offset,
                    0, text, strlen(text));
    else
        _batch_text(font, th->text_normal, X + w + st->slider_value_label_offset, Y + (h - (float)tth) / 2 - (float)ty,
                    0, text, strlen(text));
}

/* Stand-alone scrollbars and split panes: records, operations, pointer and
   key arithmetic, and their looks. */
#include <math.h>

#include "orv_gui_private.h"
#include "orv_log.h"

// Returns null both for an unknown id and for a widget of another kind. The kind test is what
// makes the casts in scrollbar_of and splitpane_of valid, so one null check in a caller covers
// both cases.
static void *record_of(ORV_GUI_CTX *ctx, int id, int kind)
{
    ORV_ASSERT(ctx, NULL);
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
    return wg && wg->kind == kind ? wg->kind_data : NULL;
}

static ORV_GUI_SCROLLBAR_DATA *scrollbar_of(ORV_GUI_CTX *ctx, int id)
{
    return (ORV_GUI_SCROLLBAR_DATA *)record_of(ctx, id, ORV_GUI_KIND_SCROLLBAR);
}

static ORV_GUI_SPLITPANE_DATA *splitpane_of(ORV_GUI_CTX *ctx, int id)
{
    return (ORV_GUI_SPLITPANE_DATA *)record_of(ctx, id, ORV_GUI_KIND_SPLITPANE);
}

// The furthest position the bar can reach. Content that fits its view gives 0, not a negative
// range: content 100 in a view of 300 leaves nothing to scroll.
static double range_of(const ORV_GUI_SCROLLBAR_DATA *sb)
{
    return fmax(0.0, sb->content_size - sb->view_size);
}

// Keeps a position within 0 and the range: with content 500 and view 200, a request for 400
// becomes 300.
static double clamp_pos(const ORV_GUI_SCROLLBAR_DATA *sb, double pos)
{
    return pos < 0 ? 0 : fmin(pos, range_of(sb));
}

int orv_gui_add_scrollbar(ORV_GUI_CTX *ctx, int window_id, int orientation, int shape, ORV_GUI_VALUE_CB on_change,
                          void *user, float x, float y, float w, float h, double content_size, double view_size)
{
    ORV_ASSERT(ctx, -1);
    // An unknown window goes to _add_widget before a record is allocated, so that call alone
    // decides the result and there is nothing to free here.
    if (!orv_gui_get_window(ctx, window_id))
        return _add_widget(ctx, window_id, ORV_GUI_KIND_SCROLLBAR, NULL, x, y, w, h);
    ORV_GUI_SCROLLBAR_DATA *sb = NULL;
    ORV_CALLOC(sb, 1, ORV_GUI_SCROLLBAR_DATA);
    if (sb) {
        // The orientation is stored as given. The code below compares it with 1, so any other
        // value makes a horizontal bar.
        sb->vertical = orientation;
        sb->shape = shape;
        // Sizes that are not above zero become 1, because the pointer arithmetic divides by the
        // content size.
        sb->content_size = content_size > 0 ? content_size : 1;
        sb->view_size = view_size > 0 ? view_size : 1;
        sb->on_change = on_change;
        sb->on_change_user = user;
    }
    return _add_widget(ctx, window_id, ORV_GUI_KIND_SCROLLBAR, sb, x, y, w, h);
}

double orv_gui_scrollbar_get_pos(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_SCROLLBAR_DATA *sb = scrollbar_of(ctx, id);
    return sb ? sb->pos : 0.0;
}

// Moves the bar without calling on_change; only pointer, wheel and key moves report.
void orv_gui_scrollbar_set_pos(ORV_GUI_CTX *ctx, int id, double pos)
{
    ORV_GUI_SCROLLBAR_DATA *sb = scrollbar_of(ctx, id);
    if (sb)
        sb->pos = clamp_pos(sb, pos);
}

// A step of 0 stands for the default, which makes _scrollbar_wheel move by a twentieth of the
// range.
void orv_gui_scrollbar_set_wheel_step(ORV_GUI_CTX *ctx, int id, double step)
{
    ORV_GUI_SCROLLBAR_DATA *sb = scrollbar_of(ctx, id);
    if (sb)
        sb->wheel_step = step > 0 ? step : 0;
}

void orv_gui_scrollbar_set_sizes(ORV_GUI_CTX *ctx, int id, double content_size, double view_size)
{
    ORV_GUI_SCROLLBAR_DATA *sb = scrollbar_of(ctx, id);
    if (!sb)
        return;
    sb->content_size = content_size > 0 ? content_size : 1;
    sb->view_size = view_size > 0 ? view_size : 1;
    // The range may have shrunk below the old position. At 300 with content 500 and view 200, a
    // new content size of 400 pulls the position back to 200, without calling on_change.
    sb->pos = clamp_pos(sb, sb->pos);
}

int orv_gui_add_splitpane(ORV_GUI_CTX *ctx, int window_id, int orientation, ORV_GUI_RATIO_CB on_change, void *user,
                          float x, float y, float w, float h, float ratio)
{
    ORV_ASSERT(ctx, -1);
    if (!orv_gui_get_window(ctx, window_id))
        return _add_widget(ctx, window_id, ORV_GUI_KIND_SPLITPANE, NULL, x, y, w, h);
    ORV_GUI_SPLITPANE_DATA *sd = NULL;
    ORV_CALLOC(sd, 1, ORV_GUI_SPLITPANE_DATA);
    if (sd) {
        // When set, the panes lie one above the other and the ratio runs along the height;
        // otherwise they lie side by side and it runs along the width.
        sd->vertical = orientation == 1;
        // The limits must be in place before the ratio, which is clamped against them: a requested
        // 0 starts at 0.05.
        sd->min_ratio = 0.05f;
        sd->max_ratio = 0.95f;
        sd->ratio = fminf(sd->max_ratio, fmaxf(sd->min_ratio, ratio));
        sd->band = 6;
        sd->on_change = on_change;
        sd->on_change_user = user;
    }
    return _add_widget(ctx, window_id, ORV_GUI_KIND_SPLITPANE, sd, x, y, w, h);
}

float orv_gui_splitpane_get_ratio(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_SPLITPANE_DATA *sd = splitpane_of(ctx, id);
    return sd ? sd->ratio : 0.5f;
}

static float clamp_ratio(const ORV_GUI_SPLITPANE_DATA *sd, float r)
{
    if (r < sd->min_ratio)
        r = sd->min_ratio;
    if (r > sd->max_ratio)
        r = sd->max_ratio;
    return r;
}

void orv_gui_splitpane_set_ratio(ORV_GUI_CTX *ctx, int id, float ratio)
{
    ORV_GUI_SPLITPANE_DATA *sd = splitpane_of(ctx, id);
    if (sd)
        sd->ratio = clamp_ratio(sd, ratio);
}

// Changing the limits can move the split line, but it does not call on_change.
void orv_gui_splitpane_set_limits(ORV_GUI_CTX *ctx, int id, float lowest, float highest)
{
    ORV_GUI_SPLITPANE_DATA *sd = splitpane_of(ctx, id);
    if (!sd)
        return;
    float a = lowest < 0 ? 0 : lowest, b = highest > 1 ? 1 : highest;
    sd->max_ratio = b;
    // Limits given the wrong way round collapse onto the upper one, so the lowest never exceeds
    // the highest: 0.8 and 0.3 give 0.3 for both.
    sd->min_ratio = fminf(a, b);
    sd->ratio = clamp_ratio(sd, sd->ratio);
}

// The grab reach on each side of the split line, not the drawn thickness: a band of 6 gives 12. It
// must stay in step with _splitpane_on_band.
float orv_gui_splitpane_band(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_SPLITPANE_DATA *sd = splitpane_of(ctx, id);
    return sd ? 2 * sd->band : 0.0f;
}

void orv_gui_splitpane_set_band(ORV_GUI_CTX *ctx, int id, float band)
{
    ORV_GUI_SPLITPANE_DATA *sd = splitpane_of(ctx, id);
    if (sd)
        sd->band = band >= 1 ? band : 1;
}

// Tests only the distance across the split line, so the caller must check that the point lies
// inside the widget. With x 10, width 400, ratio 0.25 and band 6 the line is at 110, and px from
// 98 to 122 hits.
int _splitpane_on_band(const ORV_GUI_WIDGET *wg, float px, float py, float x, float y)
{
    const ORV_GUI_SPLITPANE_DATA *sd = (const ORV_GUI_SPLITPANE_DATA *)wg->kind_data;
    if (!sd)
        return 0;
    float line = sd->vertical ? y + wg->h * sd->ratio : x + wg->w * sd->ratio;
    return fabsf((sd->vertical ? py : px) - line) <= 2 * sd->band;
}

static int window_hit(const ORV_GUI_WINDOW *win, float x, float y)
{
    // A minimised window takes hits only over its title bar height.
    float h = win->state & ORV_GUI_WIN_MINIMISED ? _window_title_h(win) : win->h;
    return x >= win->x && x <= win->x + win->w && y >= win->y && y <= win->y + h;
}

// Gives the id of the split pane whose line can be grabbed at the point, or -1. Later entries
// override earlier ones among both windows and widgets, which takes the lists to run from back to
// front.
int orv_gui_splitpane_at(ORV_GUI_CTX *ctx, float px, float py)
{
    ORV_ASSERT(ctx, -1);
    int result = -1;
    list_foreach(n, ctx->windows)
    {
        ORV_GUI_WINDOW *win = (ORV_GUI_WINDOW *)n->ptr;
        if (!(win->state & ORV_GUI_WIN_OPEN) || win->native_display != ctx->drawing_display ||
            !window_hit(win, px, py))
            continue;
        // A window under the point covers the ones before it, so a split line found in an earlier
        // window no longer counts.
        result = -1;
        list_foreach(w, win->widgets)
        {
            ORV_GUI_WIDGET *wg = (ORV_GUI_WIDGET *)w->ptr;
            float x, y;
            _widget_canvas_origin(win, wg, &x, &y);
            // Hidden and disabled widgets are passed over entirely: they are not hit, and they do
            // not cover a split line beneath them.
            if (!wg->visible || !wg->enabled || px < x || px > x + wg->w || py < y || py > y + wg->h)
                continue;
            // Another kind of widget on top hides the line. A later split pane hit away from its
            // own line leaves the earlier result standing, so the line of an overlapping pane can
            // still be grabbed.
            if (wg->kind != ORV_GUI_KIND_SPLITPANE)
                result = -1;
            else if (_splitpane_on_band(wg, px, py, x, y))
                result = wg->id;
        }
    }
    return result;
}

// Puts the line directly at the pointer, within the limits, with no allowance for where on the
// band it was gripped. On a width of 400, a pointer 100 from the left gives 0.25.
void _splitpane_drag(ORV_GUI_WIDGET *wg, float px, float py, float x, float y)
{
    ORV_GUI_SPLITPANE_DATA *sd = (ORV_GUI_SPLITPANE_DATA *)wg->kind_data;
    float size = sd ? (sd->vertical ? wg->h : wg->w) : 0;
    // A missing record also counts as size 0, so this one test prevents both a null access and a
    // division by zero.
    if (size <= 0)
        return;
    sd->ratio = clamp_ratio(sd, ((sd->vertical ? py - y : px - x)) / size);
    // Called on each drag step, even when the limits held the ratio where it was.
    if (sd->on_change)
        sd->on_change(wg->id, sd->ratio, sd->on_change_user);
}

/* Input arithmetic. */

int _scrollbar_calc_scroll_int(int visible, int total, float p, float start, float track, float min_thumb)
{
    int range = total - visible;
    if (range < 1)
        return 0;
    // The thumb's centre, not its top, follows the pointer. With 10 of 110 rows visible, a track
    // of 200 and a smallest thumb of 20, the thumb is 20 long; a pointer 100 into the track gives
    // (100 - 10) / 180 = 0.5, hence row 50 of a range of 100.
    float thumb = fmaxf(min_thumb, track * fminf(1.0f, (float)visible / (float)total));
    // A thumb that fills the track has no travel, and the division below would be by zero or less.
    if (track - thumb <= 0)
        return 0;
    float t = fminf(1.0f, fmaxf(0.0f, (p - start - thumb / 2) / (track - thumb)));
    int first = (int)(t * (float)range + 0.5f);
    return first < 0 ? 0 : first > range ? range : first;
}

// The common end of pointer, wheel and key moves; callers pass a position already within the
// range. The new position is stored before the callback runs, so reading it back from there gives
// the new value. With always set, an unchanged position is reported too.
static void moved_by_user(ORV_GUI_WIDGET *wg, ORV_GUI_SCROLLBAR_DATA *sb, double pos, int always)
{
    if (pos == sb->pos && !always)
        return;
    sb->pos = pos;
    if (sb->on_change)
        sb->on_change(wg->id, pos, sb->on_change_user);
}

void _scrollbar_update_from_mouse(ORV_GUI_WIDGET *wg, float px, float py, float x, float y, float min_thumb)
{
    ORV_GUI_SCROLLBAR_DATA *sb = (ORV_GUI_SCROLLBAR_DATA *)wg->kind_data;
    if (!sb)
        return;
    int v = sb->vertical == 1;
    double track = v ? wg->h : wg->w;
    // The drawing derives its thumb the same way from the style's smallest length, so min_thumb
    // has to match that for the thumb to sit under the pointer. With track 200, content 1000 and
    // view 250 the thumb is 50, and a pointer 100 along gives 75 / 150 of the range 750, which is
    // 375.
    double thumb = fmax(min_thumb, track * fmin(1.0, sb->view_size / sb->content_size));
    if (track - thumb <= 0)
        return;
    double t = ((v ? py - y : px - x) - thumb / 2) / (track - thumb);
    t = fmin(1.0, fmax(0.0, t));
    moved_by_user(wg, sb, t * range_of(sb), 1);
}

// Positive notches move towards the start. Answers 0 when there is nothing to scroll, and 1
// otherwise, even when the bar already stands at its end.
int _scrollbar_wheel(ORV_GUI_WIDGET *wg, int notches)
{
    ORV_GUI_SCROLLBAR_DATA *sb = (ORV_GUI_SCROLLBAR_DATA *)wg->kind_data;
    double range = sb ? sb->content_size - sb->view_size : 0;
    if (range <= 0)
        return 0;
    double step = sb->wheel_step > 0 ? sb->wheel_step : range / 20;
    if (step <= 0)
        step = 1;
    moved_by_user(wg, sb, fmin(range, fmax(0.0, sb->pos - notches * step)), 1);
    return 1;
}

// Arrow keys across the bar's direction are not taken. The step is a twentieth of the range
// whatever wheel step is set. A key that cannot move the bar further is still taken, but on_change
// stays silent.
int _scrollbar_key(ORV_GUI_WIDGET *wg, int k)
{
    ORV_GUI_SCROLLBAR_DATA *sb = (ORV_GUI_SCROLLBAR_DATA *)wg->kind_data;
    double range = sb ? sb->content_size - sb->view_size : 0;
    if (range <= 0)
        return 0;
    double step = range / 20 > 0 ? range / 20 : 1, pos;
    int v = sb->vertical == 1;
    if (k == (v ? ALLEGRO_KEY_UP : ALLEGRO_KEY_LEFT))
        pos = sb->pos - step;
    else if (k == (v ? ALLEGRO_KEY_DOWN : ALLEGRO_KEY_RIGHT))
        pos = sb->pos + step;
    else if (k == ALLEGRO_KEY_HOME)
        pos = 0;
    else if (k == ALLEGRO_KEY_END)
        pos = range;
    else
        return 0;
    moved_by_user(wg, sb, fmin(range, fmax(0.0, pos)), 0);
    return 1;
}

/* Looks. */

static void draw_skin(ALLEGRO_BITMAP *bmp, float x, float y, float w, float h)
{
    _batch_bitmap(bmp, 0, 0, (float)al_get_bitmap_width(bmp), (float)al_get_bitmap_height(bmp), x, y, w, h, 0);
}

void _draw_scrollbar_widget(const ORV_GUI_CTX *ctx, const ORV_GUI_WIDGET *wg, float X, float Y)
{
    const ORV_GUI_SCROLLBAR_DATA *sb = (const ORV_GUI_SCROLLBAR_DATA *)wg->kind_data;
    if (!sb)
        return;
    const ORV_GUI_STYLE *st = &ctx->style;
    // The values are matched by position, so their order must follow the fields of
    // ORV_GUI_SCROLLBAR_LOOK.
    ORV_GUI_SCROLLBAR_LOOK look = {st->scrollbar_track_color, st->scrollbar_thumb_color, st->scrollbar_thumb_padding,
                                   st->scrollbar_thumb_corner_r, al_map_rgba(0, 0, 0, 0), 0.0f, 0, 0.0f};
    // Shape mode 1 rounds the thumb of every bar and mode 0 squares it; with other modes the bar's
    // own shape decides.
    if (!(st->shape_mode == 1 || (st->shape_mode != 0 && sb->shape == 1)))
        look.thumb_corner_r = 0;
    // A disabled bar is drawn without hover or pressed looks, whatever its state still holds.
    int v = sb->vertical == 1, state = wg->enabled ? wg->state : 0;
    float L = v ? wg->h : wg->w;
    float len = sb->content_size > 0 ? (float)fmin(1.0, sb->view_size / sb->content_size) * L : L;
    len = fmaxf(len, st->scrollbar_thumb_min);
    double range = range_of(sb);
    // The inverse of the pointer mapping: length 200, thumb 50 and position 375 of 750 give an
    // offset of 75, so the thumb's centre is at 100.
    float off = range > 0 ? (float)((L - len) * sb->pos / range) : 0;
    if (sb->skin_track) {
        draw_skin(sb->skin_track, X, Y, wg->w, wg->h);
    } else {
        _batch_fill_rect(ORVGUI_SHAPES, X, Y, X + wg->w, Y + wg->h, look.track_color);
        float t = fmaxf(1.0f, _device_pixel());
        if (v)
            _batch_line(ORVGUI_SHAPES, X, Y, X, Y + wg->h, wg->theme.border_normal, t);
        else
            _batch_line(ORVGUI_SHAPES, X, Y, X + wg->w, Y, wg->theme.border_normal, t);
    }
    // The padding narrows the thumb only across the bar; its length and travel are left as
    // computed.
    float pad = look.thumb_padding;
    float tx = v ? X + pad : X + off, ty = v ? Y + off : Y + pad;
    float tw = v ? wg->w - 2 * pad : len, th = v ? len : wg->h - 2 * pad;
    ALLEGRO_BITMAP *skin = NULL;
    // A missing pressed picture falls back to the hover one if the pointer state allows, then to
    // the plain one, and without that to the themed thumb. The track picture is chosen
    // independently.
    if ((state & ORV_GUI_STATE_ACTIVE) && sb->skin_thumb_active)
        skin = sb->skin_thumb_active;
    else if ((state & ORV_GUI_STATE_HOVER) && sb->skin_thumb_hover)
        skin = sb->skin_thumb_hover;
    else
        skin = sb->skin_thumb;
    if (skin)
        draw_skin(skin, tx, ty, tw, th);
    else
        _draw_scrollbar_thumb(state, &look, &wg->theme, tx, ty, tw, th);
}

void _draw_splitpane(const ORV_GUI_WIDGET *wg, float X, float Y)
{
    const ORV_GUI_SPLITPANE_DATA *sd = (const ORV_GUI_SPLITPANE_DATA *)wg->kind_data;
    if (!sd)
        return;
    const ORV_GUI_THEME *th = &wg->theme;
    float b = sd->band;
    ALLEGRO_COLOR grip = wg->state & (ORV_GUI_STATE_HOVER | ORV_GUI_STATE_ACTIVE) ? th->border_active : th->border_normal;
    if (sd->vertical) {
        // The band is centred on the split line, so it covers half its thickness on each side,
        // much less than the grab reach.
        float y = Y + sd->ratio * wg->h - b / 2, cx = X + wg->w / 2;
        _batch_fill_rect(ORVGUI_SHAPES, X, y, X + wg->w, y + b, th->bg_normal);
        // The grip goes to the marks layer, which is drawn after the shapes, so the band's fill
        // cannot cover it.
        _batch_line(ORVGUI_MARKS, cx - 1.5f * b, y + b / 2, cx + 1.5f * b, y + b / 2, grip, 2);
    } else {
        float x = X + sd->ratio * wg->w - b / 2, cy = Y + wg->h / 2;
        _batch_fill_rect(ORVGUI_SHAPES, x, Y, x + b, Y + wg->h, th->bg_normal);
        _batch_line(ORVGUI_MARKS, x + b / 2, cy - 1.5f * b, x + b / 2, cy + 1.5f * b, grip, 2);
    }
}

/* The scrollbars of list-like widgets: one family, measured in rows or in
   pixels. `flags` adds the dragged look while the widget is captured. */
static void draw_family_bar(int vertical, int flags, float total, float visible, float first, ORV_GUI_SCROLL_HIT *hit,
                            const ORV_GUI_STYLE *st, const ORV_GUI_THEME *th, float x, float y, float w, float h)
{
    ORV_GUI_SCROLLBAR_LOOK look = {st->scrollbar_track_color, st->scrollbar_thumb_color, st->scrollbar_thumb_padding,
                                   st->scrollbar_thumb_corner_r, al_map_rgba(0, 0, 0, 0), 0.0f, 0, 0.0f};
    float L = vertical ? h : w;
    float len = total > 0 ? fminf(1.0f, visible / total) * L : L;
    // Capped at the track, so a short bar never gets a thumb longer than itself: a track of 12
    // with a smallest thumb of 20 gives 12 and no travel.
    len = fminf(L, fmaxf(len, st->scrollbar_thumb_min));
    float range = fmaxf(0.0f, total - visible);
    // With 10 of 40 rows visible, a track of 200 and first row 15, the thumb is 50 long and starts
    // at 150 * 15 / 30 = 75.
    float off = range > 0 ? (L - len) * first / range : 0;
    _draw_scrollbar_body(vertical, flags, hit, &look, th, x, y, w, h, off, len);
}

void _draw_rows_scrollbar(int total, int visible, int first, ORV_GUI_SCROLL_HIT *hit, const ORV_GUI_STYLE *st,
                          const ORV_GUI_THEME *th, float x, float y, float w, float h, int flags)
{
    float sb = st->scrollbar_size;
    draw_family_bar(1, flags, (float)total, (float)visible, (float)first, hit, st, th, x + w - sb, y, sb, h);
}

void _draw_cols_scrollbar(ORV_GUI_SCROLL_HIT *hit, const ORV_GUI_STYLE *st, const ORV_GUI_THEME *th, float x, float y,
                          float w, float content_w, float offset, int flags)
{
    // The width serves twice, as the length of the bar and as the visible part of the content, so
    // both must be in the same units as content_w and offset.
    draw_family_bar(0, flags, content_w, w, offset, hit, st, th, x, y, w, st->scrollbar_size);
}

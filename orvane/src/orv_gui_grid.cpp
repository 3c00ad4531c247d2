/* The cell grid. Only the rows in view reach draw_cell, and visible_range
   names just those cells, since the browser asks for thumbnails by it. */
#include "orv_gui_grid.h"

#include <math.h>
#include <stdlib.h>

#include "orv_gui_private.h"
#include "orv_log.h"

// Lays out equal cells in rows and reaches its state through a custom widget's id, with the scroll
// offset shared between drawing, hit testing and a companion scrollbar. Changes of rectangle, cell
// size or count go through _grid_place, which decides whether the bar is needed, sets inner_w and
// clamps the scroll. Wheel, scroll calls and bar drags clamp the same offset, and the first two
// push it back to the bar. Drawing and index_under derive rows and columns from the same helpers,
// so a click lands on the cell drawn there.
static void _grid_draw(ORV_GUI_WIDGET *widget, ALLEGRO_FONT *font, void *user, float x, float y);
static int _grid_mouse(int widget_id, ORV_GUI_MOUSE_EVENT *event, void *user);

// Runs as the widget's destroy callback, since the widget owns the grid once it has been added.
static void _grid_destroy(void *user)
{
    free(user);
}

// Turns a widget id into its grid. The draw callback serves as the type tag: another custom
// widget's draw_user is some other type, so the cast is made only when on_draw is _grid_draw.
static ORV_GUI_GRID *grid_of(ORV_GUI_CTX *ctx, int id)
{
    if (!ctx)
        return NULL;
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
    if (!wg || wg->kind != ORV_GUI_KIND_CUSTOM || !wg->kind_data)
        return NULL;
    ORV_GUI_CUSTOM_DATA *cd = (ORV_GUI_CUSTOM_DATA *)wg->kind_data;
    return cd->on_draw == _grid_draw ? (ORV_GUI_GRID *)cd->draw_user : NULL;
}

static size_t columns_for(const ORV_GUI_GRID *g, float width)
{
    float n = floorf((width + g->gap) / (g->cell_w + g->gap));
    // At least one column even when the width is too small for a cell, because callers divide by
    // the result.
    return n < 1 ? 1 : (size_t)n;
}

static float pitch(const ORV_GUI_GRID *g)
{
    return g->cell_h + g->gap;
}

// Rounds up so a part-filled last row counts: 10 cells in 4 columns give (10 + 3) / 4 = 3 rows,
// and no cells give 0.
static size_t rows_for(const ORV_GUI_GRID *g, size_t cols)
{
    return (g->count + cols - 1) / cols;
}

// Each row brings the gap above it and one more gap closes the bottom. With 64 high cells and a
// gap of 4, 3 rows take 3 * 68 + 4 = 208.
static float content_h(const ORV_GUI_GRID *g, size_t cols)
{
    return (float)rows_for(g, cols) * pitch(g) + g->gap;
}

// Depends on inner_w, so inner_w must be up to date before any clamping. Content of 208 in a view
// 100 high scrolls to 108 at most.
static float max_scroll(const ORV_GUI_GRID *g)
{
    float m = content_h(g, columns_for(g, g->inner_w)) - g->h;
    return m > 0 ? m : 0;
}

static float clamp_scroll(const ORV_GUI_GRID *g, float s)
{
    float m = max_scroll(g);
    return s < 0 ? 0 : s > m ? m : s;
}

/* Moves the scrollbar to the grid's scroll without hearing it back. */
static void bar_follow(ORV_GUI_GRID *g)
{
    if (!g->bar_showing)
        return;
    // While this is set, _grid_on_bar ignores calls, so a position sent to the bar does not come
    // back as if the user had dragged it.
    g->bar_updating = 1;
    orv_gui_scrollbar_set_sizes(g->ctx, g->bar_id, content_h(g, columns_for(g, g->inner_w)), g->h);
    orv_gui_scrollbar_set_pos(g->ctx, g->bar_id, g->scroll);
    g->bar_updating = 0;
}

static void _grid_place(ORV_GUI_GRID *g)
{
    // Tested at full width, as if there were no bar. Taking the bar's width away can only keep or
    // reduce the columns, so the rows still overflow and the answer holds. The half unit of slack
    // keeps rounding from showing a bar.
    int needed = g->count > 0 && content_h(g, columns_for(g, g->w)) > g->h + 0.5f;
    g->inner_w = needed ? fmaxf(1, g->w - g->bar_w) : g->w;
    orv_gui_widget_set_rect(g->ctx, g->widget_id, g->x, g->y, g->inner_w, g->h);
    orv_gui_widget_set_rect(g->ctx, g->bar_id, g->x + g->inner_w, g->y, fmaxf(1, g->bar_w), g->h);
    if (needed) {
        orv_gui_set_widget_visible(g->ctx, g->bar_id, g->visible);
        // Must be set before bar_follow below, which does nothing while the bar is not showing.
        g->bar_showing = 1;
    } else {
        orv_gui_set_widget_visible(g->ctx, g->bar_id, 0);
        g->bar_showing = 0;
        g->scroll = 0;
    }
    g->scroll = clamp_scroll(g, g->scroll);
    bar_follow(g);
    orv_gui_mark_dirty(g->ctx);
}

static void _grid_on_bar(int widget_id, double value, void *user)
{
    (void)widget_id;
    ORV_GUI_GRID *g = (ORV_GUI_GRID *)user;
    if (g->bar_updating)
        return;
    g->scroll = clamp_scroll(g, (float)value);
    orv_gui_mark_dirty(g->ctx);
}

int orv_gui_grid_new(ORV_GUI_CTX *ctx, int window_id, const ORV_GUI_GRID_CALLBACKS *callbacks, void *user)
{
    ORV_ASSERT(ctx, -1);
    ORV_ASSERT(callbacks, -1);
    if (!callbacks->draw_cell) {
        orv_log(LOG_ERR, "grid: draw_cell is required");
        return -1;
    }
    ORV_GUI_GRID *g = NULL;
    // Zeroed memory gives the starting count, scroll and bar flags.
    ORV_CALLOC(g, 1, ORV_GUI_GRID);
    if (!g)
        return -1;
    g->ctx = ctx;
    g->callbacks = *callbacks;
    g->user = user;
    g->cell_w = g->cell_h = 64;
    g->gap = 4;
    g->w = g->h = g->inner_w = 16;
    g->bar_w = 12;
    g->visible = 1;
    g->bar_id = -1;
    int id = orv_gui_add_custom(ctx, window_id, _grid_draw, g, 0, 0, 16, 16);
    if (id < 0) {
        // No widget took the grid, so it is freed here.
        free(g);
        return -1;
    }
    orv_gui_custom_set_destroy(ctx, id, _grid_destroy);
    orv_gui_custom_set_mouse(ctx, id, _grid_mouse, g);
    g->widget_id = id;
    g->bar_id = orv_gui_add_scrollbar(ctx, window_id, 1, 0, _grid_on_bar, g, 0, 0, 16, 16, 1, 1);
    if (g->bar_id < 0) {
        orv_log(LOG_ERR, "grid: cannot create its scrollbar");
        // The widget already owns the grid and will release it, so it is hidden rather than freed
        // here.
        orv_gui_set_widget_visible(ctx, id, 0);
        return -1;
    }
    orv_gui_set_widget_visible(ctx, g->bar_id, 0);
    return id;
}

void orv_gui_grid_set_rect(ORV_GUI_CTX *ctx, int id, float x, float y, float w, float h, float bar_w)
{
    ORV_GUI_GRID *g = grid_of(ctx, id);
    if (!g)
        return;
    g->x = x, g->y = y;
    g->w = fmaxf(1, w), g->h = fmaxf(1, h);
    g->bar_w = fmaxf(0, bar_w);
    _grid_place(g);
}

void orv_gui_grid_set_cell_size(ORV_GUI_CTX *ctx, int id, float cell_w, float cell_h, float gap)
{
    ORV_GUI_GRID *g = grid_of(ctx, id);
    // Written as negated comparisons so that NaN is refused along with zero and negative sizes.
    if (!g || !(cell_w > 0) || !(cell_h > 0))
        return;
    g->cell_w = cell_w, g->cell_h = cell_h;
    g->gap = fmaxf(0, gap);
    _grid_place(g);
}

void orv_gui_grid_set_count(ORV_GUI_CTX *ctx, int id, size_t count)
{
    ORV_GUI_GRID *g = grid_of(ctx, id);
    if (!g)
        return;
    g->count = count;
    _grid_place(g);
}

void orv_gui_grid_set_visible(ORV_GUI_CTX *ctx, int id, int flag)
{
    ORV_GUI_GRID *g = grid_of(ctx, id);
    if (!g)
        return;
    g->visible = flag ? 1 : 0;
    orv_gui_set_widget_visible(ctx, g->widget_id, g->visible);
    // The bar needs both the grid visible and rows that overflow; _grid_place applies the same
    // rule.
    orv_gui_set_widget_visible(ctx, g->bar_id, g->visible && g->bar_showing);
    orv_gui_mark_dirty(ctx);
}

int orv_gui_grid_columns(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_GRID *g = grid_of(ctx, id);
    return g ? (int)columns_for(g, g->inner_w) : 0;
}

float orv_gui_grid_get_scroll(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_GRID *g = grid_of(ctx, id);
    return g ? g->scroll : 0;
}

void orv_gui_grid_set_scroll(ORV_GUI_CTX *ctx, int id, float offset)
{
    ORV_GUI_GRID *g = grid_of(ctx, id);
    if (!g)
        return;
    g->scroll = clamp_scroll(g, offset);
    bar_follow(g);
    orv_gui_mark_dirty(ctx);
}

// Scrolls as little as needed to show the cell's row, and not at all if it is in view. In 4
// columns with a pitch of 68, cell 9 is in row 2, from 140 to 208 with its gap; a view 100 high at
// scroll 0 moves to 108.
void orv_gui_grid_scroll_to(ORV_GUI_CTX *ctx, int id, size_t index)
{
    ORV_GUI_GRID *g = grid_of(ctx, id);
    if (!g || index >= g->count)
        return;
    size_t r = index / columns_for(g, g->inner_w);
    // The first row scrolls right to 0 so that the gap above it shows too.
    float top = r == 0 ? 0 : (float)r * pitch(g) + g->gap;
    float bottom = (float)(r + 1) * pitch(g) + g->gap;
    if (top < g->scroll)
        g->scroll = top;
    else if (bottom > g->scroll + g->h)
        g->scroll = bottom - g->h;
    g->scroll = clamp_scroll(g, g->scroll);
    bar_follow(g);
    orv_gui_mark_dirty(ctx);
}

/* The cell under a point relative to the widget; a gap belongs to the cell before it. */
static size_t index_under(const ORV_GUI_GRID *g, float px, float py)
{
    size_t cols = columns_for(g, g->inner_w);
    float c = floorf((px - g->gap) / (g->cell_w + g->gap));
    c = c < 0 ? 0 : c > (float)(cols - 1) ? (float)(cols - 1) : c;
    float r = floorf((py - g->gap + g->scroll) / pitch(g));
    if (r < 0)
        r = 0;
    // May be past the last cell, in the empty part of the last row or below it, so callers compare
    // it with count. With 4 columns, 64 by 64 cells, a gap of 4 and scroll 108, the point (80, 40)
    // gives column 1, row 2, index 9.
    return (size_t)r * cols + (size_t)c;
}

int orv_gui_grid_index_at(ORV_GUI_CTX *ctx, int id, float x, float y, size_t *index)
{
    ORV_ASSERT(index, 0);
    ORV_GUI_GRID *g = grid_of(ctx, id);
    float wx, wy, ww, wh;
    if (!g || !g->visible || !g->count || !orv_gui_widget_screen_rect(ctx, id, &wx, &wy, &ww, &wh))
        return 0;
    // Right and bottom edges are exclusive.
    if (x < wx || x >= wx + ww || y < wy || y >= wy + wh)
        return 0;
    size_t i = index_under(g, x - wx, y - wy);
    if (i >= g->count)
        return 0;
    *index = i;
    return 1;
}

// Fills the rectangle in screen coordinates even for a cell scrolled out of view; the result tells
// whether any of its height is in view. Unwanted outputs may be null.
int orv_gui_grid_cell_rect(ORV_GUI_CTX *ctx, int id, size_t index, float *x, float *y, float *w, float *h)
{
    ORV_GUI_GRID *g = grid_of(ctx, id);
    float wx, wy;
    if (!g || index >= g->count || !orv_gui_widget_screen_rect(ctx, id, &wx, &wy, NULL, NULL))
        return 0;
    size_t cols = columns_for(g, g->inner_w);
    float cx = wx + g->gap + (float)(index % cols) * (g->cell_w + g->gap);
    float cy = wy + g->gap + (float)(index / cols) * pitch(g) - g->scroll;
    if (x)
        *x = cx;
    if (y)
        *y = cy;
    if (w)
        *w = g->cell_w;
    if (h)
        *h = g->cell_h;
    return cy + g->cell_h > wy && cy < wy + g->h;
}

int orv_gui_grid_scrollbar(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_GRID *g = grid_of(ctx, id);
    return g ? g->bar_id : -1;
}

int orv_gui_grid_scrollbar_showing(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_GRID *g = grid_of(ctx, id);
    return g ? g->bar_showing : 0;
}

static void _grid_draw(ORV_GUI_WIDGET *widget, ALLEGRO_FONT *font, void *user, float x, float y)
{
    (void)font;
    ORV_GUI_GRID *g = (ORV_GUI_GRID *)user;
    float w = widget->w, h = widget->h;
    if (g->callbacks.background)
        g->callbacks.background(g->widget_id, g->user, x, y, w, h);
    if (!g->count || !g->callbacks.draw_cell)
        return;
    size_t cols = columns_for(g, w), rows = rows_for(g, cols);
    float p = pitch(g);
    // The row at the top edge of the view. With a pitch of 68, scroll 108 gives (108 - 4) / 68 =
    // 1.
    size_t first = g->scroll > g->gap ? (size_t)((g->scroll - g->gap) / p) : 0;
    // One row extra, since a row cut off at the top leaves room for another at the bottom. The
    // clamp cannot wrap, as a count above zero gives at least one row.
    size_t last = first + (size_t)(h / p) + 1;
    if (last > rows - 1)
        last = rows - 1;
    // Flushed before the clip changes and again before it is restored, so that pending drawing is
    // done under the clip it was meant for.
    _orvgui_flush();
    int cx, cy, cw, ch;
    al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
    _set_clipping_rect_transformed((int)floorf(x), (int)floorf(y), (int)ceilf(w), (int)ceilf(h));
    int nx, ny, nw, nh;
    al_get_clipping_rectangle(&nx, &ny, &nw, &nh);
    if (nw > 0 && nh > 0 && first <= last) {
        for (size_t r = first; r <= last; r++) {
            float top = y + g->gap + (float)r * p - g->scroll;
            for (size_t c = 0; c < cols; c++) {
                size_t i = r * cols + c;
                if (i >= g->count)
                    break;
                g->callbacks.draw_cell(g->widget_id, i, g->user, x + g->gap + (float)c * (g->cell_w + g->gap), top,
                                       g->cell_w, g->cell_h);
            }
        }
        _orvgui_flush();
    }
    // Restored before the early return below, or later widgets would be drawn with the grid's
    // clip.
    al_set_clipping_rectangle(cx, cy, cw, ch);
    if (nw <= 0 || nh <= 0)
        return;
    if (g->callbacks.visible_range) {
        size_t end = cols * (last + 2);
        g->callbacks.visible_range(g->widget_id, first * cols, end < g->count ? end : g->count, g->user);
    }
}

static int _grid_mouse(int widget_id, ORV_GUI_MOUSE_EVENT *ev, void *user)
{
    ORV_GUI_GRID *g = (ORV_GUI_GRID *)user;
    if (ev->type == 1 && (ev->button == 1 || ev->button == 2)) {
        size_t i = index_under(g, ev->x, ev->y);
        // A press on no cell is reported as -1, and returns 0 from here.
        long reported = i < g->count ? (long)i : -1;
        if (g->callbacks.click) {
            float wx = 0, wy = 0;
            // The event is relative to the widget; adding its screen origin gives the callback
            // screen coordinates, as index_at takes.
            orv_gui_widget_screen_rect(g->ctx, widget_id, &wx, &wy, NULL, NULL);
            g->callbacks.click(widget_id, reported, ev->button, g->user, ev->x + wx, ev->y + wy);
        }
        return reported >= 0;
    }
    if (ev->type == 5) {
        // A wheel callback that returns nonzero has used the event, and the grid then does not
        // scroll. Otherwise each notch moves one row, with positive values going up: from 108, one
        // notch leads to 40.
        if (!g->callbacks.wheel || !g->callbacks.wheel(widget_id, ev->wheel, ev->modifiers, g->user)) {
            g->scroll = clamp_scroll(g, g->scroll - (float)ev->wheel * pitch(g));
            bar_follow(g);
        }
        orv_gui_mark_dirty(g->ctx);
        return 1;
    }
    return 0;
}

/* Data grid on screen: its metrics, its drawing and its pointer and key
   input. The drawing and the input share _datagrid_hmetrics so that a
   click lands on the row that was drawn there. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "orv_gui_views_private.h"

// Paints a table of text cells with a header, two scrollbars and row marks, and turns pointer and
// key input into changes of what is in view and what is selected. Handlers that need geometry
// compute the metrics afresh, so nothing goes stale when the font, style or columns change.
// first_row and h_scroll hold the view; selected, anchor and row_sel hold the marks. A press may
// set resize_col or h_dragging, the drag reads them to decide what moves, and the release clears
// them. Loops over columns walk display positions, which _datagrid_column_at turns into column
// indexes.
ORV_GUI_DATAGRID_METRICS _datagrid_hmetrics(const ORV_GUI_WIDGET *wg, const ORV_GUI_DATAGRID_DATA *gd,
                                            const ALLEGRO_FONT *font, const ORV_GUI_STYLE *st)
{
    ORV_GUI_DATAGRID_METRICS m;
    // Without a font a line counts as 16 high, the same fallback the drawing uses, so both agree
    // on the row height.
    float lh = font ? (float)al_get_font_line_height(font) : 16.0f;
    m.row_h = lh + st->item_height_pad;
    // A negative padding could bring the height to zero or below, and it is a divisor from here
    // on.
    if (m.row_h <= 0)
        m.row_h = 1;
    // The header takes one row height, and only whole rows count: a height of 200 with rows of 20
    // gives (200 - 20) / 20 = 9. The horizontal bar is not known yet, so it is left out here and
    // body_rows corrects for it.
    int v = (int)((wg->h - m.row_h) / m.row_h);
    m.visible = v < 1 ? 1 : v;
    // The text of the first column starts one padding in, so the content is that much wider than
    // the columns together.
    m.content_w = st->item_text_padding;
    for (size_t p = 0; p < gd->ncols; p++) {
        const ORV_GUI_DATAGRID_COL *c = &gd->cols[_datagrid_column_at(gd, p)];
        if (c->visible)
            m.content_w += c->width;
    }
    m.view_w = wg->w - ((size_t)m.visible < gd->nrows ? st->scrollbar_size : 0);
    // The extra pixel keeps a rounding difference from calling up a bar that has nothing to
    // scroll.
    m.hbar = m.content_w > m.view_w + 1;
    return m;
}

static ORV_GUI_DATAGRID_DATA *grid(ORV_GUI_WIDGET *wg)
{
    return wg && wg->kind == ORV_GUI_KIND_DATAGRID ? (ORV_GUI_DATAGRID_DATA *)wg->kind_data : NULL;
}

static const ALLEGRO_FONT *font_of(const ORV_GUI_CTX *ctx, const ORV_GUI_WIDGET *wg)
{
    return wg->font ? wg->font : ctx->default_font;
}

/* Body rows that fit beside the horizontal bar, as the drawing counts them. */
static int body_rows(const ORV_GUI_WIDGET *wg, const ORV_GUI_DATAGRID_METRICS *m, const ORV_GUI_STYLE *st)
{
    // With a height of 200, rows of 20 and a bar of 12 the body is 168 high and holds 8 rows,
    // where the metrics alone say 9.
    float bh = wg->h - m->row_h - (m->hbar ? st->scrollbar_size : 0);
    int v = (int)(bh / m->row_h);
    return v < 1 ? 1 : v;
}

// The row count must be the one really shown, after the horizontal bar is taken off, or the last
// rows could not be reached.
static void clamp_offsets(ORV_GUI_DATAGRID_DATA *gd, const ORV_GUI_DATAGRID_METRICS *m, int rows)
{
    float hmax = fmaxf(0, m->content_w - m->view_w);
    gd->h_scroll = fminf(fmaxf(gd->h_scroll, 0), hmax);
    // This goes negative when all rows fit: 5 rows in room for 9 give -4. The upper limit is
    // therefore applied first and the test against zero last, which brings first_row back to 0.
    int fmax = (int)gd->nrows - rows;
    if (gd->first_row > fmax)
        gd->first_row = fmax;
    if (gd->first_row < 0)
        gd->first_row = 0;
}

// Weighs green most and blue least, as the eye does. The result lies between 0 and 1 for ordinary
// colours and decides between black and white text on a coloured row.
static float luminance(ALLEGRO_COLOR c)
{
    float r, g, b, a;
    al_unmap_rgba_f(c, &r, &g, &b, &a);
    return 0.299f * r + 0.587f * g + 0.114f * b;
}

static void dark_cover(float x1, float y1, float x2, float y2, const ORV_GUI_THEME *th)
{
    _batch_fill_rect(ORVGUI_SHAPES, x1, y1, x2, y2, al_map_rgba_f(0, 0, 0, 0.35f));
    _batch_rect(ORVGUI_SHAPES, x1 + 1, y1 + 1, x2 - 1, y2 - 1, th->border_active, 2);
}

void _draw_datagrid(ORV_GUI_WIDGET *wg, ALLEGRO_FONT *font, const ORV_GUI_STYLE *st, float X, float Y)
{
    ORV_GUI_DATAGRID_DATA *gd = grid(wg);
    if (!gd)
        return;
    const ORV_GUI_THEME *th = &wg->theme;
    float w = wg->w, h = wg->h, S = st->scrollbar_size, pad = st->item_text_padding;
    ORV_GUI_DATAGRID_METRICS m = _datagrid_hmetrics(wg, gd, font, st);
    float rh = m.row_h, lh = font ? (float)al_get_font_line_height(font) : 16.0f;
    _batch_fill_rect(ORVGUI_SHAPES, X, Y, X + w, Y + h, th->bg_normal);
    int V = m.visible;
    float vb = (size_t)V < gd->nrows ? S : 0, hb = m.hbar ? S : 0, BH = h - rh - hb;
    // The bar shortens the body, so the row count has to be taken again before the offsets are
    // clamped and the rows drawn.
    if (m.hbar)
        V = body_rows(wg, &m, st);
    // Sideways wheel scrolling sets no right limit, and rows or columns may have changed since the
    // last frame, so the offsets are brought into range here before anything depends on them.
    clamp_offsets(gd, &m, V);
    _batch_fill_rect(ORVGUI_SHAPES, X, Y, X + w, Y + rh, th->bg_active);
    int cx0, cy0, cw0, ch0;
    // Shapes batched so far must go out under the old clip, since the clip in force at the flush
    // is the one that applies to them.
    _orvgui_flush();
    al_get_clipping_rectangle(&cx0, &cy0, &cw0, &ch0);
    _set_clipping_rect_transformed((int)X, (int)Y, (int)(w - vb), (int)rh);
    float cx = X + pad - gd->h_scroll;
    for (size_t p = 0; p < gd->ncols && font; p++) {
        size_t c = _datagrid_column_at(gd, p);
        const ORV_GUI_DATAGRID_COL *col = &gd->cols[c];
        if (!col->visible)
            continue;
        char label[132];
        // Only the sorted column carries a mark. A title too long for the buffer is cut by
        // snprintf, and the mark may be lost with it.
        const char *mark = (int)c == gd->sort_col ? (gd->sort_asc < 0 ? " v" : " ^") : "";
        snprintf(label, sizeof label, "%s%s", col->title, mark);
        _draw_text_truncated(font, label, th->text_active, cx, Y + (rh - lh) / 2, col->width - pad);
        cx += col->width;
    }
    _orvgui_flush();
    al_set_clipping_rectangle(cx0, cy0, cw0, ch0); // the clip narrows what is set: back out of the header's
    _set_clipping_rect_transformed((int)X, (int)(Y + rh), (int)(w - vb), (int)BH);
    // Ends at the last row that fits or the last that exists, whichever comes first, so a short
    // table leaves the rest of the body in the background colour.
    for (int i = 0; i < V && (size_t)(gd->first_row + i) < gd->nrows; i++) {
        int r = gd->first_row + i;
        float RY = Y + rh + (float)i * rh, R = X + w - vb;
        int coloured = gd->row_has_color && gd->row_color && gd->row_has_color[r];
        int marked = gd->multiselect && gd->row_sel && gd->row_sel[r];
        if (r == gd->selected || marked) {
            // A row with its own colour keeps it when selected and gets a dark cover and a border
            // on top, so the colour still tells rows apart. Plain rows just change their
            // background.
            if (coloured) {
                _batch_fill_rect(ORVGUI_SHAPES, X, RY, R, RY + rh, gd->row_color[r]);
                dark_cover(X, RY, R, RY + rh, th);
            } else {
                _batch_fill_rect(ORVGUI_SHAPES, X, RY, R, RY + rh, th->bg_hover);
            }
        } else if (coloured) {
            _batch_fill_rect(ORVGUI_SHAPES, X, RY, R, RY + rh, gd->row_color[r]);
        }
        if (!font)
            continue;
        int lit = r == gd->selected || marked;
        ALLEGRO_COLOR tc = lit ? th->text_active : th->text_normal;
        // Selected coloured rows always get white, because the cover darkens them. Otherwise the
        // brightness decides: pure yellow comes to 0.886 and gets black text, pure blue to 0.114
        // and gets white.
        if (coloured)
            tc = !lit && luminance(gd->row_color[r]) > 0.55f ? al_map_rgb(0, 0, 0) : al_map_rgb(255, 255, 255);
        float tx = X + pad - gd->h_scroll;
        for (size_t p = 0; p < gd->ncols; p++) {
            size_t c = _datagrid_column_at(gd, p);
            if (!gd->cols[c].visible)
                continue;
            // Cells lie row after row in one array, indexed by the column's own number and not its
            // display position: row 2, column 1 of 4 columns is cell 9. An empty cell may be NULL.
            const char *t = gd->cells[(size_t)r * gd->ncols + c];
            _draw_text_truncated(font, t ? t : "", tc, tx, RY + (rh - lh) / 2, gd->cols[c].width - pad);
            tx += gd->cols[c].width;
        }
    }
    _orvgui_flush();
    al_set_clipping_rectangle(cx0, cy0, cw0, ch0);
    // Separators start without the text padding, just as _datagrid_resize_edge counts, so the line
    // that is seen is the line that can be grabbed.
    float e = X - gd->h_scroll;
    for (size_t p = 0; p < gd->ncols; p++) {
        const ORV_GUI_DATAGRID_COL *col = &gd->cols[_datagrid_column_at(gd, p)];
        if (!col->visible)
            continue;
        e += col->width;
        // Edges only move to the right, so nothing after this one can be in view.
        if (e >= X + w - vb)
            break;
        if (e > X)
            _batch_line(ORVGUI_SHAPES, e, Y, e, Y + h - hb, al_map_rgba_f(0, 0, 0, 0.35f), 1);
    }
    _batch_line(ORVGUI_SHAPES, X, Y + rh, X + w - vb, Y + rh, th->border_normal, 1);
    ALLEGRO_COLOR oc = wg->state & ORV_GUI_STATE_FOCUS ? th->border_active : th->border_normal;
    _batch_rect(ORVGUI_SHAPES, X, Y, X + w, Y + h, oc, fmaxf(th->border_thickness, _device_pixel()));
    // Emptied first, so that a bar not drawn in this frame does not keep the rectangle of an
    // earlier one.
    wg->vscroll.w = wg->hscroll.w = 0;
    // The drag state is shared by both bars; h_dragging tells them apart, so that only the bar
    // being moved is drawn as held.
    if ((size_t)V < gd->nrows)
        _draw_rows_scrollbar((int)gd->nrows, V, gd->first_row, &wg->vscroll, st, th, X, Y + rh, w, BH,
                             wg->state & ORV_GUI_STATE_DRAG && !gd->h_dragging ? 8 : 0);
    if (m.hbar)
        _draw_cols_scrollbar(&wg->hscroll, st, th, X, Y + h - hb, m.view_w, m.content_w, gd->h_scroll,
                             gd->h_dragging ? 8 : 0);
}

// Returns the column whose right edge lies within 4 units of the pointer, or -1. Only the header
// reacts, and hidden columns have no edge. If two edges are that close, the one further left wins.
int _datagrid_resize_edge(const ORV_GUI_WIDGET *wg, const ALLEGRO_FONT *font, const ORV_GUI_STYLE *st, float px,
                          float py, float x, float y)
{
    const ORV_GUI_DATAGRID_DATA *gd = wg->kind == ORV_GUI_KIND_DATAGRID ? (ORV_GUI_DATAGRID_DATA *)wg->kind_data
                                                                        : NULL;
    if (!gd)
        return -1;
    ORV_GUI_DATAGRID_METRICS m = _datagrid_hmetrics(wg, gd, font, st);
    if (px < x || px >= x + wg->w || py < y || py >= y + m.row_h)
        return -1;
    float e = x - gd->h_scroll;
    for (size_t p = 0; p < gd->ncols; p++) {
        size_t c = _datagrid_column_at(gd, p);
        if (!gd->cols[c].visible)
            continue;
        e += gd->cols[c].width;
        if (fabsf(px - e) <= 4)
            return (int)c;
    }
    return -1;
}

static float h_thumb(const ORV_GUI_DATAGRID_METRICS *m, float px, float x, float min_thumb)
{
    return _views_h_thumb(m->view_w, m->content_w, px, x, min_thumb);
}

static int held(ORV_GUI_CTX *ctx, int bit)
{
    return (orv_gui_get_key_modifiers(ctx) & bit) != 0;
}

// Takes its ends in either order: 7 and 3 mark rows 3 to 7. Earlier marks are wiped first, over
// the whole capacity and not just the rows in use. Both ends must be existing rows, as they are
// not checked here.
static void mark_range(ORV_GUI_DATAGRID_DATA *gd, int a, int b)
{
    if (!gd->row_sel)
        return;
    memset(gd->row_sel, 0, gd->rows_capacity);
    for (int r = a < b ? a : b; r <= (a < b ? b : a); r++)
        gd->row_sel[r] = 1;
}

// Also moves the anchor, so a later Shift selection extends from this row.
static void mark_only(ORV_GUI_DATAGRID_DATA *gd, int row)
{
    if (gd->row_sel) {
        memset(gd->row_sel, 0, gd->rows_capacity);
        gd->row_sel[row] = 1;
    }
    gd->anchor = row;
}

/* The row under a body point, or -1. */
static int row_at(const ORV_GUI_DATAGRID_DATA *gd, const ORV_GUI_DATAGRID_METRICS *m, float py, float y)
{
    // With first_row 10, rows of 20 and a point 65 below the top, (65 - 20) / 20 is 2.25, which
    // gives row 12. Callers turn header points away first, since a scrolled table would map them
    // to a row above the view.
    int row = gd->first_row + (int)floorf((py - y - m->row_h) / m->row_h);
    return row >= 0 && (size_t)row < gd->nrows ? row : -1;
}

// Returns 1 when the press took hold of a column edge or a scrollbar, which a drag can then move,
// and 0 when it was dealt with at once or hit nothing.
int _datagrid_press(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, float px, float py, float x, float y)
{
    ORV_GUI_DATAGRID_DATA *gd = grid(wg);
    if (!gd)
        return 0;
    const ORV_GUI_STYLE *st = &ctx->style;
    const ALLEGRO_FONT *font = font_of(ctx, wg);
    ORV_GUI_DATAGRID_METRICS m = _datagrid_hmetrics(wg, gd, font, st);
    float S = st->scrollbar_size;
    int V = m.hbar ? body_rows(wg, &m, st) : m.visible;
    if (py < y + m.row_h) {
        // Edges are tried before titles, so grabbing one to resize does not sort the column as
        // well.
        int edge = _datagrid_resize_edge(wg, font, st, px, py, x, y);
        if (edge >= 0) {
            gd->resize_col = edge;
            gd->resize_start_x = px;
            gd->resize_start_w = gd->cols[edge].width;
            return 1;
        }
        float e = x - gd->h_scroll;
        for (size_t p = 0; p < gd->ncols; p++) {
            size_t c = _datagrid_column_at(gd, p);
            if (!gd->cols[c].visible)
                continue;
            if (px >= e && px < e + gd->cols[c].width) {
                // Pressing the column already sorted upwards turns it round; any other press on a
                // title sorts upwards.
                int desc = gd->sort_col == (int)c && gd->sort_asc > 0;
                orv_gui_datagrid_sort(ctx, wg->id, (int)c, desc ? -1 : 1);
                break;
            }
            e += gd->cols[c].width;
        }
        return 0;
    }
    // Tested before the horizontal bar, so the corner where both could claim the point belongs to
    // the vertical one.
    if ((size_t)V < gd->nrows && px >= x + wg->w - S) {
        float track = wg->h - m.row_h - (m.hbar ? S : 0);
        gd->first_row = _scrollbar_calc_scroll_int(V, (int)gd->nrows, py, y + m.row_h, track, st->scrollbar_thumb_min);
        return 1;
    }
    if (m.hbar && py >= y + wg->h - S) {
        gd->h_dragging = 1;
        gd->h_scroll = h_thumb(&m, px, x, st->scrollbar_thumb_min);
        return 1;
    }
    int row = row_at(gd, &m, py, y);
    if (row < 0)
        return 0;
    if (gd->multiselect) {
        _datagrid_ensure_marks(gd);
        // Ctrl flips one row and moves the anchor there. Shift leaves the anchor in place, so
        // repeated Shift presses pivot on the same row. Without a usable anchor Shift acts as a
        // plain press.
        if (held(ctx, ALLEGRO_KEYMOD_CTRL)) {
            if (gd->row_sel)
                gd->row_sel[row] = !gd->row_sel[row];
            gd->anchor = row;
        } else if (held(ctx, ALLEGRO_KEYMOD_SHIFT) && gd->anchor >= 0 && (size_t)gd->anchor < gd->nrows) {
            mark_range(gd, gd->anchor, row);
        } else {
            mark_only(gd, row);
        }
    }
    // The selected row follows the press even when Ctrl has just unmarked it, and on_select is
    // called even if the row was selected before.
    gd->selected = row;
    if (gd->on_select)
        gd->on_select(wg->id, row, gd->user);
    return 0;
}

void _datagrid_right_press(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, float px, float py, float x, float y)
{
    ORV_GUI_DATAGRID_DATA *gd = grid(wg);
    if (!gd)
        return;
    ORV_GUI_DATAGRID_METRICS m = _datagrid_hmetrics(wg, gd, font_of(ctx, wg), &ctx->style);
    if (py < y + m.row_h || px >= x + m.view_w)
        return;
    int row = row_at(gd, &m, py, y);
    if (row < 0)
        return;
    // A press on a row already marked leaves the marks alone, so a context menu can act on the
    // whole group.
    if (gd->multiselect && gd->row_sel && !gd->row_sel[row])
        mark_only(gd, row);
    gd->selected = row;
    if (gd->on_context)
        gd->on_context(wg->id, row, (int)px, (int)py, gd->user);
}

void _datagrid_drag(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, float px, float py, float x, float y)
{
    ORV_GUI_DATAGRID_DATA *gd = grid(wg);
    if (!gd)
        return;
    const ORV_GUI_STYLE *st = &ctx->style;
    if (gd->resize_col >= 0 && (size_t)gd->resize_col < gd->ncols) {
        // Measured from where the drag began rather than from the last event, so stopping at the
        // minimum does not shift the edge against the pointer: 100 wide and pulled 90 to the left
        // gives 16, and returning gives 100 again.
        gd->cols[gd->resize_col].width = fmaxf(16, gd->resize_start_w + (px - gd->resize_start_x));
        return;
    }
    ORV_GUI_DATAGRID_METRICS m = _datagrid_hmetrics(wg, gd, font_of(ctx, wg), st);
    if (gd->h_dragging) {
        gd->h_scroll = h_thumb(&m, px, x, st->scrollbar_thumb_min);
        return;
    }
    int V = m.hbar ? body_rows(wg, &m, st) : m.visible;
    float track = wg->h - m.row_h - (m.hbar ? st->scrollbar_size : 0);
    gd->first_row = _scrollbar_calc_scroll_int(V, (int)gd->nrows, py, y + m.row_h, track, st->scrollbar_thumb_min);
}

void _datagrid_release(ORV_GUI_WIDGET *wg)
{
    ORV_GUI_DATAGRID_DATA *gd = grid(wg);
    if (!gd)
        return;
    gd->h_dragging = 0;
    if (gd->resize_col < 0)
        return;
    // Back to -1, the value that means no resize is under way. The callback comes once at the end
    // of a resize, not on each movement.
    gd->resize_col = -1;
    if (gd->on_columns_changed)
        gd->on_columns_changed(wg->id, gd->user);
}

int _datagrid_wheel(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, int notches)
{
    ORV_GUI_DATAGRID_DATA *gd = grid(wg);
    if (!gd)
        return 0;
    ORV_GUI_DATAGRID_METRICS m = _datagrid_hmetrics(wg, gd, font_of(ctx, wg), &ctx->style);
    if (held(ctx, ALLEGRO_KEYMOD_SHIFT) || wg->hscroll.hovered) {
        // Limited on the left only; the next drawing applies the right limit.
        gd->h_scroll = fmaxf(0, gd->h_scroll - (float)notches * 2 * m.row_h);
        return 1;
    }
    int V = m.hbar ? body_rows(wg, &m, &ctx->style) : m.visible;
    int f = gd->first_row - notches, fmax = (int)gd->nrows - V;
    gd->first_row = f > fmax ? fmax : f;
    if (gd->first_row < 0)
        gd->first_row = 0;
    return 1;
}

int _datagrid_key(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, int k)
{
    ORV_GUI_DATAGRID_DATA *gd = grid(wg);
    if (!gd || gd->nrows == 0)
        return 0;
    ORV_GUI_DATAGRID_METRICS m = _datagrid_hmetrics(wg, gd, font_of(ctx, wg), &ctx->style);
    if (k == ALLEGRO_KEY_LEFT || k == ALLEGRO_KEY_RIGHT) {
        // Zero means every column is in view; the key is then left unused for the caller.
        float range = fmaxf(0, m.content_w - m.view_w);
        if (range <= 0)
            return 0;
        // A quarter of the view, but at least a row height: a view 400 wide moves by 100.
        float step = fmaxf(m.row_h, m.view_w / 4);
        gd->h_scroll = fminf(range, fmaxf(0, gd->h_scroll + (k == ALLEGRO_KEY_LEFT ? -step : step)));
        return 1;
    }
    int V = m.hbar ? body_rows(wg, &m, &ctx->style) : m.visible;
    // The selection can be unset or lie past the end after rows were removed. The paging and arrow
    // keys then start at row 0.
    int last = (int)gd->nrows - 1, cur = gd->selected, has = cur >= 0 && cur <= last, row;
    switch (k) {
    case ALLEGRO_KEY_HOME: row = 0; break;
    case ALLEGRO_KEY_END: row = last; break;
    case ALLEGRO_KEY_PGUP: row = has ? (cur - V < 0 ? 0 : cur - V) : 0; break;
    case ALLEGRO_KEY_PGDN: row = has ? (cur + V > last ? last : cur + V) : 0; break;
    case ALLEGRO_KEY_UP: row = has && cur > 0 ? cur - 1 : 0; break;
    case ALLEGRO_KEY_DOWN: row = has ? (cur < last ? cur + 1 : cur) : 0; break;
    default: return 0;
    }
    if (gd->multiselect) {
        _datagrid_ensure_marks(gd);
        if (held(ctx, ALLEGRO_KEYMOD_SHIFT)) {
            // Without a valid anchor the range starts and ends at the new row, and later Shift
            // keys extend it from there.
            if (gd->anchor < 0 || gd->anchor > last)
                gd->anchor = row;
            mark_range(gd, gd->anchor, row);
        } else {
            mark_only(gd, row);
        }
    }
    // Scrolls just far enough to show the row: going to row 15 with 9 rows in view from row 0 sets
    // first_row to 7.
    if (row < gd->first_row)
        gd->first_row = row;
    else if (row >= gd->first_row + V)
        gd->first_row = row - V + 1;
    int changed = row != cur;
    gd->selected = row;
    if (changed && gd->on_select)
        gd->on_select(wg->id, row, gd->user);
    return 1;
}

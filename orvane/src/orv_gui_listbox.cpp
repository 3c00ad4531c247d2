/* List boxes: a scrollable column of text items with selection, keys and
   horizontal scrolling of long items; records, metrics, input and look. */
#include <limits.h>
#include <math.h>
#include <string.h>

#include "orv_gui_private.h"
#include "orv_log.h"
#include "orv_str.h"

// Keeps the records of a scrollable text list and turns presses, drags, wheel turns and keys into
// changes of its selection and two scroll positions. The public calls find the record by widget id
// through listbox_of; the input and drawing functions take it from the widget and return early
// when it is NULL. Press, drag, wheel, keys and drawing share _listbox_hmetrics, so the bars that
// are hit match those drawn. Drawing also writes back: it stores the row height in item_h, which
// hovering and the offset setter read, and clamps stale offsets. The two panel functions at the
// end work on plain integers instead.
static ORV_GUI_LISTBOX_DATA *listbox_of(ORV_GUI_CTX *ctx, int id)
{
    ORV_ASSERT(ctx, NULL);
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
    return wg && wg->kind == ORV_GUI_KIND_LISTBOX ? (ORV_GUI_LISTBOX_DATA *)wg->kind_data : NULL;
}

int orv_gui_add_listbox(ORV_GUI_CTX *ctx, int window_id, int select_mode, ORV_GUI_SELECT_CB on_select, void *user,
                        float x, float y, float w, float h)
{
    ORV_ASSERT(ctx, -1);
    // An unknown window goes to _add_widget with no record, so nothing is allocated that would
    // then have no owner.
    if (!orv_gui_get_window(ctx, window_id))
        return _add_widget(ctx, window_id, ORV_GUI_KIND_LISTBOX, NULL, x, y, w, h);
    ORV_GUI_LISTBOX_DATA *ld = NULL;
    ORV_CALLOC(ld, 1, ORV_GUI_LISTBOX_DATA);
    if (ld) {
        ld->select_mode = select_mode;
        ld->item_h = ctx->style.listbox_default_item_height;
        ld->on_select = on_select;
        ld->on_select_user = user;
        // Row 0 is a real row, so "no row under the pointer" has to be -1; the zero left by the
        // allocation would highlight the first item.
        ld->hover = -1;
    }
    return _add_widget(ctx, window_id, ORV_GUI_KIND_LISTBOX, ld, x, y, w, h);
}

// Doubles the array, starting at 8: 0, 8, 16, 32 and so on. The new block is filled before the old
// one is freed, so a failed allocation returns 0 with the items, count and capacity as they were.
// Pointers into the old array, such as those from orv_gui_listbox_get_item_text, are dead after a
// growth.
static int _items_grow(ORV_GUI_LISTBOX_DATA *ld)
{
    if (ld->capacity > (size_t)INT_MAX / 2)
        return 0; // indices are ints
    size_t cap = ld->capacity ? ld->capacity * 2 : 8;
    ORV_GUI_LISTITEM *tmp = NULL;
    ORV_CALLOC(tmp, cap, ORV_GUI_LISTITEM);
    if (!tmp)
        return 0;
    if (ld->count)
        memcpy(tmp, ld->items, ld->count * sizeof *tmp);
    free(ld->items);
    ld->items = tmp;
    ld->capacity = cap;
    return 1;
}

// Returns the index of the new item, or -1 when there is no such list box or no memory. A NULL
// text is stored as an empty item, and the copy is bounded by the size of the record's text field.
int orv_gui_listbox_add_item(ORV_GUI_CTX *ctx, int id, const char *text)
{
    ORV_GUI_LISTBOX_DATA *ld = listbox_of(ctx, id);
    if (!ld || (ld->count == ld->capacity && !_items_grow(ld)))
        return -1;
    ORV_GUI_LISTITEM *it = &ld->items[ld->count];
    orv_str_utf8_copy(it->text, sizeof it->text, text ? text : "");
    // Slots are reused after a removal or a clear, so an old selection mark has to be wiped here.
    it->selected = 0;
    return (int)ld->count++;
}

int orv_gui_listbox_remove_item(ORV_GUI_CTX *ctx, int id, int index)
{
    ORV_GUI_LISTBOX_DATA *ld = listbox_of(ctx, id);
    if (!ld || index < 0 || (size_t)index >= ld->count)
        return -1;
    // Closes the gap by moving the later records down one place, each with its selection mark.
    // With 5 items and index 1, three records move; for the last index the size is zero.
    memmove(&ld->items[index], &ld->items[index + 1], (ld->count - (size_t)index - 1) * sizeof *ld->items);
    ld->count--;
    // Keeps the first visible row on an existing item: with 4 items and first_visible 3, a removal
    // leaves 3 items and first_visible becomes 2. The fuller clamp, which also fills the view,
    // comes with the next draw or wheel turn.
    if (ld->count == 0)
        ld->first_visible = 0;
    else if (ld->first_visible > 0 && (size_t)ld->first_visible >= ld->count)
        ld->first_visible = (int)ld->count - 1;
    return 0;
}

void orv_gui_listbox_clear(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_LISTBOX_DATA *ld = listbox_of(ctx, id);
    if (!ld)
        return;
    // The array and its capacity stay for reuse; only the count says which records are live.
    ld->count = 0;
    ld->first_visible = 0;
    ld->h_scroll = 0;
    ld->h_dragging = 0;
}

int orv_gui_listbox_get_count(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_LISTBOX_DATA *ld = listbox_of(ctx, id);
    return ld ? (int)ld->count : 0;
}

const char *orv_gui_listbox_get_item_text(ORV_GUI_CTX *ctx, int id, int index)
{
    ORV_GUI_LISTBOX_DATA *ld = listbox_of(ctx, id);
    if (!ld || index < 0 || (size_t)index >= ld->count)
        return "";
    return ld->items[index].text;
}

// Gives the lowest selected index, or -1 for none. In multiple selection the others have to be
// asked for with orv_gui_listbox_is_selected.
int orv_gui_listbox_get_selected(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_LISTBOX_DATA *ld = listbox_of(ctx, id);
    for (size_t i = 0; ld && i < ld->count; i++)
        if (ld->items[i].selected)
            return (int)i;
    return -1;
}

int orv_gui_listbox_is_selected(ORV_GUI_CTX *ctx, int id, int index)
{
    ORV_GUI_LISTBOX_DATA *ld = listbox_of(ctx, id);
    if (!ld || index < 0 || (size_t)index >= ld->count)
        return 0;
    return ld->items[index].selected;
}

// The index must be below the count: it is not checked here, and the callers do so first.
static void select_only(ORV_GUI_LISTBOX_DATA *ld, int index)
{
    for (size_t i = 0; i < ld->count; i++)
        ld->items[i].selected = 0;
    ld->items[index].selected = 1;
}

void orv_gui_listbox_set_selected(ORV_GUI_CTX *ctx, int id, int index, int flag)
{
    ORV_GUI_LISTBOX_DATA *ld = listbox_of(ctx, id);
    if (!ld || index < 0 || (size_t)index >= ld->count)
        return;
    // Only switching an item on in single mode clears the others. Switching one off, or any change
    // in another mode, touches that item alone. The selection callback is not called from here.
    if (flag && ld->select_mode == ORV_GUI_SELECT_SINGLE)
        select_only(ld, index);
    else
        ld->items[index].selected = flag ? 1 : 0;
}

int orv_gui_listbox_get_scroll_offset(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_LISTBOX_DATA *ld = listbox_of(ctx, id);
    return ld ? ld->first_visible : 0;
}

void orv_gui_listbox_set_scroll_offset(ORV_GUI_CTX *ctx, int id, int index)
{
    ORV_GUI_LISTBOX_DATA *ld = listbox_of(ctx, id);
    if (!ld)
        return;
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
    // Uses the stored item height, which drawing replaces with the real row height. A height of
    // 100 with rows of 20 shows 5 rows, so with 12 items the furthest offset is 7 and a request
    // for 30 becomes 7.
    int rows = ld->item_h > 0 ? (int)(wg->h / ld->item_h) : 0;
    int last = (int)ld->count - rows > 0 ? (int)ld->count - rows : 0;
    ld->first_visible = index > last ? last : index < 0 ? 0 : index;
}

// A stored height above the font's line wins; otherwise the line plus padding is used. With a line
// of 16 and padding 4, a stored 0 gives 20, and once drawing has stored 20 it stays 20. The result
// is above zero because callers divide by it.
static float row_height(const ORV_GUI_LISTBOX_DATA *ld, const ALLEGRO_FONT *font, const ORV_GUI_STYLE *st)
{
    float line = font ? (float)al_get_font_line_height(font) : 16.0f;
    float rh = ld->item_h > line ? ld->item_h : line + st->item_height_pad;
    return rh > 0 ? rh : 1;
}

// Measures each item that has text, so the cost grows with the list, and it is paid for every
// metrics call. Padding is counted on both sides; no font or no text gives 0, which rules out a
// horizontal bar.
static float widest_item(const ORV_GUI_LISTBOX_DATA *ld, const ALLEGRO_FONT *font, const ORV_GUI_STYLE *st)
{
    if (!font)
        return 0;
    float widest = 0;
    for (size_t i = 0; i < ld->count; i++)
        if (ld->items[i].text[0])
            widest = fmaxf(widest, _text_w(font, ld->items[i].text));
    return widest > 0 ? widest + 2 * st->item_text_padding : 0;
}

// Decides which bars are needed, where each bar takes room from the other. Take width 100, height
// 100, bars of 10, rows of 20 and content 150 wide. With 4 items the horizontal bar leaves 4 rows,
// enough, so it stands alone. With 5 items it leaves 4 rows for 5, so the vertical bar comes too
// and the view narrows to 90.
ORV_GUI_LISTBOX_METRICS _listbox_hmetrics(const ORV_GUI_WIDGET *wg, const ORV_GUI_LISTBOX_DATA *ld,
                                          const ALLEGRO_FONT *font, const ORV_GUI_STYLE *st)
{
    ORV_GUI_LISTBOX_METRICS m = {row_height(ld, font, st), widest_item(ld, font, st), wg->w, 0, 0, 0};
    float S = st->scrollbar_size;
    int rows = (int)(wg->h / m.row_h);
    m.vbar = (size_t)(rows > 0 ? rows : 0) < ld->count;
    if (m.vbar)
        m.view_w = wg->w - S;
    // One pixel of excess is tolerated, so that a tiny difference in width does not bring up a
    // bar.
    if (m.content_w > m.view_w + 1) {
        int rows2 = (int)((wg->h - S) / m.row_h);
        if (m.vbar || (size_t)(rows2 > 0 ? rows2 : 0) >= ld->count) {
            m.hbar = 1;
            rows = rows2;
        } else {
            // The horizontal bar would push rows out of view: both bars then.
            m.vbar = 1;
            m.view_w = wg->w - S;
            rows = rows2;
            m.hbar = m.content_w > m.view_w + 1;
        }
    }
    // A widget too low for a whole row, or for the bar itself, reports 0 rows and not a negative
    // count.
    m.rows = rows > 0 ? rows : 0;
    return m;
}

float orv_gui_listbox_content_width(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_LISTBOX_DATA *ld = listbox_of(ctx, id);
    if (!ld)
        return 0.0f;
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
    return widest_item(ld, wg->font ? wg->font : ctx->default_font, &ctx->style);
}

float orv_gui_listbox_row_height(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_LISTBOX_DATA *ld = listbox_of(ctx, id);
    if (!ld)
        return 0.0f;
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
    return row_height(ld, wg->font ? wg->font : ctx->default_font, &ctx->style);
}

float orv_gui_listbox_get_h_scroll(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_LISTBOX_DATA *ld = listbox_of(ctx, id);
    return ld ? ld->h_scroll : 0.0f;
}

void orv_gui_listbox_set_h_scroll(ORV_GUI_CTX *ctx, int id, float pixels)
{
    ORV_GUI_LISTBOX_DATA *ld = listbox_of(ctx, id);
    if (!ld)
        return;
    // Only the lower end is checked, since the upper end depends on the font and bars;
    // clamp_offsets applies it at the next draw or wheel turn.
    ld->h_scroll = pixels < 0 ? 0 : pixels;
    ctx->dirty = 1;
}

/* Input. */

static void clamp_offsets(ORV_GUI_LISTBOX_DATA *ld, const ORV_GUI_LISTBOX_METRICS *m)
{
    // The last useful offset fills the view to the bottom: 12 items in 5 rows gives 7. Fewer items
    // than rows gives 0.
    int last = (int)ld->count - m->rows > 0 ? (int)ld->count - m->rows : 0;
    ld->first_visible = ld->first_visible > last ? last : ld->first_visible < 0 ? 0 : ld->first_visible;
    float hr = fmaxf(0.0f, m->content_w - m->view_w);
    ld->h_scroll = fminf(hr, fmaxf(0.0f, ld->h_scroll));
}

void _listbox_hover(ORV_GUI_WIDGET *wg, float py, float y)
{
    ORV_GUI_LISTBOX_DATA *ld = (ORV_GUI_LISTBOX_DATA *)wg->kind_data;
    if (!ld)
        return;
    float rh = ld->item_h > 0 ? ld->item_h : 20;
    // floorf matters above the list: 5 pixels over the top with rows of 20 gives -1, where a plain
    // cast would give row 0.
    int row = ld->first_visible + (int)floorf((py - y) / rh);
    ld->hover = row >= 0 && (size_t)row < ld->count ? row : -1;
}

// Turns a pointer position into a scroll offset with the thumb centred under the pointer. View
// 100, content 400 and a small minimum give a thumb of 25, room 75 and range 300; a pointer 50
// from the left gives (50 - 12.5) / 75 = 0.5, so offset 150. With no room or no range the answer
// is 0.
static float h_thumb_offset(const ORV_GUI_LISTBOX_METRICS *m, float px, float x, float min_thumb)
{
    float L = m->view_w, thumb = fmaxf(min_thumb, L * fminf(1.0f, m->content_w > 0 ? L / m->content_w : 1.0f));
    float room = L - thumb, range = m->content_w - L;
    if (room <= 0 || range <= 0)
        return 0;
    return fminf(1.0f, fmaxf(0.0f, (px - x - thumb / 2) / room)) * range;
}

static void pick_row(ORV_GUI_WIDGET *wg, ORV_GUI_LISTBOX_DATA *ld, int row)
{
    // Single mode reports the row as selected even when it was already; multiple mode toggles it
    // and reports the new state. Other modes ignore the press.
    if (ld->select_mode == ORV_GUI_SELECT_SINGLE) {
        select_only(ld, row);
        if (ld->on_select)
            ld->on_select(wg->id, row, 1, ld->on_select_user);
    } else if (ld->select_mode == ORV_GUI_SELECT_MULTI) {
        ld->items[row].selected = !ld->items[row].selected;
        if (ld->on_select)
            ld->on_select(wg->id, row, ld->items[row].selected, ld->on_select_user);
    }
}

// Returns 1 when a bar took the press and 0 otherwise, even if a row was picked. The horizontal
// bar is tested first, so the corner where both bars meet belongs to it.
int _listbox_press(ORV_GUI_WIDGET *wg, const ALLEGRO_FONT *font, const ORV_GUI_STYLE *st, float px, float py,
                   float x, float y)
{
    ORV_GUI_LISTBOX_DATA *ld = (ORV_GUI_LISTBOX_DATA *)wg->kind_data;
    if (!ld)
        return 0;
    ORV_GUI_LISTBOX_METRICS m = _listbox_hmetrics(wg, ld, font, st);
    float S = st->scrollbar_size, hb = m.hbar ? S : 0;
    if (m.hbar && py >= y + wg->h - S) {
        // Remembered for _listbox_drag, which then follows the pointer sideways even after it
        // leaves the bar.
        ld->h_dragging = 1;
        ld->h_scroll = h_thumb_offset(&m, px, x, st->scrollbar_thumb_min);
        return 1;
    }
    if ((size_t)m.rows < ld->count && px >= x + wg->w - S) {
        // The vertical track ends where the horizontal bar begins, as it does in _draw_listbox.
        ld->first_visible = _scrollbar_calc_scroll_int(m.rows, (int)ld->count, py, y, wg->h - hb, st->scrollbar_thumb_min);
        return 1;
    }
    int row = ld->first_visible + (int)floorf((py - y) / m.row_h);
    if (row >= 0 && (size_t)row < ld->count)
        pick_row(wg, ld, row);
    return 0;
}

void _listbox_drag(ORV_GUI_WIDGET *wg, const ALLEGRO_FONT *font, const ORV_GUI_STYLE *st, float px, float py,
                   float x, float y)
{
    ORV_GUI_LISTBOX_DATA *ld = (ORV_GUI_LISTBOX_DATA *)wg->kind_data;
    if (!ld)
        return;
    ORV_GUI_LISTBOX_METRICS m = _listbox_hmetrics(wg, ld, font, st);
    if (ld->h_dragging) {
        ld->h_scroll = h_thumb_offset(&m, px, x, st->scrollbar_thumb_min);
        return;
    }
    float hb = m.hbar ? st->scrollbar_size : 0;
    ld->first_visible = _scrollbar_calc_scroll_int(m.rows, (int)ld->count, py, y, wg->h - hb, st->scrollbar_thumb_min);
}

int _listbox_wheel(ORV_GUI_WIDGET *wg, const ALLEGRO_FONT *font, const ORV_GUI_STYLE *st, int notches, int h_notches)
{
    ORV_GUI_LISTBOX_DATA *ld = (ORV_GUI_LISTBOX_DATA *)wg->kind_data;
    if (!ld)
        return 0;
    ORV_GUI_LISTBOX_METRICS m = _listbox_hmetrics(wg, ld, font, st);
    if (m.hbar)
        ld->h_scroll += (float)h_notches * st->scroll_step;
    // Over the horizontal bar an ordinary wheel turn scrolls sideways. Positive notches move
    // towards the start in both directions: first_visible 2 with 3 notches becomes -1, which the
    // clamp below turns into 0.
    if (m.hbar && wg->hscroll.hovered)
        ld->h_scroll -= (float)notches * st->scroll_step;
    else
        ld->first_visible -= notches;
    clamp_offsets(ld, &m);
    return 1;
}

// Returns 1 when the key was used. Only single selection with at least one item takes keys, so
// other lists leave them to the caller.
int _listbox_key(ORV_GUI_WIDGET *wg, const ALLEGRO_FONT *font, const ORV_GUI_STYLE *st, int k)
{
    ORV_GUI_LISTBOX_DATA *ld = (ORV_GUI_LISTBOX_DATA *)wg->kind_data;
    if (!ld || ld->select_mode != ORV_GUI_SELECT_SINGLE || ld->count == 0)
        return 0;
    int sel = -1;
    for (size_t i = 0; i < ld->count && sel < 0; i++)
        if (ld->items[i].selected)
            sel = (int)i;
    int last = (int)ld->count - 1, row;
    if (k == ALLEGRO_KEY_UP)
        row = sel > 0 ? sel - 1 : -1;
    else if (k == ALLEGRO_KEY_DOWN)
        row = sel < 0 ? 0 : sel < last ? sel + 1 : -1;
    else if (k == ALLEGRO_KEY_HOME)
        row = 0;
    else if (k == ALLEGRO_KEY_END)
        row = last;
    else
        return 0;
    if (row < 0)
        return 1; // at the edge: taken, nothing moves
    select_only(ld, row);
    if (ld->on_select)
        ld->on_select(wg->id, row, 1, ld->on_select_user);
    ORV_GUI_LISTBOX_METRICS m = _listbox_hmetrics(wg, ld, font, st);
    // Scrolls just far enough to show the row: with 5 rows from offset 0, moving to row 5 gives
    // offset 1.
    if (row < ld->first_visible)
        ld->first_visible = row;
    else if (m.rows > 0 && row >= ld->first_visible + m.rows)
        ld->first_visible = row - m.rows + 1;
    return 1;
}

/* Look. */

static void draw_skin(ALLEGRO_BITMAP *bmp, float x, float y, float w, float h)
{
    _batch_bitmap(bmp, 0, 0, (float)al_get_bitmap_width(bmp), (float)al_get_bitmap_height(bmp), x, y, w, h, 0);
}

void _draw_listbox(const ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, ALLEGRO_FONT *font, float X, float Y)
{
    ORV_GUI_LISTBOX_DATA *ld = (ORV_GUI_LISTBOX_DATA *)wg->kind_data;
    if (!ld)
        return;
    const ORV_GUI_STYLE *st = &ctx->style;
    const ORV_GUI_THEME *th = &wg->theme;
    float w = wg->w, h = wg->h;
    if (ld->skin_bg)
        draw_skin(ld->skin_bg, X, Y, w, h);
    else
        _batch_fill_rect(ORVGUI_SHAPES, X, Y, X + w, Y + h, th->bg_normal);
    // Cleared first, so a bar that is not drawn this time keeps no width from an earlier frame.
    wg->vscroll.w = wg->hscroll.w = 0;
    if (font) {
        // Stored before the metrics are taken, and the offsets are clamped before any row is
        // indexed; the loops below rely on both.
        ld->item_h = row_height(ld, font, st);
        ORV_GUI_LISTBOX_METRICS m = _listbox_hmetrics(wg, ld, font, st);
        clamp_offsets(ld, &m);
        float S = st->scrollbar_size, rh = m.row_h, pad = st->item_text_padding, in = st->item_selection_inset;
        float RW = (size_t)m.rows < ld->count ? w - S : w, hb = m.hbar ? S : 0;
        float line = (float)al_get_font_line_height(font);
        for (int i = 0; i < m.rows && (size_t)(ld->first_visible + i) < ld->count; i++) {
            int row = ld->first_visible + i;
            float RY = Y + (float)i * rh;
            // Selection wins over hover, and hover over the row skin. Texts follow in a second
            // loop, which must use the same row range.
            if (ld->items[row].selected) {
                if (ld->skin_selected)
                    draw_skin(ld->skin_selected, X + in, RY, RW - 2 * in, rh);
                else
                    _batch_fill_rect(ORVGUI_SHAPES, X + in, RY, X + RW - in, RY + rh, th->bg_active);
            } else if (row == ld->hover) {
                _batch_fill_rect(ORVGUI_SHAPES, X + in, RY, X + RW - in, RY + rh, th->bg_hover);
            } else if (ld->skin_row) {
                draw_skin(ld->skin_row, X + in, RY, RW - 2 * in, rh);
            }
        }
        int cx = 0, cy = 0, cw = 0, ch = 0;
        if (m.hbar) {
            // Batched drawing takes effect when flushed, under the clip of that moment. What is
            // pending must go out before the clip narrows, and the texts must go out before it is
            // restored.
            _orvgui_flush();
            al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
            _set_clipping_rect_transformed((int)X, (int)Y, (int)m.view_w, (int)(h - hb));
        }
        for (int i = 0; i < m.rows && (size_t)(ld->first_visible + i) < ld->count; i++) {
            const ORV_GUI_LISTITEM *it = &ld->items[ld->first_visible + i];
            ALLEGRO_COLOR c = it->selected ? th->text_active : th->text_normal;
            float ty = Y + (float)i * rh + (rh - line) / 2;
            // With a horizontal bar the whole text is drawn, shifted left and cut by the clip;
            // without one it is shortened to the row.
            if (m.hbar)
                _batch_text(font, c, X + pad - ld->h_scroll, ty, 0, it->text, strlen(it->text));
            else
                _draw_text_truncated(font, it->text, c, X + pad, ty, RW - 2 * pad);
        }
        if (m.hbar) {
            _orvgui_flush();
            al_set_clipping_rectangle(cx, cy, cw, ch);
        }
        if ((size_t)m.rows < ld->count)
            _draw_rows_scrollbar((int)ld->count, m.rows, ld->first_visible, &wg->vscroll, st, th, X, Y, w, h - hb,
                                 wg->state & ORV_GUI_STATE_DRAG);
        if (m.hbar)
            _draw_cols_scrollbar(&wg->hscroll, st, th, X, Y + h - S, m.view_w, m.content_w, ld->h_scroll,
                                 ld->h_dragging ? 8 : 0);
    }
    _batch_rect(ORVGUI_SHAPES, X, Y, X + w, Y + h, th->border_normal, th->border_thickness);
}

/* Row panels. */

void _list_panel_highlight_step(int *highlight, int *first, int count, int visible, int step, int fallback)
{
    // An empty list has no highlight, and its first row is left alone.
    if (count <= 0) {
        *highlight = -1;
        return;
    }
    int h = *highlight;
    // With no highlight and no fallback the step starts just outside the list: for 5 entries, -1
    // starts at 5 and lands on 4, while +1 starts at -1 and lands on 0.
    if (h < 0)
        h = fallback >= 0 ? fallback : step < 0 ? count : -1;
    long moved = (long)h + step;
    h = moved < 0 ? 0 : moved > count - 1 ? count - 1 : (int)moved;
    *highlight = h;
    if (h < *first)
        *first = h;
    else if (visible > 0 && h >= *first + visible)
        *first = h - visible + 1;
    if (*first < 0)
        *first = 0;
}

// Scrolls by step, then puts the highlight on the entry now under the pointer's row. With 10
// entries, 4 visible, first 5 and step 3, first stops at 6, and row 1 highlights entry 7. A
// negative row, or one past the last entry, leaves the highlight alone.
void _list_panel_wheel(int *highlight, int *first, int count, int visible, int step, int row)
{
    int last = visible > 0 && visible < count ? count - visible : 0;
    long f = (long)*first + step;
    *first = f < 0 ? 0 : f > last ? last : (int)f;
    if (row >= 0 && row + *first < count)
        *highlight = row + *first;
}

/* Hex view: rows of offsets, hexadecimal bytes and their ASCII column; an
   editable view takes digits nibble by nibble, inserts and deletes bytes
   and grows its buffer by doubling from 64 bytes. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orv_gui_views_private.h"
#include "orv_log.h"

// Keeps a byte buffer behind a widget and turns keys, presses, drags and wheel notches into
// changes of its cursor, nibble and top row, from which the visible rows are drawn. Functions that
// take a widget id do nothing, or return an empty result, when it names no hex view. A key is
// offered to cursor movement first and to editing only if that refuses it; then the view scrolls
// to the cursor and reports a change. The cursor runs from 0 to the length inclusive, the last
// position being where a typed digit appends.
static ORV_GUI_HEXVIEW_DATA *hex_of(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
    return wg && wg->kind == ORV_GUI_KIND_HEXVIEW ? (ORV_GUI_HEXVIEW_DATA *)wg->kind_data : NULL;
}

static size_t per_row(const ORV_GUI_HEXVIEW_DATA *hd)
{
    // A count that is zero or negative falls back to 16, so the divisions and remainders by this
    // value never meet zero.
    return hd->bytes_per_row > 0 ? (size_t)hd->bytes_per_row : 16;
}

int orv_gui_add_hexview(ORV_GUI_CTX *ctx, int window_id, float x, float y, float w, float h)
{
    ORV_ASSERT(ctx, -1);
    if (!orv_gui_get_window(ctx, window_id))
        return _add_widget(ctx, window_id, ORV_GUI_KIND_HEXVIEW, NULL, x, y, w, h);
    ORV_GUI_HEXVIEW_DATA *hd = NULL;
    ORV_CALLOC(hd, 1, ORV_GUI_HEXVIEW_DATA);
    if (hd)
        hd->bytes_per_row = 16;
    return _add_widget(ctx, window_id, ORV_GUI_KIND_HEXVIEW, hd, x, y, w, h);
}

void orv_gui_hexview_set_data(ORV_GUI_CTX *ctx, int id, const unsigned char *bytes, size_t length)
{
    ORV_GUI_HEXVIEW_DATA *hd = hex_of(ctx, id);
    if (!hd)
        return;
    // The old buffer goes before the new bytes are copied, so bytes must not point into the view's
    // own data. The reset comes before the early returns: null or empty input and a failed
    // allocation all leave a valid empty view.
    free(hd->data);
    hd->data = NULL;
    hd->length = hd->capacity = hd->cursor = 0;
    hd->top_row = hd->low_nibble = 0;
    if (!bytes || length == 0)
        return;
    ORV_CALLOC(hd->data, length, unsigned char);
    if (!hd->data)
        return;
    memcpy(hd->data, bytes, length);
    // Capacity equals the length exactly, so the first byte added has to grow the buffer: 100
    // bytes loaded become a capacity of 200.
    hd->length = hd->capacity = length;
}

void orv_gui_hexview_set_editable(ORV_GUI_CTX *ctx, int id, int flag)
{
    ORV_GUI_HEXVIEW_DATA *hd = hex_of(ctx, id);
    if (hd)
        hd->editable = flag != 0;
}

void orv_gui_hexview_set_on_change(ORV_GUI_CTX *ctx, int id, ORV_GUI_HEX_CHANGE_CB cb, void *user)
{
    ORV_GUI_HEXVIEW_DATA *hd = hex_of(ctx, id);
    if (!hd)
        return;
    hd->on_change = cb;
    hd->on_change_user = user;
}

const unsigned char *orv_gui_hexview_get_data(ORV_GUI_CTX *ctx, int id, size_t *length)
{
    // The result is the live buffer, not a copy: the view still owns it, a later
    // orv_gui_hexview_set_data frees it, and an insertion that grows it may move it.
    ORV_GUI_HEXVIEW_DATA *hd = hex_of(ctx, id);
    if (length)
        *length = hd ? hd->length : 0;
    return hd ? hd->data : NULL;
}

void orv_gui_hexview_set_cursor(ORV_GUI_CTX *ctx, int id, size_t index)
{
    ORV_GUI_HEXVIEW_DATA *hd = hex_of(ctx, id);
    if (!hd)
        return;
    // The length itself is a valid position, after the last byte; larger values are cut to it.
    // With 5 bytes, index 9 gives 5.
    hd->cursor = index < hd->length ? index : hd->length;
    hd->low_nibble = 0;
}

size_t orv_gui_hexview_get_cursor(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_HEXVIEW_DATA *hd = hex_of(ctx, id);
    return hd ? hd->cursor : 0;
}

size_t orv_gui_hexview_get_length(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_HEXVIEW_DATA *hd = hex_of(ctx, id);
    return hd ? hd->length : 0;
}

/* Room for one more byte: the smallest power-of-two multiple of the
   capacity (64 to start) that holds it; 0 when it cannot be had. */
static int room_for_one(ORV_GUI_HEXVIEW_DATA *hd)
{
    if (hd->length + 1 <= hd->capacity)
        return 1;
    size_t cap = hd->capacity ? hd->capacity : 64;
    while (cap < hd->length + 1) {
        // Doubling stops before it would wrap around size_t and leave the loop with a capacity
        // that never gets large enough.
        if (cap > ((size_t)-1) / 2)
            return 0;
        cap *= 2;
    }
    // The result goes to p first, so a failure leaves data, length and capacity as they were and
    // the old bytes still owned.
    unsigned char *p = (unsigned char *)realloc(hd->data, cap);
    if (!p) {
        orv_log(LOG_ERR, "realloc of the hex view's %zu bytes failed", cap);
        return 0;
    }
    memset(p + hd->length, 0, cap - hd->length);
    hd->data = p;
    hd->capacity = cap;
    return 1;
}

static int hex_digit(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

static void remove_byte(ORV_GUI_HEXVIEW_DATA *hd, size_t at)
{
    // The index must be below the length, otherwise the count would wrap around. With 5 bytes and
    // at 2, the two bytes behind it move down one place; the capacity stays for later insertions.
    memmove(hd->data + at, hd->data + at + 1, hd->length - at - 1);
    hd->length--;
    if (hd->cursor > hd->length)
        hd->cursor = hd->length;
}

/* Digits and the keys that change bytes; -1 when the key is none of them. */
static int edit_key(ORV_GUI_HEXVIEW_DATA *hd, const ALLEGRO_KEYBOARD_EVENT *ev, int *changed)
{
    int k = ev->keycode;
    if (k == ALLEGRO_KEY_BACKSPACE) {
        hd->low_nibble = 0;
        if (hd->cursor > 0) {
            hd->cursor--;
            if (hd->cursor < hd->length) {
                remove_byte(hd, hd->cursor);
                *changed = 1;
            }
        }
        return 1;
    }
    if (k == ALLEGRO_KEY_INSERT) {
        hd->low_nibble = 0;
        if (hd->cursor > hd->length)
            hd->cursor = hd->length;
        // Insertion puts a zero byte at the cursor and leaves the cursor on its high nibble, so
        // the next two digits fill it in. The tail moves first, or its first byte would be lost.
        if (room_for_one(hd)) {
            memmove(hd->data + hd->cursor + 1, hd->data + hd->cursor, hd->length - hd->cursor);
            hd->data[hd->cursor] = 0;
            hd->length++;
            *changed = 1;
        }
        return 1;
    }
    if (k == ALLEGRO_KEY_DELETE) {
        hd->low_nibble = 0;
        if (hd->cursor < hd->length) {
            remove_byte(hd, hd->cursor);
            *changed = 1;
        }
        return 1;
    }
    int d = hex_digit(ev->unichar);
    if (d < 0 && k >= ALLEGRO_KEY_PAD_0 && k <= ALLEGRO_KEY_PAD_9)
        d = k - ALLEGRO_KEY_PAD_0;
    if (d < 0)
        return -1;
    // At the end a digit first appends a zero byte and then goes into its high nibble. Typing 4
    // and then A in an empty view gives 0x40, then 0x4A, with the cursor moved on to 1.
    if (hd->cursor >= hd->length) {
        if (!room_for_one(hd))
            return 1; // taken, nothing changed
        hd->cursor = hd->length;
        hd->data[hd->length++] = 0;
        hd->low_nibble = 0;
    }
    // Taken only now because room_for_one may have moved the buffer.
    unsigned char *b = &hd->data[hd->cursor];
    if (hd->low_nibble) {
        *b = (unsigned char)((*b & 0xF0) | d);
        hd->low_nibble = 0;
        if (hd->cursor < hd->length)
            hd->cursor++;
    } else {
        *b = (unsigned char)((*b & 0x0F) | (d << 4));
        hd->low_nibble = 1;
    }
    *changed = 1;
    return 1;
}

/* Keys that only move the cursor; 0 when the key is none of them. */
static int move_key(ORV_GUI_HEXVIEW_DATA *hd, int k, int ctrl, size_t R, size_t V)
{
    size_t c = hd->cursor, L = hd->length;
    switch (k) {
    // Home and End stay in the row unless Ctrl is held. With 16 bytes per row and the cursor at
    // 37, Home gives 32 and End 47, or the length if that is smaller.
    case ALLEGRO_KEY_HOME: c = ctrl ? 0 : c - c % R; break;
    case ALLEGRO_KEY_END:
        c = ctrl ? L : c - c % R + R - 1;
        c = c > L ? L : c;
        break;
    case ALLEGRO_KEY_PGUP: c = c >= R * V ? c - R * V : 0; break;
    case ALLEGRO_KEY_PGDN: c = c + R * V < L ? c + R * V : L; break;
    case ALLEGRO_KEY_UP: c = c >= R ? c - R : c; break;
    // Down may land on the length itself but not beyond it: with 20 bytes and 16 per row, 3 moves
    // to 19 while 10 stays, as the row below is too short.
    case ALLEGRO_KEY_DOWN: c = c + R <= L ? c + R : c; break;
    case ALLEGRO_KEY_LEFT:
        if (hd->low_nibble)
            hd->low_nibble = 0;
        else if (c > 0)
            c--;
        hd->cursor = c;
        return 1;
    // Right goes nibble by nibble: high to low, then to the next byte's high. It returns before
    // the shared ending below, which clears low_nibble and would undo the step.
    case ALLEGRO_KEY_RIGHT:
        if (c < L) {
            if (hd->low_nibble)
                c++, hd->low_nibble = 0;
            else
                hd->low_nibble = 1;
        }
        hd->cursor = c;
        return 1;
    default: return 0;
    }
    hd->cursor = c;
    hd->low_nibble = 0;
    return 1;
}

int _hexview_handle_key(ORV_GUI_WIDGET *wg, const ALLEGRO_KEYBOARD_EVENT *ev, int visible_rows)
{
    ORV_GUI_HEXVIEW_DATA *hd = wg && wg->kind == ORV_GUI_KIND_HEXVIEW ? (ORV_GUI_HEXVIEW_DATA *)wg->kind_data : NULL;
    if (!hd || !hd->editable)
        return 0;
    size_t R = per_row(hd), V = visible_rows > 0 ? (size_t)visible_rows : 1;
    int changed = 0;
    int ctrl = (ev->modifiers & ALLEGRO_KEYMOD_CTRL) != 0;
    if (!move_key(hd, ev->keycode, ctrl, R, V) && edit_key(hd, ev, &changed) < 0)
        return 0;
    // Scrolls by the least that brings the cursor's row into view: with 10 visible rows from row
    // 0, a cursor in row 12 makes row 3 the top, showing 3 to 12.
    long row = (long)(hd->cursor / R);
    if (row < hd->top_row)
        hd->top_row = (int)row;
    else if (row >= (long)hd->top_row + (long)V)
        hd->top_row = (int)(row + 1 - (long)V);
    if (hd->top_row < 0)
        hd->top_row = 0;
    // Called last, once cursor and scroll are settled; hd is not touched after it. A key taken
    // without altering a byte does not trigger it.
    if (changed && hd->on_change)
        hd->on_change(wg->id, hd->data, hd->length, hd->on_change_user);
    return 1;
}

static float row_height(const ALLEGRO_FONT *font)
{
    return font ? (float)al_get_font_line_height(font) + 2 : 18.0f;
}

static size_t total_rows(const ORV_GUI_HEXVIEW_DATA *hd)
{
    return (hd->length + per_row(hd) - 1) / per_row(hd);
}

int _hexview_visible_rows(const ORV_GUI_WIDGET *wg, const ALLEGRO_FONT *font, const ORV_GUI_STYLE *st)
{
    int v = (int)((wg->h - 2 * st->textarea_padding) / row_height(font));
    return v < 1 ? 1 : v;
}

int _hexview_key_event(ORV_GUI_CTX *ctx, const ALLEGRO_KEYBOARD_EVENT *ev)
{
    ORV_GUI_WIDGET *wg = ctx->focused_id >= 0 ? orv_gui_get_widget(ctx, ctx->focused_id) : NULL;
    if (!wg || wg->kind != ORV_GUI_KIND_HEXVIEW || !(wg->state & ORV_GUI_STATE_FOCUS) || !wg->visible ||
        !wg->enabled)
        return 0;
    const ALLEGRO_FONT *font = wg->font ? wg->font : ctx->default_font;
    return _hexview_handle_key(wg, ev, _hexview_visible_rows(wg, font, &ctx->style));
}

int _hexview_press(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, float px, float py, float x, float y)
{
    ORV_GUI_HEXVIEW_DATA *hd = (ORV_GUI_HEXVIEW_DATA *)wg->kind_data;
    if (!hd)
        return 0;
    const ALLEGRO_FONT *font = wg->font ? wg->font : ctx->default_font;
    const ORV_GUI_STYLE *st = &ctx->style;
    int V = _hexview_visible_rows(wg, font, st), R = (int)total_rows(hd);
    // R is the number of rows here, not the bytes per row. The scrollbar strip is tested before
    // the editable flag, so read-only views scroll too; 1 marks a press on it, while placing the
    // cursor returns 0.
    if (R > V && px >= x + wg->w - st->scrollbar_size) {
        hd->top_row = _scrollbar_calc_scroll_int(V, R, py, y, wg->h, st->scrollbar_thumb_min);
        return 1;
    }
    if (!hd->editable || !font)
        return 0;
    float pad = st->textarea_padding;
    long row = hd->top_row + (long)floorf((py - y - pad) / row_height(font));
    float w1 = _text_w(font, "00 ");
    // Byte cells start after the ten-character offset field and are three characters wide. With a
    // fixed 8-pixel font and padding 4 they begin at 84, so a press 140 from the left falls in
    // cell 2; one over the ASCII column is cut to the row's last cell.
    long col = w1 > 0 ? (long)floorf((px - x - pad - _text_w(font, "00000000  ")) / w1) : 0;
    long per = (long)per_row(hd);
    col = col < 0 ? 0 : col >= per ? per - 1 : col;
    long at = row < 0 ? 0 : row * per + col;
    hd->cursor = (size_t)at > hd->length ? hd->length : (size_t)at;
    hd->low_nibble = 0;
    return 0;
}

void _hexview_drag(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, float py, float y)
{
    ORV_GUI_HEXVIEW_DATA *hd = (ORV_GUI_HEXVIEW_DATA *)wg->kind_data;
    if (!hd)
        return;
    const ALLEGRO_FONT *font = wg->font ? wg->font : ctx->default_font;
    int V = _hexview_visible_rows(wg, font, &ctx->style);
    hd->top_row = _scrollbar_calc_scroll_int(V, (int)total_rows(hd), py, y, wg->h, ctx->style.scrollbar_thumb_min);
}

int _hexview_wheel(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, int notches)
{
    ORV_GUI_HEXVIEW_DATA *hd = (ORV_GUI_HEXVIEW_DATA *)wg->kind_data;
    if (!hd)
        return 0;
    const ALLEGRO_FONT *font = wg->font ? wg->font : ctx->default_font;
    int V = _hexview_visible_rows(wg, font, &ctx->style), top = hd->top_row - notches;
    int most = (int)total_rows(hd) - V;
    // The limit is negative when there are fewer rows than fit, so the test against 0 must come
    // second. A positive notch count scrolls towards the start.
    hd->top_row = top > most ? most : top;
    if (hd->top_row < 0)
        hd->top_row = 0;
    return 1;
}

size_t _hexview_row_text(const ORV_GUI_HEXVIEW_DATA *hd, size_t row, char *line)
{
    size_t R = per_row(hd), o = row * R;
    char ascii[256];
    size_t a = 0;
    int n = snprintf(line, 256, "%08lX  ", (unsigned long)o);
    for (size_t k = 0; k < R && n + 3 < 256; k++) {
        if (o + k < hd->length) {
            unsigned char b = hd->data[o + k];
            n += snprintf(line + n, 256 - (size_t)n, "%02X ", b);
            ascii[a++] = b >= 32 && b <= 126 ? (char)b : '.';
        } else {
            n += snprintf(line + n, 256 - (size_t)n, "   ");
        }
    }
    ascii[a] = 0;
    snprintf(line + n, 256 - (size_t)n, " |%s|", ascii);
    // Measured again instead of taken from n, because snprintf returns the length it wanted, which
    // exceeds what was written if the line was cut.
    return strlen(line);
}

void _draw_hexview(ORV_GUI_WIDGET *wg, ALLEGRO_FONT *font, const ORV_GUI_STYLE *st, float X, float Y)
{
    ORV_GUI_HEXVIEW_DATA *hd = (ORV_GUI_HEXVIEW_DATA *)wg->kind_data;
    if (!hd)
        return;
    const ORV_GUI_THEME *th = &wg->theme;
    float w = wg->w, h = wg->h, pad = st->textarea_padding;
    float rh = row_height(font), under = font ? (float)al_get_font_line_height(font) : 16.0f;
    _batch_fill_rect(ORVGUI_SHAPES, X, Y, X + w, Y + h, th->bg_normal);
    _batch_rect(ORVGUI_SHAPES, X, Y, X + w, Y + h, th->border_normal, fmaxf(th->border_thickness, _device_pixel()));
    size_t R = per_row(hd), rows = total_rows(hd);
    int V = _hexview_visible_rows(wg, font, st);
    float sb = (size_t)V < rows ? st->scrollbar_size : 0;
    int most = (int)rows - V;
    hd->top_row = hd->top_row > most ? most : hd->top_row;
    hd->top_row = hd->top_row < 0 ? 0 : hd->top_row;
    wg->vscroll.w = 0;
    if (!font)
        return;
    int cx, cy, cw, ch;
    // What was batched before is flushed ahead of the clip change, and the rows ahead of its
    // restoration, so each group is drawn under its own clip. The clip leaves out the scrollbar
    // strip, so the bar has to be drawn after the restore.
    _orvgui_flush();
    al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
    _set_clipping_rect_transformed((int)X, (int)Y, (int)(w - sb), (int)h);
    float w0 = _text_w(font, "00000000  "), w1 = _text_w(font, "00 "), w2 = _text_w(font, "0");
    for (int i = 0; i < V; i++) {
        size_t o = ((size_t)hd->top_row + (size_t)i) * R;
        if (o >= hd->length)
            break;
        char line[256];
        _hexview_row_text(hd, (size_t)hd->top_row + (size_t)i, line);
        float RY = Y + pad + (float)i * rh;
        _batch_text(font, th->text_normal, X + pad, RY, 0, line, strlen(line));
        if (hd->editable && hd->cursor >= o && hd->cursor < o + R) {
            float ux = X + pad + w0 + (float)(hd->cursor - o) * w1 + (hd->low_nibble ? w2 : 0);
            _batch_line(ORVGUI_MARKS, ux, RY + under, ux + w2, RY + under, th->text_normal, 1.5f);
        }
    }
    _orvgui_flush();
    al_set_clipping_rectangle(cx, cy, cw, ch);
    if ((size_t)V < rows)
        _draw_rows_scrollbar((int)rows, V, hd->top_row, &wg->vscroll, st, th, X, Y, w, h,
                             wg->state & ORV_GUI_STATE_DRAG);
}

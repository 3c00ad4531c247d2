/* The look of text areas and of their suggestion panel. Drawing keeps the
   cursor in view: it moves and clamps the scroll offsets that the hit tests
   then use. A focused area is drawn every frame (the blink), so the walk is
   one pass over the text with runs of up to 255 bytes per text call. */
#include <math.h>
#include <string.h>

#include "orv_gui_text_private.h"
#include "orv_log.h"

// Draws a text area as background and border, then selection, placeholder or text, then the
// blinking cursor. _draw_textarea picks the single-line or the wrapping painter. Both settle the
// scroll offset first, then flush the batch, narrow the clip, draw, flush again and put the old
// clip back. The suggestion panel has its own entry point, which starts from the context's
// suggest_owner and drops that owner once the widget can no longer show a panel. The cursor shows
// during the first half of each blink period, counted from blink_start.
static int cursor_visible(const ORV_GUI_TEXTAREA_DATA *td, const ORV_GUI_STYLE *st)
{
    double d = al_get_time() - td->blink_start, P = st->textarea_cursor_blink_period;
    // A zero period would spoil the division below, so zero and negative values become one second.
    if (P <= 0)
        P = 1.0;
    // With a period of 1.0, an elapsed 2.3 leaves a phase of 0.3 and shows the cursor, while 2.7
    // leaves 0.7 and hides it. Setting blink_start to the current time therefore makes the cursor
    // visible at once.
    double phase = d - P * trunc(d / P);
    return phase < P / 2;
}

static void draw_placeholder(const ORV_GUI_TEXTAREA_DATA *td, const ORV_GUI_WIDGET *wg, const ALLEGRO_FONT *font,
                             float x, float y)
{
    if (td->len || !td->placeholder || !td->placeholder[0])
        return;
    // Each channel is the mean of text and background colour and alpha is forced to 1, so the hint
    // follows the widget's theme.
    ALLEGRO_COLOR a = wg->theme.text_normal, b = wg->theme.bg_normal;
    ALLEGRO_COLOR c = al_map_rgba_f((a.r + b.r) / 2, (a.g + b.g) / 2, (a.b + b.b) / 2, 1.0f);
    _batch_text(font, c, x, y, 0, td->placeholder, strlen(td->placeholder));
}

// Focus wins over hover for both fill and border. A skin bitmap replaces just the fill, stretched
// to the widget's size, and the border still goes over it.
static void background(const ORV_GUI_WIDGET *wg, const ORV_GUI_TEXTAREA_DATA *td, const ORV_GUI_STYLE *st, float X,
                       float Y)
{
    const ORV_GUI_THEME *th = &wg->theme;
    int focused = wg->state & ORV_GUI_STATE_FOCUS, hovered = wg->state & ORV_GUI_STATE_HOVER;
    float w = wg->w, h = wg->h;
    if (td->skin_bg)
        _batch_bitmap(td->skin_bg, 0, 0, (float)al_get_bitmap_width(td->skin_bg),
                      (float)al_get_bitmap_height(td->skin_bg), X, Y, w, h, 0);
    else if (st->shape_mode == 1)
        _batch_fill_rounded(ORVGUI_SHAPES, X, Y, X + w, Y + h, th->corner_rx, th->corner_ry,
                            focused ? th->bg_active : hovered ? th->bg_hover : th->bg_normal);
    else
        _batch_fill_rect(ORVGUI_SHAPES, X, Y, X + w, Y + h, focused ? th->bg_active : hovered ? th->bg_hover : th->bg_normal);
    ALLEGRO_COLOR bc = focused ? th->border_active : hovered ? th->border_hover : th->border_normal;
    float t = fmaxf(th->border_thickness, _device_pixel());
    if (st->shape_mode == 1)
        _batch_rounded(ORVGUI_SHAPES, X + t / 2, Y + t / 2, X + w - t / 2, Y + h - t / 2, th->corner_rx, th->corner_ry,
                       bc, t);
    else
        _batch_rect(ORVGUI_SHAPES, X, Y, X + w, Y + h, bc, t);
}

static void draw_single(ORV_GUI_WIDGET *wg, ORV_GUI_TEXTAREA_DATA *td, const ALLEGRO_FONT *font,
                        const ORV_GUI_STYLE *st, float X, float Y)
{
    float pad = st->textarea_padding, lh = (float)al_get_font_line_height(font);
    float TY = Y + (wg->h - lh) / 2, IW = wg->w - 2 * pad, cw = fmaxf(st->textarea_cursor_width, _device_pixel());
    char mask[4096];
    const char *shown = td->text;
    size_t n = td->len;
    // The mask holds one mask character per byte of text, not per character, so byte offsets such
    // as the cursor and the selection ends can be used on it unchanged. It is cut at 4095 bytes to
    // leave room for the terminator, which is why those offsets are clamped to n below.
    if (td->mask_char && td->len) {
        n = td->len < 4095 ? td->len : 4095;
        memset(mask, td->mask_char, n);
        mask[n] = 0;
        shown = mask;
    }
    int focused = wg->state & ORV_GUI_STATE_FOCUS;
    size_t cur = td->cursor < n ? td->cursor : n;
    float c = _text_wn(font, shown, cur), s = td->scroll_x;
    // The offset moves just far enough to show the cursor. With IW 100, cw 1 and an offset of 0, a
    // cursor at 150 gives 51, which puts it in the last unit of the view; going back to 30 then
    // gives 30, at the left edge.
    if (focused) {
        if (c - s < 0)
            s = c;
        if (c - s > IW - cw)
            s = c - IW + cw;
        s = fmaxf(0.0f, s);
    } else {
        // Without focus the text is shown from its beginning, and the old offset is lost.
        s = 0;
    }
    td->scroll_x = s;
    // Whatever is already batched must go out under the old clip, before the clip changes.
    _orvgui_flush();
    int cx, cy, ccw, cch;
    al_get_clipping_rectangle(&cx, &cy, &ccw, &cch);
    _set_clipping_rect_transformed((int)(X + pad), (int)Y, (int)IW, (int)wg->h);
    if (td->sel_anchor != td->sel_end) {
        // The anchor lies after the end when the selection was made backwards, so the two are
        // ordered before measuring.
        size_t lo = td->sel_anchor < td->sel_end ? td->sel_anchor : td->sel_end;
        size_t hi = td->sel_anchor < td->sel_end ? td->sel_end : td->sel_anchor;
        lo = lo < n ? lo : n, hi = hi < n ? hi : n;
        _batch_fill_rect(ORVGUI_SHAPES, X + pad + _text_wn(font, shown, lo) - s, TY,
                         X + pad + _text_wn(font, shown, hi) - s, TY + lh, wg->theme.selection_color);
    }
    draw_placeholder(td, wg, font, X + pad, TY);
    if (n)
        _batch_text(font, wg->theme.text_normal, X + pad - s, TY, 0, shown, n);
    if (focused && cursor_visible(td, st))
        _batch_fill_rect(ORVGUI_MARKS, X + pad + c - s, TY, X + pad + c - s + cw, TY + lh, wg->theme.text_active);
    _orvgui_flush();
    al_set_clipping_rectangle(cx, cy, ccw, cch);
}

/* The top of the cursor's line for a text wrapped at F - 2 pad. */
static float cursor_line_top(const ORV_GUI_TEXTAREA_DATA *td, const ALLEGRO_FONT *font, float left, float limit,
                             float lh)
{
    // y counts from the top of the text, without padding or scroll. For "ab\ncd" with the cursor
    // at 4 and lh 16, the newline at 2 sets y to 16. The loop relies on each step reporting at
    // least one byte.
    float x = left, y = 0;
    for (size_t i = 0; i < td->len && i < td->cursor;) {
        TEXT_STEP s = _textarea_step(font, td->text, td->len, i, x, left, limit);
        if (s.newline) {
            x = left, y += lh;
        } else if (s.wraps) {
            // The character that did not fit is itself the first on the new line, so x starts
            // after its width.
            x = left + s.width, y += lh;
        } else {
            x += s.width;
        }
        i += s.bytes;
    }
    // A character that wraps right at the cursor starts the next line.
    if (td->cursor < td->len) {
        TEXT_STEP s = _textarea_step(font, td->text, td->len, td->cursor, x, left, limit);
        if (s.wraps)
            y += lh;
    }
    return y;
}

/* The selection of one line as one rectangle: characters that follow each
   other extend it, so a long selection costs a rectangle per line. */
struct SEL_MARK {
    ALLEGRO_COLOR colour;
    float lh, x0, x1, y;
    int open;
    // The exact float comparison works because draw_multi advances x by the same sum it passed as
    // the previous right edge. A gap or a new line draws the pending rectangle and opens another,
    // so the caller must flush once more after the last add.
    void add(float a, float b, float ly)
    {
        if (open && ly == y && a == x1) {
            x1 = b;
            return;
        }
        flush();
        x0 = a, x1 = b, y = ly, open = 1;
    }
    void flush()
    {
        if (open)
            _batch_fill_rect(ORVGUI_SHAPES, x0, y, x1, y + lh, colour);
        open = 0;
    }
};

static void draw_multi(ORV_GUI_WIDGET *wg, ORV_GUI_TEXTAREA_DATA *td, const ALLEGRO_FONT *font,
                       const ORV_GUI_STYLE *st, float X, float Y)
{
    float pad = st->textarea_padding, lh = (float)al_get_font_line_height(font), w = wg->w, h = wg->h;
    float IH = h - 2 * pad, cw = fmaxf(st->textarea_cursor_width, _device_pixel());
    // The first measurement, at full width, alone decides whether a scrollbar is needed. If it is,
    // the narrower text may wrap into more lines, so the height is measured again for the scroll
    // range: 120 against an IH of 100 may become 140, which allows scrolling to 40.
    float CH = td->len ? _textarea_content_height(td, font, w, pad) : 0, F = w, CH2 = CH;
    if (CH > IH) {
        F = w - st->scrollbar_size;
        CH2 = _textarea_content_height(td, font, F, pad);
    }
    int focused = wg->state & ORV_GUI_STATE_FOCUS;
    float v = (float)td->scroll_y;
    if (CH <= IH || !td->len) {
        // Text that fits has nothing to scroll, so an offset left from longer text is dropped.
        v = 0;
    } else if (focused && !td->wheel_scrolled) {
        // The view follows the cursor until wheel_scrolled is set; otherwise the next frame would
        // undo the wheel. With IH 100, lh 20 and an offset of 0, a cursor line at 160 moves the
        // offset to 80.
        float CY = cursor_line_top(td, font, X + pad, X + F - pad, lh);
        if (CY < v)
            v = CY;
        if (CY + lh > v + IH)
            v = (float)(int)(CY + lh - IH);
    }
    v = fminf(fmaxf(0.0f, v), fmaxf(0.0f, CH2 - IH));
    td->scroll_y = (int)v;
    // Reading back the stored integer makes the drawing use the very offset that is kept, without
    // its lost fraction.
    v = (float)td->scroll_y;

    _orvgui_flush();
    int cx, cy, ccw, cch;
    al_get_clipping_rectangle(&cx, &cy, &ccw, &cch);
    // The clip ends at F, so text stays out of the scrollbar's column.
    _set_clipping_rect_transformed((int)X, (int)Y, (int)F, (int)h);
    float x0 = X + pad, top0 = Y + pad - v;
    draw_placeholder(td, wg, font, x0, top0);
    size_t lo = td->sel_anchor < td->sel_end ? td->sel_anchor : td->sel_end;
    size_t hi = td->sel_anchor < td->sel_end ? td->sel_end : td->sel_anchor;
    ALLEGRO_COLOR tc = wg->theme.text_normal, sc = wg->theme.selection_color;
    float x = x0, ly = top0, curx = x0, cury = top0, right = X + F - pad, space = _text_w(font, " ");
    // run, run_len and run_x describe text of the current line that is measured but not yet drawn.
    // They must be drawn or dropped before ly changes.
    size_t run = 0, run_len = 0;
    float run_x = x0;
    int cursor_set = 0;
    SEL_MARK mark = {sc, lh, 0, 0, 0, 0};
    for (size_t i = 0; i < td->len;) {
        // Lines outside the widget are still walked, since their wraps decide where later lines
        // stand; they are just not drawn.
        int visible = ly < Y + h && ly + lh > Y;
        if (i == td->cursor)
            curx = x, cury = ly, cursor_set = 1;
        if (td->text[i] == '\n') {
            if (run_len && visible)
                _batch_text(font, tc, run_x, ly, 0, td->text + run, run_len);
            // A selected newline is marked one space wide, so selected empty lines show too.
            if (visible && i >= lo && i < hi)
                mark.add(x, x + space, ly);
            run_len = 0;
            x = x0, ly += lh, i++;
            run = i, run_x = x;
            continue;
        }
        TEXT_STEP s = _textarea_step(font, td->text, td->len, i, x, x0, right);
        if (s.wraps) {
            if (run_len && visible)
                _batch_text(font, tc, run_x, ly, 0, td->text + run, run_len);
            run_len = 0;
            x = x0, ly += lh;
            run = i, run_x = x;
            // The line has changed, so visibility is worked out again, and a cursor placed at the
            // end of the old line moves to the start of this one, as cursor_line_top assumes.
            visible = ly < Y + h && ly + lh > Y;
            if (i == td->cursor)
                curx = x, cury = ly;
        }
        if (visible && i >= lo && i < hi)
            mark.add(x, x + s.width, ly);
        // The run is cut before the character that would bring it to 255 bytes, so no character is
        // split: 252 bytes plus a 3-byte character draws the 252 and starts a new run with that
        // character.
        if (run_len + s.bytes >= 255) {
            if (visible)
                _batch_text(font, tc, run_x, ly, 0, td->text + run, run_len);
            run = i, run_len = 0, run_x = x;
        }
        run_len += s.bytes;
        // A cursor inside a character's bytes stands after it.
        if (td->cursor > i && td->cursor < i + s.bytes)
            curx = x + s.width, cury = ly, cursor_set = 1;
        x += s.width;
        i += s.bytes;
    }
    // The last line has no newline or wrap after it to draw its run.
    if (run_len && ly < Y + h && ly + lh > Y)
        _batch_text(font, tc, run_x, ly, 0, td->text + run, run_len);
    // At the end of the text, or in an empty one, the cursor stands where the walk stopped.
    if (!cursor_set || td->cursor >= td->len)
        curx = x, cury = ly;
    mark.flush();
    if (focused && cursor_visible(td, st))
        _batch_fill_rect(ORVGUI_MARKS, curx, cury, curx + cw, cury + lh, wg->theme.text_active);
    _orvgui_flush();
    al_set_clipping_rectangle(cx, cy, ccw, cch);
    // This comes after the old clip is back, because the bar's column lies outside the text clip.
    // The test is the one that reserved the column.
    if (CH > IH)
        _draw_widget_vscrollbar(wg, st, X, Y + pad, w, IH, CH2, v);
}

// The widget's own font goes before the one passed in. With neither, the background is still
// drawn.
void _draw_textarea(ORV_GUI_WIDGET *wg, ALLEGRO_FONT *font, const ORV_GUI_STYLE *st, float X, float Y)
{
    ORV_GUI_TEXTAREA_DATA *td = (ORV_GUI_TEXTAREA_DATA *)wg->kind_data;
    if (!td)
        return;
    background(wg, td, st, X, Y);
    const ALLEGRO_FONT *f = wg->font ? wg->font : font;
    if (!f)
        return;
    if (td->multiline)
        draw_multi(wg, td, f, st, X, Y);
    else
        draw_single(wg, td, f, st, X, Y);
}

void _draw_textarea_suggest(ORV_GUI_CTX *ctx)
{
    ORV_GUI_WIDGET *wg = ctx->suggest_owner >= 0 ? orv_gui_get_widget(ctx, ctx->suggest_owner) : NULL;
    ORV_GUI_TEXTAREA_DATA *td = wg && wg->kind == ORV_GUI_KIND_TEXTAREA ? (ORV_GUI_TEXTAREA_DATA *)wg->kind_data : NULL;
    // An owner that lost focus, was hidden or disabled, or is no text area gives up the panel
    // here. If it still has text area data, its list state is reset as well.
    if (!td || !(wg->state & ORV_GUI_STATE_FOCUS) || !wg->visible || !wg->enabled) {
        if (td) {
            td->suggest_open = 0, td->suggest_count = 0, td->suggest_hover = -1, td->suggest_first = 0;
        }
        ctx->suggest_owner = -1;
        return;
    }
    ORV_GUI_WINDOW *win = _window_holding(ctx, wg);
    float x, y, w, h, rh;
    // Being drawn on another display is no reason to close: the panel state stays for the pass
    // that draws its own window.
    if (!win || win->native_display != ctx->drawing_display || !_suggest_panel_rect(ctx, wg, &x, &y, &w, &h, &rh))
        return;
    const ALLEGRO_FONT *font = wg->font ? wg->font : ctx->default_font;
    const ORV_GUI_THEME *th = &wg->theme;
    const ORV_GUI_STYLE *st = &ctx->style;
    _batch_fill_rect(ORVGUI_SHAPES, x, y, x + w, y + h, _opaque(th->bg_normal));
    _orvgui_flush();
    int cx, cy, ccw, cch;
    al_get_clipping_rectangle(&cx, &cy, &ccw, &cch);
    _set_clipping_rect_transformed((int)x, (int)y, (int)w, (int)h);
    float lh = (float)al_get_font_line_height(font), in = st->item_selection_inset, pad = st->item_text_padding;
    for (int r = 0; r < ORV_GUI_SUGGEST_ROWS; r++) {
        // Rows are counted from the scrolled position: with suggest_first 3 and suggest_count 5,
        // rows 0 and 1 show items 3 and 4 and row 2 ends the loop.
        int i = td->suggest_first + r;
        if (i >= td->suggest_count)
            break;
        float ry = y + (float)r * rh;
        if (i == td->suggest_hover)
            _batch_fill_rect(ORVGUI_SHAPES, x + in, ry, x + w - in, ry + rh, th->bg_active);
        _draw_text_truncated(font, td->suggest_items[i].text, i == td->suggest_hover ? th->text_active : th->text_normal,
                             x + pad, ry + (rh - lh) / 2, w - 2 * pad);
    }
    _orvgui_flush();
    al_set_clipping_rectangle(cx, cy, ccw, cch);
    // The border is drawn after the clip is restored and over the rows. Moving it in by t / 2
    // keeps a stroke centred on that path within the panel.
    float t = fmaxf(st->dropdown_border_thickness, _device_pixel());
    _batch_rect(ORVGUI_MARKS, x + t / 2, y + t / 2, x + w - t / 2, y + h - t / 2, th->border_active, t);
    _orvgui_flush();
}

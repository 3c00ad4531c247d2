/* The look of labels, and the events that select their text. */
#include <math.h>
#include <string.h>

#include "orv_clipboard.h"
#include "orv_gui_text_private.h"
#include "orv_log.h"

// Draws label widgets and turns presses, drags and wheel steps on them into a text selection or a
// scroll. _draw_label paints the bitmap, picks the colour and then chooses a path: justified text
// goes to draw_justified, text with newlines to draw_lines, and a single line is drawn in place.
// The selection is a pair of byte offsets in the label, and ctx->label_sel_id names the label that
// holds it. _label_press sets both, _label_drag moves the end and _label_release stops the drag
// but keeps the range. Drawing and copying both read the range through selection_of.
static ALLEGRO_COLOR label_colour(const ORV_GUI_WIDGET *wg, const ORV_GUI_LABEL_DATA *ld, const ORV_GUI_STYLE *st)
{
    // A link keeps its own two colours even while it is pressed; the active colour is reached only
    // by labels without a link.
    if (ld->link[0])
        return wg->state & ORV_GUI_STATE_HOVER ? st->link_color_hover : st->link_color_normal;
    if (wg->state & ORV_GUI_STATE_ACTIVE)
        return wg->theme.text_active;
    return wg->state & ORV_GUI_STATE_HOVER ? wg->theme.text_hover : wg->theme.text_normal;
}

/* The selection as [lo, hi) cut at the text's length; 0 when there is none. */
static int selection_of(const ORV_GUI_LABEL_DATA *ld, int len, int *lo, int *hi)
{
    // Clearing sets both ends to -1, and equal ends are what a press without a drag leaves behind.
    // Neither counts as a selection.
    if (ld->sel_start < 0 || ld->sel_end < 0 || ld->sel_start == ld->sel_end)
        return 0;
    // The ends come in the order of the drag, so a backward one has sel_end below sel_start. With
    // ends 8 and 3 in a text of 5 bytes the result is lo 3, hi 5.
    int a = ld->sel_start < len ? ld->sel_start : len, b = ld->sel_end < len ? ld->sel_end : len;
    *lo = a < b ? a : b;
    *hi = a < b ? b : a;
    // Cutting can bring both ends to the same place: 7 and 9 in a text of 5 bytes both become 5,
    // and nothing is selected.
    return *lo < *hi;
}

void _draw_widget_vscrollbar(ORV_GUI_WIDGET *wg, const ORV_GUI_STYLE *st, float x, float y, float w, float h,
                             float content, float offset)
{
    ORV_GUI_SCROLLBAR_LOOK look = {st->scrollbar_track_color, st->scrollbar_thumb_color, st->scrollbar_thumb_padding,
                                   st->scrollbar_thumb_corner_r, al_map_rgba(0, 0, 0, 0), 0.0f, 0, 0.0f};
    float S = st->scrollbar_size;
    // The thumb takes the visible share of the track. With h 100 and content 400 it is 25 long,
    // unless the style's minimum is larger.
    float len = content > 0 ? fmaxf(st->scrollbar_thumb_min, fminf(1.0f, h / content) * h) : h;
    // The style's minimum can exceed a short track; without this cut h - len below would go
    // negative.
    len = fminf(len, h);
    float range = fmaxf(0.0f, content - h);
    // Scroll range is mapped onto the free part of the track: with h 100, content 400, len 25 and
    // offset 150, off is 150 / 300 * 75 = 37.5.
    float off = range > 0 ? offset / range * (h - len) : 0.0f;
    _draw_scrollbar_body(1, wg->state & ORV_GUI_STATE_DRAG ? 8 : 0, &wg->vscroll, &look, &wg->theme, x + w - S, y, S,
                         h, off, len);
}

/* A line too wide for its room, shortened by the label's mode; 0 when it cannot be. */
static void draw_shortened(const ORV_GUI_LABEL_DATA *ld, const ALLEGRO_FONT *font, ALLEGRO_COLOR c, const char *s,
                           size_t n, float x, float y, float room)
{
    char line[4096];
    if (n > 4095)
        n = 4095;
    // The line may sit in the middle of the label's text, with no terminator at n, so it is copied
    // and closed before functions that take a C string see it.
    memcpy(line, s, n);
    line[n] = 0;
    // Mode 0 shortens while drawing. The other modes build the shortened text in out first, and a
    // negative result leaves the line undrawn.
    if (ld->truncate == 0) {
        _draw_text_truncated(font, line, c, x, y, room);
        return;
    }
    char out[4096];
    if (orv_gui_text_shorten((ALLEGRO_FONT *)font, line, ld->truncate, out, sizeof out, room) >= 0)
        _batch_text(font, c, x, y, 0, out, strlen(out));
}

/* A word cut at its end with "..." to fit. */
static void draw_cut(const ALLEGRO_FONT *font, ALLEGRO_COLOR c, const char *s, size_t n, float x, float y, float room)
{
    char word[4096];
    n = n > 4095 ? 4095 : n;
    memcpy(word, s, n);
    word[n] = 0;
    _draw_text_truncated(font, word, c, x, y, room);
}

static void underline(const ALLEGRO_FONT *font, const ORV_GUI_STYLE *st, ALLEGRO_COLOR c, float x, float y, float len)
{
    (void)font;
    // The thickness never falls below one device pixel, so a thin style value still shows.
    float t = fmaxf(st->link_underline_thickness, _device_pixel());
    _batch_line(ORVGUI_MARKS, x, y, x + len, y, c, t);
}

// Wraps the words to the width, spreads the spare room over the gaps of a line and scrolls when
// the content is taller than the widget. The clipping rectangle is changed for the text and must
// be put back on the way out.
static void draw_justified(ORV_GUI_WIDGET *wg, ORV_GUI_LABEL_DATA *ld, const ALLEGRO_FONT *font,
                           const ORV_GUI_STYLE *st, float x0, float y0, int by, int bh, int bw, ALLEGRO_COLOR c)
{
    float pad = st->label_padding, w = wg->w, h = wg->h;
    float wrap_w = fmaxf(1.0f, w - 2 * pad), vis_h = h - pad;
    float content_h = _label_content_height(ld, font, wrap_w);
    int scrolls = content_h > vis_h;
    float bar = scrolls ? st->scrollbar_size : 0.0f, draw_wrap = wrap_w - bar;
    // _label_wheel moves scroll_y without limits; it is brought back into range here, at each
    // draw, so this must come before top is computed from it.
    ld->scroll_y = scrolls ? fminf(fmaxf(0.0f, ld->scroll_y), content_h - vis_h) : 0.0f;

    // What is already batched must be drawn under the old clipping rectangle, so the batch is
    // flushed before the change, and again before the old rectangle returns.
    _orvgui_flush();
    int cx, cy, cw, ch;
    al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
    _set_clipping_rect_transformed((int)x0, (int)y0, (int)(w - bar), (int)h);
    float top = y0 + pad / 2 - ld->scroll_y, lh = (float)al_get_font_line_height(font);

    int starts[LABEL_MAX_WORDS], lens[LABEL_MAX_WORDS], nl[LABEL_MAX_WORDS + 1];
    float widths[LABEL_MAX_WORDS];
    int first[LABEL_MAX_LINES + 1], para[LABEL_MAX_LINES];
    int words = _split_words(ld, font, starts, lens, widths, nl);
    float space = _text_w(font, " ");
    // Line k holds the words from first[k] up to, not including, first[k + 1], which is why first
    // has one element more than para.
    int lines = words ? _wrap_words(widths, nl, words, first, para, space, draw_wrap) : 0;
    int len = (int)strlen(ld->text), lo = 0, hi = 0;
    int selected = selection_of(ld, len, &lo, &hi);
    float stop = top + content_h + (float)bh + 0.5f;
    for (int k = 0; k < lines && words; k++) {
        float ly = top + (float)k * lh;
        if (ly + lh > stop)
            break;
        int a = first[k], b = first[k + 1];
        float sum = 0;
        for (int j = a; j < b; j++)
            sum += widths[j];
        // Lines flagged in para, and lines of one word, keep the plain space. Otherwise the spare
        // room is shared: three words 150 wide in a room of 200 get two gaps of 25.
        float gap = b - a >= 2 && !para[k] ? fmaxf(0.0f, (draw_wrap - sum) / (float)(b - a - 1)) : space;
        float x = x0 + pad;
        for (int j = a; j < b; j++) {
            const char *t = ld->text + starts[j];
            int ws = starts[j], we = starts[j] + lens[j];
            // Only the selected part of the word is filled. For a word at bytes 10 to 15 and a
            // selection of 12 to 20, s0 is the width of its first two bytes and s1 the whole word.
            if (selected && lo < we && hi > ws) {
                float s0 = lo > ws ? _text_wn(font, t, (size_t)(lo - ws)) : 0.0f;
                float s1 = hi < we ? _text_wn(font, t, (size_t)(hi - ws)) : widths[j];
                _batch_fill_rect(ORVGUI_SHAPES, x + s0, ly, x + s1, ly + lh, wg->theme.selection_color);
            }
            // The gap after a word belongs to no word, so it is filled separately, at its
            // stretched width, when the selection runs past the word and begins before the next
            // one.
            if (selected && j + 1 < b && lo < starts[j + 1] && hi > we)
                _batch_fill_rect(ORVGUI_SHAPES, x + widths[j], ly, x + widths[j] + gap, ly + lh,
                                 wg->theme.selection_color);
            // Wrapping cannot help a single word wider than the line, so that word alone is cut.
            if (b - a == 1 && widths[j] > draw_wrap)
                draw_cut(font, c, t, (size_t)lens[j], x, ly, draw_wrap);
            else
                _batch_text(font, c, x, ly, 0, t, (size_t)lens[j]);
            x += widths[j] + gap;
        }
    }
    if (ld->link[0] && (wg->state & ORV_GUI_STATE_HOVER))
        underline(font, st, c, x0 + pad, top + (float)by + (float)bh, fminf((float)bw, draw_wrap));
    _orvgui_flush();
    // The scrollbar lies in the strip the clipping rectangle left out, so the old rectangle has to
    // be back before it is drawn.
    al_set_clipping_rectangle(cx, cy, cw, ch);
    if (scrolls)
        _draw_widget_vscrollbar(wg, st, x0, y0 + pad / 2, w, h - pad, content_h, ld->scroll_y);
}

static void draw_lines(ORV_GUI_WIDGET *wg, ORV_GUI_LABEL_DATA *ld, const ALLEGRO_FONT *font, const ORV_GUI_STYLE *st,
                       float x0, float y0, float ew, ALLEGRO_COLOR c)
{
    float pad = st->label_padding, lh = (float)al_get_font_line_height(font), inner = ew - 2 * pad;
    // There is one line more than there are newlines. A text ending in a newline thus has an empty
    // last line, which the drawing loop also visits.
    int n = 1;
    for (const char *s = ld->text; *s; s++)
        n += *s == '\n';
    // The block is centred, but never starts above the widget. In a height of 60, two lines of 16
    // start 14 down; five would start at -10, so they start at y0 and the bottom is clipped.
    float top = fmaxf(y0, y0 + (wg->h - (float)n * lh) / 2);
    _orvgui_flush();
    int cx, cy, cw, ch;
    al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
    _set_clipping_rect_transformed((int)x0, (int)y0, (int)ew, (int)wg->h);
    int len = (int)strlen(ld->text), lo = 0, hi = 0;
    int selected = selection_of(ld, len, &lo, &hi);
    const char *s = ld->text;
    for (int i = 0; s; i++) {
        const char *e = strchr(s, '\n');
        size_t n_bytes = e ? (size_t)(e - s) : strlen(s);
        int ls = (int)(s - ld->text), le = ls + (int)n_bytes;
        float ly = top + (float)i * lh, lw = _text_wn(font, s, n_bytes);
        int fits = lw <= inner;
        // A line that does not fit starts at the left padding whatever the alignment, since it is
        // shortened to the inner width.
        float lx = !fits ? x0 + pad
                   : ld->align == ORV_GUI_ALIGN_CENTER ? x0 + (ew - lw) / 2
                   : ld->align == ORV_GUI_ALIGN_RIGHT  ? x0 + ew - lw - pad
                                                       : x0 + pad;
        if (selected && lo <= le && hi > ls) {
            float s0 = lo > ls ? _text_wn(font, s, (size_t)(lo - ls)) : 0.0f;
            float s1 = hi < le ? _text_wn(font, s, (size_t)(hi - ls)) : lw;
            // The test above also lets in a selection that merely begins at the line's end, or an
            // empty line; both have no width and are dropped here.
            if (s1 > s0)
                _batch_fill_rect(ORVGUI_SHAPES, lx + s0, ly, lx + s1, ly + lh, wg->theme.selection_color);
        }
        if (n_bytes && fits)
            _batch_text(font, c, lx, ly, 0, s, n_bytes);
        else if (n_bytes)
            draw_shortened(ld, font, c, s, n_bytes, lx, ly, inner);
        s = e ? e + 1 : NULL;
    }
    _orvgui_flush();
    al_set_clipping_rectangle(cx, cy, cw, ch);
}

void _draw_label(ORV_GUI_WIDGET *wg, ALLEGRO_FONT *font, const ORV_GUI_STYLE *st, float ox, float oy, float bound)
{
    ORV_GUI_LABEL_DATA *ld = (ORV_GUI_LABEL_DATA *)wg->kind_data;
    if (!ld)
        return;
    const ALLEGRO_FONT *f = wg->font ? wg->font : font;
    float x0 = ox + wg->x, y0 = oy + wg->y, pad = st->label_padding;
    // The bitmap is stretched over the widget's rectangle and goes first, so the text lies on it.
    // It is drawn even when there is no font or no text.
    if (ld->bitmap)
        _batch_bitmap(ld->bitmap, 0, 0, (float)al_get_bitmap_width(ld->bitmap),
                      (float)al_get_bitmap_height(ld->bitmap), x0, y0, wg->w, wg->h, 0);
    if (!f || !ld->text[0])
        return;
    int bx, by, bw, bh;
    _text_dims(f, ld->text, &bx, &by, &bw, &bh);
    float ew = _label_effective_w(ld, f, wg->w, bound, wg->x, pad), inner = ew - 2 * pad;
    ALLEGRO_COLOR c = label_colour(wg, ld, st);
    if (ld->align == ORV_GUI_ALIGN_JUSTIFY) {
        draw_justified(wg, ld, f, st, x0, y0, by, bh, bw, c);
        return;
    }
    if (strchr(ld->text, '\n')) {
        draw_lines(wg, ld, f, st, x0, y0, ew, c);
        return;
    }
    // Subtracting by centres the visible glyphs instead of the font's line. With a height of 40,
    // bh 12 and by 4, ty is 10 down and the glyphs begin at 14.
    float ty = y0 + (wg->h - (float)bh) / 2 - (float)by;
    float tx = _label_text_origin_x(ld, f, ox, wg->w, bound, wg->x, pad);
    size_t n = strlen(ld->text);
    if ((float)bw > inner)
        draw_shortened(ld, f, c, ld->text, n, tx, ty, inner);
    else
        _batch_text(f, c, tx, ty, 0, ld->text, n);
    // The selection and the underline hang on the glyph box, which begins by below the line's top.
    float gy = ty + (float)by;
    int lo = 0, hi = 0;
    if (selection_of(ld, (int)n, &lo, &hi))
        _batch_fill_rect(ORVGUI_MARKS, tx + _text_wn(f, ld->text, (size_t)lo), gy, tx + _text_wn(f, ld->text, (size_t)hi),
                         gy + (float)bh, wg->theme.selection_color);
    if (ld->link[0] && (wg->state & ORV_GUI_STATE_HOVER))
        underline(f, st, c, tx, gy + (float)bh, fminf((float)bw, inner));
}

/* Events. */

static ORV_GUI_LABEL_DATA *selected_label(ORV_GUI_CTX *ctx)
{
    // The label is looked up by id at each use instead of being kept as a pointer; an id that
    // finds no widget, or one of another kind, gives NULL.
    ORV_GUI_WIDGET *wg = ctx->label_sel_id >= 0 ? orv_gui_get_widget(ctx, ctx->label_sel_id) : NULL;
    return wg && wg->kind == ORV_GUI_KIND_LABEL ? (ORV_GUI_LABEL_DATA *)wg->kind_data : NULL;
}

void _label_clear_selection(ORV_GUI_CTX *ctx)
{
    ORV_GUI_LABEL_DATA *old = selected_label(ctx);
    if (old)
        old->sel_start = old->sel_end = -1, old->selecting = 0;
    // The id is reset even when its label was not found, so a stale id does not stay behind.
    ctx->label_sel_id = -1;
}

// Returns 1 when the press began a selection. The range starts empty, with both ends at the
// pressed byte, and grows only through _label_drag.
int _label_press(ORV_GUI_CTX *ctx, ORV_GUI_WINDOW *win, ORV_GUI_WIDGET *wg, float px, float py)
{
    ORV_GUI_LABEL_DATA *ld = (ORV_GUI_LABEL_DATA *)wg->kind_data;
    if (!ld)
        return 0;
    _clear_syntaxview_selection(ctx);
    if (ctx->label_sel_id != wg->id)
        _label_clear_selection(ctx);
    int started = 0;
    int off = (wg->font || ctx->default_font) ? _label_offset_at(ctx, win, wg, px, py) : -1;
    if (off >= 0) {
        ld->sel_start = ld->sel_end = off;
        ld->selecting = 1;
        ctx->label_sel_id = wg->id;
        started = 1;
    }
    // The link is followed whether or not a selection began. The callback runs last, when the
    // selection state is settled, and nothing of ld is read after it.
    if (ld->link[0] && ld->on_link)
        ld->on_link(wg->id, ld->link, ld->on_link_user);
    return started;
}

void _label_drag(ORV_GUI_CTX *ctx, ORV_GUI_WINDOW *win, ORV_GUI_WIDGET *wg, float px, float py)
{
    ORV_GUI_LABEL_DATA *ld = (ORV_GUI_LABEL_DATA *)wg->kind_data;
    if (!ld || !ld->selecting)
        return;
    int off = _label_offset_at(ctx, win, wg, px, py);
    // Only the end moves, and it may pass below sel_start. A negative offset keeps the last end.
    if (off >= 0)
        ld->sel_end = off;
}

void _label_release(ORV_GUI_WIDGET *wg)
{
    if (wg->kind == ORV_GUI_KIND_LABEL && wg->kind_data)
        ((ORV_GUI_LABEL_DATA *)wg->kind_data)->selecting = 0;
}

int _label_wheel(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, int notches)
{
    ORV_GUI_LABEL_DATA *ld = (ORV_GUI_LABEL_DATA *)wg->kind_data;
    if (!ld || ld->align != ORV_GUI_ALIGN_JUSTIFY)
        return 0;
    // Only justified labels scroll; positive notches move towards the top. The value may leave the
    // range here, as draw_justified limits it at the next draw.
    ld->scroll_y -= (float)notches * ctx->style.scroll_step;
    return 1;
}

/* The selected label's selected bytes into buf (4096); 0 when none. */
size_t _label_selection_text(ORV_GUI_CTX *ctx, char *buf)
{
    ORV_GUI_LABEL_DATA *ld = selected_label(ctx);
    int lo = 0, hi = 0;
    if (!ld || !selection_of(ld, (int)strlen(ld->text), &lo, &hi))
        return 0;
    // One of the 4096 bytes is kept for the terminator, so a longer selection is cut to 4095. When
    // 0 is returned above, buf has not been written.
    size_t n = (size_t)(hi - lo) > 4095 ? 4095 : (size_t)(hi - lo);
    memcpy(buf, ld->text + lo, n);
    buf[n] = 0;
    return n;
}

int _label_copy_selection(ORV_GUI_CTX *ctx)
{
    char buf[4096];
    // Without a selection the clipboard keeps what it holds.
    if (!_label_selection_text(ctx, buf))
        return 0;
    _orvgui_clipboard_put(ctx, buf);
    return 1;
}

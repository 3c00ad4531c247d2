/* Syntax view: a read-only text coloured by a small tokenizer per mode,
   with line and horizontal scrolling and a mouse selection. Long lines are
   measured in chunks of at most 511 bytes cut on character boundaries, so
   one megabyte on a line never becomes one text to measure. */
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "orv_clipboard.h"
#include "orv_gui_text_private.h"
#include "orv_gui_views_private.h"
#include "orv_log.h"

// Holds the text, scroll position and selection of a syntax view, and turns mouse and key input
// into changes of them. Public calls look the view up by id and do nothing, or return an empty
// result, if the id is not a syntax view. Line count and content width are computed on demand and
// kept until orv_gui_syntaxview_set_text clears their valid flags; _syntaxview_hmetrics refreshes
// both, so it must run before line_count is read. A mouse gesture goes through press, drag and
// release, with selecting and h_dragging telling drag what to move. ctx->syntax_sel_id names the
// view that owns the context's current selection, or is -1.
static ORV_GUI_SYNTAXVIEW_DATA *view_of(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
    return wg && wg->kind == ORV_GUI_KIND_SYNTAXVIEW ? (ORV_GUI_SYNTAXVIEW_DATA *)wg->kind_data : NULL;
}

// The widget's own font wins over the context default. The result can still be null, and the
// callers allow for that.
static const ALLEGRO_FONT *font_of(const ORV_GUI_CTX *ctx, const ORV_GUI_WIDGET *wg)
{
    return wg->font ? wg->font : ctx->default_font;
}

int orv_gui_add_syntaxview(ORV_GUI_CTX *ctx, int window_id, int mode, float x, float y, float w, float h)
{
    ORV_ASSERT(ctx, -1);
    // Nothing is allocated for an unknown window, so there is no view data to release on that
    // path.
    if (!orv_gui_get_window(ctx, window_id))
        return _add_widget(ctx, window_id, ORV_GUI_KIND_SYNTAXVIEW, NULL, x, y, w, h);
    ORV_GUI_SYNTAXVIEW_DATA *yd = NULL;
    ORV_CALLOC(yd, 1, ORV_GUI_SYNTAXVIEW_DATA);
    if (yd) {
        yd->mode = mode;
        // Offset 0 is a real position, so -1 stands for no selection.
        yd->sel_start = yd->sel_end = -1;
    }
    return _add_widget(ctx, window_id, ORV_GUI_KIND_SYNTAXVIEW, yd, x, y, w, h);
}

// Replaces the text with a copy and returns the view to its initial scroll and selection. The old
// buffer is freed before the copy is made, so text must not be the pointer that
// orv_gui_syntaxview_get_text returned for this view.
void orv_gui_syntaxview_set_text(ORV_GUI_CTX *ctx, int id, const char *text)
{
    ORV_GUI_SYNTAXVIEW_DATA *yd = view_of(ctx, id);
    if (!yd)
        return;
    free(yd->text);
    yd->text = NULL;
    yd->length = 0;
    // Clearing both valid flags makes the next measurement recount the lines and widths; without
    // that the old text's values would be used.
    yd->top_line = yd->h_dragging = yd->selecting = yd->lines_valid = yd->width_valid = 0;
    yd->h_scroll = 0;
    yd->sel_start = yd->sel_end = -1;
    if (ctx->syntax_sel_id == id)
        ctx->syntax_sel_id = -1;
    // Null and empty input both leave yd->text null, so a non-null text has at least one byte.
    if (!text || !*text)
        return;
    size_t n = strlen(text);
    ORV_CALLOC(yd->text, n + 1, char);
    if (!yd->text)
        return;
    memcpy(yd->text, text, n);
    yd->length = n;
}

// No cached value is dropped, because line count and width do not depend on the mode.
void orv_gui_syntaxview_set_mode(ORV_GUI_CTX *ctx, int id, int mode)
{
    ORV_GUI_SYNTAXVIEW_DATA *yd = view_of(ctx, id);
    if (yd)
        yd->mode = mode;
}

// Returns the view's own buffer, which the next orv_gui_syntaxview_set_text frees; null when the
// view is empty.
const char *orv_gui_syntaxview_get_text(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_SYNTAXVIEW_DATA *yd = view_of(ctx, id);
    return yd ? yd->text : NULL;
}

// Counts newlines plus one, so "a\nb\n" has 3 lines, the last one empty. An empty text has 0.
static int count_lines(const ORV_GUI_SYNTAXVIEW_DATA *yd)
{
    if (!yd->text || !yd->length)
        return 0;
    int n = 1;
    for (const char *p = yd->text; (p = (const char *)memchr(p, '\n', yd->length - (size_t)(p - yd->text)));
         p++)
        n++;
    return n;
}

int orv_gui_syntaxview_get_line_count(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_SYNTAXVIEW_DATA *yd = view_of(ctx, id);
    return yd ? count_lines(yd) : 0;
}

/* Line count and the first empty line (or one holding only a carriage return). */
static void ensure_lines(ORV_GUI_SYNTAXVIEW_DATA *yd)
{
    if (yd->lines_valid)
        return;
    yd->line_count = count_lines(yd);
    // Stays at INT_MAX if there is no empty line, and message mode then treats every line after
    // the first as a possible header. For "GET\nA: 1\r\n\r\nbody" the result is 2.
    yd->first_blank_line = INT_MAX;
    size_t start = 0;
    // start < length leaves out the empty line after a final newline, so a trailing newline alone
    // does not count as the first blank line.
    for (int line = 0; yd->text && start < yd->length; line++) {
        const char *nl = (const char *)memchr(yd->text + start, '\n', yd->length - start);
        size_t end = nl ? (size_t)(nl - yd->text) : yd->length;
        size_t len = end - start;
        if (len == 0 || (len == 1 && yd->text[start] == '\r')) {
            yd->first_blank_line = line;
            break;
        }
        if (!nl)
            break;
        start = end + 1;
    }
    yd->lines_valid = 1;
}

// Orders and clamps the selection, since a drag to the left puts sel_end before sel_start. Returns
// 0 for no selection or an empty one, and the outputs may then be unset.
static int sel_bounds(const ORV_GUI_SYNTAXVIEW_DATA *yd, size_t *lo, size_t *hi)
{
    if (!yd->text || yd->sel_start < 0 || yd->sel_end < 0 || yd->sel_start == yd->sel_end)
        return 0;
    size_t a = (size_t)yd->sel_start, b = (size_t)yd->sel_end;
    a = a > yd->length ? yd->length : a;
    b = b > yd->length ? yd->length : b;
    *lo = a < b ? a : b;
    *hi = a < b ? b : a;
    return *hi > *lo;
}

// Returns a new string that the caller must free, or null if nothing is selected. The extra zeroed
// byte is its terminator.
char *orv_gui_syntaxview_get_selected_text(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_SYNTAXVIEW_DATA *yd = view_of(ctx, id);
    size_t lo, hi;
    if (!yd || !sel_bounds(yd, &lo, &hi))
        return NULL;
    char *out = NULL;
    ORV_CALLOC(out, hi - lo + 1, char);
    if (out)
        memcpy(out, yd->text + lo, hi - lo);
    return out;
}

void orv_gui_syntaxview_set_selection(ORV_GUI_CTX *ctx, int id, int start, int end)
{
    ORV_GUI_SYNTAXVIEW_DATA *yd = view_of(ctx, id);
    if (!yd)
        return;
    long L = (long)yd->length;
    // The ends are clamped to the text but not swapped; readers order them. Equal ends make an
    // empty selection, which does not claim syntax_sel_id.
    yd->sel_start = (int)(start < 0 ? 0 : start > L ? L : start);
    yd->sel_end = (int)(end < 0 ? 0 : end > L ? L : end);
    if (yd->sel_start != yd->sel_end)
        ctx->syntax_sel_id = id;
}

void orv_gui_syntaxview_select_all(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_SYNTAXVIEW_DATA *yd = view_of(ctx, id);
    // Offsets are stored as int, so the length is capped at INT_MAX before the conversion.
    if (yd)
        orv_gui_syntaxview_set_selection(ctx, id, 0, (int)(yd->length > INT_MAX ? INT_MAX : yd->length));
}

void _clear_syntaxview_selection(ORV_GUI_CTX *ctx)
{
    ORV_GUI_SYNTAXVIEW_DATA *yd = ctx->syntax_sel_id >= 0 ? view_of(ctx, ctx->syntax_sel_id) : NULL;
    if (yd) {
        yd->sel_start = yd->sel_end = -1;
        yd->selecting = 0;
    }
    // Reset even when the lookup fails, so the id of a widget that is gone does not linger.
    ctx->syntax_sel_id = -1;
}

// Gives the length of the next piece, at least 1 for non-empty input, so callers' loops end. UTF-8
// continuation bytes have the form 10xxxxxx; with a two-byte character at 510 and 511 the scan
// steps back from 511 and returns 510.
size_t _syntax_chunk(const char *b, size_t n)
{
    if (n <= 511)
        return n;
    for (size_t i = 511; i >= 1; i--)
        if (((unsigned char)b[i] & 0xC0) != 0x80)
            return i;
    // Reached only if all the bytes looked at are continuation bytes; cutting anywhere is then
    // better than not advancing.
    return 511;
}

// Adds up the widths of the pieces. A positive limit stops the sum once it is passed, so the
// result then tells only that the text is wider than the limit; 0 measures everything.
float _syntax_prefix_w_lim(const ALLEGRO_FONT *font, const char *b, size_t n, float limit)
{
    if (!font)
        return 0;
    float w = 0;
    while (n > 0) {
        size_t c = _syntax_chunk(b, n);
        w += _text_wn(font, b, c);
        if (limit > 0 && w > limit)
            break;
        b += c, n -= c;
    }
    return w;
}

void _syntax_run(ORV_GUI_SYNTAX_RUN *run, const char *b, size_t n, ALLEGRO_COLOR colour)
{
    while (n > 0 && !run->stop) {
        size_t c = _syntax_chunk(b, n);
        float w = _text_wn(run->font, b, c);
        // A piece wholly left of the clip is not drawn but still moves x. With clip_l 0 and x at
        // -500, a piece 400 wide is skipped and the next starts at -100.
        if (run->x + w >= run->clip_l && run->x <= run->clip_r)
            _batch_text(run->font, colour, run->x, run->y, 0, b, c);
        run->x += w;
        // The flag stays in the run record, so the later spans of the same line return at once
        // without being measured.
        if (run->x > run->clip_r)
            run->stop = 1;
        b += c, n -= c;
    }
}

// Finds the widest line and keeps the result for that font. A null font stores width 0 under a
// null width_font, so a real font later fails the comparison and triggers a new measurement.
void _syntaxview_ensure_width(ORV_GUI_SYNTAXVIEW_DATA *yd, const ALLEGRO_FONT *font, const ORV_GUI_STYLE *st)
{
    if (yd->width_valid && yd->width_font == font)
        return;
    float widest = 0;
    size_t start = 0;
    while (font && yd->text && start < yd->length) {
        const char *nl = (const char *)memchr(yd->text + start, '\n', yd->length - start);
        size_t end = nl ? (size_t)(nl - yd->text) : yd->length, len = end - start;
        // The carriage return of a CRLF ending is left out of the width, as it is when drawing.
        if (len && yd->text[end - 1] == '\r')
            len--;
        widest = fmaxf(widest, _syntax_prefix_w_lim(font, yd->text + start, len, 0));
        start = end + 1;
    }
    yd->content_width = widest > 0 ? widest + 2 * st->textarea_padding : 0;
    yd->width_font = font;
    yd->width_valid = 1;
}

// Works out which scroll bars are needed and how many rows are visible. Each bar takes room from
// the other direction, so the vertical need is decided first at full height and looked at again
// once a horizontal bar shortens the view.
ORV_GUI_SYNTAX_METRICS _syntaxview_hmetrics(const ORV_GUI_WIDGET *wg, ORV_GUI_SYNTAXVIEW_DATA *yd,
                                            const ALLEGRO_FONT *font, const ORV_GUI_STYLE *st)
{
    float lh = font ? (float)al_get_font_line_height(font) + 2 : 18.0f, p = st->textarea_padding;
    float S = st->scrollbar_size;
    ensure_lines(yd);
    _syntaxview_ensure_width(yd, font, st);
    ORV_GUI_SYNTAX_METRICS m = {yd->content_width, wg->w, 0, 0};
    int v = (int)((wg->h - 2 * p) / lh);
    // At least one row counts as visible, even in a view too low to hold one.
    m.visible = v < 1 ? 1 : v;
    int vbar = m.visible < yd->line_count;
    if (vbar)
        m.view_w -= S;
    if (m.content_w > m.view_w + 1) {
        int v2 = (int)((wg->h - S - 2 * p) / lh);
        v2 = v2 < 1 ? 1 : v2;
        // With height 100, padding 4, line height 18 and bar size 12, v is 5 and v2 is 4. Four
        // lines still fit above the horizontal bar; with five, that bar itself makes a vertical
        // one necessary, so the width is reduced as well.
        if (v2 >= yd->line_count || vbar) {
            m.hbar = 1;
        } else {
            m.view_w -= S;
            m.hbar = m.content_w > m.view_w + 1;
        }
        m.visible = v2;
    }
    return m;
}

float orv_gui_syntaxview_content_width(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
    ORV_GUI_SYNTAXVIEW_DATA *yd = view_of(ctx, id);
    if (!yd)
        return 0.0f;
    _syntaxview_ensure_width(yd, font_of(ctx, wg), &ctx->style);
    return yd->content_width;
}

float orv_gui_syntaxview_get_h_scroll(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_SYNTAXVIEW_DATA *yd = view_of(ctx, id);
    return yd ? yd->h_scroll : 0.0f;
}

void orv_gui_syntaxview_set_h_scroll(ORV_GUI_CTX *ctx, int id, float pixels)
{
    ORV_GUI_SYNTAXVIEW_DATA *yd = view_of(ctx, id);
    // Only the lower end is limited here; drawing applies the upper limit, which needs the
    // measured width.
    if (yd)
        yd->h_scroll = pixels < 0 ? 0 : pixels;
}

// Brings an offset into view, with its line near the middle and horizontal movement only when the
// offset is outside the shown width.
void orv_gui_syntaxview_scroll_to_offset(ORV_GUI_CTX *ctx, int id, size_t offset)
{
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
    ORV_GUI_SYNTAXVIEW_DATA *yd = view_of(ctx, id);
    const ALLEGRO_FONT *font = wg ? font_of(ctx, wg) : NULL;
    if (!yd || !yd->text || !yd->length || !font)
        return;
    offset = offset > yd->length ? yd->length : offset;
    int line = 0;
    size_t start = 0;
    for (size_t i = 0; i < offset; i++)
        if (yd->text[i] == '\n')
            line++, start = i + 1;
    ORV_GUI_SYNTAX_METRICS m = _syntaxview_hmetrics(wg, yd, font, &ctx->style);
    int top = line - m.visible / 2, most = yd->line_count - m.visible;
    top = top > (most > 0 ? most : 0) ? (most > 0 ? most : 0) : top;
    yd->top_line = top < 0 ? 0 : top;
    if (!m.hbar)
        return;
    float x = _syntax_prefix_w_lim(font, yd->text + start, offset - start, 0);
    float u = fmaxf(1, m.view_w - 2 * ctx->style.textarea_padding);
    if (x < yd->h_scroll || x > yd->h_scroll + u)
        yd->h_scroll = x - u / 3;
    yd->h_scroll = fminf(fmaxf(yd->h_scroll, 0), fmaxf(0, m.content_w - m.view_w));
}

// Turns a pointer position into a byte offset; ox and oy are the widget's corner. The line height
// and padding must match those in _draw_syntaxview, or clicks land on the wrong row. A point below
// the last line gives the text length.
int _syntaxview_offset_from_mouse(const ORV_GUI_WIDGET *wg, const ORV_GUI_SYNTAXVIEW_DATA *yd,
                                  const ALLEGRO_FONT *font, const ORV_GUI_STYLE *st, float mx, float my, float ox,
                                  float oy)
{
    (void)wg;
    if (!yd->text)
        return 0;
    float p = st->textarea_padding, lh = font ? (float)al_get_font_line_height(font) + 2 : 18.0f;
    int line = (int)((my - oy - p) / lh);
    line = (line < 0 ? 0 : line) + yd->top_line;
    size_t start = 0;
    for (int l = 0; l < line; l++) {
        const char *nl = (const char *)memchr(yd->text + start, '\n', yd->length - start);
        if (!nl)
            return (int)yd->length;
        start = (size_t)(nl - yd->text) + 1;
    }
    const char *nl = (const char *)memchr(yd->text + start, '\n', yd->length - start);
    size_t end = nl ? (size_t)(nl - yd->text) : yd->length;
    if (end > start && yd->text[end - 1] == '\r')
        end--;
    // Undoes the shift that drawing applies, giving the distance from the start of the line.
    float x = yd->h_scroll + mx - (p + ox);
    if (x <= 0 || !font)
        return (int)start;
    const char *t = yd->text;
    size_t i = start;
    float w = 0;
    // Skips whole pieces first, so only the one containing x is measured character by character.
    while (i < end) {
        size_t c = _syntax_chunk(t + i, end - i);
        float cw = _text_wn(font, t + i, c);
        if (w + cw >= x)
            break;
        w += cw, i += c;
    }
    while (i < end) {
        size_t next = i + _utf8_step((unsigned char)t[i]);
        next = next > end ? end : next;
        float nw = w + _text_wn(font, t + i, next - i);
        // Picks the nearer edge of the character: for one spanning 10 to 18, x 13 gives its start
        // and x 15 the next character.
        if (nw >= x)
            return (int)(x - w < nw - x ? i : next);
        w = nw, i = next;
    }
    return (int)end;
}

// Returns 1 if a scroll bar took the press and 0 otherwise, even when a text selection begins.
// Selections in labels and in other syntax views are dropped first, so just one remains; pressing
// a bar keeps this view's own.
int _syntaxview_press(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, float px, float py, float x, float y)
{
    ORV_GUI_SYNTAXVIEW_DATA *yd = (ORV_GUI_SYNTAXVIEW_DATA *)wg->kind_data;
    if (!yd)
        return 0;
    _label_clear_selection(ctx);
    if (ctx->syntax_sel_id != wg->id)
        _clear_syntaxview_selection(ctx);
    const ALLEGRO_FONT *font = font_of(ctx, wg);
    const ORV_GUI_STYLE *st = &ctx->style;
    ORV_GUI_SYNTAX_METRICS m = _syntaxview_hmetrics(wg, yd, font, st);
    float S = st->scrollbar_size;
    // Tested before the vertical bar, so the corner where both meet belongs to the horizontal one.
    if (m.hbar && py >= y + wg->h - S) {
        yd->h_dragging = 1;
        _syntaxview_drag(ctx, wg, px, py, x, y);
        return 1;
    }
    if (m.visible < yd->line_count && px >= x + wg->w - S) {
        yd->top_line = _scrollbar_calc_scroll_int(m.visible, yd->line_count, py, y, wg->h - (m.hbar ? S : 0),
                                                  st->scrollbar_thumb_min);
        return 1;
    }
    if (!font)
        return 0;
    int off = _syntaxview_offset_from_mouse(wg, yd, font, st, px, py, x, y);
    // Both ends start at the pressed offset; dragging moves only sel_end, which leaves sel_start
    // as the anchor.
    yd->sel_start = yd->sel_end = off;
    yd->selecting = 1;
    ctx->syntax_sel_id = wg->id;
    return 0;
}

void _syntaxview_drag(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, float px, float py, float x, float y)
{
    ORV_GUI_SYNTAXVIEW_DATA *yd = (ORV_GUI_SYNTAXVIEW_DATA *)wg->kind_data;
    if (!yd)
        return;
    const ALLEGRO_FONT *font = font_of(ctx, wg);
    const ORV_GUI_STYLE *st = &ctx->style;
    if (yd->selecting) {
        if (font)
            yd->sel_end = _syntaxview_offset_from_mouse(wg, yd, font, st, px, py, x, y);
        return;
    }
    ORV_GUI_SYNTAX_METRICS m = _syntaxview_hmetrics(wg, yd, font, st);
    float S = st->scrollbar_size;
    if (yd->h_dragging) {
        yd->h_scroll = _views_h_thumb(m.view_w, m.content_w, px, x, st->scrollbar_thumb_min);
        return;
    }
    // Neither flag is set by a press on the vertical bar, so that drag is the case left over here.
    yd->top_line = _scrollbar_calc_scroll_int(m.visible, yd->line_count, py, y, wg->h - (m.hbar ? S : 0),
                                              st->scrollbar_thumb_min);
}

// Ends the gesture but keeps the selected range. The kind is checked first, so a widget of another
// kind is left alone.
void _syntaxview_release(ORV_GUI_WIDGET *wg)
{
    ORV_GUI_SYNTAXVIEW_DATA *yd = wg->kind == ORV_GUI_KIND_SYNTAXVIEW ? (ORV_GUI_SYNTAXVIEW_DATA *)wg->kind_data
                                                                      : NULL;
    if (yd)
        yd->selecting = yd->h_dragging = 0;
}

// One notch moves one line, and positive notches move up. With 40 lines, 10 visible and top_line
// 29, -3 notches give 32, held at 30.
int _syntaxview_wheel(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, int notches, int h_notches)
{
    ORV_GUI_SYNTAXVIEW_DATA *yd = (ORV_GUI_SYNTAXVIEW_DATA *)wg->kind_data;
    if (!yd)
        return 0;
    ORV_GUI_SYNTAX_METRICS m = _syntaxview_hmetrics(wg, yd, font_of(ctx, wg), &ctx->style);
    // As the list box: sideways movement, or the wheel over the horizontal bar, scrolls sideways.
    if (m.hbar)
        yd->h_scroll += (float)h_notches * ctx->style.scroll_step;
    if (m.hbar && wg->hscroll.hovered)
        yd->h_scroll -= (float)notches * ctx->style.scroll_step;
    else
        yd->top_line -= notches;
    yd->h_scroll = fminf(fmaxf(0, m.content_w - m.view_w), fmaxf(0, yd->h_scroll));
    int most = yd->line_count - m.visible;
    yd->top_line = yd->top_line > most ? most : yd->top_line;
    yd->top_line = yd->top_line < 0 ? 0 : yd->top_line;
    return 1;
}

// The caller must free the result; null means that no view holds a non-empty selection.
char *_syntaxview_primary_text(ORV_GUI_CTX *ctx)
{
    return ctx->syntax_sel_id >= 0 ? orv_gui_syntaxview_get_selected_text(ctx, ctx->syntax_sel_id) : NULL;
}

// Returns 1 if the key was used. Without a non-empty selection both keys are declined, so
// select-all only widens an existing selection. Modifier keys are not looked at here.
int _syntaxview_copy_keys(ORV_GUI_CTX *ctx, int keycode)
{
    ORV_GUI_SYNTAXVIEW_DATA *yd = ctx->syntax_sel_id >= 0 ? view_of(ctx, ctx->syntax_sel_id) : NULL;
    size_t lo, hi;
    if (!yd || !sel_bounds(yd, &lo, &hi))
        return 0;
    if (keycode == ALLEGRO_KEY_C) {
        char *text = _syntaxview_primary_text(ctx);
        if (text)
            _orvgui_clipboard_put(ctx, text);
        free(text);
        return 1;
    }
    if (keycode == ALLEGRO_KEY_A) {
        orv_gui_syntaxview_select_all(ctx, ctx->syntax_sel_id);
        // The selected range has just changed, so the primary selection is published again.
        _orvgui_publish_primary_selection(ctx);
        return 1;
    }
    return 0;
}

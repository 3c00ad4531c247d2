/* Labels: a text of up to 4095 bytes on one line, on lines split at
   newlines, or word-wrapped and justified with a scrollbar; links, mouse
   selections, truncation. The justified layout is rebuilt on every draw and
   hit test from tables on the stack: nothing is allocated while drawing. */
#include <math.h>
#include <string.h>

#include <allegro5/allegro_primitives.h>

#include "orv_gui_text_private.h"
#include "orv_log.h"
#include "orv_wrap.h"

// Measures label text, breaks it into lines and maps a pointer position back to a byte offset in
// it. A hit test takes one of three routes, by alignment and newlines: justified text, text split
// at its newlines, or a single line. The justified route collects words, turns them into items for
// the line breaker and works out the gaps that fill each line. Character steps follow the UTF-8
// lead byte, and a byte that is no multi-byte lead counts as one, so scans always advance.
size_t _utf8_step(unsigned char lead)
{
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    return 1;
}

float _text_wn(const ALLEGRO_FONT *font, const char *text, size_t len)
{
    if (!font || len == 0)
        return 0.0f;
    // Runs under 32 bytes keep their width in a slot for this font and text, measured only while
    // the slot is not yet valid; longer ones are measured on each call. The text needs no
    // terminator, as al_ref_buffer only refers to len bytes.
    if (len < 32) {
        ORV_GUI_MEAS_SLOT *slot = _orvgui_meas_slot(font, text, len);
        if (!slot->width_valid) {
            ALLEGRO_USTR_INFO info;
            slot->width = al_get_ustr_width(font, al_ref_buffer(&info, text, len));
            slot->width_valid = 1;
        }
        return (float)slot->width;
    }
    ALLEGRO_USTR_INFO info;
    return (float)al_get_ustr_width(font, al_ref_buffer(&info, text, len));
}

/* Copies at most 4095 bytes, dropping carriage returns, never splitting a character. */
static void copy_text(char *dst, const char *src)
{
    size_t n = 0;
    // A null source gives an empty text. The limit counts kept bytes, so a dropped carriage return
    // costs no room: "a\r\nb" takes three.
    for (size_t i = 0; src && src[i] && n < 4095; i++)
        if (src[i] != '\r')
            dst[n++] = src[i];
    dst[n] = 0;
}

static ORV_GUI_LABEL_DATA *label_of(ORV_GUI_CTX *ctx, int id)
{
    ORV_ASSERT(ctx, NULL);
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
    return wg && wg->kind == ORV_GUI_KIND_LABEL ? (ORV_GUI_LABEL_DATA *)wg->kind_data : NULL;
}

static const ALLEGRO_FONT *font_of(const ORV_GUI_CTX *ctx, const ORV_GUI_WIDGET *wg)
{
    return wg->font ? wg->font : ctx->default_font;
}

int orv_gui_add_label(ORV_GUI_CTX *ctx, int window_id, const char *text, int align, float x, float y, float w,
                      float h)
{
    ORV_ASSERT(ctx, -1);
    if (!orv_gui_get_window(ctx, window_id))
        return _add_widget(ctx, window_id, ORV_GUI_KIND_LABEL, NULL, x, y, w, h);
    ORV_GUI_LABEL_DATA *ld = NULL;
    ORV_CALLOC(ld, 1, ORV_GUI_LABEL_DATA);
    if (ld) {
        copy_text(ld->text, text);
        ld->align = align;
        // Here -1 stands for no selection, since 0 is a valid offset and the zeroed block would
        // otherwise name one.
        ld->sel_start = ld->sel_end = -1;
    }
    return _add_widget(ctx, window_id, ORV_GUI_KIND_LABEL, ld, x, y, w, h);
}

int orv_gui_add_label_link(ORV_GUI_CTX *ctx, int window_id, const char *text, const char *link, int align,
                           ORV_GUI_LINK_CB on_link, void *user, float x, float y, float w, float h)
{
    int id = orv_gui_add_label(ctx, window_id, text, align, x, y, w, h);
    ORV_GUI_LABEL_DATA *ld = id >= 0 ? label_of(ctx, id) : NULL;
    if (!ld)
        return -1;
    snprintf(ld->link, sizeof ld->link, "%s", link ? link : "");
    ld->on_link = on_link;
    ld->on_link_user = user;
    return id;
}

void orv_gui_label_set_text(ORV_GUI_CTX *ctx, int id, const char *text)
{
    ORV_GUI_LABEL_DATA *ld = label_of(ctx, id);
    if (ld)
        copy_text(ld->text, text);
}

const char *orv_gui_label_get_text(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_LABEL_DATA *ld = label_of(ctx, id);
    return ld ? ld->text : NULL;
}

void orv_gui_label_set_truncate(ORV_GUI_CTX *ctx, int id, int mode)
{
    ORV_GUI_LABEL_DATA *ld = label_of(ctx, id);
    if (ld)
        ld->truncate = mode == 1 || mode == 2 ? mode : 0;
}

int orv_gui_label_get_truncate(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_LABEL_DATA *ld = label_of(ctx, id);
    return ld ? ld->truncate : 0;
}

void orv_gui_label_set_link(ORV_GUI_CTX *ctx, int id, const char *link)
{
    ORV_GUI_LABEL_DATA *ld = label_of(ctx, id);
    if (ld)
        snprintf(ld->link, sizeof ld->link, "%s", link ? link : "");
}

/* Layout. */

static int is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Each word's newlines entry counts the newlines before it, and one more entry after the last word
// holds those at the end, so that array needs LABEL_MAX_WORDS + 1 places. For "a b\n\nc" the
// starts are 0, 2, 5 and the newlines 0, 0, 2, 0.
int _split_words(const ORV_GUI_LABEL_DATA *ld, const ALLEGRO_FONT *font, int *starts, int *lengths, float *widths,
                 int *newlines)
{
    const char *t = ld->text;
    int n = 0, i = 0, nl = 0;
    while (t[i]) {
        if (is_space(t[i])) {
            nl += t[i] == '\n';
            i++;
            continue;
        }
        if (n == LABEL_MAX_WORDS) {
            nl = 0; // text remains past the last word kept
            break;
        }
        int s = i;
        while (t[i] && !is_space(t[i]))
            i++;
        starts[n] = s;
        lengths[n] = i - s;
        widths[n] = _text_wn(font, t + s, (size_t)(i - s));
        newlines[n] = nl;
        nl = 0;
        n++;
    }
    newlines[n] = nl;
    return n;
}

typedef struct WRAP_STATE {
    const int *item_word;
    int items, words;
    const ORV_WRAP_ITEM *it;
    int *line_starts, *para_end;
} WRAP_STATE;

static void _wrap_words_emit(size_t first, size_t end, size_t line, void *user, double width)
{
    (void)width;
    WRAP_STATE *s = (WRAP_STATE *)user;
    if (line >= LABEL_MAX_LINES)
        return;
    int fw = s->words;
    // The search runs on past end: a line without words gets the index of the next word after it,
    // the same start as the following line, and so reads as empty. With no word left it gets the
    // word count.
    for (int j = (int)first; j < s->items; j++)
        if (s->item_word[j] >= 0) {
            fw = s->item_word[j];
            break;
        }
    s->line_starts[line] = fw;
    // Paragraph ends keep normal spacing: the last line, one ended by a newline, and an empty one.
    s->para_end[line] = (int)end >= s->items || (s->it[end].flags & ORV_WRAP_NEWLINE) || first == end;
}

int _wrap_words(const float *widths, const int *newlines, int count, int *line_starts, int *para_end, float space_w,
                float wrap_w)
{
    if (count > LABEL_MAX_WORDS)
        count = LABEL_MAX_WORDS;
    ORV_WRAP_ITEM it[LABEL_MAX_ITEMS];
    int item_word[LABEL_MAX_ITEMS];
    int n = 0;
    for (int i = 0; i <= count; i++) {
        // Reserves a word and a break item for each word still to come, so a long run of newlines
        // loses newlines rather than words when the items run out.
        int room_after = 2 * (count - i); // items the words still to come need
        int added = 0;
        for (int k = 0; k < newlines[i] && n + 1 + room_after <= LABEL_MAX_ITEMS; k++, added++) {
            it[n] = {0.0, ORV_WRAP_NEWLINE};
            item_word[n++] = -1;
        }
        if (i == count)
            break;
        if (i > 0 && !added) {
            it[n] = {space_w, ORV_WRAP_BREAK};
            item_word[n++] = -1;
        }
        it[n] = {widths[i], 0};
        item_word[n++] = i;
    }
    // Lines the breaker counts but never reports (after a final newline) stay empty paragraph ends.
    for (int j = 0; j < LABEL_MAX_LINES; j++)
        line_starts[j] = count, para_end[j] = 1;
    WRAP_STATE s = {item_word, n, count, it, line_starts, para_end};
    size_t total = orv_wrap_layout(it, (size_t)n, _wrap_words_emit, &s, wrap_w);
    int lines = total > LABEL_MAX_LINES ? LABEL_MAX_LINES : (int)total;
    // The closing entry lets line k be read as words line_starts[k] up to line_starts[k + 1], so
    // the array needs LABEL_MAX_LINES + 1 places. For "a b\n\nc" on a wide label the starts are 0,
    // 2, 2, 3, the middle line being empty.
    line_starts[lines] = count;
    return lines;
}

/* The justified layout of a label's text at a wrap width. */
typedef struct JLAYOUT {
    int starts[LABEL_MAX_WORDS], lens[LABEL_MAX_WORDS];
    float widths[LABEL_MAX_WORDS];
    int nl[LABEL_MAX_WORDS + 1];
    int words;
    int line_first[LABEL_MAX_LINES + 1];
    int para_end[LABEL_MAX_LINES];
    int lines;
    float space_w;
} JLAYOUT;

static void justify_layout(JLAYOUT *L, const ORV_GUI_LABEL_DATA *ld, const ALLEGRO_FONT *font, float wrap_w)
{
    L->words = _split_words(ld, font, L->starts, L->lens, L->widths, L->nl);
    L->space_w = _text_w(font, " ");
    // With no words line_first and para_end stay unset, so callers must look at words before they
    // read them.
    L->lines = L->words ? _wrap_words(L->widths, L->nl, L->words, L->line_first, L->para_end, L->space_w, wrap_w) : 0;
}

/* One word on its own line, with no newline around it, is drawn as one cut line. */
static int single_word(const JLAYOUT *L)
{
    return L->words == 1 && L->nl[0] == 0 && L->nl[1] == 0;
}

/* The space after a word of line k that is not the line's last. */
static float line_gap(const JLAYOUT *L, int k, float wrap_w)
{
    int a = L->line_first[k], b = L->line_first[k + 1];
    // A lone word or a paragraph's last line keeps the font's own space. Otherwise the width the
    // words leave is shared out: width 100 and words of 30, 20 and 26 give (100 - 76) / 2 = 12,
    // never below 0.
    if (b - a < 2 || L->para_end[k])
        return L->space_w;
    float sum = 0;
    for (int j = a; j < b; j++)
        sum += L->widths[j];
    return fmaxf(0.0f, (wrap_w - sum) / (float)(b - a - 1));
}

float _label_content_height(const ORV_GUI_LABEL_DATA *ld, const ALLEGRO_FONT *font, float wrap_w)
{
    if (!font || !ld->text[0])
        return 0;
    JLAYOUT L;
    justify_layout(&L, ld, font, wrap_w);
    if (L.words == 0)
        return 0;
    float lh = (float)al_get_font_line_height(font);
    return single_word(&L) ? lh : (float)L.lines * lh;
}

/* Width of the widest line of a text. */
static float widest_line(const ALLEGRO_FONT *font, const char *text)
{
    float best = 0;
    const char *s = text;
    for (;;) {
        const char *e = strchr(s, '\n');
        size_t n = e ? (size_t)(e - s) : strlen(s);
        best = fmaxf(best, _text_wn(font, s, n));
        if (!e)
            return best;
        s = e + 1;
    }
}

float _label_effective_w(const ORV_GUI_LABEL_DATA *ld, const ALLEGRO_FONT *font, float w, float bound, float wx,
                         float pad)
{
    float a = bound - wx;
    // A bound of 0 or less means none, and the result is never below w. With w 100, bound 400 and
    // wx 50, left-aligned text gets 350. Centred text 80 wide with padding 4 fits in 92 and keeps
    // 100; at 120 wide it gets 350 as well.
    if (bound <= 0 || a <= w)
        return w;
    if (ld->align != ORV_GUI_ALIGN_CENTER && ld->align != ORV_GUI_ALIGN_RIGHT)
        return a;
    // Centred or right-aligned text that fits stays within the label itself.
    return widest_line(font, ld->text) > w - 2 * pad ? a : w;
}

float _label_text_origin_x(const ORV_GUI_LABEL_DATA *ld, const ALLEGRO_FONT *font, float ox, float w, float bound,
                           float wx, float pad)
{
    int bx, by, bw, bh;
    _text_dims(font, ld->text, &bx, &by, &bw, &bh);
    float ew = _label_effective_w(ld, font, w, bound, wx, pad);
    float x0 = ox + wx;
    // Text too wide for the label starts at the left padding whatever its alignment, so its
    // beginning shows. The centred and right-aligned cases subtract bx, the box offset _text_dims
    // reports, so that the measured box is what gets aligned.
    if ((float)bw > ew - 2 * pad)
        return x0 + pad;
    if (ld->align == ORV_GUI_ALIGN_CENTER)
        return x0 + (ew - (float)bw) / 2 - (float)bx;
    if (ld->align == ORV_GUI_ALIGN_RIGHT)
        return x0 + ew - (float)bw - pad - (float)bx;
    return x0 + pad;
}

int _label_line_at(const char *text, int n, char *out)
{
    const char *s = text;
    for (int i = 0; i < n; i++) {
        s = strchr(s, '\n');
        if (!s) {
            out[0] = 0;
            return -1;
        }
        s++;
    }
    const char *e = strchr(s, '\n');
    size_t len = e ? (size_t)(e - s) : strlen(s);
    if (len > 0 && s[len - 1] == '\r')
        len--;
    if (len > 4095)
        len = 4095;
    // The buffer out must have room for 4096 bytes. The result is the line's byte offset in text:
    // for "ab\ncd" and n 1, out is "cd" and the result 3. With too few lines out is empty and the
    // result -1.
    memcpy(out, s, len);
    out[len] = 0;
    return (int)(s - text);
}

/* Nearest character boundary of a run to a distance x from its start;
   ties keep the earlier boundary. */
static size_t nearest_boundary(const ALLEGRO_FONT *font, const char *s, size_t len, float x)
{
    size_t best = 0, pos = 0;
    float bestd = fabsf(x);
    while (pos < len) {
        pos += _utf8_step((unsigned char)s[pos]);
        if (pos > len)
            pos = len;
        // The whole run up to pos is measured each time, so kerning between characters counts.
        // With boundaries at 0, 8 and 16 and x 11, the distances are 11, 3 and 5, so the one at 8
        // wins; the first boundary past x ends the search.
        float w = _text_wn(font, s, pos);
        float d = fabsf(w - x);
        if (d < bestd)
            best = pos, bestd = d;
        if (w > x)
            break;
    }
    return best;
}

int _label_char_at_x(const ORV_GUI_LABEL_DATA *ld, const ALLEGRO_FONT *font, float x)
{
    if (!ld->text[0])
        return -1;
    if (x <= 0)
        return 0;
    return (int)nearest_boundary(font, ld->text, strlen(ld->text), x);
}

static int count_lines(const char *text)
{
    int n = 1;
    for (const char *s = text; *s; s++)
        n += *s == '\n';
    return n;
}

/* Where line i of a multi-line label starts, as drawn. */
static float line_start_x(const ORV_GUI_LABEL_DATA *ld, float x0, float ew, float pad, float lw)
{
    if (lw > ew - 2 * pad)
        return x0 + pad;
    if (ld->align == ORV_GUI_ALIGN_CENTER)
        return x0 + (ew - lw) / 2;
    if (ld->align == ORV_GUI_ALIGN_RIGHT)
        return x0 + ew - lw - pad;
    return x0 + pad;
}

/* Line i of a text: its start and length, without the newline. */
static const char *nth_line(const char *text, int i, size_t *len)
{
    const char *s = text;
    for (int k = 0; k < i && s; k++) {
        s = strchr(s, '\n');
        s = s ? s + 1 : NULL;
    }
    if (!s)
        return NULL;
    const char *e = strchr(s, '\n');
    *len = e ? (size_t)(e - s) : strlen(s);
    return s;
}

int _label_lines_char_at(const ORV_GUI_LABEL_DATA *ld, const ALLEGRO_FONT *font, float ox, float oy, float ew,
                         float h, float pad, float px, float py)
{
    int n = count_lines(ld->text);
    float lh = (float)al_get_font_line_height(font);
    float top = fmaxf(oy, oy + (h - (float)n * lh) / 2);
    int i = lh > 0 ? (int)((py - top) / lh) : 0;
    i = i < 0 ? 0 : i > n - 1 ? n - 1 : i;
    size_t len = 0;
    const char *s = nth_line(ld->text, i, &len);
    if (!s)
        return -1;
    float xs = line_start_x(ld, ox, ew, pad, _text_wn(font, s, len));
    return (int)(s - ld->text) + (int)nearest_boundary(font, s, len, px - xs);
}

int _justified_char_at_pos(ORV_GUI_LABEL_DATA *ld, const ALLEGRO_FONT *font, float inner_w, float text_x,
                           float text_top, float scroll_y, float px, float py)
{
    if (!ld->text[0])
        return -1;
    JLAYOUT L;
    justify_layout(&L, ld, font, inner_w);
    if (L.words == 0)
        return 0;
    int len = (int)strlen(ld->text);
    float lh = (float)al_get_font_line_height(font);
    // Scrolling shifts the text up by scroll_y, so it is added back to the pointer's height. Both
    // above the first line and below the last the result is the end of the text.
    float rel = py - (text_top - scroll_y);
    if (rel < 0 || lh <= 0)
        return len;
    int k = (int)(rel / lh);
    int lines = single_word(&L) ? 1 : L.lines;
    if (k >= lines)
        return len;
    int a = L.line_first[k], b = single_word(&L) ? 1 : L.line_first[k + 1];
    if (a >= b)
        return a < L.words ? L.starts[a] : len;
    float dx = px - text_x;
    if (dx < 0)
        return L.starts[a];
    float gap = line_gap(&L, k, inner_w), x = 0;
    for (int j = a; j < b; j++) {
        const char *w = ld->text + L.starts[j];
        if (dx < x + L.widths[j]) {
            // Characters measured one by one, as the word is laid out here.
            float cx = 0, bestd = dx - x;
            size_t best = 0, pos = 0, n = (size_t)L.lens[j];
            while (pos < n) {
                size_t step = _utf8_step((unsigned char)w[pos]);
                if (pos + step > n)
                    step = n - pos;
                cx += _text_wn(font, w + pos, step);
                pos += step;
                float d = fabsf(x + cx - dx);
                if (d < bestd)
                    best = pos, bestd = d;
            }
            return L.starts[j] + (int)best;
        }
        x += L.widths[j];
        if (j + 1 < b) {
            // A gap belongs half to each neighbour: with 12 between words, 5 in gives the end of
            // the left word and 7 the start of the right one.
            if (dx < x + gap)
                return dx < x + gap / 2 ? L.starts[j] + L.lens[j] : L.starts[j + 1];
            x += gap;
        }
    }
    return L.starts[b - 1] + L.lens[b - 1];
}

float _label_bound(const ORV_GUI_CTX *ctx, const ORV_GUI_WINDOW *win)
{
    if (!win)
        return 0;
    // Scrollable is tested first, so a window with both flags is bounded by its content width, not
    // its own. A result of 0 means no bound to _label_effective_w.
    if (win->flags & ORV_GUI_WF_SCROLLABLE)
        return win->content_w + ctx->style.title_max_w_reserve + ctx->style.label_padding;
    if (win->flags & ORV_GUI_WF_RESIZABLE)
        return win->w;
    return 0;
}

/* Geometry of a justified label: wrap width, scrolling, text top. */
typedef struct JGEOM {
    float wrap_w, draw_wrap, vis_h, content_h, bar;
    int scrolls;
} JGEOM;

static JGEOM justified_geometry(ORV_GUI_LABEL_DATA *ld, const ALLEGRO_FONT *font, float w, float h, float pad,
                                float bar)
{
    JGEOM g;
    g.wrap_w = fmaxf(1.0f, w - 2 * pad);
    g.vis_h = h - pad;
    g.content_h = _label_content_height(ld, font, g.wrap_w);
    g.scrolls = g.content_h > g.vis_h;
    g.bar = g.scrolls ? bar : 0;
    g.draw_wrap = g.wrap_w - g.bar;
    // Also writes the label's state: scroll_y is pulled into the range the content allows, or back
    // to 0 when everything fits, so a hit test corrects a stale position too.
    if (g.scrolls)
        ld->scroll_y = fminf(fmaxf(0.0f, ld->scroll_y), g.content_h - g.vis_h);
    else
        ld->scroll_y = 0;
    return g;
}

int _label_offset_at(ORV_GUI_CTX *ctx, ORV_GUI_WINDOW *win, ORV_GUI_WIDGET *wg, float px, float py)
{
    ORV_GUI_LABEL_DATA *ld = (ORV_GUI_LABEL_DATA *)wg->kind_data;
    const ALLEGRO_FONT *font = font_of(ctx, wg);
    if (!ld || !font)
        return -1;
    float x0, y0, pad = ctx->style.label_padding;
    _widget_canvas_origin(win, wg, &x0, &y0);
    float bound = _label_bound(ctx, win);
    if (ld->align == ORV_GUI_ALIGN_JUSTIFY) {
        JGEOM g = justified_geometry(ld, font, wg->w, wg->h, pad, ctx->style.scrollbar_size);
        return _justified_char_at_pos(ld, font, g.draw_wrap, x0 + pad, y0 + pad / 2, ld->scroll_y, px, py);
    }
    if (strchr(ld->text, '\n')) {
        float ew = _label_effective_w(ld, font, wg->w, bound, wg->x, pad);
        return _label_lines_char_at(ld, font, x0, y0, ew, wg->h, pad, px, py);
    }
    // The origin function adds wx to ox itself, so wg->x is taken off x0 to avoid counting it
    // twice.
    return _label_char_at_x(ld, font, px - _label_text_origin_x(ld, font, x0 - wg->x, wg->w, bound, wg->x, pad));
}

int orv_gui_label_fits(ORV_GUI_CTX *ctx, int id, float *out_w, float *out_h)
{
    // Both outputs are set before the early returns, so they are 0 when there is nothing to
    // measure; the label then counts as fitting.
    if (out_w)
        *out_w = 0;
    if (out_h)
        *out_h = 0;
    ORV_GUI_LABEL_DATA *ld = label_of(ctx, id);
    if (!ld)
        return 1;
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
    const ALLEGRO_FONT *font = font_of(ctx, wg);
    if (!font || !ld->text[0])
        return 1;
    float pad = ctx->style.label_padding, lh = (float)al_get_font_line_height(font), w, h;
    if (ld->align == ORV_GUI_ALIGN_JUSTIFY) {
        // Justified text wraps to the label's width, so only its height can fail to fit.
        w = wg->w;
        h = _label_content_height(ld, font, fmaxf(1.0f, wg->w - 2 * pad)) + pad;
    } else if (strchr(ld->text, '\n')) {
        w = 2 * pad + widest_line(font, ld->text);
        h = lh * (float)count_lines(ld->text);
    } else {
        w = 2 * pad + _text_w(font, ld->text);
        h = lh;
    }
    if (out_w)
        *out_w = w;
    if (out_h)
        *out_h = h;
    // Half a pixel of tolerance absorbs rounding: a height of 20.4 fits in 20, 20.6 does not.
    return w <= wg->w + 0.5f && h <= wg->h + 0.5f;
}

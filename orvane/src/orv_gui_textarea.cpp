/* Text areas: the editable field, single-line or multi-line. Offsets are
   byte offsets kept on UTF-8 character boundaries. Copy, cut and paste go
   through the X11 clipboard service when it runs, else through Allegro's
   clipboard; the selection is published as PRIMARY. No undo, no word moves. */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "orv_clipboard.h"
#include "orv_gui_mdview_private.h"
#include "orv_gui_text_private.h"
#include "orv_log.h"
#include "orv_str.h"

// As globals both start null, which selects the real clipboards. A take hook has to return a block
// from malloc, because the paste path hands it to free().
int (*_orvgui_clipboard_put_hook)(ORV_GUI_CTX *ctx, const char *text);
char *(*_orvgui_clipboard_take_hook)(ORV_GUI_CTX *ctx);

// The display that input came from wins over the context's own; the result may be null, and
// callers test for that.
static ALLEGRO_DISPLAY *event_display(const ORV_GUI_CTX *ctx)
{
    return ctx->input_display ? ctx->input_display : ctx->display;
}

// A running service decides the result alone: if it refuses the text, Allegro's clipboard is not
// tried. Selector 0 is CLIPBOARD and 1 is PRIMARY; the service reports success as 0, turned into 1
// here.
int _orvgui_clipboard_put(ORV_GUI_CTX *ctx, const char *text)
{
    if (_orvgui_clipboard_put_hook)
        return _orvgui_clipboard_put_hook(ctx, text);
    ALLEGRO_DISPLAY *d = event_display(ctx);
    if (!d)
        return 0;
    if (orv_clipboard_available())
        return orv_clipboard_set(0, text) == 0;
    return al_set_clipboard_text(d, text) ? 1 : 0;
}

char *_orvgui_clipboard_take(ORV_GUI_CTX *ctx)
{
    if (_orvgui_clipboard_take_hook)
        return _orvgui_clipboard_take_hook(ctx);
    ALLEGRO_DISPLAY *d = event_display(ctx);
    if (!d)
        return NULL;
    if (orv_clipboard_available())
        return orv_clipboard_get(0);
    char *t = al_get_clipboard_text(d);
    // Allegro's string must go back through al_free, while callers use free(), so they get a
    // strdup copy instead.
    char *copy = t ? strdup(t) : NULL;
    if (t)
        al_free(t);
    return copy;
}

// The gate for the calls that take an id: an unknown id, another kind of widget or a missing
// record gives null, so the cast of kind_data in textarea_of holds.
static ORV_GUI_WIDGET *textarea_widget(ORV_GUI_CTX *ctx, int id)
{
    if (!ctx) {
        orv_log(LOG_DEBUG, "if( !(%s) ) assert at line %d of %s", "ctx", __LINE__, "orv_gui_get_widget");
        return NULL;
    }
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
    return wg && wg->kind == ORV_GUI_KIND_TEXTAREA && wg->kind_data ? wg : NULL;
}

static ORV_GUI_TEXTAREA_DATA *textarea_of(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_WIDGET *wg = textarea_widget(ctx, id);
    return wg ? (ORV_GUI_TEXTAREA_DATA *)wg->kind_data : NULL;
}

// May still be null when neither font is set, so the layout code tests it before measuring.
static const ALLEGRO_FONT *font_of(const ORV_GUI_CTX *ctx, const ORV_GUI_WIDGET *wg)
{
    return wg->font ? wg->font : ctx->default_font;
}

int orv_gui_add_textarea(ORV_GUI_CTX *ctx, int window_id, int multiline, size_t max_len, ORV_GUI_TEXT_CB on_change,
                         void *user, float x, float y, float w, float h)
{
    ORV_ASSERT(ctx, -1);
    ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, window_id);
    ORV_ASSERT(win, -1);
    ORV_GUI_TEXTAREA_DATA *td = NULL;
    ORV_CALLOC(td, 1, ORV_GUI_TEXTAREA_DATA);
    ORV_ASSERT(td, -1);
    // The maximum leaves out the terminator: 100 gives a block of 101 bytes. Edits rely on len <=
    // max_len to keep room for the closing zero.
    td->capacity = max_len ? max_len + 1 : 4096;
    td->max_len = td->capacity - 1;
    ORV_CALLOC(td->text, td->capacity, char);
    if (!td->text) {
        free(td);
        orv_log(LOG_DEBUG, "if( !(%s) ) assert at line %d of %s", "td->text", __LINE__, __FILE__);
        return -1;
    }
    td->multiline = multiline;
    td->on_change = on_change;
    td->on_change_user = user;
    td->suggest_hover = 0;
    // Taken aside now because td cannot be read any more once _add_widget has failed.
    char *text = td->text;
    int id = _add_widget(ctx, window_id, ORV_GUI_KIND_TEXTAREA, td, x, y, w, h);
    if (id < 0)
        free(text); // the record went with the failed widget
    return id;
}

// Frees the blocks the record owns but not the record itself, nor the borrowed skin. Clearing the
// pointers makes a second call harmless.
void _textarea_free(ORV_GUI_TEXTAREA_DATA *td)
{
    free(td->text);
    free(td->placeholder);
    free(td->suggest_items);
    td->text = td->placeholder = NULL;
    td->suggest_items = NULL;
}

const char *orv_gui_textarea_get_text(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_TEXTAREA_DATA *td = textarea_of(ctx, id);
    return td ? td->text : "";
}

// Replaces the whole text; null empties the field. Carriage returns are dropped and do not count
// towards the maximum. The cursor goes to the end and on_change is not called, so a callback may
// set the text without calling itself again.
void orv_gui_textarea_set_text(ORV_GUI_CTX *ctx, int id, const char *text)
{
    ORV_GUI_TEXTAREA_DATA *td = textarea_of(ctx, id);
    if (!td)
        return;
    size_t n = 0;
    for (size_t i = 0; text && text[i] && n < td->max_len; i++)
        if (text[i] != '\r')
            td->text[n++] = text[i];
    // A character cut in the middle by the maximum goes whole.
    size_t k = n;
    // Continuation bytes have the form 10xxxxxx; stepping back over them leaves k just past the
    // last lead byte.
    while (k > 0 && ((unsigned char)td->text[k - 1] & 0xC0) == 0x80)
        k--;
    // With a maximum of 4, "abc" followed by a two-byte character stops at n = 4 with just the
    // lead byte stored: 3 + 2 > 4, so n falls back to 3.
    if (k > 0 && k - 1 + _utf8_step((unsigned char)td->text[k - 1]) > n)
        n = k - 1;
    td->text[n] = 0;
    td->len = n;
    td->cursor = td->sel_anchor = td->sel_end = n;
    td->scroll_x = 0;
}

size_t orv_gui_textarea_get_text_length(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_TEXTAREA_DATA *td = textarea_of(ctx, id);
    return td ? td->len : 0;
}

int orv_gui_textarea_has_selection(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_TEXTAREA_DATA *td = textarea_of(ctx, id);
    return td && td->sel_anchor != td->sel_end;
}

// Offsets past the text are clamped to its length, and start may lie after end. They are not moved
// to character boundaries, so the caller has to pass such offsets. The cursor goes to the end
// offset.
void orv_gui_textarea_set_selection(ORV_GUI_CTX *ctx, int id, size_t start, size_t end)
{
    ORV_GUI_TEXTAREA_DATA *td = textarea_of(ctx, id);
    if (!td)
        return;
    td->sel_anchor = start < td->len ? start : td->len;
    td->sel_end = td->cursor = end < td->len ? end : td->len;
}

void orv_gui_textarea_set_mask_char(ORV_GUI_CTX *ctx, int id, char c)
{
    ORV_GUI_TEXTAREA_DATA *td = textarea_of(ctx, id);
    if (!td) {
        if (ctx)
            orv_log(LOG_WARNING, "orv_gui_textarea_set_mask_char: widget %d is not a textarea", id);
        return;
    }
    // Zero turns masking off; the stored text is not altered.
    td->mask_char = c;
}

void orv_gui_textarea_set_placeholder(ORV_GUI_CTX *ctx, int id, const char *text)
{
    ORV_GUI_TEXTAREA_DATA *td = textarea_of(ctx, id);
    if (!td) {
        if (ctx)
            orv_log(LOG_WARNING, "orv_gui_textarea_set_placeholder: widget %d is not a textarea", id);
        return;
    }
    // The field owns its copy, so the old one goes first. Null or an empty string removes the
    // placeholder.
    free(td->placeholder);
    td->placeholder = text && text[0] ? strdup(text) : NULL;
}

/* Layout: character wrapping at an inner width. */

TEXT_STEP _textarea_step(const ALLEGRO_FONT *font, const char *text, size_t len, size_t i, float x, float left,
                         float limit)
{
    TEXT_STEP s;
    s.bytes = _utf8_step((unsigned char)text[i]);
    // A character cut off by the end of the text takes just the bytes that remain. With i below
    // len the step is still at least one byte, so the loops that add it advance and stop exactly
    // at len.
    if (i + s.bytes > len)
        s.bytes = len - i;
    s.newline = text[i] == '\n';
    s.width = s.newline ? 0.0f : _text_wn(font, text + i, s.bytes);
    // The first character of a line stays there even when it is wider than the limit, otherwise it
    // would leave an empty line before it. With characters 10 wide and a limit of 35, the fourth
    // starts at 30, would end at 40 and so wraps.
    s.wraps = !s.newline && x > left && x + s.width > limit;
    return s;
}

/* Visual lines of a text wrapped at inner width iw. */
static int count_visual_lines(const ORV_GUI_TEXTAREA_DATA *td, const ALLEGRO_FONT *font, float iw)
{
    // Empty text still takes one line, and a newline at the very end adds another for the cursor
    // to stand on.
    int lines = 1;
    float x = 0;
    for (size_t i = 0; i < td->len;) {
        TEXT_STEP s = _textarea_step(font, td->text, td->len, i, x, 0, iw);
        if (s.newline)
            lines++, x = 0;
        else if (s.wraps)
            lines++, x = s.width;
        else
            x += s.width;
        i += s.bytes;
    }
    return lines;
}

// Takes the widget's full width and removes the padding on both sides; the height returned leaves
// the vertical padding out, so callers compare it with the view height less padding.
float _textarea_content_height(const ORV_GUI_TEXTAREA_DATA *td, const ALLEGRO_FONT *font, float width, float pad)
{
    if (!font)
        return 0;
    return (float)count_visual_lines(td, font, width - 2 * pad) * (float)al_get_font_line_height(font);
}

/* The inner width of a multi-line area: less the scrollbar when the text is taller than the view. */
static float inner_width(const ORV_GUI_WIDGET *wg, const ORV_GUI_TEXTAREA_DATA *td, const ALLEGRO_FONT *font,
                         float pad, float bar)
{
    // Whether the bar is needed is decided at the full width, which avoids a circular question.
    // Narrower wrapping cannot lower the line count, so text that overflowed still does once the
    // bar takes its share.
    float iw = wg->w - 2 * pad;
    if (_textarea_content_height(td, font, wg->w, pad) > wg->h - 2 * pad)
        iw -= bar;
    return iw;
}

/* Calls back every character boundary with its visual line and x. A
   boundary where a character wraps belongs to the new line. */
typedef int (*BOUNDARY_CB)(size_t offset, int line, float x, void *user);

static void walk_boundaries(const ORV_GUI_TEXTAREA_DATA *td, const ALLEGRO_FONT *font, float iw, BOUNDARY_CB cb,
                            void *user)
{
    int line = 0;
    float x = 0;
    for (size_t i = 0; i < td->len;) {
        TEXT_STEP s = _textarea_step(font, td->text, td->len, i, x, 0, iw);
        if (s.wraps)
            line++, x = 0;
        if (cb(i, line, x, user))
            return;
        if (s.newline)
            line++, x = 0;
        else
            x += s.width;
        i += s.bytes;
    }
    cb(td->len, line, x, user);
}

// The wanted line and x go in, the closest offset comes out. Callers fill it by position, so the
// field order matters, and they look at found before trusting best.
typedef struct NEAREST {
    int line;
    float x;
    size_t best;
    float bestd;
    int found, last_line;
} NEAREST;

static int nearest_on_line(size_t offset, int line, float x, void *user)
{
    NEAREST *n = (NEAREST *)user;
    n->last_line = line;
    // Line numbers only grow during a walk, so nothing past the wanted line can match and the walk
    // may stop.
    if (line > n->line)
        return 1;
    if (line == n->line) {
        float d = fabsf(x - n->x);
        // The strict comparison keeps the earlier boundary when two are equally near.
        if (!n->found || d < n->bestd)
            n->best = offset, n->bestd = d, n->found = 1;
    }
    return 0;
}

// The offset goes in; its line and x and the total line count come out. It is filled by position,
// like NEAREST.
typedef struct WHERE {
    size_t offset;
    int line;
    float x;
    int lines;
} WHERE;

// Does not stop at a match, because the total needs the walk to reach the end. An offset inside a
// character matches no boundary and leaves line and x at their starting values.
static int where_is(size_t offset, int line, float x, void *user)
{
    WHERE *w = (WHERE *)user;
    if (offset == w->offset)
        w->line = line, w->x = x;
    w->lines = line + 1;
    return 0;
}

/* Up or Down by one visual line, to the boundary nearest the cursor's x. */
static void vertical_move(ORV_GUI_TEXTAREA_DATA *td, const ALLEGRO_FONT *font, float iw, int dir)
{
    if (td->len == 0) {
        td->cursor = 0;
        return;
    }
    WHERE w = {td->cursor, 0, 0, 1};
    walk_boundaries(td, font, iw, where_is, &w);
    int target = w.line + dir;
    // Up on the first line goes to the start of the text, and Down on the last line to its end.
    if (target < 0) {
        td->cursor = 0;
        return;
    }
    if (target >= w.lines) {
        td->cursor = td->len;
        return;
    }
    NEAREST n = {target, w.x, 0, 0, 0, 0};
    walk_boundaries(td, font, iw, nearest_on_line, &n);
    if (n.found)
        td->cursor = n.best;
}

// Turns a canvas point into a byte offset on a character boundary. Points left of or above the
// text count as its edge.
size_t _textarea_pos_from_mouse(ORV_GUI_WIDGET *wg, const ALLEGRO_FONT *font, const ORV_GUI_STYLE *st, float left,
                                float top, float px, float py)
{
    ORV_GUI_TEXTAREA_DATA *td = (ORV_GUI_TEXTAREA_DATA *)wg->kind_data;
    float pad = st->textarea_padding;
    if (!font || td->len == 0)
        return 0;
    if (!td->multiline) {
        float x = fmaxf(0.0f, px - (left + pad) + td->scroll_x);
        char mask[4096];
        size_t shown = td->len < 4095 ? td->len : 4095;
        const char *t = td->text;
        if (td->mask_char) {
            // The mask has one character per byte, so a two-byte character is two mask characters
            // wide. The loop below still steps through the real text, which keeps the result on a
            // character boundary.
            memset(mask, td->mask_char, shown);
            t = mask;
        }
        size_t best = 0, pos = 0;
        // Offset 0 is the first candidate, at distance x. With characters 10 wide and x = 14 the
        // distances are 14, 4 and 6, so offset 1 wins.
        float bestd = x;
        while (pos < td->len) {
            pos += _utf8_step((unsigned char)td->text[pos]);
            pos = pos > td->len ? td->len : pos;
            float d = fabsf(_text_wn(font, t, pos < shown ? pos : shown) - x);
            if (d < bestd)
                best = pos, bestd = d;
        }
        return best;
    }
    float lh = (float)al_get_font_line_height(font);
    float rel = fmaxf(0.0f, py - (top + pad) + (float)td->scroll_y);
    NEAREST n = {lh > 0 ? (int)(rel / lh) : 0, fmaxf(0.0f, px - (left + pad)), td->len, 0, 0, 0};
    walk_boundaries(td, font, inner_width(wg, td, font, pad, st->scrollbar_size), nearest_on_line, &n);
    return n.found ? n.best : td->len;
}

int orv_gui_textarea_scroll_to_bottom(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_WIDGET *wg = textarea_widget(ctx, id);
    ORV_GUI_TEXTAREA_DATA *td = wg ? (ORV_GUI_TEXTAREA_DATA *)wg->kind_data : NULL;
    const ALLEGRO_FONT *font = wg ? font_of(ctx, wg) : NULL;
    if (!td || !td->multiline || !td->len || !font)
        return 0;
    float pad = ctx->style.textarea_padding, view = wg->h - 2 * pad;
    // Measures in the same two steps as inner_width: full width first, then less the scrollbar if
    // that overflows, since the narrower wrap may add lines. Content 160 high in a view of 100
    // scrolls to 60.
    float ch = _textarea_content_height(td, font, wg->w, pad);
    if (ch > view)
        ch = _textarea_content_height(td, font, wg->w - ctx->style.scrollbar_size, pad);
    td->scroll_y = (int)fmaxf(0.0f, ch - view);
    return td->scroll_y;
}

// Scrolls so that the offset's line sits in the middle of the view, as far as the ends of the text
// allow, and returns the new scroll. Single-line, empty or fontless fields return 0 unchanged.
int orv_gui_textarea_scroll_to_offset(ORV_GUI_CTX *ctx, int id, size_t offset)
{
    ORV_GUI_WIDGET *wg = textarea_widget(ctx, id);
    ORV_GUI_TEXTAREA_DATA *td = wg ? (ORV_GUI_TEXTAREA_DATA *)wg->kind_data : NULL;
    const ALLEGRO_FONT *font = wg ? font_of(ctx, wg) : NULL;
    if (!td || !td->multiline || !td->len || !font)
        return 0;
    float pad = ctx->style.textarea_padding, view = wg->h - 2 * pad, lh = (float)al_get_font_line_height(font);
    float iw = inner_width(wg, td, font, pad, ctx->style.scrollbar_size);
    WHERE w = {offset < td->len ? offset : td->len, 0, 0, 1};
    walk_boundaries(td, font, iw, where_is, &w);
    float ch = (float)w.lines * lh;
    float v = (float)w.line * lh - view / 2 + lh / 2;
    td->scroll_y = (int)fminf(fmaxf(0.0f, v), fmaxf(0.0f, ch - view));
    td->wheel_scrolled = 0;
    return td->scroll_y;
}

/* Editing. */

static void changed(ORV_GUI_WIDGET *wg, ORV_GUI_TEXTAREA_DATA *td)
{
    // The callback gets the live buffer, not a copy. Editing code calls this last, once length,
    // cursor and selection agree again.
    if (td->on_change)
        td->on_change(wg->id, td->text, td->on_change_user);
}

// Checks no room: the caller makes sure that len + n stays within max_len. A selection is dropped,
// not deleted, so replacing one means removing it first.
static void insert_bytes(ORV_GUI_WIDGET *wg, ORV_GUI_TEXTAREA_DATA *td, const char *bytes, size_t n)
{
    // The extra byte carries the terminator along: inserting one byte at 2 in "abcd" moves three
    // bytes, c, d and the zero.
    memmove(td->text + td->cursor + n, td->text + td->cursor, td->len - td->cursor + 1);
    memcpy(td->text + td->cursor, bytes, n);
    td->len += n;
    td->cursor += n;
    td->sel_anchor = td->sel_end = td->cursor;
    changed(wg, td);
}

// Leaves the cursor, the selection and on_change to its callers. at + n must not pass len, or the
// unsigned byte count would wrap round.
static void remove_bytes(ORV_GUI_TEXTAREA_DATA *td, size_t at, size_t n)
{
    memmove(td->text + at, td->text + at + n, td->len - at - n + 1);
    td->len -= n;
}

// Does nothing without a selection, so Enter and typing call it unconditionally. It reports the
// change itself, so typing over a selection calls on_change twice, once for the removal and once
// for the insertion.
void _textarea_delete_selection(ORV_GUI_WIDGET *wg)
{
    ORV_GUI_TEXTAREA_DATA *td = (ORV_GUI_TEXTAREA_DATA *)wg->kind_data;
    if (td->sel_anchor == td->sel_end)
        return;
    size_t lo = td->sel_anchor < td->sel_end ? td->sel_anchor : td->sel_end;
    size_t hi = td->sel_anchor < td->sel_end ? td->sel_end : td->sel_anchor;
    hi = hi > td->len ? td->len : hi;
    remove_bytes(td, lo, hi - lo);
    td->cursor = td->sel_anchor = td->sel_end = lo;
    changed(wg, td);
}

// The anchor may lie on either side of the end, depending on the direction of selecting. Gives the
// lower offset and the length, both within the text; a length of 0 means no selection.
static size_t selection_bytes(const ORV_GUI_TEXTAREA_DATA *td, size_t *lo)
{
    size_t a = td->sel_anchor < td->len ? td->sel_anchor : td->len;
    size_t b = td->sel_end < td->len ? td->sel_end : td->len;
    *lo = a < b ? a : b;
    return a < b ? b - a : a - b;
}

void _textarea_paste_clip(ORV_GUI_WIDGET *wg, ORV_GUI_TEXTAREA_DATA *td, const char *text)
{
    if (!text)
        return;
    char kept[4096];
    size_t n = 0, i = 0;
    for (; text[i] && n < 4095; i++) {
        unsigned char c = (unsigned char)text[i];
        // Control characters, tabs included, are dropped; a newline survives in a multi-line field
        // only.
        if (c == '\r' || (c < 0x20 && !(c == '\n' && td->multiline)))
            continue;
        kept[n++] = (char)c;
    }
    kept[n] = 0;
    // Input left over means the buffer filled up, perhaps in the middle of a character, so the
    // incomplete tail is cut off.
    if (text[i])
        kept[orv_str_utf8_cut(kept, (int)n)] = 0;
    // Bytes that are not UTF-8 would be hidden in the field and written out
    // as they are: each such sequence comes in as U+FFFD.
    char shown[4096];
    n = orv_str_utf8_mend(shown, sizeof shown, kept);
    // Like typing, a paste keeps what fits, cut between characters; the room
    // counts the selection out, and when not one character fits nothing
    // changes, the selection included.
    size_t lo, sel = selection_bytes(td, &lo);
    // With a maximum of 10, 8 bytes of text and 3 of them selected, 5 bytes may come in.
    const size_t room = td->max_len - (td->len - sel);
    if (n > room)
        n = (size_t)orv_str_utf8_cut(shown, (int)room);
    if (n == 0)
        return;
    if (sel) {
        // Removed directly, not through _textarea_delete_selection, so on_change runs once, after
        // the insertion, and does not see the text halfway.
        remove_bytes(td, lo, sel);
        td->cursor = td->sel_anchor = td->sel_end = lo;
    }
    insert_bytes(wg, td, shown, n);
}

int _textarea_copy_to_clipboard(ORV_GUI_CTX *ctx, ORV_GUI_TEXTAREA_DATA *td)
{
    size_t lo, n = selection_bytes(td, &lo);
    if (!n)
        return 0;
    char *tmp = NULL;
    // The block is zeroed and one byte longer than the selection, which gives the copy its
    // terminator.
    ORV_CALLOC(tmp, n + 1, char);
    if (!tmp)
        return 0;
    memcpy(tmp, td->text + lo, n);
    int ok = _orvgui_clipboard_put(ctx, tmp);
    free(tmp);
    return ok;
}

void _orvgui_publish_primary_selection(ORV_GUI_CTX *ctx)
{
    // PRIMARY goes through the clipboard service alone; there is no fallback to Allegro here.
    if (!event_display(ctx) || !orv_clipboard_available())
        return;
    // The syntax view's selection first, then the label's, the focused
    // Markdown view's and the text area's.
    char *syntax = _syntaxview_primary_text(ctx);
    // An empty string counts as no selection and lets the next source have its turn. The first
    // source with text wins and ends the search.
    if (syntax && *syntax) {
        orv_clipboard_set(1, syntax);
        free(syntax);
        return;
    }
    free(syntax);
    char label[4096];
    if (_label_selection_text(ctx, label)) {
        orv_clipboard_set(1, label);
        return;
    }
    char *md = _markdownview_primary_text(ctx);
    if (md) {
        orv_clipboard_set(1, md);
        free(md);
        return;
    }
    ORV_GUI_WIDGET *wg = ctx->focused_id >= 0 ? textarea_widget(ctx, ctx->focused_id) : NULL;
    if (!wg)
        return;
    ORV_GUI_TEXTAREA_DATA *td = (ORV_GUI_TEXTAREA_DATA *)wg->kind_data;
    size_t lo, n = selection_bytes(td, &lo);
    if (!n)
        return; // PRIMARY keeps what it held
    char *sel = NULL;
    ORV_CALLOC(sel, n + 1, char);
    if (!sel)
        return;
    memcpy(sel, td->text + lo, n);
    orv_clipboard_set(1, sel);
    free(sel);
}

// Steps back to the lead byte of the previous character. Four bytes is the longest UTF-8 form, so
// a run of stray continuation bytes is not swallowed whole. At 0 it stays at 0.
static size_t char_before(const ORV_GUI_TEXTAREA_DATA *td, size_t at)
{
    size_t p = at;
    for (int k = 0; k < 4 && p > 0; k++) {
        p--;
        if (((unsigned char)td->text[p] & 0xC0) != 0x80)
            break;
    }
    return p;
}

// The clamp matters for a character cut off at the end of the text, whose lead byte promises more
// than is there.
static size_t char_after(const ORV_GUI_TEXTAREA_DATA *td, size_t at)
{
    size_t p = at + _utf8_step((unsigned char)td->text[at]);
    return p > td->len ? td->len : p;
}

// Writes up to four bytes without a terminator and returns their number. U+00E9 takes the two-byte
// form: 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9. The caller keeps the value within the Unicode
// range.
static size_t encode_utf8(unsigned cp, char *out)
{
    if (cp < 0x80)
        return out[0] = (char)cp, 1;
    if (cp < 0x800)
        return out[0] = (char)(0xC0 | (cp >> 6)), out[1] = (char)(0x80 | (cp & 0x3F)), 2;
    if (cp < 0x10000)
        return out[0] = (char)(0xE0 | (cp >> 12)), out[1] = (char)(0x80 | ((cp >> 6) & 0x3F)),
               out[2] = (char)(0x80 | (cp & 0x3F)), 3;
    out[0] = (char)(0xF0 | (cp >> 18)), out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
    out[2] = (char)(0x80 | ((cp >> 6) & 0x3F)), out[3] = (char)(0x80 | (cp & 0x3F));
    return 4;
}

/* Ctrl+A, C, X and V; 1 when the key was one of them. */
static int ctrl_key(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, ORV_GUI_TEXTAREA_DATA *td, int k)
{
    // Select all puts the anchor at 0 and the cursor at the end, then offers the new selection as
    // PRIMARY. Copy and cut count as handled even with nothing selected.
    if (k == ALLEGRO_KEY_A) {
        td->sel_anchor = 0;
        td->sel_end = td->cursor = td->len;
        _orvgui_publish_primary_selection(ctx);
    } else if (k == ALLEGRO_KEY_C) {
        _textarea_copy_to_clipboard(ctx, td);
    } else if (k == ALLEGRO_KEY_X) {
        // Cut deletes only what reached a clipboard.
        if (td->sel_anchor != td->sel_end && _textarea_copy_to_clipboard(ctx, td))
            _textarea_delete_selection(wg);
    } else if (k == ALLEGRO_KEY_V) {
        char *text = _orvgui_clipboard_take(ctx);
        if (text) {
            _textarea_paste_clip(wg, td, text);
            free(text);
        }
    } else {
        return 0;
    }
    return 1;
}

int _textarea_takes_chord(int k, unsigned mods)
{
    // AltGr can arrive together with Ctrl or Alt, so it is tested separately and its characters
    // still reach the field.
    if (!(mods & (ALLEGRO_KEYMOD_CTRL | ALLEGRO_KEYMOD_ALT)) || (mods & ALLEGRO_KEYMOD_ALTGR))
        return 1;
    switch (k) {
    case ALLEGRO_KEY_BACKSPACE:
    case ALLEGRO_KEY_DELETE:
    case ALLEGRO_KEY_ENTER:
    case ALLEGRO_KEY_PAD_ENTER:
    case ALLEGRO_KEY_TAB:
    case ALLEGRO_KEY_HOME:
    case ALLEGRO_KEY_END:
    case ALLEGRO_KEY_LEFT:
    case ALLEGRO_KEY_RIGHT:
    case ALLEGRO_KEY_UP:
    case ALLEGRO_KEY_DOWN: return 1;
    case ALLEGRO_KEY_A:
    case ALLEGRO_KEY_C:
    case ALLEGRO_KEY_V:
    case ALLEGRO_KEY_X:
    case ALLEGRO_KEY_Z:
    // These letters belong to the field with Ctrl; with Alt alone they are left to the program.
    case ALLEGRO_KEY_Y: return (mods & ALLEGRO_KEYMOD_CTRL) != 0;
    default: return 0;
    }
}

/* Home, End and the arrows: a move, extending the selection with Shift. */
static void move_to(ORV_GUI_TEXTAREA_DATA *td, int shift, size_t to)
{
    // The anchor has to be set before the cursor moves: Shift+Right from 5 selects 5 to 6. An
    // existing selection keeps its anchor, so further moves grow or shrink it.
    if (shift && td->sel_anchor == td->sel_end)
        td->sel_anchor = td->cursor;
    td->cursor = to;
    td->sel_end = to;
    if (!shift)
        td->sel_anchor = to;
}

// Returns 1 when the key is taken; Enter in a single-line field is the one case that gives 0. The
// order matters: Ctrl chords first, then editing and moving keys, then typed characters.
int _textarea_handle_key(ORV_GUI_WIDGET *wg, const ALLEGRO_KEYBOARD_EVENT *ev, const ALLEGRO_FONT *font,
                         ORV_GUI_CTX *ctx, float pad, float bar)
{
    ORV_GUI_TEXTAREA_DATA *td = (ORV_GUI_TEXTAREA_DATA *)wg->kind_data;
    td->wheel_scrolled = 0;
    td->blink_start = al_get_time();
    int shift = (ev->modifiers & ALLEGRO_KEYMOD_SHIFT) != 0;
    int k = ev->keycode;
    if ((ev->modifiers & ALLEGRO_KEYMOD_CTRL) && ctrl_key(ctx, wg, td, k))
        return 1;
    int has_sel = td->sel_anchor != td->sel_end;
    size_t lo = td->sel_anchor < td->sel_end ? td->sel_anchor : td->sel_end;
    size_t hi = td->sel_anchor < td->sel_end ? td->sel_end : td->sel_anchor;
    switch (k) {
    case ALLEGRO_KEY_BACKSPACE:
        if (has_sel) {
            _textarea_delete_selection(wg);
        } else if (td->cursor > 0) {
            // Removes the whole character, however many bytes it has, so the cursor stays on a
            // boundary.
            size_t p = char_before(td, td->cursor);
            remove_bytes(td, p, td->cursor - p);
            td->cursor = td->sel_anchor = td->sel_end = p;
            changed(wg, td);
        }
        return 1;
    case ALLEGRO_KEY_DELETE:
        if (has_sel) {
            _textarea_delete_selection(wg);
        } else if (td->cursor < td->len) {
            remove_bytes(td, td->cursor, char_after(td, td->cursor) - td->cursor);
            td->sel_anchor = td->sel_end = td->cursor;
            changed(wg, td);
        }
        return 1;
    case ALLEGRO_KEY_ENTER:
        if (!td->multiline)
            return 0; // the key goes on to the button shortcuts
        // The selection goes first, since its bytes make room for the newline in a full field.
        _textarea_delete_selection(wg);
        if (td->len < td->max_len)
            insert_bytes(wg, td, "\n", 1);
        return 1;
    case ALLEGRO_KEY_HOME: move_to(td, shift, 0); return 1;
    case ALLEGRO_KEY_END: move_to(td, shift, td->len); return 1;
    case ALLEGRO_KEY_LEFT:
        // Without Shift, Left collapses a selection to its lower end and Right to its upper end,
        // without a further step.
        if (!shift && has_sel)
            td->cursor = td->sel_anchor = td->sel_end = lo;
        else if (td->cursor > 0)
            move_to(td, shift, char_before(td, td->cursor));
        return 1;
    case ALLEGRO_KEY_RIGHT:
        if (!shift && has_sel)
            td->cursor = td->sel_anchor = td->sel_end = hi;
        else if (td->cursor < td->len)
            move_to(td, shift, char_after(td, td->cursor));
        return 1;
    case ALLEGRO_KEY_UP:
    case ALLEGRO_KEY_DOWN:
        if (td->multiline && font) {
            // vertical_move overwrites the cursor, so a new selection has to note its anchor
            // beforehand.
            if (shift && !has_sel)
                td->sel_anchor = td->cursor;
            vertical_move(td, font, inner_width(wg, td, font, pad, bar), k == ALLEGRO_KEY_UP ? -1 : 1);
            td->sel_end = td->cursor;
            if (!shift)
                td->sel_anchor = td->cursor;
        }
        return 1;
    default: break;
    }
    int ch = ev->unichar;
    if (ch <= 31 || ch > 0x10FFFF || ch == 127)
        return 1; // Tab, Escape, Ctrl+letters: taken without effect
    // X gives Ctrl+1 its digit and Alt+letters their letter: a chord types nothing.
    if (!_textarea_takes_chord(k, ev->modifiers))
        return 1;
    // Done after the tests above, so a key that types nothing leaves the selection alone.
    _textarea_delete_selection(wg);
    if (ch >= 0xD800 && ch <= 0xDFFF)
        ch = 0xFFFD; // a lone surrogate has no UTF-8 form
    char bytes[4];
    size_t n = encode_utf8((unsigned)ch, bytes);
    // A character goes in whole or not at all, so a nearly full field does not end in half of one.
    if (td->len + n <= td->max_len)
        insert_bytes(wg, td, bytes, n);
    return 1;
}

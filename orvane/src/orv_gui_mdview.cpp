/* The Markdown view: its record, its functions, its drawing and its
   reactions to the pointer and the keys. The layout is measured only when
   the text, the fonts, the style or the width changed (an automatic style
   follows the theme and is measured at every draw). */
#include <math.h>
#include <string.h>

#include "orv_clipboard.h"
#include "orv_gui_mdview_private.h"
#include "orv_gui_text_private.h"
#include "orv_log.h"

// The kind is checked before kind_data is cast, so the id of another kind of widget gives null
// here, as does a view whose record could not be allocated. Callers need only the one null test.
static ORV_GUI_MARKDOWNVIEW_DATA *view_of(ORV_GUI_CTX *ctx, int id)
{
    ORV_ASSERT(ctx, NULL);
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
    return wg && wg->kind == ORV_GUI_KIND_MARKDOWNVIEW ? (ORV_GUI_MARKDOWNVIEW_DATA *)wg->kind_data : NULL;
}

// The 16 stands in while no regular font is set, as when a view is added without fonts. The
// default style and the key scrolling are sized from this value.
static float line_height(const ORV_GUI_MARKDOWNVIEW_DATA *md)
{
    return md->fonts.regular ? (float)al_get_font_line_height(md->fonts.regular) : 16.0f;
}

// Frees the three strings the record owns but not the record itself. The fonts are borrowed and
// left alone, and a null record is accepted.
void _markdownview_free(ORV_GUI_MARKDOWNVIEW_DATA *md)
{
    if (!md)
        return;
    free(md->text);
    free(md->plain);
    free(md->pending_link);
}

int orv_gui_add_markdownview(ORV_GUI_CTX *ctx, int window_id, const ORV_GUI_MD_FONTS *fonts, float x, float y,
                             float w, float h)
{
    ORV_ASSERT(ctx, -1);
    // With no such window nothing is allocated; the call goes on with null data and its result is
    // returned as it is.
    if (!orv_gui_get_window(ctx, window_id))
        return _add_widget(ctx, window_id, ORV_GUI_KIND_MARKDOWNVIEW, NULL, x, y, w, h);
    ORV_GUI_MARKDOWNVIEW_DATA *md = NULL;
    ORV_CALLOC(md, 1, ORV_GUI_MARKDOWNVIEW_DATA);
    if (md) {
        // The text must not be null in a finished record, because the layout calls and strlen take
        // it unchecked. If even the empty string cannot be made, the record is given up.
        md->text = strdup("");
        if (!md->text) {
            free(md);
            md = NULL;
        }
    }
    if (md) {
        if (fonts)
            md->fonts = *fonts;
        orv_gui_md_style_default(&md->style, ctx->default_theme.text_normal, ctx->default_theme.bg_normal,
                                 line_height(md));
        // A negative width means not laid out yet: laid_out refuses pointer events until the first
        // draw has stored a real width here.
        md->layout_w = -1;
        md->layout_dirty = 1;
        md->style_auto = 1;
    }
    return _add_widget(ctx, window_id, ORV_GUI_KIND_MARKDOWNVIEW, md, x, y, w, h);
}

void orv_gui_markdownview_set_text(ORV_GUI_CTX *ctx, int id, const char *text)
{
    ORV_GUI_MARKDOWNVIEW_DATA *md = view_of(ctx, id);
    // The copy is made before the old text is freed, so the caller may pass the pointer got from
    // orv_gui_markdownview_get_text, and a failed copy leaves the view as it was.
    char *copy = md ? strdup(text ? text : "") : NULL;
    if (!copy)
        return;
    free(md->text);
    md->text = copy;
    md->scroll_y = 0;
    md->layout_dirty = 1;
    free(md->plain);
    // Null makes plain_ready rebuild the plain text at the next use. The selection offsets below
    // belong to the old plain text and are reset along with it.
    md->plain = NULL;
    md->plain_len = 0;
    free(md->pending_link);
    md->pending_link = NULL;
    md->selecting = 0;
    md->sel_anchor = md->sel_caret = 0;
    ctx->dirty = 1;
}

const char *orv_gui_markdownview_get_text(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_MARKDOWNVIEW_DATA *md = view_of(ctx, id);
    return md ? md->text : NULL;
}

// Null fonts keep the present ones, yet the layout is still measured again. The ALLEGRO_FONT
// pointers are copied, not the fonts, so these must outlive their use by the view.
void orv_gui_markdownview_set_fonts(ORV_GUI_CTX *ctx, int id, const ORV_GUI_MD_FONTS *fonts)
{
    ORV_GUI_MARKDOWNVIEW_DATA *md = view_of(ctx, id);
    if (!md)
        return;
    if (fonts)
        md->fonts = *fonts;
    md->layout_dirty = 1;
    ctx->dirty = 1;
}

// Hands out the live style and ends the automatic one, so the draw no longer overwrites it. Only
// this call marks the layout as stale: a caller that keeps the pointer and writes through it after
// a later draw must call again to have the change measured.
ORV_GUI_MD_STYLE *orv_gui_markdownview_style(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_MARKDOWNVIEW_DATA *md = view_of(ctx, id);
    if (!md)
        return NULL;
    md->layout_dirty = 1;
    md->style_auto = 0;
    ctx->dirty = 1;
    return &md->style;
}

void orv_gui_markdownview_scroll_to(ORV_GUI_CTX *ctx, int id, float offset)
{
    ORV_GUI_MARKDOWNVIEW_DATA *md = view_of(ctx, id);
    if (!md)
        return;
    md->scroll_y = offset < 0 ? 0 : offset; // the drawing clamps the far end
    ctx->dirty = 1;
}

float orv_gui_markdownview_get_scroll(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_MARKDOWNVIEW_DATA *md = view_of(ctx, id);
    return md ? md->scroll_y : 0;
}

// This is the height found by the last draw that measured; after a change of text or fonts it
// stays the old one until the next draw.
float orv_gui_markdownview_content_height(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_MARKDOWNVIEW_DATA *md = view_of(ctx, id);
    return md ? md->content_h : 0;
}

void orv_gui_markdownview_set_on_link(ORV_GUI_CTX *ctx, int id, ORV_GUI_MD_LINK_CB cb, void *user)
{
    ORV_GUI_MARKDOWNVIEW_DATA *md = view_of(ctx, id);
    if (!md)
        return;
    md->on_link = cb;
    md->on_link_user = user;
}

/* The plain-text cache rule; 0 when the plain text cannot be made. */
static int plain_ready(ORV_GUI_MARKDOWNVIEW_DATA *md)
{
    // The plain text depends on the text and the parse flags. A new text drops the cache itself,
    // while flags changed through the style pointer are noticed only by this comparison.
    if (md->plain && md->plain_flags == md->style.flags)
        return 1;
    free(md->plain);
    md->plain = orv_markdown_to_plain(md->text, strlen(md->text), md->style.flags, &md->plain_len);
    md->plain_flags = md->style.flags;
    if (!md->plain)
        md->plain_len = 0;
    // Other flags can give a shorter plain text, so both ends are pulled in: an anchor of 12 in a
    // text now 8 bytes long becomes 8. After a failure the length is 0 and the selection
    // collapses.
    if (md->sel_anchor > md->plain_len)
        md->sel_anchor = md->plain_len;
    if (md->sel_caret > md->plain_len)
        md->sel_caret = md->plain_len;
    return md->plain != NULL;
}

// The string stays the view's own. It is valid until the text is set or a change of parse flags
// makes plain_ready build another.
const char *orv_gui_markdownview_get_plain(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_MARKDOWNVIEW_DATA *md = view_of(ctx, id);
    return md && plain_ready(md) ? md->plain : NULL;
}

// Puts the two ends in order, so a backward drag with anchor 9 and caret 4 gives 4 and 9. Returns
// 0 for an empty range, and when there is no plain text it leaves lo and hi unwritten.
static int range_of(ORV_GUI_MARKDOWNVIEW_DATA *md, size_t *lo, size_t *hi)
{
    if (!plain_ready(md))
        return 0;
    *lo = md->sel_anchor < md->sel_caret ? md->sel_anchor : md->sel_caret;
    *hi = md->sel_anchor < md->sel_caret ? md->sel_caret : md->sel_anchor;
    return *lo < *hi;
}

static char *selection_copy(ORV_GUI_MARKDOWNVIEW_DATA *md)
{
    size_t lo, hi;
    if (!range_of(md, &lo, &hi))
        return NULL;
    char *out = NULL;
    // The extra byte is for the terminator. The result is the caller's to free.
    ORV_CALLOC(out, hi - lo + 1, char);
    if (out)
        memcpy(out, md->plain + lo, hi - lo);
    return out;
}

char *orv_gui_markdownview_get_selection(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_MARKDOWNVIEW_DATA *md = view_of(ctx, id);
    return md ? selection_copy(md) : NULL;
}

int orv_gui_markdownview_get_selection_range(ORV_GUI_CTX *ctx, int id, size_t *start, size_t *end)
{
    ORV_GUI_MARKDOWNVIEW_DATA *md = view_of(ctx, id);
    size_t lo = 0, hi = 0;
    int any = md && range_of(md, &lo, &hi);
    // An empty selection at offset 7 would come back as 7 and 7; both ends are reported as 0
    // instead whenever nothing is selected.
    if (!any)
        lo = hi = 0;
    if (start)
        *start = lo;
    if (end)
        *end = hi;
    return any;
}

void orv_gui_markdownview_set_selection(ORV_GUI_CTX *ctx, int id, size_t anchor, size_t caret)
{
    ORV_GUI_MARKDOWNVIEW_DATA *md = view_of(ctx, id);
    if (!md || !plain_ready(md))
        return;
    // Ends a drag in progress, so that further pointer moves do not pull the caret away from the
    // range set here.
    md->selecting = 0;
    md->sel_anchor = anchor < md->plain_len ? anchor : md->plain_len;
    md->sel_caret = caret < md->plain_len ? caret : md->plain_len;
    ctx->dirty = 1;
}

void orv_gui_markdownview_select_all(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_MARKDOWNVIEW_DATA *md = view_of(ctx, id);
    if (!md || !plain_ready(md))
        return;
    md->sel_anchor = 0;
    md->sel_caret = md->plain_len;
    md->selecting = 0;
    ctx->dirty = 1;
}

// Bytes from 0x80 up count as word bytes, which keeps multi-byte UTF-8 characters whole when a
// word is selected.
static int word_byte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

// Widens from p to both sides while word bytes follow. In "ab, cd" offset 2 is the comma just
// after a word, so p steps back to 1 and [0, 2) is selected; offset 3 is a space after the comma,
// so only [3, 4) is.
static void select_word(ORV_GUI_MARKDOWNVIEW_DATA *md, size_t p)
{
    if (!plain_ready(md) || md->plain_len == 0)
        return;
    const unsigned char *s = (const unsigned char *)md->plain;
    size_t n = md->plain_len;
    // An offset at or past the end falls on the last byte. The test for an empty text above must
    // come first, since n - 1 would wrap round at 0.
    if (p > n - 1)
        p = n - 1;
    if (!word_byte(s[p]) && p > 0 && word_byte(s[p - 1]))
        p--; // just after a word selects that word
    size_t a = p, b = p + 1;
    if (word_byte(s[p])) {
        while (a > 0 && word_byte(s[a - 1]))
            a--;
        while (b < n && word_byte(s[b]))
            b++;
    }
    md->sel_anchor = a;
    md->sel_caret = b > n ? n : b;
    md->selecting = 0;
}

void orv_gui_markdownview_select_word(ORV_GUI_CTX *ctx, int id, size_t offset)
{
    ORV_GUI_MARKDOWNVIEW_DATA *md = view_of(ctx, id);
    if (!md)
        return;
    select_word(md, offset);
    ctx->dirty = 1;
}

// Returns 0 without touching the clipboard when nothing is selected or the copy cannot be made;
// otherwise the result is that of the clipboard call.
int orv_gui_markdownview_copy(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_MARKDOWNVIEW_DATA *md = view_of(ctx, id);
    char *sel = md ? selection_copy(md) : NULL;
    if (!sel)
        return 0;
    int ok = _orvgui_clipboard_put(ctx, sel);
    free(sel);
    return ok;
}

/* Geometry shared by the drawing and the reactions. */
static float inner_h(const ORV_GUI_WIDGET *wg, const ORV_GUI_STYLE *st)
{
    // Held to at least 1 so that a widget smaller than its padding still gives a usable view
    // height.
    return fmaxf(1.0f, wg->h - 2 * st->textarea_padding);
}

static float max_scroll(const ORV_GUI_MARKDOWNVIEW_DATA *md, const ORV_GUI_WIDGET *wg, const ORV_GUI_STYLE *st)
{
    return fmaxf(0.0f, md->content_h - inner_h(wg, st));
}

static void clamp_scroll(ORV_GUI_MARKDOWNVIEW_DATA *md, const ORV_GUI_WIDGET *wg, const ORV_GUI_STYLE *st)
{
    md->scroll_y = fminf(fmaxf(md->scroll_y, 0.0f), max_scroll(md, wg, st));
}

static float text_width(const ORV_GUI_MARKDOWNVIEW_DATA *md, float w, float h, float bar, float pad)
{
    // Must agree with the width the draw measured at, or hits would land on other lines than those
    // shown. With a width of 300, padding 4 and a bar of 12 the text gets 292, or 280 once the
    // content is taller than the view. It reads content_h, so the measuring comes first.
    float tw = w - 2 * pad - (md->content_h > h - 2 * pad ? bar : 0);
    return fmaxf(1.0f, tw);
}

size_t _markdownview_offset_at(ORV_GUI_MARKDOWNVIEW_DATA *md, float w, float h, float bar, float pad, float x, float y,
                               float px, float py)
{
    if (!md->fonts.regular)
        return 0;
    // The origin is the same as in the drawing: moved in by the padding and up by the scroll
    // offset.
    return orv_gui_md_offset_at(&md->fonts, &md->style, md->text, x + pad, y + pad - md->scroll_y,
                                text_width(md, w, h, bar, pad), px, py);
}

void _draw_markdownview(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, float x, float y)
{
    ORV_GUI_MARKDOWNVIEW_DATA *md = (ORV_GUI_MARKDOWNVIEW_DATA *)wg->kind_data;
    if (!md)
        return;
    // The context's default font is stored in the view, so the event functions, which need a
    // regular font, work from the first draw on.
    if (!md->fonts.regular)
        md->fonts.regular = ctx->default_font;
    if (!md->fonts.regular)
        return;
    const ORV_GUI_STYLE *st = &ctx->style;
    float pad = st->textarea_padding, bar = st->scrollbar_size, w = wg->w, h = wg->h;
    // The automatic style is renewed before the measuring below, because its gaps and indents
    // enter into the height.
    if (md->style_auto) {
        orv_gui_md_style_default(&md->style, wg->theme.text_normal, wg->theme.bg_normal, line_height(md));
        md->layout_dirty = 1;
    }
    float ih = inner_h(wg, st), W = fmaxf(1.0f, w - 2 * pad);
    if (md->layout_dirty || W != md->layout_w) {
        md->content_h = orv_gui_md_height(&md->fonts, &md->style, md->text, W);
        // The first pass assumes no scrollbar. If the text overflows, it is measured again
        // narrower, since wrapping in less room can add lines. layout_w still keeps the full width
        // W, which is what the next draw compares.
        if (md->content_h > ih) // room for the scrollbar
            md->content_h = orv_gui_md_height(&md->fonts, &md->style, md->text, fmaxf(1.0f, W - bar));
        md->layout_dirty = 0;
        md->layout_w = W;
    }
    // Must follow the measuring: the content may have become shorter, and
    // orv_gui_markdownview_scroll_to leaves a too large offset for this line to cut.
    clamp_scroll(md, wg, st);
    float tw = text_width(md, w, h, bar, pad);
    _draw_themed_rect(&wg->theme, 0, st->shape_mode == 1, x, y, w, h);
    _orvgui_flush();
    int cx, cy, cw, ch;
    al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
    // Keeps lines that are partly scrolled out inside the frame, one pixel clear of its border.
    // The caller's clipping is saved above and put back after the text.
    _set_clipping_rect_transformed((int)(x + 1), (int)(y + 1), (int)(w - 2), (int)(h - 2));
    size_t lo = 0, hi = 0;
    // With an empty selection the plain text is not asked for, so a view that is merely shown does
    // not have to build it.
    if (md->sel_anchor != md->sel_caret)
        range_of(md, &lo, &hi);
    orv_gui_md_draw_ex(&md->fonts, &md->style, md->text, lo, hi, x + pad, y + pad - md->scroll_y, tw,
                       wg->theme.selection_color);
    al_set_clipping_rectangle(cx, cy, cw, ch);
    // Without overflow the bar's width and hover mark are cleared, so nothing stays behind from an
    // earlier draw that had a bar.
    if (md->content_h > ih)
        _draw_widget_vscrollbar(wg, st, x, y + pad, w, ih, md->content_h, md->scroll_y);
    else
        wg->vscroll.w = 0, wg->vscroll.hovered = 0;
}

/* Events. */

static ORV_GUI_MARKDOWNVIEW_DATA *laid_out(ORV_GUI_WIDGET *wg)
{
    ORV_GUI_MARKDOWNVIEW_DATA *md =
        wg->kind == ORV_GUI_KIND_MARKDOWNVIEW ? (ORV_GUI_MARKDOWNVIEW_DATA *)wg->kind_data : NULL;
    // Pointer events need a regular font and a finished layout, as their hit tests rest on the
    // measured height.
    return md && md->fonts.regular && md->layout_w >= 0 ? md : NULL;
}

static size_t offset_under(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, ORV_GUI_MARKDOWNVIEW_DATA *md, float x, float y,
                           float px, float py)
{
    return _markdownview_offset_at(md, wg->w, wg->h, ctx->style.scrollbar_size, ctx->style.textarea_padding, x, y, px,
                                   py);
}

void _markdownview_thumb_drag(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, float y, float py)
{
    ORV_GUI_MARKDOWNVIEW_DATA *md = laid_out(wg);
    const ORV_GUI_STYLE *st = &ctx->style;
    float view = inner_h(wg, st);
    if (!md || md->content_h <= view)
        return;
    // The thumb's centre follows the pointer along the track.
    float thumb = fmaxf(st->scrollbar_thumb_min, view * fminf(1.0f, view / md->content_h));
    // With a view of 200 and content of 800 the thumb is 50, if the minimum is smaller, and the
    // room 150. A pointer 100 below the track's top gives (100 - 25) / 150 = 0.5 and a scroll of
    // 300. When the thumb fills the track the room is not above 0, and the division is skipped.
    float room = view - thumb;
    float t = room > 0 ? fminf(1.0f, fmaxf(0.0f, (py - (y + st->textarea_padding) - thumb / 2) / room)) : 0;
    md->scroll_y = t * (md->content_h - view);
}

// Returns 1 only when the press lands on the scrollbar, which is tested first so that using it
// leaves the selection and the pending link alone. A press on the text returns 0 although it
// starts a selection.
int _markdownview_press(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, float x, float y, float px, float py)
{
    ORV_GUI_MARKDOWNVIEW_DATA *md = laid_out(wg);
    if (!md)
        return 0;
    if (md->content_h > inner_h(wg, &ctx->style) && px >= x + wg->w - ctx->style.scrollbar_size) {
        _markdownview_thumb_drag(ctx, wg, y, py);
        return 1;
    }
    _label_clear_selection(ctx);
    _clear_syntaxview_selection(ctx);
    // Both ends start at the same offset. They stay equal until a drag moves the caret, and that
    // is how the release tells a click from a selection.
    md->sel_anchor = md->sel_caret = offset_under(ctx, wg, md, x, y, px, py);
    md->selecting = 1;
    free(md->pending_link);
    md->pending_link = NULL;
    if (md->on_link) {
        float pad = ctx->style.textarea_padding;
        // The link is looked up at the press, with the layout and scroll of that moment, and the
        // string is owned by the view until the release. Without a callback the search is spared.
        md->pending_link = _orv_gui_md_link_dup(&md->fonts, &md->style, md->text, x + pad, y + pad - md->scroll_y,
                                                text_width(md, wg->w, wg->h, ctx->style.scrollbar_size, pad), px, py);
    }
    return 0;
}

// Beyond the top or bottom edge the view scrolls by the distance: a pointer 15 pixels above the
// text area scrolls up 15 at each call. The caret is found last, so that it matches the scroll
// position after clamping.
void _markdownview_drag(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, float x, float y, float px, float py)
{
    ORV_GUI_MARKDOWNVIEW_DATA *md = laid_out(wg);
    if (!md || !md->selecting)
        return;
    float pad = ctx->style.textarea_padding;
    if (py < y + pad)
        md->scroll_y -= y + pad - py;
    else if (py > y + wg->h - pad)
        md->scroll_y += py - (y + wg->h - pad);
    clamp_scroll(md, wg, &ctx->style);
    md->sel_caret = offset_under(ctx, wg, md, x, y, px, py);
}

// Asks for less than laid_out does, so the drag ends even if the view has lost its regular font
// since the press.
void _markdownview_release(ORV_GUI_WIDGET *wg)
{
    ORV_GUI_MARKDOWNVIEW_DATA *md =
        wg->kind == ORV_GUI_KIND_MARKDOWNVIEW ? (ORV_GUI_MARKDOWNVIEW_DATA *)wg->kind_data : NULL;
    if (!md)
        return;
    md->selecting = 0;
    char *link = md->pending_link;
    // The string is taken out of the record before the callback runs. A callback that sets a new
    // text frees pending_link, and the free below would otherwise hit the same string twice. The
    // callback may use the link only until it returns.
    md->pending_link = NULL;
    if (link && md->sel_anchor == md->sel_caret && md->on_link)
        md->on_link(wg->id, link, md->on_link_user);
    free(link);
}

// Positive notches scroll up. The wheel is reported as handled even when the clamp leaves the view
// where it was.
int _markdownview_wheel(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, int notches)
{
    ORV_GUI_MARKDOWNVIEW_DATA *md = (ORV_GUI_MARKDOWNVIEW_DATA *)wg->kind_data;
    if (!md)
        return 0;
    md->scroll_y -= (float)notches * ctx->style.scroll_step;
    clamp_scroll(md, wg, &ctx->style);
    return 1;
}

int _markdownview_key(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, const ALLEGRO_KEYBOARD_EVENT *ev)
{
    ORV_GUI_MARKDOWNVIEW_DATA *md = (ORV_GUI_MARKDOWNVIEW_DATA *)wg->kind_data;
    if (!md)
        return 0;
    int k = ev->keycode;
    // These two are handled before the scrolling keys and return 1 even if there was nothing to
    // copy. Other keys held with Ctrl go on to the switch, so Ctrl+Home scrolls like Home.
    if ((ev->modifiers & ALLEGRO_KEYMOD_CTRL) && (k == ALLEGRO_KEY_A || k == ALLEGRO_KEY_C)) {
        if (k == ALLEGRO_KEY_A) {
            orv_gui_markdownview_select_all(ctx, wg->id);
            _orvgui_publish_primary_selection(ctx);
        } else {
            orv_gui_markdownview_copy(ctx, wg->id);
        }
        return 1;
    }
    float view = inner_h(wg, &ctx->style), L = line_height(md);
    // A page keeps one line of the old view in sight: with a view of 200 and lines of 16 it moves
    // 184. A view of two lines or less moves by its full height.
    float page = view > 2 * L ? view - L : view;
    switch (k) {
    case ALLEGRO_KEY_HOME: md->scroll_y = 0; break;
    case ALLEGRO_KEY_END: md->scroll_y = max_scroll(md, wg, &ctx->style); break;
    case ALLEGRO_KEY_PGUP: md->scroll_y -= page; break;
    case ALLEGRO_KEY_PGDN: md->scroll_y += page; break;
    case ALLEGRO_KEY_UP: md->scroll_y -= L; break;
    case ALLEGRO_KEY_DOWN: md->scroll_y += L; break;
    default: return 0;
    }
    clamp_scroll(md, wg, &ctx->style);
    return 1;
}

// select_word also ends the drag begun by the press, so small moves before the release do not
// shrink the word. As the range is then not empty, that release opens no link.
void _markdownview_double_click(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg)
{
    ORV_GUI_MARKDOWNVIEW_DATA *md = laid_out(wg);
    if (!md)
        return;
    select_word(md, md->sel_caret); // the press just put the caret under the pointer
    _orvgui_publish_primary_selection(ctx);
}

// Only a Markdown view that holds the focus gives its selection, as a new string for the caller to
// free; null when nothing is selected.
char *_markdownview_primary_text(ORV_GUI_CTX *ctx)
{
    ORV_GUI_WIDGET *wg = ctx->focused_id >= 0 ? orv_gui_get_widget(ctx, ctx->focused_id) : NULL;
    if (!wg || wg->kind != ORV_GUI_KIND_MARKDOWNVIEW || !wg->kind_data || !(wg->state & ORV_GUI_STATE_FOCUS))
        return NULL;
    return selection_copy((ORV_GUI_MARKDOWNVIEW_DATA *)wg->kind_data);
}

/* Text areas: the word suggestions, the pointer, and the keys as the event
   code hands them over. */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "orv_clipboard.h"
#include "orv_gui_text_private.h"
#include "orv_log.h"
#include "orv_str.h"

// Runs the input side of text areas: the suggestion panel, pointer presses and drags, the wheel
// and keys. A key goes to the panel first, then to the editor, after which _suggest_refresh takes
// the word at the cursor and has the caller's callback fill the list through orv_gui_suggest_add.
// Accepting a row replaces that word in the text. The context's suggest_owner names the widget
// whose panel is open, or is -1, so opening one panel closes another; _suggest_close resets both
// the record and that claim.
static ORV_GUI_TEXTAREA_DATA *record(ORV_GUI_WIDGET *wg)
{
    return (ORV_GUI_TEXTAREA_DATA *)wg->kind_data;
}

static ORV_GUI_WIDGET *textarea(ORV_GUI_CTX *ctx, int id)
{
    // suggest_owner is -1 when no panel is open, hence the test for a negative id. Callers go on
    // to use record without a null check, which relies on kind_data being set here.
    ORV_GUI_WIDGET *wg = id >= 0 ? orv_gui_get_widget(ctx, id) : NULL;
    return wg && wg->kind == ORV_GUI_KIND_TEXTAREA && wg->kind_data ? wg : NULL;
}

void _suggest_close(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg)
{
    ORV_GUI_TEXTAREA_DATA *td = record(wg);
    td->suggest_prefix[0] = 0;
    td->suggest_count = 0;
    td->suggest_hover = -1;
    td->suggest_first = 0;
    td->suggest_open = 0;
    // Closing a widget that does not own the panel must leave the owner's claim alone. The item
    // array is kept for the next opening.
    if (ctx && ctx->suggest_owner == wg->id)
        ctx->suggest_owner = -1;
}

void orv_gui_textarea_set_suggest(ORV_GUI_CTX *ctx, int id, ORV_GUI_SUGGEST_CB cb, const char *separators, void *user)
{
    ORV_ASSERT_VOID(ctx);
    ORV_GUI_WIDGET *wg = textarea(ctx, id);
    if (!wg) {
        orv_log(LOG_WARNING, "orv_gui_textarea_set_suggest: widget %d is not a textarea", id);
        return;
    }
    ORV_GUI_TEXTAREA_DATA *td = record(wg);
    _suggest_close(ctx, wg);
    td->suggest_cb = cb;
    td->suggest_user = user;
    snprintf(td->suggest_separators, sizeof td->suggest_separators, "%s", separators ? separators : "");
    if (!cb) {
        free(td->suggest_items);
        td->suggest_items = NULL;
    }
}

// Meant for the suggestion callback, whose list argument is the text area's record. Returns 1 when
// the word was added and 0 for a null or empty word, a duplicate or a full list.
int orv_gui_suggest_add(void *list, const char *word)
{
    ORV_GUI_TEXTAREA_DATA *td = (ORV_GUI_TEXTAREA_DATA *)list;
    if (!td || !td->suggest_items || !word || !word[0] || td->suggest_count >= ORV_GUI_SUGGEST_MAX)
        return 0;
    char cut[128];
    orv_str_utf8_copy(cut, sizeof cut, word);
    for (int i = 0; i < td->suggest_count; i++)
        if (strcmp(td->suggest_items[i].text, cut) == 0)
            return 0;
    ORV_GUI_LISTITEM *it = &td->suggest_items[td->suggest_count++];
    // Copies the field's whole size out of cut, so the field must not be made larger than cut's
    // 128 bytes.
    memcpy(it->text, cut, sizeof it->text);
    it->selected = 0;
    return 1;
}

int orv_gui_textarea_suggest_is_open(ORV_GUI_CTX *ctx, int id)
{
    ORV_ASSERT(ctx, 0);
    ORV_GUI_WIDGET *wg = textarea(ctx, id);
    return wg ? record(wg)->suggest_open : 0;
}

void orv_gui_textarea_suggest_close(ORV_GUI_CTX *ctx, int id)
{
    ORV_ASSERT_VOID(ctx);
    ORV_GUI_WIDGET *wg = textarea(ctx, id);
    if (wg)
        _suggest_close(ctx, wg);
}

static int is_separator(const ORV_GUI_TEXTAREA_DATA *td, char c)
{
    return c && strchr(td->suggest_separators, c) != NULL;
}

/* The word at the cursor: after the last separator before it, past spaces and tabs. */
static void _suggest_word(const ORV_GUI_TEXTAREA_DATA *td, size_t *start, size_t *end)
{
    // In "red, green; blue" with separators ",;" and the cursor after "gre", s is 4 after the
    // comma, then 5 past the space, and e is 10 at the semicolon. Without separators the whole
    // text counts as one word.
    size_t s = 0;
    for (size_t i = td->cursor; td->suggest_separators[0] && i > 0; i--)
        if (is_separator(td, td->text[i - 1])) {
            s = i;
            break;
        }
    // Stops at the cursor, so start cannot pass it and cursor - start in _suggest_refresh cannot
    // wrap below zero.
    while (s < td->cursor && (td->text[s] == ' ' || td->text[s] == '\t'))
        s++;
    size_t e = td->cursor;
    while (e < td->len && !is_separator(td, td->text[e]))
        e++;
    *start = s;
    *end = e;
}

void _suggest_refresh(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, int force)
{
    ORV_GUI_TEXTAREA_DATA *td = record(wg);
    if (!td->suggest_cb)
        return;
    size_t s, e;
    _suggest_word(td, &s, &e);
    char prefix[128];
    size_t n = td->cursor - s > 127 ? 127 : td->cursor - s;
    memcpy(prefix, td->text + s, n);
    prefix[n] = 0;
    if (n == 0) {
        _suggest_close(ctx, wg);
        return;
    }
    // An unchanged prefix on an open panel keeps the list and the highlighted row and saves a
    // callback.
    if (!force && td->suggest_open && strcmp(td->suggest_prefix, prefix) == 0)
        return;
    if (!td->suggest_items) {
        ORV_CALLOC(td->suggest_items, ORV_GUI_SUGGEST_MAX, ORV_GUI_LISTITEM);
        if (!td->suggest_items)
            return;
    }
    td->suggest_count = 0;
    td->suggest_cb(prefix, td, td->suggest_user);
    memcpy(td->suggest_prefix, prefix, n + 1);
    if (td->suggest_count == 0) {
        _suggest_close(ctx, wg);
        return;
    }
    td->suggest_hover = 0;
    td->suggest_first = 0;
    td->suggest_open = 1;
    ORV_GUI_WIDGET *other = ctx->suggest_owner != wg->id ? textarea(ctx, ctx->suggest_owner) : NULL;
    // Closing the other panel sets suggest_owner to -1, so the new owner is written after it.
    if (other)
        _suggest_close(ctx, other);
    ctx->suggest_owner = wg->id;
}

void _suggest_accept(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg)
{
    ORV_GUI_TEXTAREA_DATA *td = record(wg);
    if (!td->suggest_open || td->suggest_hover < 0 || td->suggest_hover >= td->suggest_count)
        return;
    const char *word = td->suggest_items[td->suggest_hover].text;
    size_t s, e, n = strlen(word);
    _suggest_word(td, &s, &e);
    // Strictly less, to leave a byte for the terminating zero: 16 characters with "green" replaced
    // by "greedy" make 17 and need a capacity of 18. If the word does not fit, the text stays and
    // the panel just closes.
    if (td->len - (e - s) + n < td->capacity) {
        // The tail moves first, with its terminating zero, since a longer word would overwrite its
        // beginning; the two ranges can overlap, hence memmove.
        memmove(td->text + s + n, td->text + e, td->len - e + 1);
        memcpy(td->text + s, word, n);
        td->len = td->len - (e - s) + n;
        td->cursor = td->sel_anchor = td->sel_end = s + n;
        if (td->on_change)
            td->on_change(wg->id, td->text, td->on_change_user);
    }
    _suggest_close(ctx, wg);
}

/* The canvas height when the context knows it. */
static float canvas_h(const ORV_GUI_CTX *ctx)
{
    return ctx->virtual_w > 0 && ctx->virtual_h > 0 ? ctx->virtual_h : ctx->display_size_set ? ctx->display_h : 0;
}

int _suggest_panel_rect(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, float *x, float *y, float *w, float *h, float *row_h)
{
    ORV_GUI_TEXTAREA_DATA *td = record(wg);
    const ALLEGRO_FONT *font = wg->font ? wg->font : ctx->default_font;
    float wx, wy, ww, wh;
    if (!td->suggest_open || td->suggest_count <= 0 || !font ||
        !orv_gui_widget_screen_rect(ctx, wg->id, &wx, &wy, &ww, &wh))
        return 0;
    int rows = td->suggest_count < ORV_GUI_SUGGEST_ROWS ? td->suggest_count : ORV_GUI_SUGGEST_ROWS;
    float rh = (float)al_get_font_line_height(font) + ctx->style.item_height_pad;
    float ph = (float)rows * rh, py = wy + wh;
    float H = canvas_h(ctx);
    // Goes above the field when it would pass the canvas bottom and either fits above or has more
    // room there. Canvas 600, field 500 to 530 and panel 100 high: 630 is too far, so the top
    // becomes 400. An unknown height, 0, keeps it below.
    if (H > 0 && py + ph > H && (wy - ph >= 0 || H - (wy + wh) < wy))
        py = wy - ph;
    *x = wx, *y = py, *w = ww, *h = ph, *row_h = rh;
    return 1;
}

int _suggest_pointer(ORV_GUI_CTX *ctx, float px, float py, int press, int motion, int dz)
{
    ORV_GUI_WIDGET *wg = textarea(ctx, ctx->suggest_owner);
    if (!wg || !(press || motion))
        return 0;
    ORV_GUI_TEXTAREA_DATA *td = record(wg);
    float x, y, w, h, rh;
    if (!_suggest_panel_rect(ctx, wg, &x, &y, &w, &h, &rh))
        return 0;
    int inside = px >= x && px < x + w && py >= y && py < y + h;
    if (!inside) {
        // A press outside closes the panel but is reported as not taken, so the caller can still
        // pass it on.
        if (press)
            _suggest_close(ctx, wg);
        return 0;
    }
    int row = td->suggest_first + (int)((py - y) / rh);
    if (press) {
        if (row < 0 || row >= td->suggest_count) {
            _suggest_close(ctx, wg);
        } else {
            td->suggest_hover = row;
            _suggest_accept(ctx, wg);
        }
    } else if (dz) {
        _list_panel_highlight_step(&td->suggest_hover, &td->suggest_first, td->suggest_count, ORV_GUI_SUGGEST_ROWS,
                                   -dz, -1);
    } else if (row >= 0 && row < td->suggest_count) {
        td->suggest_hover = row;
    }
    return 1;
}

/* Keys of an open (or closed) panel; 1 when taken. */
static int suggest_key(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, int k)
{
    ORV_GUI_TEXTAREA_DATA *td = record(wg);
    if (!td->suggest_cb)
        return 0;
    if (td->suggest_open) {
        switch (k) {
        case ALLEGRO_KEY_ESCAPE: _suggest_close(ctx, wg); return 1;
        case ALLEGRO_KEY_TAB:
        case ALLEGRO_KEY_ENTER:
        case ALLEGRO_KEY_PAD_ENTER: _suggest_accept(ctx, wg); return 1;
        case ALLEGRO_KEY_UP:
        case ALLEGRO_KEY_DOWN:
            _list_panel_highlight_step(&td->suggest_hover, &td->suggest_first, td->suggest_count,
                                       ORV_GUI_SUGGEST_ROWS, k == ALLEGRO_KEY_UP ? -1 : 1, -1);
            return 1;
        default: return 0;
        }
    }
    if (k == ALLEGRO_KEY_DOWN) {
        _suggest_refresh(ctx, wg, 1);
        // Down is taken just when a panel opened; otherwise the editor gets it.
        return td->suggest_open;
    }
    return 0;
}

int _textarea_key_event(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, const ALLEGRO_KEYBOARD_EVENT *ev)
{
    // The panel comes first so that Enter, Tab and the arrows act on its rows instead of the text.
    if (suggest_key(ctx, wg, ev->keycode))
        return 1;
    const ALLEGRO_FONT *font = wg->font ? wg->font : ctx->default_font;
    if (!_textarea_handle_key(wg, ev, font, ctx, ctx->style.textarea_padding, ctx->style.scrollbar_size))
        return 0;
    _suggest_refresh(ctx, wg, 0);
    if (ev->modifiers & ALLEGRO_KEYMOD_SHIFT)
        _orvgui_publish_primary_selection(ctx);
    return 1;
}

/* The thumb rule on the text area's own scrollbar. */
static void thumb_scroll(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, float top, float py)
{
    ORV_GUI_TEXTAREA_DATA *td = record(wg);
    const ALLEGRO_FONT *font = wg->font ? wg->font : ctx->default_font;
    float pad = ctx->style.textarea_padding, track = wg->h - 2 * pad;
    float content = _textarea_content_height(td, font, wg->w, pad);
    // With height 220, pad 10, content 800 and a small minimum thumb, track is 200, thumb 50, room
    // 150 and range 600. A pointer 100 below the track's top centres the thumb there: (100 - 25) /
    // 150 = 0.5, so scroll_y is 300.
    float thumb = fmaxf(ctx->style.scrollbar_thumb_min, track * fminf(1.0f, content > 0 ? track / content : 1.0f));
    float room = track - thumb, range = content - track;
    float t = room > 0 ? fminf(1.0f, fmaxf(0.0f, (py - (top + pad) - thumb / 2) / room)) : 0.0f;
    td->scroll_y = room > 0 && range > 0 ? (int)(t * range) : 0;
}

int _textarea_press(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, float left, float top, float px, float py)
{
    ORV_GUI_TEXTAREA_DATA *td = record(wg);
    const ALLEGRO_FONT *font = wg->font ? wg->font : ctx->default_font;
    _label_clear_selection(ctx);
    _clear_syntaxview_selection(ctx);
    td->blink_start = al_get_time();
    float pad = ctx->style.textarea_padding, bar = ctx->style.scrollbar_size;
    if (td->multiline && font && _textarea_content_height(td, font, wg->w, pad) > wg->h - 2 * pad &&
        px >= left + wg->w - bar) {
        thumb_scroll(ctx, wg, top, py);
        // Marks the drag that follows as a scroll; _textarea_drag checks it to tell thumb movement
        // from selecting.
        ctx->capture_id = wg->id;
        return 1;
    }
    td->cursor = td->sel_anchor = td->sel_end = _textarea_pos_from_mouse(wg, font, &ctx->style, left, top, px, py);
    return 0;
}

void _textarea_drag(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, float left, float top, float px, float py)
{
    ORV_GUI_TEXTAREA_DATA *td = record(wg);
    if (ctx->capture_id == wg->id) {
        thumb_scroll(ctx, wg, top, py);
        return;
    }
    const ALLEGRO_FONT *font = wg->font ? wg->font : ctx->default_font;
    // sel_anchor stays where the press put it, so the selection stretches from there to the
    // pointer.
    td->cursor = td->sel_end = _textarea_pos_from_mouse(wg, font, &ctx->style, left, top, px, py);
    td->blink_start = al_get_time();
}

int _textarea_wheel(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, int notches)
{
    ORV_GUI_TEXTAREA_DATA *td = record(wg);
    if (!td->multiline)
        return 0;
    td->wheel_scrolled = 1;
    td->scroll_y -= (int)((float)notches * ctx->style.scroll_step);
    return 1;
}

void _textarea_middle_paste(ORV_GUI_CTX *ctx)
{
    ORV_GUI_WIDGET *wg = textarea(ctx, ctx->focused_id);
    if (!wg || !(wg->state & ORV_GUI_STATE_FOCUS) || !orv_clipboard_available())
        return;
    char *text = orv_clipboard_get(1);
    if (!text)
        return;
    _textarea_paste_clip(wg, record(wg), text);
    // orv_clipboard_get hands over a buffer that is freed here, once the paste is done with it.
    free(text);
}

/* Drop-down menus: a button whose panel lists entries that each call their
   own callback with their tag; records, entries, the panel's size and
   placement, input and looks. */
#include <limits.h>
#include <math.h>
#include <string.h>

#include "orv_gui_private.h"
#include "orv_log.h"
#include "orv_str.h"

// Implements a button with a drop-down list of entries, each carrying its own callback and tag.
// The context's open_dropmenu id and the record's open flag change together when a menu opens or
// closes, and opening one shuts the menu that id named before. Input and drawing both fetch the
// open menu through _open_dropmenu and its geometry through _dropmenu_panel, so hit tests match
// what is painted. Entries sit in a growable array that first_visible and hover index into. A
// press or key that chooses an entry ends in pick, which closes the panel and then runs the
// callback.
static ORV_GUI_DROPMENU_DATA *menu_of(ORV_GUI_CTX *ctx, int id)
{
    ORV_ASSERT(ctx, NULL);
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
    return wg && wg->kind == ORV_GUI_KIND_DROPMENU ? (ORV_GUI_DROPMENU_DATA *)wg->kind_data : NULL;
}

// Returns what _add_widget returns, or -1 when the record cannot be allocated. The button's height
// is also stored as item_h, from which _dropmenu_panel later derives the row height. A NULL
// caption gives an empty label.
int orv_gui_add_dropmenu(ORV_GUI_CTX *ctx, int window_id, const char *caption, ORV_GUI_MENU_OPEN_CB on_open,
                         void *user, float x, float y, float w, float h)
{
    ORV_ASSERT(ctx, -1);
    // With no such window the call goes on with a NULL record, so nothing has been allocated that
    // would need freeing.
    if (!orv_gui_get_window(ctx, window_id))
        return _add_widget(ctx, window_id, ORV_GUI_KIND_DROPMENU, NULL, x, y, w, h);
    ORV_GUI_DROPMENU_DATA *dd = NULL;
    ORV_CALLOC(dd, 1, ORV_GUI_DROPMENU_DATA);
    ORV_ASSERT(dd, -1);
    orv_str_utf8_copy(dd->label, sizeof dd->label, caption ? caption : "");
    dd->hover = -1;
    dd->max_visible = ctx->style.dropmenu_max_visible;
    dd->item_h = h;
    dd->on_open = on_open;
    dd->on_open_user = user;
    return _add_widget(ctx, window_id, ORV_GUI_KIND_DROPMENU, dd, x, y, w, h);
}

// Doubles the entry array, starting at 8: 0, 8, 16, 32. Returns 1 on success; on 0 the old array,
// count and capacity are untouched, so the menu stays usable.
static int _dropmenu_entries_grow(ORV_GUI_DROPMENU_DATA *dd)
{
    // Indices and counts are handed out as int, so capacity must not double past INT_MAX.
    if (dd->capacity > (size_t)INT_MAX / 2)
        return 0;
    size_t cap = dd->capacity ? dd->capacity * 2 : 8;
    ORV_GUI_DROPMENU_ENTRY *tmp = NULL;
    ORV_CALLOC(tmp, cap, ORV_GUI_DROPMENU_ENTRY);
    if (!tmp)
        return 0;
    // Before the first growth there is nothing to copy and entries may still be NULL, which memcpy
    // must not be given.
    if (dd->count)
        memcpy(tmp, dd->entries, dd->count * sizeof *tmp);
    free(dd->entries);
    dd->entries = tmp;
    dd->capacity = cap;
    return 1;
}

// Returns the new entry's index, or -1 when the id is not a menu or the array cannot grow. The
// index is a position, not a lasting handle: clear_dynamic shifts later entries down.
static int add_entry(ORV_GUI_CTX *ctx, int id, const char *text, int tag, ORV_GUI_MENU_PICK_CB on_pick, void *user,
                     int dynamic)
{
    ORV_GUI_DROPMENU_DATA *dd = menu_of(ctx, id);
    if (!dd || (dd->count == dd->capacity && !_dropmenu_entries_grow(dd)))
        return -1;
    ORV_GUI_DROPMENU_ENTRY *e = &dd->entries[dd->count];
    // Slots are reused after a clear, so old contents such as separator_after must be wiped first.
    memset(e, 0, sizeof *e);
    orv_str_utf8_copy(e->text, sizeof e->text, text ? text : "");
    e->tag = tag;
    e->on_pick = on_pick;
    e->on_pick_user = user;
    e->dynamic = dynamic;
    return (int)dd->count++;
}

int orv_gui_dropmenu_add_entry(ORV_GUI_CTX *ctx, int id, const char *text, int tag, ORV_GUI_MENU_PICK_CB on_pick,
                               void *user)
{
    return add_entry(ctx, id, text, tag, on_pick, user, 0);
}

int orv_gui_dropmenu_add_dynamic_entry(ORV_GUI_CTX *ctx, int id, const char *text, int tag,
                                       ORV_GUI_MENU_PICK_CB on_pick, void *user)
{
    return add_entry(ctx, id, text, tag, on_pick, user, 1);
}

// A separator is a flag on the last entry rather than an entry of its own, so the count and later
// indices do not change. Returns the index of the flagged entry, or -1 if the menu is empty. The
// flag goes when that entry is removed.
int orv_gui_dropmenu_add_separator(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_DROPMENU_DATA *dd = menu_of(ctx, id);
    if (!dd || dd->count == 0)
        return -1;
    dd->entries[dd->count - 1].separator_after = 1;
    return (int)dd->count - 1;
}

static int scroll_rows(const ORV_GUI_DROPMENU_DATA *dd)
{
    return dd->max_visible > 0 ? dd->max_visible : 8;
}

// Removes the dynamic entries by compacting the array in place, keeping the order of the rest.
// With static A, dynamic B and static C, C moves from index 2 to 1.
void orv_gui_dropmenu_clear_dynamic(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_DROPMENU_DATA *dd = menu_of(ctx, id);
    if (!dd)
        return;
    size_t kept = 0;
    for (size_t i = 0; i < dd->count; i++)
        if (!dd->entries[i].dynamic)
            dd->entries[kept++] = dd->entries[i];
    dd->count = kept;
    if (kept == 0) {
        dd->first_visible = 0;
        return;
    }
    // Pulls the scroll position back so the shorter list still fills the panel: 12 kept entries
    // and 8 rows allow first_visible up to 4.
    int last = (int)kept - scroll_rows(dd);
    last = last < 0 ? 0 : last;
    if (dd->first_visible > last)
        dd->first_visible = last;
}

// Resets the count but keeps the array and its capacity, so refilling the menu needs no new
// allocation until it outgrows them.
void orv_gui_dropmenu_clear(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_DROPMENU_DATA *dd = menu_of(ctx, id);
    if (dd)
        dd->count = 0, dd->first_visible = 0;
}

// A NULL text or an index out of range leaves the entry as it was, whereas
// orv_gui_dropmenu_set_label turns NULL into an empty label.
void orv_gui_dropmenu_set_entry_text(ORV_GUI_CTX *ctx, int id, int index, const char *text)
{
    ORV_GUI_DROPMENU_DATA *dd = menu_of(ctx, id);
    if (dd && text && index >= 0 && (size_t)index < dd->count)
        orv_str_utf8_copy(dd->entries[index].text, sizeof dd->entries[index].text, text);
}

int orv_gui_dropmenu_get_count(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_DROPMENU_DATA *dd = menu_of(ctx, id);
    return dd ? (int)dd->count : 0;
}

void orv_gui_dropmenu_set_label(ORV_GUI_CTX *ctx, int id, const char *text)
{
    ORV_GUI_DROPMENU_DATA *dd = menu_of(ctx, id);
    if (dd)
        orv_str_utf8_copy(dd->label, sizeof dd->label, text ? text : "");
}

void orv_gui_dropmenu_set_flags(ORV_GUI_CTX *ctx, int id, int flags)
{
    ORV_GUI_DROPMENU_DATA *dd = menu_of(ctx, id);
    if (dd)
        dd->flags = flags;
}

static void close_menu(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg)
{
    ((ORV_GUI_DROPMENU_DATA *)wg->kind_data)->open = 0;
    // The id is reset only if it names this widget, so closing one menu does not unregister
    // another that is open.
    if (ctx->open_dropmenu == wg->id)
        ctx->open_dropmenu = -1;
    ctx->dirty = 1;
}

void orv_gui_close_menus(ORV_GUI_CTX *ctx)
{
    ORV_ASSERT(ctx, );
    if (ctx->open_combobox >= 0) {
        _combobox_close_open(ctx);
        ctx->dirty = 1;
    }
    ORV_GUI_WIDGET *wg = ctx->open_dropmenu >= 0 ? orv_gui_get_widget(ctx, ctx->open_dropmenu) : NULL;
    if (wg && wg->kind == ORV_GUI_KIND_DROPMENU && wg->kind_data)
        close_menu(ctx, wg);
    if (ctx->open_dropmenu >= 0)
        ctx->dirty = 1;
    // Reset even if the id no longer leads to a menu widget, so no stale id stays behind.
    ctx->open_dropmenu = -1;
}

/* Opening closes any open list or other panel; the open callback may rebuild the entries. */
static void open_menu(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, int keep_first)
{
    ORV_GUI_DROPMENU_DATA *dd = (ORV_GUI_DROPMENU_DATA *)wg->kind_data;
    _combobox_close_open(ctx);
    ORV_GUI_WIDGET *other = ctx->open_dropmenu >= 0 ? orv_gui_get_widget(ctx, ctx->open_dropmenu) : NULL;
    // Clearing the flag is enough here, because open_dropmenu is overwritten just below.
    if (other && other != wg && other->kind == ORV_GUI_KIND_DROPMENU && other->kind_data)
        ((ORV_GUI_DROPMENU_DATA *)other->kind_data)->open = 0;
    dd->open = 1;
    ctx->open_dropmenu = wg->id;
    if (!keep_first)
        dd->first_visible = 0;
    dd->hover = -1;
    // Runs after the open state is set, so the callback sees the menu as open. Neither dd nor wg
    // is used afterwards, since the callback may change the menu.
    if (dd->on_open)
        dd->on_open(wg->id, dd->on_open_user);
    ctx->dirty = 1;
}

// Returns the resulting state, 1 for open and 0 for closed or not a menu. Opening this way scrolls
// back to the first entry, while a press on the button keeps the scroll position. Asking to open a
// menu that is already open runs on_open again.
int orv_gui_dropmenu_set_open(ORV_GUI_CTX *ctx, int id, int open)
{
    ORV_ASSERT(ctx, 0);
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
    if (!wg || wg->kind != ORV_GUI_KIND_DROPMENU || !wg->kind_data) {
        orv_log(LOG_ERR, "orv_gui_dropmenu_set_open: %d is not a dropmenu", id);
        return 0;
    }
    if (!open) {
        close_menu(ctx, wg);
        return 0;
    }
    open_menu(ctx, wg, 0);
    return 1;
}

int orv_gui_dropmenu_is_open(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_DROPMENU_DATA *dd = menu_of(ctx, id);
    return dd && dd->open;
}

// The button's width is the minimum; the widest entry can extend it. A 100 wide text with padding
// 8 and a 12 wide scrollbar needs 100 + 16 + 12 = 128, so a 90 wide button gets a 128 wide panel.
// Without a font nothing can be measured and the button's width stands.
static float panel_width(const ORV_GUI_CTX *ctx, const ORV_GUI_WIDGET *wg, const ORV_GUI_DROPMENU_DATA *dd)
{
    const ALLEGRO_FONT *font = wg->font ? wg->font : ctx->default_font;
    float w = wg->w;
    if (!font)
        return w;
    // Must follow the same rule as p->strip in _dropmenu_panel, or the room reserved for the
    // scrollbar would differ from the strip drawn.
    float s = dd->max_visible < (int)dd->count ? fmaxf(10.0f, ctx->style.scrollbar_size) : 0;
    for (size_t i = 0; i < dd->count; i++) {
        float tw = dd->entries[i].text[0] ? _text_w(font, dd->entries[i].text) : 0;
        w = fmaxf(w, tw + 2 * ctx->style.item_text_padding + s);
    }
    return w;
}

float orv_gui_dropmenu_panel_width(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_DROPMENU_DATA *dd = menu_of(ctx, id);
    return dd ? panel_width(ctx, orv_gui_get_widget(ctx, id), dd) : 0;
}

// Fills p and returns 1, or returns 0 with p unwritten when the widget has no record, no window or
// no entries. Callers must check the result before reading p.
int _dropmenu_panel(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, ORV_GUI_PANEL *p)
{
    ORV_GUI_DROPMENU_DATA *dd = (ORV_GUI_DROPMENU_DATA *)wg->kind_data;
    ORV_GUI_WINDOW *win = dd ? _window_holding(ctx, wg) : NULL;
    if (!win || dd->count == 0)
        return 0;
    const ALLEGRO_FONT *font = wg->font ? wg->font : ctx->default_font;
    float x, y;
    _widget_canvas_origin(win, wg, &x, &y);
    p->row_h = _row_height_rule(dd->item_h, font, &ctx->style);
    // The panel shows as many rows as there are entries, up to max_visible, and at least one: with
    // a limit of 8, 3 entries give 3 rows and 20 give 8.
    p->rows = (int)dd->count < dd->max_visible ? (int)dd->count : dd->max_visible;
    p->rows = p->rows < 1 ? 1 : p->rows;
    p->h = (float)p->rows * p->row_h;
    p->x = x;
    // A window with its own native display bounds the panel by its own height, others by the
    // context's display height.
    float D = win->native_display ? win->h : ctx->display_h;
    p->y = _dropdown_top(y, y + wg->h, p->h, D, (dd->flags & ORV_GUI_DROPMENU_OPEN_UP) != 0);
    p->w = panel_width(ctx, wg, dd);
    p->strip = dd->max_visible < (int)dd->count ? fmaxf(10.0f, ctx->style.scrollbar_size) : 0;
    return 1;
}

/* Input. */

ORV_GUI_WIDGET *_open_dropmenu(ORV_GUI_CTX *ctx, int any_display)
{
    if (ctx->open_dropmenu < 0)
        return NULL;
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, ctx->open_dropmenu);
    ORV_GUI_DROPMENU_DATA *dd = wg && wg->kind == ORV_GUI_KIND_DROPMENU ? (ORV_GUI_DROPMENU_DATA *)wg->kind_data : NULL;
    ORV_GUI_WINDOW *win = dd ? _window_holding(ctx, wg) : NULL;
    if (!dd || !dd->open || !win || !(win->state & ORV_GUI_WIN_OPEN)) {
        if (dd)
            dd->open = 0;
        ctx->open_dropmenu = -1;
        return NULL;
    }
    return any_display || win->native_display == ctx->drawing_display ? wg : NULL;
}

void _dropmenu_press(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg)
{
    ORV_GUI_DROPMENU_DATA *dd = (ORV_GUI_DROPMENU_DATA *)wg->kind_data;
    if (!dd)
        return;
    if (dd->open)
        close_menu(ctx, wg);
    else
        open_menu(ctx, wg, 1);
}

/* The panel closes before the entry's callback runs, which may rebuild the
   menu, close its window or open another menu. */
static void pick(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, int index)
{
    ORV_GUI_DROPMENU_DATA *dd = (ORV_GUI_DROPMENU_DATA *)wg->kind_data;
    close_menu(ctx, wg);
    // Enter with nothing highlighted passes -1, which just closes the menu.
    if (index < 0 || (size_t)index >= dd->count || !dd->entries[index].on_pick)
        return;
    // Copied to the stack because the callback may add entries, and growing the array frees the
    // one this entry lives in.
    ORV_GUI_DROPMENU_ENTRY e = dd->entries[index];
    e.on_pick(wg->id, index, e.tag, e.on_pick_user);
}

// Returns 1 when the open panel takes the event and 0 when it does not. Motion outside the panel
// is not taken and leaves the highlight alone.
int _dropmenu_overlay_pointer(ORV_GUI_CTX *ctx, const ORV_GUI_POINTER *ptr)
{
    ORV_GUI_WIDGET *wg = _open_dropmenu(ctx, 0);
    ORV_GUI_PANEL p;
    if (!wg || !_dropmenu_panel(ctx, wg, &p))
        return 0;
    ORV_GUI_DROPMENU_DATA *dd = (ORV_GUI_DROPMENU_DATA *)wg->kind_data;
    int inside = ptr->x >= p.x && ptr->x < p.x + p.w && ptr->y >= p.y && ptr->y < p.y + p.h;
    if (!inside) {
        if (!ptr->press)
            return 0;
        close_menu(ctx, wg);
        float x, y;
        _widget_canvas_origin(_window_holding(ctx, wg), wg, &x, &y);
        // A press on the menu's own button counts as taken. Passed on to _dropmenu_press, it would
        // find the menu just closed and open it again.
        return ptr->x >= x && ptr->x < x + wg->w && ptr->y >= y && ptr->y < y + wg->h;
    }
    // Row within the panel, not entry index: with p.y 100 and rows 20 high, y 145 is row 2, which
    // is entry 5 when first_visible is 3.
    int row = (int)((ptr->y - p.y) / p.row_h);
    if (ptr->motion && ptr->dz) {
        _list_panel_wheel(&dd->hover, &dd->first_visible, (int)dd->count, p.rows, -ptr->dz, row);
    } else if (ptr->motion) {
        if (dd->first_visible + row < (int)dd->count)
            dd->hover = dd->first_visible + row;
    } else if (ptr->press) {
        // A press on the scrollbar strip scrolls instead of picking, and records the widget as the
        // capture holder; _dropmenu_drag repeats the same calculation as the pointer moves.
        if (p.strip > 0 && ptr->x >= p.x + p.w - p.strip) {
            dd->first_visible = _scrollbar_calc_scroll_int(p.rows, (int)dd->count, ptr->y, p.y, p.h,
                                                           ctx->style.scrollbar_thumb_min);
            ctx->capture_id = wg->id;
        } else {
            pick(ctx, wg, dd->first_visible + row);
        }
    }
    ctx->dirty = 1;
    return 1;
}

// Takes only the vertical position and makes no inside test, so the pointer may leave the strip
// during a drag. The open check covers a menu that closes midway.
void _dropmenu_drag(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, float py)
{
    ORV_GUI_DROPMENU_DATA *dd = (ORV_GUI_DROPMENU_DATA *)wg->kind_data;
    ORV_GUI_PANEL p;
    if (!dd || !dd->open || !_dropmenu_panel(ctx, wg, &p))
        return;
    dd->first_visible =
        _scrollbar_calc_scroll_int(p.rows, (int)dd->count, py, p.y, p.h, ctx->style.scrollbar_thumb_min);
    ctx->dirty = 1;
}

int _dropmenu_overlay_wheel(ORV_GUI_CTX *ctx, int dz)
{
    ORV_GUI_WIDGET *wg = _open_dropmenu(ctx, 0);
    ORV_GUI_PANEL p;
    if (!wg || !_dropmenu_panel(ctx, wg, &p))
        return 0;
    ORV_GUI_DROPMENU_DATA *dd = (ORV_GUI_DROPMENU_DATA *)wg->kind_data;
    // The sign is flipped so that a dz of 1 becomes step -1, the same as the up key. The pointer's
    // position plays no part here.
    _list_panel_highlight_step(&dd->hover, &dd->first_visible, (int)dd->count, p.rows, -dz, -1);
    ctx->dirty = 1;
    return 1;
}

int _dropmenu_overlay_key(ORV_GUI_CTX *ctx, int k)
{
    ORV_GUI_WIDGET *wg = _open_dropmenu(ctx, 1);
    ORV_GUI_PANEL p;
    if (!wg || !_dropmenu_panel(ctx, wg, &p))
        return 0;
    ORV_GUI_DROPMENU_DATA *dd = (ORV_GUI_DROPMENU_DATA *)wg->kind_data;
    int n = (int)dd->count, step = 0;
    switch (k) {
    case ALLEGRO_KEY_ESCAPE: close_menu(ctx, wg); return 1;
    case ALLEGRO_KEY_ENTER:
    case ALLEGRO_KEY_PAD_ENTER: pick(ctx, wg, dd->hover); return 1;
    // Home and End step by the full entry count, enough to span the list from any highlighted row,
    // so they share the helper with the arrow keys.
    case ALLEGRO_KEY_HOME: step = -n; break;
    case ALLEGRO_KEY_END: step = n; break;
    case ALLEGRO_KEY_UP: step = -1; break;
    case ALLEGRO_KEY_DOWN: step = 1; break;
    default: return 0;
    }
    _list_panel_highlight_step(&dd->hover, &dd->first_visible, n, p.rows, step, -1);
    ctx->dirty = 1;
    return 1;
}

/* Looks. */

static void draw_skin(ALLEGRO_BITMAP *bmp, float x, float y, float w, float h)
{
    _batch_bitmap(bmp, 0, 0, (float)al_get_bitmap_width(bmp), (float)al_get_bitmap_height(bmp), x, y, w, h, 0);
}

void _draw_dropmenu(const ORV_GUI_CTX *ctx, const ORV_GUI_WIDGET *wg, ALLEGRO_FONT *font, float X, float Y)
{
    const ORV_GUI_DROPMENU_DATA *dd = (const ORV_GUI_DROPMENU_DATA *)wg->kind_data;
    if (!dd)
        return;
    const ORV_GUI_STYLE *st = &ctx->style;
    const ORV_GUI_THEME *th = &wg->theme;
    // An open menu is drawn as active through this local copy; the widget's own state is not
    // changed.
    int state = wg->state | (dd->open ? ORV_GUI_STATE_ACTIVE : 0);
    _draw_themed_rect(th, state, st->shape_mode != 0, X, Y, wg->w, wg->h);
    if (font && dd->label[0]) {
        int bx, by, bw, bh;
        _text_dims(font, dd->label, &bx, &by, &bw, &bh);
        ALLEGRO_COLOR c = state & ORV_GUI_STATE_ACTIVE  ? th->text_active
                          : state & ORV_GUI_STATE_HOVER ? th->text_hover
                                                        : th->text_normal;
        // Subtracting by centres the visible glyphs rather than the text origin: with Y 100,
        // height 30, bh 10 and by 4, the text is placed at 106 and its ink spans 110 to 120. The
        // width leaves room for the arrow.
        _draw_text_truncated(font, dd->label, c, X + st->item_text_padding, Y + (wg->h - (float)bh) / 2 - (float)by,
                             wg->w - st->item_text_padding - st->dropdown_arrow_reserve);
    }
    _draw_down_arrow(st, th->text_normal, X, Y, wg->w, wg->h, dd->open);
}

void _draw_dropmenu_panel(ORV_GUI_CTX *ctx)
{
    ORV_GUI_WIDGET *wg = _open_dropmenu(ctx, 0);
    ORV_GUI_PANEL p;
    ALLEGRO_FONT *font = wg ? (wg->font ? wg->font : ctx->default_font) : NULL;
    if (!wg || !font || !_dropmenu_panel(ctx, wg, &p))
        return;
    const ORV_GUI_DROPMENU_DATA *dd = (const ORV_GUI_DROPMENU_DATA *)wg->kind_data;
    const ORV_GUI_STYLE *st = &ctx->style;
    const ORV_GUI_THEME *th = &wg->theme;
    int rounded = st->shape_mode != 0;
    // RW is the row width without the scrollbar strip, so highlights, text and separators stay
    // clear of it.
    float x = p.x, top = p.y, W = p.w, L = p.h, rh = p.row_h, RW = W - p.strip;
    if (dd->skin_bg)
        draw_skin(dd->skin_bg, x, top, W, L);
    else if (rounded)
        _batch_fill_rounded(ORVGUI_SHAPES, x, top, x + W, top + L, th->corner_rx, th->corner_ry, _opaque(th->bg_normal));
    else
        _batch_fill_rect(ORVGUI_SHAPES, x, top, x + W, top + L, _opaque(th->bg_normal));
    float in = st->item_selection_inset, pad = st->item_text_padding, px = _device_pixel();
    float line = (float)al_get_font_line_height(font);
    // Lines are at least one device pixel thick, even when the style's border is thinner.
    float sep_t = fmaxf(st->dropdown_border_thickness, px);
    for (int i = 0; i < p.rows && (size_t)(dd->first_visible + i) < dd->count; i++) {
        int row = dd->first_visible + i;
        float RY = top + (float)i * rh;
        if (row == dd->hover) {
            if (dd->skin_hover)
                draw_skin(dd->skin_hover, x + in, RY, RW - 2 * in, rh);
            else
                _batch_fill_rect(ORVGUI_SHAPES, x + in, RY, x + RW - in, RY + rh, th->bg_hover);
        }
        _draw_text_truncated(font, dd->entries[row].text, row == dd->hover ? th->text_hover : th->text_normal,
                             x + pad, RY + (rh - line) / 2, RW - 2 * pad);
        // The line is drawn at the top of the row after the flagged entry. The first visible row
        // gets none, so no separator lies on the panel's top edge, and a flagged last entry shows
        // none either.
        if (i > 0 && dd->entries[row - 1].separator_after)
            _batch_line(ORVGUI_MARKS, x + pad, RY, x + RW - pad, RY, th->border_normal, sep_t);
    }
    if (p.strip > 0) {
        ORV_GUI_SCROLLBAR_LOOK look = {st->scrollbar_track_color, st->scrollbar_thumb_color,
                                       st->scrollbar_thumb_padding, st->scrollbar_thumb_corner_r,
                                       al_map_rgba(0, 0, 0, 0), 0.0f, 0, 0.0f};
        // A strip exists only when n is greater than m, so n - m below cannot be zero.
        float n = (float)dd->count, m = (float)dd->max_visible;
        float len = fminf(L, fmaxf(st->scrollbar_thumb_min, L * fminf(1.0f, m / n)));
        // Maps the scroll range onto the free track. With L 160, n 20 and m 8 the thumb is 64 long
        // if the minimum allows; at first_visible 12 the offset is 96 and the thumb ends exactly
        // at 160.
        float off = (L - len) * (float)dd->first_visible / (n - m);
        _draw_scrollbar_body(1, 0, NULL, &look, th, x + W - p.strip, top, p.strip, L, off, len);
    }
    if (rounded)
        _batch_rounded(ORVGUI_MARKS, x, top, x + W, top + L, th->corner_rx, th->corner_ry, th->border_active, sep_t);
    else
        _batch_rect(ORVGUI_MARKS, x, top, x + W, top + L, th->border_active, sep_t);
    _orvgui_flush();
}

void _draw_overlays(ORV_GUI_CTX *ctx)
{
    // Widgets batched so far must be drawn first, or the overlays would not be sure to land on top
    // of them.
    _orvgui_flush();
    _draw_combobox_dropdown(ctx);
    _draw_dropmenu_panel(ctx);
}

/* Combo boxes and radio lists: records, entries, the drop-down list's size
   and placement, their input and their looks. */
#include <limits.h>
#include <math.h>
#include <string.h>

#include "orv_gui_private.h"
#include "orv_log.h"
#include "orv_str.h"

// Gives a widget's record only when its kind matches, so the id of another sort of widget yields
// NULL and not a record cast to the wrong struct. combo_of and radio_of add the cast, and the
// functions that take an id turn that NULL into a quiet no-op, -1, 0 or an empty string.
static void *record_of(ORV_GUI_CTX *ctx, int id, int kind)
{
    ORV_ASSERT(ctx, NULL);
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
    return wg && wg->kind == kind ? wg->kind_data : NULL;
}

static ORV_GUI_COMBOBOX_DATA *combo_of(ORV_GUI_CTX *ctx, int id)
{
    return (ORV_GUI_COMBOBOX_DATA *)record_of(ctx, id, ORV_GUI_KIND_COMBOBOX);
}

static ORV_GUI_RADIOLIST_DATA *radio_of(ORV_GUI_CTX *ctx, int id)
{
    return (ORV_GUI_RADIOLIST_DATA *)record_of(ctx, id, ORV_GUI_KIND_RADIOLIST);
}

// Measuring, hit testing and drawing all take the row height from here, so a click lands on the
// row that was drawn. A request counts only when it is taller than the font's line: with a line of
// 16 and a pad of 4, a request of 22 stays 22 but a request of 16 becomes 20. Without a font the
// line is taken as 16.
float _row_height_rule(float requested, const ALLEGRO_FONT *font, const ORV_GUI_STYLE *st)
{
    float line = font ? (float)al_get_font_line_height(font) : 16.0f;
    return requested > line ? requested : line + st->item_height_pad;
}

/* Entries of both kinds: grown 8, 16, 32... and cut at 127 bytes. */
static int _items_grow(ORV_GUI_LISTITEM **items, size_t count, size_t *capacity)
{
    if (*capacity > (size_t)INT_MAX / 2)
        return 0; // indices are ints
    size_t cap = *capacity ? *capacity * 2 : 8;
    ORV_GUI_LISTITEM *tmp = NULL;
    // The old array is left alone until the new one exists, so a failed allocation changes neither
    // the entries nor the capacity.
    ORV_CALLOC(tmp, cap, ORV_GUI_LISTITEM);
    if (!tmp)
        return 0;
    if (count)
        memcpy(tmp, *items, count * sizeof *tmp);
    // Growing moves the entries: a pointer to one of them, or to its text, must not be kept across
    // an append.
    free(*items);
    *items = tmp;
    *capacity = cap;
    return 1;
}

// Returns the new entry's index, counted from 0, or -1 with the list unchanged when it cannot
// grow. A null text is stored as an empty one. The selected flag is reset by hand because the slot
// may have held an entry before a clear.
static int append_item(ORV_GUI_LISTITEM **items, size_t *count, size_t *capacity, const char *text)
{
    if (*count == *capacity && !_items_grow(items, *count, capacity))
        return -1;
    ORV_GUI_LISTITEM *it = &(*items)[*count];
    orv_str_utf8_copy(it->text, sizeof it->text, text ? text : "");
    it->selected = 0;
    return (int)(*count)++;
}

int orv_gui_add_combobox(ORV_GUI_CTX *ctx, int window_id, ORV_GUI_CHOICE_CB on_select, void *user, float x, float y,
                         float w, float h)
{
    ORV_ASSERT(ctx, -1);
    // An unknown window is handed to _add_widget before anything is allocated, so there is no
    // record to release on that path.
    if (!orv_gui_get_window(ctx, window_id))
        return _add_widget(ctx, window_id, ORV_GUI_KIND_COMBOBOX, NULL, x, y, w, h);
    ORV_GUI_COMBOBOX_DATA *cd = NULL;
    ORV_CALLOC(cd, 1, ORV_GUI_COMBOBOX_DATA);
    ORV_ASSERT(cd, -1);
    // -1 stands for no entry; a zeroed record would start with entry 0 selected and highlighted.
    cd->selected = -1;
    cd->hover = -1;
    // Rows start as tall as the box itself; _row_height_rule replaces this when it does not exceed
    // the font's line.
    cd->item_h = h;
    // An open list as wide as its longest entry shows every entry whole.
    cd->flags = ORV_GUI_COMBOBOX_FIT_ITEMS;
    // Copied when the box is made, so a later change of the style leaves this box's limit as it
    // was.
    cd->max_visible = ctx->style.combobox_max_visible;
    cd->on_select = on_select;
    cd->on_select_user = user;
    return _add_widget(ctx, window_id, ORV_GUI_KIND_COMBOBOX, cd, x, y, w, h);
}

void orv_gui_combobox_set_flags(ORV_GUI_CTX *ctx, int id, int flags)
{
    ORV_GUI_COMBOBOX_DATA *cd = combo_of(ctx, id);
    if (cd)
        cd->flags = flags;
}

int orv_gui_combobox_add_item(ORV_GUI_CTX *ctx, int id, const char *text)
{
    ORV_GUI_COMBOBOX_DATA *cd = combo_of(ctx, id);
    return cd ? append_item(&cd->items, &cd->count, &cd->capacity, text) : -1;
}

void orv_gui_combobox_clear(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_COMBOBOX_DATA *cd = combo_of(ctx, id);
    if (!cd)
        return;
    // The array may still be null while there are no entries, hence the test. Array and capacity
    // are kept, so refilling the box needs no new allocation until it outgrows them.
    if (cd->count)
        memset(cd->items, 0, cd->count * sizeof *cd->items);
    cd->count = 0;
    cd->selected = -1;
    // The context may still name this box as the open one; _open_combobox sees the lowered flag
    // and forgets the id.
    cd->open = 0;
    cd->first_visible = 0;
    cd->hover = -1;
}

int orv_gui_combobox_get_selected(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_COMBOBOX_DATA *cd = combo_of(ctx, id);
    return cd ? cd->selected : -1;
}

// Changes the selection silently: on_select is called only from pick and _combobox_key, that is,
// for the user's own choices. -1 removes the selection and an index out of range is ignored.
void orv_gui_combobox_set_selected(ORV_GUI_CTX *ctx, int id, int index)
{
    ORV_GUI_COMBOBOX_DATA *cd = combo_of(ctx, id);
    if (cd && index >= -1 && index < (int)cd->count)
        cd->selected = index;
}

// The text belongs to the entry array, so the pointer holds only until entries are added, removed
// or cleared. A bad id or index gives an empty string, not null.
const char *orv_gui_combobox_get_item_text(ORV_GUI_CTX *ctx, int id, int index)
{
    ORV_GUI_COMBOBOX_DATA *cd = combo_of(ctx, id);
    return cd && index >= 0 && (size_t)index < cd->count ? cd->items[index].text : "";
}

int orv_gui_combobox_get_count(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_COMBOBOX_DATA *cd = combo_of(ctx, id);
    return cd ? (int)cd->count : 0;
}

/* An index into the entries after entry `gone` left: the same entry, or -1. */
static int after_removal(int index, int gone)
{
    // With entry 2 gone, index 5 becomes 4, index 1 stays 1 and index 2 becomes -1. An index of -1
    // passes through unchanged, since the removed entry's index is at least 0.
    return index == gone ? -1 : index > gone ? index - 1 : index;
}

int orv_gui_combobox_remove_item(ORV_GUI_CTX *ctx, int id, int index)
{
    ORV_GUI_COMBOBOX_DATA *cd = combo_of(ctx, id);
    if (!cd || index < 0 || (size_t)index >= cd->count)
        return -1;
    // Later entries move down over the gap; for the last entry the length is 0 and nothing moves.
    // The vacated slot is then wiped while count still includes it.
    memmove(&cd->items[index], &cd->items[index + 1], (cd->count - (size_t)index - 1) * sizeof *cd->items);
    memset(&cd->items[cd->count - 1], 0, sizeof *cd->items);
    cd->count--;
    // Selection and highlight follow their entries to the new indices. Losing the selected entry
    // leaves -1 and does not call on_select.
    cd->selected = after_removal(cd->selected, index);
    cd->hover = after_removal(cd->hover, index);
    // The first shown row must stay an existing entry: scrolled to entry 4 of 5, removing one
    // leaves 4 entries and the scroll goes back to 3.
    if (cd->count == 0)
        cd->first_visible = 0;
    else if (cd->first_visible >= (int)cd->count)
        cd->first_visible = (int)cd->count - 1;
    return 0;
}

int orv_gui_add_radiolist(ORV_GUI_CTX *ctx, int window_id, ORV_GUI_CHOICE_CB on_select, void *user, float x, float y,
                          float w, float h)
{
    ORV_ASSERT(ctx, -1);
    if (!orv_gui_get_window(ctx, window_id))
        return _add_widget(ctx, window_id, ORV_GUI_KIND_RADIOLIST, NULL, x, y, w, h);
    ORV_GUI_RADIOLIST_DATA *rd = NULL;
    ORV_CALLOC(rd, 1, ORV_GUI_RADIOLIST_DATA);
    ORV_ASSERT(rd, -1);
    rd->selected = -1;
    // Unlike a combo box, h is here the height of the whole list, so the row height comes from the
    // style.
    rd->item_h = ctx->style.radiolist_default_item_height;
    rd->on_select = on_select;
    rd->on_select_user = user;
    return _add_widget(ctx, window_id, ORV_GUI_KIND_RADIOLIST, rd, x, y, w, h);
}

int orv_gui_radiolist_add_item(ORV_GUI_CTX *ctx, int id, const char *text)
{
    ORV_GUI_RADIOLIST_DATA *rd = radio_of(ctx, id);
    return rd ? append_item(&rd->items, &rd->count, &rd->capacity, text) : -1;
}

void orv_gui_radiolist_clear(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_RADIOLIST_DATA *rd = radio_of(ctx, id);
    if (!rd)
        return;
    // Only the numbers are reset. The array stays for reuse, and append_item overwrites both the
    // text and the selected flag of a reused slot.
    rd->count = 0;
    rd->selected = -1;
    rd->first_visible = 0;
}

int orv_gui_radiolist_get_selected(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_RADIOLIST_DATA *rd = radio_of(ctx, id);
    return rd ? rd->selected : -1;
}

// Neither calls on_select nor scrolls the row into view; _radiolist_key does both. -1 removes the
// selection.
void orv_gui_radiolist_set_selected(ORV_GUI_CTX *ctx, int id, int index)
{
    ORV_GUI_RADIOLIST_DATA *rd = radio_of(ctx, id);
    if (rd && index >= -1 && index < (int)rd->count)
        rd->selected = index;
}

/* Size and placement of the drop-down list. */

float _combobox_dropdown_width(const ORV_GUI_CTX *ctx, const ORV_GUI_COMBOBOX_DATA *cd, const ALLEGRO_FONT *font,
                               float w, float x, float padding)
{
    // Without the flag, or without a font to measure with, the list is exactly as wide as its box.
    if (!(cd->flags & ORV_GUI_COMBOBOX_FIT_ITEMS) || !font)
        return w;
    float widest = 0;
    for (size_t i = 0; i < cd->count; i++)
        if (cd->items[i].text[0])
            widest = fmaxf(widest, _text_w(font, cd->items[i].text));
    float want = fmaxf(w, widest + 2 * padding);
    float D = ctx->display_w;
    // The limit is the style's when positive, else the display's width, else 4096 when that is
    // unknown too.
    float cap = ctx->style.combobox_max_dropdown_width > 0 ? ctx->style.combobox_max_dropdown_width
                : D > 0                                     ? D
                                                            : 4096.0f;
    want = fminf(want, cap);
    // A list that would pass the right edge is cut to the space left, but not below the box's
    // width. With a box 100 wide at x 100, a widest entry of 180 and a padding of 6, want is 192;
    // on a display 250 wide that reaches 292, so the list becomes 150 wide.
    if (D > 0 && x + want > D)
        want = fmaxf(w, D - x);
    return want;
}

// Chooses the list's top from the box's top t and bottom b, the list's height L and the available
// height D. The list always touches the box, either below at b or above at t - L.
float _dropdown_top(float t, float b, float L, float D, int up)
{
    // With an unknown height, or enough space below, the list goes below unless opening upward is
    // asked for and fits. For t 300, b 320, L 120 and D 480 the list ends at 440, so its top is
    // 320, or 180 when opening upward.
    if (D <= 0 || b + L <= D)
        return up && t - L >= 0 ? t - L : b;
    // There is no room below. Above is taken if it fits, and also if upward was asked for, even
    // when the top then becomes negative.
    if (t - L >= 0 || up)
        return t - L;
    // Neither side fits, so the roomier one wins: with t 100, b 120, L 150 and D 200 there are 80
    // below and 100 above, which gives a top of -50.
    return D - b < t ? t - L : b;
}

static int on_event_display(const ORV_GUI_CTX *ctx, const ORV_GUI_WINDOW *win)
{
    return win->native_display == ctx->drawing_display;
}

void _widget_canvas_origin(const ORV_GUI_WINDOW *win, const ORV_GUI_WIDGET *wg, float *x, float *y)
{
    // A pinned widget ignores the window's scrolling. With the window at y 50, a title of 28, a
    // scroll of 30 and the widget at 100, the result is 148, or 178 when pinned.
    const int still = wg->pinned;
    *x = win->x - (still ? 0 : win->scroll_x) + wg->x;
    *y = win->y + _window_title_h(win) - (still ? 0 : win->scroll_y) + wg->y;
}

/* The height the placement works against: a detached window's own display,
   else the display the program gave. */
static float room_height(const ORV_GUI_CTX *ctx, const ORV_GUI_WINDOW *win)
{
    return win->native_display ? win->h : ctx->display_h;
}

// The one source of the open list's rectangle, rows and scrollbar strip for drawing, pointer,
// wheel, drag and keys, so these cannot disagree. It returns 0 and leaves the panel unfilled when
// the box has no record, window or entries; callers must then not read it, and an empty list takes
// no input.
int _combobox_panel(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, ORV_GUI_PANEL *p)
{
    ORV_GUI_COMBOBOX_DATA *cd = (ORV_GUI_COMBOBOX_DATA *)wg->kind_data;
    ORV_GUI_WINDOW *win = cd ? _window_holding(ctx, wg) : NULL;
    if (!win || cd->count == 0)
        return 0;
    const ALLEGRO_FONT *font = wg->font ? wg->font : ctx->default_font;
    float x, y;
    _widget_canvas_origin(win, wg, &x, &y);
    p->row_h = _row_height_rule(cd->item_h, font, &ctx->style);
    // Ten entries with a limit of 6 give 6 rows, which at 22 each make a panel 132 high. A limit
    // of 0 or less still shows one row.
    p->rows = (int)cd->count < cd->max_visible ? (int)cd->count : cd->max_visible;
    p->rows = p->rows < 1 ? 1 : p->rows;
    p->h = (float)p->rows * p->row_h;
    p->x = x;
    p->y = _dropdown_top(y, y + wg->h, p->h, room_height(ctx, win), (cd->flags & ORV_GUI_COMBOBOX_OPEN_UP) != 0);
    p->w = _combobox_dropdown_width(ctx, cd, font, wg->w, x, ctx->style.item_text_padding);
    // Space for a scrollbar is set aside only when some entries are out of view; elsewhere a strip
    // of 0 means there is no scrollbar.
    p->strip = (int)cd->count > cd->max_visible ? fmaxf(10.0f, ctx->style.scrollbar_size) : 0;
    return 1;
}

// The width an entry's text may take in the list, the same as _draw_combobox_dropdown gives it: a
// panel of 200 with a strip of 12 and a padding of 6 leaves 176. Returns -1 when there is no list
// to measure.
float orv_gui_combobox_list_room(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
    ORV_GUI_PANEL p;
    if (!wg || wg->kind != ORV_GUI_KIND_COMBOBOX || !wg->kind_data || !_combobox_panel(ctx, wg, &p))
        return -1.0f;
    return p.w - p.strip - 2 * ctx->style.item_text_padding;
}

/* Input. The open list is an overlay: event processing offers it the
   pointer before any window. */

static void close_combo(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg)
{
    ORV_GUI_COMBOBOX_DATA *cd = (ORV_GUI_COMBOBOX_DATA *)wg->kind_data;
    cd->open = 0;
    // Another box may be the open one by now; its id must not be wiped by closing this one.
    if (ctx->open_combobox == wg->id)
        ctx->open_combobox = -1;
    ctx->dirty = 1;
}

// The id is forgotten even if its widget has gone or is no combo box, so afterwards no list counts
// as open.
void _combobox_close_open(ORV_GUI_CTX *ctx)
{
    ORV_GUI_WIDGET *wg = ctx->open_combobox >= 0 ? orv_gui_get_widget(ctx, ctx->open_combobox) : NULL;
    if (wg && wg->kind == ORV_GUI_KIND_COMBOBOX && wg->kind_data)
        close_combo(ctx, wg);
    ctx->open_combobox = -1;
}

/* The combo box whose list is open on the event's display, or null; a stale id is forgotten. */
ORV_GUI_WIDGET *_open_combobox(ORV_GUI_CTX *ctx, int any_display)
{
    if (ctx->open_combobox < 0)
        return NULL;
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, ctx->open_combobox);
    ORV_GUI_COMBOBOX_DATA *cd = wg && wg->kind == ORV_GUI_KIND_COMBOBOX ? (ORV_GUI_COMBOBOX_DATA *)wg->kind_data : NULL;
    ORV_GUI_WINDOW *win = cd ? _window_holding(ctx, wg) : NULL;
    // The id can outlive its list: the widget may be gone, a clear may have lowered the flag, or
    // the window may no longer be open. Lowering the flag as well keeps the list from reappearing
    // when its window opens again.
    if (!cd || !cd->open || !win || !(win->state & ORV_GUI_WIN_OPEN)) {
        if (cd)
            cd->open = 0;
        ctx->open_combobox = -1;
        return NULL;
    }
    // A list on another display gives null but is not forgotten. Pointer, wheel and drawing pass 0
    // and see only their own display's list; keys pass 1 and reach it wherever it is.
    return any_display || on_event_display(ctx, win) ? wg : NULL;
}

static void pick(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, int row)
{
    ORV_GUI_COMBOBOX_DATA *cd = (ORV_GUI_COMBOBOX_DATA *)wg->kind_data;
    // Closed first: the callback may open another list or rebuild this one.
    close_combo(ctx, wg);
    // Enter without a highlighted entry arrives as -1 and merely closes the list. The callback
    // comes last, after selected is set, and neither wg nor cd is touched here after it.
    if (row < 0 || (size_t)row >= cd->count)
        return;
    cd->selected = row;
    if (cd->on_select)
        cd->on_select(wg->id, row, cd->on_select_user);
}

void _combobox_press(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg)
{
    ORV_GUI_COMBOBOX_DATA *cd = (ORV_GUI_COMBOBOX_DATA *)wg->kind_data;
    if (!cd)
        return;
    // A press on a box whose list is open closes it. Otherwise the other open list goes first,
    // because the context remembers only one.
    if (cd->open) {
        close_combo(ctx, wg);
        return;
    }
    _combobox_close_open(ctx);
    cd->open = 1;
    ctx->open_combobox = wg->id;
    // The highlight starts on the selection, so Enter without moving picks the same entry again.
    cd->hover = cd->selected;
    int n = (int)cd->count, m = cd->max_visible;
    if (cd->selected < 0 || m >= n)
        cd->first_visible = 0;
    else {
        // The list opens with the selection near its middle, kept within the ends. With 20 entries
        // and 6 rows, selection 10 starts at 7, selection 1 gives -2 and so 0, and selection 19
        // gives 16 and so 14.
        int f = cd->selected - m / 2;
        cd->first_visible = f < 0 ? 0 : f > n - m ? n - m : f;
    }
    ctx->dirty = 1;
}

// Returns 1 when the open list used the event, and 0 when it should go on to what lies beneath.
int _combobox_overlay_pointer(ORV_GUI_CTX *ctx, const ORV_GUI_POINTER *ptr)
{
    ORV_GUI_WIDGET *wg = _open_combobox(ctx, 0);
    ORV_GUI_PANEL p;
    if (!wg || !_combobox_panel(ctx, wg, &p))
        return 0;
    ORV_GUI_COMBOBOX_DATA *cd = (ORV_GUI_COMBOBOX_DATA *)wg->kind_data;
    int inside = ptr->x >= p.x && ptr->x < p.x + p.w && ptr->y >= p.y && ptr->y < p.y + p.h;
    if (!inside) {
        // Movement outside the list is left to others and keeps the list open; only a press there
        // closes it.
        if (!ptr->press)
            return 0;
        close_combo(ctx, wg);
        ORV_GUI_WINDOW *win = _window_holding(ctx, wg);
        float x, y;
        _widget_canvas_origin(win, wg, &x, &y);
        // A press on the box itself counts as used: passed on to _combobox_press it would find the
        // list closed and open it again at once. A press anywhere else still goes on.
        return ptr->x >= x && ptr->x < x + wg->w && ptr->y >= y && ptr->y < y + wg->h;
    }
    // Counted from the panel's top, not from the first entry: 45 below the top with rows of 22 is
    // row 2, and first_visible is added later.
    int row = (int)((ptr->y - p.y) / p.row_h);
    // The wheel arrives as motion with a non-zero dz. It is negated because turning up is positive
    // while entry indices grow downward.
    if (ptr->motion && ptr->dz) {
        _list_panel_wheel(&cd->hover, &cd->first_visible, (int)cd->count, p.rows, -ptr->dz, row);
    } else if (ptr->motion) {
        if (cd->first_visible + row < (int)cd->count)
            cd->hover = cd->first_visible + row;
    } else if (ptr->press) {
        // A press on the strip scrolls there at once and captures the pointer; _combobox_drag
        // repeats the same calculation for later positions.
        if (p.strip > 0 && ptr->x >= p.x + p.w - p.strip) {
            cd->first_visible = _scrollbar_calc_scroll_int(p.rows, (int)cd->count, ptr->y, p.y, p.h,
                                                           ctx->style.scrollbar_thumb_min);
            ctx->capture_id = wg->id;
        } else {
            pick(ctx, wg, cd->first_visible + row);
        }
    }
    ctx->dirty = 1;
    return 1;
}

// Only the vertical position counts, so the pointer may leave the strip sideways. A list closed or
// emptied during the drag ends it quietly.
void _combobox_drag(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, float py)
{
    ORV_GUI_COMBOBOX_DATA *cd = (ORV_GUI_COMBOBOX_DATA *)wg->kind_data;
    ORV_GUI_PANEL p;
    if (!cd || !cd->open || !_combobox_panel(ctx, wg, &p))
        return;
    cd->first_visible =
        _scrollbar_calc_scroll_int(p.rows, (int)cd->count, py, p.y, p.h, ctx->style.scrollbar_thumb_min);
    ctx->dirty = 1;
}

// Takes no pointer position: while a list is open on this display the wheel moves its highlight
// and is used up, wherever the pointer is.
int _combobox_overlay_wheel(ORV_GUI_CTX *ctx, int dz)
{
    ORV_GUI_WIDGET *wg = _open_combobox(ctx, 0);
    ORV_GUI_PANEL p;
    if (!wg || !_combobox_panel(ctx, wg, &p))
        return 0;
    ORV_GUI_COMBOBOX_DATA *cd = (ORV_GUI_COMBOBOX_DATA *)wg->kind_data;
    _list_panel_highlight_step(&cd->hover, &cd->first_visible, (int)cd->count, p.rows, -dz, cd->selected);
    ctx->dirty = 1;
    return 1;
}

// Keys move only the highlight; the selection changes when Enter hands the highlighted entry to
// pick. Escape closes without choosing, and keys not listed return 0 for others to handle.
int _combobox_overlay_key(ORV_GUI_CTX *ctx, int k)
{
    ORV_GUI_WIDGET *wg = _open_combobox(ctx, 1);
    ORV_GUI_PANEL p;
    if (!wg || !_combobox_panel(ctx, wg, &p))
        return 0;
    ORV_GUI_COMBOBOX_DATA *cd = (ORV_GUI_COMBOBOX_DATA *)wg->kind_data;
    int n = (int)cd->count, step = 0;
    switch (k) {
    case ALLEGRO_KEY_ESCAPE: close_combo(ctx, wg); return 1;
    case ALLEGRO_KEY_ENTER:
    case ALLEGRO_KEY_PAD_ENTER: pick(ctx, wg, cd->hover); return 1;
    // Home and End are steps as long as the whole list, so with 20 entries they are -20 and 20 and
    // go through the same helper as a single step.
    case ALLEGRO_KEY_HOME: step = -n; break;
    case ALLEGRO_KEY_END: step = n; break;
    case ALLEGRO_KEY_UP: step = -1; break;
    case ALLEGRO_KEY_DOWN: step = 1; break;
    default: return 0;
    }
    _list_panel_highlight_step(&cd->hover, &cd->first_visible, n, p.rows, step, cd->selected);
    ctx->dirty = 1;
    return 1;
}

/* Up, Down, Home and End on a focused, closed combo box or a radio list. */
static int choice_key(int k, int selected, int count, int *out)
{
    // There is no wrapping: Up at entry 0 and Down at the last entry stay put. With nothing
    // selected, Up keeps -1 and Down goes to 0. In an empty list the old selection is handed back,
    // and the key still counts as handled.
    int to;
    switch (k) {
    case ALLEGRO_KEY_UP: to = selected > 0 ? selected - 1 : selected; break;
    case ALLEGRO_KEY_DOWN: to = selected < 0 ? 0 : selected + 1 < count ? selected + 1 : selected; break;
    case ALLEGRO_KEY_HOME: to = 0; break;
    case ALLEGRO_KEY_END: to = count - 1; break;
    default: return 0;
    }
    *out = count > 0 ? to : selected;
    return 1;
}

int _combobox_key(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, int k)
{
    ORV_GUI_COMBOBOX_DATA *cd = (ORV_GUI_COMBOBOX_DATA *)wg->kind_data;
    int to;
    if (!cd || !choice_key(k, cd->selected, (int)cd->count, &to))
        return 0;
    // A closed box changes its selection directly, without a highlight, and calls on_select only
    // if the entry really changed.
    if (to != cd->selected) {
        cd->selected = to;
        if (cd->on_select)
            cd->on_select(wg->id, to, cd->on_select_user);
        ctx->dirty = 1;
    }
    return 1;
}

/* Radio list input. */

static int radio_rows(const ORV_GUI_WIDGET *wg, const ORV_GUI_RADIOLIST_DATA *rd, float rh)
{
    (void)rd;
    // Counts whole rows only: a list 100 high with rows of 22 shows 4.
    int n = rh > 0 ? (int)(wg->h / rh) : 0;
    return n < 0 ? 0 : n;
}

// Keeps the last page full: 10 entries in 4 rows scroll to 6 at most, and a list that fits
// entirely stays at 0.
static void radio_clamp(ORV_GUI_RADIOLIST_DATA *rd, int n)
{
    int last = (int)rd->count - n;
    last = last < 0 ? 0 : last;
    rd->first_visible = rd->first_visible < 0 ? 0 : rd->first_visible > last ? last : rd->first_visible;
}

// Returns 1 only for a press on the scrollbar; choosing a row, or hitting nothing, returns 0.
int _radiolist_press(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, float px, float py, float x, float y)
{
    ORV_GUI_RADIOLIST_DATA *rd = (ORV_GUI_RADIOLIST_DATA *)wg->kind_data;
    if (!rd)
        return 0;
    const ALLEGRO_FONT *font = wg->font ? wg->font : ctx->default_font;
    float rh = _row_height_rule(rd->item_h, font, &ctx->style);
    int n = radio_rows(wg, rd, rh);
    // The list, its font or its size may have changed since the last scroll, so the position is
    // corrected before a row is worked out from it.
    radio_clamp(rd, n);
    if ((int)rd->count > n && px >= x + wg->w - ctx->style.scrollbar_size) {
        rd->first_visible =
            _scrollbar_calc_scroll_int(n, (int)rd->count, py, y, wg->h, ctx->style.scrollbar_thumb_min);
        return 1;
    }
    int row = rd->first_visible + (int)((py - y) / rh);
    // The test on py is needed because the cast rounds toward zero: a press slightly above the
    // list would otherwise count as its first row. Pressing the row already selected calls
    // on_select again, unlike the keys.
    if (py >= y && row >= 0 && (size_t)row < rd->count) {
        rd->selected = row;
        if (rd->on_select)
            rd->on_select(wg->id, row, rd->on_select_user);
    }
    return 0;
}

void _radiolist_drag(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, float py, float y)
{
    ORV_GUI_RADIOLIST_DATA *rd = (ORV_GUI_RADIOLIST_DATA *)wg->kind_data;
    if (!rd)
        return;
    const ALLEGRO_FONT *font = wg->font ? wg->font : ctx->default_font;
    int n = radio_rows(wg, rd, _row_height_rule(rd->item_h, font, &ctx->style));
    rd->first_visible = _scrollbar_calc_scroll_int(n, (int)rd->count, py, y, wg->h, ctx->style.scrollbar_thumb_min);
}

int _radiolist_wheel(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, int dz)
{
    ORV_GUI_RADIOLIST_DATA *rd = (ORV_GUI_RADIOLIST_DATA *)wg->kind_data;
    if (!rd)
        return 0;
    const ALLEGRO_FONT *font = wg->font ? wg->font : ctx->default_font;
    // One notch up moves one row back. The clamp after it handles both ends, and the event counts
    // as used even if nothing moved.
    rd->first_visible -= dz;
    radio_clamp(rd, radio_rows(wg, rd, _row_height_rule(rd->item_h, font, &ctx->style)));
    return 1;
}

int _radiolist_key(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, int k)
{
    ORV_GUI_RADIOLIST_DATA *rd = (ORV_GUI_RADIOLIST_DATA *)wg->kind_data;
    int to;
    if (!rd || !choice_key(k, rd->selected, (int)rd->count, &to))
        return 0;
    // At either end the key is still used up, but there is no callback.
    if (to == rd->selected)
        return 1;
    rd->selected = to;
    const ALLEGRO_FONT *font = wg->font ? wg->font : ctx->default_font;
    int n = radio_rows(wg, rd, _row_height_rule(rd->item_h, font, &ctx->style));
    // Scrolls just far enough to show the new row: with 4 rows from entry 0, moving to entry 4
    // makes entry 1 the first. A list too low for one whole row is not scrolled downward.
    if (to < rd->first_visible)
        rd->first_visible = to;
    else if (n > 0 && to >= rd->first_visible + n)
        rd->first_visible = to - n + 1;
    if (rd->on_select)
        rd->on_select(wg->id, to, rd->on_select_user);
    ctx->dirty = 1;
    return 1;
}

/* Looks. */

static void draw_skin(ALLEGRO_BITMAP *bmp, float x, float y, float w, float h)
{
    _batch_bitmap(bmp, 0, 0, (float)al_get_bitmap_width(bmp), (float)al_get_bitmap_height(bmp), x, y, w, h, 0);
}

// Two strokes meeting in a point; the sign of d turns it up or down. With a reserve of 16, a half
// width of 5 and a right edge at 200, they run from 184 over 189 to 194. The thickness is at least
// one device pixel, so a small scale cannot make the arrow vanish.
void _draw_down_arrow(const ORV_GUI_STYLE *st, ALLEGRO_COLOR c, float X, float Y, float w, float h, int up)
{
    float ax = X + w - st->dropdown_arrow_reserve, cy = Y + h / 2;
    float hw = st->dropdown_arrow_half_w, d = up ? -st->dropdown_arrow_half_h : st->dropdown_arrow_half_h;
    float t = fmaxf(st->dropdown_arrow_thickness, _device_pixel());
    _batch_line(ORVGUI_MARKS, ax, cy - d, ax + hw, cy + d, c, t);
    _batch_line(ORVGUI_MARKS, ax + hw, cy + d, ax + 2 * hw, cy - d, c, t);
}

static ALLEGRO_COLOR text_colour(const ORV_GUI_THEME *th, int state)
{
    return state & ORV_GUI_STATE_ACTIVE ? th->text_active : state & ORV_GUI_STATE_HOVER ? th->text_hover
                                                                                          : th->text_normal;
}

void _draw_combobox(const ORV_GUI_CTX *ctx, const ORV_GUI_WIDGET *wg, ALLEGRO_FONT *font, float X, float Y)
{
    const ORV_GUI_COMBOBOX_DATA *cd = (const ORV_GUI_COMBOBOX_DATA *)wg->kind_data;
    if (!cd)
        return;
    const ORV_GUI_STYLE *st = &ctx->style;
    if (cd->skin_bg)
        draw_skin(cd->skin_bg, X, Y, wg->w, wg->h);
    else
        _draw_themed_rect(&wg->theme, wg->state, st->shape_mode == 1, X, Y, wg->w, wg->h);
    if (!font)
        return;
    const char *text = cd->selected >= 0 && (size_t)cd->selected < cd->count ? cd->items[cd->selected].text : "";
    int bx, by, bw, bh;
    // The text's own box centres what is visible: in a box 28 high, text 14 high with an offset of
    // 3 is drawn at 4, so its ink starts at 7. An empty text is measured as "Ay" instead.
    _text_dims(font, text[0] ? text : "Ay", &bx, &by, &bw, &bh);
    _draw_text_truncated(font, text, text_colour(&wg->theme, wg->state), X + st->item_text_padding,
                         Y + (wg->h - (float)bh) / 2 - (float)by,
                         wg->w - st->item_text_padding - st->dropdown_arrow_reserve);
    _draw_down_arrow(st, wg->theme.text_normal, X, Y, wg->w, wg->h, 0);
}

void _draw_combobox_dropdown(ORV_GUI_CTX *ctx)
{
    ORV_GUI_WIDGET *wg = _open_combobox(ctx, 0);
    ORV_GUI_PANEL p;
    ALLEGRO_FONT *font = wg ? (wg->font ? wg->font : ctx->default_font) : NULL;
    if (!wg || !font || !_combobox_panel(ctx, wg, &p))
        return;
    const ORV_GUI_COMBOBOX_DATA *cd = (const ORV_GUI_COMBOBOX_DATA *)wg->kind_data;
    const ORV_GUI_STYLE *st = &ctx->style;
    const ORV_GUI_THEME *th = &wg->theme;
    int rounded = st->shape_mode == 1;
    float L = p.x, top = p.y, W = p.w, LH = p.h, rh = p.row_h, TW = W - p.strip;
    if (cd->skin_bg)
        draw_skin(cd->skin_bg, L, top, W, LH);
    else if (rounded)
        _batch_fill_rounded(ORVGUI_SHAPES, L, top, L + W, top + LH, th->corner_rx, th->corner_ry, _opaque(th->bg_normal));
    else
        _batch_fill_rect(ORVGUI_SHAPES, L, top, L + W, top + LH, _opaque(th->bg_normal));
    // Batched shapes are drawn with whatever clipping is set at the flush, so the background goes
    // out before the clip changes, and the rows at the second flush before it is restored.
    _orvgui_flush();
    int cx, cy, cw, ch;
    al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
    _set_clipping_rect_transformed((int)L, (int)top, (int)ceilf(W), (int)ceilf(LH));
    float in = st->item_selection_inset, pad = st->item_text_padding;
    float line = (float)al_get_font_line_height(font);
    for (int i = 0; i < p.rows && (size_t)(cd->first_visible + i) < cd->count; i++) {
        int row = cd->first_visible + i;
        float RY = top + (float)i * rh;
        // Selected wins over highlighted when a row is both. The bars end at TW, clear of the
        // scrollbar strip.
        if (row == cd->selected) {
            if (cd->skin_selected)
                draw_skin(cd->skin_selected, L + in, RY, TW - 2 * in, rh);
            else
                _batch_fill_rect(ORVGUI_SHAPES, L + in, RY, L + TW - in, RY + rh, th->bg_active);
        } else if (row == cd->hover) {
            if (cd->skin_hover)
                draw_skin(cd->skin_hover, L + in, RY, TW - 2 * in, rh);
            else
                _batch_fill_rect(ORVGUI_SHAPES, L + in, RY, L + TW - in, RY + rh, th->bg_hover);
        }
        _draw_text_truncated(font, cd->items[row].text, row == cd->selected ? th->text_active : th->text_normal,
                             L + pad, RY + (rh - line) / 2, TW - 2 * pad);
    }
    _orvgui_flush();
    al_set_clipping_rectangle(cx, cy, cw, ch);
    if (p.strip > 0) {
        ORV_GUI_SCROLLBAR_LOOK look = {st->scrollbar_track_color, st->scrollbar_thumb_color,
                                       st->scrollbar_thumb_padding, st->scrollbar_thumb_corner_r,
                                       al_map_rgba(0, 0, 0, 0), 0.0f, 0, 0.0f};
        // A strip exists only if there are more entries than max_visible, so n - m is at least 1
        // and the division holds. With 24 entries, 6 visible and a height of 132, the thumb is 33
        // long; at first_visible 9 it sits at 99 * 9 / 18 = 49.5.
        float n = (float)cd->count, m = (float)cd->max_visible;
        float len = fminf(LH, fmaxf(st->scrollbar_thumb_min, fminf(1.0f, m / n) * LH));
        float off = (LH - len) * (float)cd->first_visible / (n - m);
        _draw_scrollbar_body(1, wg->state & ORV_GUI_STATE_DRAG, NULL, &look, th, L + W - p.strip, top, p.strip, LH,
                             off, len);
    }
    // The frame comes last and outside the row clip, so it lies over the ends of the rows and the
    // scrollbar.
    float t = fmaxf(st->dropdown_border_thickness, _device_pixel());
    if (rounded)
        _batch_rounded(ORVGUI_MARKS, L, top, L + W, top + LH, th->corner_rx, th->corner_ry, th->border_active, t);
    else
        _batch_rect(ORVGUI_MARKS, L, top, L + W, top + LH, th->border_active, t);
    _orvgui_flush();
}

void _draw_radiolist(const ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, ALLEGRO_FONT *font, float X, float Y)
{
    ORV_GUI_RADIOLIST_DATA *rd = (ORV_GUI_RADIOLIST_DATA *)wg->kind_data;
    if (!rd)
        return;
    const ORV_GUI_STYLE *st = &ctx->style;
    const ORV_GUI_THEME *th = &wg->theme;
    float w = wg->w, h = wg->h, p = _device_pixel();
    if (rd->skin_bg)
        draw_skin(rd->skin_bg, X, Y, w, h);
    else
        _batch_fill_rect(ORVGUI_SHAPES, X, Y, X + w, Y + h, wg->enabled ? th->bg_hover : th->bg_normal);
    _batch_rect(ORVGUI_SHAPES, X, Y, X + w, Y + h, wg->enabled ? th->border_hover : th->border_normal,
                th->border_thickness);
    if (!font)
        return;
    float ih = _row_height_rule(rd->item_h, font, st);
    int n = radio_rows(wg, rd, ih);
    // Drawing itself corrects the scroll position, so a list that shrank or was resized is right
    // in its next frame; this is why the widget is not const here.
    radio_clamp(rd, n);
    // Rows of 22 with a pad of 4 give a radius of 7, and the style's minimum holds for low rows.
    float r = fmaxf(st->radio_circle_min_r, (ih - 2 * st->item_height_pad) / 2);
    float line = (float)al_get_font_line_height(font);
    for (int i = 0; i < n && (size_t)(rd->first_visible + i) < rd->count; i++) {
        int row = rd->first_visible + i;
        float RY = Y + (float)i * ih;
        // A selected row without a skin of its own falls back to the ordinary row skin.
        ALLEGRO_BITMAP *skin = row == rd->selected && rd->skin_selected ? rd->skin_selected : rd->skin_item;
        if (skin)
            draw_skin(skin, X, RY, w, ih);
        float cx = X + st->radio_label_gap + r, cy = RY + ih / 2;
        _batch_rounded(ORVGUI_MARKS, cx - r, cy - r, cx + r, cy + r, r, r, th->border_normal,
                       fmaxf(st->radio_circle_border_thickness, p));
        // The dot is smaller than the ring by the offset, 7 - 3 = 4 here, and is left out when
        // nothing would remain. Like the ring, it is a rounded square whose corner radius is half
        // its side, which makes a circle.
        if (row == rd->selected && r - st->radio_inner_offset > 0) {
            float d = r - st->radio_inner_offset;
            _batch_fill_rounded(ORVGUI_MARKS, cx - d, cy - d, cx + d, cy + d, d, d, th->text_active);
        }
        // The label starts one gap past the ring: with a gap of 6 and a radius of 7 that is 26
        // from the left edge.
        _batch_text(font, th->text_normal, X + 2 * (st->radio_label_gap + r), RY + (ih - line) / 2, 0,
                    rd->items[row].text, strlen(rd->items[row].text));
    }
    if ((int)rd->count > n)
        _draw_rows_scrollbar((int)rd->count, n, rd->first_visible, &wg->vscroll, st, th, X, Y, w, h,
                             wg->state & ORV_GUI_STATE_DRAG);
}

/* Popup menus: command items, check items, separators and submenus of any
   depth, shown as a cascade of in-canvas windows of the popup band, one per
   open level, each holding one custom widget that draws the level and takes
   its pointer. Level windows are made on a menu's first showing and only
   closed afterwards, so their ids stay valid. */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <allegro5/allegro_primitives.h>

#include "orv_gui_private.h"
#include "orv_log.h"

// Keeps a whole menu tree as one flat array of entries, each naming its parent by index, with
// entry 0 as the root. Showing a menu lays out its visible rows, sizes and places its window, then
// opens it; the draw and mouse callbacks read that same stored layout. Pointer events and
// orv_gui_popup_press meet in _popup_activate, which either opens a child level or closes the
// cascade and reports the picked id. Open levels form a chain through open_child starting at the
// root, and closing, hit testing and highlighting follow it. A parent must exist before its
// children are added.
enum { ROOT = 0, COMMAND = 1, SUBMENU = 2, SEPARATOR = 3 };

// Without a default font a height of 12 stands in, so rows still get a usable size: at scale 1 a
// row is then 20 high.
static float line_h(const ORV_GUI_POPUP *pp)
{
    return pp->ctx->default_font ? (float)al_get_font_line_height(pp->ctx->default_font) : 12.0f;
}

static float row_h(const ORV_GUI_POPUP *pp)
{
    return 8 * pp->scale + line_h(pp);
}

static float sep_h(const ORV_GUI_POPUP *pp)
{
    return 7 * pp->scale;
}

// Also the bounds check for indices passed in by callers: a negative or too large index counts as
// no menu.
static int is_menu(const ORV_GUI_POPUP *pp, int i)
{
    return i >= 0 && i < pp->count && (pp->items[i].type == ROOT || pp->items[i].type == SUBMENU);
}

// Null or empty text gives null without touching *failed, so the caller must set it to 0 first.
static char *copy_text(const char *text, int *failed)
{
    if (!text || !text[0])
        return NULL;
    char *c = strdup(text);
    *failed = c == NULL;
    return c;
}

// Returns the new entry's index, which stays valid because entries are only appended. Pointers
// into items do not: growing the array may move it, so anything long-lived has to hold an index.
static int _popup_append(ORV_GUI_POPUP *pp, int type, int parent, const char *text, const char *tip, int id)
{
    if (pp->count == pp->capacity) {
        // Capacity runs 16, 32, 64 and so on. The result goes to tmp first, so a failed realloc
        // leaves the old array and its entries intact.
        int cap = pp->capacity ? pp->capacity * 2 : 16;
        ORV_GUI_POPUP_ITEM *tmp = (ORV_GUI_POPUP_ITEM *)realloc(pp->items, (size_t)cap * sizeof *tmp);
        if (!tmp) {
            orv_log(LOG_ERR, "popup: out of memory for an entry");
            return -1;
        }
        pp->items = tmp;
        pp->capacity = cap;
    }
    // count is raised only at the very end, so an entry given up halfway stays outside the array's
    // used part.
    ORV_GUI_POPUP_ITEM *it = &pp->items[pp->count];
    memset(it, 0, sizeof *it);
    int failed = 0;
    it->text = copy_text(text, &failed);
    it->tip = copy_text(tip, &failed);
    if (failed) {
        free(it->text);
        free(it->tip);
        return -1;
    }
    it->type = type;
    it->parent = parent;
    it->id = type == COMMAND ? id : 0;
    it->shown = it->enabled = 1;
    // The zeros from memset would be valid values here: 0 is the root's index and also the first
    // row, so "none" has to be -1.
    it->level_window = -1;
    it->hover = it->open_child = -1;
    return pp->count++;
}

ORV_GUI_POPUP *orv_gui_popup_new(ORV_GUI_CTX *ctx, ORV_GUI_POPUP_PICK_CB on_pick, void *user, float scale)
{
    ORV_ASSERT(ctx, NULL);
    ORV_ASSERT(on_pick, NULL);
    ORV_GUI_POPUP *popup = NULL;
    ORV_CALLOC(popup, 1, ORV_GUI_POPUP);
    ORV_ASSERT(popup, NULL);
    popup->ctx = ctx;
    popup->scale = scale > 0 ? scale : 1;
    popup->on_pick = on_pick;
    popup->user = user;
    // The root must land at index 0, which the rest of the code takes for granted; for an empty
    // array, any other result means the append failed.
    if (_popup_append(popup, ROOT, -1, NULL, NULL, 0) != 0) {
        free(popup->items);
        free(popup);
        return NULL;
    }
    return popup;
}

// The parent check keeps each child's index above its parent's, since the parent has to be in the
// array already. Scans may therefore start at menu + 1, and recursion into submenus must end.
int orv_gui_popup_add_item(ORV_GUI_POPUP *popup, int parent, const char *text, const char *tip, int id)
{
    return popup && is_menu(popup, parent) ? _popup_append(popup, COMMAND, parent, text, tip, id) : -1;
}

int orv_gui_popup_add_submenu(ORV_GUI_POPUP *popup, int parent, const char *text, const char *tip)
{
    return popup && is_menu(popup, parent) ? _popup_append(popup, SUBMENU, parent, text, tip, 0) : -1;
}

int orv_gui_popup_add_separator(ORV_GUI_POPUP *popup, int parent)
{
    return popup && is_menu(popup, parent) ? _popup_append(popup, SEPARATOR, parent, NULL, NULL, 0) : -1;
}

// The root has no row of its own, so its text slot holds the title. Null or an empty string
// removes it.
void orv_gui_popup_set_title(ORV_GUI_POPUP *popup, const char *title)
{
    if (!popup)
        return;
    int failed = 0;
    free(popup->items[0].text);
    popup->items[0].text = copy_text(title, &failed);
}

// Read when a level is laid out, so a level already open keeps its rows until it is shown again.
// Item 0, the root, is refused.
void orv_gui_popup_set_shown(ORV_GUI_POPUP *popup, int item, int flag)
{
    if (popup && item > 0 && item < popup->count)
        popup->items[item].shown = flag != 0;
}

// Takes effect without a new layout, because drawing and activation read the flag directly.
void orv_gui_popup_set_enabled(ORV_GUI_POPUP *popup, int item, int flag)
{
    if (popup && item > 0 && item < popup->count)
        popup->items[item].enabled = flag != 0;
}

void orv_gui_popup_set_checked(ORV_GUI_POPUP *popup, int item, int flag)
{
    if (!popup || item <= 0 || item >= popup->count || popup->items[item].type != COMMAND)
        return;
    // Stays set even when flag is 0, so an unchecked item still reserves the check column and the
    // texts do not shift when it is toggled.
    popup->items[item].checkable = 1;
    popup->items[item].checked = flag != 0;
}

/* A menu has rows when a shown command, or a shown submenu with rows, is in it. */
static int _popup_has_rows(const ORV_GUI_POPUP *pp, int menu)
{
    for (int i = menu + 1; i < pp->count; i++) {
        const ORV_GUI_POPUP_ITEM *it = &pp->items[i];
        if (it->parent != menu || !it->shown)
            continue;
        // Disabled commands count, as they are still drawn; separators do not. A submenu holding
        // nothing but separators is therefore left out of its parent.
        if (it->type == COMMAND || (it->type == SUBMENU && _popup_has_rows(pp, i)))
            return 1;
    }
    return 0;
}

static float text_w(const ORV_GUI_POPUP *pp, const char *text)
{
    return pp->ctx->default_font && text ? _text_w(pp->ctx->default_font, text) : 0;
}

/* Rows of a menu's level: separators only between rows, never two in a row. */
static int _popup_layout(ORV_GUI_POPUP *pp, int menu)
{
    ORV_GUI_POPUP_ITEM *m = &pp->items[menu];
    free(m->rows);
    free(m->row_y);
    // Each entry yields at most one row, so count + 1 slots always suffice. The arrays are rebuilt
    // on every layout, which makes earlier row numbers stale.
    m->rows = (int *)calloc((size_t)pp->count + 1, sizeof *m->rows);
    m->row_y = (float *)calloc((size_t)pp->count + 1, sizeof *m->row_y);
    m->row_count = 0;
    // row_count is already 0 here, so a failed allocation leaves a menu without rows, and the 0
    // returned keeps it from being shown.
    if (!m->rows || !m->row_y)
        return 0;
    float s = pp->scale, y = 0, widest = 0;
    // The title takes one row plus a separator band above the first row: with a 12 high font at
    // scale 1, rows start at 20 + 7 = 27.
    if (menu == 0 && m->text) {
        y = row_h(pp) + sep_h(pp);
        widest = text_w(pp, m->text);
    }
    int pending = -1, checks = 0, subs = 0;
    for (int i = menu + 1; i < pp->count; i++) {
        ORV_GUI_POPUP_ITEM *it = &pp->items[i];
        if (it->parent != menu || !it->shown)
            continue;
        if (it->type == SEPARATOR) {
            // A separator is only remembered here and gets its row once a later entry needs one.
            // Leading, trailing and doubled ones thus vanish: separator, A, separator, separator,
            // B, separator gives A, separator, B. With rows 20 high they sit at 0, 20 and 27.
            if (m->row_count > 0 && pending < 0)
                pending = i;
            continue;
        }
        if (it->type != COMMAND && !(it->type == SUBMENU && _popup_has_rows(pp, i)))
            continue;
        if (pending >= 0) {
            m->rows[m->row_count] = pending, m->row_y[m->row_count++] = y;
            y += sep_h(pp);
            pending = -1;
        }
        m->rows[m->row_count] = i, m->row_y[m->row_count++] = y;
        y += row_h(pp);
        widest = fmaxf(widest, text_w(pp, it->text));
        checks |= it->checkable;
        subs |= it->type == SUBMENU;
    }
    m->check_w = checks ? 14 * s : 0;
    // The check column and the arrow space are added only if some row needs them. At scale 1, a
    // widest text of 90 with both gives 20 + 90 + 14 + 16 = 140; a text of 50 with neither gives
    // 70 and is raised to 120.
    m->level_w = fmaxf(120 * s, 20 * s + widest + m->check_w + (subs ? 16 * s : 0));
    m->level_h = y + 4 * s;
    return m->row_count > 0;
}

static float row_height_of(const ORV_GUI_POPUP *pp, const ORV_GUI_POPUP_ITEM *m, int row)
{
    return pp->items[m->rows[row]].type == SEPARATOR ? sep_h(pp) : row_h(pp);
}

static void _popup_draw(ORV_GUI_WIDGET *wg, ALLEGRO_FONT *font, void *user, float X, float Y);
static int _popup_mouse(int widget_id, ORV_GUI_MOUSE_EVENT *ev, void *user);

// Needs a finished layout for the initial size. The window is closed again at once, so that only
// _popup_show_level opens it, after placing it.
static int make_level_window(ORV_GUI_POPUP *pp, int menu)
{
    ORV_GUI_POPUP_ITEM *m = &pp->items[menu];
    ORV_GUI_CTX *ctx = pp->ctx;
    if (!m->level) {
        // The callbacks get this separate block, holding the popup and a menu index, because a
        // pointer into items would dangle once the array grows.
        ORV_CALLOC(m->level, 1, ORV_GUI_POPUP_LEVEL);
        if (!m->level)
            return 0;
        m->level->popup = pp;
        m->level->menu = menu;
    }
    int win = orv_gui_add_window(ctx, "", 0, 0, m->level_w, m->level_h);
    if (win < 0)
        return 0;
    orv_gui_window_set_flags(ctx, win, ORV_GUI_WF_NO_TITLEBAR | ORV_GUI_WF_NOT_MOVABLE);
    orv_gui_window_set_zorder(ctx, win, ORV_GUI_ZORDER_POPUP, 0);
    int wid = orv_gui_add_custom(ctx, win, _popup_draw, m->level, 0, 0, m->level_w, m->level_h);
    orv_gui_close_window(ctx, win);
    if (wid < 0)
        return 0;
    orv_gui_custom_set_mouse(ctx, wid, _popup_mouse, m->level);
    m->level_window = win;
    m->level_widget = wid;
    return 1;
}

// Lays the menu out anew each time, so entries added, hidden or shown since the last showing are
// picked up. Returns 0 if there are no rows or no window could be had.
static int _popup_show_level(ORV_GUI_POPUP *pp, int menu, float x, float y)
{
    ORV_GUI_CTX *ctx = pp->ctx;
    if (!_popup_layout(pp, menu))
        return 0;
    ORV_GUI_POPUP_ITEM *m = &pp->items[menu];
    if (m->level_window < 0 && !make_level_window(pp, menu))
        return 0;
    ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, m->level_window);
    if (!win)
        return 0;
    // Shifts the level back inside the display: at x 750 with width 120 on an 800 wide display it
    // moves to 680. A display size of 0 skips this.
    if (ctx->display_w > 0 && x + m->level_w > ctx->display_w)
        x = ctx->display_w - m->level_w;
    if (ctx->display_h > 0 && y + m->level_h > ctx->display_h)
        y = ctx->display_h - m->level_h;
    // Clamping to 0 comes last, so a level larger than the display keeps its top left corner
    // visible. The stored position serves hit testing and the placing of child levels.
    m->level_x = x = fmaxf(0.0f, x);
    m->level_y = y = fmaxf(0.0f, y);
    m->hover = -1;
    // The window is reused between showings, so its size must follow the new layout, and the
    // widget's with it.
    win->x = x, win->y = y, win->w = m->level_w, win->h = m->level_h;
    orv_gui_widget_set_rect(ctx, m->level_widget, 0, 0, m->level_w, m->level_h);
    // Drops the tip left from the row hovered during the previous showing.
    orv_gui_set_widget_tooltip(ctx, m->level_widget, NULL);
    orv_gui_open_window(ctx, m->level_window);
    orv_gui_raise_window(ctx, m->level_window);
    ctx->dirty = 1;
    return 1;
}

// Closes the deeper levels first. It resets the closed menu's own links but not its parent's
// open_child, which the caller has to clear.
static void _popup_close_level(ORV_GUI_POPUP *pp, int menu)
{
    ORV_GUI_POPUP_ITEM *m = &pp->items[menu];
    if (m->open_child >= 0)
        _popup_close_level(pp, m->open_child);
    m->hover = m->open_child = -1;
    if (m->level_window >= 0)
        orv_gui_close_window(pp->ctx, m->level_window);
}

static void _popup_open_child(ORV_GUI_POPUP *pp, int menu, int row)
{
    ORV_GUI_POPUP_ITEM *m = &pp->items[menu];
    int child = m->rows[row];
    // The child is already showing; reopening it would reset its hover and close nothing below it.
    if (m->open_child == child)
        return;
    if (m->open_child >= 0)
        _popup_close_level(pp, m->open_child);
    m->open_child = -1;
    // Laid out ahead of _popup_show_level because the choice of side below needs the child's
    // width.
    if (!_popup_layout(pp, child))
        return;
    // The child overlaps its parent by two scaled pixels. With the parent at 600 and 150 wide, x
    // is 748; a child 120 wide would end at 868 on an 800 wide display, so it goes to 600 + 2 -
    // 120 = 482.
    float s = pp->scale, x = m->level_x + m->level_w - 2 * s;
    // Past the display's right edge it opens to the left instead.
    if (pp->ctx->display_w > 0 && x + pp->items[child].level_w > pp->ctx->display_w)
        x = m->level_x + 2 * s - pp->items[child].level_w;
    if (_popup_show_level(pp, child, x, m->level_y + m->row_y[row]))
        m->open_child = child;
}

// Out of range rows, such as the -1 from row_at, and disabled entries do nothing. Separators match
// neither branch.
static void _popup_activate(ORV_GUI_POPUP *pp, int menu, int row)
{
    ORV_GUI_POPUP_ITEM *m = &pp->items[menu];
    if (row < 0 || row >= m->row_count)
        return;
    const ORV_GUI_POPUP_ITEM *it = &pp->items[m->rows[row]];
    if (!it->enabled)
        return;
    if (it->type == SUBMENU) {
        _popup_open_child(pp, menu, row);
    } else if (it->type == COMMAND) {
        int id = it->id;
        // The whole cascade is gone before the application hears of the pick.
        _popup_close_level(pp, 0);
        pp->ctx->dirty = 1;
        // Keep this the last use of pp: neither this function nor its two callers touch the popup
        // after the callback returns.
        pp->on_pick(pp, id, pp->user);
    }
}

// y is measured from the level's top. The title band and the margin under the last row give -1; a
// row's lower edge belongs to the next row.
static int row_at(const ORV_GUI_POPUP *pp, const ORV_GUI_POPUP_ITEM *m, float y)
{
    for (int r = 0; r < m->row_count; r++)
        if (y >= m->row_y[r] && y < m->row_y[r] + row_height_of(pp, m, r))
            return r;
    return -1;
}

// Type 3 updates the hover and type 1 activates the row; type 2 is taken without effect, and other
// types are declined with 0.
static int _popup_mouse(int widget_id, ORV_GUI_MOUSE_EVENT *ev, void *user)
{
    ORV_GUI_POPUP_LEVEL *lv = (ORV_GUI_POPUP_LEVEL *)user;
    ORV_GUI_POPUP *pp = lv->popup;
    ORV_GUI_POPUP_ITEM *m = &pp->items[lv->menu];
    int row = row_at(pp, m, ev->y);
    switch (ev->type) {
    case 3:
        // Work is done only on a change of row, so moving within a row does not reopen levels or
        // set the tip again.
        if (row != m->hover) {
            m->hover = row;
            orv_gui_set_widget_tooltip(pp->ctx, widget_id, row >= 0 ? pp->items[m->rows[row]].tip : NULL);
            if (row >= 0) {
                const ORV_GUI_POPUP_ITEM *it = &pp->items[m->rows[row]];
                if (it->type == SUBMENU && it->enabled) {
                    _popup_open_child(pp, lv->menu, row);
                    // Its tip would be drawn over the submenu it opened.
                    if (m->open_child == m->rows[row])
                        orv_gui_set_widget_tooltip(pp->ctx, widget_id, NULL);
                } else if (it->type != SEPARATOR && m->open_child >= 0) {
                    // Reached for commands and disabled submenus. Separators and the area outside
                    // the rows leave the child open, so crossing them on the way to it does not
                    // close it.
                    _popup_close_level(pp, m->open_child);
                    m->open_child = -1;
                }
            }
        }
        pp->ctx->dirty = 1;
        return 1;
    case 1: _popup_activate(pp, lv->menu, row); return 1;
    case 2: return 1;
    default: return 0;
    }
}

// Must use the same offsets as _popup_layout, or the picture and the rows found by row_at drift
// apart.
static void _popup_draw(ORV_GUI_WIDGET *wg, ALLEGRO_FONT *font, void *user, float X, float Y)
{
    ORV_GUI_POPUP_LEVEL *lv = (ORV_GUI_POPUP_LEVEL *)user;
    ORV_GUI_POPUP *pp = lv->popup;
    const ORV_GUI_POPUP_ITEM *m = &pp->items[lv->menu];
    const ORV_GUI_THEME *th = &wg->theme;
    font = pp->ctx->default_font ? pp->ctx->default_font : font;
    float s = pp->scale, W = wg->w, L = line_h(pp), RH = row_h(pp);
    // Halfway between text and background colour, so the title and disabled rows look faded under
    // any theme.
    ALLEGRO_COLOR grey = al_map_rgba_f((th->text_normal.r + th->bg_normal.r) / 2,
                                       (th->text_normal.g + th->bg_normal.g) / 2,
                                       (th->text_normal.b + th->bg_normal.b) / 2, th->text_normal.a);
    al_draw_filled_rectangle(X, Y, X + W, Y + wg->h, _opaque(th->bg_normal));
    al_draw_rectangle(X + 0.5f, Y + 0.5f, X + W - 0.5f, Y + wg->h - 0.5f, th->border_normal, 1);
    if (lv->menu == 0 && m->text) {
        if (font)
            al_draw_text(font, grey, X + 10 * s, Y + 4 * s, 0, m->text);
        // The middle of the separator band under the title: 8 + 12 + 3.5 = 23.5 at scale 1 with a
        // 12 high font, just above rows starting at 27.
        float ly = Y + 8 * s + L + 3.5f * s;
        al_draw_line(X + 5 * s, ly, X + W - 5 * s, ly, th->border_normal, 1);
    }
    for (int r = 0; r < m->row_count; r++) {
        const ORV_GUI_POPUP_ITEM *it = &pp->items[m->rows[r]];
        float top = Y + m->row_y[r];
        if (it->type == SEPARATOR) {
            al_draw_line(X + 5 * s, top + 3.5f * s, X + W - 5 * s, top + 3.5f * s, th->border_normal, 1);
            continue;
        }
        ALLEGRO_COLOR c = th->text_normal;
        // Tested before the hover, so a disabled row gets no highlight. The row of the open
        // submenu stays highlighted while the pointer is inside the child.
        if (!it->enabled) {
            c = grey;
        } else if (r == m->hover || m->rows[r] == m->open_child) {
            al_draw_filled_rectangle(X + 1, top, X + W - 1, top + RH, th->bg_hover);
            c = th->text_hover;
        }
        if (it->checked) {
            // The tick is two strokes centred in the check column: at scale 1 it spans 8.5 to 15.5
            // from the left edge, and the text starts at 24.
            float cx = X + 5 * s + m->check_w / 2, cy = top + RH / 2, k = 3.5f * s;
            al_draw_line(cx - k, cy, cx - 0.3f * k, cy + 0.7f * k, c, 1.6f * s);
            al_draw_line(cx - 0.3f * k, cy + 0.7f * k, cx + k, cy - 0.8f * k, c, 1.6f * s);
        }
        if (font && it->text)
            al_draw_text(font, c, X + 10 * s + m->check_w, top + 4 * s, 0, it->text);
        if (it->type == SUBMENU) {
            // The arrow lies within the 16 scaled pixels that layout adds when a level has
            // submenus: at scale 1, from 17.5 to 12.25 left of the right edge.
            float ex = X + W - 14 * s - 3.5f * s, tip = X + W - 14 * s + 1.75f * s, cy = top + RH / 2;
            al_draw_filled_triangle(ex, cy - 3.5f * s, ex, cy + 3.5f * s, tip, cy, c);
        }
    }
}

// An open cascade is closed first, so opening again moves the menu and starts with no submenu
// open. Returns 0 on success and -1 if the root could not be shown, for instance because it has no
// rows.
int orv_gui_popup_open(ORV_GUI_POPUP *popup, float x, float y)
{
    if (!popup)
        return -1;
    _popup_close_level(popup, 0);
    return _popup_show_level(popup, 0, x, y) ? 0 : -1;
}

void orv_gui_popup_close(ORV_GUI_POPUP *popup)
{
    if (!popup)
        return;
    _popup_close_level(popup, 0);
    popup->ctx->dirty = 1;
}

// A menu keeps its window after closing, so having an id is not enough; the window must be open as
// well.
static int level_open(const ORV_GUI_POPUP *pp, int menu)
{
    int win = pp->items[menu].level_window;
    return win >= 0 && orv_gui_window_is_open(pp->ctx, win);
}

int orv_gui_popup_is_open(ORV_GUI_POPUP *popup)
{
    return popup && level_open(popup, 0);
}

int orv_gui_popup_hit(ORV_GUI_POPUP *popup, float x, float y)
{
    if (!popup)
        return 0;
    // Walks from the root through the open children and ends at the first menu without one, or at
    // a level whose window is closed.
    for (int menu = 0; menu >= 0 && level_open(popup, menu); menu = popup->items[menu].open_child) {
        const ORV_GUI_POPUP_ITEM *m = &popup->items[menu];
        if (x >= m->level_x && x < m->level_x + m->level_w && y >= m->level_y && y < m->level_y + m->level_h)
            return 1;
    }
    return 0;
}

// Gives -1 until the menu's first showing; after that the id remains, whether the level is open or
// not.
int orv_gui_popup_window(ORV_GUI_POPUP *popup, int item)
{
    return popup && is_menu(popup, item) ? popup->items[item].level_window : -1;
}

// Acts like a pointer press on the item's row, so its level must be open and the item must have a
// row in it. Returns 1 once the row is found, even if the item is disabled and nothing happens.
int orv_gui_popup_press(ORV_GUI_POPUP *popup, int item)
{
    if (!popup || item <= 0 || item >= popup->count)
        return 0;
    int menu = popup->items[item].parent;
    if (!is_menu(popup, menu) || !level_open(popup, menu))
        return 0;
    const ORV_GUI_POPUP_ITEM *m = &popup->items[menu];
    for (int r = 0; r < m->row_count; r++)
        if (m->rows[r] == item) {
            _popup_activate(popup, menu, r);
            return 1;
        }
    return 0;
}

// The context must still be alive, since levels are closed and widgets looked up through it.
void orv_gui_popup_free(ORV_GUI_POPUP **popup)
{
    if (!popup || !*popup)
        return;
    ORV_GUI_POPUP *pp = *popup;
    _popup_close_level(pp, 0);
    for (int i = 0; i < pp->count; i++) {
        ORV_GUI_POPUP_ITEM *it = &pp->items[i];
        // The lookup and the kind check guard against a widget that is gone or is no custom one.
        // The callbacks have to be cleared before it->level is freed, as that block is their user
        // pointer.
        ORV_GUI_WIDGET *wg = it->level_window >= 0 ? orv_gui_get_widget(pp->ctx, it->level_widget) : NULL;
        if (wg && wg->kind == ORV_GUI_KIND_CUSTOM && wg->kind_data) {
            // The windows outlive the popup: nothing may call back into it.
            ORV_GUI_CUSTOM_DATA *cd = (ORV_GUI_CUSTOM_DATA *)wg->kind_data;
            cd->on_mouse = NULL;
            cd->on_draw = NULL;
            wg->visible = 0;
        }
        free(it->text);
        free(it->tip);
        free(it->rows);
        free(it->row_y);
        free(it->level);
    }
    free(pp->items);
    free(pp);
    *popup = NULL;
}

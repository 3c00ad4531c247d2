/* Windows: creation, lookup, showing, states, z-order, title-bar geometry
   and sizing. */
#include <math.h>
#include <string.h>

#include <vector>

#include "orv_gui_private.h"
#include "orv_gui_text_private.h"
#include "orv_log.h"
#include "orv_str.h"

// Keeps the GUI's windows in one list, ctx->windows, whose order is the stacking order with the
// topmost window at the end. Most calls name a window by id: FIND_WINDOW searches the list,
// declares win in the calling function, and returns the given fallback when the id is unknown.
// Adding, raising, lowering or changing a z mode ends in a re-sort, which keeps the list grouped
// by mode. Content size and autofit are measured from the widgets a window holds. Windows with a
// native display also pass parts of their state on to it.
#define FIND_WINDOW(ctx, id, ret)                                                                  \
    ORV_ASSERT(ctx, ret);                                                                          \
    ORV_GUI_WINDOW *win = orv_gui_get_window((ctx), (id));                                         \
    if (!win)                                                                                      \
        return ret;

static void copy_text(char *dst, size_t size, const char *src)
{
    // A null source is stored as an empty string, so a title or caption can be cleared by passing
    // NULL.
    if (!src)
        src = "";
    orv_str_utf8_copy(dst, size, src);
}

// Serves as the destructor given to the window list in orv_gui_add_window and move_node, and is
// called directly when a push fails. The widget list has to go first, since it is reached through
// win.
void _free_window(void *ptr)
{
    ORV_GUI_WINDOW *win = (ORV_GUI_WINDOW *)ptr;
    if (!win)
        return;
    list_destroy(&win->widgets);
    free(win);
}

// Returns the list node and not the window, because raising and lowering need the node itself to
// move it.
LIST_NODE *_find_window_node(ORV_GUI_CTX *ctx, int id)
{
    ORV_ASSERT(ctx, NULL);
    ORV_ASSERT(ctx->windows, NULL);
    for (LIST_NODE *node = ctx->windows->start; node; node = node->next)
        if (((ORV_GUI_WINDOW *)node->ptr)->id == id)
            return node;
    return NULL;
}

ORV_GUI_WINDOW *orv_gui_get_window(ORV_GUI_CTX *ctx, int id)
{
    LIST_NODE *node = _find_window_node(ctx, id);
    return node ? (ORV_GUI_WINDOW *)node->ptr : NULL;
}

// Compares widget addresses, not ids, and ignores the window's state, so it also finds widgets in
// closed windows. The cost grows with the total number of widgets, as no widget points back to its
// window here.
ORV_GUI_WINDOW *_window_holding(ORV_GUI_CTX *ctx, const ORV_GUI_WIDGET *widget)
{
    if (!ctx || !ctx->windows || !widget)
        return NULL;
    list_foreach(node, ctx->windows)
    {
        ORV_GUI_WINDOW *win = (ORV_GUI_WINDOW *)node->ptr;
        for (LIST_NODE *w = win->widgets ? win->widgets->start : NULL; w; w = w->next)
            if (w->ptr == widget)
                return win;
    }
    return NULL;
}

ORV_GUI_WINDOW *_find_widget_window(ORV_GUI_CTX *ctx, int widget_id)
{
    ORV_GUI_WIDGET *widget = orv_gui_get_widget(ctx, widget_id);
    ORV_GUI_WINDOW *win = _window_holding(ctx, widget);
    // A widget in a closed window gives NULL here, unlike _window_holding. An unknown widget id
    // also ends as NULL, because _window_holding rejects a null widget.
    return win && (win->state & ORV_GUI_WIN_OPEN) ? win : NULL;
}

// Maps the mode to its layer, lowest first. Normal windows take the default key 2, which leaves
// them above fixed ones and below always-on-top ones and popups.
static int zorder_key(const ORV_GUI_WINDOW *win)
{
    switch (win->z_mode) {
    case ORV_GUI_ZORDER_ALWAYS_BEHIND: return 0;
    case ORV_GUI_ZORDER_FIXED: return 1;
    case ORV_GUI_ZORDER_ALWAYS_ON_TOP: return 3;
    case ORV_GUI_ZORDER_POPUP: return 4;
    default: return 2;
    }
}

/* True when `a` belongs after `b`. */
static int zorder_after(const ORV_GUI_WINDOW *a, const ORV_GUI_WINDOW *b)
{
    int ka = zorder_key(a), kb = zorder_key(b);
    if (ka != kb)
        return ka > kb;
    // z_value counts only between two fixed windows (key 1): value 5 goes after value 2. The
    // comparison has to stay strict, as a tie reported as "after" would make the sort swap equals
    // and lose the order set by raising and lowering.
    return ka == 1 && a->z_value > b->z_value ? 1 : 0;
}

// Sorts a temporary array of window pointers and writes them back into the existing nodes. If the
// array can't be allocated, the list keeps its old order.
void _sort_windows_by_zorder(ORV_GUI_CTX *ctx)
{
    if (!ctx || !ctx->windows || ctx->windows->item_count < 2)
        return;
    size_t n = ctx->windows->item_count;
    ORV_GUI_WINDOW **order = NULL;
    ORV_CALLOC(order, n, ORV_GUI_WINDOW *);
    if (!order)
        return;
    size_t count = 0;
    for (LIST_NODE *node = ctx->windows->start; node && count < n; node = node->next)
        order[count++] = (ORV_GUI_WINDOW *)node->ptr;
    // Stable insertion sort: a window moves left only past larger keys.
    for (size_t i = 1; i < count; i++) {
        ORV_GUI_WINDOW *cur = order[i];
        size_t j = i;
        // With keys 2, 4, 2 the third window moves left past the 4 and stops at the first 2,
        // giving 2, 2, 4 with the two normal windows still in their earlier order.
        while (j > 0 && zorder_after(order[j - 1], cur)) {
            order[j] = order[j - 1];
            j--;
        }
        order[j] = cur;
    }
    // Relink the nodes in the new order; each keeps owning its window.
    size_t k = 0;
    // The nodes stay linked as they were and just their ptr changes, so a LIST_NODE obtained
    // before a sort may hold a different window afterwards. Look the node up again after sorting.
    for (LIST_NODE *node = ctx->windows->start; node; node = node->next)
        node->ptr = order[k++];
    free(order);
}

// Returns the new id, or -1 when an allocation or the list push fails. The window starts open with
// the context's default themes, title bar height and minimum size.
int orv_gui_add_window(ORV_GUI_CTX *ctx, const char *title, float x, float y, float w, float h)
{
    ORV_ASSERT(ctx, -1);
    ORV_ASSERT(ctx->windows, -1);
    ORV_GUI_WINDOW *win = NULL;
    ORV_CALLOC(win, 1, ORV_GUI_WINDOW);
    if (!win)
        return -1;
    win->widgets = new_generic_list(-1);
    if (!win->widgets) {
        orv_log(LOG_ERR, "orv_gui_add_window: failed to allocate widget list");
        free(win);
        return -1;
    }
    win->id = ctx->next_id++;
    copy_text(win->title, sizeof win->title, title);
    // -1 means no wheel scrollbar is set; likewise a foot_y of -1 means the window has no pinned
    // widget, which _window_scrolls_above_foot tests for.
    win->wheel_scrollbar = -1;
    win->foot_y = -1;
    win->x = x, win->y = y, win->w = w, win->h = h;
    win->titlebar_h = ctx->style.titlebar_h;
    win->state = ORV_GUI_WIN_OPEN;
    win->theme = ctx->default_theme;
    win->min_w = ctx->style.min_win_w;
    win->min_h = ctx->style.min_win_h;
    win->tb_btn_theme = ctx->tb_btn_theme;
    win->tb_close_theme = ctx->tb_close_theme;
    win->native_x = win->native_y = INT32_MIN;

    // A pending geometry replaces the caller's when its title matches, so windows without a title
    // never take one. An entry is used once: if several share the title, all are marked applied
    // here and the last one wins.
    if (ctx->pending_layout && win->title[0]) {
        const ORV_GUI_PENDING_GEOM *match = NULL;
        for (int i = 0; i < ctx->pending_layout_count; i++) {
            ORV_GUI_PENDING_GEOM *g = &ctx->pending_layout[i];
            if (!g->applied && strncmp(g->title, win->title, 128) == 0) {
                g->applied = 1;
                match = g;
            }
        }
        if (match) {
            float dw = ctx->display_w, dh = ctx->display_h;
            // A position outside the display falls back to 0: with a display width of 1280, x 1500
            // becomes 0 while x 1200 stays. A display size of 0 switches the check off.
            win->x = dw > 0 && (match->x < 0 || match->x > dw) ? 0 : match->x;
            win->y = dh > 0 && (match->y < 0 || match->y > dh) ? 0 : match->y;
            // The size is taken only when both sides are positive, and is cut to the display:
            // width 2000 on a 1280 display becomes 1280. Otherwise the caller's size stands.
            if (match->w > 0 && match->h > 0) {
                win->w = dw > 0 && match->w > dw ? dw : match->w;
                win->h = dh > 0 && match->h > dh ? dh : match->h;
            }
            // Just the minimised and maximised bits come from the pending entry; the open bit set
            // above is kept.
            int kept = ORV_GUI_WIN_MINIMISED | ORV_GUI_WIN_MAXIMISED;
            win->state = (win->state & ~kept) | (match->state & kept);
        }
    }
    // Anchor and saved rectangle are filled after the pending geometry, so they describe where the
    // window really starts.
    win->anchor_x = win->x;
    win->anchor_y = win->y;
    win->saved_rect[0] = win->x, win->saved_rect[1] = win->y;
    win->saved_rect[2] = win->w, win->saved_rect[3] = win->h;

    int id = win->id;
    // From here the list owns the window and will free it through _free_window; when the push
    // fails it must be freed by hand.
    if (!list_push(ctx->windows, win, _free_window)) {
        _free_window(win);
        return -1;
    }
    if (ctx->resize_mode == 1)
        _orv_gui_window_capture_normalized(win, ctx->display_w, ctx->display_h, ctx->ref_display_w,
                                           ctx->ref_display_h);
    // The window was pushed at the end, which is the top; sorting then moves it below any
    // always-on-top windows and popups.
    _sort_windows_by_zorder(ctx);
    ctx->dirty = 1;
    return id;
}

int orv_gui_add_window_auto(ORV_GUI_CTX *ctx, const char *title, float x, float y)
{
    ORV_ASSERT(ctx, -1);
    // The minimum size is just a starting point, which orv_gui_window_autosize can enlarge once
    // widgets exist.
    return orv_gui_add_window(ctx, title, x, y, ctx->style.min_win_w, ctx->style.min_win_h);
}

void orv_gui_open_window(ORV_GUI_CTX *ctx, int id)
{
    FIND_WINDOW(ctx, id, );
    win->state |= ORV_GUI_WIN_OPEN;
    // A native display that already exists is only marked as shown again. Without one, a window
    // that asked to be detached gets its display here, provided the context has an event queue.
    if (win->native_display)
        win->native_hidden = 0;
    else if (win->detach_wanted && ctx->event_queue)
        orv_gui_window_detach(ctx, id, win->native_flags);
}

void orv_gui_close_window(ORV_GUI_CTX *ctx, int id)
{
    FIND_WINDOW(ctx, id, );
    win->state &= ~ORV_GUI_WIN_OPEN;
    ORV_GUI_WIDGET *focused = ctx->focused_id >= 0 ? orv_gui_get_widget(ctx, ctx->focused_id) : NULL;
    // Focus is dropped when it sits in this window, so that keys stop going to a widget no longer
    // shown. _window_holding is needed because the open bit is already cleared and
    // _find_widget_window would return NULL.
    if (focused && _window_holding(ctx, focused) == win) {
        focused->state &= ~ORV_GUI_STATE_FOCUS;
        ctx->focused_id = -1;
    }
    if (win->native_display)
        win->native_hidden = 1;
}

void orv_gui_toggle_window(ORV_GUI_CTX *ctx, int id)
{
    FIND_WINDOW(ctx, id, );
    win->state ^= ORV_GUI_WIN_OPEN;
}

int orv_gui_window_is_open(ORV_GUI_CTX *ctx, int id)
{
    FIND_WINDOW(ctx, id, 0);
    return win->state & ORV_GUI_WIN_OPEN ? 1 : 0;
}

// Minimise, restore and maximise pass their change to the native display just for windows this
// accepts; the others only change the state kept here.
static int frameless_native(const ORV_GUI_WINDOW *win)
{
    return win->native_display && (win->native_flags & ORV_GUI_NATIVE_FRAMELESS);
}

void orv_gui_minimize_window(ORV_GUI_CTX *ctx, int id)
{
    FIND_WINDOW(ctx, id, );
    // This is a toggle, so a second call undoes the first. orv_gui_restore_window clears the bit
    // whatever it was.
    win->state ^= ORV_GUI_WIN_MINIMISED;
    if (frameless_native(win))
        _native_apply_minimised(win);
    ctx->dirty = 1;
}

void orv_gui_restore_window(ORV_GUI_CTX *ctx, int id)
{
    FIND_WINDOW(ctx, id, );
    win->state &= ~ORV_GUI_WIN_MINIMISED;
    if (frameless_native(win))
        _native_restore(win);
    ctx->dirty = 1;
}

// Works as a toggle: the first call fills the canvas, the next returns to the rectangle kept in
// win->restore. Frameless native windows leave before that bookkeeping and are handled by
// _native_maximize.
void orv_gui_maximize_window(ORV_GUI_CTX *ctx, int id)
{
    FIND_WINDOW(ctx, id, );
    ctx->dirty = 1;
    if (frameless_native(win)) {
        _native_maximize(ctx, win);
        return;
    }
    if (win->state & ORV_GUI_WIN_MAXIMISED) {
        win->x = win->restore[0], win->y = win->restore[1];
        win->w = win->restore[2], win->h = win->restore[3];
        win->state &= ~ORV_GUI_WIN_MAXIMISED;
    } else {
        // The rectangle is stored only on the way in, before x, y, w and h are overwritten, as the
        // restoring branch has no other source for it.
        win->restore[0] = win->x, win->restore[1] = win->y;
        win->restore[2] = win->w, win->restore[3] = win->h;
        win->x = win->y = 0;
        // A virtual canvas is used only when both its sides are set: with 800x600 virtual on a
        // 1600x1200 display, the window becomes 800x600.
        int virt = ctx->virtual_w > 0 && ctx->virtual_h > 0;
        win->w = virt ? ctx->virtual_w : ctx->display_w;
        win->h = virt ? ctx->virtual_h : ctx->display_h;
        win->state = (win->state & ~ORV_GUI_WIN_MINIMISED) | ORV_GUI_WIN_MAXIMISED;
    }
    // Both branches changed the geometry, so the normalized copy used in resize mode 1 has to be
    // taken again, or it would describe the old rectangle.
    if (ctx->resize_mode == 1)
        _orv_gui_window_capture_normalized(win, ctx->display_w, ctx->display_h, ctx->ref_display_w,
                                           ctx->ref_display_h);
}

int orv_gui_window_is_minimised(ORV_GUI_CTX *ctx, int id)
{
    FIND_WINDOW(ctx, id, 0);
    return win->state & ORV_GUI_WIN_MINIMISED ? 1 : 0;
}

int orv_gui_window_is_maximised(ORV_GUI_CTX *ctx, int id)
{
    FIND_WINDOW(ctx, id, 0);
    return win->state & ORV_GUI_WIN_MAXIMISED ? 1 : 0;
}

void orv_gui_window_set_zorder(ORV_GUI_CTX *ctx, int id, int mode, int value)
{
    FIND_WINDOW(ctx, id, );
    // The cast turns a negative mode into a huge number, so one comparison rejects both -1 and 5.
    // A rejected mode is logged and treated as normal.
    if ((unsigned)mode > 4) {
        orv_log(LOG_ERR,
                "orv_gui_window_set_zorder: unknown z_mode %d for window %d (expected ORV_GUI_ZORDER_NORMAL, "
                "ORV_GUI_ZORDER_ALWAYS_ON_TOP, ORV_GUI_ZORDER_ALWAYS_BEHIND, ORV_GUI_ZORDER_FIXED, or "
                "ORV_GUI_ZORDER_POPUP), falling back to ORV_GUI_ZORDER_NORMAL",
                mode, id);
        mode = ORV_GUI_ZORDER_NORMAL;
    }
    win->z_mode = mode;
    // The value is stored for whichever mode was chosen, though the sort reads it only for fixed
    // windows.
    win->z_value = value;
    _sort_windows_by_zorder(ctx);
}

int orv_gui_window_get_zorder(ORV_GUI_CTX *ctx, int id)
{
    FIND_WINDOW(ctx, id, 0);
    return win->z_mode;
}

int orv_gui_window_get_zvalue(ORV_GUI_CTX *ctx, int id)
{
    FIND_WINDOW(ctx, id, 0);
    return win->z_value;
}

/* Moves a window's node to one end of the list without freeing the window. */
static void move_node(ORV_GUI_CTX *ctx, LIST_NODE *node, int to_end)
{
    ORV_GUI_WINDOW *win = (ORV_GUI_WINDOW *)node->ptr;
    // Clearing the destructor before unlinking keeps the window from being freed along with its
    // node; the push below gives it a new node and destructor.
    node->destructor = NULL;
    remove_list_node_f(ctx->windows, node);
    if (to_end)
        list_push(ctx->windows, win, _free_window);
    else
        list_unshift(ctx->windows, win, _free_window);
    // The window went to the very end or start of the list; sorting brings it back into its own
    // layer, so a raised normal window still stays below popups.
    _sort_windows_by_zorder(ctx);
}

void orv_gui_raise_window(ORV_GUI_CTX *ctx, int id)
{
    ORV_ASSERT_VOID(ctx);
    LIST_NODE *node = _find_window_node(ctx, id);
    if (!node)
        return;
    int mode = ((ORV_GUI_WINDOW *)node->ptr)->z_mode;
    // Fixed, always-behind and always-on-top windows ignore raising. Lowering is narrower still
    // and accepts normal windows only.
    if (mode == ORV_GUI_ZORDER_NORMAL || mode == ORV_GUI_ZORDER_POPUP)
        move_node(ctx, node, 1);
}

void orv_gui_lower_window(ORV_GUI_CTX *ctx, int id)
{
    ORV_ASSERT_VOID(ctx);
    LIST_NODE *node = _find_window_node(ctx, id);
    if (node && ((ORV_GUI_WINDOW *)node->ptr)->z_mode == ORV_GUI_ZORDER_NORMAL)
        move_node(ctx, node, 0);
}

int orv_gui_get_topmost_open_window(ORV_GUI_CTX *ctx)
{
    ORV_ASSERT(ctx, -1);
    ORV_ASSERT(ctx->windows, -1);
    // Walks from the top down, so the first window that is open and not minimised is the answer;
    // -1 means there is none.
    for (LIST_NODE *node = ctx->windows->end; node; node = node->prev) {
        ORV_GUI_WINDOW *win = (ORV_GUI_WINDOW *)node->ptr;
        if ((win->state & ORV_GUI_WIN_OPEN) && !(win->state & ORV_GUI_WIN_MINIMISED))
            return win->id;
    }
    return -1;
}

void orv_gui_window_set_flags(ORV_GUI_CTX *ctx, int id, int flags)
{
    FIND_WINDOW(ctx, id, );
    win->flags = flags;
}

int orv_gui_window_get_flags(ORV_GUI_CTX *ctx, int id)
{
    FIND_WINDOW(ctx, id, 0);
    return win->flags;
}

void orv_gui_window_set_caption(ORV_GUI_CTX *ctx, int id, const char *text)
{
    FIND_WINDOW(ctx, id, );
    // Only the caption changes. The title, which matched the window to its pending geometry, stays
    // as it was.
    copy_text(win->caption, sizeof win->caption, text);
    if (win->native_display)
        _native_set_title(win);
}

void orv_gui_window_set_wheel_scrollbar(ORV_GUI_CTX *ctx, int id, int scrollbar_id)
{
    FIND_WINDOW(ctx, id, );
    win->wheel_scrollbar = scrollbar_id < 0 ? -1 : scrollbar_id;
}

// Generates setters that store a callback and its user pointer together, relying on the pointer
// field being named after the callback field with _user added.
#define CALLBACK_SETTER(name, field)                                                               \
    void name(ORV_GUI_CTX *ctx, int id, ORV_GUI_WINDOW_CB cb, void *user)                          \
    {                                                                                              \
        FIND_WINDOW(ctx, id, );                                                                    \
        win->field = cb;                                                                           \
        win->field##_user = user;                                                                  \
    }

CALLBACK_SETTER(orv_gui_window_set_close_callback, on_close)
CALLBACK_SETTER(orv_gui_window_set_minimize_callback, on_minimize)
CALLBACK_SETTER(orv_gui_window_set_maximize_callback, on_maximize)
CALLBACK_SETTER(orv_gui_window_set_content_draw_callback, on_draw_content)

void orv_gui_window_set_tb_btn_theme(ORV_GUI_CTX *ctx, int id, ORV_GUI_THEME theme)
{
    FIND_WINDOW(ctx, id, );
    win->tb_btn_theme = theme;
}

void orv_gui_window_set_tb_close_theme(ORV_GUI_CTX *ctx, int id, ORV_GUI_THEME theme)
{
    FIND_WINDOW(ctx, id, );
    win->tb_close_theme = theme;
}

void orv_gui_window_set_tb_button_bitmaps(ORV_GUI_CTX *ctx, int id, int button, ALLEGRO_BITMAP *normal,
                                          ALLEGRO_BITMAP *hover, ALLEGRO_BITMAP *pressed)
{
    FIND_WINDOW(ctx, id, );
    // Buttons count from 1 as in _tb_button_rect: minimise, maximise, close. Other numbers are
    // ignored. The bitmaps stay the caller's, since _free_window doesn't release them.
    if (button < 1 || button > 3)
        return;
    win->tb_bitmaps[button - 1][0] = normal;
    win->tb_bitmaps[button - 1][1] = hover;
    win->tb_bitmaps[button - 1][2] = pressed;
}

float _window_title_h(const ORV_GUI_WINDOW *win)
{
    return win->flags & ORV_GUI_WF_NO_TITLEBAR ? 0.0f : win->titlebar_h;
}

float _tb_button_size(const ORV_GUI_WINDOW *win, const ORV_GUI_STYLE *style)
{
    // A positive style size wins; otherwise the button fits the title bar with 4 units to spare,
    // so a bar of 24 gives 20.
    return style->tb_btn_size > 0 ? style->tb_btn_size : win->titlebar_h - 4;
}

// Returns 0 and leaves the outputs untouched when the button isn't shown. Each output pointer may
// be NULL.
int _tb_button_rect(const ORV_GUI_WINDOW *win, const ORV_GUI_STYLE *style, int button, float *x, float *y,
                    float *w, float *h)
{
    static const int bit[3] = {ORV_GUI_WF_MINIMIZE_BTN, ORV_GUI_WF_MAXIMIZE_BTN, ORV_GUI_WF_CLOSE_BTN};
    if (!win || !style || button < 1 || button > 3 || (win->flags & ORV_GUI_WF_NO_TITLEBAR) ||
        !(win->flags & bit[button - 1]))
        return 0;
    // Laid out from the right: close, then maximise, then minimise.
    int has_close = (win->flags & ORV_GUI_WF_CLOSE_BTN) != 0;
    int has_max = (win->flags & ORV_GUI_WF_MAXIMIZE_BTN) != 0;
    // The slot counts the shown buttons to the right, so a missing one leaves no gap: without a
    // maximise button, minimise moves to slot 1 beside close.
    int slot = button == 3 ? 0 : button == 2 ? has_close : has_close + has_max;
    float s = _tb_button_size(win, style);
    // With x 100, width 300, margin 4, size 20 and spacing 2, close starts at 376, the next button
    // at 354 and the third at 332.
    float bx = win->x + win->w - style->tb_btn_right_margin - s - slot * (style->tb_btn_spacing + s);
    if (x)
        *x = bx;
    if (y)
        *y = win->y + (win->titlebar_h - s) / 2;
    if (w)
        *w = s;
    if (h)
        *h = s;
    return 1;
}

int orv_gui_window_button_rect(ORV_GUI_CTX *ctx, int id, int button, float *x, float *y, float *w, float *h)
{
    FIND_WINDOW(ctx, id, 0);
    return _tb_button_rect(win, &ctx->style, button, x, y, w, h);
}

// Gives 0 for an unknown widget and for one whose window is closed. The position comes from
// _widget_canvas_origin, while width and height are the widget's own.
int orv_gui_widget_screen_rect(ORV_GUI_CTX *ctx, int widget_id, float *x, float *y, float *w, float *h)
{
    ORV_ASSERT(ctx, 0);
    ORV_GUI_WIDGET *widget = orv_gui_get_widget(ctx, widget_id);
    ORV_GUI_WINDOW *win = widget ? _find_widget_window(ctx, widget_id) : NULL;
    if (!win)
        return 0;
    float ox, oy;
    _widget_canvas_origin(win, widget, &ox, &oy);
    if (x)
        *x = ox;
    if (y)
        *y = oy;
    if (w)
        *w = widget->w;
    if (h)
        *h = widget->h;
    return 1;
}

// Measures visible widgets only. Pinned widgets count towards the width but not the height, and
// instead set the foot, the lower limit of the scrolled view.
void _window_update_content_size(ORV_GUI_WINDOW *win, ALLEGRO_FONT *font)
{
    float cw = 0, ch = 0, foot = -1;
    for (LIST_NODE *node = win->widgets ? win->widgets->start : NULL; node; node = node->next) {
        const ORV_GUI_WIDGET *wg = (const ORV_GUI_WIDGET *)node->ptr;
        if (!wg->visible)
            continue;
        cw = fmaxf(cw, wg->x + wg->w);
        // In a scrollable window a label's text may run past its own width.
        const ORV_GUI_LABEL_DATA *ld = wg->kind == ORV_GUI_KIND_LABEL ? (const ORV_GUI_LABEL_DATA *)wg->kind_data : NULL;
        const ALLEGRO_FONT *f = wg->font ? wg->font : font;
        // A label at x 10 with text 200 wide asks for 218, including 8 spare. Its own font is
        // preferred to the passed one; with neither, only the widget's box counts.
        if ((win->flags & ORV_GUI_WF_SCROLLABLE) && ld && ld->text[0] && ld->align != ORV_GUI_ALIGN_JUSTIFY && f)
            cw = fmaxf(cw, wg->x + _text_w(f, ld->text) + 8);
        // The foot scrolls no content: it only bounds the view from below.
        if (wg->pinned)
            foot = foot < 0 ? fmaxf(0.0f, wg->y) : fminf(foot, fmaxf(0.0f, wg->y));
        else
            ch = fmaxf(ch, wg->y + wg->h);
    }
    win->content_w = cw;
    win->content_h = ch;
    win->foot_y = foot;
}

int _window_scrolls_above_foot(const ORV_GUI_WINDOW *win)
{
    // With a content height of 400 and a foot at 280 this is true; without a pinned widget the
    // foot is -1 and it is false.
    return (win->flags & ORV_GUI_WF_SCROLLABLE) && win->foot_y >= 0 && win->content_h > win->foot_y;
}

// Fits the window once around its widgets, hidden ones included, which
// orv_gui_window_apply_autofit leaves out.
void orv_gui_window_autosize(ORV_GUI_CTX *ctx, int id)
{
    FIND_WINDOW(ctx, id, );
    if (!win->widgets)
        return;
    float r = 0, b = 0;
    list_foreach(node, win->widgets)
    {
        const ORV_GUI_WIDGET *wg = (const ORV_GUI_WIDGET *)node->ptr;
        r = fmaxf(r, wg->x + wg->w);
        b = fmaxf(b, wg->y + wg->h);
    }
    // The 20 is room at the right and bottom: content reaching 180 by 90 under a title bar of 24
    // gives 200 by 134, unless the minimum is larger.
    win->w = fmaxf(win->min_w, r + 20);
    win->h = fmaxf(win->min_h, b + 20 + _window_title_h(win));
}

void orv_gui_window_set_autofit(ORV_GUI_CTX *ctx, int id, int bits, float padding)
{
    ORV_ASSERT_VOID(ctx);
    ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, id);
    if (!win) {
        orv_log(LOG_ERR, "orv_gui_window_set_autofit: window %d not found", id);
        return;
    }
    // As apply_autofit reads the bits, 1 fits the width, 2 the height, 4 holds the right edge, 8
    // holds the bottom edge and 0x10 centres on the anchor, overriding 4 and 8.
    win->autofit = bits;
    win->autofit_pad = padding;
    // The anchor is the position at this moment, so place the window before calling this if it is
    // to be centred.
    win->anchor_x = win->x;
    win->anchor_y = win->y;
}

void orv_gui_window_apply_autofit(ORV_GUI_CTX *ctx, int id)
{
    FIND_WINDOW(ctx, id, );
    float r = 0, b = 0;
    list_foreach(node, win->widgets)
    {
        const ORV_GUI_WIDGET *wg = (const ORV_GUI_WIDGET *)node->ptr;
        if (!wg->visible)
            continue;
        r = fmaxf(r, wg->x + wg->w);
        b = fmaxf(b, wg->y + wg->h);
    }
    win->content_w = r;
    win->content_h = b;
    float pad = win->autofit_pad;
    if (win->autofit & 1) {
        // Padding 10 and content to 180 give a width of 200. Centred on an anchor of 400, x
        // becomes 300; computing it from the anchor and not from x keeps repeated calls from
        // drifting.
        float nw = fmaxf(win->min_w, 2 * pad + r);
        if (win->autofit & 0x10)
            win->x = win->anchor_x - nw / 2;
        else if (win->autofit & 4)
            win->x -= nw - win->w;
        win->w = nw;
    }
    if (win->autofit & 2) {
        float nh = fmaxf(win->min_h, 2 * pad + b + _window_title_h(win));
        if (win->autofit & 0x10)
            win->y = win->anchor_y - nh / 2;
        else if (win->autofit & 8)
            win->y -= nh - win->h;
        win->h = nh;
    }
}

int orv_gui_get_focus(ORV_GUI_CTX *ctx)
{
    ORV_ASSERT(ctx, -1);
    return ctx->focused_id;
}

// Tells whether the focused widget would use this key. A hidden or disabled widget, or one held by
// no window, takes none.
int orv_gui_focus_takes_key(ORV_GUI_CTX *ctx, int keycode)
{
    ORV_ASSERT(ctx, 0);
    ORV_GUI_WIDGET *wg = ctx->focused_id >= 0 ? orv_gui_get_widget(ctx, ctx->focused_id) : NULL;
    if (!wg || !_window_holding(ctx, wg) || !wg->visible || !wg->enabled)
        return 0;
    // Allegro numbers Home, End, Page Up, Page Down and the four arrows in a row, so one range
    // covers them all.
    int nav = keycode == ALLEGRO_KEY_ENTER || keycode == ALLEGRO_KEY_PAD_ENTER ||
              (keycode >= ALLEGRO_KEY_HOME && keycode <= ALLEGRO_KEY_DOWN);
    switch (wg->kind) {
    case ORV_GUI_KIND_TEXTAREA: return 1;
    case ORV_GUI_KIND_SLIDER:
    case ORV_GUI_KIND_SCROLLBAR:
    case ORV_GUI_KIND_LISTBOX:
    case ORV_GUI_KIND_RADIOLIST:
    case ORV_GUI_KIND_COMBOBOX:
    case ORV_GUI_KIND_DROPMENU:
    case ORV_GUI_KIND_HEXVIEW:
    case ORV_GUI_KIND_SYNTAXVIEW:
    case ORV_GUI_KIND_DATAGRID:
    case ORV_GUI_KIND_MARKDOWNVIEW: return nav;
    // Buttons take Enter, Space and the arrows, but not Home, End or the page keys.
    case ORV_GUI_KIND_BUTTON:
        return keycode == ALLEGRO_KEY_ENTER || keycode == ALLEGRO_KEY_PAD_ENTER || keycode == ALLEGRO_KEY_SPACE ||
               (keycode >= ALLEGRO_KEY_LEFT && keycode <= ALLEGRO_KEY_DOWN);
    default: return 0;
    }
}

int orv_gui_focus_takes_chord(ORV_GUI_CTX *ctx, int keycode, unsigned modifiers)
{
    if (!orv_gui_focus_takes_key(ctx, keycode))
        return 0;
    // The first check has already found this widget, so the pointer can be used without a test.
    // Modifiers matter only to text areas.
    const ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, ctx->focused_id);
    return wg->kind != ORV_GUI_KIND_TEXTAREA || _textarea_takes_chord(keycode, modifiers);
}

int orv_gui_widget_is_visible(ORV_GUI_CTX *ctx, int id)
{
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
    // Reports the widget's own flag; its window may still be closed or minimised.
    return wg ? wg->visible : 0;
}

int orv_gui_menu_is_open(ORV_GUI_CTX *ctx)
{
    ORV_ASSERT(ctx, 0);
    return ctx->open_combobox >= 0 || ctx->open_dropmenu >= 0;
}

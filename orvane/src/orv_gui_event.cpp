/* Event processing: every Allegro event the program does not take comes
   here. It finds the display and window the event belongs to, keeps the
   pointer, button and modifier state, moves, resizes and scrolls windows,
   tracks focus, hover, capture, tooltips and double clicks, and hands keys
   and pointer actions to the widget they concern. Nothing is allocated per
   event: every event walks the window list. */
#include <math.h>
#include <string.h>

#include "orv_gui_mdview_private.h"
#include "orv_gui_text_private.h"
#include "orv_log.h"

/* Context modifier bits: left/right Ctrl, left/right Shift, Alt, AltGr. */
enum { MOD_LCTRL = 1, MOD_RCTRL = 2, MOD_LSHIFT = 4, MOD_RSHIFT = 8, MOD_ALT = 0x10, MOD_ALTGR = 0x20 };

/* What one event means to the pointer, in canvas units. */
typedef struct PTR {
    float x, y;
    int press, release, right_press, motion;
} PTR;

static int on_display(const ORV_GUI_WINDOW *win, const ORV_GUI_CTX *ctx)
{
    return win->native_display == ctx->drawing_display;
}

static int window_hit(const ORV_GUI_WINDOW *win, float x, float y)
{
    float h = win->state & ORV_GUI_WIN_MINIMISED ? _window_title_h(win) : win->h;
    return x >= win->x && x <= win->x + win->w && y >= win->y && y <= win->y + h;
}

static void widget_origin(const ORV_GUI_WINDOW *win, const ORV_GUI_WIDGET *wg, float *x, float *y)
{
    _widget_canvas_origin(win, wg, x, y);
}

static int widget_hit(const ORV_GUI_WINDOW *win, const ORV_GUI_WIDGET *wg, float px, float py)
{
    float x, y;
    widget_origin(win, wg, &x, &y);
    if (px < x || px >= x + wg->w || py < y || py >= y + wg->h)
        return 0;
    // What scrolled under the foot is hidden there.
    if (!wg->pinned && _window_scrolls_above_foot(win) && py >= win->y + _window_title_h(win) + win->foot_y)
        return 0;
    // A split pane lies under everything it divides: only its divider band is its own.
    return wg->kind != ORV_GUI_KIND_SPLITPANE || _splitpane_on_band(wg, px, py, x, y);
}

static int rect_hit(float x, float y, float w, float h, float px, float py)
{
    return w > 0 && h > 0 && px >= x && px < x + w && py >= y && py < y + h;
}

static int focusable(int kind)
{
    switch (kind) {
    case ORV_GUI_KIND_BUTTON:
    case ORV_GUI_KIND_SLIDER:
    case ORV_GUI_KIND_TEXTAREA:
    case ORV_GUI_KIND_CHECKBOX:
    case ORV_GUI_KIND_SCROLLBAR:
    case ORV_GUI_KIND_LISTBOX:
    case ORV_GUI_KIND_RADIOLIST:
    case ORV_GUI_KIND_COMBOBOX:
    case ORV_GUI_KIND_DROPMENU:
    case ORV_GUI_KIND_DATAGRID:
    case ORV_GUI_KIND_MARKDOWNVIEW: return 1;
    default: return 0;
    }
}

static const ALLEGRO_FONT *font_of(const ORV_GUI_CTX *ctx, const ORV_GUI_WIDGET *wg)
{
    return wg->font ? wg->font : ctx->default_font;
}

static void drop_focus(ORV_GUI_CTX *ctx)
{
    ORV_GUI_WIDGET *wg = ctx->focused_id >= 0 ? orv_gui_get_widget(ctx, ctx->focused_id) : NULL;
    if (wg)
        wg->state &= ~ORV_GUI_STATE_FOCUS;
    ctx->focused_id = -1;
}

static ORV_GUI_WINDOW *front_window_at(ORV_GUI_CTX *ctx, float x, float y, int skip_minimised)
{
    for (LIST_NODE *n = ctx->windows->end; n; n = n->prev) {
        ORV_GUI_WINDOW *win = (ORV_GUI_WINDOW *)n->ptr;
        if ((win->state & ORV_GUI_WIN_OPEN) && on_display(win, ctx) && window_hit(win, x, y) &&
            !(skip_minimised && (win->state & ORV_GUI_WIN_MINIMISED)))
            return win;
    }
    return NULL;
}

/* Custom widgets hear the pointer through their callback; modifiers in Allegro's bits. */
static int custom_mouse(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, const ORV_GUI_WINDOW *win, int type, int button,
                        int wheel, float px, float py)
{
    ORV_GUI_CUSTOM_DATA *cd = wg->kind == ORV_GUI_KIND_CUSTOM ? (ORV_GUI_CUSTOM_DATA *)wg->kind_data : NULL;
    if (!cd || !cd->on_mouse)
        return 0;
    float x, y;
    widget_origin(win, wg, &x, &y);
    ORV_GUI_MOUSE_EVENT me = {type, button, px - x, py - y, wheel, orv_gui_get_key_modifiers(ctx)};
    return cd->on_mouse(wg->id, &me, cd->mouse_user);
}

/* Step 2: which display the event belongs to. */
static void resolve_display(ORV_GUI_CTX *ctx, const ALLEGRO_EVENT *ev)
{
    ctx->drawing_display = NULL;
    ALLEGRO_DISPLAY *d;
    int t = (int)ev->type;
    if (t >= ALLEGRO_EVENT_KEY_DOWN && t <= ALLEGRO_EVENT_KEY_UP)
        d = ev->keyboard.display;
    else if (t >= ALLEGRO_EVENT_MOUSE_AXES && t <= ALLEGRO_EVENT_MOUSE_WARPED)
        d = ev->mouse.display;
    else if (t >= ALLEGRO_EVENT_TOUCH_BEGIN && t <= ALLEGRO_EVENT_TOUCH_CANCEL)
        d = ev->touch.display;
    else if (t >= ALLEGRO_EVENT_DISPLAY_EXPOSE && t <= 49)
        d = (ALLEGRO_DISPLAY *)ev->any.source;
    else
        return;
    // Synthetic events carry no display: they count as the main display's.
    if (!d || d == ctx->display) {
        ctx->input_display = ctx->display;
        return;
    }
    list_foreach(n, ctx->windows)
    {
        ORV_GUI_WINDOW *win = (ORV_GUI_WINDOW *)n->ptr;
        if (win->native_display == d)
            ctx->drawing_display = d;
    }
    ctx->input_display = d;
}

/* Step 3: the held modifiers. Key-char events carry Allegro's bits; the
   context keeps left and right apart, so only a missing side is filled in. */
static void track_modifiers(ORV_GUI_CTX *ctx, const ALLEGRO_EVENT *ev)
{
    static const int bits[6] = {MOD_LSHIFT, MOD_RSHIFT, MOD_LCTRL, MOD_RCTRL, MOD_ALT, MOD_ALTGR};
    int k = ev->keyboard.keycode;
    if (ev->type == ALLEGRO_EVENT_KEY_DOWN && k >= ALLEGRO_KEY_LSHIFT && k <= ALLEGRO_KEY_ALTGR)
        ctx->key_mods |= bits[k - ALLEGRO_KEY_LSHIFT];
    else if (ev->type == ALLEGRO_EVENT_KEY_UP && k >= ALLEGRO_KEY_LSHIFT && k <= ALLEGRO_KEY_ALTGR)
        ctx->key_mods &= ~bits[k - ALLEGRO_KEY_LSHIFT];
    else if (ev->type == ALLEGRO_EVENT_KEY_CHAR) {
        unsigned m = ev->keyboard.modifiers;
        if (!(m & ALLEGRO_KEYMOD_SHIFT))
            ctx->key_mods &= ~(MOD_LSHIFT | MOD_RSHIFT);
        else if (!(ctx->key_mods & (MOD_LSHIFT | MOD_RSHIFT)))
            ctx->key_mods |= MOD_LSHIFT;
        if (!(m & ALLEGRO_KEYMOD_CTRL))
            ctx->key_mods &= ~(MOD_LCTRL | MOD_RCTRL);
        else if (!(ctx->key_mods & (MOD_LCTRL | MOD_RCTRL)))
            ctx->key_mods |= MOD_LCTRL;
        ctx->key_mods = m & ALLEGRO_KEYMOD_ALT ? ctx->key_mods | MOD_ALT : ctx->key_mods & ~MOD_ALT;
        ctx->key_mods = m & ALLEGRO_KEYMOD_ALTGR ? ctx->key_mods | MOD_ALTGR : ctx->key_mods & ~MOD_ALTGR;
    }
    switch (ev->type) {
    case ALLEGRO_EVENT_KEY_DOWN:
    case ALLEGRO_EVENT_KEY_CHAR:
    case ALLEGRO_EVENT_KEY_UP:
    case ALLEGRO_EVENT_MOUSE_BUTTON_DOWN:
    case ALLEGRO_EVENT_MOUSE_BUTTON_UP:
    case ALLEGRO_EVENT_MOUSE_WARPED:
    case ALLEGRO_EVENT_DISPLAY_EXPOSE:
    case ALLEGRO_EVENT_DISPLAY_RESIZE:
    case ALLEGRO_EVENT_DISPLAY_CLOSE:
    case ALLEGRO_EVENT_DISPLAY_SWITCH_IN:
    case ALLEGRO_EVENT_DISPLAY_SWITCH_OUT:
    case ALLEGRO_EVENT_DISPLAY_HALT_DRAWING:
    case ALLEGRO_EVENT_DISPLAY_RESUME_DRAWING: ctx->dirty = 1; break;
    default: break;
    }
}

/* Step 4: display events of a detached window's own display. */
static void detached_display_event(ORV_GUI_CTX *ctx, const ALLEGRO_EVENT *ev)
{
    ORV_GUI_WINDOW *win = NULL;
    list_foreach(n, ctx->windows)
    {
        ORV_GUI_WINDOW *w = (ORV_GUI_WINDOW *)n->ptr;
        if (w->native_display == ctx->drawing_display)
            win = w;
    }
    if (!win)
        return;
    ALLEGRO_DISPLAY *d = win->native_display;
    switch (ev->type) {
    case ALLEGRO_EVENT_DISPLAY_CLOSE:
        if (win->on_close)
            win->on_close(win->id, win->on_close_user);
        // The callback may have closed or attached it already: never twice.
        if (win->native_display && (win->state & ORV_GUI_WIN_OPEN)) {
            win->state &= ~ORV_GUI_WIN_OPEN;
            win->native_hidden = 1;
        }
        break;
    case ALLEGRO_EVENT_DISPLAY_HALT_DRAWING:
        win->drawing_halted = 1;
        al_acknowledge_drawing_halt(d);
        break;
    case ALLEGRO_EVENT_DISPLAY_RESUME_DRAWING:
        al_acknowledge_drawing_resume(d);
        win->drawing_halted = 0;
        break;
    case ALLEGRO_EVENT_DISPLAY_RESIZE: {
        al_acknowledge_resize(d);
        float nw = (float)al_get_display_width(d), nh = (float)al_get_display_height(d);
        if ((win->state & ORV_GUI_WIN_MINIMISED) && (win->native_flags & ORV_GUI_NATIVE_FRAMELESS)) {
            if (nw > 0)
                win->w = nw;
            break;
        }
        if (nw <= 0 || nh <= 0)
            break;
        if ((win->native_flags & 2) && win->w > 0 && win->h > 0) {
            list_foreach(n, win->widgets)
            {
                ORV_GUI_WIDGET *wg = (ORV_GUI_WIDGET *)n->ptr;
                wg->x = wg->norm[0] * nw, wg->y = wg->norm[1] * nh;
                wg->w = wg->norm[2] * nw, wg->h = wg->norm[3] * nh;
            }
        }
        win->w = win->native_w = nw;
        win->h = win->native_h = nh;
        break;
    }
    default: break;
    }
}

/* Step 5: losing the display ends every drag on it and forgets held keys. */
static void switch_out(ORV_GUI_CTX *ctx)
{
    ctx->key_mods = 0;
    ctx->mouse_down = ctx->mouse_down_prev = 0;
    list_foreach(n, ctx->windows)
    {
        ORV_GUI_WINDOW *win = (ORV_GUI_WINDOW *)n->ptr;
        if (!on_display(win, ctx))
            continue;
        win->state &= ~(ORV_GUI_WIN_MOVING | ORV_GUI_WIN_RESIZING | ORV_GUI_WIN_VDRAG | ORV_GUI_WIN_HDRAG |
                        ORV_GUI_WIN_VHOVER | ORV_GUI_WIN_HHOVER);
        win->native_dragging = 0;
        win->tb_hover = 0;
    }
    ctx->vscroll_drag = ctx->hscroll_drag = 0;
    ctx->drawing_display = NULL;
}

/* Over a divider the pointer shows which way it moves; elsewhere the shape asked for. */
static void apply_cursor(ORV_GUI_CTX *ctx, float x, float y)
{
    int id = orv_gui_splitpane_at(ctx, x, y), want = ctx->want_cursor_id;
    ALLEGRO_MOUSE_CURSOR *custom = ctx->want_cursor_custom;
    if (id >= 0) {
        ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
        const ORV_GUI_SPLITPANE_DATA *sd = wg ? (const ORV_GUI_SPLITPANE_DATA *)wg->kind_data : NULL;
        want = sd && sd->vertical ? ALLEGRO_SYSTEM_MOUSE_CURSOR_RESIZE_N : ALLEGRO_SYSTEM_MOUSE_CURSOR_RESIZE_E;
        custom = NULL;
    } else if (_views_cursor(ctx, x, y)) {
        want = ALLEGRO_SYSTEM_MOUSE_CURSOR_RESIZE_E;
        custom = NULL;
    }
    if (custom == ctx->cursor_custom && (custom || want == ctx->cursor_id))
        return;
    ALLEGRO_DISPLAY *d = ctx->input_display ? ctx->input_display : ctx->display;
    if (d && custom)
        al_set_mouse_cursor(d, custom);
    else if (d)
        al_set_system_mouse_cursor(d, (ALLEGRO_SYSTEM_MOUSE_CURSOR)want);
    ctx->cursor_custom = custom;
    ctx->cursor_id = want;
}

/* Step 6 without a button held: the over-window flag and the tooltip candidate. */
static void track_hover_motion(ORV_GUI_CTX *ctx, const ALLEGRO_EVENT *ev)
{
    float x = (float)ctx->mouse_x, y = (float)ctx->mouse_y;
    if (front_window_at(ctx, x, y, 0)) {
        ctx->dirty = 1;
        ctx->tooltip_rearm = 1;
    } else if (ctx->tooltip_rearm || ev->mouse.dz) {
        ctx->dirty = 1;
        ctx->tooltip_rearm = 0;
    }
    apply_cursor(ctx, x, y);
    if (ctx->style.tooltip_delay <= 0) {
        ctx->tooltip_id = -1;
        return;
    }
    int cand = -1;
    list_foreach(n, ctx->windows)
    {
        ORV_GUI_WINDOW *win = (ORV_GUI_WINDOW *)n->ptr;
        if (!(win->state & ORV_GUI_WIN_OPEN) || (win->state & ORV_GUI_WIN_MINIMISED) || !on_display(win, ctx))
            continue;
        list_foreach(w, win->widgets)
        {
            ORV_GUI_WIDGET *wg = (ORV_GUI_WIDGET *)w->ptr;
            if (wg->visible && widget_hit(win, wg, x, y) &&
                ((wg->tooltip && wg->tooltip[0]) || _widget_cut_text(ctx, wg, x, y)))
                cand = wg->id;
        }
    }
    if (fabsf(x - (float)ctx->tooltip_x) > 2 || fabsf(y - (float)ctx->tooltip_y) > 2 || cand != ctx->tooltip_id) {
        double now = al_get_time();
        ctx->tooltip_id = cand;
        ctx->tooltip_time = now;
        ctx->tooltip_x = ctx->mouse_x, ctx->tooltip_y = ctx->mouse_y;
        if (cand >= 0 && now + ctx->style.tooltip_delay + 0.05 > ctx->anim_until)
            ctx->anim_until = now + ctx->style.tooltip_delay + 0.05;
    }
}

/* Step 7: button state. */
static void track_buttons(ORV_GUI_CTX *ctx, const ALLEGRO_EVENT *ev)
{
    ctx->tooltip_id = ev->type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN ? -1 : ctx->tooltip_id;
    unsigned b = ev->mouse.button;
    if (b == 1) {
        ctx->mouse_down_prev = ctx->mouse_down;
        ctx->mouse_down = ev->type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN;
    }
    if (b == 3 && ev->type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN)
        _textarea_middle_paste(ctx);
    if (b == 1 || b == 2)
        ctx->mouse_x = ev->mouse.x, ctx->mouse_y = ev->mouse.y;
    if (b == 1 && ev->type == ALLEGRO_EVENT_MOUSE_BUTTON_UP && ctx->capture_id >= 0) {
        ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, ctx->capture_id);
        if (wg)
            wg->state &= ~ORV_GUI_STATE_DRAG;
        if (wg && wg->kind == ORV_GUI_KIND_LISTBOX && wg->kind_data)
            ((ORV_GUI_LISTBOX_DATA *)wg->kind_data)->h_dragging = 0;
        if (wg)
            _views_release(wg);
        ctx->capture_id = -1;
    }
}

/* Step 9: the pointer in canvas units. */
static PTR pointer_of(ORV_GUI_CTX *ctx, const ALLEGRO_EVENT *ev)
{
    PTR p = {(float)ctx->mouse_x, (float)ctx->mouse_y, 0, 0, 0, 0};
    if (!ctx->drawing_display) {
        if (ctx->virtual_w > 0 && ctx->virtual_h > 0 && ctx->canvas_scale > 0) {
            p.x = (p.x - ctx->canvas_off_x) / ctx->canvas_scale;
            p.y = (p.y - ctx->canvas_off_y) / ctx->canvas_scale;
        }
        p.x += ctx->scroll_x, p.y += ctx->scroll_y;
    }
    p.press = ev->type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN && ctx->mouse_down && !ctx->mouse_down_prev;
    p.release = ev->type == ALLEGRO_EVENT_MOUSE_BUTTON_UP && !ctx->mouse_down && ctx->mouse_down_prev;
    p.right_press = ev->type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN && ev->mouse.button == 2;
    p.motion = ev->type == ALLEGRO_EVENT_MOUSE_AXES;
    return p;
}

/* Buttons of one window in reading order: rows first (tops closer than half
   the smaller height share a row), then x, then id. */
static int reads_before(const ORV_GUI_WIDGET *a, const ORV_GUI_WIDGET *b)
{
    if (fabsf(a->y - b->y) >= fminf(a->h, b->h) / 2)
        return a->y < b->y;
    if (a->x != b->x)
        return a->x < b->x;
    return a->id < b->id;
}

/* Arrow keys move the focus among a window's buttons, wrapping at the ends. */
static void button_arrow(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *cur, int forward)
{
    ORV_GUI_WINDOW *win = _window_holding(ctx, cur);
    if (!win)
        return;
    ORV_GUI_WIDGET *best = NULL, *wrap = NULL;
    list_foreach(n, win->widgets)
    {
        ORV_GUI_WIDGET *wg = (ORV_GUI_WIDGET *)n->ptr;
        if (wg == cur || wg->kind != ORV_GUI_KIND_BUTTON || !wg->visible || !wg->enabled)
            continue;
        int after = reads_before(cur, wg);
        if (after == forward && (!best || reads_before(wg, best) == forward))
            best = wg;
        if (!wrap || reads_before(wg, wrap) == forward)
            wrap = wg;
    }
    if (best || wrap)
        orv_gui_set_focus(ctx, (best ? best : wrap)->id);
}

/* Step 12: Tab moves the focus within a window, wrapping both ways. */
static void tab_focus(ORV_GUI_CTX *ctx, int back)
{
    ORV_GUI_WIDGET *cur = ctx->focused_id >= 0 ? orv_gui_get_widget(ctx, ctx->focused_id) : NULL;
    ORV_GUI_WINDOW *win = cur ? _window_holding(ctx, cur) : NULL;
    if (!win) {
        for (LIST_NODE *n = ctx->windows->end; n && !win; n = n->prev) {
            ORV_GUI_WINDOW *w = (ORV_GUI_WINDOW *)n->ptr;
            if ((w->state & ORV_GUI_WIN_OPEN) && !(w->state & ORV_GUI_WIN_MINIMISED) && on_display(w, ctx))
                win = w;
        }
    }
    if (!win)
        return;
    ORV_GUI_WIDGET *first = NULL, *last = NULL, *prev = NULL, *next = NULL;
    int seen = 0, count = 0;
    list_foreach(n, win->widgets)
    {
        ORV_GUI_WIDGET *wg = (ORV_GUI_WIDGET *)n->ptr;
        if (!wg->visible || !wg->enabled || !focusable(wg->kind) || count >= 512)
            continue;
        count++;
        if (!first)
            first = wg;
        if (wg == cur)
            seen = 1, prev = last;
        else if (seen && !next)
            next = wg;
        last = wg;
    }
    if (!first)
        return;
    ORV_GUI_WIDGET *to = back ? (seen && prev ? prev : last) : (seen && next ? next : first);
    orv_gui_set_focus(ctx, to->id);
}

static int is_activation(int k)
{
    return k == ALLEGRO_KEY_ENTER || k == ALLEGRO_KEY_SPACE || k == ALLEGRO_KEY_PAD_ENTER;
}

static int is_arrow(int k)
{
    return k >= ALLEGRO_KEY_LEFT && k <= ALLEGRO_KEY_DOWN;
}

/* Step 12: key-char events. */
static int key_char(ORV_GUI_CTX *ctx, const ALLEGRO_EVENT *ev)
{
    ORV_GUI_WIDGET *ta = ctx->focused_id >= 0 ? orv_gui_get_widget(ctx, ctx->focused_id) : NULL;
    ta = ta && ta->kind == ORV_GUI_KIND_TEXTAREA && ta->kind_data && (ta->state & ORV_GUI_STATE_FOCUS) &&
                 ta->visible && ta->enabled
             ? ta
             : NULL;
    // Tab belongs to a text area with Ctrl held or its suggestions open.
    if (ta && ev->keyboard.keycode == ALLEGRO_KEY_TAB &&
        ((ctx->key_mods & (MOD_LCTRL | MOD_RCTRL)) || ((ORV_GUI_TEXTAREA_DATA *)ta->kind_data)->suggest_open))
        return _textarea_key_event(ctx, ta, &ev->keyboard);
    int k = ev->keyboard.keycode;
    if (_combobox_overlay_key(ctx, k) || _dropmenu_overlay_key(ctx, k))
        return 1;
    if (k == ALLEGRO_KEY_TAB) {
        tab_focus(ctx, (ctx->key_mods & (MOD_LSHIFT | MOD_RSHIFT)) != 0);
        return 1;
    }
    if (ta)
        return _textarea_key_event(ctx, ta, &ev->keyboard);
    ORV_GUI_WIDGET *wg = ctx->focused_id >= 0 ? orv_gui_get_widget(ctx, ctx->focused_id) : NULL;
    if (!wg || !(wg->state & ORV_GUI_STATE_FOCUS) || !wg->visible || !wg->enabled)
        return 0;
    switch (wg->kind) {
    case ORV_GUI_KIND_BUTTON:
        if (is_activation(k)) {
            // A held key repeats: one press must fire once.
            if (!ev->keyboard.repeat)
                _button_fire_key(ctx, wg);
            return 1;
        }
        if (is_arrow(k)) {
            button_arrow(ctx, wg, k == ALLEGRO_KEY_RIGHT || k == ALLEGRO_KEY_DOWN);
            return 1;
        }
        return 0;
    case ORV_GUI_KIND_CHECKBOX:
        if (k == ALLEGRO_KEY_ENTER || k == ALLEGRO_KEY_SPACE) {
            _checkbox_toggle(ctx, wg);
            return 1;
        }
        return 0;
    case ORV_GUI_KIND_SLIDER: return _slider_key(wg, k);
    case ORV_GUI_KIND_SCROLLBAR: return _scrollbar_key(wg, k);
    case ORV_GUI_KIND_LISTBOX: return _listbox_key(wg, font_of(ctx, wg), &ctx->style, k);
    case ORV_GUI_KIND_RADIOLIST: return _radiolist_key(ctx, wg, k);
    case ORV_GUI_KIND_COMBOBOX: return _combobox_key(ctx, wg, k);
    case ORV_GUI_KIND_MARKDOWNVIEW: return _markdownview_key(ctx, wg, &ev->keyboard);
    default: return _views_key(ctx, wg, &ev->keyboard);
    }
}

static int shortcut_fits(const ORV_GUI_BUTTON_DATA *bd, int key, int mods, int bound)
{
    if (!bd || bd->key_code == 0 || bd->key_code != key || (bd->key_focus_only != 0) != bound)
        return 0;
    if (bd->key_mods && bd->key_mods != (mods & ORV_GUI_SHORTCUT_MODS))
        return 0;
    return 1;
}

static int focus_allows(ORV_GUI_CTX *ctx, const ORV_GUI_WIDGET *wg, const ORV_GUI_BUTTON_DATA *bd)
{
    int f = ctx->focused_id;
    if (f < 0)
        return 0;
    if (f == wg->id)
        return 1;
    for (int i = 0; i < 8 && bd->focus_ids[i] >= 0; i++)
        if (bd->focus_ids[i] == f)
            return 1;
    return 0;
}

/* One pass of key bindings over the display's open windows, front first. */
static int fire_shortcut(ORV_GUI_CTX *ctx, int key, int bound)
{
    int mods = orv_gui_get_key_modifiers(ctx);
    for (LIST_NODE *n = ctx->windows->end; n; n = n->prev) {
        ORV_GUI_WINDOW *win = (ORV_GUI_WINDOW *)n->ptr;
        if (!(win->state & ORV_GUI_WIN_OPEN) || !on_display(win, ctx))
            continue;
        list_foreach(w, win->widgets)
        {
            ORV_GUI_WIDGET *wg = (ORV_GUI_WIDGET *)w->ptr;
            ORV_GUI_BUTTON_DATA *bd = (ORV_GUI_BUTTON_DATA *)wg->kind_data;
            if (wg->kind != ORV_GUI_KIND_BUTTON || !wg->visible || !wg->enabled ||
                !shortcut_fits(bd, key, mods, bound))
                continue;
            if (bound && !focus_allows(ctx, wg, bd))
                continue;
            _button_fire_key(ctx, wg);
            return 1;
        }
    }
    return 0;
}

/* Step 13: key-down events run the key bindings. */
static int key_down(ORV_GUI_CTX *ctx, const ALLEGRO_EVENT *ev)
{
    int k = ev->keyboard.keycode;
    if ((ctx->key_mods & (MOD_LCTRL | MOD_RCTRL)) && k == ALLEGRO_KEY_C && _label_copy_selection(ctx))
        return 1;
    if ((ctx->key_mods & (MOD_LCTRL | MOD_RCTRL)) && _syntaxview_copy_keys(ctx, k))
        return 1;
    if (fire_shortcut(ctx, k, 1))
        return 1;
    ORV_GUI_WIDGET *wg = ctx->focused_id >= 0 ? orv_gui_get_widget(ctx, ctx->focused_id) : NULL;
    if (wg && (wg->state & ORV_GUI_STATE_FOCUS) && focusable(wg->kind)) {
        // A single-line text area lets Enter reach the free shortcuts.
        int single = wg->kind == ORV_GUI_KIND_TEXTAREA && wg->kind_data &&
                     !((ORV_GUI_TEXTAREA_DATA *)wg->kind_data)->multiline;
        if (single && k == ALLEGRO_KEY_ENTER)
            return fire_shortcut(ctx, k, 0);
        if (wg->kind != ORV_GUI_KIND_BUTTON || is_activation(k) || is_arrow(k))
            return 0; // the focused widget takes the key as it comes
    }
    return fire_shortcut(ctx, k, 0);
}

/* The thumb rule: the offset that puts the thumb's centre under the pointer. */
static float thumb_offset(float p, float start, float track, float view, float content, float min_thumb)
{
    float thumb = fmaxf(min_thumb, track * fminf(1.0f, content > 0 ? view / content : 1.0f));
    float room = track - thumb, range = content - view;
    if (room <= 0 || range <= 0)
        return 0;
    float t = fminf(1.0f, fmaxf(0.0f, (p - start - thumb / 2) / room));
    return t * range;
}

/* Geometry of a scrollable window's content bars and grip cut. */
typedef struct BARS {
    int v, h;
    float vis_w, vis_h, S, T;
} BARS;

static BARS window_bars(ORV_GUI_CTX *ctx, ORV_GUI_WINDOW *win)
{
    BARS b = {0, 0, win->w, win->h - _window_title_h(win), ctx->style.scrollbar_size, _window_title_h(win)};
    if ((win->flags & ORV_GUI_WF_SCROLLABLE) && !(win->state & ORV_GUI_WIN_MINIMISED)) {
        ALLEGRO_FONT *font = win->font ? win->font : ctx->default_font;
        _window_update_content_size(win, font);
        _window_content_bars(win, b.S, win->h - b.T, &b.v, &b.h, &b.vis_w, &b.vis_h);
    }
    return b;
}

static void window_thumb_drag(ORV_GUI_CTX *ctx, ORV_GUI_WINDOW *win, const PTR *p)
{
    BARS b = window_bars(ctx, win);
    float cut = (win->flags & ORV_GUI_WF_RESIZABLE) && b.v != b.h ? b.S : 0;
    float M = ctx->style.scrollbar_thumb_min;
    if (win->state & ORV_GUI_WIN_VDRAG)
        win->scroll_y = thumb_offset(p->y, win->y + b.T, b.vis_h - cut, b.vis_h, win->content_h, M);
    if (win->state & ORV_GUI_WIN_HDRAG)
        win->scroll_x = thumb_offset(p->x, win->x, b.vis_w - cut, b.vis_w, win->content_w, M);
}

/* Step 10: the canvas's own scrollbars; 1 when they took the event. */
static int canvas_scrollbars(ORV_GUI_CTX *ctx, const PTR *p)
{
    if (ctx->drawing_display)
        return 0;
    if (p->press)
        _canvas_content_extent(ctx);
    ORV_GUI_CANVAS_BARS b;
    if (!_canvas_bars(ctx, &b))
        return 0;
    // The bars stay put while the canvas scrolls under them.
    float x = p->x - ctx->scroll_x, y = p->y - ctx->scroll_y;
    if (p->press && !ctx->vscroll_drag && !ctx->hscroll_drag) {
        if (b.v && rect_hit(b.vis_w, 0, b.size, b.vis_h, x, y))
            ctx->vscroll_drag = 1;
        else if (b.h && rect_hit(0, b.ch - b.size, b.vis_w, b.size, x, y))
            ctx->hscroll_drag = 1;
    }
    if (!ctx->vscroll_drag && !ctx->hscroll_drag)
        return 0;
    float M = ctx->style.global_scrollbar_thumb_min;
    if (ctx->mouse_down && (p->motion || p->press)) {
        if (ctx->vscroll_drag)
            ctx->scroll_y = thumb_offset(y, 0, b.vis_h, b.vis_h, ctx->content_h, M);
        if (ctx->hscroll_drag)
            ctx->scroll_x = thumb_offset(x, 0, b.vis_w, b.vis_w, ctx->content_w, M);
    }
    if (p->release)
        ctx->vscroll_drag = ctx->hscroll_drag = 0;
    ctx->dirty = 1;
    return 1;
}

static void capture_geometry(ORV_GUI_CTX *ctx, ORV_GUI_WINDOW *win)
{
    if (ctx->resize_mode == 1)
        _orv_gui_window_capture_normalized(win, ctx->display_w, ctx->display_h, ctx->ref_display_w,
                                           ctx->ref_display_h);
}

static void start_move(ORV_GUI_WINDOW *win, const PTR *p)
{
    if ((win->flags & ORV_GUI_WF_NOT_MOVABLE) || (win->state & ORV_GUI_WIN_MAXIMISED))
        return;
    win->state |= ORV_GUI_WIN_MOVING;
    win->drag_dx = p->x - win->x;
    win->drag_dy = p->y - win->y;
    if (win->native_display)
        _native_drag_begin(win);
}

/* Step 15: moves, resizes and thumb drags already running. */
static void continue_window_ops(ORV_GUI_CTX *ctx, const PTR *p)
{
    list_foreach(n, ctx->windows)
    {
        ORV_GUI_WINDOW *win = (ORV_GUI_WINDOW *)n->ptr;
        if (!on_display(win, ctx))
            continue;
        if (win->state & ORV_GUI_WIN_MOVING) {
            if (ctx->mouse_down && !(win->flags & ORV_GUI_WF_NOT_MOVABLE)) {
                // A frameless window moves its display over the desktop instead.
                if (win->native_display && (win->native_flags & ORV_GUI_NATIVE_FRAMELESS)) {
                    _native_drag_move(win, p->x, p->y);
                } else {
                    win->x = p->x - win->drag_dx;
                    win->y = p->y - win->drag_dy;
                }
            }
            if (p->release) {
                win->state &= ~ORV_GUI_WIN_MOVING;
                win->native_dragging = 0;
                if (win->native_display)
                    al_get_window_position(win->native_display, &win->native_x, &win->native_y);
                capture_geometry(ctx, win);
            }
        }
        if (win->state & ORV_GUI_WIN_RESIZING) {
            if (ctx->mouse_down) {
                win->w = fmaxf(win->min_w, p->x - win->x + win->drag_dx);
                win->h = fmaxf(win->min_h, p->y - win->y + win->drag_dy);
                if (win->native_display && (lroundf(win->w) != al_get_display_width(win->native_display) ||
                                            lroundf(win->h) != al_get_display_height(win->native_display)))
                    al_resize_display(win->native_display, (int)lroundf(win->w), (int)lroundf(win->h));
            }
            if (p->release) {
                win->state &= ~ORV_GUI_WIN_RESIZING;
                capture_geometry(ctx, win);
            }
        }
        if (win->state & (ORV_GUI_WIN_VDRAG | ORV_GUI_WIN_HDRAG)) {
            if (ctx->mouse_down)
                window_thumb_drag(ctx, win, p);
            if (p->release)
                win->state &= ~(ORV_GUI_WIN_VDRAG | ORV_GUI_WIN_HDRAG);
        }
    }
}

/* Step 15: pressed widgets follow the pointer and get their release. */
static void pressed_widgets(ORV_GUI_CTX *ctx, const PTR *p)
{
    int clicked = 0, toggled = 0;
    /* The click and the toggle act after the walk: what they do may add,
       raise or remove windows, which would pull the lists from under it. */
    void (*click)(int, void *) = NULL;
    void *click_user = NULL;
    int click_id = -1, toggle_id = -1;
    list_foreach(n, ctx->windows)
    {
        ORV_GUI_WINDOW *win = (ORV_GUI_WINDOW *)n->ptr;
        if (!on_display(win, ctx))
            continue;
        list_foreach(w, win->widgets)
        {
            ORV_GUI_WIDGET *wg = (ORV_GUI_WIDGET *)w->ptr;
            if (!(wg->state & ORV_GUI_STATE_ACTIVE))
                continue;
            if (p->motion && ctx->mouse_down) {
                float x, y;
                widget_origin(win, wg, &x, &y);
                if (wg->kind == ORV_GUI_KIND_SLIDER)
                    _slider_update_from_mouse(wg, &ctx->style, p->x, p->y, x, y);
                else if (wg->kind == ORV_GUI_KIND_SCROLLBAR)
                    _scrollbar_update_from_mouse(wg, p->x, p->y, x, y, ctx->style.scrollbar_thumb_min);
                else if (wg->kind == ORV_GUI_KIND_LABEL)
                    _label_drag(ctx, win, wg, p->x, p->y);
                else if (wg->kind == ORV_GUI_KIND_TEXTAREA && wg->kind_data)
                    _textarea_drag(ctx, wg, x, y, p->x, p->y);
                else if (wg->kind == ORV_GUI_KIND_MARKDOWNVIEW)
                    _markdownview_drag(ctx, wg, x, y, p->x, p->y);
                else
                    _views_pressed_drag(ctx, wg, p->x, p->y, x, y);
                custom_mouse(ctx, wg, win, 4, 1, 0, p->x, p->y);
                continue;
            }
            if (!p->release)
                continue;
            int inside = widget_hit(win, wg, p->x, p->y) && wg->visible && wg->enabled;
            wg->state &= ~ORV_GUI_STATE_ACTIVE;
            _label_release(wg);
            _markdownview_release(wg);
            _views_release(wg);
            if (wg->kind == ORV_GUI_KIND_BUTTON && inside && wg->kind_data) {
                ORV_GUI_BUTTON_DATA *bd = (ORV_GUI_BUTTON_DATA *)wg->kind_data;
                if (bd->toggle_mode)
                    bd->toggled = !bd->toggled;
                if (bd->on_click && !clicked++) {
                    click = bd->on_click;
                    click_user = bd->on_click_user;
                    click_id = wg->id;
                }
            } else if (wg->kind == ORV_GUI_KIND_CHECKBOX && inside && !toggled++) {
                toggle_id = wg->id;
            } else {
                custom_mouse(ctx, wg, win, 2, 1, 0, p->x, p->y);
            }
        }
    }
    if (click)
        click(click_id, click_user);
    if (toggle_id >= 0) {
        ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, toggle_id);
        if (wg && wg->kind == ORV_GUI_KIND_CHECKBOX)
            _checkbox_toggle(ctx, wg);
    }
    if (p->release)
        _orvgui_publish_primary_selection(ctx);
}

static void reset_hover(ORV_GUI_CTX *ctx)
{
    list_foreach(n, ctx->windows)
    {
        ORV_GUI_WINDOW *win = (ORV_GUI_WINDOW *)n->ptr;
        if (!on_display(win, ctx))
            continue;
        win->tb_hover = 0;
        win->state &= ~(ORV_GUI_WIN_VHOVER | ORV_GUI_WIN_HHOVER);
        list_foreach(w, win->widgets)
        {
            ORV_GUI_WIDGET *wg = (ORV_GUI_WIDGET *)w->ptr;
            wg->state &= ~ORV_GUI_STATE_HOVER;
            if (wg->kind == ORV_GUI_KIND_LISTBOX && wg->kind_data)
                ((ORV_GUI_LISTBOX_DATA *)wg->kind_data)->hover = -1;
            if (wg->id != ctx->capture_id)
                wg->vscroll.hovered = wg->hscroll.hovered = 0;
        }
    }
}

static int window_op_running(ORV_GUI_CTX *ctx)
{
    const int ops = ORV_GUI_WIN_MOVING | ORV_GUI_WIN_RESIZING | ORV_GUI_WIN_VDRAG | ORV_GUI_WIN_HDRAG;
    list_foreach(n, ctx->windows)
    {
        ORV_GUI_WINDOW *win = (ORV_GUI_WINDOW *)n->ptr;
        if (on_display(win, ctx) && (win->state & ops))
            return 1;
    }
    return 0;
}

/* Step 14.5 and 14.6: content scrollbars and the resize grip; 1 when the pointer is on one. */
static int window_frame_parts(ORV_GUI_CTX *ctx, ORV_GUI_WINDOW *win, const PTR *p)
{
    if (win->state & ORV_GUI_WIN_MINIMISED)
        return 0;
    BARS b = window_bars(ctx, win);
    float right = win->x + win->w, bottom = win->y + win->h;
    int resizable = (win->flags & ORV_GUI_WF_RESIZABLE) && !(win->state & ORV_GUI_WIN_MAXIMISED);
    float g = b.v && b.h ? b.S : 2 + ctx->style.grip_size;
    if (resizable && p->x >= right - g && p->x <= right && p->y >= bottom - g && p->y <= bottom) {
        if (p->press) {
            win->state |= ORV_GUI_WIN_RESIZING;
            win->drag_dx = win->w - (p->x - win->x);
            win->drag_dy = win->h - (p->y - win->y);
        }
        return 1;
    }
    if (b.v && rect_hit(right - b.S, win->y + b.T, b.S, b.vis_h, p->x, p->y)) {
        win->state |= p->press ? ORV_GUI_WIN_VHOVER | ORV_GUI_WIN_VDRAG : ORV_GUI_WIN_VHOVER;
        if (p->press)
            window_thumb_drag(ctx, win, p);
        return 1;
    }
    if (b.h && rect_hit(win->x, bottom - b.S, b.vis_w, b.S, p->x, p->y)) {
        win->state |= p->press ? ORV_GUI_WIN_HHOVER | ORV_GUI_WIN_HDRAG : ORV_GUI_WIN_HHOVER;
        if (p->press)
            window_thumb_drag(ctx, win, p);
        return 1;
    }
    return 0;
}

static void title_button_acts(ORV_GUI_CTX *ctx, ORV_GUI_WINDOW *win, int button)
{
    if (button == 1) {
        if (win->on_minimize)
            win->on_minimize(win->id, win->on_minimize_user);
        else {
            win->state ^= ORV_GUI_WIN_MINIMISED;
            if (win->native_display)
                _native_apply_minimised(win);
        }
    } else if (button == 2) {
        if (win->on_maximize)
            win->on_maximize(win->id, win->on_maximize_user);
        else
            orv_gui_maximize_window(ctx, win->id);
    } else if (button == 3) {
        if (win->on_close)
            win->on_close(win->id, win->on_close_user);
        else
            orv_gui_close_window(ctx, win->id);
        if (win->native_display && !(win->state & ORV_GUI_WIN_OPEN))
            win->native_hidden = 1;
    }
}

/* Step 14.7: title buttons and the start of a move; 1 when the pointer is on the bar. */
static int title_bar(ORV_GUI_CTX *ctx, ORV_GUI_WINDOW *win, const PTR *p)
{
    float T = _window_title_h(win);
    if (T <= 0 || p->y < win->y || p->y >= win->y + T)
        return 0;
    static const int order[3] = {3, 2, 1};
    for (int i = 0; i < 3; i++) {
        float x, y, w, h;
        if (_tb_button_rect(win, &ctx->style, order[i], &x, &y, &w, &h) && rect_hit(x, y, w, h, p->x, p->y)) {
            win->tb_hover = order[i];
            break;
        }
    }
    if (p->press) {
        win->tb_pressed = win->tb_hover;
        if (!win->tb_hover)
            start_move(win, p);
    }
    return 1;
}

/* Step 14.8: the widget under the pointer. */
static void widget_under(ORV_GUI_CTX *ctx, ORV_GUI_WINDOW *win, const PTR *p)
{
    ORV_GUI_WIDGET *hit = NULL;
    if (!(win->state & ORV_GUI_WIN_MINIMISED))
        for (LIST_NODE *n = win->widgets->end; n && !hit; n = n->prev) {
            ORV_GUI_WIDGET *wg = (ORV_GUI_WIDGET *)n->ptr;
            if (wg->visible && wg->enabled && widget_hit(win, wg, p->x, p->y))
                hit = wg;
        }
    if (!hit) {
        if (p->press && _window_title_h(win) <= 0)
            start_move(win, p);
        return;
    }
    hit->state |= ORV_GUI_STATE_HOVER;
    if (hit->kind == ORV_GUI_KIND_LISTBOX) {
        float x, y;
        widget_origin(win, hit, &x, &y);
        _listbox_hover(hit, p->y, y);
    }
    if (hit->id != ctx->capture_id) {
        hit->vscroll.hovered = rect_hit(hit->vscroll.x, hit->vscroll.y, hit->vscroll.w, hit->vscroll.h, p->x, p->y);
        hit->hscroll.hovered = rect_hit(hit->hscroll.x, hit->hscroll.y, hit->hscroll.w, hit->hscroll.h, p->x, p->y);
    }
    if (p->press) {
        hit->state |= ORV_GUI_STATE_ACTIVE;
        if (focusable(hit->kind) && hit->kind != ORV_GUI_KIND_BUTTON) {
            hit->state |= ORV_GUI_STATE_FOCUS;
            ctx->focused_id = hit->id;
        }
        float x, y;
        widget_origin(win, hit, &x, &y);
        if (hit->kind == ORV_GUI_KIND_SLIDER)
            _slider_update_from_mouse(hit, &ctx->style, p->x, p->y, x, y);
        else if (hit->kind == ORV_GUI_KIND_SCROLLBAR)
            _scrollbar_update_from_mouse(hit, p->x, p->y, x, y, ctx->style.scrollbar_thumb_min);
        else if (hit->kind == ORV_GUI_KIND_SPLITPANE)
            ctx->capture_id = hit->id;
        else if (hit->kind == ORV_GUI_KIND_LISTBOX && _listbox_press(hit, font_of(ctx, hit), &ctx->style, p->x, p->y, x, y))
            ctx->capture_id = hit->id;
        else if (hit->kind == ORV_GUI_KIND_RADIOLIST && _radiolist_press(ctx, hit, p->x, p->y, x, y))
            ctx->capture_id = hit->id;
        else if (hit->kind == ORV_GUI_KIND_COMBOBOX)
            _combobox_press(ctx, hit);
        else if (hit->kind == ORV_GUI_KIND_DROPMENU)
            _dropmenu_press(ctx, hit);
        else if (hit->kind == ORV_GUI_KIND_MARKDOWNVIEW && _markdownview_press(ctx, hit, x, y, p->x, p->y))
            ctx->capture_id = hit->id;
        else if (_views_press(ctx, hit, p->x, p->y, x, y))
            ctx->capture_id = hit->id;
        custom_mouse(ctx, hit, win, 1, 1, 0, p->x, p->y);
        int moves = hit->kind == ORV_GUI_KIND_IMAGE;
        if (hit->kind == ORV_GUI_KIND_LABEL)
            moves = !_label_press(ctx, win, hit, p->x, p->y);
        else if (hit->kind == ORV_GUI_KIND_TEXTAREA && hit->kind_data)
            _textarea_press(ctx, hit, x, y, p->x, p->y);
        if (moves && _window_title_h(win) <= 0)
            start_move(win, p);
    } else if (p->right_press) {
        float x, y;
        widget_origin(win, hit, &x, &y);
        _views_right_press(ctx, hit, p->x, p->y, x, y);
        custom_mouse(ctx, hit, win, 1, 2, 0, p->x, p->y);
    } else if (p->motion && !ctx->mouse_down) {
        custom_mouse(ctx, hit, win, 3, 0, 0, p->x, p->y);
    }
}

/* Step 14: pointer events on the windows of the display; 1 when a window took it. */
static int pointer_on_windows(ORV_GUI_CTX *ctx, const PTR *p)
{
    reset_hover(ctx);
    int took = 0;
    if (!window_op_running(ctx)) {
        ORV_GUI_WINDOW *win = front_window_at(ctx, p->x, p->y, 0);
        if (p->press)
            drop_focus(ctx);
        if (win) {
            took = 1;
            if (p->press)
                orv_gui_raise_window(ctx, win->id);
            if (!window_frame_parts(ctx, win, p) && !title_bar(ctx, win, p))
                widget_under(ctx, win, p);
        }
        // A title button acts on release only while the pointer is still on it.
        list_foreach(n, ctx->windows)
        {
            ORV_GUI_WINDOW *w = (ORV_GUI_WINDOW *)n->ptr;
            if (!p->release || !on_display(w, ctx) || !w->tb_pressed)
                continue;
            int b = w->tb_pressed;
            w->tb_pressed = 0;
            if (w == win && w->tb_hover == b)
                title_button_acts(ctx, w, b);
        }
    } else {
        took = 1;
    }
    continue_window_ops(ctx, p);
    pressed_widgets(ctx, p);
    return took;
}

/* Step 16: the wheel. */
static int wheel(ORV_GUI_CTX *ctx, const PTR *p, int dz, int dw)
{
    if (_combobox_overlay_wheel(ctx, dz) || _dropmenu_overlay_wheel(ctx, dz))
        return 1;
    ORV_GUI_WINDOW *win = front_window_at(ctx, p->x, p->y, 1);
    if (win) {
        list_foreach(n, win->widgets)
        {
            ORV_GUI_WIDGET *wg = (ORV_GUI_WIDGET *)n->ptr;
            if (!wg->visible || !wg->enabled || !widget_hit(win, wg, p->x, p->y))
                continue;
            if (wg->kind == ORV_GUI_KIND_SLIDER && _slider_step(wg, dz))
                return 1;
            if (wg->kind == ORV_GUI_KIND_SCROLLBAR && _scrollbar_wheel(wg, dz))
                return 1;
            if (wg->kind == ORV_GUI_KIND_LABEL && _label_wheel(ctx, wg, dz))
                return 1;
            if (wg->kind == ORV_GUI_KIND_TEXTAREA && wg->kind_data && _textarea_wheel(ctx, wg, dz))
                return 1;
            if (wg->kind == ORV_GUI_KIND_LISTBOX && _listbox_wheel(wg, font_of(ctx, wg), &ctx->style, dz, dw))
                return 1;
            if (wg->kind == ORV_GUI_KIND_RADIOLIST && _radiolist_wheel(ctx, wg, dz))
                return 1;
            if (wg->kind == ORV_GUI_KIND_MARKDOWNVIEW && _markdownview_wheel(ctx, wg, dz))
                return 1;
            if (_views_wheel(ctx, wg, dz, dw))
                return 1;
            if (custom_mouse(ctx, wg, win, 5, 0, dz, p->x, p->y))
                return 1;
        }
        ORV_GUI_WIDGET *bar = win->wheel_scrollbar >= 0 ? orv_gui_get_widget(ctx, win->wheel_scrollbar) : NULL;
        if (bar && bar->kind == ORV_GUI_KIND_SCROLLBAR && bar->visible && bar->enabled && _scrollbar_wheel(bar, dz))
            return 1;
        if (win->flags & ORV_GUI_WF_SCROLLABLE) {
            win->scroll_y -= (float)dz * ctx->style.scroll_step;
            return 1;
        }
    }
    int virt = ctx->virtual_w > 0 && ctx->virtual_h > 0;
    float canvas_h = virt ? ctx->virtual_h : ctx->display_h;
    if (canvas_h > 0 && ctx->content_h > canvas_h) {
        ctx->scroll_y -= (float)dz * ctx->style.global_scroll_step;
        return 1;
    }
    return 0;
}

/* Step 17: a second left press on the same widget, soon and near enough. */
static void double_click(ORV_GUI_CTX *ctx, const ALLEGRO_EVENT *ev)
{
    int id = orv_gui_hovered_widget(ctx);
    // The gap between the user's presses, not between their handling: a
    // press handled late behind a slow frame still pairs. Hand-made events
    // carry no time.
    double now = ev->mouse.timestamp > 0 ? ev->mouse.timestamp : al_get_time();
    long dx = ev->mouse.x - ctx->last_click_x, dy = ev->mouse.y - ctx->last_click_y;
    long r = ctx->dbl_click_dist;
    if (id >= 0 && id == ctx->last_click_id && ctx->dbl_click_time > 0 &&
        now - ctx->last_click_time <= ctx->dbl_click_time && dx * dx + dy * dy <= r * r) {
        ctx->dbl_click_id = id;
        ctx->last_click_id = -1;
        ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
        if (wg && wg->kind == ORV_GUI_KIND_MARKDOWNVIEW)
            _markdownview_double_click(ctx, wg);
        // A slider with a default goes back to it.
        ORV_GUI_SLIDER_DATA *sd = wg && wg->kind == ORV_GUI_KIND_SLIDER ? (ORV_GUI_SLIDER_DATA *)wg->kind_data : NULL;
        if (sd && sd->has_default) {
            orv_gui_slider_set_value(ctx, id, sd->default_value);
            wg->state &= ~ORV_GUI_STATE_ACTIVE;
            if (sd->on_change)
                sd->on_change(id, sd->value, sd->on_change_user);
        }
        return;
    }
    ctx->last_click_id = id;
    ctx->last_click_time = now;
    ctx->last_click_x = ev->mouse.x;
    ctx->last_click_y = ev->mouse.y;
}

/* Captured choosers: a radio list's strip, an open list's or panel's strip. */
static void chooser_drag(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, const PTR *p, float y)
{
    if (wg->kind == ORV_GUI_KIND_RADIOLIST)
        _radiolist_drag(ctx, wg, p->y, y);
    else if (wg->kind == ORV_GUI_KIND_COMBOBOX)
        _combobox_drag(ctx, wg, p->y);
    else if (wg->kind == ORV_GUI_KIND_DROPMENU)
        _dropmenu_drag(ctx, wg, p->y);
}

/* Step 11: the open combo list, then the open menu panel, see the pointer first. */
static int overlays(ORV_GUI_CTX *ctx, const PTR *p, int dz)
{
    if (!p->motion && !p->press)
        return 0;
    ORV_GUI_POINTER ptr = {p->x, p->y, p->press, p->motion, dz};
    return _combobox_overlay_pointer(ctx, &ptr) || _dropmenu_overlay_pointer(ctx, &ptr);
}

/* Step 8: a captured widget takes the pointer whatever lies under it. */
static int captured_drag(ORV_GUI_CTX *ctx, const PTR *p, int type)
{
    if (ctx->capture_id < 0 || !ctx->mouse_down || !(p->motion || type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN))
        return 0;
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, ctx->capture_id);
    ORV_GUI_WINDOW *win = wg ? _window_holding(ctx, wg) : NULL;
    if (!win) {
        ctx->capture_id = -1;
        return 0;
    }
    wg->state |= ORV_GUI_STATE_DRAG;
    float x, y;
    widget_origin(win, wg, &x, &y);
    if (wg->kind == ORV_GUI_KIND_SPLITPANE)
        _splitpane_drag(wg, p->x, p->y, x, y);
    else if (wg->kind == ORV_GUI_KIND_TEXTAREA)
        _textarea_drag(ctx, wg, x, y, p->x, p->y);
    else if (wg->kind == ORV_GUI_KIND_LISTBOX)
        _listbox_drag(wg, font_of(ctx, wg), &ctx->style, p->x, p->y, x, y);
    else if (wg->kind == ORV_GUI_KIND_MARKDOWNVIEW)
        _markdownview_thumb_drag(ctx, wg, y, p->y);
    else if (!_views_captured_drag(ctx, wg, p->x, p->y, x, y))
        chooser_drag(ctx, wg, p, y);
    return 1;
}

static int pointer_event(ORV_GUI_CTX *ctx, const ALLEGRO_EVENT *ev)
{
    int t = (int)ev->type;
    if (t == ALLEGRO_EVENT_MOUSE_AXES) {
        ctx->mouse_x = ev->mouse.x, ctx->mouse_y = ev->mouse.y;
        if (ctx->mouse_down)
            ctx->tooltip_id = -1;
        else
            track_hover_motion(ctx, ev);
    } else {
        track_buttons(ctx, ev);
    }
    PTR p = pointer_of(ctx, ev);
    if (captured_drag(ctx, &p, t))
        return 1;
    if (canvas_scrollbars(ctx, &p))
        return 1;
    if (_suggest_pointer(ctx, p.x, p.y, p.press, p.motion, p.motion ? ev->mouse.dz : 0))
        return 1;
    if (overlays(ctx, &p, ev->mouse.dz))
        return 1;
    int took = pointer_on_windows(ctx, &p);
    if (p.motion && ev->mouse.dz && wheel(ctx, &p, ev->mouse.dz, ev->mouse.dw))
        took = 1;
    if (t == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN && ev->mouse.button == 1)
        double_click(ctx, ev);
    return took;
}

int orv_gui_process_event(ORV_GUI_CTX *ctx, ALLEGRO_EVENT ev)
{
    ORV_ASSERT(ctx, 0);
    ORV_ASSERT(ctx->windows, 0);
    ctx->dbl_click_id = -1;
    resolve_display(ctx, &ev);
    track_modifiers(ctx, &ev);
    int t = (int)ev.type;
    if (ctx->drawing_display && t >= ALLEGRO_EVENT_DISPLAY_EXPOSE && t <= 49) {
        if (t != ALLEGRO_EVENT_DISPLAY_SWITCH_OUT) {
            detached_display_event(ctx, &ev);
            return 1;
        }
    }
    if (t == ALLEGRO_EVENT_DISPLAY_SWITCH_OUT) {
        switch_out(ctx);
        return 0;
    }
    // A canvas scrollbar drag holds every event until its release.
    int pointer = t == ALLEGRO_EVENT_MOUSE_AXES || t == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN ||
                  t == ALLEGRO_EVENT_MOUSE_BUTTON_UP;
    if (!pointer && (ctx->vscroll_drag || ctx->hscroll_drag))
        return 1;
    switch (t) {
    case ALLEGRO_EVENT_MOUSE_AXES:
    case ALLEGRO_EVENT_MOUSE_BUTTON_DOWN:
    case ALLEGRO_EVENT_MOUSE_BUTTON_UP: return pointer_event(ctx, &ev);
    case ALLEGRO_EVENT_KEY_CHAR: return key_char(ctx, &ev);
    case ALLEGRO_EVENT_KEY_DOWN: return key_down(ctx, &ev);
    default: return 0;
    }
}

int orv_gui_wants_mouse(ORV_GUI_CTX *ctx)
{
    ORV_ASSERT(ctx, 0);
    ORV_ASSERT(ctx->windows, 0);
    float x = (float)ctx->mouse_x, y = (float)ctx->mouse_y;
    if (ctx->virtual_w > 0 && ctx->virtual_h > 0 && ctx->canvas_scale > 0) {
        x = (x - ctx->canvas_off_x) / ctx->canvas_scale;
        y = (y - ctx->canvas_off_y) / ctx->canvas_scale;
    }
    list_foreach(n, ctx->windows)
    {
        ORV_GUI_WINDOW *win = (ORV_GUI_WINDOW *)n->ptr;
        if (!win->native_display && (win->state & ORV_GUI_WIN_OPEN) && window_hit(win, x, y))
            return 1;
    }
    return 0;
}

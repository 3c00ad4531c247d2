/* The viewer kinds' share of the common widget code: freeing, drawing and
   the per-kind reactions the event processing hands over. */
#include <math.h>
#include <stdlib.h>

#include "orv_gui_views_private.h"

// Passes the common widget code's work on to the data grid, hex view or syntax view, chosen by the
// widget's kind. Most functions here return 0 for other kinds, so the caller can go on with its
// own handling. A press may begin a drag, which later calls carry on and the release ends for the
// grid and the syntax view. Freeing releases the buffers inside a widget's kind data but not the
// kind data block of a hex or syntax view, which is left to the caller. The last two functions
// differ: one searches the windows for a column edge under the pointer, the other turns a pointer
// position into a horizontal scroll.
void _views_free(ORV_GUI_WIDGET *wg)
{
    if (!wg->kind_data)
        return;
    if (wg->kind == ORV_GUI_KIND_DATAGRID)
        _datagrid_free((ORV_GUI_DATAGRID_DATA *)wg->kind_data);
    else if (wg->kind == ORV_GUI_KIND_HEXVIEW)
        free(((ORV_GUI_HEXVIEW_DATA *)wg->kind_data)->data);
    else if (wg->kind == ORV_GUI_KIND_SYNTAXVIEW)
        free(((ORV_GUI_SYNTAXVIEW_DATA *)wg->kind_data)->text);
}

// Returns 1 once a viewer kind was drawn, so 0 tells the caller that the widget is not one of
// these. x and y give the widget's place, passed on unchanged.
int _views_draw(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, ALLEGRO_FONT *font, float x, float y)
{
    switch (wg->kind) {
    case ORV_GUI_KIND_DATAGRID: _draw_datagrid(wg, font, &ctx->style, x, y); return 1;
    case ORV_GUI_KIND_HEXVIEW: _draw_hexview(wg, font, &ctx->style, x, y); return 1;
    case ORV_GUI_KIND_SYNTAXVIEW: _draw_syntaxview(wg, font, &ctx->style, x, y); return 1;
    default: return 0;
    }
}

// The result comes from the view's own press handler, so it can be 0 for a viewer kind as well.
int _views_press(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, float px, float py, float x, float y)
{
    switch (wg->kind) {
    case ORV_GUI_KIND_DATAGRID: return _datagrid_press(ctx, wg, px, py, x, y);
    case ORV_GUI_KIND_HEXVIEW: {
        // Only a view that can be edited takes the focus; neither view is in the Tab order.
        const ORV_GUI_HEXVIEW_DATA *hd = (const ORV_GUI_HEXVIEW_DATA *)wg->kind_data;
        // The focus is set before the press is handled, in both the widget's state and the
        // context; the two must agree.
        if (hd && hd->editable) {
            wg->state |= ORV_GUI_STATE_FOCUS;
            ctx->focused_id = wg->id;
        }
        return _hexview_press(ctx, wg, px, py, x, y);
    }
    case ORV_GUI_KIND_SYNTAXVIEW: return _syntaxview_press(ctx, wg, px, py, x, y);
    default: return 0;
    }
}

void _views_right_press(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, float px, float py, float x, float y)
{
    if (wg->kind == ORV_GUI_KIND_DATAGRID)
        _datagrid_right_press(ctx, wg, px, py, x, y);
}

// The hex view takes only the vertical position, as its drag has no use for the horizontal one.
int _views_captured_drag(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, float px, float py, float x, float y)
{
    switch (wg->kind) {
    case ORV_GUI_KIND_DATAGRID: _datagrid_drag(ctx, wg, px, py, x, y); return 1;
    case ORV_GUI_KIND_HEXVIEW: _hexview_drag(ctx, wg, py, y); return 1;
    case ORV_GUI_KIND_SYNTAXVIEW: _syntaxview_drag(ctx, wg, px, py, x, y); return 1;
    default: return 0;
    }
}

void _views_release(ORV_GUI_WIDGET *wg)
{
    if (wg->kind == ORV_GUI_KIND_DATAGRID)
        _datagrid_release(wg);
    else if (wg->kind == ORV_GUI_KIND_SYNTAXVIEW)
        _syntaxview_release(wg);
}

// Serves the syntax view alone, and just while a text selection is being made, so other pressed
// widgets are unaffected.
void _views_pressed_drag(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, float px, float py, float x, float y)
{
    const ORV_GUI_SYNTAXVIEW_DATA *yd = wg->kind == ORV_GUI_KIND_SYNTAXVIEW ? (ORV_GUI_SYNTAXVIEW_DATA *)wg->kind_data
                                                                            : NULL;
    if (yd && yd->selecting)
        _syntaxview_drag(ctx, wg, px, py, x, y);
}

int _views_wheel(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, int notches, int h_notches)
{
    switch (wg->kind) {
    case ORV_GUI_KIND_DATAGRID: return _datagrid_wheel(ctx, wg, notches);
    case ORV_GUI_KIND_SYNTAXVIEW: return _syntaxview_wheel(ctx, wg, notches, h_notches);
    case ORV_GUI_KIND_HEXVIEW: return _hexview_wheel(ctx, wg, notches);
    default: return 0;
    }
}

// The hex view's handler gets the whole event but no widget, while the grid's needs just the key
// code. A syntax view returns 0 here.
int _views_key(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *wg, const ALLEGRO_KEYBOARD_EVENT *ev)
{
    if (wg->kind == ORV_GUI_KIND_HEXVIEW)
        return _hexview_key_event(ctx, ev);
    return wg->kind == ORV_GUI_KIND_DATAGRID ? _datagrid_key(ctx, wg, ev->keycode) : 0;
}

// Returns 1 when the pointer is on a grid's column edge that can be dragged. Windows and widgets
// are walked from the list's end, where the front ones are.
int _views_cursor(ORV_GUI_CTX *ctx, float px, float py)
{
    for (LIST_NODE *n = ctx->windows->end; n; n = n->prev) {
        ORV_GUI_WINDOW *win = (ORV_GUI_WINDOW *)n->ptr;
        // Windows that are closed, minimised or on another display than the one being drawn cannot
        // be under the pointer.
        if (!(win->state & ORV_GUI_WIN_OPEN) || (win->state & ORV_GUI_WIN_MINIMISED) ||
            win->native_display != ctx->drawing_display)
            continue;
        if (px < win->x || px > win->x + win->w || py < win->y || py > win->y + win->h)
            continue;
        for (LIST_NODE *w = win->widgets->end; w; w = w->prev) {
            ORV_GUI_WIDGET *wg = (ORV_GUI_WIDGET *)w->ptr;
            if (!wg->visible || wg->kind != ORV_GUI_KIND_DATAGRID)
                continue;
            const ALLEGRO_FONT *f = wg->font ? wg->font : ctx->default_font;
            float wx, wy;
            _widget_canvas_origin(win, wg, &wx, &wy);
            if (_datagrid_resize_edge(wg, f, &ctx->style, px, py, wx, wy) >= 0)
                return 1;
        }
        return 0; // the front window under the pointer hides the rest
    }
    return 0;
}

// Gives the scroll that centres the thumb on the pointer. With a view of 200, content of 800, x of
// 0 and a minimum thumb of 20, the thumb is 50, the room 150 and the range 600; a pointer at 100
// gives (100 - 25) / 150 = 0.5, so 300.
float _views_h_thumb(float view_w, float content_w, float px, float x, float min_thumb)
{
    float thumb = fmaxf(min_thumb, view_w * fminf(1.0f, content_w > 0 ? view_w / content_w : 1.0f));
    float room = view_w - thumb, range = content_w - view_w;
    // Content that fits the view, or a thumb as wide as it, leaves nothing to scroll; the return
    // also keeps the division below from a zero room.
    if (room <= 0 || range <= 0)
        return 0;
    return fminf(1.0f, fmaxf(0.0f, (px - x - thumb / 2) / room)) * range;
}

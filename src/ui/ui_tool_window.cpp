#include "ui/ui_tool_window.h"

#include <stdio.h>

#include "orv_gui.h"

extern "C" float ui_tool_scale(const APP_STATE *state)
{
    return state && state->ui_scale > 0 ? state->ui_scale : 1.0f;
}

extern "C" int ui_tool_window_make(APP_STATE *state, const char *title, float w, float h)
{
    ORV_GUI_CTX *ctx = state->gui;
    const float s = ui_tool_scale(state);
    const int id = orv_gui_add_window(ctx, title, 0, 0, w * s, h * s);
    if (id < 0)
        return -1;
    orv_gui_window_set_flags(ctx, id, orv_gui_window_get_flags(ctx, id) | ORV_GUI_WF_CLOSE_BTN);
    orv_gui_window_set_zorder(ctx, id, ORV_GUI_ZORDER_POPUP, 0);
    const ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, id);
    orv_gui_window_set_rect_axes(ctx, id, 0, 0, 0, 0, w * s, h * s + (win ? win->titlebar_h : 0));
    return id;
}

extern "C" float ui_tool_window_fit(APP_STATE *state, int window, float w, float h)
{
    if (!state || !state->gui)
        return 0;
    ORV_GUI_CTX *ctx = state->gui;
    const ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, window);
    if (!win)
        return 0;
    const float room = state->display ? (float)al_get_display_height(state->display) : ctx->display_h;
    const float cut = room > 0 && h > room ? h - room : 0;
    int flags = orv_gui_window_get_flags(ctx, window) & ~(ORV_GUI_WF_SCROLLABLE | ORV_GUI_WF_NO_HSCROLL);
    if (cut > 0)
        flags |= ORV_GUI_WF_SCROLLABLE | ORV_GUI_WF_NO_HSCROLL;
    orv_gui_window_set_flags(ctx, window, flags);
    orv_gui_window_set_rect_axes(ctx, window, 0, 0, win->x, win->y, w + (cut > 0 ? ctx->style.scrollbar_size : 0),
                                 h - cut);
    return cut;
}

extern "C" void ui_tool_window_centre(APP_STATE *state, int window)
{
    if (!state || !state->gui || !state->display)
        return;
    const ORV_GUI_WINDOW *win = orv_gui_get_window(state->gui, window);
    if (!win)
        return;
    float x = ((float)al_get_display_width(state->display) - win->w) / 2;
    float y = ((float)al_get_display_height(state->display) - win->h) / 2;
    orv_gui_window_set_rect_axes(state->gui, window, 0, 0, x < 0 ? 0 : x, y < 0 ? 0 : y, win->w, win->h);
}

extern "C" void ui_tool_fit_text(ORV_GUI_CTX *ctx, int widget, const char *text, int mode, char *out, int size)
{
    if (!out || size <= 0)
        return;
    const ORV_GUI_WIDGET *wg = ctx ? orv_gui_get_widget(ctx, widget) : nullptr;
    ALLEGRO_FONT *font = wg && wg->font ? wg->font : ctx ? ctx->default_font : nullptr;
    if (!wg || !font ||
        orv_gui_text_shorten(font, text ? text : "", mode, out, size, orv_gui_widget_text_room(ctx, widget)) < 0)
        snprintf(out, (size_t)size, "%s", text ? text : "");
}

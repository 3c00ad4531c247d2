// The three ways a person closes a tool window, on the program's road:
// Escape, the cross on its title bar, and its own closing button.
#pragma once

#include <string.h>

#include <functional>

#include "import_env.h"

namespace import_test {

// Whether the keyboard focus is on a widget of the window.
inline bool focus_in(int window)
{
    const ORV_GUI_WINDOW *win = orv_gui_get_window(world.app->gui, window);
    const int focus = orv_gui_get_focus(world.app->gui);
    for (LIST_NODE *n = win ? win->widgets->start : nullptr; n; n = n->next)
        if (((ORV_GUI_WIDGET *)n->ptr)->id == focus)
            return true;
    return false;
}

inline void click_cross(int window)
{
    float x, y, w, h;
    ASSERT_TRUE(orv_gui_window_button_rect(world.app->gui, window, 3, &x, &y, &w, &h));
    ALLEGRO_EVENT ev;
    memset(&ev, 0, sizeof ev);
    ev.mouse.display = world.app->display;
    ev.mouse.x = (int)(x + w / 2), ev.mouse.y = (int)(y + h / 2);
    for (ALLEGRO_EVENT_TYPE type :
         {ALLEGRO_EVENT_MOUSE_AXES, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, ALLEGRO_EVENT_MOUSE_BUTTON_UP}) {
        ev.type = type;
        ev.mouse.button = type == ALLEGRO_EVENT_MOUSE_AXES ? 0 : 1;
        send(ev);
    }
    pump();
}

// Opens the window by `open` three times and closes it each way in turn;
// `closed` runs after each closing.
inline void close_each_way(int window, const char *button, const std::function<void()> &open,
                           const std::function<bool()> &is_open, const std::function<void()> &closed = [] {})
{
    for (int way = 0; way < 3; way++) {
        SCOPED_TRACE(way == 0 ? "Escape" : way == 1 ? "the cross" : button);
        open();
        pump();
        ASSERT_TRUE(is_open());
        if (way == 0)
            key(ALLEGRO_KEY_ESCAPE);
        else if (way == 1)
            click_cross(window);
        else
            click(orv_gui_window_find_button(world.app->gui, window, button));
        EXPECT_FALSE(is_open());
        closed();
    }
}

} // namespace import_test

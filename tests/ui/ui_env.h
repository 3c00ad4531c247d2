// One display, GUI context and application state for the whole program:
// the dialog and the Tasks window are built once per process, as in the
// program. Needs an X server (make test runs under xvfb-run). Input is
// handed to the toolkit as Allegro events, as the main loop does.
#pragma once

#include <gtest/gtest.h>

#include <string.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include "app/app_state.h"
#include "orv_gui.h"

struct UiWorld {
    ALLEGRO_DISPLAY *display = nullptr;
    ALLEGRO_FONT *font = nullptr;
    ORV_GUI_CTX *ctx = nullptr;
    APP_STATE *state = nullptr;
};

// Set up by the environment in ui_env.cpp before any test runs.
extern UiWorld ui_world;

// What the entry points answered before their build, recorded once.
struct UiBeforeBuild {
    int confirm_window, confirm_go, confirm_other, confirm_text, confirm_label0, confirm_label1;
    int confirm_open_after_ask;
    int confirm_open_after_notice;
    int tasks_window;
    int confirm_second_build, tasks_second_build;
    bool logged_told, logged_twice_confirm, logged_twice_tasks;
};
extern UiBeforeBuild ui_before;

inline int ui_event(ALLEGRO_EVENT_TYPE type, float x, float y, int dz = 0)
{
    ALLEGRO_EVENT ev;
    memset(&ev, 0, sizeof ev);
    ev.type = type;
    ev.mouse.x = (int)x, ev.mouse.y = (int)y, ev.mouse.dz = dz;
    ev.mouse.button = type == ALLEGRO_EVENT_MOUSE_AXES ? 0 : 1;
    ev.any.source = nullptr;
    ev.mouse.display = ui_world.display;
    return orv_gui_process_event(ui_world.ctx, ev);
}

// Draws one frame, as the main loop does after its events.
inline void ui_frame()
{
    al_set_target_backbuffer(ui_world.display);
    al_clear_to_color(al_map_rgb(24, 26, 30));
    orv_gui_draw(ui_world.ctx);
    al_flip_display();
}

inline void ui_click_at(float x, float y)
{
    ui_event(ALLEGRO_EVENT_MOUSE_AXES, x, y);
    ui_event(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y);
    ui_event(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x, y);
    ui_frame();
}

// A press on the middle of a shown widget; false when it is not on screen.
inline bool ui_click(int widget)
{
    float x, y, w, h;
    if (!orv_gui_widget_is_visible(ui_world.ctx, widget) ||
        !orv_gui_widget_screen_rect(ui_world.ctx, widget, &x, &y, &w, &h))
        return false;
    ui_click_at(x + w / 2, y + h / 2);
    return true;
}

inline int ui_key(int keycode)
{
    ALLEGRO_EVENT ev;
    memset(&ev, 0, sizeof ev);
    ev.type = ALLEGRO_EVENT_KEY_CHAR;
    ev.keyboard.keycode = keycode;
    ev.keyboard.display = ui_world.display;
    int took = orv_gui_process_event(ui_world.ctx, ev);
    ui_frame();
    return took;
}

// The first widget of a kind (and caption, for buttons) in a window, else -1.
inline int ui_find(int window, int kind, const char *caption = nullptr)
{
    ORV_GUI_WINDOW *win = orv_gui_get_window(ui_world.ctx, window);
    if (!win)
        return -1;
    for (LIST_NODE *n = win->widgets->start; n; n = n->next) {
        auto *wg = (ORV_GUI_WIDGET *)n->ptr;
        if (wg->kind != kind)
            continue;
        if (!caption || strcmp(orv_gui_button_get_label(ui_world.ctx, wg->id), caption) == 0)
            return wg->id;
    }
    return -1;
}

// One display, GUI context and application state for the whole program:
// the dialog and the Tasks window are built once per process, as in the
// program. Needs an X server (make test runs under xvfb-run). Input is
// handed to the toolkit as Allegro events, as the main loop does.
#pragma once

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include "app/app_state.h"
#include "orv_gui.h"
#include "orv_gui_text.h"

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

inline int ui_key(int keycode, unsigned modifiers = 0)
{
    ALLEGRO_EVENT ev;
    memset(&ev, 0, sizeof ev);
    ev.type = ALLEGRO_EVENT_KEY_CHAR;
    ev.keyboard.keycode = keycode;
    ev.keyboard.modifiers = modifiers;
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

// A text as a window draws it: whole, or cut to its room and ended in "...".
struct UiShownText {
    int widget, kind;
    std::string text, drawn;
    bool inside; /* the widget lies within its window */
    bool tall;   /* a line of its font fits the widget's height */
};

// Every text a window shows: each visible label's, button's and check box's,
// and every item of each visible combo, each measured in the room the
// toolkit draws it in. A label on lines, or justified, is drawn whole when
// its lines fit it, else not at all as far as this tells.
inline std::vector<UiShownText> ui_shown_texts(int window)
{
    ORV_GUI_CTX *ctx = ui_world.ctx;
    std::vector<UiShownText> out;
    const ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, window);
    if (!win)
        return out;
    for (LIST_NODE *n = win->widgets->start; n; n = n->next) {
        const auto *wg = (const ORV_GUI_WIDGET *)n->ptr;
        if (!wg->visible)
            continue;
        std::vector<const char *> texts;
        switch (wg->kind) {
        case ORV_GUI_KIND_LABEL: texts.push_back(orv_gui_label_get_text(ctx, wg->id)); break;
        case ORV_GUI_KIND_BUTTON: texts.push_back(orv_gui_button_get_label(ctx, wg->id)); break;
        case ORV_GUI_KIND_CHECKBOX: texts.push_back(orv_gui_checkbox_get_label(ctx, wg->id)); break;
        case ORV_GUI_KIND_COMBOBOX:
            for (int i = 0; i < orv_gui_combobox_get_count(ctx, wg->id); i++)
                texts.push_back(orv_gui_combobox_get_item_text(ctx, wg->id, i));
            break;
        default: continue;
        }
        const float room = orv_gui_widget_text_room(ctx, wg->id);
        ALLEGRO_FONT *font = wg->font ? wg->font : ctx->default_font;
        float x, y, w, h;
        const bool inside = orv_gui_widget_screen_rect(ctx, wg->id, &x, &y, &w, &h) && x >= win->x - 0.5f &&
                            y >= win->y - 0.5f && x + w <= win->x + win->w + 0.5f &&
                            y + h <= win->y + win->h + 0.5f;
        const auto *ld = wg->kind == ORV_GUI_KIND_LABEL ? (const ORV_GUI_LABEL_DATA *)wg->kind_data : nullptr;
        const bool wraps = ld && (ld->align == ORV_GUI_ALIGN_JUSTIFY || strchr(ld->text, '\n'));
        for (const char *t : texts) {
            if (!t || !*t)
                continue;
            char drawn[4096] = "";
            if (!wraps)
                orv_gui_text_shorten(font, t, 0, drawn, sizeof drawn, room);
            else if (orv_gui_label_fits(ctx, wg->id, nullptr, nullptr))
                snprintf(drawn, sizeof drawn, "%s", t);
            out.push_back({wg->id, wg->kind, t, drawn, inside, al_get_font_line_height(font) <= wg->h + 0.5f});
        }
    }
    return out;
}

// Each text of a window fits whole, or, for a combo's items and the labels in
// `may_cut`, is drawn cut with some of it kept and "..." after; none stands
// outside the window or is too low for its font.
inline void ui_expect_texts_fit(int window, const std::vector<int> &may_cut)
{
    const std::vector<UiShownText> texts = ui_shown_texts(window);
    EXPECT_FALSE(texts.empty());
    for (const UiShownText &t : texts) {
        SCOPED_TRACE(t.text);
        EXPECT_TRUE(t.inside) << "outside its window";
        EXPECT_TRUE(t.tall) << "too low for its font";
        if (t.drawn == t.text)
            continue;
        bool may = t.kind == ORV_GUI_KIND_COMBOBOX;
        for (int id : may_cut)
            may = may || id == t.widget;
        EXPECT_TRUE(may) << "drawn as \"" << t.drawn << "\"";
        const size_t kept = t.drawn.size() < 3 ? 0 : t.drawn.size() - 3;
        EXPECT_GT(kept, 0u) << "nothing of it shows";
        EXPECT_EQ(t.drawn.substr(kept), "...");
        EXPECT_EQ(t.text.compare(0, kept, t.drawn, 0, kept), 0) << t.drawn;
    }
}

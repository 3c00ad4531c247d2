// Real input on a real X server: a 1280 x 800 display at the screen's
// top-left corner, driven by xdotool (which talks to the server, not to the
// toolkit), and a pump that hands what Allegro queued to the toolkit and
// draws a frame, as the program's main loop does.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include "x11_env.h"

class GuiInput : public ::testing::Test {
protected:
    ALLEGRO_DISPLAY *display = nullptr;
    ALLEGRO_FONT *font = nullptr;
    ALLEGRO_EVENT_QUEUE *queue = nullptr;
    ORV_GUI_CTX *ctx = nullptr;
    std::string xid;
    int ox = 0, oy = 0; // the display's top-left corner on the screen
    int key_chars = 0, repeats = 0;

    void SetUp() override
    {
        ASSERT_NE(getenv("DISPLAY"), nullptr) << "run under xvfb-run";
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_font_addon());
        ASSERT_TRUE(al_init_ttf_addon());
        ASSERT_TRUE(al_init_primitives_addon());
        ASSERT_TRUE(al_install_mouse());
        ASSERT_TRUE(al_install_keyboard());
        font = al_load_ttf_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 14, 0);
        ASSERT_NE(font, nullptr);
        al_set_new_display_flags(ALLEGRO_WINDOWED);
        al_set_new_window_position(0, 0);
        display = al_create_display(1280, 800);
        ASSERT_NE(display, nullptr);
        queue = al_create_event_queue();
        al_register_event_source(queue, al_get_display_event_source(display));
        al_register_event_source(queue, al_get_mouse_event_source());
        al_register_event_source(queue, al_get_keyboard_event_source());
        ctx = orv_gui_new_ctx(font);
        ASSERT_NE(ctx, nullptr);
        orv_gui_set_display(ctx, display);
        orv_gui_set_display_size(ctx, 1280, 800);
        orv_gui_set_event_queue(ctx, queue);
        xid = std::to_string((unsigned long)al_get_x_window_id(display));
        XGeom g = xwininfo_display(display);
        ASSERT_TRUE(g.ok);
        ox = g.x, oy = g.y;
        // No window manager: keyboard focus is given by hand.
        xdo({"windowfocus", "--sync", xid});
        pump();
    }
    void TearDown() override
    {
        if (ctx)
            orv_gui_destroy_ctx(&ctx);
        if (queue)
            al_destroy_event_queue(queue);
        if (display)
            al_destroy_display(display);
        if (font)
            al_destroy_font(font);
    }
    // Runs xdotool with these arguments; positions in "mousemove" are the caller's.
    void xdo(std::initializer_list<std::string> args)
    {
        std::vector<const char *> argv;
        for (const std::string &a : args)
            argv.push_back(a.c_str());
        argv.push_back(nullptr);
        int status = -1;
        ASSERT_TRUE(orv_spawn_wait("xdotool", argv.data(), &status)) << "xdotool " << *args.begin();
    }
    // Screen position of a display position, as text for xdotool.
    std::string sx(float x) const { return std::to_string(ox + (int)x); }
    std::string sy(float y) const { return std::to_string(oy + (int)y); }
    // Hands every queued event to the toolkit until the queue stays quiet,
    // drawing a frame after each batch.
    void pump(double quiet = 0.15)
    {
        ALLEGRO_EVENT ev;
        while (al_wait_for_event_timed(queue, &ev, (float)quiet)) {
            if (ev.type == ALLEGRO_EVENT_KEY_CHAR) {
                key_chars++;
                repeats += ev.keyboard.repeat ? 1 : 0;
            }
            orv_gui_process_event(ctx, ev);
            if (al_is_event_queue_empty(queue))
                draw();
        }
        draw();
    }
    void draw()
    {
        al_set_target_backbuffer(display);
        al_clear_to_color(al_map_rgb(24, 26, 30));
        orv_gui_draw(ctx);
        al_flip_display();
        orv_gui_draw_detached(ctx);
        al_set_target_backbuffer(display);
    }
    // xdotool, then the toolkit handles what it caused.
    void act(std::initializer_list<std::string> args)
    {
        xdo(args);
        pump();
    }
    // The canvas position of a widget's centre.
    void centre(int id, float *x, float *y)
    {
        float wx, wy, ww, wh;
        ASSERT_TRUE(orv_gui_widget_screen_rect(ctx, id, &wx, &wy, &ww, &wh));
        *x = wx + ww / 2, *y = wy + wh / 2;
    }
    void click_at(float x, float y) { act({"mousemove", sx(x), sy(y), "click", "1"}); }
    std::string shots_dir() const
    {
        const char *dir = getenv("VREL_SHOTS_DIR");
        std::string d = dir ? dir : "shots";
        std::filesystem::create_directories(d);
        return d;
    }
};

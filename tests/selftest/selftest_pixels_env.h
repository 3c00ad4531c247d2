// A small display under Xvfb with one frameless window whose only widget
// paints a known picture: black everywhere, one white column at x = 10 and
// a square patch of a chosen colour. The probes read it back through the
// program's own frame drawing. Without a display the tests skip.
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "../shell/shell_env.h"
#include "orv_gui.h"
#include "selftest/selftest.h"
#include "test_needs.h"

struct KnownPicture {
    ALLEGRO_COLOR patch;  // over x 50..69, y 50..69
    int marked = 0;       // one grey pixel at (100, 100) when set
};

inline void draw_known_picture(ORV_GUI_WIDGET *, ALLEGRO_FONT *, void *user, float, float)
{
    const KnownPicture *pic = (const KnownPicture *)user;
    al_draw_filled_rectangle(0, 0, 4000, 4000, al_map_rgb(0, 0, 0));
    al_draw_filled_rectangle(10, 0, 11, 4000, al_map_rgb(255, 255, 255));
    al_draw_filled_rectangle(50, 50, 70, 70, pic->patch);
    if (pic->marked)
        al_draw_filled_rectangle(100, 100, 101, 101, al_map_rgb(1, 1, 1));
}

class DisplayEnv : public UiEnv {
protected:
    static constexpr int W = 200, H = 120;
    ALLEGRO_DISPLAY *display = nullptr;
    int window = -1, picture = -1;
    KnownPicture known;

    void SetUp() override
    {
        UiEnv::SetUp();
        // The GL driver keeps its shader cache under the private cache folder.
        mkdir((root + "/cache").c_str(), 0700);
        if (!getenv("DISPLAY"))
            VREL_SKIP_NO_DISPLAY("no display; run under xvfb-run");
        ASSERT_TRUE(al_init_primitives_addon());
        ASSERT_TRUE(al_init_font_addon());
        al_set_new_bitmap_flags(0); // a test before may have left memory bitmaps asked for
        al_set_new_display_flags(ALLEGRO_WINDOWED);
        display = al_create_display(W, H);
        ASSERT_NE(display, nullptr);
        state->display = display;
        state->font = al_create_builtin_font();
        state->gui = orv_gui_new_ctx(state->font);
        ASSERT_NE(state->gui, nullptr);
        orv_gui_set_display_size(state->gui, W, H);
        known.patch = al_map_rgb(200, 100, 50);
        window = orv_gui_add_window(state->gui, "Probe", 0, 0, W, H);
        orv_gui_window_set_flags(state->gui, window, ORV_GUI_WF_NO_TITLEBAR);
        orv_gui_open_window(state->gui, window);
        picture = orv_gui_add_custom(state->gui, window, draw_known_picture, &known, 0, 0, W, H);
    }

    void TearDown() override
    {
        if (state) {
            orv_gui_destroy_ctx(&state->gui);
            state->display = nullptr;
        }
        UiEnv::TearDown(); // frees the font with the state
        if (display)
            al_destroy_display(display);
    }

    // What a probe printed on standard output while `run` ran.
    template <typename F> std::string printed(F run)
    {
        fflush(stdout);
        ::testing::internal::CaptureStdout();
        run();
        fflush(stdout);
        return ::testing::internal::GetCapturedStdout();
    }
};

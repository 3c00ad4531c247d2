// Allegro started without a display: memory bitmaps take primitives and TTF
// text, so looks are judged by probing pixels of one.
#pragma once

#include <gtest/gtest.h>

#include <string.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include "memory_gui.h"
#include "orv_gui.h"

// Hand-filled input events, as Allegro would deliver them.
inline ALLEGRO_EVENT ev_of(ALLEGRO_EVENT_TYPE type)
{
    ALLEGRO_EVENT ev;
    memset(&ev, 0, sizeof ev);
    ev.type = type;
    return ev;
}

// A pointer event with the first button (none for motion) at (x, y).
inline int pointer(ORV_GUI_CTX *ctx, ALLEGRO_EVENT_TYPE type, int x, int y, int dz = 0)
{
    ALLEGRO_EVENT ev = ev_of(type);
    ev.mouse.x = x, ev.mouse.y = y, ev.mouse.dz = dz;
    ev.mouse.button = type == ALLEGRO_EVENT_MOUSE_AXES ? 0 : 1;
    return orv_gui_process_event(ctx, ev);
}

inline int key_char(ORV_GUI_CTX *ctx, int k)
{
    ALLEGRO_EVENT ev = ev_of(ALLEGRO_EVENT_KEY_CHAR);
    ev.keyboard.keycode = k;
    return orv_gui_process_event(ctx, ev);
}

struct Rgb {
    int r, g, b;
};

inline Rgb probe(ALLEGRO_BITMAP *bmp, int x, int y)
{
    unsigned char r, g, b, a;
    al_unmap_rgba(al_get_pixel(bmp, x, y), &r, &g, &b, &a);
    return {r, g, b};
}

inline ::testing::AssertionResult near_rgb(Rgb got, Rgb want, int tol = 2)
{
    if (abs(got.r - want.r) <= tol && abs(got.g - want.g) <= tol && abs(got.b - want.b) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << got.r << "," << got.g << "," << got.b << ") want ("
                                         << want.r << "," << want.g << "," << want.b << ")";
}

// A context with DejaVu Sans 14 and a memory canvas as the drawing target.
class GuiTest : public ::testing::Test {
protected:
    ALLEGRO_FONT *font = nullptr;
    ORV_GUI_CTX *ctx = nullptr;
    ALLEGRO_BITMAP *canvas = nullptr;

    void SetUp() override
    {
        start_memory_gui(&font, &ctx);
    }
    void TearDown() override
    {
        if (ctx)
            orv_gui_destroy_ctx(&ctx);
        if (canvas)
            al_destroy_bitmap(canvas);
        if (font)
            al_destroy_font(font);
    }
    // Draws one frame on a w x h canvas cleared to magenta.
    void frame(int w, int h)
    {
        if (!canvas || al_get_bitmap_width(canvas) != w || al_get_bitmap_height(canvas) != h) {
            if (canvas)
                al_destroy_bitmap(canvas);
            canvas = al_create_bitmap(w, h);
        }
        al_set_target_bitmap(canvas);
        al_clear_to_color(al_map_rgb(255, 0, 255));
        orv_gui_draw(ctx);
    }
};

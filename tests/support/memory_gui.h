// Allegro started for drawing without a display: the font, TTF and
// primitive add-ons, memory bitmaps, and a GUI context with DejaVu Sans 14.
#pragma once

#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include "orv_gui.h"

#define DEJAVU_SANS "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"

// Fails the calling test (check HasFatalFailure) when a step fails.
inline void start_memory_gui(ALLEGRO_FONT **font, ORV_GUI_CTX **ctx)
{
    ASSERT_TRUE(al_init());
    ASSERT_TRUE(al_init_font_addon());
    ASSERT_TRUE(al_init_ttf_addon());
    ASSERT_TRUE(al_init_primitives_addon());
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    *font = al_load_ttf_font(DEJAVU_SANS, 14, 0);
    ASSERT_NE(*font, nullptr);
    *ctx = orv_gui_new_ctx(*font);
    ASSERT_NE(*ctx, nullptr);
}

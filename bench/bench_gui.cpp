// One frame of the GUI toolkit: 20 windows holding 500 widgets on a
// 1920 x 1080 display, finished by a one-pixel read-back (the renderer works
// asynchronously); the flip is not counted. Run under
// xvfb-run -a -s "-screen 0 1920x1080x24".
#include <benchmark/benchmark.h>

#include <stdio.h>

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include "orv_gui.h"

namespace {

void swatch(ORV_GUI_WIDGET *wg, ALLEGRO_FONT *, void *, float x, float y)
{
    al_draw_filled_rectangle(x, y, x + wg->w, y + wg->h, wg->theme.bg_hover);
}

// Per window: 16 progress bars with text in two columns, 8 images (2
// disabled) and one custom widget, which draws by itself and so ends a batch.
// The windows tile the display as the program's panels do.
void fill_window(ORV_GUI_CTX *ctx, int win, ALLEGRO_BITMAP *picture)
{
    char text[64];
    for (int i = 0; i < 16; i++) {
        int bar = orv_gui_add_progressbar(ctx, win, 8 + 176.0f * (i / 8), 8 + 19.0f * (i % 8), 170, 17);
        orv_gui_progressbar_set_value(ctx, bar, (float)i / 15.0f);
        snprintf(text, sizeof text, "task %d: %d %%", i, i * 9);
        orv_gui_progressbar_set_text(ctx, bar, text);
    }
    for (int i = 0; i < 8; i++) {
        int img = orv_gui_add_image(ctx, win, picture, ORV_GUI_IMAGE_FIT, 8 + 44.0f * i, 164, 40, 30);
        if (i >= 6)
            orv_gui_set_widget_enabled(ctx, img, 0);
    }
    orv_gui_add_custom(ctx, win, swatch, nullptr, 8, 200, 344, 24);
}

// Argument 1 draws the windows; 0 measures the clear and read-back alone.
void BM_GuiDraw(benchmark::State &state)
{
    const bool draw = state.range(0) != 0;
    if (!al_init() || !al_init_font_addon() || !al_init_ttf_addon() || !al_init_primitives_addon()) {
        state.SkipWithError("Allegro did not start");
        return;
    }
    al_set_new_display_flags(ALLEGRO_WINDOWED);
    ALLEGRO_DISPLAY *display = al_create_display(1920, 1080);
    if (!display) {
        state.SkipWithError("no display: run under xvfb-run");
        return;
    }
    ALLEGRO_FONT *font = al_load_ttf_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 14, 0);
    ORV_GUI_CTX *ctx = font ? orv_gui_new_ctx(font) : nullptr;
    if (!ctx) {
        state.SkipWithError("no font");
        al_destroy_display(display);
        return;
    }
    orv_gui_set_display(ctx, display);
    orv_gui_set_display_size(ctx, 1920, 1080);
    ALLEGRO_BITMAP *picture = al_create_bitmap(64, 48);
    al_set_target_bitmap(picture);
    al_clear_to_color(al_map_rgb(90, 140, 200));
    for (int i = 0; i < 20; i++) {
        char title[32];
        snprintf(title, sizeof title, "Window %d", i + 1);
        int win = orv_gui_add_window(ctx, title, 8 + 382.0f * (i % 5), 8 + 266.0f * (i / 5), 370, 260);
        orv_gui_window_set_flags(ctx, win, i % 3 == 0 ? 0x730 : 0x700);
        fill_window(ctx, win, picture);
    }
    al_set_target_backbuffer(display);
    ALLEGRO_BITMAP *backbuffer = al_get_backbuffer(display);
    for (auto _ : state) {
        al_clear_to_color(al_map_rgb(24, 26, 30));
        if (draw)
            orv_gui_draw(ctx);
        benchmark::DoNotOptimize(al_get_pixel(backbuffer, 1000, 500));
        state.PauseTiming();
        al_flip_display();
        state.ResumeTiming();
    }
    orv_gui_destroy_ctx(&ctx);
    al_destroy_bitmap(picture);
    al_destroy_font(font);
    al_destroy_display(display);
}
BENCHMARK(BM_GuiDraw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

// Input and drawing of the basic controls.
// BM_PointerMotion: pointer motions handled per second over 20 windows of
// 100 controls each (no display needed).
// BM_ControlsFrame: one frame of the control demo at 1920 x 1080, finished by
// a one-pixel read-back; the flip is not counted. The budget is 16 ms. Run
// under xvfb-run -a -s "-screen 0 1920x1080x24".
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include "../tests/gui_x11/controls_scene.h"
#include "orv_gui.h"

namespace {

const char *const kControlsFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// 100 controls in a 10 x 10 grid of 36 x 22 cells: buttons, checkboxes,
// sliders, scrollbars and a list box per row, with progress bars between.
void fill_window(ORV_GUI_CTX *ctx, int win)
{
    for (int r = 0; r < 10; r++) {
        for (int c = 0; c < 10; c++) {
            float x = 4 + 37.0f * c, y = 4 + 23.0f * r;
            switch ((r + c) % 6) {
            case 0: orv_gui_add_button(ctx, win, "b", ORV_GUI_BUTTON_RECT, nullptr, nullptr, x, y, 34, 20); break;
            case 1: orv_gui_add_checkbox(ctx, win, "c", 0, nullptr, nullptr, x, y, 34, 20); break;
            case 2:
                orv_gui_add_slider(ctx, win, ORV_GUI_SLIDER_RANGE, nullptr, nullptr, x, y, 34, 20, 0, 1, 0.5);
                break;
            case 3: orv_gui_add_scrollbar(ctx, win, 0, 0, nullptr, nullptr, x, y, 34, 20, 100, 30); break;
            case 4: {
                int lb = orv_gui_add_listbox(ctx, win, ORV_GUI_SELECT_SINGLE, nullptr, nullptr, x, y, 34, 20);
                orv_gui_listbox_add_item(ctx, lb, "row");
                break;
            }
            default: orv_gui_add_progressbar(ctx, win, x, y, 34, 20); break;
            }
        }
    }
}

void BM_PointerMotion(benchmark::State &state)
{
    if (!al_init() || !al_init_font_addon() || !al_init_ttf_addon()) {
        state.SkipWithError("Allegro did not start");
        return;
    }
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_FONT *font = al_load_ttf_font(kControlsFont, 14, 0);
    ORV_GUI_CTX *ctx = font ? orv_gui_new_ctx(font) : nullptr;
    if (!ctx) {
        state.SkipWithError("no font");
        return;
    }
    orv_gui_set_display_size(ctx, 1920, 1080);
    for (int i = 0; i < 20; i++) {
        char title[32];
        snprintf(title, sizeof title, "Window %d", i + 1);
        int win = orv_gui_add_window(ctx, title, 8 + 382.0f * (i % 5), 8 + 266.0f * (i / 5), 378, 262);
        fill_window(ctx, win);
    }
    ALLEGRO_EVENT ev;
    memset(&ev, 0, sizeof ev);
    ev.type = ALLEGRO_EVENT_MOUSE_AXES;
    int step = 0;
    for (auto _ : state) {
        // A diagonal sweep over the whole canvas, windows and gaps alike.
        ev.mouse.x = (step * 7) % 1920;
        ev.mouse.y = (step * 5) % 1080;
        step++;
        benchmark::DoNotOptimize(orv_gui_process_event(ctx, ev));
    }
    state.SetItemsProcessed(state.iterations());
    orv_gui_destroy_ctx(&ctx);
    al_destroy_font(font);
}
BENCHMARK(BM_PointerMotion);

// Argument 1 draws the demo; 0 measures the clear and read-back alone.
void BM_ControlsFrame(benchmark::State &state)
{
    const bool draw = state.range(0) != 0;
    if (!al_init() || !al_init_font_addon() || !al_init_ttf_addon() || !al_init_primitives_addon()) {
        state.SkipWithError("Allegro did not start");
        return;
    }
    al_set_new_bitmap_flags(0);
    al_set_new_display_flags(ALLEGRO_WINDOWED);
    ALLEGRO_DISPLAY *display = al_create_display(1920, 1080);
    if (!display) {
        state.SkipWithError("no display: run under xvfb-run");
        return;
    }
    ALLEGRO_FONT *font = al_load_ttf_font(kControlsFont, 14, 0);
    ORV_GUI_CTX *ctx = font ? orv_gui_new_ctx(font) : nullptr;
    if (!ctx) {
        state.SkipWithError("no font");
        al_destroy_display(display);
        return;
    }
    orv_gui_set_display(ctx, display);
    orv_gui_set_display_size(ctx, 1920, 1080);
    controls_scene::build(ctx, 1920, 1080);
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
    al_destroy_font(font);
    al_destroy_display(display);
}
BENCHMARK(BM_ControlsFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

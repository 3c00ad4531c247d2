// Drawing of the composite widgets, at 1920 x 1080 on a display, finished by
// a one-pixel read-back; the flip is not counted. Run under
// xvfb-run -a -s "-screen 0 1920x1080x24".
// BM_CellGridFrame: one frame of a 100,000-cell grid of 180-px cells filling the
// display, scrolled to its middle; each cell a filled rectangle. Budget 16 ms.
// BM_WheelDraw: one 300 x 300 colour wheel (384 cells, 2,304 colour calls).
#include <benchmark/benchmark.h>

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include "orv_gui.h"
#include "orv_gui_grid.h"
#include "orv_gui_wheel.h"

namespace {

const char *const kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Owns the display, font, context and window of one benchmark. start must succeed before run is
// called; when it fails half-way, the destructor releases whatever was already made, which is why
// the pointers begin as null.
struct Scene {
    ALLEGRO_DISPLAY *display = nullptr;
    ALLEGRO_FONT *font = nullptr;
    ORV_GUI_CTX *ctx = nullptr;
    int win = -1;

    bool start(benchmark::State &state)
    {
        if (!al_init() || !al_init_font_addon() || !al_init_ttf_addon() || !al_init_primitives_addon()) {
            state.SkipWithError("Allegro did not start");
            return false;
        }
        // New-bitmap flags persist on the thread, so a memory-bitmap setting made earlier would
        // otherwise carry over to the bitmaps made here.
        al_set_new_bitmap_flags(0);
        al_set_new_display_flags(ALLEGRO_WINDOWED);
        display = al_create_display(1920, 1080);
        if (!display) {
            state.SkipWithError("no display: run under xvfb-run");
            return false;
        }
        font = al_load_ttf_font(kFont, 14, 0);
        ctx = font ? orv_gui_new_ctx(font) : nullptr;
        if (!ctx) {
            state.SkipWithError("no font");
            return false;
        }
        orv_gui_set_display(ctx, display);
        orv_gui_set_display_size(ctx, 1920, 1080);
        win = orv_gui_add_window(ctx, "bench", 0, 0, 1920, 1080);
        return true;
    }
    // The measured time includes the clear, the window and the read-back as well as the widget
    // under test.
    void run(benchmark::State &state)
    {
        al_set_target_backbuffer(display);
        ALLEGRO_BITMAP *backbuffer = al_get_backbuffer(display);
        for (auto _ : state) {
            al_clear_to_color(al_map_rgb(24, 26, 30));
            orv_gui_draw(ctx);
            benchmark::DoNotOptimize(al_get_pixel(backbuffer, 1000, 500));
            state.PauseTiming();
            al_flip_display();
            state.ResumeTiming();
        }
    }
    // The context goes before the font it was created with, and the font before the display its
    // glyph bitmaps may belong to.
    ~Scene()
    {
        if (ctx)
            orv_gui_destroy_ctx(&ctx);
        if (font)
            al_destroy_font(font);
        if (display)
            al_destroy_display(display);
    }
};

void draw_cell(int, size_t i, void *, float x, float y, float w, float h)
{
    // The index picks one of five reds from 40 to 160, so neighbours in a row differ: cell 7 gives
    // 7 % 5 = 2 and a red of 100.
    al_draw_filled_rectangle(x, y, x + w, y + h, al_map_rgb(40 + (int)(i % 5) * 30, 60, 90));
}

void BM_CellGridFrame(benchmark::State &state)
{
    Scene s;
    if (!s.start(state))
        return;
    ORV_GUI_GRID_CALLBACKS cb = {draw_cell, nullptr, nullptr, nullptr, nullptr};
    int grid = orv_gui_grid_new(s.ctx, s.win, &cb, nullptr);
    orv_gui_grid_set_rect(s.ctx, grid, 0, 0, 1920, 1050, 12);
    orv_gui_grid_set_cell_size(s.ctx, grid, 180, 180, 4);
    orv_gui_grid_set_count(s.ctx, grid, 100000);
    // A cell and its gap take 180 + 4 = 184 px, so ten columns fit the width and 100,000 cells
    // make 10,000 rows. Row 5,000 is the middle, at 920,000 px; a change of cell size or gap must
    // be carried into this figure.
    orv_gui_grid_set_scroll(s.ctx, grid, 184.0f * 5000);
    s.run(state);
}
BENCHMARK(BM_CellGridFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_WheelDraw(benchmark::State &state)
{
    Scene s;
    if (!s.start(state))
        return;
    orv_gui_colorwheel_new(s.ctx, s.win, nullptr, nullptr, 20, 20, 300, 300);
    s.run(state);
}
BENCHMARK(BM_WheelDraw)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

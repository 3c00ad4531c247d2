// Drawing the text widgets at their largest on a 1920 x 1080 display: a
// justified label of 4095 bytes and a focused multi-line text area of 4096
// bytes, each one frame finished by a one-pixel read-back, against the
// 16 ms of a frame at 60 Hz. The counter allocs_per_frame counts C++
// allocations made while drawing (there should be none).
// Run under xvfb-run -a -s "-screen 0 1920x1080x24".
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <atomic>
#include <new>
#include <string>

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include "orv_gui.h"

static std::atomic<long> g_allocs{0};

void *operator new(size_t n)
{
    g_allocs++;
    void *p = malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}
// These replace the global operators, so free() matches the malloc() above;
// the compiler cannot see that.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void *p) noexcept
{
    free(p);
}
void operator delete(void *p, size_t) noexcept
{
    free(p);
}
#pragma GCC diagnostic pop

namespace {

std::string prose(size_t bytes)
{
    static const char *words[] = {"light", "exposure", "the", "shadows", "of", "a", "river", "in", "winter",
                                  "highlights", "keep", "colour"};
    std::string t;
    for (int i = 0; t.size() < bytes; i++) {
        t += words[(i * 7) % 12];
        t += (i % 40 == 39) ? '\n' : ' ';
    }
    t.resize(bytes);
    return t;
}

// kind 0: the justified label; 1: the multi-line text area; 2: the empty
// window alone, the clear and the read-back to weigh the others against.
void BM_TextDraw(benchmark::State &state)
{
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
    int win = orv_gui_add_window(ctx, "text", 0, 0, 1920, 1080);
    if (state.range(0) == 0) {
        // 256 words fill the table; the text goes on past them.
        orv_gui_add_label(ctx, win, prose(4095).c_str(), ORV_GUI_ALIGN_JUSTIFY, 10, 10, 1880, 1000);
    } else if (state.range(0) == 1) {
        int id = orv_gui_add_textarea(ctx, win, 1, 4096, nullptr, nullptr, 10, 10, 1880, 1000);
        orv_gui_textarea_set_text(ctx, id, prose(4096).c_str());
        orv_gui_textarea_set_selection(ctx, id, 100, 3000);
        orv_gui_set_focus(ctx, id);
    }
    al_set_target_backbuffer(display);
    orv_gui_draw(ctx); // warms the glyph cache
    long allocs = 0, frames = 0;
    for (auto _ : state) {
        al_clear_to_color(al_map_rgb(0, 0, 0));
        long before = g_allocs.load();
        orv_gui_draw(ctx);
        allocs += g_allocs.load() - before;
        frames++;
        benchmark::DoNotOptimize(al_get_pixel(al_get_backbuffer(display), 0, 0));
    }
    state.counters["allocs_per_frame"] = frames ? (double)allocs / (double)frames : 0;
    state.counters["budget_ms"] = 16;
    orv_gui_destroy_ctx(&ctx);
    al_destroy_font(font);
    al_destroy_display(display);
}
BENCHMARK(BM_TextDraw)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace

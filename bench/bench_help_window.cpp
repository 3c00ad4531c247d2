// The Help window's frame at 1280 x 800: on its longest compiled-in page and
// on the keys page, which is made anew at every showing (made and drawn in
// the second). Aim one frame, 16 ms. Run under xvfb-run -a.
#include <benchmark/benchmark.h>

#include <string.h>

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include "app/app_state.h"
#include "app/help_data.h"
#include "bench_shell_up.h"
#include "orv_gui.h"
#include "ui/ui_help.h"
#include "ui/ui_start.h"

namespace {

// Shared by both benchmarks and set only once the window is fully built, so a non-null value means
// it is ready to draw.
APP_STATE *app = nullptr;

APP_STATE *help_window_up(benchmark::State &state)
{
    if (app)
        return app;
    ALLEGRO_DISPLAY *display = bench_display_up(state, 1280, 800);
    APP_STATE *a = display ? bench_app_up(state, display) : nullptr;
    if (!a)
        return nullptr;
    a->font_px = 14;
    a->ui_scale = 1;
    orv_gui_set_display(a->gui, display);
    load_doc_faces(a);
    if (ui_help_build(a) != 0) {
        state.SkipWithError("the window could not be built");
        return nullptr;
    }
    app = a;
    return app;
}

// Compares byte lengths with a strict test, so the earliest page wins a tie: lengths 5, 9, 9 give
// index 1.
int longest_page()
{
    int longest = 0;
    for (int n = 1; n < help_topic_count(); n++)
        if (strlen(help_topic(n)->text) > strlen(help_topic(longest)->text))
            longest = n;
    return longest;
}

// The back buffer is made the target each time because Allegro draws to whatever target is
// current. The flip is part of the measured time.
void frame(APP_STATE *a)
{
    al_set_target_backbuffer(a->display);
    al_clear_to_color(al_map_rgb(24, 26, 30));
    orv_gui_draw(a->gui);
    al_flip_display();
}

void BM_HelpFrameLongestPage(benchmark::State &state)
{
    APP_STATE *a = help_window_up(state);
    if (!a)
        return;
    ui_help_open(a);
    // The page is shown before the loop, so the timing leaves out its making and covers drawing
    // alone.
    ui_help_show(a, longest_page());
    for (auto _ : state) {
        // Nothing changes between iterations, so the interface is marked dirty before each draw.
        orv_gui_mark_dirty(a->gui);
        frame(a);
    }
    state.SetLabel(ui_help_topic_title(longest_page()));
}
BENCHMARK(BM_HelpFrameLongestPage)->Unit(benchmark::kMillisecond);

void BM_HelpKeysPageShowAndFrame(benchmark::State &state)
{
    APP_STATE *a = help_window_up(state);
    if (!a)
        return;
    ui_help_open(a);
    for (auto _ : state) {
        // The keys page has the last index. Showing it inside the loop counts its making in every
        // iteration, unlike the longest-page benchmark.
        ui_help_show(a, ui_help_topic_count() - 1);
        frame(a);
    }
}
BENCHMARK(BM_HelpKeysPageShowAndFrame)->Unit(benchmark::kMillisecond);

} // namespace

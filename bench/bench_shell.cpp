// The program's shell at 1920 x 1080: one frame of draw_frame finished by a
// one-pixel read-back (the flip is not counted; the aim is under 16 ms), and
// the processor time the main loop takes while nothing happens (60 timer
// ticks a second, no input). Run under xvfb-run -a -s "-screen 0 1920x1080x24".
#include <benchmark/benchmark.h>

#include <time.h>

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include "app/app_state.h"
#include "bench_shell_up.h"
#include "platform/vrel_font.h"
#include "orv_gui.h"
#include "ui/ui_loop.h"
#include "ui/ui_palette.h"
#include "ui/ui_shell.h"
#include "ui/ui_start.h"

namespace {

APP_STATE *shell_up(benchmark::State &state)
{
    return bench_shell_up(state, 1920, 1080);
}

void BM_ShellFrame(benchmark::State &state)
{
    APP_STATE *app = shell_up(state);
    if (!app)
        return;
    al_set_target_backbuffer(app->display);
    ALLEGRO_BITMAP *backbuffer = al_get_backbuffer(app->display);
    for (auto _ : state) {
        ui_shell_refresh(app);
        draw_frame(app);
        benchmark::DoNotOptimize(al_get_pixel(backbuffer, 1000, 500));
        state.PauseTiming();
        al_flip_display();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ShellFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

double cpu_seconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// One second of the real loop with only its timer running; the counter is
// the share of one processor it used.
void BM_ShellIdle(benchmark::State &state)
{
    APP_STATE *app = shell_up(state);
    if (!app)
        return;
    ALLEGRO_EVENT_QUEUE *queue = al_create_event_queue();
    ALLEGRO_TIMER *timer = al_create_timer(1.0 / 60.0);
    al_register_event_source(queue, al_get_display_event_source(app->display));
    al_register_event_source(queue, al_get_timer_event_source(timer));
    orv_gui_set_event_queue(app->gui, queue);
    MAIN_LOOP loop;
    main_loop_init(&loop, app, queue);
    al_start_timer(timer);
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double c0 = cpu_seconds(), w0 = al_get_time();
        while (al_get_time() - w0 < 1.0)
            main_loop_pass(&loop);
        cpu += cpu_seconds() - c0;
        wall += al_get_time() - w0;
    }
    state.counters["cpu_percent"] = wall > 0 ? 100 * cpu / wall : 0;
    al_destroy_timer(timer);
    orv_gui_set_event_queue(app->gui, nullptr);
    al_destroy_event_queue(queue);
}
BENCHMARK(BM_ShellIdle)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

// The Export window: opening it (the preset list read, the title written,
// the rows laid out), aim one frame (16 ms); and the main loop's share of a
// frame while an export of many items runs (the tick and its progress line
// over a queued task), aim well under a frame. Run under xvfb-run -a.
#include <benchmark/benchmark.h>

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include "app/task.h"
#include "orv_gui.h"
#include "platform/vrel_font.h"
#include "ui/ui_export.h"

namespace {

APP_STATE *app = nullptr;

APP_STATE *window_up(benchmark::State &state)
{
    if (app)
        return app;
    if (!al_init() || !al_init_font_addon() || !al_init_ttf_addon() || !al_init_primitives_addon()) {
        state.SkipWithError("Allegro did not start");
        return nullptr;
    }
    ALLEGRO_DISPLAY *display = al_create_display(1280, 800);
    if (!display) {
        state.SkipWithError("no display: run under xvfb-run");
        return nullptr;
    }
    APP_OPTIONS options;
    app_cli_defaults(&options);
    APP_STATE *a = app_state_new(&options);
    a->display = display;
    a->font = vrel_font_at(14);
    a->gui = a->font ? orv_gui_new_ctx(a->font) : nullptr;
    a->ui_scale = 1;
    if (!a->gui || ui_export_build(a) != 0) {
        state.SkipWithError("the window could not be built");
        return nullptr;
    }
    orv_gui_set_display(a->gui, display);
    app = a;
    return app;
}

void BM_ExportWindowOpen(benchmark::State &state)
{
    APP_STATE *a = window_up(state);
    if (!a)
        return;
    for (auto _ : state) {
        ui_export_toggle(a);
        orv_gui_draw(a->gui);
        state.PauseTiming();
        ui_export_toggle(a);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ExportWindowOpen)->Unit(benchmark::kMillisecond);

// Nothing is dispatched: the task stays with its 2,000 items queued, the
// tick refreshes the progress line every call (its clock held back).
int hold_item(int, const char *, const EDIT_PARAMS *, int, int, void *)
{
    return -1;
}

void BM_ExportFrameWhileRunning(benchmark::State &state)
{
    APP_STATE *a = window_up(state);
    if (!a)
        return;
    task_init();
    task_set_dispatch(hold_item, nullptr);
    const int task = task_create(TASK_EXPORT, "JPEG into bench");
    for (int i = 0; i < 2000; i++)
        task_add(task, "/nowhere/frame.cr2", nullptr);
    task_start(task);
    char line[256];
    for (auto _ : state) {
        task_pump();
        ui_export_tick(a);
        ui_export_progress_line(task, line, sizeof line);
        orv_gui_draw(a->gui);
        benchmark::DoNotOptimize(line[0]);
    }
    task_shutdown();
}
BENCHMARK(BM_ExportFrameWhileRunning)->Unit(benchmark::kMillisecond);

} // namespace

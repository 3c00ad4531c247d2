// The Export window over the program's shell: opening it (the preset list
// read, the title written, the rows laid out), aim one frame (16 ms); and a
// frame while an export of 2,000 items runs (the tick, its progress line
// over the task and the shell drawn), aim 16 ms of CPU. Run under xvfb-run -a.
#include <benchmark/benchmark.h>

#include "app/task.h"
#include "bench_shell_up.h"
#include "ui/ui_export.h"

namespace {

// The shell's build makes the window, closed, as the program does.
APP_STATE *window_up(benchmark::State &state)
{
    return bench_shell_up(state, 1280, 800);
}

void BM_ExportWindowOpen(benchmark::State &state)
{
    APP_STATE *a = window_up(state);
    if (!a)
        return;
    for (auto _ : state) {
        ui_export_toggle(a);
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

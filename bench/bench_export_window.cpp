// The Export window over the program's shell: opening it (the preset list
// read, the title written, the rows laid out), aim one frame (16 ms); and a
// frame while an export of 2,000 items runs (the tick, its progress line
// over the task and the shell drawn), aim 16 ms of CPU; and a frame while a
// real long export runs (the six test fixtures and a 6000 x 4000 picture as
// 16-bit TIFFs), timed in the CPU of the window's thread, the worst frame a
// counter. Run under xvfb-run -a.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "app/task.h"
#include "app/vrel_jobs.h"
#include "app/vrel_jobs_batch.h"
#include "bench_shell_up.h"
#include "export/export_settings.h"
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

// The window's thread alone: the export worker's work is not the frame's.
double thread_seconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// The long export's pictures, the large one made by ImageMagick; empty when
// the fixtures were not fetched or convert is missing.
std::vector<std::string> long_export_items(const std::string &dir)
{
    const std::string data = VREL_BENCH_FETCH_DIR "/python3-skimage/usr/lib/python3/dist-packages/skimage/data/";
    std::vector<std::string> items = {VREL_BENCH_FETCH_DIR "/rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2"};
    for (const char *f : {"astronaut.png", "coffee.png", "chelsea.png", "rocket.jpg", "motorcycle_left.png"})
        items.push_back(data + f);
    for (const std::string &item : items)
        if (!std::filesystem::exists(item))
            return {};
    items.push_back(dir + "/big.png");
    const std::string make = "convert -size 6000x4000 gradient:red-blue '" + items.back() + "' 2>/dev/null";
    return system(make.c_str()) == 0 ? items : std::vector<std::string>{};
}

void BM_ExportFrameDuringALongExport(benchmark::State &state)
{
    APP_STATE *a = window_up(state);
    if (!a)
        return;
    char dir[] = "/tmp/vrel-bench-export-XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::vector<std::string> items = long_export_items(dir);
    if (items.empty()) {
        state.SkipWithError("the fetched test data or ImageMagick's convert is missing");
        return;
    }
    task_init();
    task_set_dispatch(dispatch_task_item, a);
    ALLEGRO_EVENT_QUEUE *queue = jobs_init(1, 1) == 0 ? al_create_event_queue() : nullptr;
    if (!queue) {
        state.SkipWithError("the job pools did not start");
        return;
    }
    al_register_event_source(queue, jobs_event_source());
    EXPORT_SETTINGS settings;
    export_settings_defaults(&settings);
    settings.format = EXPORT_TIFF;
    settings.bit_depth = 16;
    settings.resize = 0;
    settings.overwrite = 1; // the rounds replace their files: the disk holds one set
    snprintf(settings.folder, sizeof settings.folder, "%s", dir);
    const int task = task_create(TASK_EXPORT, "TIFF into bench");
    jobs_export_open(task, &settings, task_cancel_flag(task));
    jobs_export_set_progress(task, task_progress_slot(task));
    for (int round = 0; round < 4; round++)
        for (const std::string &item : items)
            task_add(task, item.c_str(), nullptr);
    task_start(task);
    // The first frame fills the font's glyph caches: the worst is of the rest.
    double worst = 0;
    bool first = true;
    for (auto _ : state) {
        const double start = thread_seconds();
        task_pump();
        jobs_pump();
        ALLEGRO_EVENT event;
        while (al_get_next_event(queue, &event)) {
            JOB_RESULT *r = jobs_take_result(&event);
            if (!r)
                continue;
            task_item_done(r->task, r->ok);
            if (!ui_export_handle_job(a, &event))
                jobs_result_free(&r);
        }
        ui_export_tick(a);
        al_set_target_backbuffer(a->display);
        orv_gui_draw(a->gui);
        al_flip_display();
        const double spent = thread_seconds() - start;
        worst = first ? 0 : std::max(worst, spent);
        first = false;
        state.SetIterationTime(spent);
        al_rest(1.0 / 60); // the main loop's pace, the export running meanwhile
    }
    TASK_INFO info;
    task_info(task, &info);
    state.counters["worst_ms"] = worst * 1e3;
    state.counters["files_done"] = info.done;
    task_stop(task);
    jobs_export_close(task);
    jobs_shutdown(queue);
    al_destroy_event_queue(queue);
    task_shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_ExportFrameDuringALongExport)->UseManualTime()->Iterations(900)->Unit(benchmark::kMillisecond);

} // namespace

// One slider step of the develop view on the CR2's editing preview (880 x
// 587): the change of Exposure through the edit path (its undo step), the
// develop at the next frame, its installation as the shown bitmap, and the
// histogram, as a slider move and the frame after it do them; 16 ms fits a
// frame. On the calling thread alone and with every thread of the
// parallel-for budget. Counters: the median and worst step in ms, and the
// mean ms of each develop stage and of the installation with the histogram,
// so a missed frame names what took the time. Run under xvfb-run to have
// the bitmap go to the video memory of a display as it does in the program.
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "orv_log.h"
#include "orv_thread_pool.h"
#include "pipe/pipe_develop_edit.h"
#include "pipe/pipe_output.h"
#include "ui/ui_develop.h"
#include "ui/ui_develop_private.h"

namespace {

const char *const CR2 = VREL_BENCH_FETCH_DIR "/rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";

/* The view with the CR2 open, made once; null when it cannot be. */
APP_STATE *view(void)
{
    static APP_STATE *app = nullptr;
    static bool tried = false;
    if (tried)
        return app;
    tried = true;
    set_log_level(LOG_ERR);
    if (!al_install_system(ALLEGRO_VERSION_INT, nullptr))
        return nullptr;
    if (getenv("DISPLAY"))
        al_create_display(320, 200);
    APP_OPTIONS options = {};
    app = app_state_new(&options);
    app->settings.develop_keep = 0;
    // No job pools: the view opens at once, on this thread.
    if (ui_develop_open(app, CR2) != 0 || !dev.proxy) {
        app_state_free(&app);
        return nullptr;
    }
    return app;
}

/* The installation's own parts on the last preview develop: the 8-bit
   bitmap, the histogram and the copy into a display bitmap. */
void install_parts(benchmark::State &state)
{
    if (!dev.developed)
        return;
    const int reps = 10;
    double bitmap_ms = 0, histogram_ms = 0, upload_ms = 0;
    for (int i = 0; i < reps; i++) {
        auto t0 = std::chrono::steady_clock::now();
        ALLEGRO_BITMAP *bitmap = pipe_output_bitmap(dev.developed, 0, 0);
        auto t1 = std::chrono::steady_clock::now();
        PIPE_HISTOGRAM histogram;
        pipe_output_histogram(dev.developed, &histogram);
        auto t2 = std::chrono::steady_clock::now();
        bitmap = develop_display_bitmap(bitmap);
        auto t3 = std::chrono::steady_clock::now();
        al_destroy_bitmap(bitmap);
        bitmap_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
        histogram_ms += std::chrono::duration<double, std::milli>(t2 - t1).count();
        upload_ms += std::chrono::duration<double, std::milli>(t3 - t2).count();
    }
    state.counters["install:bitmap"] = bitmap_ms / reps;
    state.counters["install:histogram"] = histogram_ms / reps;
    state.counters["install:upload"] = upload_ms / reps;
}

void slider_steps(benchmark::State &state)
{
    APP_STATE *app = view();
    if (!app) {
        state.SkipWithError("IMG_5952.CR2 could not be opened (fetch the test data)");
        return;
    }
    std::vector<double> steps;
    PIPE_STAGE_TIMES stages = {};
    _pipe_develop_stage_times(&stages);
    int n = 0;
    static EDIT_PARAMS edit;
    double edit_path_ms = 0;
    edit = dev.params;
    for (auto _ : state) {
        edit.exposure = (n++ & 1) ? 0.35f : 0.30f;
        auto start = std::chrono::steady_clock::now();
        // The edit path as a slider drives it: the undo step, then the next frame.
        ui_develop_set_params(app, &edit, 3);
        edit_path_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (ui_develop_flush() != 1 || !dev.developed) {
            state.SkipWithError("the quick render failed");
            break;
        }
        steps.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    _pipe_develop_stage_times(nullptr);
    if (steps.empty())
        return;
    std::sort(steps.begin(), steps.end());
    double developed = 0, total = 0;
    for (double s : steps)
        total += s;
    for (int i = 0; i < PIPE_STAGE_COUNT; i++) {
        developed += stages.ms[i];
        state.counters[pipe_stage_name(i)] = stages.ms[i] / (double)steps.size();
    }
    state.counters["edit_path"] = edit_path_ms / (double)steps.size();
    state.counters["install+histogram"] = (total - developed - edit_path_ms) / (double)steps.size();
    install_parts(state);
    state.counters["median_ms"] = steps[steps.size() / 2];
    state.counters["worst_ms"] = steps.back();
    state.counters["cores"] = (double)std::thread::hardware_concurrency();
}

/* Holds every spare thread of the parallel-for budget while the caller's
   own slice runs the steps, so every band runs on the calling thread. */
struct ViewHold {
    benchmark::State *state;
    std::atomic<bool> done{false};
};

void view_hold_slice(uint64_t first, uint64_t, void *user)
{
    ViewHold *hold = (ViewHold *)user;
    if (first == 0) {
        slider_steps(*hold->state);
        hold->done = true;
        return;
    }
    while (!hold->done)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void BM_SliderStepOneThread(benchmark::State &state)
{
    ViewHold hold{&state};
    orv_parallel_for(0, ORV_PARALLEL_MAX_SLICES, 1, view_hold_slice, &hold);
}

void BM_SliderStepAllThreads(benchmark::State &state)
{
    slider_steps(state);
}

} // namespace

BENCHMARK(BM_SliderStepOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_SliderStepAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

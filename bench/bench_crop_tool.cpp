// The loupe's straightening tools on the CR2, through the program's own
// main loop (bench_panel_env.h): a crop-edge drag step timed from the
// event to the flip of the frame that draws the moved box (a drag develops
// nothing), and a level line's release to the frame showing the new
// develop, median and worst of 30 each; then, in ms, automatic upright on
// the open photograph's base (line detection and fit, on the GUI thread)
// and a white pick's answer (estimate and quick render). Run under
// xvfb-run -a -s "-screen 0 1280x1024x24"; the target for the two steps
// on an idle machine is a median under 16 ms and a worst under 33 ms.
#include <math.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "bench_panel_env.h"
#include "pipe/pipe_develop_edit.h"
#include "ui/ui_loupe.h"

namespace {

bool up(benchmark::State &state)
{
    if (!panel_up(state))
        return false;
    // The photograph itself, not only a picture of it, before any tool.
    const double until = al_get_time() + 60;
    while ((!dev.raw || !dev.shown || !ui_develop_settled()) && al_get_time() < until)
        main_loop_pass(&B.loop);
    ui_develop_set_crop_mode(B.app, 0);
    ui_develop_set_level_mode(B.app, 0);
    ui_shell_relayout(B.app);
    if (!dev.raw) {
        state.SkipWithError("the CR2 was not decoded in a minute");
        return false;
    }
    return true;
}

/* Passes the loop until a frame newer than `seen` has been flipped. */
double drawn(int seen, double emitted)
{
    const double until = emitted + 5;
    while (frames <= seen && al_get_time() < until)
        main_loop_pass(&B.loop);
    return last_flip - emitted;
}

void settle(void)
{
    const double until = al_get_time() + 30;
    while (!ui_develop_settled() && al_get_time() < until)
        main_loop_pass(&B.loop);
}

void report_steps(benchmark::State &state, std::vector<double> &steps)
{
    std::sort(steps.begin(), steps.end());
    state.counters["median_ms"] = steps[steps.size() / 2];
    state.counters["worst_ms"] = steps.back();
    state.counters["cores"] = std::thread::hardware_concurrency();
}

void BM_CropEdgeDragStep(benchmark::State &state)
{
    if (!up(state))
        return;
    // A box inside the picture: the frame's own edges may lie on the loupe's.
    ui_develop_set_crop_mode(B.app, 1);
    EDIT_PARAMS boxed = dev.params;
    boxed.crop = EDIT_CROP{0.1f, 0.1f, 0.8f, 0.8f};
    ui_develop_set_params(B.app, &boxed, 9);
    ui_shell_relayout(B.app);
    settle();
    drawn(frames, al_get_time());
    float x, y;
    if (!ui_develop_crop_grip(2, &x, &y)) {
        state.SkipWithError("the crop box's right edge is not on screen");
        return;
    }
    std::vector<double> steps;
    int develops = 0;
    for (auto _ : state) {
        emit(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y);
        drawn(frames, al_get_time());
        const int develops0 = dev.quick_renders;
        for (int i = 1; i <= 30; i++) {
            const int seen = frames;
            const double t = al_get_time();
            emit(ALLEGRO_EVENT_MOUSE_AXES, x - 8.0f * i, y);
            steps.push_back(drawn(seen, t) * 1000);
        }
        develops = dev.quick_renders - develops0;
        emit(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x - 240, y);
        drawn(frames, al_get_time());
    }
    report_steps(state, steps);
    state.counters["develops"] = develops;
    ui_develop_cancel_crop(B.app);
    settle();
}
BENCHMARK(BM_CropEdgeDragStep)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LevelLineRelease(benchmark::State &state)
{
    if (!up(state))
        return;
    const float x = dev.view_x + dev.view_w * 0.3f, y = dev.view_y + dev.view_h * 0.5f, w = dev.view_w * 0.4f;
    std::vector<double> steps;
    double develop_ms = 0;
    PIPE_STAGE_TIMES times{};
    for (auto _ : state) {
        for (int i = 0; i < 30; i++) {
            ui_develop_set_level_mode(B.app, 1);
            // Tilts of alternating sign keep the angle near level.
            const float rise = (i % 2 ? -0.03f : 0.03f) * w;
            emit(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y);
            emit(ALLEGRO_EVENT_MOUSE_AXES, x + w, y + rise);
            drawn(frames, al_get_time());
            const int seen = shown_develops;
            const double t = al_get_time();
            _pipe_develop_stage_times(&times);
            emit(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x + w, y + rise);
            steps.push_back(answer(seen, t) * 1000);
            _pipe_develop_stage_times(nullptr);
            develop_ms += ui_develop_last_step_ms();
            settle();
        }
    }
    report_steps(state, steps);
    state.counters["quick_develop_ms"] = develop_ms / steps.size();
    // The quick develop's stages a release.
    for (int i = 0; i < PIPE_STAGE_COUNT; i++)
        if (times.ms[i] > 0)
            state.counters[pipe_stage_name(i)] = times.ms[i] / steps.size();
    while (dev.params.straighten != 0 && ui_develop_undo(B.app)) {
    }
    settle();
}
BENCHMARK(BM_LevelLineRelease)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_UprightOnBase(benchmark::State &state)
{
    if (!up(state))
        return;
    const EDIT_PARAMS kept = dev.params;
    int used = 0;
    for (auto _ : state) {
        used = ui_develop_auto_upright(B.app);
        state.PauseTiming();
        EDIT_PARAMS back = kept;
        ui_develop_set_params(B.app, &back, 0);
        state.ResumeTiming();
    }
    state.counters["edges_used"] = used;
    state.counters["base_width"] = dev.base ? dev.base->width : 0;
    settle();
}
BENCHMARK(BM_UprightOnBase)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_WhitePickAnswer(benchmark::State &state)
{
    if (!up(state))
        return;
    float left, top, W, H;
    if (!loupe_picture_rect(&left, &top, &W, &H)) {
        state.SkipWithError("no picture on the loupe");
        return;
    }
    const float x = left + 0.5f * W, y = top + 0.35f * H; // the CR2's sky
    std::vector<double> steps;
    double develop_ms = 0;
    for (auto _ : state) {
        for (int i = 0; i < 30; i++) {
            ui_develop_set_pick_white(B.app, 1);
            const int seen = shown_develops;
            const double t = al_get_time();
            emit(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y);
            steps.push_back(answer(seen, t) * 1000);
            develop_ms += ui_develop_last_step_ms();
            emit(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x, y);
            ui_develop_undo(B.app);
            settle();
        }
    }
    report_steps(state, steps);
    state.counters["quick_develop_ms"] = develop_ms / steps.size();
}
BENCHMARK(BM_WhitePickAnswer)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

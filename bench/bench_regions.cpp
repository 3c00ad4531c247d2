// Regions on the CR2, through the program's own main loop and the panel's
// harness: a brush motion laying about five dabs, and a graduated region's
// start handle dragged, 30 steps each, each timed from the event to the
// flip of the first frame showing the new develop: median and worst, and
// the quick develop's share. Once with the one region being worked on,
// once with eight regions on the photograph (one a brush of 500 dabs).
// Run under xvfb-run -a -s "-screen 0 1280x1024x24"; the target on an
// idle machine is a median under 16 ms and a worst under 33 ms.
#include <math.h>

#include <algorithm>
#include <vector>

#include "bench_panel_env.h"
#include "pipe/pipe_develop_edit.h"

namespace {

enum { BRUSH_STEP, HANDLE_DRAG };

/* The edit: `others` extra regions first (a brush of 500 dabs among them),
   then the region worked on, selected. */
void set_regions(int kind, int others)
{
    EDIT_PARAMS e = dev.params;
    e.nb_regions = 0;
    for (int i = 0; i < others; i++) {
        EDIT_REGION g;
        edit_region_defaults(&g, i == 0 ? EDIT_REGION_BRUSH : EDIT_REGION_RADIAL);
        g.exposure = 0.3f;
        for (int d = 0; i == 0 && d < 500; d++) {
            EDIT_DAB dab = {0.1f + 0.8f * (float)d / 500, 0.7f, 0.05f, 0.5f};
            edit_region_add_dab(&g, &dab);
        }
        g.x0 = 0.1f + 0.1f * (float)i;
        edit_params_add_region(&e, &g);
    }
    EDIT_REGION g;
    edit_region_defaults(&g, kind);
    g.exposure = 1;
    const int at = edit_params_add_region(&e, &g);
    ui_develop_set_params(B.app, &e, 0);
    ui_adjust_show_section(B.app, 7);
    ui_develop_select_region(B.app, at);
    ui_shell_relayout(B.app);
    ui_adjust_sync(B.app);
    // The stroke starts on a settled photograph, no render of the fit or
    // of this edit still on the cores.
    for (const double until = al_get_time() + 30; !ui_develop_settled() && al_get_time() < until;)
        main_loop_pass(&B.loop);
}

void run(benchmark::State &state, int what, int others)
{
    if (!panel_up(state) || !base_up(state))
        return;
    set_regions(what == BRUSH_STEP ? EDIT_REGION_BRUSH : EDIT_REGION_LINEAR, others);
    float x0, y0, x1, y1;
    if (what == HANDLE_DRAG) {
        if (!ui_develop_region_handle(1, &x0, &y0)) {
            state.SkipWithError("the graduated region has no start handle on screen");
            return;
        }
        x1 = x0 + 60, y1 = y0 + 150;
    } else {
        float w, h;
        ui_develop_drawn_rect(&x0, &y0, &w, &h);
        y0 += 0.3f * h, y1 = y0, x1 = x0, x0 += 0.1f * w;
    }
    // About five dabs a motion: five spacings of the brush on the screen,
    // back and forth along the row so the stroke stays on the picture.
    float size = 0;
    ui_develop_brush(&size, nullptr);
    const float r0 = fminf((float)dev.base->width, (float)dev.base->height) * 0.5f;
    const float dab_step = 5 * r0 * size * 0.3f * ui_develop_zoom(nullptr);
    auto point = [&](int i, float *x, float *y) {
        if (what == HANDLE_DRAG) {
            *x = x0 + (x1 - x0) * (float)i / 30, *y = y0 + (y1 - y0) * (float)i / 30;
            return;
        }
        const int k = i % 20;
        *x = x0 + dab_step * (float)(k <= 10 ? k : 20 - k), *y = y0;
    };
    std::vector<double> steps;
    double develop_ms = 0, frame_ms = 0;
    PIPE_STAGE_TIMES times{};
    for (auto _ : state) {
        emit(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x0, y0);
        // A brush press lays a dab; a handle's press changes nothing.
        if (what == BRUSH_STEP)
            answer(shown_develops, al_get_time());
        else
            main_loop_pass(&B.loop);
        _pipe_develop_stage_times(&times);
        for (int i = 1; i <= 30; i++) {
            const int seen = shown_develops;
            frame_seconds = 0;
            const double t = al_get_time();
            float x, y;
            point(i, &x, &y);
            emit(ALLEGRO_EVENT_MOUSE_AXES, x, y);
            steps.push_back(answer(seen, t) * 1000);
            develop_ms += ui_develop_last_step_ms();
            frame_ms += frame_seconds * 1000;
        }
        _pipe_develop_stage_times(nullptr);
        emit(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x1, y1);
        answer(shown_develops, al_get_time());
    }
    std::sort(steps.begin(), steps.end());
    state.counters["median_ms"] = steps[steps.size() / 2];
    state.counters["worst_ms"] = steps.back();
    state.counters["quick_develop_ms"] = develop_ms / (double)steps.size();
    // The frames up to the answer: the quick develop, drawing and the flip.
    state.counters["frames_ms"] = frame_ms / (double)steps.size();
    state.counters["regions"] = dev.params.nb_regions;
    // The quick develop's stages a step.
    for (int i = 0; i < PIPE_STAGE_COUNT; i++)
        if (times.ms[i] > 0)
            state.counters[pipe_stage_name(i)] = times.ms[i] / (double)steps.size();
}

void BM_BrushMotion(benchmark::State &state)
{
    run(state, BRUSH_STEP, (int)state.range(0));
}
BENCHMARK(BM_BrushMotion)->Arg(0)->Arg(7)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_GraduatedHandleDrag(benchmark::State &state)
{
    run(state, HANDLE_DRAG, (int)state.range(0));
}
BENCHMARK(BM_GraduatedHandleDrag)->Arg(0)->Arg(7)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

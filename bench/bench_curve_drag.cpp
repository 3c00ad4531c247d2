// The tone curve on the CR2, through the program's own main loop and the
// panel's harness: a point added at the middle of the RGB curve and dragged
// upward in 30 steps, each timed from the motion event to the flip of the
// first frame showing the new develop: median and worst, and the quick
// develop's share. Run under xvfb-run -a -s "-screen 0 1280x1024x24"; the
// target on an idle machine is a median under 16 ms and a worst under 33 ms.
#include <algorithm>
#include <vector>

#include "bench_panel_env.h"

namespace {

void BM_CurvePointDrag(benchmark::State &state)
{
    if (!panel_up(state) || !base_up(state))
        return;
    ui_adjust_show_section(B.app, 1);
    ui_shell_relayout(B.app);
    ui_adjust_sync(B.app);
    main_loop_pass(&B.loop);
    float x, y, w, h;
    if (!orv_gui_widget_screen_rect(B.app->gui, ui_adjust_curve_widget(), &x, &y, &w, &h) ||
        !orv_gui_widget_is_visible(B.app->gui, ui_adjust_curve_widget())) {
        state.SkipWithError("the curve editor is not on screen");
        return;
    }
    // The editor's square: x right, value up.
    auto at = [&](float u, float v, float *px, float *py) { *px = x + u * w, *py = y + (1 - v) * h; };
    std::vector<double> steps;
    double develop_ms = 0;
    int points = 0;
    for (auto _ : state) {
        float px, py;
        at(0.5f, 0.5f, &px, &py);
        emit(ALLEGRO_EVENT_MOUSE_AXES, px, py);
        emit(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, px, py);
        answer(shown_develops, al_get_time());
        points = dev.params.curves[0].count;
        for (int i = 1; i <= 30; i++) {
            const int seen = shown_develops;
            const double t = al_get_time();
            at(0.5f, 0.5f + 0.3f * (float)i / 30, &px, &py);
            emit(ALLEGRO_EVENT_MOUSE_AXES, px, py);
            steps.push_back(answer(seen, t) * 1000);
            develop_ms += ui_develop_last_step_ms();
        }
        emit(ALLEGRO_EVENT_MOUSE_BUTTON_UP, px, py);
        answer(shown_develops, al_get_time());
    }
    if (points < 3) {
        state.SkipWithError("the press added no curve point");
        return;
    }
    std::sort(steps.begin(), steps.end());
    state.counters["median_ms"] = steps[steps.size() / 2];
    state.counters["worst_ms"] = steps.back();
    state.counters["quick_develop_ms"] = develop_ms / (double)steps.size();
    state.counters["curve_points"] = points;
}
BENCHMARK(BM_CurvePointDrag)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

// The Exposure slider of the adjustment panel on the CR2, through the
// program's own main loop: synthetic Allegro mouse events go into the
// loop's queue, and each step is timed from the event's emission to the
// flip of the first frame showing the new develop, GL work finished (a
// one-pixel read-back). A press, then 30 motions each after the last
// answer: median and worst, the quick develop's share and the frame's.
// Then a drag at pointer rate (events 8 ms apart) for two seconds: frames
// per second and develops per frame. Last, the panel's tick with Info
// open. Run under
// xvfb-run -a -s "-screen 0 1280x1024x24"; the target on an idle machine
// is a median under 16 ms and a worst under 33 ms.
#include <algorithm>
#include <thread>
#include <vector>

#include "bench_panel_env.h"
#include "pipe/pipe_develop_edit.h"
#include "pipe/pipe_output.h"
#include "ui/ui_adjust_private.h"
#include "ui/ui_histogram.h"

namespace {

bool up(benchmark::State &state)
{
    if (B.y > 0)
        return true;
    if (!panel_up(state))
        return false;
    ui_adjust_show_section(B.app, 0);
    ui_shell_relayout(B.app);
    ui_adjust_sync(B.app);
    float x, y, w, h;
    if (!orv_gui_widget_screen_rect(B.app->gui, ui_adjust_slider_widget(5), &x, &y, &w, &h) || w <= 0) {
        state.SkipWithError("the Exposure slider is not on screen");
        return false;
    }
    B.x0 = x + 0.3f * w, B.x1 = x + 0.9f * w, B.y = y + h / 2;
    return true;
}

void BM_PanelSliderStep(benchmark::State &state)
{
    if (!up(state))
        return;
    std::vector<double> steps;
    double develop_ms = 0, frame_ms = 0;
    PIPE_STAGE_TIMES times{};
    double install_parts[3] = {};
    for (auto _ : state) {
        emit(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, B.x0, B.y);
        answer(shown_develops, al_get_time());
        _pipe_develop_stage_times(&times);
        for (int i = 1; i <= 30; i++) {
            const int seen = shown_develops;
            frame_seconds = 0;
            const double t = al_get_time();
            emit(ALLEGRO_EVENT_MOUSE_AXES, B.x0 + (B.x1 - B.x0) * i / 30, B.y);
            steps.push_back(answer(seen, t) * 1000);
            develop_ms += ui_develop_last_step_ms();
            frame_ms += frame_seconds * 1000;
        }
        _pipe_develop_stage_times(nullptr);
        // The install's parts, each on the last developed preview, 30 times;
        // the upload refills a texture of the picture's size without a mip
        // chain, as a step does.
        ALLEGRO_BITMAP *texture =
            dev.developed ? develop_display_bitmap(pipe_output_bitmap(dev.developed, 0, 0), 0) : nullptr;
        if (texture) {
            double encode = 0, histogram = 0, upload = 0;
            for (int i = 0; i < 30; i++) {
                double t = al_get_time();
                ALLEGRO_BITMAP *memory = pipe_output_bitmap(dev.developed, 0, 0);
                encode += al_get_time() - t;
                t = al_get_time();
                ui_histogram_update(dev.developed);
                histogram += al_get_time() - t;
                t = al_get_time();
                ALLEGRO_BITMAP *video = develop_display_refill(memory, texture, 0);
                upload += al_get_time() - t;
                if (video != texture)
                    al_destroy_bitmap(video);
            }
            al_destroy_bitmap(texture);
            install_parts[0] = encode * 1000 / 30;
            install_parts[1] = histogram * 1000 / 30;
            install_parts[2] = upload * 1000 / 30;
            state.counters["picture_w"] = dev.developed->width;
            state.counters["picture_h"] = dev.developed->height;
        }
        emit(ALLEGRO_EVENT_MOUSE_BUTTON_UP, B.x1, B.y);
        answer(shown_develops, al_get_time());
    }
    // The quick develop's stages a step; what is left of it is the install
    // (8-bit encode, histogram, upload).
    double staged = 0;
    for (int i = 0; i < PIPE_STAGE_COUNT; i++) {
        state.counters[pipe_stage_name(i)] = times.ms[i] / steps.size();
        staged += times.ms[i];
    }
    state.counters["install_ms"] = (develop_ms - staged) / steps.size();
    state.counters["encode_ms"] = install_parts[0];
    state.counters["histogram_ms"] = install_parts[1];
    state.counters["upload_ms"] = install_parts[2];
    std::sort(steps.begin(), steps.end());
    state.counters["median_ms"] = steps[steps.size() / 2];
    state.counters["worst_ms"] = steps.back();
    state.counters["quick_develop_ms"] = develop_ms / steps.size();
    state.counters["frames_ms"] = frame_ms / steps.size();
    state.counters["cores"] = std::thread::hardware_concurrency();
}
BENCHMARK(BM_PanelSliderStep)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PanelSliderDrag(benchmark::State &state)
{
    if (!up(state))
        return;
    double fps = 0, per_frame = 0;
    for (auto _ : state) {
        emit(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, B.x0, B.y);
        const int develops0 = dev.quick_renders, frames0 = frames;
        const double start = al_get_time();
        double next = start;
        int n = 0;
        while (al_get_time() - start < 2.0) {
            if (al_get_time() >= next) { // a pointer reporting every 8 ms
                const float f = (float)((n++ % 100) / 100.0);
                emit(ALLEGRO_EVENT_MOUSE_AXES, B.x0 + (B.x1 - B.x0) * f, B.y);
                next += 0.008;
            }
            main_loop_pass(&B.loop);
        }
        emit(ALLEGRO_EVENT_MOUSE_BUTTON_UP, B.x1, B.y);
        const int made = frames - frames0;
        fps = made / 2.0;
        per_frame = made ? (double)(dev.quick_renders - develops0) / made : 0;
    }
    state.counters["frames_per_s"] = fps;
    state.counters["develops_per_frame"] = per_frame;
}
BENCHMARK(BM_PanelSliderDrag)->Unit(benchmark::kMillisecond)->Iterations(1);

// The panel's tick with the Info section open and nothing typed: its fields
// are read back and compared at every frame, so this is paid 60 times a
// second while Info is open. Aim 0.1 ms.
void BM_InfoTickUnchanged(benchmark::State &state)
{
    if (!panel_up(state))
        return;
    ui_adjust_show_section(B.app, SEC_INFO);
    ui_shell_relayout(B.app);
    ui_adjust_sync(B.app);
    ui_adjust_tick(B.app); // the first tick may hand the fields over once
    if (!ui_develop_metadata()) {
        state.SkipWithError("the photograph's metadata is not there");
        return;
    }
    for (auto _ : state)
        ui_adjust_tick(B.app);
    // The slider benches find their slider with Basic shown.
    ui_adjust_show_section(B.app, 0);
    ui_shell_relayout(B.app);
    B.y = 0;
}
BENCHMARK(BM_InfoTickUnchanged)->Unit(benchmark::kMicrosecond);

} // namespace

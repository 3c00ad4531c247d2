// The Exposure slider of the adjustment panel on the CR2, through the
// program's own main loop: synthetic Allegro mouse events go into the
// loop's queue, and each step is timed from the event's emission to the
// flip of the first frame showing the new develop, GL work finished (a
// one-pixel read-back). A press, then 30 motions each after the last
// answer: median and worst, the quick develop's share and the frame's.
// Then a drag at pointer rate (events 8 ms apart) for two seconds: frames
// per second and develops per frame. Run under
// xvfb-run -a -s "-screen 0 1280x1024x24"; the target on an idle machine
// is a median under 16 ms and a worst under 33 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>
#include <vector>

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include "app/app_state.h"
#include "platform/vrel_font.h"
#include "app/vrel_jobs.h"
#include "orv_gui.h"
#include "ui/ui_adjust.h"
#include "ui/ui_develop.h"
#include "ui/ui_develop_private.h"
#include "ui/ui_loop.h"
#include "ui/ui_palette.h"
#include "ui/ui_shell.h"
#include "ui/ui_start.h"

namespace {

struct Bench {
    APP_STATE *app = nullptr;
    ALLEGRO_EVENT_QUEUE *queue = nullptr;
    ALLEGRO_EVENT_SOURCE input;
    MAIN_LOOP loop;
    MAIN_LOOP_HOOKS hooks;
    float x0 = 0, x1 = 0, y = 0;
} B;

// What the frame hook saw: frames made, the quick develops behind the
// newest one, and the time spent drawing and flipping.
int frames = 0;
int shown_develops = 0;
double frame_seconds = 0;
double last_flip = 0;

void timed_frame(APP_STATE *state)
{
    const double t0 = al_get_time();
    main_loop_hooks()->frame(state);
    al_get_pixel(al_get_backbuffer(state->display), 0, 0); // GL work finished
    last_flip = al_get_time();
    frame_seconds += last_flip - t0;
    frames++;
    shown_develops = dev.quick_renders;
}

void emit(int type, float x, float y)
{
    ALLEGRO_EVENT ev = {};
    ev.mouse.type = (ALLEGRO_EVENT_TYPE)type;
    ev.mouse.display = B.app->display;
    ev.mouse.x = (int)x, ev.mouse.y = (int)y;
    ev.mouse.button = 1;
    ev.mouse.timestamp = al_get_time();
    al_emit_user_event(&B.input, &ev, nullptr);
}

bool up(benchmark::State &state)
{
    if (B.app)
        return true;
    const char *raw = VREL_BENCH_FETCH_DIR "/rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";
    if (!al_init() || !al_init_font_addon() || !al_init_ttf_addon() || !al_init_primitives_addon() ||
        !al_init_image_addon()) {
        state.SkipWithError("Allegro did not start");
        return false;
    }
    if (!al_filename_exists(raw)) {
        state.SkipWithError("IMG_5952.CR2 is not fetched (scripts/fetch-testdata.sh)");
        return false;
    }
    al_set_new_display_flags(ALLEGRO_WINDOWED | ALLEGRO_OPENGL);
    ALLEGRO_DISPLAY *display = al_create_display(1280, 800);
    if (!display) {
        state.SkipWithError("no display: run under xvfb-run");
        return false;
    }
    APP_OPTIONS options;
    app_cli_defaults(&options);
    APP_STATE *app = app_state_new(&options);
    app->display = display;
    app->font = vrel_font_at(14);
    app->gui = app->font ? orv_gui_new_ctx(app->font) : nullptr;
    if (!app->gui || apply_ui_scale(app, 1) != 0 || jobs_init(app->threads, app->io_threads) != 0) {
        state.SkipWithError("no font, GUI context or job pools");
        return false;
    }
    theme_apply(app->gui, theme_get(app->settings.theme));
    app->settings.fold_folders = app->settings.fold_thumbs = app->settings.fold_panel = 0;
    app->settings.fold_preview = 0;
    if (ui_shell_build(app) != 0) {
        state.SkipWithError("the shell could not be built");
        return false;
    }
    B.queue = al_create_event_queue();
    al_init_user_event_source(&B.input);
    al_register_event_source(B.queue, &B.input);
    al_register_event_source(B.queue, jobs_event_source());
    ALLEGRO_TIMER *timer = al_create_timer(1.0 / 60.0); // the program's frame clock
    al_register_event_source(B.queue, al_get_timer_event_source(timer));
    al_start_timer(timer);
    orv_gui_set_event_queue(app->gui, B.queue);
    app->queue = B.queue;
    app->view = 1;
    if (ui_develop_open(app, raw) != 0) {
        state.SkipWithError("the CR2 did not open");
        return false;
    }
    B.app = app;
    B.hooks = *main_loop_hooks();
    B.hooks.frame = timed_frame;
    main_loop_init(&B.loop, app, B.queue);
    B.loop.hooks = &B.hooks;
    // Let the opening develop settle, fit, and show Basic.
    const double until = al_get_time() + 60;
    while ((!ui_develop_has_image() || !ui_develop_settled()) && al_get_time() < until)
        main_loop_pass(&B.loop);
    ui_develop_zoom_fit(app);
    ui_adjust_show_section(app, 0);
    ui_shell_relayout(app);
    ui_adjust_sync(app);
    float x, y, w, h;
    if (!orv_gui_widget_screen_rect(app->gui, ui_adjust_slider_widget(5), &x, &y, &w, &h) || w <= 0) {
        state.SkipWithError("the Exposure slider is not on screen");
        return false;
    }
    B.x0 = x + 0.3f * w, B.x1 = x + 0.9f * w, B.y = y + h / 2;
    return true;
}

// Passes the loop until a frame shows a develop newer than `seen`.
double answer(int seen, double emitted)
{
    const double until = emitted + 5;
    while (shown_develops <= seen && al_get_time() < until)
        main_loop_pass(&B.loop);
    return last_flip - emitted;
}

void BM_PanelSliderStep(benchmark::State &state)
{
    if (!up(state))
        return;
    std::vector<double> steps;
    double develop_ms = 0, frame_ms = 0;
    for (auto _ : state) {
        emit(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, B.x0, B.y);
        answer(shown_develops, al_get_time());
        for (int i = 1; i <= 30; i++) {
            const int seen = shown_develops;
            frame_seconds = 0;
            const double t = al_get_time();
            emit(ALLEGRO_EVENT_MOUSE_AXES, B.x0 + (B.x1 - B.x0) * i / 30, B.y);
            steps.push_back(answer(seen, t) * 1000);
            develop_ms += ui_develop_last_step_ms();
            frame_ms += frame_seconds * 1000;
        }
        emit(ALLEGRO_EVENT_MOUSE_BUTTON_UP, B.x1, B.y);
        answer(shown_develops, al_get_time());
    }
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

} // namespace

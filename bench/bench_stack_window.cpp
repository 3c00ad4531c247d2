// One frame of the image stack window in lucky-imaging mode after an
// analysis: a 6000 x 4000 reference with 16-pixel alignment points (thinned
// dots at this size) and the curve of 2000 grades, finished by a one-pixel
// read-back (the flip is not counted; the aim is under 16 ms of processor
// time). Run under xvfb-run -a -s "-screen 0 1920x1080x24".
#include <benchmark/benchmark.h>

#include <math.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include "bench_fakes.h"
#include "bench_shell_up.h"
#include "app/app_settings.h"
#include "app/app_state.h"
#include "app/vrel_jobs.h"
#include "orv_gui.h"
#include "pipe/pipe_image.h"
#include "platform/vrel_font.h"
#include "stack/stack_source.h"
#include "ui/ui_stack.h"
#include "ui/ui_stack_private.h"

namespace {

std::vector<std::string> window_frames;

// The window open in lucky mode with an analysis of `count` frames taken.
APP_STATE *stack_window_up(benchmark::State &state, size_t count)
{
    bench_fakes.chosen = &window_frames;
    ALLEGRO_DISPLAY *display = bench_display_up(state, 1920, 1080);
    if (!display)
        return nullptr;
    APP_STATE *app = bench_window_state(state, display);
    if (!app)
        return nullptr;
    app_settings_defaults(&app->settings);
    if (ui_stack_build(app) != 0) {
        state.SkipWithError("the window could not be built");
        return nullptr;
    }
    orv_gui_set_display(app->gui, display);
    orv_gui_set_display_size(app->gui, 1920, 1080);
    for (size_t i = 0; i < count; i++)
        window_frames.push_back("/bench/frame-" + std::to_string(i) + ".cr2");
    ui_stack_open(app);
    ui_stack_test_lucky(app, 16);
    // No worker runs: the request is refused, so the result is handed over
    // as the window's latest by its serial.
    ui_stack_analyse(app);
    const uint32_t w = 6000, h = 4000;
    auto *r = (JOB_RESULT *)calloc(1, sizeof(JOB_RESULT));
    r->kind = JOB_STACK_ANALYSE;
    r->serial = stack_w.serial;
    r->ok = 1;
    r->stack_frame_count = count;
    r->stack_quality = (float *)calloc(count, sizeof(float));
    for (size_t i = 0; i < count; i++)
        r->stack_quality[i] = 1.0f + (float)((i * 7919) % count) / (float)count;
    r->stack_plane = stack_plane_new(w, h);
    // Detail everywhere, so that every grid place keeps its point.
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++)
            r->stack_plane->v[(size_t)y * w + x] = 0.5f + 0.3f * sinf((float)x * 0.3f) * sinf((float)y * 0.4f);
    r->second_image = pipe_image_new(1200, 800);
    for (size_t i = 0; i < (size_t)1200 * 800 * 3; i++)
        r->second_image->rgb[i] = (float)(i % 97) / 97.0f;
    ui_stack_handle_job(app, r);
    jobs_result_free(&r);
    if (ui_stack_points() == 0) {
        state.SkipWithError("the analysis was not taken");
        return nullptr;
    }
    return app;
}

void BM_StackLuckyFrame(benchmark::State &state)
{
    static APP_STATE *app = stack_window_up(state, 2000);
    if (!app)
        return;
    bench_gui_frames(state, app);
    state.counters["points"] = (double)ui_stack_points();
}
BENCHMARK(BM_StackLuckyFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

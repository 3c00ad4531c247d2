// One frame of the HDR merge window with a 640 x 427 preview and its red
// overlay shown, finished by a one-pixel read-back (the flip is not
// counted; the aim is under 16 ms of processor time), and a tone change to
// the new preview on the export worker. Run under
// xvfb-run -a -s "-screen 0 1920x1080x24".
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include "bench_shell_up.h"
#include "app/app_state.h"
#include "platform/vrel_font.h"
#include "app/vrel_jobs.h"
#include "orv_gui.h"
#include "pipe/pipe_image.h"
#include "ui/ui_hdr.h"
#include "ui/ui_hdr_private.h"

namespace {

// The window opened over three frames with a preview taken; null on failure.
APP_STATE *window_up(benchmark::State &state)
{
    ALLEGRO_DISPLAY *display = bench_display_up(state, 1920, 1080);
    if (!display)
        return nullptr;
    APP_STATE *app = bench_window_state(state, display);
    if (!app)
        return nullptr;
    if (ui_hdr_build(app) != 0) {
        state.SkipWithError("the window could not be built");
        return nullptr;
    }
    orv_gui_set_display(app->gui, display);
    orv_gui_set_display_size(app->gui, 1920, 1080);
    char a[] = "/bench/a.dng", b[] = "/bench/b.dng", c[] = "/bench/c.dng";
    char *frames[] = {a, b, c};
    // No worker runs: the request is refused, and the window's first serial is 1.
    if (ui_hdr_open(app, frames, 3) != 0) {
        state.SkipWithError("the window did not open");
        return nullptr;
    }
    const uint32_t w = 640, h = 427;
    auto *r = (JOB_RESULT *)calloc(1, sizeof(JOB_RESULT));
    r->kind = JOB_HDR_PREVIEW;
    r->serial = 1;
    r->ok = 1;
    r->frame_count = 3;
    r->reference = 1;
    r->preview_scale = 1;
    r->second_image = pipe_image_new(w, h);
    r->ghost_map = (uint8_t *)calloc((size_t)w * h, 1);
    for (size_t i = 0; i < (size_t)w * h; i++) {
        r->second_image->rgb[3 * i] = r->second_image->rgb[3 * i + 1] = r->second_image->rgb[3 * i + 2] =
            (float)(i % w) / w;
        r->ghost_map[i] = (uint8_t)(i % 251);
    }
    ui_hdr_handle_job(app, r);
    jobs_result_free(&r);
    if (ui_hdr_previews() != 1) {
        state.SkipWithError("the preview was not taken");
        return nullptr;
    }
    orv_gui_checkbox_set_checked(app->gui, ui_hdr_ids().rows[UI_HDR_SHOW_GHOSTS], 1);
    return app;
}

void BM_HdrWindowFrame(benchmark::State &state)
{
    static APP_STATE *app = window_up(state);
    if (!app)
        return;
    bench_gui_frames(state, app);
}
BENCHMARK(BM_HdrWindowFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

namespace {

const char *const CR2 = VREL_BENCH_FETCH_DIR "/rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";

// The worker's answer to one preview request; false after 60 s.
bool preview_back(ALLEGRO_EVENT_QUEUE *queue, int *ok)
{
    const double deadline = al_get_time() + 60;
    while (al_get_time() < deadline) {
        jobs_pump();
        ALLEGRO_EVENT ev;
        if (!al_wait_for_event_timed(queue, &ev, 0.005))
            continue;
        if (JOB_RESULT *r = jobs_take_result(&ev)) {
            const bool mine = r->kind == JOB_HDR_PREVIEW;
            *ok = r->ok;
            jobs_result_free(&r);
            if (mine)
                return true;
        }
    }
    return false;
}

// A tone change on a bracket of three frames (the CR2 three times) to the new
// preview, as the window asks for it: the frames are kept from the first
// request, so this is the merge and tone mapping of the small copies alone.
// The aim is 1 s wall time on two cores.
void BM_HdrToneChangeToPreview(benchmark::State &state)
{
    if (!al_init()) {
        state.SkipWithError("Allegro did not start");
        return;
    }
    FILE *f = fopen(CR2, "rb");
    if (!f) {
        state.SkipWithError("IMG_5952.CR2 is missing (fetch the test data)");
        return;
    }
    fclose(f);
    if (jobs_init(2, 1) != 0) {
        state.SkipWithError("the workers did not start");
        return;
    }
    ALLEGRO_EVENT_QUEUE *queue = al_create_event_queue();
    al_register_event_source(queue, jobs_event_source());
    char *frames[3];
    frames[0] = frames[1] = frames[2] = (char *)CR2;
    HDR_OPTIONS options;
    hdr_options_defaults(&options);
    int serial = 1000, ok = 0;
    if (jobs_submit_hdr_preview(frames, 3, &options, ++serial) != 0 || !preview_back(queue, &ok) || !ok) {
        state.SkipWithError("the first preview failed");
    } else {
        for (auto _ : state) {
            options.tone = options.tone == 0 ? 1 : 0;
            jobs_submit_hdr_preview(frames, 3, &options, ++serial);
            if (!preview_back(queue, &ok) || !ok) {
                state.SkipWithError("a preview failed");
                break;
            }
        }
    }
    jobs_submit_hdr_preview(nullptr, 0, nullptr, ++serial);
    jobs_shutdown(queue);
    al_destroy_event_queue(queue);
}
BENCHMARK(BM_HdrToneChangeToPreview)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

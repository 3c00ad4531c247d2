// The adjustment panel's benches share this harness: the program's shell
// and main loop on the CR2, synthetic Allegro mouse events put into the
// loop's queue, and each step timed from the event's emission to the flip
// of the first frame showing the new develop, GL work finished.
#pragma once

#include <benchmark/benchmark.h>

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "app/app_state.h"
#include "bench_shell_up.h"
#include "app/vrel_jobs.h"
#include "orv_gui.h"
#include "ui/ui_adjust.h"
#include "ui/ui_develop.h"
#include "ui/ui_develop_private.h"
#include "ui/ui_loop.h"
#include "ui/ui_palette.h"
#include "ui/ui_shell.h"
#include "ui/ui_start.h"


struct Bench {
    APP_STATE *app = nullptr;
    ALLEGRO_EVENT_QUEUE *queue = nullptr;
    ALLEGRO_EVENT_SOURCE input;
    MAIN_LOOP loop;
    MAIN_LOOP_HOOKS hooks;
    float x0 = 0, x1 = 0, y = 0;
};
inline Bench B;

// What the frame hook saw: frames made, the quick develops behind the
// newest one, and the time spent drawing and flipping.
inline int frames = 0;
inline int shown_develops = 0;
inline double frame_seconds = 0;
inline double last_flip = 0;

inline void timed_frame(APP_STATE *state)
{
    const double t0 = al_get_time();
    main_loop_hooks()->frame(state);
    al_get_pixel(al_get_backbuffer(state->display), 0, 0); // GL work finished
    last_flip = al_get_time();
    frame_seconds += last_flip - t0;
    frames++;
    shown_develops = dev.quick_renders;
}

inline void emit(int type, float x, float y, int button = 1)
{
    ALLEGRO_EVENT ev = {};
    ev.mouse.type = (ALLEGRO_EVENT_TYPE)type;
    ev.mouse.display = B.app->display;
    ev.mouse.x = (int)x, ev.mouse.y = (int)y;
    ev.mouse.button = (unsigned)button;
    ev.mouse.timestamp = al_get_time();
    al_emit_user_event(&B.input, &ev, nullptr);
}

/* The program's shell with the CR2 open, settled and fitted; false with
   the reason given to the bench. */
inline bool panel_up(benchmark::State &state)
{
    if (B.app)
        return true;
    const char *fetched = VREL_BENCH_FETCH_DIR "/rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";
    if (!al_filename_exists(fetched)) {
        state.SkipWithError("IMG_5952.CR2 is not fetched (scripts/fetch-testdata.sh)");
        return false;
    }
    // A private copy: an edit left beside the shared test data by another
    // run would change what is measured, and the slider's edits are saved.
    static struct Private {
        std::string folder, raw;
        ~Private()
        {
            std::error_code ignored;
            if (!folder.empty())
                std::filesystem::remove_all(folder, ignored);
        }
    } place;
    char folder[] = "/tmp/vrel-bench-panel-XXXXXX";
    std::error_code error;
    place.raw = mkdtemp(folder) ? (place.folder = folder) + "/IMG_5952.CR2" : "";
    if (place.raw.empty() || !std::filesystem::copy_file(fetched, place.raw, error)) {
        state.SkipWithError("the CR2 could not be copied to a private folder");
        return false;
    }
    const char *raw = place.raw.c_str();
    ALLEGRO_DISPLAY *display = bench_display_up(state, 1280, 800);
    APP_STATE *app = display ? bench_app_up(state, display) : nullptr;
    if (!app)
        return false;
    if (apply_ui_scale(app, 1) != 0 || jobs_init(app->threads, app->io_threads) != 0) {
        state.SkipWithError("no interface scale or job pools");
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
    // Let the decode arrive and the opening develop settle, fit, and show
    // Basic. The view has an image as soon as the open is queued.
    const double until = al_get_time() + 60;
    while ((!ui_develop_raw() || !ui_develop_settled()) && al_get_time() < until)
        main_loop_pass(&B.loop);
    ui_develop_zoom_fit(app);
    return true;
}

/* Passes the loop until the CR2's base image has come; false, with the
   reason given to the bench, when it never does. */
inline bool base_up(benchmark::State &state)
{
    for (const double until = al_get_time() + 120; !dev.base && al_get_time() < until;)
        main_loop_pass(&B.loop);
    if (!dev.base)
        state.SkipWithError("the CR2's base image never came");
    return dev.base != nullptr;
}

// Passes the loop until a frame shows a develop newer than `seen`.
inline double answer(int seen, double emitted)
{
    const double until = emitted + 5;
    while (shown_develops <= seen && al_get_time() < until)
        main_loop_pass(&B.loop);
    return last_flip - emitted;
}


// The program's shell built once in a benchmark program, on a display of
// the given size. Needs an X server (xvfb-run).
#pragma once

#include <benchmark/benchmark.h>

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include "app/app_state.h"
#include "platform/vrel_font.h"
#include "orv_gui.h"
#include "ui/ui_palette.h"
#include "ui/ui_shell.h"
#include "ui/ui_start.h"

// Allegro with the add-ons the windows use, and a display of the given size;
// null, once the benchmark is told why, when either cannot be had.
inline ALLEGRO_DISPLAY *bench_display_up(benchmark::State &state, int width, int height,
                                         int flags = ALLEGRO_WINDOWED | ALLEGRO_OPENGL)
{
    if (!al_init() || !al_init_font_addon() || !al_init_ttf_addon() || !al_init_primitives_addon() ||
        !al_init_image_addon()) {
        state.SkipWithError("Allegro did not start");
        return nullptr;
    }
    al_set_new_display_flags(flags);
    ALLEGRO_DISPLAY *display = al_create_display(width, height);
    if (!display)
        state.SkipWithError("no display: run under xvfb-run");
    return display;
}

// The program's state on that display, with its defaults, the interface font
// and a GUI context; null, once the benchmark is told why, without them.
inline APP_STATE *bench_app_up(benchmark::State &state, ALLEGRO_DISPLAY *display)
{
    APP_OPTIONS options;
    app_cli_defaults(&options);
    APP_STATE *app = app_state_new(&options);
    app->display = display;
    app->font = vrel_font_at(14);
    app->gui = app->font ? orv_gui_new_ctx(app->font) : nullptr;
    if (!app->gui) {
        state.SkipWithError("no font or GUI context");
        return nullptr;
    }
    return app;
}

// A bare state for one window drawn alone: the interface font and a GUI
// context at scale 1; null, once the benchmark is told why, without them.
inline APP_STATE *bench_window_state(benchmark::State &state, ALLEGRO_DISPLAY *display)
{
    auto *app = new APP_STATE();
    app->display = display;
    app->font = vrel_font_at(14);
    app->gui = app->font ? orv_gui_new_ctx(app->font) : nullptr;
    app->ui_scale = 1.0f;
    if (!app->gui) {
        state.SkipWithError("no font or GUI context");
        return nullptr;
    }
    return app;
}

// Whole frames of the GUI for as long as the benchmark runs; the flip, which
// waits on the display, is left out of the time.
inline void bench_gui_frames(benchmark::State &state, APP_STATE *app)
{
    al_set_target_backbuffer(app->display);
    ALLEGRO_BITMAP *backbuffer = al_get_backbuffer(app->display);
    for (auto _ : state) {
        al_clear_to_color(al_map_rgb(24, 26, 30));
        orv_gui_mark_dirty(app->gui);
        orv_gui_draw(app->gui);
        benchmark::DoNotOptimize(al_get_pixel(backbuffer, 700, 400));
        state.PauseTiming();
        al_flip_display();
        state.ResumeTiming();
    }
}

// The shell is one static record: every benchmark of a program shares it.
inline APP_STATE *bench_shell_up(benchmark::State &state, int width, int height)
{
    static APP_STATE *shell_state = nullptr;
    if (shell_state)
        return shell_state;
    ALLEGRO_DISPLAY *display =
        bench_display_up(state, width, height, ALLEGRO_WINDOWED | ALLEGRO_OPENGL | ALLEGRO_RESIZABLE);
    APP_STATE *app = display ? bench_app_up(state, display) : nullptr;
    if (!app)
        return nullptr;
    if (apply_ui_scale(app, 1) != 0) {
        state.SkipWithError("the interface scale could not be set");
        return nullptr;
    }
    theme_apply(app->gui, theme_get(app->settings.theme));
    if (ui_shell_build(app) != 0) {
        state.SkipWithError("the shell could not be built");
        return nullptr;
    }
    shell_state = app;
    return app;
}

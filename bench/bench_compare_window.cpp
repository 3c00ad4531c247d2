// One frame of the Compare window with four 2048 x 1365 pictures zoomed six
// notches in (3.8 times), finished by a one-pixel read-back (the flip is not
// counted; the aim is under 16 ms of processor time), and one wheel notch
// taken and drawn at the next frame. The grid's choice is wrapped at link
// time. Run under xvfb-run -a -s "-screen 0 1920x1080x24".
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include "bench_fakes.h"
#include "bench_shell_up.h"
#include "app/app_state.h"
#include "app/vrel_jobs.h"
#include "catalog/catalog.h"
#include "orv_gui.h"
#include "platform/vrel_font.h"
#include "ui/ui_compare.h"

namespace {

int compare_selected_entries(CATALOG_ENTRY *entries, int capacity)
{
    const int n = capacity < 4 ? capacity : 4;
    for (int i = 0; i < n; i++) {
        memset(&entries[i], 0, sizeof entries[i]);
        entries[i].id = 1 + i;
        snprintf(entries[i].name, sizeof entries[i].name, "frame-%d.CR2", i);
        snprintf(entries[i].path, sizeof entries[i].path, "/bench/frame-%d.CR2", i);
    }
    return n;
}

float canvas_x, canvas_y, canvas_w, canvas_h;

// A wheel notch over the first frame's picture.
void notch(APP_STATE *app, int dz)
{
    ALLEGRO_EVENT ev;
    memset(&ev, 0, sizeof ev);
    ev.type = ALLEGRO_EVENT_MOUSE_AXES;
    ev.mouse.x = (int)(canvas_x + canvas_w / 4);
    ev.mouse.y = (int)(canvas_y + canvas_h / 4);
    ev.mouse.dz = dz;
    ev.mouse.display = app->display;
    orv_gui_process_event(app->gui, ev);
}

// The window opened over four frames with their pictures; null on failure.
APP_STATE *window_up(benchmark::State &state)
{
    bench_fakes.selected_entries = compare_selected_entries;
    ALLEGRO_DISPLAY *display = bench_display_up(state, 1920, 1080);
    if (!display)
        return nullptr;
    APP_STATE *app = bench_window_state(state, display);
    if (!app)
        return nullptr;
    if (ui_compare_build(app) != 0) {
        state.SkipWithError("the window could not be built");
        return nullptr;
    }
    orv_gui_set_display(app->gui, display);
    orv_gui_set_display_size(app->gui, 1920, 1080);
    // No worker runs: every request is refused, and the pictures come below.
    if (ui_compare_open(app) != 1) {
        state.SkipWithError("the window did not open");
        return nullptr;
    }
    for (int i = 0; i < 4; i++) {
        JOB_RESULT r;
        memset(&r, 0, sizeof r);
        r.kind = JOB_THUMB;
        r.file_id = 1 + i;
        r.bitmap = al_create_bitmap(2048, 1365);
        al_set_target_bitmap(r.bitmap);
        al_clear_to_color(al_map_rgb(40 * i, 120, 200 - 40 * i));
        al_draw_filled_circle(1024, 682, 400, al_map_rgb(255, 255, 255));
        al_set_target_backbuffer(display);
        ui_compare_handle_job(app, &r);
        if (r.bitmap) {
            state.SkipWithError("a picture was not taken");
            return nullptr;
        }
    }
    al_set_target_backbuffer(display);
    orv_gui_draw(app->gui);
    const int canvas = [&] {
        ORV_GUI_WINDOW *win = orv_gui_get_window(app->gui, ui_compare_window());
        for (LIST_NODE *n = win ? win->widgets->start : nullptr; n; n = n->next)
            if (((ORV_GUI_WIDGET *)n->ptr)->kind == ORV_GUI_KIND_CUSTOM)
                return ((ORV_GUI_WIDGET *)n->ptr)->id;
        return -1;
    }();
    if (!orv_gui_widget_screen_rect(app->gui, canvas, &canvas_x, &canvas_y, &canvas_w, &canvas_h)) {
        state.SkipWithError("the canvas has no rectangle");
        return nullptr;
    }
    for (int i = 0; i < 6; i++)
        notch(app, 1);
    return app;
}

// Both benchmarks share the one window: it is built once per process.
APP_STATE *shared_window(benchmark::State &state)
{
    static APP_STATE *app = window_up(state);
    return app;
}

void draw(APP_STATE *app, ALLEGRO_BITMAP *backbuffer)
{
    al_clear_to_color(al_map_rgb(24, 26, 30));
    orv_gui_mark_dirty(app->gui);
    orv_gui_draw(app->gui);
    benchmark::DoNotOptimize(al_get_pixel(backbuffer, 700, 400));
}

void BM_CompareFrame(benchmark::State &state)
{
    APP_STATE *app = shared_window(state);
    if (!app)
        return;
    al_set_target_backbuffer(app->display);
    ALLEGRO_BITMAP *backbuffer = al_get_backbuffer(app->display);
    for (auto _ : state) {
        draw(app, backbuffer);
        state.PauseTiming();
        al_flip_display();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CompareFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A notch in and one out, each shown: the zoom stays where it was.
void BM_CompareWheelNotch(benchmark::State &state)
{
    APP_STATE *app = shared_window(state);
    if (!app)
        return;
    al_set_target_backbuffer(app->display);
    ALLEGRO_BITMAP *backbuffer = al_get_backbuffer(app->display);
    int dz = 1;
    for (auto _ : state) {
        notch(app, dz);
        draw(app, backbuffer);
        dz = -dz;
        state.PauseTiming();
        al_flip_display();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CompareWheelNotch)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

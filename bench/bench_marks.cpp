// A plug-in mark dragged over the CR2 (rawtran-doc) in a 1920 x 1080 loupe:
// one pointer motion of the drag, which moves the sprite without a render
// (against 4 ms), and the building of the drag's sprite at 1600 pixels
// (against 50 ms), over the watermark test plug-in. Run under xvfb-run.
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>

#include "app/app_state.h"
#include "bench_loupe_view.h"
#include "orv_gui.h"
#include "orv_log.h"
#include "plugin/plugin_host.h"
#include "ui/ui_develop.h"
#include "ui/ui_develop_private.h"

namespace {

const char *const MARKS_CR2 = VREL_BENCH_FETCH_DIR "/rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";

/* A watermark placed by hand, 30 % of the long edge wide, half opaque. */
EDIT_PLUGIN mark(void)
{
    EDIT_PLUGIN p = {};
    snprintf(p.id, sizeof p.id, "%s", "watermark");
    p.enabled = 1;
    const float values[7] = {9, 50, 30, 0, 0, 20, 20};
    p.nb_values = 7;
    memcpy(p.values, values, sizeof values);
    p.nb_colors = 1;
    p.colors[0][0] = p.colors[0][1] = p.colors[0][2] = p.colors[0][3] = 1;
    return p;
}

/* The watermark alone: the fixture folder also holds broken plug-ins. */
bool load_watermark(void)
{
    char dir[] = "/tmp/vrel-bench-marks-XXXXXX";
    std::error_code ec;
    if (!mkdtemp(dir) ||
        !std::filesystem::copy_file(VREL_PLUGIN_FIXTURE_DIR "/fixture_watermark.so", std::string(dir) + "/w.so", ec))
        return false;
    const char *folders[] = {dir};
    const bool loaded = plugin_host_load_from(folders, 1) > 0 && plugin_host_find("watermark") >= 0;
    std::filesystem::remove_all(dir, ec); // the loaded library stays mapped
    return loaded;
}

/* The CR2 in the loupe with the mark, made once. */
APP_STATE *marks_view(void)
{
    static bool marked = false;
    APP_STATE *app = bench_loupe_view(MARKS_CR2, load_watermark);
    if (!app || marked)
        return app;
    marked = true;
    EDIT_PARAMS edit = dev.params;
    edit.nb_plugins = 1;
    edit.plugins[0] = mark();
    ui_develop_set_params(app, &edit, 0);
    ui_develop_flush();
    // The first frame stores the loupe's rectangle that presses are tested in.
    al_set_target_backbuffer(al_get_current_display());
    orv_gui_draw(app->gui);
    return app;
}

int send(APP_STATE *app, int type, float x, float y)
{
    ALLEGRO_EVENT ev;
    memset(&ev, 0, sizeof ev);
    ev.type = (ALLEGRO_EVENT_TYPE)type;
    ev.mouse.x = (int)x, ev.mouse.y = (int)y;
    ev.mouse.button = 1;
    return ui_develop_handle_event(app, &ev);
}

void mark_drag_motion(benchmark::State &state)
{
    APP_STATE *app = marks_view();
    float x, y;
    if (!app || !ui_develop_plugin_handle(0, &x, &y)) {
        state.SkipWithError("needs a display, IMG_5952.CR2 and the watermark fixture (xvfb-run)");
        return;
    }
    dev.left_button_held = 1;
    send(app, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y);
    send(app, ALLEGRO_EVENT_MOUSE_AXES, x + 1, y); // the drag's images are made here
    if (!dev.drag_backdrop) {
        state.SkipWithError("the drag made no images");
        return;
    }
    int step = 0;
    for (auto _ : state) {
        send(app, ALLEGRO_EVENT_MOUSE_AXES, x + (step % 200), y + (step % 100));
        step++;
    }
    dev.left_button_held = 0;
    send(app, ALLEGRO_EVENT_MOUSE_BUTTON_UP, x, y);
    // Back to the start for the next run.
    EDIT_PARAMS edit = dev.params;
    edit.plugins[0] = mark();
    ui_develop_set_params(app, &edit, 0);
    ui_develop_flush();
}
BENCHMARK(mark_drag_motion)->Unit(benchmark::kMillisecond)->UseRealTime();

void mark_sprite(benchmark::State &state)
{
    APP_STATE *app = marks_view();
    if (!app || !dev.developed) {
        state.SkipWithError("needs a display, IMG_5952.CR2 and the watermark fixture (xvfb-run)");
        return;
    }
    const int w = (int)dev.developed->width, h = (int)dev.developed->height;
    for (auto _ : state)
        if (drag_sprite_build(&dev.params, 0, w * 4, h * 4) != 0) {
            state.SkipWithError("the sprite could not be built");
            break;
        }
    drag_layer_drop();
    state.SetLabel("1600 pixels on the long side");
}
BENCHMARK(mark_sprite)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

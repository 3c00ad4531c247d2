// Opening the About, Settings and Plugins windows and drawing one frame of
// the shell with the window open, at 1280 x 800; the aim is under 16 ms of
// processor time each. Run under xvfb-run -a -s "-screen 0 1920x1080x24".
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include "app/app_state.h"
#include "bench_shell_up.h"
#include "platform/vrel_font.h"
#include "orv_gui.h"
#include "plugin/plugin_host.h"
#include "ui/ui_loop.h"
#include "ui/ui_palette.h"
#include "ui/ui_settings.h"
#include "ui/ui_shell.h"
#include "ui/ui_start.h"

namespace {

APP_STATE *popups_shell_up(benchmark::State &state)
{
    static bool first = true;
    if (first) {
        // A private home: the windows look for plug-ins, the cache and the settings there.
        char tmpl[] = "/tmp/vrel_bench_popups_XXXXXX";
        if (mkdtemp(tmpl))
            setenv("HOME", tmpl, 1), setenv("XDG_CONFIG_HOME", tmpl, 1), setenv("XDG_DATA_HOME", tmpl, 1);
    }
    APP_STATE *app = bench_shell_up(state, 1280, 800);
    if (app && first)
        plugin_host_load();
    first = false;
    return app;
}

// Kind 3 About, 4 Settings, 5 Plugins.
void BM_OpenAndDraw(benchmark::State &state)
{
    APP_STATE *app = popups_shell_up(state);
    if (!app)
        return;
    const int kind = (int)state.range(0);
    void (*const open[])(APP_STATE *) = {ui_shell_open_about, ui_shell_open_settings, ui_shell_open_plugins};
    al_set_target_backbuffer(app->display);
    ALLEGRO_BITMAP *backbuffer = al_get_backbuffer(app->display);
    for (auto _ : state) {
        open[kind - 3](app);
        ui_shell_refresh(app);
        draw_frame(app);
        benchmark::DoNotOptimize(al_get_pixel(backbuffer, 640, 400));
        state.PauseTiming();
        al_flip_display();
        orv_gui_close_window(app->gui, ui_shell_window(kind));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenAndDraw)->DenseRange(3, 5)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

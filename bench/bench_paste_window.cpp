// The Copy settings window: opening it on an edit with most settings moved,
// two regions and a plug-in (the first selection, the list and twenty rows
// filled), and one press of a row in the advanced view; each should stay
// under 16 ms. The grid's photograph is wrapped at link time. Run under
// xvfb-run -a -s "-screen 0 1920x1080x24".
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include "app/app_state.h"
#include "bench_fakes.h"
#include "bench_shell_up.h"
#include "orv_gui.h"
#include "platform/vrel_font.h"
#include "plugin/plugin_host.h"
#include "selftest/selftest.h"
#include "ui/ui_paste.h"

namespace {

EDIT_PARAMS full_edit;

// The parity test's edit, which moves most settings, with regions and plug-ins.
void make_full_edit()
{
    parity_test_edit(&full_edit);
    EDIT_REGION region;
    edit_region_defaults(&region, EDIT_REGION_LINEAR);
    region.exposure = 0.5f;
    edit_params_add_region(&full_edit, &region);
    edit_region_defaults(&region, EDIT_REGION_RADIAL);
    region.exposure = 1.5f;
    edit_params_add_region(&full_edit, &region);
    const char *dir = VREL_BENCH_EFFECT_DIR;
    plugin_host_load_from(&dir, 1);
    for (int i = 0; i < plugin_host_count() && full_edit.nb_plugins < EDIT_MAX_PLUGINS; i++) {
        const PLUGIN_ENTRY *e = plugin_host_at(i);
        if (!e->usable || !e->plugin)
            continue;
        EDIT_PLUGIN *slot = &full_edit.plugins[full_edit.nb_plugins++];
        memset(slot, 0, sizeof *slot);
        snprintf(slot->id, sizeof slot->id, "%s", e->plugin->id);
        plugin_host_fill_defaults(slot);
        slot->enabled = 1;
    }
    edit_params_clamp(&full_edit);
}

// The shell, with the window in it, over the full edit.
APP_STATE *window_up(benchmark::State &state)
{
    static bool made = false;
    bench_fakes.selected_path = "/bench/IMG_5952.CR2";
    bench_fakes.cursor_edit = &full_edit;
    if (!made) {
        make_full_edit();
        made = true;
    }
    APP_STATE *app = bench_shell_up(state, 1920, 1080);
    if (app && ui_paste_window() < 0) {
        state.SkipWithError("the window was not built");
        return nullptr;
    }
    return app;
}

} // namespace

static void BM_OpenOnAFullEdit(benchmark::State &state)
{
    APP_STATE *app = window_up(state);
    if (!app)
        return;
    ui_paste_set_advanced(app, 1);
    for (auto _ : state) {
        ui_paste_open(app);
        benchmark::DoNotOptimize(ui_paste_mask());
        ui_paste_close(app);
    }
    state.counters["ticked"] = edit_copy_mask_count(ui_paste_mask());
}
BENCHMARK(BM_OpenOnAFullEdit)->Unit(benchmark::kMillisecond);

// A press of the first row box, through the toolkit as a click would.
static void BM_ARowPress(benchmark::State &state)
{
    APP_STATE *app = window_up(state);
    if (!app)
        return;
    ui_paste_set_advanced(app, 1);
    ui_paste_open(app);
    int box = -1;
    ORV_GUI_WINDOW *win = orv_gui_get_window(app->gui, ui_paste_window());
    for (LIST_NODE *n = win->widgets->start; n && box < 0; n = n->next) {
        auto *wg = (ORV_GUI_WIDGET *)n->ptr;
        if (wg->kind == ORV_GUI_KIND_CHECKBOX && wg->visible && wg->x > 190)
            box = wg->id;
    }
    float x, y, w, h;
    if (box < 0 || !orv_gui_widget_screen_rect(app->gui, box, &x, &y, &w, &h)) {
        state.SkipWithError("no row to press");
        return;
    }
    ALLEGRO_EVENT ev;
    memset(&ev, 0, sizeof ev);
    ev.mouse.x = (int)(x + 4), ev.mouse.y = (int)(y + h / 2), ev.mouse.button = 1;
    ev.mouse.display = app->display;
    for (auto _ : state) {
        ev.type = ALLEGRO_EVENT_MOUSE_BUTTON_DOWN;
        orv_gui_process_event(app->gui, ev);
        ev.type = ALLEGRO_EVENT_MOUSE_BUTTON_UP;
        orv_gui_process_event(app->gui, ev);
    }
    ui_paste_close(app);
}
BENCHMARK(BM_ARowPress)->Unit(benchmark::kMillisecond);

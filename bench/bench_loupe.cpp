// One frame of the loupe at 1920 x 1080 with the CR2 open (rawtran-doc):
// fitted, one to one and with the before/after split line, against the
// 16 ms of the 60 Hz timer; and the develop of the before picture from the
// CR2's base on its own, which the split line pays once per optics change.
// Run under xvfb-run: the bitmaps then live on a display as in the program.
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <stdlib.h>

#include "app/app_state.h"
#include "bench_loupe_view.h"
#include "orv_gui.h"
#include "orv_log.h"
#include "pipe/pipe_develop_edit.h"
#include "pipe/pipe_output.h"
#include "ui/ui_develop.h"
#include "ui/ui_develop_private.h"
#include "ui/ui_loupe.h"

namespace {

const char *const CR2 = VREL_BENCH_FETCH_DIR "/rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";

APP_STATE *view(void)
{
    return bench_loupe_view(CR2);
}

void frame(APP_STATE *app)
{
    al_set_target_backbuffer(al_get_current_display());
    orv_gui_draw(app->gui);
    al_flip_display();
}

void loupe_frame(benchmark::State &state)
{
    APP_STATE *app = view();
    if (!app) {
        state.SkipWithError("needs a display and IMG_5952.CR2 (xvfb-run, fetched test data)");
        return;
    }
    ui_develop_zoom_fit(app);
    dev.split = 0;
    if (state.range(0) == 1)
        ui_develop_zoom_actual(app);
    if (state.range(0) == 2)
        dev.split = 1, dev.split_pos = 0.5f;
    frame(app); // the before picture is developed on the first frame
    for (auto _ : state)
        frame(app);
    dev.split = 0;
    state.SetLabel(state.range(0) == 0 ? "fitted" : state.range(0) == 1 ? "one to one" : "split line");
}
BENCHMARK(loupe_frame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void before_develop(benchmark::State &state)
{
    APP_STATE *app = view();
    if (!app) {
        state.SkipWithError("needs a display and IMG_5952.CR2 (xvfb-run, fetched test data)");
        return;
    }
    EDIT_PARAMS before;
    loupe_before_edit(&dev.params, &before);
    for (auto _ : state) {
        int status = 0;
        PIPE_IMAGE *image = pipe_develop_edit(dev.raw, dev.base, &before, &status);
        ALLEGRO_BITMAP *bitmap = image ? pipe_output_bitmap(image, 0, 0) : nullptr;
        pipe_image_free(&image);
        if (!bitmap) {
            state.SkipWithError("the before develop failed");
            break;
        }
        al_destroy_bitmap(develop_display_bitmap(bitmap));
    }
}
BENCHMARK(before_develop)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// The Timelapse window: opening it on 1,000 chosen RAWs (links to the
// fetched CR2) until it is shown, aim 2 s on two cores; and one refresh
// after a keystroke over 10,000 chosen photographs, aim one frame (16 ms).
// The grid's choice is wrapped at link time. Run under xvfb-run -a.
// Where opening's time goes: reading each RAW's size (raw_read_info opens
// the file through LibRaw) is nearly all of it; the ffmpeg probe runs once.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include "app/app_state.h"
#include "bench_fakes.h"
#include "bench_shell_up.h"
#include "orv_gui.h"
#include "ui/ui_timelapse.h"
#include "ui/ui_timelapse_private.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> chosen;
APP_STATE *app = nullptr;

APP_STATE *window_up(benchmark::State &state)
{
    bench_fakes.chosen = &chosen;
    if (app)
        return app;
    ALLEGRO_DISPLAY *display = bench_display_up(state, 1280, 800);
    APP_STATE *a = display ? bench_app_up(state, display) : nullptr;
    if (!a)
        return nullptr;
    a->ui_scale = 1;
    if (ui_timelapse_build(a) != 0) {
        state.SkipWithError("the window could not be built");
        return nullptr;
    }
    orv_gui_set_display(a->gui, display);
    app = a;
    return app;
}

void BM_TimelapseOpen1000Raws(benchmark::State &state)
{
    const fs::path raw = fs::path(VREL_BENCH_FETCH_DIR) / "rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";
    if (!fs::exists(raw)) {
        state.SkipWithError("no IMG_5952.CR2 in the fetched test data");
        return;
    }
    APP_STATE *a = window_up(state);
    if (!a)
        return;
    char tmpl[] = "/tmp/vrel-bench-tl-XXXXXX";
    if (!mkdtemp(tmpl)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    chosen.clear();
    for (int i = 0; i < 1000; i++) {
        const std::string link = std::string(tmpl) + "/IMG_" + std::to_string(i) + ".CR2";
        fs::create_symlink(raw, link);
        chosen.push_back(link);
    }
    for (auto _ : state) {
        ui_timelapse_open(a);
        benchmark::DoNotOptimize(ui_timelapse_is_open(a));
        state.PauseTiming();
        ui_timelapse_close(a);
        state.ResumeTiming();
    }
    std::error_code ec;
    fs::remove_all(tmpl, ec);
}
BENCHMARK(BM_TimelapseOpen1000Raws)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TimelapseRefresh10000(benchmark::State &state)
{
    APP_STATE *a = window_up(state);
    if (!a)
        return;
    chosen.clear();
    for (int i = 0; i < 10000; i++)
        chosen.push_back("/nowhere/photo_" + std::to_string(i) + ".jpg");
    ui_timelapse_open(a);
    // Capture times as a shoot has them: series a second apart, gaps between.
    for (size_t i = 0; i < TL.times.size(); i++)
        TL.times[i] = 1700000000000LL + (int64_t)i * 1000 + (int64_t)(i / 50) * 3600000;
    for (auto _ : state)
        tl_refresh(a);
    ui_timelapse_close(a);
}
BENCHMARK(BM_TimelapseRefresh10000)->Unit(benchmark::kMillisecond);

} // namespace

// The plug-in host: the text stamp service (first render of a 64-pixel text,
// which loads a face and draws, against a cached one), and a 24-megapixel
// edit develop with one no-op plug-in instance against none, which is what
// the host itself adds to every develop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_ttf.h>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <memory>
#include <random>

#include "orv_log.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_develop_edit.h"
#include "pipe/st_sensor.h"
#include "plugin/plugin_host.h"
#include "plugin/plugin_services.h"
#include "bench_raw.h"

namespace {

constexpr uint32_t width = BENCH_RAW_WIDTH, height = BENCH_RAW_HEIGHT;

// Starts Allegro and its add-ons once. The chain stops at the first failure and the static keeps
// that result, so later calls report it again without a retry. The log level is raised to errors
// on each call if it is lower, which keeps lesser messages out of the timed loops.
bool start_allegro()
{
    static bool ok = al_install_system(ALLEGRO_VERSION_INT, nullptr) && al_init_font_addon() &&
                     al_init_ttf_addon() && al_init_image_addon();
    if (get_log_level() < LOG_ERR)
        set_log_level(LOG_ERR);
    return ok;
}

const char *text = "Vantrel 2026";

void BM_StampFirst(benchmark::State &state)
{
    if (!start_allegro()) {
        state.SkipWithError("Allegro did not start");
        return;
    }
    for (auto _ : state) {
        plugin_stamps_restart(); // empty cache: the face is loaded and the text drawn
        VREL_PLUGIN_IMAGE out = {};
        // The image is released before the next pass restarts the stamps, so none is held across a
        // restart. The restart itself is part of the measured time.
        if (host_render_text(text, 64, &out) != 0) {
            state.SkipWithError("the text could not be set");
            return;
        }
        host_release(&out);
    }
    plugin_stamps_stop();
}
BENCHMARK(BM_StampFirst)->Unit(benchmark::kMillisecond);

void BM_StampCached(benchmark::State &state)
{
    if (!start_allegro()) {
        state.SkipWithError("Allegro did not start");
        return;
    }
    plugin_stamps_restart();
    // The same text and size are rendered once before timing, so the first load and draw stay out
    // of the loop. This image is held until the loop ends and released before the stamps stop.
    VREL_PLUGIN_IMAGE held = {};
    host_render_text(text, 64, &held);
    for (auto _ : state) {
        VREL_PLUGIN_IMAGE out = {};
        host_render_text(text, 64, &out);
        benchmark::DoNotOptimize(out.rgb);
        host_release(&out);
    }
    host_release(&held);
    plugin_stamps_stop();
}
BENCHMARK(BM_StampCached)->Unit(benchmark::kMicrosecond);

RAW_IMAGE *make_raw() { return bench_synthetic_raw(); }

// The argument is the number of plug-in instances in the edit, 0 or 1. The plug-in is loaded in
// both cases, so the two results differ by the instance alone.
void BM_DevelopWithPlugins(benchmark::State &state)
{
    const int plugins = (int)state.range(0);
    if (!start_allegro()) {
        state.SkipWithError("Allegro did not start");
        return;
    }
    // The fixture folder holds more plug-ins than a table: load a copy alone.
    const std::string dir = (std::filesystem::temp_directory_path() / "vrel_bench_plugin").string();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // Errors from the folder and the copy are not tested here; if no plug-in ends up in the
    // folder, the load check below skips the bench.
    std::filesystem::copy_file(VREL_PLUGIN_FIXTURE_DIR "/fixture_noop.so", dir + "/noop.so",
                               std::filesystem::copy_options::overwrite_existing, ec);
    const char *folder = dir.c_str();
    if (plugin_host_load_from(&folder, 1) < 1 || plugin_host_find("noop") < 0) {
        state.SkipWithError("the no-op fixture plug-in is not built (build test_plugin)");
        return;
    }
    RAW_IMAGE *raw = make_raw();
    // The base is developed once, outside the loop, so the figure covers the edit develop and the
    // freeing of its image.
    PIPE_IMAGE *base = pipe_develop_base(raw, 1, nullptr);
    auto edit = std::make_unique<EDIT_PARAMS>();
    edit_params_defaults(edit.get());
    // The id has to be the one `plugin_host_find` was asked for above. With an argument of 0 the
    // edit keeps its defaults and serves as the baseline.
    if (plugins) {
        edit->nb_plugins = 1;
        strcpy(edit->plugins[0].id, "noop");
        edit->plugins[0].enabled = 1;
    }
    for (auto _ : state) {
        PIPE_IMAGE *img = pipe_develop_edit(raw, base, edit.get(), nullptr);
        if (!img) {
            state.SkipWithError("the develop failed; its reason is logged above");
            // Leaves the loop rather than the function, so the base is still freed and the
            // plug-ins unloaded below.
            break;
        }
        pipe_image_free(&img);
    }
    state.counters["MP/s"] =
        benchmark::Counter((double)width * height / 1e6 * (double)state.iterations(), benchmark::Counter::kIsRate);
    pipe_image_free(&base);
    // Unloaded after the last develop that could call into the plug-in; the next entry, with
    // either argument, loads the folder again.
    plugin_host_unload();
}
BENCHMARK(BM_DevelopWithPlugins)->Arg(0)->Arg(1)->ArgName("plugins")->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

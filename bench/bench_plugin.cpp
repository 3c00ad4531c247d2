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

namespace {

constexpr uint32_t width = 6000, height = 4000;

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

/* Smooth light with noise on an RGGB mosaic, as the develop bench makes. */
RAW_IMAGE *make_raw()
{
    static RAW_IMAGE *raw = nullptr;
    if (raw)
        return raw;
    raw = (RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE));
    raw->width = width;
    raw->height = height;
    raw->bayer = (uint16_t *)malloc(sizeof(uint16_t) * width * height);
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 40.0f);
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++) {
            const float light = 0.5f + 0.45f * std::sin(x * 0.003f) * std::cos(y * 0.002f);
            const float v = 512.0f + light * light * 17000.0f + noise(rng);
            raw->bayer[(size_t)y * width + x] = (uint16_t)std::clamp(v, 0.0f, 16383.0f);
        }
    raw->filters = 0xb4b4b4b4u;
    memcpy(raw->cdesc, "RGBG", 5);
    for (float &b : raw->black)
        b = 512;
    raw->white = 16383;
    const float mul[4] = {2.1f, 1.0f, 1.5f, 1.0f};
    memcpy(raw->cam_mul, mul, sizeof mul);
    st_noise_floor_measure(raw, raw->noise_floor);
    return raw;
}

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
    std::filesystem::copy_file(VREL_PLUGIN_FIXTURE_DIR "/fixture_noop.so", dir + "/noop.so",
                               std::filesystem::copy_options::overwrite_existing, ec);
    const char *folder = dir.c_str();
    if (plugin_host_load_from(&folder, 1) < 1 || plugin_host_find("noop") < 0) {
        state.SkipWithError("the no-op fixture plug-in is not built (build test_plugin)");
        return;
    }
    RAW_IMAGE *raw = make_raw();
    PIPE_IMAGE *base = pipe_develop_base(raw, 1, nullptr);
    auto edit = std::make_unique<EDIT_PARAMS>();
    edit_params_defaults(edit.get());
    if (plugins) {
        edit->nb_plugins = 1;
        strcpy(edit->plugins[0].id, "noop");
        edit->plugins[0].enabled = 1;
    }
    for (auto _ : state) {
        PIPE_IMAGE *img = pipe_develop_edit(raw, base, edit.get(), nullptr);
        if (!img) {
            state.SkipWithError("the develop failed; its reason is logged above");
            break;
        }
        pipe_image_free(&img);
    }
    state.counters["MP/s"] =
        benchmark::Counter((double)width * height / 1e6 * (double)state.iterations(), benchmark::Counter::kIsRate);
    pipe_image_free(&base);
    plugin_host_unload();
}
BENCHMARK(BM_DevelopWithPlugins)->Arg(0)->Arg(1)->ArgName("plugins")->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

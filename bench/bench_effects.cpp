// Each shipped effect on a 24-megapixel picture with every thread: one
// touch with its defaults, two radii at radius 4, the others at settings
// that make them do all their work.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "plugin/plugin_services.h"
#include "vrel_plugin.h"

namespace {

// Times one effect plugin at a time on a synthetic picture that is built once and shared by all
// the benchmarks. A common runner loads the effect's shared object, fills in the call block and
// restores the pixels before each apply; the benchmarks supply only a file name, settings and,
// where used, a text or colours. Loading and pixel copies stay outside the measured time.
constexpr uint32_t kWidth = 6000, kHeight = 4000;

const std::vector<float> &scene()
{
    static std::vector<float> rgb;
    if (rgb.empty()) {
        rgb.resize((size_t)kWidth * kHeight * 3);
        for (uint32_t y = 0; y < kHeight; y++)
            for (uint32_t x = 0; x < kWidth; x++) {
                float *p = &rgb[((size_t)y * kWidth + x) * 3];
                // Red steps through patches of 300 by 200 pixels at about 0.05, 0.45 and 0.85,
                // with a fine ripple of 0.01 along x.
                p[0] = 0.05f + 0.4f * (float)((x / 300 + y / 200) % 3) + 0.01f * sinf((float)x);
                p[1] = 0.3f + 0.2f * cosf((float)y * 0.01f);
                p[2] = 0.1f + 0.5f * (float)x / kWidth;
            }
    }
    return rgb;
}

void run_effect(benchmark::State &state, const char *file, std::vector<float> values, std::string text = "",
         std::vector<float> colours = {})
{
    const std::string path = std::string(VREL_BENCH_EFFECT_DIR) + "/" + file + ".so";
    // RTLD_NOW resolves every function symbol at load, so a missing one gives a null handle here
    // instead of failing inside the timed loop.
    void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto describe = lib ? (VREL_PLUGIN_DESCRIBE)dlsym(lib, VREL_PLUGIN_SYMBOL) : nullptr;
    const VREL_PLUGIN *p = describe ? describe(7) : nullptr;
    if (!p) {
        state.SkipWithError("the effect was not built");
        return;
    }
    std::vector<float> rgb = scene();
    VREL_PLUGIN_IMAGE image = {rgb.data(), kWidth, kHeight, 3};
    const char *texts[3] = {text.c_str(), "", ""};
    // The block holds pointers into this function's own vectors and strings, which must outlive
    // the last apply. Colours count in groups of four floats, so eight floats pass as two.
    VREL_PLUGIN_CALL call = {&image, values.data(), (int)values.size(), texts, text.empty() ? 0 : 1,
                             plugin_host_services(), colours.empty() ? nullptr : colours.data(),
                             (int)colours.size() / 4};
    for (auto _ : state) {
        state.PauseTiming();
        // Each apply starts from the same pixels, not from the previous result.
        rgb = scene();
        image.rgb = rgb.data();
        state.ResumeTiming();
        if (p->apply(&call) != 0)
            state.SkipWithError("the effect failed");
    }
    // The effect's code lives in the library, so it is unloaded only after the last apply.
    dlclose(lib);
    state.counters["cores"] = (double)std::thread::hardware_concurrency();
    state.counters["MP/s"] = benchmark::Counter((double)kWidth * kHeight / 1e6 * (double)state.iterations(),
                                                benchmark::Counter::kIsRate);
}

void BM_OneTouch(benchmark::State &state) { run_effect(state, "one_touch", {}); }
void BM_EdgeCrispRadius4(benchmark::State &state) { run_effect(state, "edge_crisp", {100, 100, 4, 70, 20}); }
void BM_HueKeep(benchmark::State &state)
{
    run_effect(state, "hue_keep", {30, 30, 30, 30, 30, 30, 40, 100}, "", {0.85f, 0.1f, 0.1f, 1.0f, 0.2f, 0.7f, 0.2f, 1.0f});
}
void BM_MonoWeigh(benchmark::State &state) { run_effect(state, "mono_weigh", {120, 90, 60, 30, 100}); }
void BM_WarmCool(benchmark::State &state) { run_effect(state, "warm_cool", {40, -30, 10}); }

void BM_LookFile(benchmark::State &state)
{
    const std::string path = "/tmp/vrel-bench-look.cube";
    FILE *f = fopen(path.c_str(), "w");
    if (!f) {
        state.SkipWithError("cannot write the table");
        return;
    }
    fprintf(f, "LUT_3D_SIZE 33\n");
    // Red varies fastest, then green, then blue: row 1090 has indices 1, 0, 1. Dividing by 32 puts
    // the last of the 33 steps at exactly 1.
    for (int i = 0; i < 33 * 33 * 33; i++)
        fprintf(f, "%f %f %f\n", powf((float)(i % 33) / 32.0f, 0.9f), (float)(i / 33 % 33) / 32.0f,
                sqrtf((float)(i / 1089) / 32.0f));
    // Closing flushes the buffered rows, so the table is complete on disk before the effect gets
    // its path.
    fclose(f);
    run_effect(state, "look_file", {100}, path);
    remove(path.c_str());
}

} // namespace

BENCHMARK(BM_OneTouch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EdgeCrispRadius4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LookFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HueKeep)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MonoWeigh)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WarmCool)->Unit(benchmark::kMillisecond)->UseRealTime();

// The repair layers and the adjustment regions on a 24-megapixel image with
// every thread the parallel-for budget allows: eight regions (one a brush of
// 512 dabs, one with clarity), and 64 spot layers that search their sources.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <thread>

#include "bench_images.h"
#include "edit/edit_params.h"
#include "pipe/st_local.h"
#include "pipe/st_region.h"

namespace {

// Each benchmark builds its edit once, before the timing, and passes run a callback that applies
// one pipeline stage to an image. Both share one const picture, so the stage has to work on copies
// of it. The edits repeat from run to run: the dabs come from a fixed seed, the spots from a grid.
constexpr uint32_t width = 6000, height = 4000;

const PIPE_IMAGE *pristine()
{
    static PIPE_IMAGE *img = bench_tiled_image(width, height, 0.4f);
    return img;
}

std::unique_ptr<EDIT_PARAMS> eight_regions()
{
    auto e = std::make_unique<EDIT_PARAMS>();
    edit_params_defaults(e.get());
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int i = 0; i < EDIT_MAX_REGIONS; i++) {
        EDIT_REGION r;
        const int kinds[] = {EDIT_REGION_LINEAR, EDIT_REGION_RADIAL, EDIT_REGION_BRUSH};
        // The kinds repeat in threes: 0, 3 and 6 are linear, 1, 4 and 7 radial, 2 and 5 brushes,
        // so the dabs below go to a brush.
        edit_region_defaults(&r, kinds[i % 3]);
        r.exposure = 0.3f;
        r.saturation = 20;
        r.shadows = 10;
        if (i == 2)
            for (int d = 0; d < EDIT_MAX_DABS; d++) {
                // Braced values are evaluated left to right, which fixes the order of the draws.
                // The third value falls between 0.02 and 0.07.
                const EDIT_DAB dab = {u(rng), u(rng), 0.02f + 0.05f * u(rng), u(rng) < 0.8f ? 0.7f : -0.5f};
                edit_region_add_dab(&r, &dab);
            }
        if (i == 5)
            r.clarity = 30;
        if (i == 7)
            r.range_low = 0.2f, r.has_colour_range = 1, r.colour_range[0] = 0.6f;
        edit_params_add_region(e.get(), &r);
    }
    return e;
}

std::unique_ptr<EDIT_PARAMS> spots()
{
    auto e = std::make_unique<EDIT_PARAMS>();
    edit_params_defaults(e.get());
    for (int i = 0; i < EDIT_MAX_LAYERS; i++) {
        EDIT_LAYER l;
        edit_layer_defaults(&l, EDIT_LAYER_SPOT);
        // An 8 by 8 grid from 0.1 to 0.9 on both axes: layer 10 is column 2, row 1, at about 0.33,
        // 0.21.
        l.x = 0.1f + 0.8f * (float)(i % 8) / 7.0f;
        l.y = 0.1f + 0.8f * (float)(i / 8) / 7.0f;
        l.radius = 0.01f; // 20 px
        edit_params_add_layer(e.get(), &l);
    }
    return e;
}

template <typename F> void run(benchmark::State &state, F stage)
{
    bench_stage_on_copies(state, pristine(), stage);
    state.counters["cores"] = (double)std::thread::hardware_concurrency();
}

void BM_RegionsEightAllThreads(benchmark::State &state)
{
    auto e = eight_regions();
    run(state, [&](PIPE_IMAGE *img) { return st_region_apply(img, e.get(), 1.0f); });
}

void BM_SpotLayers64AllThreads(benchmark::State &state)
{
    auto e = spots();
    run(state, [&](PIPE_IMAGE *img) { return st_local_apply(img, e.get()); });
}

} // namespace

// Wall time, since the calling thread's processor time would leave out the work of the other
// threads.
BENCHMARK(BM_RegionsEightAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpotLayers64AllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

// Automatic corrections on a developed 24-megapixel base: the levels and grey
// measures that run on the whole base, and Auto adjust's render loop with a
// stand-in render of a 900 x 600 image.
#include <benchmark/benchmark.h>

#include <random>

#include "edit/edit_auto_run.h"
#include "edit/wb_temp.h"

namespace {

PIPE_IMAGE *base_24mp()
{
    static PIPE_IMAGE *img = [] {
        PIPE_IMAGE *p = pipe_image_new(6000, 4000);
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> dist(0.0f, 0.9f);
        for (size_t i = 0; i < (size_t)6000 * 4000; i++) {
            float g = dist(rng);
            p->rgb[i * 3] = g * 1.05f;
            p->rgb[i * 3 + 1] = g;
            p->rgb[i * 3 + 2] = g * 0.9f;
        }
        return p;
    }();
    return img;
}

void set_rate(benchmark::State &state, const PIPE_IMAGE *img)
{
    state.counters["MP/s"] = benchmark::Counter((double)img->width * img->height / 1e6 * (double)state.iterations(),
                                                benchmark::Counter::kIsRate);
}

void BM_AutoLevels(benchmark::State &state)
{
    PIPE_IMAGE *img = base_24mp();
    EDIT_PARAMS *e = new EDIT_PARAMS();
    for (auto _ : state)
        benchmark::DoNotOptimize(edit_auto_levels(img, e));
    set_rate(state, img);
    delete e;
}
BENCHMARK(BM_AutoLevels)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AutoWhite(benchmark::State &state)
{
    PIPE_IMAGE *img = base_24mp();
    WB_TEMP_FRAME frame;
    wb_temp_frame(nullptr, nullptr, &frame);
    EDIT_PARAMS *e = new EDIT_PARAMS();
    for (auto _ : state)
        benchmark::DoNotOptimize(edit_auto_white(img, frame.matrix, frame.as_shot, e));
    set_rate(state, img);
    delete e;
}
BENCHMARK(BM_AutoWhite)->Unit(benchmark::kMillisecond)->UseRealTime();

/* A copy of a dim 900 x 600 picture: the loop then takes several rounds. */
PIPE_IMAGE *dim_render(const EDIT_PARAMS *, void *)
{
    PIPE_IMAGE *out = pipe_image_new(900, 600);
    for (size_t i = 0; out && i < (size_t)900 * 600 * 3; i++)
        out->rgb[i] = 0.01f * (float)(i % 7);
    return out;
}

void BM_AutoTone(benchmark::State &state)
{
    PIPE_IMAGE *img = base_24mp();
    EDIT_PARAMS *e = new EDIT_PARAMS();
    for (auto _ : state) {
        *e = EDIT_PARAMS();
        benchmark::DoNotOptimize(edit_auto_tone(img, dim_render, nullptr, e));
    }
    delete e;
}
BENCHMARK(BM_AutoTone)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

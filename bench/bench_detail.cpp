// The detail stage on a 24-megapixel image, on the calling thread alone and
// with every thread the parallel-for budget allows: the default noise
// reduction a RAW develop runs, and every step at once. Then the preview's
// share of a drag on the loupe (880 x 587, the CR2 fitted): the stage, its
// noise measure, and the clamp's highlight levels.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <thread>

#include "bench_images.h"
#include "edit/edit_params.h"
#include "orv_thread_pool.h"
#include "pipe/st_detail.h"
#include "pipe/st_gamut.h"

namespace {

constexpr uint32_t detail_width = 6000, detail_height = 4000;

constexpr uint32_t preview_width = 880, preview_height = 587;

const PIPE_IMAGE *pristine(uint32_t w = detail_width)
{
    static PIPE_IMAGE *img = bench_tiled_image(detail_width, detail_height, 0.4f);
    static PIPE_IMAGE *preview = bench_tiled_image(preview_width, preview_height, 0.4f);
    return w == detail_width ? img : preview;
}

void run(benchmark::State &state, const EDIT_PARAMS &edit, bool one_thread, uint32_t width = detail_width,
         uint32_t height = detail_height)
{
    const PIPE_IMAGE *src = pristine(width);
    PIPE_IMAGE *img = pipe_image_new(width, height);
    const size_t bytes = (size_t)width * height * 3 * sizeof(float);
    const int64_t budget = one_thread ? _orv_parallel_set_budget(0) : 0;
    // A develop after the first finds its planes in the buffer pool; the
    // first one pays for faulting in fresh pages, which is not the stage's
    // own cost and would dominate a single timed run.
    memcpy(img->rgb, src->rgb, bytes);
    if (st_detail_apply(img, &edit) != 0)
        state.SkipWithError("detail stage failed");
    for (auto _ : state) {
        state.PauseTiming();
        memcpy(img->rgb, src->rgb, bytes);
        state.ResumeTiming();
        if (st_detail_apply(img, &edit) != 0)
            state.SkipWithError("detail stage failed");
    }
    if (one_thread)
        _orv_parallel_set_budget(budget);
    pipe_image_free(&img);
    state.counters["cores"] = (double)std::thread::hardware_concurrency();
    state.counters["MP/s"] = benchmark::Counter((double)width * height / 1e6 * (double)state.iterations(),
                                                benchmark::Counter::kIsRate);
}

EDIT_PARAMS raw_defaults()
{
    EDIT_PARAMS e;
    memset(&e, 0, sizeof e);
    e.noise_chroma = 25;
    e.noise_luminance = 25;
    return e;
}

EDIT_PARAMS everything()
{
    EDIT_PARAMS e = raw_defaults();
    e.noise_impulse = 30;
    e.clarity = 40;
    e.smooth_amount = 20;
    e.sharpen_amount = 100;
    e.sharpen_radius = 1;
    return e;
}

void BM_DetailRawDefaultsOneThread(benchmark::State &state)
{
    run(state, raw_defaults(), true);
}

void BM_DetailRawDefaultsAllThreads(benchmark::State &state)
{
    run(state, raw_defaults(), false);
}

void BM_DetailEverythingOneThread(benchmark::State &state)
{
    run(state, everything(), true);
}

void BM_DetailEverythingAllThreads(benchmark::State &state)
{
    run(state, everything(), false);
}

void BM_DetailRawDefaultsPreview(benchmark::State &state)
{
    run(state, raw_defaults(), false, preview_width, preview_height);
}

void BM_NoiseSigmaPreview(benchmark::State &state)
{
    const PIPE_IMAGE *img = pristine(preview_width);
    for (auto _ : state)
        benchmark::DoNotOptimize(st_detail_noise_sigma(img));
}

void BM_HighlightLevelsPreview(benchmark::State &state)
{
    const PIPE_IMAGE *img = pristine(preview_width);
    for (auto _ : state) {
        float *levels = st_highlight_levels(img, 1);
        benchmark::DoNotOptimize(levels);
        pipe_buffer_give(levels, (size_t)img->width * img->height);
    }
}

} // namespace

BENCHMARK(BM_DetailRawDefaultsOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DetailRawDefaultsAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DetailEverythingOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DetailEverythingAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DetailRawDefaultsPreview)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_NoiseSigmaPreview)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_HighlightLevelsPreview)->Unit(benchmark::kMicrosecond)->UseRealTime();

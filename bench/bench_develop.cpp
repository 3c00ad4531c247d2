// Full-size bilinear base develop of a 24-megapixel synthetic mosaic, on the
// calling thread alone and with every thread the parallel-for budget allows.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>

#include "orv_thread_pool.h"
#include "pipe/pipe_develop.h"

namespace {

constexpr uint32_t width = 6000, height = 4000;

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
    for (size_t i = 0; i < (size_t)width * height; i++)
        raw->bayer[i] = (uint16_t)(512 + rng() % 12000);
    raw->filters = 0xb4b4b4b4u;
    memcpy(raw->cdesc, "RGBG", 5);
    for (float &b : raw->black)
        b = 512;
    raw->white = 16383;
    const float mul[4] = {2.1f, 1.0f, 1.5f, 1.0f};
    memcpy(raw->cam_mul, mul, sizeof mul);
    return raw;
}

void develop_loop(benchmark::State &state)
{
    RAW_IMAGE *raw = make_raw();
    for (auto _ : state) {
        PIPE_IMAGE *img = pipe_develop_base(raw, 1, nullptr);
        benchmark::DoNotOptimize(img);
        pipe_image_free(&img);
    }
    state.counters["MP/s"] = benchmark::Counter(
        (double)width * height / 1e6 * (double)state.iterations(), benchmark::Counter::kIsRate);
}

void BM_BaseDevelopAllThreads(benchmark::State &state)
{
    develop_loop(state);
}

/* Holds every spare thread of the parallel-for budget in idle slices while
   the caller's own slice runs the loop, so the develop's bands all run on the
   calling thread. */
struct Hold {
    benchmark::State *state;
    std::atomic<bool> done{false};
};

void hold_slice(uint64_t first, uint64_t, void *user)
{
    Hold *hold = (Hold *)user;
    if (first == 0) {
        develop_loop(*hold->state);
        hold->done = true;
        return;
    }
    while (!hold->done)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void BM_BaseDevelopOneThread(benchmark::State &state)
{
    make_raw();
    Hold hold{&state};
    orv_parallel_for(0, ORV_PARALLEL_MAX_SLICES, 1, hold_slice, &hold);
}

} // namespace

BENCHMARK(BM_BaseDevelopOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BaseDevelopAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

// Develops of a 24-megapixel synthetic mosaic and of a real RAW, on the
// calling thread alone and with every thread the parallel-for budget allows:
// the bilinear base develop alone, and the full neutral develop (RCD base,
// then every stage of the neutral edit). "MP/s" counts sensor pixels; "peak
// B/px" is the resident memory the first develop added at its peak, per
// sensor pixel. Each result carries the machine's processor count.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

#include "orv_log.h"
#include "orv_thread_pool.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_develop_edit.h"
#include "pipe/st_sensor.h"
#include "raw/raw_open.h"
#include "bench_raw.h"

namespace {

constexpr uint32_t width = BENCH_RAW_WIDTH, height = BENCH_RAW_HEIGHT;

RAW_IMAGE *make_raw() { return bench_synthetic_raw(); }


RAW_IMAGE *real_raw()
{
    static RAW_IMAGE *raw = nullptr;
    static bool tried = false;
    if (!tried) {
        tried = true;
        raw = raw_open(VREL_BENCH_FETCH_DIR "/rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2", nullptr);
    }
    return raw;
}

/* Resident memory now and at its peak since the last reset, in bytes. */
long status_kb(const char *key)
{
    FILE *f = fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long kb = -1;
    const size_t n = strlen(key);
    while (fgets(line, sizeof line, f))
        if (strncmp(line, key, n) == 0)
            kb = strtol(line + n, nullptr, 10);
    fclose(f);
    return kb;
}

void reset_peak()
{
    FILE *f = fopen("/proc/self/clear_refs", "w");
    if (f) {
        fputs("5", f);
        fclose(f);
    }
}

PIPE_IMAGE *full_develop(const RAW_IMAGE *raw)
{
    PIPE_IMAGE *base = pipe_develop_base_with(raw, 1, 1, nullptr);
    if (!base)
        return nullptr;
    PIPE_IMAGE *out = pipe_develop_edit(raw, base, nullptr, nullptr);
    pipe_image_free(&base);
    return out;
}

PIPE_IMAGE *base_develop(const RAW_IMAGE *raw)
{
    return pipe_develop_base(raw, 1, nullptr);
}

void develop_loop(benchmark::State &state, const RAW_IMAGE *raw,
                  PIPE_IMAGE *(*develop)(const RAW_IMAGE *))
{
    if (!raw) {
        state.SkipWithError("the RAW file is missing (make test fetches it)");
        return;
    }
    if (get_log_level() < LOG_ERR)
        set_log_level(LOG_ERR);
    const long before = status_kb("VmRSS:");
    reset_peak();
    PIPE_IMAGE *first = develop(raw);
    const long peak = status_kb("VmHWM:");
    if (!first) {
        state.SkipWithError("the develop failed; its reason is logged above");
        return;
    }
    pipe_image_free(&first);
    const double pixels = (double)raw->width * raw->height;
    for (auto _ : state) {
        PIPE_IMAGE *img = develop(raw);
        benchmark::DoNotOptimize(img);
        pipe_image_free(&img);
    }
    state.counters["cores"] = (double)std::thread::hardware_concurrency();
    state.counters["MP/s"] =
        benchmark::Counter(pixels / 1e6 * (double)state.iterations(), benchmark::Counter::kIsRate);
    if (before > 0 && peak > 0)
        state.counters["peak B/px"] = (double)(peak - before) * 1024.0 / pixels;
}

/* Holds every spare thread of the parallel-for budget in idle slices while
   the caller's own slice runs the loop, so the develop's bands all run on the
   calling thread. */
struct Hold {
    benchmark::State *state;
    const RAW_IMAGE *raw;
    PIPE_IMAGE *(*develop)(const RAW_IMAGE *);
    std::atomic<bool> done{false};
};

void hold_slice(uint64_t first, uint64_t, void *user)
{
    Hold *hold = (Hold *)user;
    if (first == 0) {
        develop_loop(*hold->state, hold->raw, hold->develop);
        hold->done = true;
        return;
    }
    while (!hold->done)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void one_thread(benchmark::State &state, const RAW_IMAGE *raw, PIPE_IMAGE *(*develop)(const RAW_IMAGE *))
{
    Hold hold{&state, raw, develop};
    orv_parallel_for(0, ORV_PARALLEL_MAX_SLICES, 1, hold_slice, &hold);
}

void BM_BaseDevelopOneThread(benchmark::State &state) { one_thread(state, make_raw(), base_develop); }
void BM_BaseDevelopAllThreads(benchmark::State &state) { develop_loop(state, make_raw(), base_develop); }
void BM_FullDevelop24MPOneThread(benchmark::State &state) { one_thread(state, make_raw(), full_develop); }
void BM_FullDevelop24MPAllThreads(benchmark::State &state) { develop_loop(state, make_raw(), full_develop); }
void BM_FullDevelopCr2OneThread(benchmark::State &state) { one_thread(state, real_raw(), full_develop); }
void BM_FullDevelopCr2AllThreads(benchmark::State &state) { develop_loop(state, real_raw(), full_develop); }

} // namespace

BENCHMARK(BM_BaseDevelopOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BaseDevelopAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullDevelop24MPOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullDevelop24MPAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullDevelopCr2OneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullDevelopCr2AllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a photographer waits for, on IMG_5952.CR2 from the test data: the
// parallel-for's own cost on a tiny image, raw_open of the file, one slider
// step on the editing preview (develop and histogram, Exposure moved each
// step; median and worst of 30, and the develop's stages), file to 8-bit picture, and the
// stage-by-stage split of one full develop. The full develop at one and at all threads and its peak memory are
// in bench_develop, the detail stage alone in bench_detail.
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "edit/edit_params.h"
#include "orv_log.h"
#include "orv_thread_pool.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_develop_edit.h"
#include "pipe/pipe_output.h"
#include "raw/raw_open.h"

namespace {

const char *const cr2_path = VREL_BENCH_FETCH_DIR "/rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";

double now_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/* Every result carries the machine's processor count. */
void cores(benchmark::State &state)
{
    state.counters["cores"] = (double)sysconf(_SC_NPROCESSORS_ONLN);
}

void quiet()
{
    if (get_log_level() < LOG_ERR)
        set_log_level(LOG_ERR);
}

RAW_IMAGE *cr2()
{
    static RAW_IMAGE *raw = nullptr;
    static bool tried = false;
    if (!tried) {
        tried = true;
        quiet();
        raw = raw_open(cr2_path, nullptr);
    }
    return raw;
}

/* The RCD base of the CR2 and its editing preview (the base box-reduced to
   fit 1024 pixels: 880 x 587). */
struct Bases {
    PIPE_IMAGE *base = nullptr;
    PIPE_IMAGE *proxy = nullptr;
};

const Bases &bases()
{
    static Bases b;
    static bool tried = false;
    if (!tried && cr2()) {
        tried = true;
        b.base = pipe_develop_base_with(cr2(), 1, PIPE_DEMOSAIC_RCD, nullptr);
        if (b.base)
            b.proxy = pipe_image_reduce(b.base, 1024, 1024);
    }
    return b;
}

void tiny_band(uint64_t first, uint64_t end, void *user)
{
    float *rows = (float *)user;
    for (uint64_t y = first; y < end; y++)
        rows[y] += 1.0f;
}

/* A 64-row image with next to no work a row: what is left is the call. */
void BM_ParallelForTiny(benchmark::State &state)
{
    cores(state);
    float rows[64] = {};
    for (auto _ : state)
        orv_parallel_for(0, 64, 1, tiny_band, rows);
    benchmark::DoNotOptimize(rows);
    state.counters["slices"] = orv_parallel_for(0, 64, 1, tiny_band, rows);
}

void BM_RawOpenCr2(benchmark::State &state)
{
    cores(state);
    quiet();
    for (auto _ : state) {
        int code = 0;
        RAW_IMAGE *raw = raw_open(cr2_path, &code);
        if (!raw) {
            state.SkipWithError("the CR2 is missing or unreadable (make test fetches it)");
            return;
        }
        raw_image_free(&raw);
    }
}

void BM_ProxyStepCr2(benchmark::State &state)
{
    cores(state);
    const Bases &b = bases();
    if (!b.proxy) {
        state.SkipWithError("the CR2 is missing or unreadable (make test fetches it)");
        return;
    }
    EDIT_PARAMS edit;
    edit_params_defaults(&edit);
    PIPE_HISTOGRAM hist;
    std::vector<double> steps;
    // The first develop of an open photograph is not a step.
    PIPE_IMAGE *first = pipe_develop_edit(cr2(), b.proxy, &edit, nullptr);
    pipe_image_free(&first);
    PIPE_STAGE_TIMES times;
    memset(&times, 0, sizeof times);
    _pipe_develop_stage_times(&times);
    for (auto _ : state) {
        steps.clear();
        for (int i = 0; i < 30; i++) {
            if (state.range(0))
                edit.straighten = (i % 2 ? -1.0f : 1.0f) * (0.5f + 0.05f * (float)i);
            else
                edit.exposure = -1.0f + 0.07f * (float)i;
            const double t0 = now_ms();
            PIPE_IMAGE *out = pipe_develop_edit(cr2(), b.proxy, &edit, nullptr);
            if (out)
                pipe_output_histogram(out, &hist);
            steps.push_back(now_ms() - t0);
            pipe_image_free(&out);
        }
    }
    _pipe_develop_stage_times(nullptr);
    // Where a step's develop goes, stage by stage, in milliseconds a step.
    for (int i = 0; i < PIPE_STAGE_COUNT; i++)
        state.counters[pipe_stage_name(i)] = times.ms[i] / (double)steps.size();
    std::sort(steps.begin(), steps.end());
    state.counters["median ms"] = steps[steps.size() / 2];
    state.counters["worst ms"] = steps.back();
    state.counters["width"] = b.proxy->width;
    state.counters["height"] = b.proxy->height;
}

/* One full develop of the decoded CR2, split by stage; each counter is the
   stage's milliseconds a develop, the base (RCD) included. Timed after one
   develop, as in a running program. */
void BM_StageSplitCr2(benchmark::State &state)
{
    cores(state);
    RAW_IMAGE *raw = cr2();
    if (!raw) {
        state.SkipWithError("the CR2 is missing or unreadable (make test fetches it)");
        return;
    }
    if (!al_init()) {
        state.SkipWithError("Allegro did not start");
        return;
    }
    // One develop first, untimed: a running program finds its planes in the
    // buffer pool, and only the first develop faults in fresh pages.
    {
        PIPE_IMAGE *base = pipe_develop_base_with(raw, 1, PIPE_DEMOSAIC_RCD, nullptr);
        PIPE_IMAGE *out = base ? pipe_develop_edit(raw, base, nullptr, nullptr) : nullptr;
        ALLEGRO_BITMAP *bitmap = out ? pipe_output_bitmap(out, 0, 0) : nullptr;
        if (bitmap)
            al_destroy_bitmap(bitmap);
        pipe_image_free(&out);
        pipe_image_free(&base);
    }
    PIPE_STAGE_TIMES times;
    memset(&times, 0, sizeof times);
    double base_ms = 0, bitmap_ms = 0;
    _pipe_develop_stage_times(&times);
    for (auto _ : state) {
        double t0 = now_ms();
        PIPE_IMAGE *base = pipe_develop_base_with(raw, 1, PIPE_DEMOSAIC_RCD, nullptr);
        base_ms += now_ms() - t0;
        PIPE_IMAGE *out = pipe_develop_edit(raw, base, nullptr, nullptr);
        t0 = now_ms();
        ALLEGRO_BITMAP *bitmap = out ? pipe_output_bitmap(out, 0, 0) : nullptr;
        bitmap_ms += now_ms() - t0;
        benchmark::DoNotOptimize(bitmap);
        if (bitmap)
            al_destroy_bitmap(bitmap);
        pipe_image_free(&out);
        pipe_image_free(&base);
    }
    _pipe_develop_stage_times(nullptr);
    const double n = (double)state.iterations();
    state.counters["base"] = base_ms / n;
    for (int i = 0; i < PIPE_STAGE_COUNT; i++)
        state.counters[pipe_stage_name(i)] = times.ms[i] / n;
    state.counters["bitmap"] = bitmap_ms / n;
}

/* The whole way a photographer waits for: file to 8-bit picture in memory
   (open, RCD base, neutral edit, bitmap). */
void BM_FileToBitmapCr2(benchmark::State &state)
{
    cores(state);
    quiet();
    if (!al_init()) {
        state.SkipWithError("Allegro did not start");
        return;
    }
    for (auto _ : state) {
        RAW_IMAGE *raw = raw_open(cr2_path, nullptr);
        if (!raw) {
            state.SkipWithError("the CR2 is missing or unreadable (make test fetches it)");
            return;
        }
        PIPE_IMAGE *base = pipe_develop_base_with(raw, 1, PIPE_DEMOSAIC_RCD, nullptr);
        PIPE_IMAGE *out = base ? pipe_develop_edit(raw, base, nullptr, nullptr) : nullptr;
        ALLEGRO_BITMAP *bitmap = out ? pipe_output_bitmap(out, 0, 0) : nullptr;
        benchmark::DoNotOptimize(bitmap);
        if (bitmap)
            al_destroy_bitmap(bitmap);
        pipe_image_free(&out);
        pipe_image_free(&base);
        raw_image_free(&raw);
    }
}

} // namespace

BENCHMARK(BM_ParallelForTiny)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_RawOpenCr2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);
// Argument 1: the straighten angle changes instead of the exposure, as a level line does.
BENCHMARK(BM_ProxyStepCr2)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_FileToBitmapCr2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_StageSplitCr2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

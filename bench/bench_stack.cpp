// The stacker's geometry on 24-megapixel frames, on the calling thread alone
// and with every thread the parallel-for budget allows: a bicubic warp by a
// transform, a warp by a degree-3 map, and the aligned average's nine window
// matches (750 x 500, radius 64) between two frames.
#include <benchmark/benchmark.h>

#include <cmath>
#include <thread>

#include "orv_thread_pool.h"
#include "stack/stack_fit.h"
#include "stack/stack_match.h"
#include "stack/stack_warp.h"

namespace {

constexpr uint32_t width = 6000, height = 4000;

double texture(double x, double y)
{
    // The amplitudes add up to 0.45, so values stay within 0.05 and 0.95. The x * y term changes
    // its frequency across the frame, so the pattern does not simply repeat.
    return 0.5 + 0.2 * sin(x * 0.031 + y * 0.011) + 0.15 * cos(x * 0.007 - y * 0.023) + 0.1 * sin(x * y * 1e-5);
}

// Built on the first call and kept for the whole program, so callers must not free it. All three
// channels hold the same value.
const PIPE_IMAGE *frame()
{
    static PIPE_IMAGE *img = nullptr;
    if (img)
        return img;
    img = pipe_image_new(width, height);
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++) {
            float *p = img->rgb + ((size_t)y * width + x) * 3;
            p[0] = p[1] = p[2] = (float)texture(x, y);
        }
    return img;
}

// Reference and a frame moved by (23.4, -17.8), as pyramids.
const STACK_PYRAMID *pyramid(int which)
{
    static STACK_PYRAMID *pyr[2] = {nullptr, nullptr};
    if (pyr[which])
        return pyr[which];
    STACK_PLANE *p = stack_plane_new(width, height);
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++)
            p->v[(size_t)y * width + x] = (float)(which ? texture(x - 23.4, y + 17.8) : texture(x, y));
    pyr[which] = stack_pyramid_new(p, 8);
    // The plane is only needed while the pyramid is built; the pyramid stays cached in its slot.
    stack_plane_free(&p);
    return pyr[which];
}

// Holds the parallel-for budget at 0 for its scope when `one` is set, and puts the previous budget
// back on every way out, so the next benchmark does not inherit it.
struct Threads {
    explicit Threads(bool one) : one_(one), budget_(one ? _orv_parallel_set_budget(0) : 0) {}
    ~Threads()
    {
        if (one_)
            _orv_parallel_set_budget(budget_);
    }
    bool one_;
    int64_t budget_;
};

void rate(benchmark::State &state)
{
    state.counters["cores"] = (double)std::thread::hardware_concurrency();
    // Megapixels over all iterations, divided by the elapsed time by kIsRate: 10 warps of 24 MP in
    // 2 s report 120.
    state.counters["MP/s"] = benchmark::Counter((double)width * height / 1e6 * (double)state.iterations(),
                                                benchmark::Counter::kIsRate);
}

void BM_WarpBicubic(benchmark::State &state)
{
    const PIPE_IMAGE *src = frame();
    const double r = 0.8 * M_PI / 180.0;
    const STACK_XFORM x = {cos(r), -sin(r), sin(r), cos(r), 12.3, -7.9};
    Threads threads(state.range(0) == 1);
    for (auto _ : state) {
        PIPE_IMAGE *out = stack_warp(src, &x, STACK_SAMPLE_BICUBIC, width, height, nullptr);
        if (!out)
            state.SkipWithError("warp failed");
        pipe_image_free(&out);
    }
    rate(state);
}

void BM_WarpMapDegree3(benchmark::State &state)
{
    const PIPE_IMAGE *src = frame();
    // The empty braces zero every coefficient, so only the three set below for each axis take
    // part.
    STACK_MAP m = {};
    m.degree = 3;
    m.cx = width / 2.0;
    m.cy = height / 2.0;
    m.scale = width / 2.0;
    m.X[0] = m.cx + 5;
    m.X[1] = m.scale;
    m.X[6] = 4;
    m.Y[0] = m.cy - 3;
    m.Y[2] = m.scale;
    m.Y[9] = -3;
    Threads threads(state.range(0) == 1);
    for (auto _ : state) {
        PIPE_IMAGE *out = stack_warp_map(src, &m, STACK_SAMPLE_BICUBIC, width, height, nullptr);
        if (!out)
            state.SkipWithError("warp failed");
        pipe_image_free(&out);
    }
    rate(state);
}

struct MatchJob {
    const STACK_PYRAMID *ref, *frame;
    float out[9][3];
};

// Each index writes only its own row of `out`, so slices can run at once without a lock.
void match_windows(uint64_t first, uint64_t end, void *user)
{
    MatchJob *job = static_cast<MatchJob *>(user);
    for (uint64_t i = first; i < end; i++) {
        // A 3 x 3 grid, row by row: i = 5 gives column 2, row 1, so (4375, 1650). The last window
        // ends at (5125, 3550), leaving more than the 64-pixel radius to the frame's edge.
        STACK_RECT r = {(uint32_t)(375 + (i % 3) * 2000), (uint32_t)(250 + (i / 3) * 1400), 750, 500};
        stack_match(job->ref, job->frame, &r, 64, job->out[i], 0, 0);
    }
}

void BM_MatchNineWindows(benchmark::State &state)
{
    // Both pyramids are built here, before the timed loop.
    MatchJob job = {pyramid(0), pyramid(1), {}};
    Threads threads(state.range(0) == 1);
    for (auto _ : state)
        orv_parallel_for(0, 9, 1, match_windows, &job);
    // Window 4 is the middle one; its result from the last iteration must be within half a pixel
    // of the known shift on both axes.
    if (fabs(job.out[4][0] - 23.4f) > 0.5f || fabs(job.out[4][1] + 17.8f) > 0.5f)
        state.SkipWithError("the shift was not found");
    state.counters["cores"] = (double)std::thread::hardware_concurrency();
}

} // namespace

// Argument 1: the calling thread alone; 0: every thread.
BENCHMARK(BM_WarpBicubic)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WarpMapDegree3)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MatchNineWindows)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

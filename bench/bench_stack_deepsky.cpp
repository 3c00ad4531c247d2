// The deep-sky stack on 20 Bayer lights of 24 megapixels (6000 x 4000) with
// 400 stars, sub-pixel dithers and a small turn, handed over from memory:
// per-frame measure (develop, luma, star search) and registration in ms,
// then whole stacks per rejection method on the processor and on the
// OpenCL device (PoCL here), with combine values per second. VREL_BENCH_DS_MP
// sets another frame size in megapixels (3:2), VREL_BENCH_DS_FRAMES another
// count. No peer stacker is run: see the report of this bench's issue.
#include <benchmark/benchmark.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "accel/accel.h"
#include "stack/stack_deepsky.h"
#include "stack/stack_deepsky_pass.h"
#include "stack/stack_stars.h"

namespace {

// One synthetic star field shared by every frame: star centres in frame 0's pixels, and a
// brightness for each. The environment can change only the frame size and count; the stars come
// from a fixed seed, so runs with the same settings measure the same data.
struct Night {
    uint32_t width = 6000, height = 4000;
    size_t frames = 20;
    std::vector<double> sx, sy, flux;
    Night()
    {
        if (const char *mp = getenv("VREL_BENCH_DS_MP")) {
            const double pixels = atof(mp) * 1e6;
            // A 3:2 frame has width squared = 1.5 x pixels: 6 megapixels give sqrt(9e6) = 3000 by
            // 2000. Clearing the lowest bit keeps both sides even, so that the 2 x 2 Bayer cell is
            // not cut at an edge.
            width = (uint32_t)(sqrt(pixels * 1.5)) & ~1u;
            height = (uint32_t)(width / 1.5) & ~1u;
        }
        // At least two frames, because the registration figure is divided by frames - 1.
        if (const char *n = getenv("VREL_BENCH_DS_FRAMES"))
            frames = (size_t)std::max(2, atoi(n));
        uint32_t seed = 99;
        for (int i = 0; i < 400; i++) {
            seed = seed * 1103515245u + 12345u;
            // The shift drops the generator's low bits, which repeat with short periods. The
            // 40-pixel margin leaves room for the frame's motion: at the default size and count,
            // frame 19 moves a star by about 14 pixels per axis, and its patch reaches 6 further.
            sx.push_back(40 + (seed >> 8) % (width - 80));
            seed = seed * 1103515245u + 12345u;
            sy.push_back(40 + (seed >> 8) % (height - 80));
            // Each star has 1% less flux than the one before, from 60000 down to about 1090 for
            // the last. In peak height that is about 3730 down to 68, above a noise of 0 to 15.
            flux.push_back(60000.0 * pow(0.99, i));
        }
    }
};

// Built on the first call and kept, so the environment is read once and both benchmarks see the
// same field.
const Night &night()
{
    static Night n;
    return n;
}

// Frame k: the field shifted by a dither and turned by k x 0.01 degrees.
RAW_IMAGE *light(STACK_SOURCE *, size_t k, int *code)
{
    const Night &n = night();
    RAW_IMAGE *raw = stack_describe_frame("", n.width, n.height);
    uint16_t *bayer = raw ? (uint16_t *)malloc((size_t)n.width * n.height * 2) : nullptr;
    // One test covers both failures, as bayer stays null when there is no frame to hold it.
    if (!bayer) {
        raw_image_free(&raw);
        *code = 5;
        return nullptr;
    }
    raw->bayer = bayer;
    raw->filters = 0x94949494u;
    memcpy(raw->cdesc, "RGBG", 5);
    raw->white = 65535.0f;
    // The seed depends on k, so the noise differs between frames but is the same each time a frame
    // is made again.
    uint32_t seed = 7u + (uint32_t)k * 7919u;
    for (size_t i = 0; i < (size_t)n.width * n.height; i++) {
        seed = seed * 1103515245u + 12345u;
        bayer[i] = (uint16_t)(1000 + (seed >> 28));
    }
    // Frame 0 gets no turn and no shift, which makes it the reference the others are registered
    // to.
    const double a = k * 0.01 * M_PI / 180, c = cos(a), s = sin(a);
    const double dx = 0.37 * k, dy = -0.23 * k, cx = n.width / 2.0, cy = n.height / 2.0;
    for (size_t i = 0; i < n.sx.size(); i++) {
        const double x = c * (n.sx[i] - cx) - s * (n.sy[i] - cy) + cx + dx;
        const double y = s * (n.sx[i] - cx) + c * (n.sy[i] - cy) + cy + dy;
        // A Gaussian of variance 2.56 (sigma 1.6 pixels) whose volume is the flux; the 5.12 in the
        // exponent below is twice that variance.
        const double peak = n.flux[i] / (2 * M_PI * 2.56);
        for (int j = -6; j <= 6; j++)
            for (int q = -6; q <= 6; q++) {
                // The patch is centred on the nearest pixel, but distances are taken from the
                // unrounded centre, so the sub-pixel dither survives in the samples.
                const long X = lround(x) + q, Y = lround(y) + j;
                const double d2 = (X - x) * (X - x) + (Y - y) * (Y - y);
                uint16_t &v = bayer[(size_t)Y * n.width + X];
                // Light is added to what is there, so overlapping stars sum up; the clamp comes
                // before the cast, which would otherwise wrap.
                v = (uint16_t)std::min(65535.0, v + peak * exp(-d2 / 5.12));
            }
    }
    return raw;
}

const STACK_SOURCE_OPS ops = {nullptr, light, nullptr};

STACK_SOURCE *source()
{
    return stack_source_new(&ops, night().frames, nullptr);
}

void BM_DeepSkyMeasureAndRegister(benchmark::State &state)
{
    const Night &n = night();
    double measure = 0, reg = 0;
    for (auto _ : state) {
        STACK_SOURCE *src = source();
        std::vector<STACK_STAR_LIST> lists(n.frames);
        for (size_t k = 0; k < n.frames; k++) {
            auto t0 = std::chrono::steady_clock::now();
            PIPE_IMAGE *img = nullptr;
            develop(src, k, nullptr, &img, nullptr);
            STACK_PLANE *luma = img ? stack_luma(img) : nullptr;
            pipe_image_free(&img);
            // Cleared first, so a frame that could not be developed leaves an empty list instead
            // of stray values for the match and the final free.
            memset(&lists[k], 0, sizeof lists[k]);
            if (luma)
                stack_stars_find(luma, 500, &lists[k], 5);
            stack_plane_free(&luma);
            auto t1 = std::chrono::steady_clock::now();
            STACK_MAP map;
            // Every later frame is matched against list 0, which therefore has to be filled first
            // and kept until the loop ends.
            if (k > 0)
                stack_stars_match_map(&lists[0], &lists[k], 1, n.width, n.height, &map, 3.0, nullptr, nullptr, nullptr);
            auto t2 = std::chrono::steady_clock::now();
            measure += std::chrono::duration<double, std::milli>(t1 - t0).count();
            reg += std::chrono::duration<double, std::milli>(t2 - t1).count();
        }
        for (auto &l : lists)
            stack_stars_free(&l);
        stack_source_free(&src);
    }
    state.counters["measure ms/frame"] = measure / (double)(state.iterations() * n.frames);
    state.counters["register ms/frame"] = reg / (double)(state.iterations() * (n.frames - 1));
}

// range(0): rejection method; range(1): 0 processor, 1 OpenCL.
void BM_DeepSkyStack(benchmark::State &state)
{
    // The device is global state left by the previous run, so each run sets it: shut down for the
    // processor, otherwise kept if already up or started now.
    if (state.range(1) == 0) {
        accel_shutdown();
    } else if (!(accel_backend() == 1 || accel_init(2, 0) == 1)) {
        state.SkipWithError("no OpenCL device");
        return;
    }
    const Night &n = night();
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vrel-bench-deepsky";
    std::filesystem::create_directories(dir);
    STACK_OPTIONS o;
    stack_options_defaults(&o);
    o.mode = STACK_MODE_DEEP_SKY;
    o.reject = (int)state.range(0);
    for (auto _ : state) {
        PIPE_IMAGE *img = nullptr;
        RAW_IMAGE *raw = nullptr;
        STACK_SOURCE *src = source();
        if (stack_deepsky(src, nullptr, &o, dir.c_str(), nullptr, nullptr, nullptr, nullptr, &img, &raw) != 0)
            state.SkipWithError("the stack failed");
        stack_source_free(&src);
        pipe_image_free(&img);
        raw_image_free(&raw);
    }
    std::filesystem::remove_all(dir);
    // Three channels for each pixel of each frame: 6000 x 4000 x 3 x 20 = 1.44e9 values per stack,
    // divided by the elapsed time.
    state.counters["values/s"] = benchmark::Counter((double)n.width * n.height * 3 * n.frames * state.iterations(),
                                                    benchmark::Counter::kIsRate);
    state.SetLabel(accel_backend_name());
}

} // namespace

BENCHMARK(BM_DeepSkyMeasureAndRegister)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_DeepSkyStack)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

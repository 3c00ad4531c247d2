// Megapixels per second of the full-size demosaics (bilinear, RCD, AMaZE) of a
// 24-megapixel RGGB mosaic, on one thread and on all.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "orv_thread_pool.h"
#include "pipe/st_amaze.h"
#include "pipe/st_demosaic.h"
#include "pipe/st_rcd.h"

namespace {

const uint32_t W = 6000, H = 4000;

/* Smooth shading, fine stripes and edges, and a little noise, so each method
   meets the texture it is built for. */
const float *mosaic_24mp()
{
    static float *m = [] {
        float *p = static_cast<float *>(malloc(sizeof(float) * W * H));
        std::mt19937 rng(1);
        std::normal_distribution<float> noise(0.0f, 0.01f);
        for (uint32_t y = 0; y < H; y++)
            for (uint32_t x = 0; x < W; x++) {
                float base = 0.3f + 0.25f * std::sin(x * 0.002f) * std::cos(y * 0.003f);
                float stripes = (x / 500 + y / 500) % 2 ? 0.15f * std::sin((x + y) * 0.9f) : 0.0f;
                float edge = ((x / 97) % 3 == 0) ? 0.2f : 0.0f;
                float gain = ((y & 1) == 0 && (x & 1) == 0) ? 0.6f : ((y & 1) && (x & 1)) ? 0.8f : 1.0f;
                p[(size_t)y * W + x] = std::fmax(0.0f, gain * (base + stripes + edge) + noise(rng));
            }
        return p;
    }();
    return m;
}

RAW_IMAGE *raw_24mp()
{
    static RAW_IMAGE *raw = [] {
        RAW_IMAGE *r = static_cast<RAW_IMAGE *>(calloc(1, sizeof(RAW_IMAGE)));
        r->width = W;
        r->height = H;
        r->filters = 0x94949494u;
        memcpy(r->cdesc, "RGBG", 4);
        for (float &m : r->cam_mul)
            m = 1.0f;
        return r;
    }();
    return raw;
}

typedef int (*DEMOSAIC_FN)(const RAW_IMAGE *, const float *, PIPE_IMAGE *);

/* range(0): 0 bilinear, 1 RCD, 2 AMaZE; range(1): 1 for one thread, 0 for all. */
void BM_Demosaic(benchmark::State &state)
{
    static const DEMOSAIC_FN methods[3] = {st_demosaic_bilinear, st_demosaic_rcd, st_demosaic_amaze};
    static const char *names[3] = {"bilinear", "RCD", "AMaZE"};
    DEMOSAIC_FN fn = methods[state.range(0)];
    const float *mosaic = mosaic_24mp();
    RAW_IMAGE *raw = raw_24mp();
    PIPE_IMAGE *out = pipe_image_new(W, H);
    int64_t old = state.range(1) == 1 ? _orv_parallel_set_budget(0) : _orv_parallel_set_budget(-1);
    long threads = state.range(1) == 1 ? 1 : get_nb_cpu_cores();
    fn(raw, mosaic, out); // touch the output's pages outside the timing
    for (auto _ : state) {
        if (fn(raw, mosaic, out) != 0) {
            state.SkipWithError("demosaic failed");
            break;
        }
        benchmark::DoNotOptimize(out->rgb[12345]);
    }
    _orv_parallel_set_budget(old);
    pipe_image_free(&out);
    double mp = (double)W * H / 1e6 * (double)state.iterations();
    state.counters["MP/s"] = benchmark::Counter(mp, benchmark::Counter::kIsRate);
    state.counters["MP/s/thread"] = benchmark::Counter(mp / (double)threads, benchmark::Counter::kIsRate);
    state.SetLabel(std::string(names[state.range(0)]) + (state.range(1) == 1 ? " 1 thread" : " all threads"));
}

} // namespace

BENCHMARK(BM_Demosaic)->ArgsProduct({{0, 1, 2}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

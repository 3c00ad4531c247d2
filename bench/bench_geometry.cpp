// The geometry pass on a 24-megapixel image (straighten 2 degrees with a lens
// profile's distortion and colour fringes), on the calling thread alone and
// with every thread the parallel-for budget allows; and line detection with
// automatic upright on the same size, which the develop view runs at a click.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "edit/edit_params.h"
#include "orv_thread_pool.h"
#include "pipe/st_geometry.h"
#include "pipe/st_lines.h"
#include "pipe/st_upright.h"

namespace {

constexpr uint32_t geometry_width = 6000, geometry_height = 4000;

/* Light and dark bars leaning 3 degrees, crossed by level bands: plenty of
   long edges in both directions. */
const PIPE_IMAGE *scene()
{
    static PIPE_IMAGE *img = nullptr;
    if (img)
        return img;
    img = pipe_image_new(geometry_width, geometry_height);
    const float lean = std::tan(3.0f * (float)M_PI / 180.0f);
    for (uint32_t y = 0; y < geometry_height; y++)
        for (uint32_t x = 0; x < geometry_width; x++) {
            float *p = img->rgb + ((size_t)y * geometry_width + x) * 3;
            const float u = (float)x + lean * (float)y;
            const float v = (((int)(u / 250.0f) & 1) ? 0.6f : 0.1f) * ((y / 700) % 2 ? 1.0f : 0.7f);
            p[0] = v * 0.9f;
            p[1] = v;
            p[2] = v * 0.8f;
        }
    return img;
}

EDIT_PARAMS *lens_edit()
{
    static EDIT_PARAMS e;
    edit_params_defaults(&e);
    e.straighten = 2;
    e.lens.distortion[0] = 1.005023f;
    e.lens.distortion[2] = -0.005023f;
    e.lens.tca[0] = 1.0003f;
    e.lens.tca[1] = 0.9998f;
    return &e;
}

void apply(benchmark::State &state, bool one_thread)
{
    const PIPE_IMAGE *src = scene();
    const EDIT_PARAMS *edit = lens_edit();
    const int64_t budget = one_thread ? _orv_parallel_set_budget(0) : 0;
    double pixels = 0;
    for (auto _ : state) {
        PIPE_IMAGE *out = st_geometry_apply(src, edit, 1);
        if (!out) {
            state.SkipWithError("geometry failed");
            break;
        }
        pixels += (double)out->width * out->height;
        pipe_image_free(&out);
    }
    if (one_thread)
        _orv_parallel_set_budget(budget);
    state.counters["cores"] = (double)std::thread::hardware_concurrency();
    state.counters["MP/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsRate);
}

void BM_GeometryApplyOneThread(benchmark::State &state)
{
    apply(state, true);
}

void BM_GeometryApplyAllThreads(benchmark::State &state)
{
    apply(state, false);
}

void BM_DetectLinesAndUpright(benchmark::State &state)
{
    const PIPE_IMAGE *src = scene();
    static LINE_SEGMENT lines[256];
    EDIT_PARAMS *edit = new EDIT_PARAMS;
    int found = 0, used = 0;
    for (auto _ : state) {
        edit_params_defaults(edit);
        found = st_geometry_detect_lines(src, lines, 256);
        used = found > 0 ? st_geometry_auto_upright(edit, 1, (int)geometry_width, (int)geometry_height, lines, found) : -1;
        benchmark::DoNotOptimize(used);
    }
    state.counters["lines"] = found;
    state.counters["used"] = used;
    state.counters["straighten"] = edit->straighten;
    delete edit;
}

} // namespace

BENCHMARK(BM_GeometryApplyOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GeometryApplyAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DetectLinesAndUpright)->Unit(benchmark::kMillisecond)->UseRealTime();

// Four finishing stages on a 24-megapixel image, in ms per run: colour
// propagation of a 1-megapixel clipped area (single-threaded by design),
// defringing with its core pass, wavelets with all six layers set, and the
// automatic astro stretch followed by its apply.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "bench_images.h"
#include "edit/edit_params.h"
#include "pipe/st_defringe.h"
#include "pipe/st_hlrebuild.h"
#include "pipe/st_stretch.h"
#include "pipe/st_wavelets.h"

namespace {

constexpr uint32_t width = 6000, height = 4000;

/* Purple-edged bright bars and a clipped 1000 x 1000 patch over the tiles. */
void bars_and_patch(uint32_t x, uint32_t y, float *p)
{
    if (x % 500 == 0 || x % 500 == 21) {
        p[0] = 0.6f;
        p[1] = 0.1f;
        p[2] = 0.8f;
    } else if (x % 500 < 21) {
        p[0] = p[1] = p[2] = 0.9f;
    }
    if (x >= 2500 && x < 3500 && y >= 1500 && y < 2500) {
        p[0] = 1.0f;
        p[1] = (x + y) % 7 ? 1.0f : 0.9f;
        p[2] = 1.0f;
    }
}

/* A textured scene with purple-edged bright bars and a clipped 1000 x 1000 patch. */
const PIPE_IMAGE *pristine()
{
    static PIPE_IMAGE *img = bench_tiled_image(width, height, 0.25f, bars_and_patch);
    return img;
}

template <typename Fn> void run(benchmark::State &state, Fn stage)
{
    bench_stage_on_copies(state, pristine(), stage);
}

void BM_ColourPropagation(benchmark::State &state)
{
    const float clips[3] = {1.0f, 1.0f, 1.0f};
    run(state, [&](PIPE_IMAGE *im) { return st_hlrebuild_apply(im, clips, 2); });
}

void BM_DefringeWithCore(benchmark::State &state)
{
    run(state, [](PIPE_IMAGE *im) { return st_defringe_apply(im, 0.8f, 0.4f, 0.5f); });
}

void BM_WaveletsAllLayers(benchmark::State &state)
{
    EDIT_PARAMS e;
    edit_params_defaults(&e);
    for (int i = 0; i < 6; i++) {
        e.wavelet_gain[i] = 20.0f * (float)(i + 1);
        e.wavelet_denoise[i] = 30.0f;
    }
    run(state, [&](PIPE_IMAGE *im) { return st_detail_wavelets(im, &e, 1.0f); });
}

void BM_AutoStretchAndApply(benchmark::State &state)
{
    EDIT_PARAMS e;
    edit_params_defaults(&e);
    e.stretch_gradient = 2;
    run(state, [&](PIPE_IMAGE *im) { return st_stretch_auto(im, &e) != 0 ? -1 : st_stretch_apply(im, &e); });
}

} // namespace

BENCHMARK(BM_ColourPropagation)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DefringeWithCore)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WaveletsAllLayers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AutoStretchAndApply)->Unit(benchmark::kMillisecond)->UseRealTime();

// Megapixels per second for turning a developed 24-megapixel image into a
// display bitmap, and for counting its histogram.
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>

#include <random>

#include "pipe/pipe_output.h"

namespace {

// Built on the first call and shared by both benches, which must neither change nor free it. They
// call it ahead of their loops, so filling 72 million samples is not timed, and the fixed seed
// repeats the same values.
PIPE_IMAGE *picture_24mp()
{
    static PIPE_IMAGE *img = [] {
        PIPE_IMAGE *p = pipe_image_new(6000, 4000);
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> dist(-0.05f, 1.2f); // some clipping both ways
        for (size_t i = 0; i < (size_t)6000 * 4000 * 3; i++)
            p->rgb[i] = dist(rng);
        return p;
    }();
    return img;
}

// Call after the loop, when the iteration count is final. Ten passes over 24 MP in half a second
// give 240 / 0.5 = 480 MP/s. The source's size counts, even when the bitmap is limited to 1600.
void set_rate(benchmark::State &state, const PIPE_IMAGE *img)
{
    state.counters["MP/s"] = benchmark::Counter((double)img->width * img->height / 1e6 * (double)state.iterations(),
                                                benchmark::Counter::kIsRate);
}

void BM_EncodeBitmap(benchmark::State &state)
{
    if (!al_init()) {
        state.SkipWithError("Allegro could not start");
        return;
    }
    PIPE_IMAGE *img = picture_24mp();
    const uint32_t max_side = (uint32_t)state.range(0); // 0: full size
    for (auto _ : state) {
        ALLEGRO_BITMAP *bmp = pipe_output_bitmap(img, max_side, max_side);
        benchmark::DoNotOptimize(bmp);
        // Destroyed within the timed loop, so its cost is included, but full-size bitmaps do not
        // pile up.
        al_destroy_bitmap(bmp);
    }
    set_rate(state, img);
}
BENCHMARK(BM_EncodeBitmap)->Arg(0)->Arg(1600)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Histogram(benchmark::State &state)
{
    PIPE_IMAGE *img = picture_24mp();
    PIPE_HISTOGRAM h;
    for (auto _ : state) {
        pipe_output_histogram(img, &h);
        benchmark::DoNotOptimize(h);
    }
    set_rate(state, img);
}
BENCHMARK(BM_Histogram)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

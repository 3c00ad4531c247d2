// The benches' synthetic pictures, made the same way by every bench that
// shares them so their timings stay comparable.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include <benchmark/benchmark.h>

#include "pipe/pipe_image.h"

/* A tiled scene of three warm grey levels `step` apart in 300-pixel squares,
   with fixed-seed noise; `mark`, if any, then changes each pixel in place. */
inline PIPE_IMAGE *bench_tiled_image(uint32_t width, uint32_t height, float step,
                                     void (*mark)(uint32_t x, uint32_t y, float *p) = nullptr)
{
    PIPE_IMAGE *img = pipe_image_new(width, height);
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++) {
            float *p = img->rgb + ((size_t)y * width + x) * 3;
            const float base = 0.05f + step * (float)((x / 300 + y / 300) % 3);
            p[0] = base * 0.8f + noise(rng);
            p[1] = base + noise(rng);
            p[2] = base * 0.6f + noise(rng);
            if (mark)
                mark(x, y, p);
        }
    return img;
}

/* Smooth waves in every channel: enough structure for a model to see. */
inline PIPE_IMAGE *bench_wave_picture(uint32_t w, uint32_t h)
{
    PIPE_IMAGE *img = pipe_image_new(w, h);
    for (uint32_t y = 0; img && y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            float *p = img->rgb + ((size_t)y * w + x) * 3;
            p[0] = 0.5f + 0.45f * sinf((float)x * 0.05f);
            p[1] = (float)y / (float)h;
            p[2] = 0.3f + 0.2f * cosf((float)(x + y) * 0.03f);
        }
    return img;
}

/* Times `stage` on a copy of `src` made afresh, untimed, before each run;
   one untimed run first fills the buffer pool. */
template <typename Fn> void bench_stage_on_copies(benchmark::State &state, const PIPE_IMAGE *src, Fn stage)
{
    PIPE_IMAGE *img = pipe_image_new(src->width, src->height);
    const size_t bytes = (size_t)src->width * src->height * 3 * sizeof(float);
    memcpy(img->rgb, src->rgb, bytes);
    if (stage(img) != 0)
        state.SkipWithError("stage failed");
    for (auto _ : state) {
        state.PauseTiming();
        memcpy(img->rgb, src->rgb, bytes);
        state.ResumeTiming();
        if (stage(img) != 0)
            state.SkipWithError("stage failed");
    }
    pipe_image_free(&img);
}

// The benches' synthetic RAW, made once per program: 24 megapixels of an
// RGGB mosaic with a camera matrix, smooth light with sensor noise and a few
// clipped highlights, so every neutral stage has work.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>

#include "pipe/st_sensor.h"
#include "raw/raw_open.h"

constexpr uint32_t BENCH_RAW_WIDTH = 6000, BENCH_RAW_HEIGHT = 4000;

inline RAW_IMAGE *bench_synthetic_raw()
{
    static RAW_IMAGE *raw = nullptr;
    if (raw)
        return raw;
    raw = (RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE));
    raw->width = BENCH_RAW_WIDTH;
    raw->height = BENCH_RAW_HEIGHT;
    raw->bayer = (uint16_t *)malloc(sizeof(uint16_t) * BENCH_RAW_WIDTH * BENCH_RAW_HEIGHT);
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 40.0f);
    for (uint32_t y = 0; y < BENCH_RAW_HEIGHT; y++)
        for (uint32_t x = 0; x < BENCH_RAW_WIDTH; x++) {
            const float light = 0.5f + 0.45f * std::sin(x * 0.003f) * std::cos(y * 0.002f);
            const float v = 512.0f + light * light * 17000.0f + noise(rng);
            raw->bayer[(size_t)y * BENCH_RAW_WIDTH + x] = (uint16_t)std::clamp(v, 0.0f, 16383.0f);
        }
    raw->filters = 0xb4b4b4b4u;
    memcpy(raw->cdesc, "RGBG", 5);
    for (float &b : raw->black)
        b = 512;
    raw->white = 16383;
    const float mul[4] = {2.1f, 1.0f, 1.5f, 1.0f};
    memcpy(raw->cam_mul, mul, sizeof mul);
    const float cam_xyz[3][3] = {{0.66f, -0.12f, -0.06f}, {-0.42f, 1.2f, 0.24f}, {-0.08f, 0.2f, 0.58f}};
    const float rgb_cam[3][4] = {{1.7f, -0.6f, -0.1f, 0}, {-0.2f, 1.5f, -0.3f, 0}, {0.0f, -0.5f, 1.5f, 0}};
    memcpy(raw->cam_xyz, cam_xyz, sizeof cam_xyz);
    memcpy(raw->rgb_cam, rgb_cam, sizeof rgb_cam);
    st_noise_floor_measure(raw, raw->noise_floor);
    return raw;
}

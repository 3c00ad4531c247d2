// A known scene rendered into brackets: each frame is the scene times an
// exposure factor, clipped at 1, moved by a known shift and turned by a known
// angle, so alignment, exposures and merge weights are checked against truth.
#pragma once

#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <memory>

#include "pipe/pipe_image.h"

struct ImageFree {
    void operator()(PIPE_IMAGE *p) const { pipe_image_free(&p); }
};
using ImagePtr = std::unique_ptr<PIPE_IMAGE, ImageFree>;

// Smooth value noise on a lattice of `cell` pixels: fine texture with edges
// at every scale, as photographs have, and continuous, so turns resample it.
inline double value_noise(double x, double y, double cell)
{
    auto hash = [](int64_t i, int64_t j) {
        uint64_t h = (uint64_t)(i * 73856093) ^ (uint64_t)(j * 19349663) ^ 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 32;
        return (double)(h & 0xFFFF) / 65535.0;
    };
    double fx = x / cell, fy = y / cell;
    int64_t i = (int64_t)floor(fx), j = (int64_t)floor(fy);
    double tx = fx - i, ty = fy - j;
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    double a = hash(i, j) + (hash(i + 1, j) - hash(i, j)) * tx;
    double b = hash(i, j + 1) + (hash(i + 1, j + 1) - hash(i, j + 1)) * tx;
    return a + (b - a) * ty;
}

// Linear light of the scene at a continuous point: a mix of broad and fine
// waves with a few bright lamps, spanning about six stops, tinted per channel.
inline void scene_at(double x, double y, float out[3])
{
    double v = 0.18 * (1.0 + 0.8 * sin(x * 0.021 + 0.4) * cos(y * 0.017 + 1.1));
    v *= 1.0 + 0.5 * sin(x * 0.093 + y * 0.051) + 0.3 * cos(x * 0.27 - y * 0.19);
    v *= 1.0 + 0.6 * sin(x * 0.0061 - 0.3) * sin(y * 0.0083 + 0.2);
    v *= (0.5 + value_noise(x, y, 2.0)) * (0.5 + value_noise(x + 1000.0, y, 9.0));
    double lamp = 0.0;
    const double lamps[3][2] = {{0.23, 0.31}, {0.71, 0.27}, {0.52, 0.74}};
    for (const auto &l : lamps) {
        double dx = x - l[0] * 640.0, dy = y - l[1] * 480.0;
        lamp += 6.0 * exp(-(dx * dx + dy * dy) / (2.0 * 18.0 * 18.0));
    }
    v = std::max(v, 0.004) + lamp;
    out[0] = (float)(v * 0.9);
    out[1] = (float)v;
    out[2] = (float)(v * 0.8);
}

struct FrameSpec {
    float factor = 1.0f; // exposure against the reference
    int shift_x = 0;     // frame pixel = reference pixel + shift
    int shift_y = 0;
    double degrees = 0.0; // the frame's content turned by this about the centre
    float clip = 1.0f;
};

// The frame whose pixel q shows the scene at centre + R(-a)(q - shift - centre).
inline ImagePtr render_frame(uint32_t w, uint32_t h, const FrameSpec &f)
{
    ImagePtr img(pipe_image_new(w, h));
    const double cx = w * 0.5, cy = h * 0.5;
    const double a = -f.degrees * M_PI / 180.0, c = cos(a), s = sin(a);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            double qx = x + 0.5 - f.shift_x - cx, qy = y + 0.5 - f.shift_y - cy;
            double sx = cx + c * qx - s * qy, sy = cy + s * qx + c * qy;
            float v[3];
            scene_at(sx, sy, v);
            float *p = img->rgb + ((size_t)y * w + x) * 3;
            for (int ch = 0; ch < 3; ch++)
                p[ch] = std::min(v[ch] * f.factor, f.clip);
        }
    return img;
}

inline const float *pixel(const PIPE_IMAGE *img, uint32_t x, uint32_t y)
{
    return img->rgb + ((size_t)y * img->width + x) * 3;
}

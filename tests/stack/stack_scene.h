// Synthetic scenes for the stacking modes: a smooth textured picture that
// can be drawn moved, turned, scaled and blurred exactly, so a stack's
// result and frame records can be checked against the truth.
#pragma once

#include <cmath>
#include <random>
#include <vector>

#include "pipe/pipe_image.h"

namespace stack_scene {

struct Blob {
    double x, y, r, a[3];
};

// Blobs of several sizes over a gentle gradient; values stay within 0..1.
class Scene {
public:
    explicit Scene(unsigned seed = 7, double width = 256, double height = 192, int blobs = 160)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        for (int i = 0; i < blobs; i++) {
            Blob b{u(rng) * width, u(rng) * height, 2.0 + u(rng) * 10.0, {u(rng), u(rng), u(rng)}};
            blobs_.push_back(b);
        }
        w_ = width;
        h_ = height;
    }
    void at(double x, double y, double out[3]) const
    {
        for (int c = 0; c < 3; c++)
            out[c] = 0.15 + 0.1 * (x / w_) + 0.05 * c * (y / h_);
        for (const Blob &b : blobs_) {
            const double dx = x - b.x, dy = y - b.y, d2 = dx * dx + dy * dy;
            if (d2 > 16 * b.r * b.r)
                continue;
            const double g = std::exp(-d2 / (2 * b.r * b.r)) * 0.35;
            for (int c = 0; c < 3; c++)
                out[c] += g * b.a[c];
        }
        for (int c = 0; c < 3; c++)
            out[c] = std::min(1.0, out[c]);
    }

private:
    std::vector<Blob> blobs_;
    double w_, h_;
};

// The frame whose pixel q shows the scene at (q - centre) / scale turned
// back by `degrees` about the centre, minus (dx, dy): a reference position
// p then lies near p + (dx, dy) (for a turn and scale about the centre).
inline PIPE_IMAGE *draw(const Scene &s, unsigned w, unsigned h, double dx, double dy, double degrees = 0.0,
                        double scale = 1.0)
{
    PIPE_IMAGE *img = pipe_image_new(w, h);
    const double t = -degrees * M_PI / 180.0, cs = std::cos(t), sn = std::sin(t);
    const double cx = w * 0.5, cy = h * 0.5;
    for (unsigned y = 0; y < h; y++)
        for (unsigned x = 0; x < w; x++) {
            const double qx = x - dx - cx, qy = y - dy - cy;
            const double px = (cs * qx - sn * qy) / scale + cx, py = (sn * qx + cs * qy) / scale + cy;
            double v[3];
            s.at(px, py, v);
            for (int c = 0; c < 3; c++)
                img->rgb[((size_t)y * w + x) * 3 + c] = (float)v[c];
        }
    for (int c = 0; c < 3; c++)
        img->wb_applied[c] = 1.0f;
    return img;
}

// A separable box blur of the given radius, edges repeated.
inline void blur(PIPE_IMAGE *img, int radius)
{
    if (radius <= 0)
        return;
    const unsigned w = img->width, h = img->height;
    std::vector<float> tmp((size_t)w * h * 3);
    for (int pass = 0; pass < 2; pass++) {
        for (unsigned y = 0; y < h; y++)
            for (unsigned x = 0; x < w; x++)
                for (int c = 0; c < 3; c++) {
                    double s = 0;
                    for (int k = -radius; k <= radius; k++) {
                        int xx = (int)x, yy = (int)y;
                        if (pass == 0)
                            xx = std::clamp(xx + k, 0, (int)w - 1);
                        else
                            yy = std::clamp(yy + k, 0, (int)h - 1);
                        s += img->rgb[((size_t)yy * w + xx) * 3 + c];
                    }
                    tmp[((size_t)y * w + x) * 3 + c] = (float)(s / (2 * radius + 1));
                }
        std::copy(tmp.begin(), tmp.end(), img->rgb);
    }
}

// Root mean square difference over the inner rectangle [m, w - m) x [m, h - m).
inline double rms(const PIPE_IMAGE *a, const PIPE_IMAGE *b, unsigned m)
{
    double s = 0;
    size_t n = 0;
    for (unsigned y = m; y + m < a->height; y++)
        for (unsigned x = m; x + m < a->width; x++)
            for (int c = 0; c < 3; c++) {
                const double d =
                    a->rgb[((size_t)y * a->width + x) * 3 + c] - b->rgb[((size_t)y * b->width + x) * 3 + c];
                s += d * d;
                n++;
            }
    return n ? std::sqrt(s / n) : 0.0;
}

} // namespace stack_scene

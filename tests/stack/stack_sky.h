// Synthetic star fields with an exact truth: Gaussian stars at listed
// positions on a flat sky with seeded noise, seen through a known transform.
#pragma once

#include <math.h>

#include <random>
#include <vector>

#include "stack/stack_match.h"
#include "stack_test_util.h"

namespace sky_test {

struct Star {
    double x, y, flux; // reference position, total counts
};

// A field of n stars spread over w x h away from the edges, fluxes falling
// from bright to faint; the same seed gives the same field.
inline std::vector<Star> field(unsigned n, unsigned w, unsigned h, unsigned seed, double margin = 12)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> ux(margin, w - 1 - margin), uy(margin, h - 1 - margin);
    std::vector<Star> stars;
    while (stars.size() < n) {
        Star s{ux(rng), uy(rng), 4000.0 * pow(0.93, (double)stars.size())};
        bool apart = true;
        for (auto &o : stars)
            apart = apart && hypot(o.x - s.x, o.y - s.y) > 9;
        if (apart)
            stars.push_back(s);
    }
    return stars;
}

// Adds a Gaussian star of total `flux` centred at (cx, cy), integrated over
// each pixel by 4 x 4 subsamples.
inline void add_star(std::vector<float> &v, unsigned w, unsigned h, double cx, double cy, double flux, double sigma)
{
    const int r = (int)ceil(4 * sigma) + 1;
    const double norm = flux / (2 * M_PI * sigma * sigma) / 16;
    for (int y = (int)floor(cy) - r; y <= (int)floor(cy) + r; y++)
        for (int x = (int)floor(cx) - r; x <= (int)floor(cx) + r; x++) {
            if (x < 0 || y < 0 || x >= (int)w || y >= (int)h)
                continue;
            double sum = 0;
            for (int j = 0; j < 4; j++)
                for (int i = 0; i < 4; i++) {
                    const double dx = x - 0.375 + i * 0.25 - cx, dy = y - 0.375 + j * 0.25 - cy;
                    sum += exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
                }
            v[(size_t)y * w + x] += (float)(sum * norm);
        }
}

// The field seen through `to_frame` (reference to frame positions) on a sky
// of `background` with Gaussian noise of `noise`.
inline std::vector<float> render(const std::vector<Star> &stars, unsigned w, unsigned h, const STACK_XFORM &to_frame,
                                 double sigma, double background, double noise, unsigned seed)
{
    std::vector<float> v((size_t)w * h, (float)background);
    std::mt19937 rng(seed);
    std::normal_distribution<double> n(0.0, noise);
    if (noise > 0)
        for (auto &x : v)
            x += (float)n(rng);
    for (auto &s : stars) {
        double fx, fy;
        stack_xform_apply(&to_frame, s.x, s.y, &fx, &fy);
        add_star(v, w, h, fx, fy, s.flux, sigma);
    }
    return v;
}

// Shift by (dx, dy) after a turn of `degrees` about the centre.
inline STACK_XFORM turned(double degrees, double dx, double dy, unsigned w, unsigned h)
{
    const double a = degrees * M_PI / 180, c = cos(a), s = sin(a), cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
    return {c, -s, s, c, cx - c * cx + s * cy + dx, cy - s * cx - c * cy + dy};
}

inline stack_test::Plane plane_from(const std::vector<float> &v, unsigned w, unsigned h)
{
    stack_test::Plane p{stack_plane_new(w, h)};
    std::copy(v.begin(), v.end(), p->v);
    return p;
}

} // namespace sky_test

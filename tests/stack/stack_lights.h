// Deep-sky lights with an exact truth: RGGB BAYERPAT FITS frames of a star
// field seen through known dithers and turns, with noise, hot pixels, an
// optional satellite trail and an optional comet.
#pragma once

#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "raw/img_fits.h"
#include "stack_sky.h"

namespace lights_test {

using namespace sky_test;

const double BACKGROUND = 1000, NOISE = 8, SIGMA = 1.6;

struct Light {
    STACK_XFORM to_frame; // reference position to frame position
    double noise = NOISE;
    double sigma = SIGMA; // of the stars' profile
    long time = 0;        // seconds since the epoch; 0 writes no DATE-OBS
    bool trail = false;   // a bright line along frame row 60
    bool hot = false;     // hot pixels, which only a dark master removes
    unsigned spikes = 0;  // single hot pixels of 60000 at the same sensor sites in every light
    double comet_x = -1, comet_y = -1; // reference position of a fuzzy comet
};

inline std::vector<Star> bright_field(unsigned n, unsigned w, unsigned h, unsigned seed)
{
    auto stars = field(n, w, h, seed, 14);
    for (auto &s : stars)
        s.flux *= 15; // counts of a 16-bit sensor
    return stars;
}

// `count` single-pixel spikes of 60000 at sites fixed by the sensor, not by
// the light, as an uncalibrated camera's hot pixels are.
inline void add_spikes(std::vector<float> &v, unsigned w, unsigned h, unsigned count)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<unsigned> ux(0, w - 1), uy(0, h - 1);
    for (unsigned k = 0; k < count; k++) {
        const unsigned x = ux(rng), y = uy(rng);
        v[(size_t)y * w + x] = 60000;
    }
}

inline std::string write_light(const std::string &path, const std::vector<Star> &stars, unsigned w, unsigned h,
                               const Light &l, unsigned seed)
{
    auto v = render(stars, w, h, l.to_frame, l.sigma, BACKGROUND, l.noise, seed);
    if (l.comet_x >= 0) {
        double fx, fy;
        stack_xform_apply(&l.to_frame, l.comet_x, l.comet_y, &fx, &fy);
        add_star(v, w, h, fx, fy, 40000, 3.0);
    }
    if (l.trail)
        for (unsigned x = 0; x < w; x++)
            for (int y = 59; y <= 61; y++)
                v[(size_t)y * w + x] += 3000;
    // Hot pixels stay on the sensor while the sky moves under them.
    const unsigned hot[3][2] = {{17, 23}, {101, 40}, {130, 90}};
    for (auto &p : hot)
        if (l.hot && p[0] < w && p[1] < h)
            v[(size_t)p[1] * w + p[0]] += 20000;
    add_spikes(v, w, h, l.spikes);
    char bayer[96], when[96];
    img_fits_card_string(bayer, "BAYERPAT", "RGGB", NULL);
    std::vector<const char *> cards = {bayer};
    if (l.time) {
        char text[32];
        time_t t = (time_t)l.time;
        struct tm tm;
        gmtime_r(&t, &tm);
        strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
        img_fits_card_string(when, "DATE-OBS", text, NULL);
        cards.push_back(when);
    }
    EXPECT_EQ(img_fits_write_plane(v.data(), w, h, path.c_str(), cards.data(), cards.size()), 0);
    return path;
}

// Paths as the stack entry points take them.
struct Paths {
    std::vector<std::string> names;
    std::vector<char *> ptrs;
    char **get()
    {
        ptrs.clear();
        for (auto &s : names)
            ptrs.push_back(s.data());
        return ptrs.data();
    }
};

} // namespace lights_test

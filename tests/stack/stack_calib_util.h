// Helpers of the calibration tests: Bayer FITS frames with known hot
// pixels, file sources over them and masters made in the test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "raw/img_fits.h"
#include "stack/stack_masters.h"
#include "stack/stack_source.h"
#include "stack_test_util.h"

namespace calib_test {

namespace fs = std::filesystem;
using stack_test::Scratch;

// Sites are flat indices, row * W + column, into frames of 40 * 30 = 1200 values.
const unsigned W = 40, H = 30;

// The caller owns the seed, so a fixed starting value repeats the same noise on each run.
inline unsigned noise(unsigned &seed)
{
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short periods, so the value comes from the
    // upper half.
    return (seed >> 16) % 7; // 0..6
}

// A one-plane RGGB FITS frame of raw counts.
inline std::string write_frame(const std::string &path, const std::vector<float> &v, double exptime, unsigned w = W,
                        unsigned h = H)
{
    char bayer[96], exp[96];
    img_fits_card_string(bayer, "BAYERPAT", "RGGB", NULL);
    img_fits_card_number(exp, "EXPTIME", exptime, NULL);
    const char *cards[] = {bayer, exp};
    // EXPECT lets the function go on and return the path even when the write fails; ASSERT would
    // need a void function.
    EXPECT_EQ(img_fits_write_plane(v.data(), w, h, path.c_str(), cards, 2), 0);
    return path;
}

// The last site, 29 * 40 + 39 = 1199, is the final pixel of the frame, so a smaller W or H would
// break these indices.
inline const std::vector<size_t> hot_sites = {3 * W + 5, 10 * W + 20, 22 * W + 33, 29 * W + 39};
const size_t ray_site = 15 * W + 15;

// Darks: 100 counts with a little noise, hot pixels in every frame and a
// cosmic-ray hit in frame 2.
inline std::vector<std::string> write_darks(const Scratch &dir, size_t n, double exptime)
{
    std::vector<std::string> paths;
    // One seed runs through the whole loop, so the noise differs from frame to frame.
    unsigned seed = 3;
    for (size_t k = 0; k < n; k++) {
        std::vector<float> v(W * H);
        for (auto &x : v)
            x = 100.0f + (float)noise(seed);
        // A hot pixel reads 500 to 506 in each dark, while the ray's 5100 to 5106 stands out in a
        // single frame.
        for (size_t s : hot_sites)
            v[s] += 400.0f;
        // With fewer than three darks no frame gets the ray.
        if (k == 2)
            v[ray_site] += 5000.0f;
        paths.push_back(write_frame(dir / ("dark" + std::to_string(k) + ".fits"), v, exptime));
    }
    return paths;
}

struct SourceFree {
    // The free function takes the pointer's address; here that is the local parameter, not the one
    // held by unique_ptr.
    void operator()(STACK_SOURCE *s) const { stack_source_free(&s); }
};
using Source = std::unique_ptr<STACK_SOURCE, SourceFree>;

// The strings stay with the caller, but the pointer array ends with this call.
inline Source files(std::vector<std::string> &paths)
{
    std::vector<char *> p;
    for (auto &s : paths)
        p.push_back(s.data());
    return Source(stack_source_files(p.data(), p.size(), 0));
}

inline size_t bin_files(const std::string &dir)
{
    size_t n = 0;
    // Subdirectories are not searched, and a missing directory throws.
    for (const auto &e : fs::directory_iterator(dir))
        n += e.path().extension() == ".bin";
    return n;
}

// The view m borrows the buffer of v, so it holds only while this object lives and v is not
// resized.
struct Master {
    std::vector<float> v;
    STACK_MASTER m = {};
    Master(unsigned w, unsigned h, float fill, float exptime = 0.0f) : v((size_t)w * h, fill)
    {
        m.width = w;
        m.height = h;
        m.v = v.data();
        m.filters = 0x94949494u;
        m.exptime = exptime;
        m.ncombine = 1;
    }
};

inline std::vector<std::string> write_flats(const Scratch &dir, size_t n, const char *stem)
{
    std::vector<std::string> paths;
    unsigned seed = 9;
    for (size_t k = 0; k < n; k++) {
        std::vector<float> v(W * H);
        for (size_t i = 0; i < v.size(); i++)
            v[i] = 2000.0f + (float)(i % W) * 10.0f + (float)noise(seed);
        paths.push_back(write_frame(dir / (std::string(stem) + std::to_string(k) + ".fits"), v, 1.0));
    }
    return paths;
}

// The four calibration lists as the stack takes them.
struct Set {
    std::vector<std::vector<std::string>> lists = std::vector<std::vector<std::string>>(4);
    std::vector<std::vector<char *>> ptrs = std::vector<std::vector<char *>>(4);
    STACK_CALIB_SET set = {};
    // Rebuilds the pointers from lists on each call, so call it again after changing a list; the
    // result points into this object.
    STACK_CALIB_SET *get()
    {
        for (int k = 0; k < 4; k++) {
            ptrs[k].clear();
            for (auto &s : lists[k])
                ptrs[k].push_back(s.data());
            // An empty list is passed as a null pointer with count 0.
            set.paths[k] = ptrs[k].empty() ? nullptr : ptrs[k].data();
            set.counts[k] = ptrs[k].size();
        }
        return &set;
    }
};

} // namespace calib_test

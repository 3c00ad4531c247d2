// Shared helpers of the demosaic tests: sensor records, mosaics and a guard
// that fixes the parallel-for thread budget for one test.
#pragma once

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "orv_thread_pool.h"
#include "pipe/pipe_image.h"
#include "raw/raw_open.h"

/* Colour indices of an 8-row by 2-column layout, as raw_cfa_color reads them. */
inline uint32_t layout_word(const int idx[8][2])
{
    uint32_t word = 0;
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 2; c++)
            word |= (uint32_t)(idx[r][c] & 3) << (2 * (2 * r + c));
    return word;
}

struct RawHolder {
    RAW_IMAGE *raw;
    RawHolder(uint32_t w, uint32_t h, uint32_t filters = 0x94949494u, const char *colours = "RGBG")
    {
        raw = static_cast<RAW_IMAGE *>(calloc(1, sizeof(RAW_IMAGE)));
        raw->width = w;
        raw->height = h;
        raw->filters = filters;
        memcpy(raw->cdesc, colours, 4);
        for (int i = 0; i < 4; i++)
            raw->cam_mul[i] = 1.0f;
    }
    ~RawHolder() { raw_image_free(&raw); }
    RawHolder(const RawHolder &) = delete;
    RawHolder &operator=(const RawHolder &) = delete;
};

struct ImageHolder {
    PIPE_IMAGE *img;
    ImageHolder(uint32_t w, uint32_t h) : img(pipe_image_new(w, h)) {}
    ~ImageHolder() { pipe_image_free(&img); }
    ImageHolder(const ImageHolder &) = delete;
    ImageHolder &operator=(const ImageHolder &) = delete;
    float at(uint32_t x, uint32_t y, int c) const { return img->rgb[((size_t)y * img->width + x) * 3 + c]; }
    std::vector<float> pixels() const { return std::vector<float>(img->rgb, img->rgb + (size_t)img->width * img->height * 3); }
};

inline std::vector<float> random_mosaic(uint32_t w, uint32_t h, float lo, float hi, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(lo, hi);
    std::vector<float> m((size_t)w * h);
    for (float &v : m)
        v = dist(gen);
    return m;
}

/* Fixes how many extra threads parallel calls may start, for one scope. */
class BudgetGuard {
public:
    explicit BudgetGuard(int64_t budget) : old_(_orv_parallel_set_budget(budget)) {}
    ~BudgetGuard() { _orv_parallel_set_budget(old_); }
    BudgetGuard(const BudgetGuard &) = delete;
    BudgetGuard &operator=(const BudgetGuard &) = delete;

private:
    int64_t old_;
};

// Wavelet layers and output sharpening (and the thread independence of the
// new row-band stages): which layer a setting reaches at a
// given preview scale, noise removal per layer, and the arguments refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "edit/edit_params.h"
#include "orv_thread_pool.h"
#include "pipe/st_defringe.h"
#include "pipe/st_output_sharpen.h"
#include "pipe/st_stretch.h"
#include "pipe/st_wavelets.h"

namespace {

struct ImageFree {
    void operator()(PIPE_IMAGE *p) const { pipe_image_free(&p); }
};
using Image = std::unique_ptr<PIPE_IMAGE, ImageFree>;

// Detail at every scale: a sum of waves of periods 2 to 64 pixels, plus
// pseudo-random grain when asked.
Image textured(uint32_t w, uint32_t h, float grain, int finest = 1)
{
    Image im(pipe_image_new(w, h));
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            float v = 0.3f;
            for (int k = finest; k <= 6; k++) {
                const float period = (float)(1 << k);
                v += 0.02f * std::sin(6.2831853f * (x + 0.7f * y) / period);
            }
            seed = seed * 1664525u + 1013904223u;
            v += grain * ((float)(seed >> 8) / 16777216.0f - 0.5f);
            float *p = im->rgb + ((uint64_t)y * w + x) * 3;
            p[0] = v * 1.2f;
            p[1] = v;
            p[2] = v * 0.8f;
        }
    return im;
}

double max_difference(const PIPE_IMAGE *a, const std::vector<float> &b)
{
    double m = 0;
    for (size_t i = 0; i < b.size(); i++)
        m = std::max(m, (double)std::fabs(a->rgb[i] - b[i]));
    return m;
}

} // namespace

TEST(StWavelets, NeutralSettingsAndMissingArguments)
{
    EDIT_PARAMS edit;
    edit_params_defaults(&edit);
    EXPECT_EQ(st_detail_wavelets_is_identity(&edit), 1);
    EXPECT_EQ(st_detail_wavelets_is_identity(nullptr), 1);
    Image im = textured(64, 48, 0.0f);
    std::vector<float> before(im->rgb, im->rgb + 64 * 48 * 3);
    EXPECT_EQ(st_detail_wavelets(im.get(), &edit, 1.0f), 0);
    EXPECT_EQ(std::memcmp(before.data(), im->rgb, before.size() * sizeof(float)), 0);
    edit.wavelet_denoise[5] = 1;
    EXPECT_EQ(st_detail_wavelets_is_identity(&edit), 0);
    EXPECT_EQ(st_detail_wavelets(nullptr, &edit, 1.0f), -1);
    EXPECT_EQ(st_detail_wavelets(im.get(), nullptr, 1.0f), -1);
}

// A setting of the photograph's layer L reaches level L - skip of a preview,
// skip = round(log2(1 / scale)); a preview has no finer layers, and layers past
// the sixth do not exist. `same_as` names the full-size layer whose gain gives
// the identical result, -1 when the image stays as it was up to rounding.
TEST(StWavelets, ScaleSkipsFineLayers)
{
    struct Case {
        float scale;
        int layer;   // the one layer given a gain of 100 %
        int same_as; // full-size layer with the same effect, or -1
    } cases[] = {
        {1.0f, 0, 0},   {1.0f, 5, 5},       {2.0f, 3, 3},        {0.5f, 1, 0},        {0.5f, 0, -1},
        {0.25f, 4, 2},  {0.25f, 5, 3},      {0.25f, 1, -1},      {0.3f, 3, 1},        {0.2f, 5, 3},
        {1.0f / 64, 5, -1}, {1.0f / 48, 5, -1}, {1.0f / 1000, 5, -1},
    };
    const uint32_t w = 160, h = 120;
    const Image original = textured(w, h, 0.0f);
    const std::vector<float> before(original->rgb, original->rgb + (size_t)w * h * 3);
    for (const Case &c : cases) {
        EDIT_PARAMS edit;
        edit_params_defaults(&edit);
        edit.wavelet_gain[c.layer] = 100;
        Image im = textured(w, h, 0.0f);
        ASSERT_EQ(st_detail_wavelets(im.get(), &edit, c.scale), 0);
        if (c.same_as < 0) {
            EXPECT_LT(max_difference(im.get(), before), 2e-5) << c.scale << " layer " << c.layer;
            continue;
        }
        EXPECT_GT(max_difference(im.get(), before), 1e-3) << c.scale << " layer " << c.layer;
        EDIT_PARAMS full;
        edit_params_defaults(&full);
        full.wavelet_gain[c.same_as] = 100;
        Image ref = textured(w, h, 0.0f);
        ASSERT_EQ(st_detail_wavelets(ref.get(), &full, 1.0f), 0);
        EXPECT_EQ(std::memcmp(ref->rgb, im->rgb, before.size() * sizeof(float)), 0) << c.scale << " layer " << c.layer;
    }
}

// Denoising the finest layers removes grain; a gain boosts the level's detail.
TEST(StWavelets, DenoiseRemovesGrainAndGainBoostsDetail)
{
    const uint32_t w = 128, h = 96;
    // Grain over detail coarser than the denoised levels.
    const Image clean = textured(w, h, 0.0f, 5);
    auto error = [&](const PIPE_IMAGE *im) {
        double s = 0;
        for (size_t i = 0; i < (size_t)w * h * 3; i++)
            s += std::pow(im->rgb[i] - clean->rgb[i], 2);
        return s;
    };
    Image grainy = textured(w, h, 0.08f, 5);
    const double noisy = error(grainy.get());
    EDIT_PARAMS edit;
    edit_params_defaults(&edit);
    edit.wavelet_denoise[0] = 100;
    edit.wavelet_denoise[1] = 100;
    ASSERT_EQ(st_detail_wavelets(grainy.get(), &edit, 1.0f), 0);
    EXPECT_LT(error(grainy.get()), 0.7 * noisy);

    // A 2-pixel wave lives in level 0: a gain of 100 % doubles its swing.
    Image wave(pipe_image_new(64, 8));
    for (uint32_t y = 0; y < 8; y++)
        for (uint32_t x = 0; x < 64; x++)
            for (int c = 0; c < 3; c++)
                wave->rgb[((size_t)y * 64 + x) * 3 + c] = (x % 2) ? 0.25f : 0.2f;
    edit_params_defaults(&edit);
    edit.wavelet_gain[0] = 100;
    ASSERT_EQ(st_detail_wavelets(wave.get(), &edit, 1.0f), 0);
    const float *a = wave->rgb + (4 * 64 + 30) * 3, *b = a + 3;
    EXPECT_GT(b[1] - a[1], 0.08f);
}

TEST(StOutputSharpen, AmountAndRadiusRules)
{
    // Without an amount nothing is read or allocated: a picture that claims
    // ten billion pixels over one real pixel comes back at once.
    float pixel[3] = {0.2f, 0.3f, 0.4f};
    PIPE_IMAGE huge{100000, 100000, pixel, {1, 1, 1}};
    EXPECT_EQ(st_detail_output_sharpen(&huge, 2.0f, 0.0f, 0.0f), 0);
    EXPECT_EQ(st_detail_output_sharpen(&huge, 2.0f, -1.0f, 0.0f), 0);
    EXPECT_EQ(st_detail_output_sharpen(&huge, 0.0f, 1.0f, 0.0f), -1);
    // With threshold 0 a flat picture is left as it is.
    Image flat(pipe_image_new(40, 30));
    for (size_t i = 0; i < 40 * 30 * 3; i++)
        flat->rgb[i] = 0.37f;
    ASSERT_EQ(st_detail_output_sharpen(flat.get(), 1.5f, 2.0f, 0.0f), 0);
    for (size_t i = 0; i < 40 * 30 * 3; i++)
        ASSERT_NEAR(flat->rgb[i], 0.37f, 1e-5f);
}

// The stages that spread rows over workers give the same bits on one thread
// and on many: defringing (with its band seams), wavelets, the stretch with
// its gradient removal, and output sharpening.
TEST(StWavelets, NewStagesDoNotDependOnThreads)
{
    struct Stage {
        const char *name;
        int (*run)(PIPE_IMAGE *);
    } stages[] = {
        {"defringe", [](PIPE_IMAGE *im) { return st_defringe_apply(im, 1.0f, 0.5f, 0.7f); }},
        {"wavelets",
         [](PIPE_IMAGE *im) {
             EDIT_PARAMS e;
             edit_params_defaults(&e);
             e.wavelet_gain[1] = 150;
             e.wavelet_denoise[0] = 60;
             return st_detail_wavelets(im, &e, 1.0f);
         }},
        {"stretch",
         [](PIPE_IMAGE *im) {
             EDIT_PARAMS e;
             edit_params_defaults(&e);
             e.stretch_gradient = 2;
             e.stretch_amount = 30;
             e.stretch_black[0] = 0.02f;
             return st_stretch_apply(im, &e);
         }},
        {"output sharpening", [](PIPE_IMAGE *im) { return st_detail_output_sharpen(im, 1.5f, 0.8f, 0.001f); }},
    };
    for (const Stage &s : stages) {
        Image one = textured(301, 603, 0.05f), many = textured(301, 603, 0.05f);
        for (Image *im : {&one, &many}) // purple fringes along a bright bar
            for (uint32_t y = 0; y < 603; y++)
                for (uint32_t x = 140; x < 160; x++) {
                    float *p = (*im)->rgb + ((uint64_t)y * 301 + x) * 3;
                    const bool edge = x == 140 || x == 159;
                    p[0] = edge ? 0.6f : 1.0f;
                    p[1] = edge ? 0.1f : 1.0f;
                    p[2] = edge ? 0.8f : 1.0f;
                }
        const int64_t budget = _orv_parallel_set_budget(0);
        ASSERT_EQ(s.run(one.get()), 0) << s.name;
        _orv_parallel_set_budget(budget < 1 ? 5 : budget);
        ASSERT_EQ(s.run(many.get()), 0) << s.name;
        _orv_parallel_set_budget(-1);
        EXPECT_EQ(std::memcmp(one->rgb, many->rgb, sizeof(float) * 301 * 603 * 3), 0) << s.name;
    }
}

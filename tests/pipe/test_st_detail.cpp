#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "edit/edit_params.h"
#include "log_capture.h"
#include "orv_thread_pool.h"
#include "pipe/pipe_math.h"
#include "pipe/st_detail.h"

namespace {

float luma(const float *p)
{
    return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
}

PIPE_IMAGE *flat(uint32_t w, uint32_t h, float r, float g, float b)
{
    PIPE_IMAGE *img = pipe_image_new(w, h);
    for (size_t i = 0; i < (size_t)w * h; i++) {
        img->rgb[i * 3] = r;
        img->rgb[i * 3 + 1] = g;
        img->rgb[i * 3 + 2] = b;
    }
    return img;
}

/* Grey level plus Gaussian noise on each channel; seeded, so repeatable. */
PIPE_IMAGE *noisy(uint32_t w, uint32_t h, float level, float noise, unsigned seed, bool colour = false)
{
    PIPE_IMAGE *img = pipe_image_new(w, h);
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.0f, noise);
    for (size_t i = 0; i < (size_t)w * h * 3; i++)
        img->rgb[i] = level * (colour ? 0.5f + (float)(i % 3) * 0.4f : 1.0f) + n(rng);
    return img;
}

float *px(PIPE_IMAGE *img, uint32_t x, uint32_t y)
{
    return img->rgb + ((size_t)y * img->width + x) * 3;
}

std::vector<float> copy_of(const PIPE_IMAGE *img)
{
    return std::vector<float>(img->rgb, img->rgb + (size_t)img->width * img->height * 3);
}

/* Standard deviation of the luminance over the inner pixels. */
double luma_spread(PIPE_IMAGE *img, uint32_t margin = 4)
{
    double sum = 0.0, sq = 0.0;
    size_t n = 0;
    for (uint32_t y = margin; y < img->height - margin; y++)
        for (uint32_t x = margin; x < img->width - margin; x++) {
            const double v = luma(px(img, x, y));
            sum += v;
            sq += v * v;
            n++;
        }
    const double mean = sum / n;
    return std::sqrt(std::max(0.0, sq / n - mean * mean));
}

EDIT_PARAMS off()
{
    EDIT_PARAMS e;
    memset(&e, 0, sizeof e);
    return e;
}

} // namespace

TEST(StDetail, IdentityAndArguments)
{
    EDIT_PARAMS e = off();
    EXPECT_EQ(st_detail_is_identity(nullptr), 1);
    EXPECT_EQ(st_detail_is_identity(&e), 1);
    struct Case {
        const char *what;
        void (*set)(EDIT_PARAMS &);
        int identity;
    } cases[] = {
        {"impulse", [](EDIT_PARAMS &p) { p.noise_impulse = 1; }, 0},
        {"chroma", [](EDIT_PARAMS &p) { p.noise_chroma = 1; }, 0},
        {"chroma off", [](EDIT_PARAMS &p) { p.noise_chroma = -1; }, 1},
        {"luminance", [](EDIT_PARAMS &p) { p.noise_luminance = 1; }, 0},
        {"luminance off", [](EDIT_PARAMS &p) { p.noise_luminance = -1; }, 1},
        {"clarity up", [](EDIT_PARAMS &p) { p.clarity = 5; }, 0},
        {"clarity down", [](EDIT_PARAMS &p) { p.clarity = -5; }, 0},
        {"smooth", [](EDIT_PARAMS &p) { p.smooth_amount = 1; }, 0},
        {"smooth radius alone", [](EDIT_PARAMS &p) { p.smooth_radius = 3; }, 1},
        {"sharpen", [](EDIT_PARAMS &p) { p.sharpen_amount = 50, p.sharpen_radius = 1; }, 0},
        {"sharpen without radius", [](EDIT_PARAMS &p) { p.sharpen_amount = 50; }, 1},
        {"sharpen without amount", [](EDIT_PARAMS &p) { p.sharpen_radius = 1, p.sharpen_threshold = 0.5f; }, 1},
    };
    for (const Case &c : cases) {
        EDIT_PARAMS p = off();
        c.set(p);
        EXPECT_EQ(st_detail_is_identity(&p), c.identity) << c.what;
        // Identity edits leave every bit of the image alone.
        if (c.identity) {
            PIPE_IMAGE *img = noisy(40, 30, 0.3f, 0.05f, 1, true);
            const std::vector<float> before = copy_of(img);
            EXPECT_EQ(st_detail_apply(img, &p), 0) << c.what;
            EXPECT_EQ(memcmp(before.data(), img->rgb, before.size() * sizeof(float)), 0) << c.what;
            pipe_image_free(&img);
        }
    }

    PIPE_IMAGE *img = flat(8, 8, 0.5f, 0.5f, 0.5f);
    e.clarity = 10;
    EXPECT_EQ(st_detail_apply(nullptr, &e), -1);
    EXPECT_EQ(st_detail_apply(img, nullptr), -1);
    float *rgb = img->rgb;
    img->rgb = nullptr;
    EXPECT_EQ(st_detail_apply(img, &e), -1);
    img->rgb = rgb;
    PIPE_IMAGE empty = {0, 8, rgb, {1, 1, 1}};
    EXPECT_EQ(st_detail_apply(&empty, &e), 0);
    EXPECT_EQ(st_detail_denoise_luma(nullptr, &e, 1.0f), -1);
    EXPECT_EQ(st_detail_denoise_luma(img, nullptr, 1.0f), -1);
    pipe_image_free(&img);
}

TEST(StDetail, PlanesThatCannotBeAllocatedFailTheCall)
{
    // A picture record far too large for its planes (its few real pixels are
    // never reached): every allocation fails, is named, and the call says -1.
    float pixels[12] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f, 1.1f, 1.2f};
    PIPE_IMAGE huge = {1u << 30, 1u << 30, pixels, {1, 1, 1}};
    struct Case {
        const char *what;
        void (*set)(EDIT_PARAMS &);
        const char *plane, *message;
    } cases[] = {
        {"impulse copy", [](EDIT_PARAMS &p) { p.noise_impulse = 10; }, "( source *)calloc(",
         "detail stage: cannot copy the image for the impulse filter"},
        {"working planes", [](EDIT_PARAMS &p) { p.noise_chroma = 10; }, "( plane *)calloc(",
         "detail stage: cannot allocate working planes"},
    };
    for (const Case &c : cases) {
        EDIT_PARAMS e = off();
        c.set(e);
        LogCapture log;
        EXPECT_EQ(st_detail_apply(&huge, &e), -1) << c.what;
        EXPECT_TRUE(log.contains(c.plane)) << c.what << ": " << log.text();
        EXPECT_TRUE(log.contains(c.message)) << c.what << ": " << log.text();
    }
    EDIT_PARAMS e = off();
    e.noise_luminance = 50;
    LogCapture log;
    EXPECT_EQ(st_detail_denoise_luma(&huge, &e, 0.01f), -1);
    EXPECT_TRUE(log.contains("( approx *)calloc(")) << log.text();
    EXPECT_TRUE(log.contains("detail stage: cannot allocate the wavelet planes")) << log.text();
    EXPECT_EQ(pixels[0], 0.1f);
    EXPECT_EQ(pixels[11], 1.2f);
}

TEST(StDetail, EncodingAndLuminanceChange)
{
    EXPECT_NEAR(st_detail_decode(st_detail_encode(0.18f)), 0.18f, 1e-6f);
    EXPECT_NEAR(st_detail_encode(0.5f), std::pow(0.5f, 1.0f / 2.2f), 1e-6f);
    EXPECT_EQ(st_detail_encode(0.0f), 0.0f);
    EXPECT_EQ(st_detail_encode(-0.5f), 0.0f);
    EXPECT_EQ(st_detail_decode(-0.5f), 0.0f);

    struct Case {
        const char *what;
        float in[3], old_y, new_y, out[3];
    } cases[] = {
        {"grey scales", {0.2f, 0.2f, 0.2f}, 0.2f, 0.3f, {0.3f, 0.3f, 0.3f}},
        {"pastel scales", {0.4f, 0.2f, 0.1f}, 0.2353f, 0.11765f, {0.2f, 0.1f, 0.05f}},
        {"black stays", {0.0000005f, 0.0f, 0.0f}, 0.0000001f, 0.5f, {0.0000005f, 0.0f, 0.0f}},
        {"negative target blacks", {0.2f, 0.2f, 0.2f}, 0.2f, -0.1f, {0.0f, 0.0f, 0.0f}},
        // Y = 0.0722 < 0.25 max: k = (0.1722 - 0.0722) / 0.25 + 1 = 1.4, plus 0.1722 - 1.4 Y.
        {"saturated blue shifts", {0.0f, 0.0f, 1.0f}, 0.0722f, 0.1722f, {0.07112f, 0.07112f, 1.47112f}},
        // k = (0 - 0.0722) / 0.25 + 1 = 0.7112, plus -0.7112 Y
        {"saturated blue to zero", {0.0f, 0.0f, 1.0f}, 0.0722f, 0.0f, {-0.05135f, -0.05135f, 0.65985f}},
        // k below zero: every channel becomes the new luminance
        {"saturated blue collapses", {0.0f, 0.0f, 1.0f}, 0.0722f, -0.5f, {-0.5f, -0.5f, -0.5f}},
    };
    for (const Case &c : cases) {
        float p[3] = {c.in[0], c.in[1], c.in[2]};
        st_luma_change(p, c.old_y, c.new_y);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(p[i], c.out[i], 1e-4f) << c.what << " channel " << i;
    }
    st_luma_change(nullptr, 0.1f, 0.2f); // no crash
}

TEST(StDetail, BlurIsANormalisedTruncatedGaussian)
{
    const uint32_t w = 101, h = 101;
    std::vector<float> plane((size_t)w * h), scratch((size_t)w * h);
    struct Case {
        float sigma;
        int radius; // expected reach
    } cases[] = {{0.1f, 1}, {1.0f, 3}, {2.5f, 8}, {20.0f, 31}};
    for (const Case &c : cases) {
        std::fill(plane.begin(), plane.end(), 0.0f);
        plane[50 * w + 50] = 1.0f;
        _st_detail_blur_plane(plane.data(), scratch.data(), w, h, c.sigma);
        double sum = 0.0;
        for (float v : plane)
            sum += v;
        EXPECT_NEAR(sum, 1.0, 1e-5) << c.sigma;
        EXPECT_EQ(plane[50 * w + 50 + c.radius + 1], 0.0f) << c.sigma;
        EXPECT_EQ(plane[(50 + c.radius + 1) * w + 50], 0.0f) << c.sigma;
        if (c.sigma >= 1.0f) {
            EXPECT_GT(plane[50 * w + 50 + c.radius], 0.0f) << c.sigma;
            EXPECT_GT(plane[(50 - c.radius) * w + 50], 0.0f) << c.sigma;
        }
        EXPECT_FLOAT_EQ(plane[50 * w + 47], plane[50 * w + 53]) << c.sigma;
        EXPECT_FLOAT_EQ(plane[47 * w + 50], plane[50 * w + 47]) << c.sigma;
        // Exact shape at sigma 1 along the centre row.
        if (c.sigma == 1.0f) {
            double norm = 0.0;
            for (int i = -3; i <= 3; i++)
                norm += std::exp(-i * i / 2.0);
            for (int i = -3; i <= 3; i++)
                EXPECT_NEAR(plane[50 * w + 50 + i], std::exp(-i * i / 2.0) / norm / norm, 1e-6) << i;
        }
    }
    // Edges are clamped: a constant plane of any size stays constant.
    for (uint32_t side : {1u, 5u, 300u}) {
        std::vector<float> p((size_t)side * 7, 0.25f), s((size_t)side * 7);
        _st_detail_blur_plane(p.data(), s.data(), side, 7, 6.0f);
        for (float v : p)
            ASSERT_NEAR(v, 0.25f, 1e-6f) << side;
    }
    // Sigma 0 changes nothing.
    std::fill(plane.begin(), plane.end(), 0.0f);
    plane[3] = 1.0f;
    _st_detail_blur_plane(plane.data(), scratch.data(), w, h, 0.0f);
    EXPECT_EQ(plane[3], 1.0f);
}

TEST(StDetail, ImpulseRemoval)
{
    struct Case {
        const char *what;
        float field, hot, impulse;
        uint32_t x, y;
        int channel;
        bool replaced;
    } cases[] = {
        {"bright, weakest setting", 0.1f, 1.0f, 1, 5, 4, 1, true},
        {"bright, strongest setting", 0.1f, 1.0f, 100, 5, 4, 0, true},
        {"faint, strongest setting", 0.1f, 0.3f, 100, 5, 4, 2, true},
        {"faint, weakest setting", 0.1f, 0.3f, 1, 5, 4, 1, false},
        {"dark in bright", 0.6f, 0.0f, 50, 3, 6, 0, true},
        {"left border", 0.1f, 1.0f, 100, 0, 4, 1, false},
        {"bottom border", 0.1f, 1.0f, 100, 5, 8, 1, false},
        {"corner", 0.1f, 1.0f, 100, 10, 0, 1, false},
    };
    for (const Case &c : cases) {
        PIPE_IMAGE *img = flat(11, 9, c.field, c.field, c.field);
        px(img, c.x, c.y)[c.channel] = c.hot;
        EDIT_PARAMS e = off();
        e.noise_impulse = c.impulse;
        ASSERT_EQ(st_detail_apply(img, &e), 0) << c.what;
        for (uint32_t y = 0; y < 9; y++)
            for (uint32_t x = 0; x < 11; x++)
                for (int ch = 0; ch < 3; ch++) {
                    const bool hot = x == c.x && y == c.y && ch == c.channel;
                    const float want = hot && !c.replaced ? c.hot : c.field;
                    ASSERT_EQ(px(img, x, y)[ch], want) << c.what << " at " << x << "," << y << "," << ch;
                }
        pipe_image_free(&img);
    }
    // The median is that of the original neighbours: two hot pixels side by
    // side are both replaced, and an edge (4 of 8 neighbours bright) is kept.
    PIPE_IMAGE *img = flat(8, 8, 0.1f, 0.1f, 0.1f);
    px(img, 3, 3)[1] = px(img, 4, 3)[1] = 1.0f;
    for (uint32_t y = 0; y < 8; y++)
        px(img, 7, y)[0] = px(img, 6, y)[0] = 0.9f;
    EDIT_PARAMS e = off();
    e.noise_impulse = 100;
    ASSERT_EQ(st_detail_apply(img, &e), 0);
    EXPECT_EQ(px(img, 3, 3)[1], 0.1f);
    EXPECT_EQ(px(img, 4, 3)[1], 0.1f);
    EXPECT_EQ(px(img, 6, 4)[0], 0.9f);
    EXPECT_EQ(px(img, 5, 4)[0], 0.1f);
    pipe_image_free(&img);
    // Impulses go before the chroma blur, so a hot pixel never bleeds its
    // colour into its neighbours.
    img = flat(15, 15, 0.1f, 0.1f, 0.1f);
    px(img, 7, 7)[1] = 1.0f;
    e.noise_chroma = 80;
    ASSERT_EQ(st_detail_apply(img, &e), 0);
    for (size_t i = 0; i < (size_t)15 * 15 * 3; i++)
        ASSERT_NEAR(img->rgb[i], 0.1f, 1e-5f) << i;
    e.noise_chroma = 0;
    pipe_image_free(&img);
    // Images too small for inner pixels are left alone.
    img = flat(2, 5, 0.1f, 0.1f, 0.1f);
    px(img, 1, 2)[0] = 1.0f;
    ASSERT_EQ(st_detail_apply(img, &e), 0);
    EXPECT_EQ(px(img, 1, 2)[0], 1.0f);
    pipe_image_free(&img);
}

TEST(StDetail, ChromaKeepsLuminanceAndCalmsColourNoise)
{
    PIPE_IMAGE *img = noisy(64, 48, 0.3f, 0.04f, 7, true);
    const std::vector<float> before = copy_of(img);
    EDIT_PARAMS e = off();
    e.noise_chroma = 50;
    ASSERT_EQ(st_detail_apply(img, &e), 0);
    const size_t n = (size_t)64 * 48;
    double mean = 0.0, spread_before = 0.0, spread_after = 0.0;
    for (size_t i = 0; i < n; i++)
        mean += before[i * 3] - luma(&before[i * 3]);
    mean /= n;
    for (size_t i = 0; i < n; i++) {
        const float *a = before.data() + i * 3, *b = img->rgb + i * 3;
        ASSERT_NEAR(luma(b), luma(a), 1e-5f) << i;
        spread_before += std::fabs((a[0] - luma(a)) - mean);
        spread_after += std::fabs((b[0] - luma(b)) - mean);
    }
    // The blur pulls R - Y toward its mean.
    EXPECT_LT(spread_after, spread_before * 0.4);
    pipe_image_free(&img);

    // Split then merge without a blur gives the image back.
    img = noisy(30, 20, 0.3f, 0.1f, 8, true);
    const std::vector<float> start = copy_of(img);
    std::vector<float> p1(600), p2(600);
    _st_detail_pass(DETAIL_PASS_CHROMA_SPLIT, img, p1.data(), p2.data(), nullptr, 0, 0);
    _st_detail_pass(DETAIL_PASS_CHROMA_MERGE, img, p1.data(), p2.data(), nullptr, 0, 0);
    for (size_t i = 0; i < start.size(); i++)
        ASSERT_NEAR(img->rgb[i], start[i], 1e-5f) << i;
    pipe_image_free(&img);
}

// The noise estimate's median: the k-th of values that are zero or more,
// against a sort, with ties, zeros, subnormals, infinity and a NaN (largest).
TEST(StDetail, KthSmallestOfNonNegativeValues)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<std::vector<float>> sets = {{0.5f}, {2.0f, 1.0f}, {0.0f, 0.0f, 0.0f}};
    std::vector<float> mixed;
    for (int i = 0; i < 70000; i++)
        mixed.push_back(i % 7 == 0 ? 0.25f : u(rng) * (i % 3 ? 1.0f : 1e-3f));
    mixed.insert(mixed.end(), {0.0f, 1e-42f, 3e-40f, INFINITY, FLT_MAX, FLT_MIN});
    sets.push_back(mixed);
    for (const auto &v : sets) {
        std::vector<float> sorted = v;
        std::sort(sorted.begin(), sorted.end());
        for (uint64_t k : {(uint64_t)0, (uint64_t)v.size() / 2, (uint64_t)v.size() - 1, (uint64_t)v.size() / 7})
            EXPECT_EQ(_st_detail_kth_smallest(v.data(), v.size(), k), sorted[k]) << v.size() << " values, k " << k;
    }
    const float with_nan[4] = {NAN, 0.5f, 0.25f, 1.0f};
    EXPECT_EQ(_st_detail_kth_smallest(with_nan, 4, 2), 1.0f);
    EXPECT_TRUE(std::isnan(_st_detail_kth_smallest(with_nan, 4, 3)));
    EXPECT_EQ(_st_detail_kth_smallest(with_nan, 4, 4), 0.0f); // past the end
    EXPECT_EQ(_st_detail_kth_smallest(nullptr, 0, 0), 0.0f);
}

TEST(StDetail, NoiseSigma)
{
    EXPECT_EQ(st_detail_noise_sigma(nullptr), 0.0f);
    PIPE_IMAGE *img = noisy(4, 50, 0.3f, 0.05f, 2);
    EXPECT_EQ(st_detail_noise_sigma(img), 0.0f);
    EDIT_PARAMS e = off();
    e.noise_luminance = 100;
    const std::vector<float> before = copy_of(img);
    ASSERT_EQ(st_detail_apply(img, &e), 0); // sigma 0: luminance denoise does nothing
    EXPECT_EQ(memcmp(before.data(), img->rgb, before.size() * sizeof(float)), 0);
    pipe_image_free(&img);

    img = flat(50, 5, 0.3f, 0.3f, 0.3f);
    EXPECT_LT(st_detail_noise_sigma(img), 1e-6f);
    pipe_image_free(&img);

    // White noise of deviation s on the encoded luminance: the residual from
    // the 5 x 5 smoothing has deviation 0.8908 s, which the estimate reports.
    // Sizes below and above the sampling limit.
    for (uint32_t side : {200u, 700u}) {
        img = pipe_image_new(side, side);
        std::mt19937 rng(3);
        std::normal_distribution<float> n(0.0f, 0.01f);
        for (size_t i = 0; i < (size_t)side * side; i++) {
            const float y = st_detail_decode(0.6f + n(rng));
            img->rgb[i * 3] = img->rgb[i * 3 + 1] = img->rgb[i * 3 + 2] = y;
        }
        EXPECT_NEAR(st_detail_noise_sigma(img), 0.008908f, 0.0005f) << side;
        pipe_image_free(&img);
    }

    // 8 x 60000: a step of 8 would sample column 0 alone; the step becomes 9
    // and the noise of column 0 (seen by columns 0 to 2) stays a minority.
    img = flat(8, 60000, 0.3f, 0.3f, 0.3f);
    std::mt19937 rng(5);
    std::normal_distribution<float> n(0.0f, 0.1f);
    for (uint32_t y = 0; y < 60000; y++) {
        float *p = px(img, 0, y);
        p[0] = p[1] = p[2] = 0.3f + n(rng);
    }
    EXPECT_LT(st_detail_noise_sigma(img), 1e-5f);
    pipe_image_free(&img);

    float t[5];
    st_detail_thresholds(50, 0.02f, t);
    const float noise[5] = {1.0f, 0.3418f, 0.1502f, 0.0731f, 0.0364f};
    for (int i = 0; i < 5; i++)
        EXPECT_FLOAT_EQ(t[i], 0.03f * noise[i]) << i;
    st_detail_thresholds(-10, 0.02f, t);
    for (float v : t)
        EXPECT_EQ(v, 0.0f);
}

TEST(StDetail, ChromaBlursBothPlanesAsOneAtATime)
{
    // The two colour-difference planes are blurred together; the result must
    // be the split, each plane blurred on its own, and the merge, bit for bit.
    const uint32_t w = 283, h = 61;
    PIPE_IMAGE *img = noisy(w, h, 0.3f, 0.1f, 5, true);
    const size_t n = (size_t)w * h;
    std::vector<float> p1(n), p2(n), scratch(n);
    PIPE_IMAGE *want = pipe_image_new(w, h);
    memcpy(want->rgb, img->rgb, n * 3 * sizeof(float));
    EDIT_PARAMS e = off();
    e.noise_chroma = 40;
    const float sigma = e.noise_chroma / 100.0f * 6.0f;
    _st_detail_pass(DETAIL_PASS_CHROMA_SPLIT, want, p1.data(), p2.data(), nullptr, 0, 0);
    _st_detail_blur_plane(p1.data(), scratch.data(), w, h, sigma);
    _st_detail_blur_plane(p2.data(), scratch.data(), w, h, sigma);
    _st_detail_pass(DETAIL_PASS_CHROMA_MERGE, want, p1.data(), p2.data(), nullptr, 0, 0);
    ASSERT_EQ(st_detail_apply(img, &e), 0);
    EXPECT_EQ(memcmp(img->rgb, want->rgb, n * 3 * sizeof(float)), 0);
    pipe_image_free(&want);
    pipe_image_free(&img);
}

TEST(StDetail, FirstLevelWithTheSplitMatchesTheSplitThenTheLevel)
{
    // The fused first level must give the split pass and level 0 bit for bit,
    // whether the plain luminance is kept and with a threshold and gain, on
    // a width that ends in a partial run and with black and negative pixels.
    const uint32_t w = 301, h = 37;
    PIPE_IMAGE *img = noisy(w, h, 0.3f, 0.1f, 7, true);
    px(img, 5, 5)[0] = px(img, 5, 5)[1] = px(img, 5, 5)[2] = 0.0f;
    px(img, 9, 20)[1] = -0.2f;
    const size_t n = (size_t)w * h;
    struct Case {
        bool before;
        float t, gain;
    } const cases[] = {{false, 0.0f, 1.0f}, {false, 0.02f, 1.0f}, {true, 0.01f, 1.7f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " " << c.t << " " << c.gain);
        std::vector<float> b1(n), a1(n), r1(n), k1(n), b2(n), a2(n), r2(n), k2(n, 123.0f);
        _st_detail_pass(DETAIL_PASS_WAVELET_SPLIT, img, c.before ? b1.data() : nullptr, a1.data(), k1.data(), 0, 0);
        _st_detail_atrous_level(a1.data(), r1.data(), k1.data(), w, h, 0, c.t, c.gain);
        _st_detail_atrous_split(img, c.before ? b2.data() : nullptr, a2.data(), r2.data(), k2.data(), c.t, c.gain);
        ASSERT_EQ(memcmp(a1.data(), a2.data(), n * sizeof(float)), 0);
        ASSERT_EQ(memcmp(k1.data(), k2.data(), n * sizeof(float)), 0);
        if (c.before) {
            ASSERT_EQ(memcmp(b1.data(), b2.data(), n * sizeof(float)), 0);
        }
    }
    pipe_image_free(&img);
}

TEST(StDetail, LastLevelWithTheMergeMatchesTheLevelThenTheMerge)
{
    // The merge folded into the last level must give the level and the merge
    // pass bit for bit, with the old luminance kept and read from the pixel.
    const uint32_t w = 301, h = 37;
    const size_t n = (size_t)w * h;
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        PIPE_IMAGE *want = noisy(w, h, 0.3f, 0.1f, 9, true);
        PIPE_IMAGE *got = pipe_image_new(w, h);
        memcpy(got->rgb, want->rgb, n * 3 * sizeof(float));
        std::vector<float> before(n), a1(n), r1(n), k1(n);
        _st_detail_pass(DETAIL_PASS_WAVELET_SPLIT, want, keep ? before.data() : nullptr, a1.data(), k1.data(), 0, 0);
        _st_detail_atrous_level(a1.data(), r1.data(), k1.data(), w, h, 0, 0.01f, 1.3f);
        std::vector<float> a2 = a1, r2 = r1, k2 = k1;
        _st_detail_atrous_level(a1.data(), r1.data(), k1.data(), w, h, 3, 0.004f, 1.3f);
        _st_detail_pass(DETAIL_PASS_WAVELET_MERGE, want, keep ? before.data() : nullptr, a1.data(), k1.data(), 0, 0);
        _st_detail_atrous_merge(got, keep ? before.data() : nullptr, a2.data(), r2.data(), k2.data(), 3, 0.004f, 1.3f);
        EXPECT_EQ(memcmp(got->rgb, want->rgb, n * 3 * sizeof(float)), 0);
        pipe_image_free(&want);
        pipe_image_free(&got);
    }
}

namespace {

/* One a trous level as two plain passes over whole planes, the way the
   level's sums are defined: along the rows into `rows`, then down the
   columns, the detail soft-thresholded into `kept`. */
void plain_level(std::vector<float> &approx, std::vector<float> &kept, int64_t w, int64_t h, int d, float t,
                 float gain)
{
    const float t0 = 1.0f / 16, t1 = 1.0f / 4, t2 = 3.0f / 8;
    const int r = 2 * d;
    auto at = [](int64_t i, int64_t n) { return i < 0 ? 0 : i >= n ? n - 1 : i; };
    std::vector<float> rows(approx.size());
    for (int64_t y = 0; y < h; y++)
        for (int64_t x = 0; x < w; x++) {
            const float *c = &approx[y * w];
            rows[y * w + x] = t2 * c[x] + t1 * (c[at(x - d, w)] + c[at(x + d, w)]) +
                              t0 * (c[at(x - r, w)] + c[at(x + r, w)]);
        }
    for (int64_t y = 0; y < h; y++)
        for (int64_t x = 0; x < w; x++) {
            auto row = [&](int64_t j) { return rows[at(j, h) * w + x]; };
            const float s = t2 * row(y) + t1 * (row(y - d) + row(y + d)) + t0 * (row(y - r) + row(y + r));
            const size_t i = (size_t)(y * w + x);
            const float u = approx[i] - s;
            kept[i] += (u > t || u < -t) ? (u - t * t / u) * gain : 0.0f;
            approx[i] = s;
        }
}

} // namespace

TEST(StDetail, LevelsInBandsMatchThePlainPasses)
{
    // Each level works in row bands, the rows filtered along kept in a ring
    // and the rows across a band's border filtered first: every level, from
    // spacing 1 to 32, must give the plain passes' planes bit for bit, on a
    // picture tall enough for several bands at every spacing, on every
    // thread and on one.
    const uint32_t w = 203, h = 700;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<float> start((size_t)w * h);
    for (float &v : start)
        v = u(rng);
    for (bool one_thread : {false, true}) {
        SCOPED_TRACE(one_thread);
        const int64_t budget = one_thread ? _orv_parallel_set_budget(0) : 0;
        std::vector<float> want = start, got = start, rows((size_t)w * h), want_kept((size_t)w * h, 0.0f),
                           got_kept((size_t)w * h, 0.0f);
        for (int level = 0; level <= 5; level++) {
            SCOPED_TRACE(level);
            plain_level(want, want_kept, w, h, 1 << level, 0.01f, 1.3f);
            _st_detail_atrous_level(got.data(), rows.data(), got_kept.data(), w, h, level, 0.01f, 1.3f);
            ASSERT_EQ(memcmp(want.data(), got.data(), want.size() * sizeof(float)), 0);
            ASSERT_EQ(memcmp(want_kept.data(), got_kept.data(), want.size() * sizeof(float)), 0);
        }
        if (one_thread)
            _orv_parallel_set_budget(budget);
    }
}

TEST(StDetail, WaveletLevelsRebuildAndDenoise)
{
    // With no threshold the levels split the encoded luminance exactly:
    // residual plus kept gives it back.
    const uint32_t w = 70, h = 45;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<float> e0((size_t)w * h), approx, rows((size_t)w * h), kept((size_t)w * h, 0.0f);
    for (float &v : e0)
        v = u(rng);
    approx = e0;
    for (int level = 0; level <= 5; level++)
        _st_detail_atrous_level(approx.data(), rows.data(), kept.data(), w, h, level, 0.0f, 1.0f);
    for (size_t i = 0; i < e0.size(); i++)
        ASSERT_NEAR(approx[i] + kept[i], e0[i], 2e-6f) << i;

    // One level on a point: the B3 kernel at the level's spacing, both ways.
    const float taps[5] = {1.0f / 16, 1.0f / 4, 3.0f / 8, 1.0f / 4, 1.0f / 16};
    std::fill(approx.begin(), approx.end(), 0.0f);
    std::fill(kept.begin(), kept.end(), 0.0f);
    approx[20 * w + 30] = 1.0f;
    _st_detail_atrous_level(approx.data(), rows.data(), kept.data(), w, h, 2, 0.0f, 1.0f);
    for (int j = -2; j <= 2; j++)
        for (int i = -2; i <= 2; i++)
            ASSERT_FLOAT_EQ(approx[(20 + 4 * j) * w + 30 + 4 * i], taps[j + 2] * taps[i + 2]) << i << "," << j;
    EXPECT_EQ(approx[20 * w + 31], 0.0f);
    EXPECT_FLOAT_EQ(kept[20 * w + 30], 1.0f - taps[2] * taps[2]);

    // Soft threshold: coefficients inside +-t are dropped.
    std::fill(approx.begin(), approx.end(), 0.5f);
    std::fill(kept.begin(), kept.end(), 0.0f);
    approx[10 * w + 10] = 0.51f;
    approx[30 * w + 40] = 0.9f;
    _st_detail_atrous_level(approx.data(), rows.data(), kept.data(), w, h, 0, 0.05f, 1.0f);
    EXPECT_EQ(kept[10 * w + 10], 0.0f);
    const float d = 0.4f * (1.0f - taps[2] * taps[2]);
    EXPECT_NEAR(kept[30 * w + 40], d - 0.05f * 0.05f / d, 1e-6f);

    // Luminance denoise on a noisy grey: the noise drops, the level stays,
    // and black pixels are never touched.
    PIPE_IMAGE *img = noisy(120, 90, 0.2f, 0.02f, 4);
    px(img, 60, 45)[0] = px(img, 60, 45)[1] = px(img, 60, 45)[2] = 0.0f;
    const double spread = luma_spread(img);
    EDIT_PARAMS e = off();
    e.noise_luminance = 60;
    const float sigma = st_detail_noise_sigma(img);
    ASSERT_GT(sigma, 0.0f);
    ASSERT_EQ(st_detail_denoise_luma(img, &e, sigma), 0);
    EXPECT_LT(luma_spread(img), spread * 0.6);
    EXPECT_EQ(px(img, 60, 45)[1], 0.0f);
    double mean = 0.0;
    for (uint32_t y = 0; y < 90; y++)
        for (uint32_t x = 0; x < 120; x++)
            mean += luma(px(img, x, y));
    EXPECT_NEAR(mean / (120 * 90), 0.2, 0.01);
    // A noise level at or below 0.0001 turns it off.
    const std::vector<float> before = copy_of(img);
    ASSERT_EQ(st_detail_denoise_luma(img, &e, 0.0001f), 0);
    EXPECT_EQ(memcmp(before.data(), img->rgb, before.size() * sizeof(float)), 0);
    pipe_image_free(&img);
}

TEST(StDetail, ClaritySmoothingSharpening)
{
    // A vertical edge, left 0.3, right 0.6 (midtones, where clarity acts), in
    // a picture wide enough for a clarity blur of 2.4 pixels.
    auto edge = [](float lo, float hi) {
        PIPE_IMAGE *img = flat(600, 20, lo, lo, lo);
        for (uint32_t y = 0; y < 20; y++)
            for (uint32_t x = 300; x < 600; x++)
                px(img, x, y)[0] = px(img, x, y)[1] = px(img, x, y)[2] = hi;
        px(img, 100, 10)[0] = px(img, 100, 10)[1] = px(img, 100, 10)[2] = 0.0f; // a black pixel
        return img;
    };
    struct Case {
        const char *what;
        void (*set)(EDIT_PARAMS &);
        int contrast; // +1 the step across the edge grows, -1 shrinks, 0 unchanged
    } cases[] = {
        {"clarity up", [](EDIT_PARAMS &p) { p.clarity = 80; }, 1},
        {"clarity down", [](EDIT_PARAMS &p) { p.clarity = -80; }, -1},
        {"smoothing", [](EDIT_PARAMS &p) { p.smooth_amount = 70, p.smooth_radius = 3; }, -1},
        {"smoothing, default radius", [](EDIT_PARAMS &p) { p.smooth_amount = 70; }, -1},
        {"sharpening", [](EDIT_PARAMS &p) { p.sharpen_amount = 150, p.sharpen_radius = 1.5f; }, 1},
        {"sharpening above its threshold", [](EDIT_PARAMS &p) {
             p.sharpen_amount = 150, p.sharpen_radius = 1.5f, p.sharpen_threshold = 0.01f;
         }, 1},
        {"sharpening under threshold 1", [](EDIT_PARAMS &p) {
             p.sharpen_amount = 300, p.sharpen_radius = 2, p.sharpen_threshold = 1;
         }, 0},
        {"sharpen amount without radius", [](EDIT_PARAMS &p) { p.sharpen_amount = 300; }, 0},
    };
    for (const Case &c : cases) {
        PIPE_IMAGE *img = edge(0.3f, 0.6f);
        const std::vector<float> before = copy_of(img);
        EDIT_PARAMS e = off();
        c.set(e);
        ASSERT_EQ(st_detail_apply(img, &e), 0) << c.what;
        const float step = luma(px(img, 300, 5)) - luma(px(img, 299, 5));
        if (c.contrast > 0)
            EXPECT_GT(step, 0.3f + 0.01f) << c.what;
        else if (c.contrast < 0)
            EXPECT_LT(step, 0.3f - 0.01f) << c.what;
        else
            EXPECT_EQ(memcmp(before.data(), img->rgb, before.size() * sizeof(float)), 0) << c.what;
        EXPECT_EQ(px(img, 100, 10)[0], 0.0f) << c.what;
        EXPECT_EQ(px(img, 100, 10)[1], 0.0f) << c.what;
        // Far from the edge a flat field stays put.
        EXPECT_NEAR(luma(px(img, 2, 2)), 0.3f, 1e-5f) << c.what;
        EXPECT_NEAR(luma(px(img, 597, 17)), 0.6f, 1e-5f) << c.what;
        pipe_image_free(&img);
    }
    // Clarity leaves luminance above 1 alone (no midtone weight there).
    PIPE_IMAGE *img = edge(1.5f, 2.0f);
    const std::vector<float> before = copy_of(img);
    EDIT_PARAMS e = off();
    e.clarity = 100;
    ASSERT_EQ(st_detail_apply(img, &e), 0);
    EXPECT_EQ(memcmp(before.data(), img->rgb, before.size() * sizeof(float)), 0);
    pipe_image_free(&img);
}

TEST(StDetail, EveryStepTogetherDoesNotDependOnThreads)
{
    EDIT_PARAMS e = off();
    e.noise_impulse = 40;
    e.noise_chroma = 60;
    e.noise_luminance = 50;
    e.clarity = 30;
    e.smooth_amount = 20;
    e.sharpen_amount = 120;
    e.sharpen_radius = 1.2f;
    PIPE_IMAGE *one = noisy(301, 203, 0.25f, 0.03f, 9, true);
    PIPE_IMAGE *all = noisy(301, 203, 0.25f, 0.03f, 9, true);
    px(one, 100, 100)[1] = px(all, 100, 100)[1] = 3.0f;
    const int64_t budget = _orv_parallel_set_budget(0);
    ASSERT_EQ(st_detail_apply(one, &e), 0);
    _orv_parallel_set_budget(budget < 1 ? 3 : budget);
    ASSERT_EQ(st_detail_apply(all, &e), 0);
    _orv_parallel_set_budget(-1);
    EXPECT_EQ(memcmp(one->rgb, all->rgb, (size_t)301 * 203 * 3 * sizeof(float)), 0);
    EXPECT_LT(px(all, 100, 100)[1], 1.0f); // the impulse went
    for (size_t i = 0; i < (size_t)301 * 203 * 3; i++)
        ASSERT_TRUE(std::isfinite(all->rgb[i])) << i;
    pipe_image_free(&one);
    pipe_image_free(&all);
}

TEST(StDetail, PowerRunsMatchTheOneValueFormBitForBit)
{
    // The run is built for wider vectors where the processor has them; every
    // copy must give what the plain one-value form gives here, over decades
    // of values, the ends of float's range and those the run sends to 0.
    const float odd[] = {0.0f, -0.0f, -1.0f, 1.0f, 1e-45f, 1e-38f, 3.4e38f, INFINITY, -INFINITY, NAN, 0.5f, 2.0f};
    const float powers[] = {0.45454544f, 2.2f, 1.0f / 2.4f, 2.4f};
    std::vector<float> values(1003);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> decade(-30.0f, 30.0f);
    for (size_t i = 0; i < values.size(); i++)
        values[i] = i < sizeof odd / sizeof odd[0] ? odd[i] : powf(10.0f, decade(rng));
    for (float p : powers) {
        SCOPED_TRACE(p);
        std::vector<float> run = values, want(values.size());
        pipe_powf_run(run.data(), run.size(), p);
        for (size_t i = 0; i < values.size(); i++)
            want[i] = values[i] > 0.0f ? pipe_powf(values[i], p) : 0.0f;
        EXPECT_EQ(memcmp(run.data(), want.data(), run.size() * sizeof(float)), 0);
    }
}

// Learned noise reduction with tiny stand-in models served as the catalogue's
// denoise models. The tiling is checked against one untiled pass computed
// here directly: tiles, margins and ramps must not show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "edit/edit_params.h"
#include "log_capture.h"
#include "model/model_denoise.h"
#include "pipe/pipe_output.h"
#include "pipe/st_denoise.h"
#include "served_models.h"

namespace {

struct ImageFree {
    void operator()(PIPE_IMAGE *p) const { pipe_image_free(&p); }
};
using Image = std::unique_ptr<PIPE_IMAGE, ImageFree>;

Image noisy(uint32_t w, uint32_t h, float lo = 0.0f, float hi = 1.0f, unsigned seed = 7)
{
    Image img(pipe_image_new(w, h));
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(lo, hi);
    for (size_t i = 0; i < (size_t)w * h * 3; i++)
        img->rgb[i] = u(rng);
    return img;
}

std::vector<float> pixels(const PIPE_IMAGE *img)
{
    return std::vector<float>(img->rgb, img->rgb + (size_t)img->width * img->height * 3);
}

int64_t mirrored(int64_t v, int64_t n)
{
    if (n == 1)
        return 0;
    while (v < 0 || v >= n)
        v = v < 0 ? -v : 2 * n - 2 - v;
    return v;
}

class Denoise : public ServedModels {
protected:
    void TearDown() override
    {
        model_denoise_watch(nullptr, nullptr);
        model_denoise_shutdown();
        ServedModels::TearDown();
    }
    void serve(const char *key, const char *name)
    {
        model_denoise_shutdown();
        install(key, name);
    }
};

} // namespace

TEST(DenoiseTiles, GridFollowsTheModelsTileRules)
{
    struct Case {
        const char *key;
        uint32_t length;
        std::vector<int> origins, sizes, tensors;
    } cases[] = {
        {"scunet-real-psnr", 1000, {0, 480, 960}, {512, 512, 104}, {512, 512, 128}},
        {"scunet-real-psnr", 700, {0, 480}, {512, 284}, {512, 320}},
        {"drunet-color", 1000, {0, 480, 960}, {512, 512, 104}, {512, 512, 104}},
        {"rawnind-linear", 100, {0}, {164}, {512}},            // fixed size: one mirrored tile
        {"rawnind-linear", 1000, {0, 480, 552}, {512, 512, 512}, {512, 512, 512}}, // the last keeps its side
        {"rawnind-linear", 448, {0}, {512}, {512}},
        {"scunet-real-psnr", 1, {0}, {65}, {128}},
    };
    for (const Case &c : cases) {
        int o[8], s[8], t[8];
        const int n = model_denoise_tiles(c.key, c.length, o, s, t, 8);
        ASSERT_EQ(n, (int)c.origins.size()) << c.key << " " << c.length;
        EXPECT_EQ(std::vector<int>(o, o + n), c.origins) << c.key << " " << c.length;
        EXPECT_EQ(std::vector<int>(s, s + n), c.sizes) << c.key << " " << c.length;
        EXPECT_EQ(std::vector<int>(t, t + n), c.tensors) << c.key << " " << c.length;
    }
    EXPECT_EQ(model_denoise_tiles("nothing", 100, nullptr, nullptr, nullptr, 0), -1);
}

TEST(DenoiseTable, StrengthsAndLiveFlags)
{
    struct Case {
        const char *key;
        float strength;
    } cases[] = {{"scunet-real-psnr", 60}, {"rawnind-linear", 100}, {"drunet-color", 100}, {"other", 100},
                 {nullptr, 100}};
    for (const Case &c : cases) {
        EXPECT_EQ(model_denoise_strength(c.key), c.strength) << (c.key ? c.key : "null");
        EXPECT_EQ(model_denoise_live(c.key), 0) << (c.key ? c.key : "null");
    }
    EXPECT_STREQ(model_denoise_device(nullptr), "");
}

// Calls that have nothing to do leave the image as it is and open nothing.
TEST_F(Denoise, NothingToDoChangesNothing)
{
    serve("scunet-real-psnr", "plus.onnx");
    struct Case {
        const char *key;
        int live;
        float keep;
    } cases[] = {
        {"scunet-real-psnr", 0, 1.0f}, {"scunet-real-psnr", 0, 1.5f}, {"scunet-real-psnr", 1, 0.0f},
        {"rawnind-linear", 1, 0.0f},   {"drunet-color", 1, 0.0f},     {"drunet-color", 0, 0.0f}, // not fetched
        {"unknown", 0, 0.0f},
    };
    Image img = noisy(40, 30);
    const std::vector<float> before = pixels(img.get());
    for (const Case &c : cases) {
        EXPECT_EQ(model_denoise_run(img.get(), c.key, c.live, c.keep, nullptr), 0) << c.key << " " << c.live;
        EXPECT_EQ(pixels(img.get()), before) << c.key << " " << c.live;
        EXPECT_STREQ(model_denoise_device(c.key), "") << c.key;
    }
    EXPECT_EQ(model_denoise_run(nullptr, "scunet-real-psnr", 0, 0.0f, nullptr), 0);
    EXPECT_EQ(model_denoise_run(img.get(), "scunet-real-psnr", 0, 0.0f, nullptr), 0);
    EXPECT_STREQ(model_denoise_device("scunet-real-psnr"), "processor");
}

// The 3x3 averaging model run tile by tile equals one untiled pass over the
// mirrored image, within 1e-5 everywhere.
TEST_F(Denoise, TilingOracle)
{
    serve("scunet-real-psnr", "average.onnx");
    const uint32_t w = 1000, h = 700;
    for (float keep : {0.0f, 0.25f}) {
        Image img = noisy(w, h);
        const std::vector<float> in = pixels(img.get());
        std::vector<float> enc(in.size());
        for (size_t i = 0; i < in.size(); i++)
            enc[i] = pipe_output_encode_srgb(std::clamp(in[i], 0.0f, 1.0f));
        int permille = -1;
        model_denoise_watch(&permille, nullptr);
        ASSERT_EQ(model_denoise_run(img.get(), "scunet-real-psnr", 0, keep, nullptr), 0);
        EXPECT_EQ(permille, 1000);
        double worst = 0.0;
        for (int64_t y = 0; y < h; y++)
            for (int64_t x = 0; x < w; x++)
                for (int c = 0; c < 3; c++) {
                    float sum = 0.0f;
                    for (int dy = -1; dy <= 1; dy++)
                        for (int dx = -1; dx <= 1; dx++)
                            sum += enc[((size_t)mirrored(y + dy, h) * w + (size_t)mirrored(x + dx, w)) * 3 + c];
                    const size_t i = ((size_t)y * w + (size_t)x) * 3 + c;
                    const float d = pipe_output_decode_srgb(sum / 9.0f);
                    const float want = in[i] + (1.0f - keep) * (d - in[i]);
                    worst = std::max(worst, (double)std::fabs(img->rgb[i] - want));
                }
        EXPECT_LT(worst, 1e-5) << "keep " << keep;
    }
}

// Values the model does not see pass through; a negative one gets the
// model's value added.
TEST_F(Denoise, ValuesOutsideTheModelsRange)
{
    serve("scunet-real-psnr", "plus.onnx");
    struct Case {
        float o, keep, want;
    } cases[] = {
        {-0.3f, 0.5f, -0.3f + 0.5f * pipe_output_decode_srgb(0.25f)},
        {-0.3f, 0.0f, -0.3f + pipe_output_decode_srgb(0.25f)},
        {2.0f, 0.0f, 2.0f},
        {0.2f, 0.0f, pipe_output_decode_srgb(pipe_output_encode_srgb(0.2f) + 0.25f)},
        {0.2f, 0.5f, 0.2f + 0.5f * (pipe_output_decode_srgb(pipe_output_encode_srgb(0.2f) + 0.25f) - 0.2f)},
    };
    for (const Case &c : cases) {
        Image img(pipe_image_new(20, 10));
        std::fill(img->rgb, img->rgb + 20 * 10 * 3, c.o);
        ASSERT_EQ(model_denoise_run(img.get(), "scunet-real-psnr", 0, c.keep, nullptr), 0);
        EXPECT_NEAR(img->rgb[3 * 55 + 1], c.want, 1e-5) << c.o << " keep " << c.keep;
    }
}

// The fixed-size linear model: a 100 x 60 picture is one mirrored 512 tile,
// the tile gain undoes a model that halves its input, and a blurring model
// reaches every pixel.
TEST_F(Denoise, FixedSizeLinearModel)
{
    serve("rawnind-linear", "half.onnx");
    Image img = noisy(100, 60, 0.0f, 0.8f);
    const std::vector<float> before = pixels(img.get());
    int permille = -1;
    model_denoise_watch(&permille, nullptr);
    ASSERT_EQ(model_denoise_run(img.get(), "rawnind-linear", 0, 0.0f, nullptr), 0);
    EXPECT_EQ(permille, 1000);
    for (size_t i = 0; i < before.size(); i++)
        ASSERT_NEAR(img->rgb[i], before[i], 1e-4) << i;

    serve("rawnind-linear", "average.onnx");
    ASSERT_EQ(model_denoise_run(img.get(), "rawnind-linear", 0, 0.0f, nullptr), 0);
    size_t same = 0;
    for (size_t i = 0; i < before.size(); i++)
        same += std::fabs(img->rgb[i] - before[i]) < 1e-6f;
    EXPECT_EQ(same, 0u);
}

// The noise-level model takes a fourth plane holding 11/255; the stand-in
// returns its input only when that plane is right. Pictures of one row or
// column mirror onto themselves.
TEST_F(Denoise, NoiseLevelPlane)
{
    serve("drunet-color", "noise.onnx");
    const uint32_t sizes[][2] = {{70, 50}, {1, 1}, {1, 600}, {600, 2}};
    for (const auto &size : sizes) {
        Image img = noisy(size[0], size[1]);
        const std::vector<float> before = pixels(img.get());
        ASSERT_EQ(model_denoise_run(img.get(), "drunet-color", 0, 0.0f, nullptr), 0);
        for (size_t i = 0; i < before.size(); i++)
            ASSERT_NEAR(img->rgb[i], before[i], 1e-4) << size[0] << "x" << size[1] << " " << i;
    }
}

// Failures and stops return -1 with the image as it came.
TEST_F(Denoise, FailuresAndStopsLeaveTheImage)
{
    serve("rawnind-linear", "wrong.onnx");
    Image img = noisy(100, 60);
    const std::vector<float> before = pixels(img.get());
    {
        LogCapture log;
        EXPECT_EQ(model_denoise_run(img.get(), "rawnind-linear", 0, 0.0f, nullptr), -1);
        EXPECT_TRUE(log.contains("denoise: RawNIND UtNet2 (linear): an output of another shape")) << log.text();
    }
    EXPECT_EQ(pixels(img.get()), before);

    serve("scunet-real-psnr", "plus.onnx");
    Image big = noisy(1000, 700);
    const std::vector<float> big_before = pixels(big.get());
    int permille = -1, cancel = 1;
    model_denoise_watch(&permille, &cancel);
    EXPECT_EQ(model_denoise_run(big.get(), "scunet-real-psnr", 0, 0.0f, nullptr), -1);
    EXPECT_EQ(permille, 1000 / 6); // stopped after the first of six tiles
    EXPECT_EQ(pixels(big.get()), big_before);

    // A stop cell of another thread does not reach this one.
    model_denoise_watch(nullptr, nullptr);
    std::thread other([&] { model_denoise_watch(nullptr, &cancel); });
    other.join();
    EXPECT_EQ(model_denoise_run(img.get(), "scunet-real-psnr", 0, 0.0f, nullptr), 0);
}

// Installed as the develop's hook, the model runs with the edit's strength.
TEST_F(Denoise, RunsAsTheDevelopsHook)
{
    serve("scunet-real-psnr", "plus.onnx");
    st_denoise_set_model(model_denoise_run, nullptr);
    EDIT_PARAMS *edit = (EDIT_PARAMS *)calloc(1, sizeof(EDIT_PARAMS));
    edit_params_defaults(edit);
    snprintf(edit->denoise_model, sizeof edit->denoise_model, "%s", "scunet-real-psnr");
    edit->denoise_keep = 100.0f;
    Image img = noisy(30, 20);
    const std::vector<float> before = pixels(img.get());
    EXPECT_EQ(st_denoise_model_apply(img.get(), edit), 0);
    EXPECT_EQ(pixels(img.get()), before);
    edit->denoise_keep = 0.0f;
    EXPECT_EQ(st_denoise_model_apply(img.get(), edit), 0);
    EXPECT_NE(pixels(img.get()), before);
    st_denoise_set_model(nullptr, nullptr);
    free(edit);
}

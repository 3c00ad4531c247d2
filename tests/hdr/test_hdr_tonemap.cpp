// Tone mapping: what leaves an image alone, what compresses it, the grid
// edge cases and the percentile.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "hdr/hdr_align.h"
#include "hdr/hdr_tonemap.h"
#include "hdr_scene.h"
#include "log_capture.h"

namespace {

// Runs the tone mapper on small synthetic images and checks that a narrow range passes through
// unchanged, that a wide one is squeezed into the chosen stops with its colour kept, and that
// percentile answers as expected at its limits. The mapper works in place, so a test that needs
// the original takes a copy first and compares the two afterwards. Pixels are tightly packed float
// RGB, three values each, and brightness is judged in stops.
ImagePtr copy_of(const PIPE_IMAGE *img)
{
    ImagePtr out(pipe_image_new(img->width, img->height));
    memcpy(out->rgb, img->rgb, (size_t)img->width * img->height * 3 * sizeof(float));
    return out;
}

/* A gentle image: about two stops of range, below the default white. */
ImagePtr narrow(uint32_t w, uint32_t h)
{
    ImagePtr img(pipe_image_new(w, h));
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            // The product of the two waves lies between -1 and 1, so v stays from 0.1 to 0.4, a
            // factor of four or two stops.
            float v = 0.1f + 0.3f * (0.5f + 0.5f * sinf(x * 0.05f) * cosf(y * 0.07f));
            float *p = img->rgb + ((size_t)y * w + x) * 3;
            p[0] = v * 0.9f;
            p[1] = v;
            p[2] = v * 1.1f;
        }
    return img;
}

// Divides by a, so the first image must hold no zeros; the darkest value narrow can make is 0.09.
double max_ratio_error(const PIPE_IMAGE *a, const PIPE_IMAGE *b)
{
    double worst = 0;
    for (size_t i = 0; i < (size_t)a->width * a->height * 3; i++)
        worst = std::max(worst, fabs((double)b->rgb[i] / a->rgb[i] - 1.0));
    return worst;
}

// tone is 0 for local, 1 for global and 2 for none, as the labels of the cases say.
struct KeepCase {
    const char *what;
    uint32_t width, height;
    int tone;
    float detail;
};

TEST(HdrTonemap, NarrowRangeIsLeftAlone)
{
    const KeepCase cases[] = {
        {"local", 200, 150, 0, 1.0f},
        {"global", 200, 150, 1, 1.0f},
        {"global ignores detail", 200, 150, 1, 3.0f},
        {"three wide: one grid column", 3, 40, 0, 1.0f},
        {"one high", 50, 1, 0, 1.0f},
        {"none", 60, 40, 2, 0.0f},
    };
    for (const KeepCase &c : cases) {
        ImagePtr img = narrow(c.width, c.height);
        ImagePtr before = copy_of(img.get());
        HDR_OPTIONS o;
        hdr_options_defaults(&o);
        o.tone = c.tone;
        o.detail = c.detail;
        ASSERT_EQ(hdr_tonemap_with(img.get(), &o), 0) << c.what;
        EXPECT_LT(max_ratio_error(before.get(), img.get()), 1e-4) << c.what;
    }
}

TEST(HdrTonemap, BrightnessAndBlack)
{
    ImagePtr img = narrow(40, 30);
    ImagePtr before = copy_of(img.get());
    HDR_OPTIONS o;
    hdr_options_defaults(&o);
    o.tone = 2;
    o.brightness = 1.0f;
    ASSERT_EQ(hdr_tonemap_with(img.get(), &o), 0);
    // Brightness counts in stops, so 1.0 doubles the value. Index 7 is the green of the third
    // pixel.
    EXPECT_FLOAT_EQ(img->rgb[7], before->rgb[7] * 2.0f);

    ImagePtr black(pipe_image_new(40, 30));
    LogCapture log(7);
    ASSERT_EQ(hdr_tonemap(black.get()), 0);
    for (size_t i = 0; i < 40 * 30 * 3; i++)
        ASSERT_EQ(black->rgb[i], 0.0f);
    // Near -20 stops everywhere, not compressed, not shifted.
    EXPECT_TRUE(log.contains(
        "hdr: base from -20.00 to -20.00 stops, middle -20.00, compressed 1.00 times, shifted 0.00"))
        << log.text();
    EXPECT_EQ(hdr_tonemap(nullptr), -1);
}

// A scene with lamps far above white: the base is compressed into the
// chosen stops and its bright end lands on white; local keeps more detail.
TEST(HdrTonemap, WideRangeIsCompressed)
{
    ImagePtr scene = render_frame(320, 240, {64.0f, 0, 0, 0.0, 1e9f});
    for (int tone = 0; tone <= 1; tone++) {
        ImagePtr img = copy_of(scene.get());
        HDR_OPTIONS o;
        hdr_options_defaults(&o);
        o.tone = tone;
        o.tone_stops = 4.0f;
        ASSERT_EQ(hdr_tonemap_with(img.get(), &o), 0);
        std::vector<float> logs;
        // The floor keeps log2f away from zero; 1e-6 is about -19.9 stops.
        for (size_t i = 0; i < (size_t)320 * 240; i++)
            logs.push_back(log2f(std::max(hdr_luminance(img->rgb + i * 3), 1e-6f)));
        float lo = percentile(logs.data(), logs.size(), 0.01f), hi = percentile(logs.data(), logs.size(), 0.995f);
        EXPECT_LT(hi - lo, 4.0f + 1.5f) << tone;
        // log2(0.85) is about -0.23, so the bright end may reach 0.77 stops, or 1.7 in linear
        // light.
        EXPECT_LT(hi, log2f(0.85f) + 1.0f) << tone;
        // Colour kept: one gain per pixel.
        const float *p = img->rgb + (100 * 320 + 50) * 3, *q = scene->rgb + (100 * 320 + 50) * 3;
        EXPECT_NEAR(p[0] / p[1], q[0] / q[1], 1e-4) << tone;
    }
}

TEST(HdrTonemap, Percentile)
{
    std::vector<float> v;
    for (int i = 0; i < 1000; i++)
        v.push_back(-10.0f + i * 0.01f);
    EXPECT_NEAR(percentile(v.data(), v.size(), 0.5f), -5.0f, 0.01f);
    EXPECT_NEAR(percentile(v.data(), v.size(), 0.0f), -10.0f, 0.01f);
    EXPECT_EQ(percentile(v.data(), 0, 0.5f), -21.0f);
    EXPECT_EQ(percentile(nullptr, 3, 0.5f), -21.0f);
    // Far out of range values land in the end bins.
    const float ends[] = {-100.0f, 100.0f};
    // The expected values fit bins 33 / 4096 stops wide between -21 and 12, answered by their
    // centres, half a bin being 33 / 8192 = 0.004028. At fraction 1.0 the answer is one bin
    // further up, 12 + 0.004028.
    EXPECT_NEAR(percentile(ends, 2, 0.0f), -21.0f + 33.0f / 8192.0f, 1e-5f);
    EXPECT_NEAR(percentile(ends, 2, 0.9f), 12.0f - 33.0f / 8192.0f, 1e-5f);
    EXPECT_NEAR(percentile(ends, 2, 1.0f), 12.004028f, 1e-5f);
}

} // namespace

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "log_capture.h"
#include "pipe/st_hlrebuild.h"
#include "raw_synth.h"

namespace {

struct ImageFree {
    void operator()(PIPE_IMAGE *p) const { pipe_image_free(&p); }
};
using Image = std::unique_ptr<PIPE_IMAGE, ImageFree>;

Image filled(uint32_t w, uint32_t h, float r, float g, float b)
{
    Image im(pipe_image_new(w, h));
    for (uint64_t i = 0; i < (uint64_t)w * h; i++) {
        im->rgb[i * 3] = r;
        im->rgb[i * 3 + 1] = g;
        im->rgb[i * 3 + 2] = b;
    }
    return im;
}

} // namespace

TEST(StHlrebuild, ClipLevelsAreTheSmallestMultiplierPerChannel)
{
    RawPtr raw = raw_synth(8, 8);
    float clips[3];
    ASSERT_EQ(st_hlrebuild_clips(raw.get(), clips), 0);
    EXPECT_FLOAT_EQ(clips[0], 2.0f);
    EXPECT_FLOAT_EQ(clips[1], 1.0f);
    EXPECT_FLOAT_EQ(clips[2], 1.5f);
    free(raw->bayer); // a picture that is not a mosaic has no levels
    raw->bayer = nullptr;
    EXPECT_EQ(st_hlrebuild_clips(raw.get(), clips), -1);
    EXPECT_EQ(st_hlrebuild_clips(nullptr, clips), -1);
}

TEST(StHlrebuild, ClipModeClampsToTheSmallestLevel)
{
    const float clips[3] = {1.9f, 1.0f, 1.4f};
    Image im = filled(4, 4, 1.8f, 0.5f, 1.3f);
    im->rgb[3] = -0.5f;
    ASSERT_EQ(st_hlrebuild_apply(im.get(), clips, 1), 0);
    EXPECT_FLOAT_EQ(im->rgb[0], 1.0f);
    EXPECT_FLOAT_EQ(im->rgb[1], 0.5f);
    EXPECT_FLOAT_EQ(im->rgb[2], 1.0f);
    EXPECT_FLOAT_EQ(im->rgb[3], -0.5f);
}

TEST(StHlrebuild, OpposedLeavesUnclippedAndSmallPicturesAlone)
{
    const float clips[3] = {1.0f, 1.0f, 1.0f};
    struct Case {
        uint32_t w, h;
        float value; // the centre pixel's red
    } cases[] = {{64, 64, 0.9f}, {20, 1000, 5.0f}, {1000, 20, 5.0f}};
    for (const Case &c : cases) {
        Image im = filled(c.w, c.h, 0.3f, 0.4f, -0.1f);
        im->rgb[((uint64_t)(c.h / 2) * c.w + c.w / 2) * 3] = c.value;
        std::vector<float> before(im->rgb, im->rgb + (size_t)c.w * c.h * 3);
        ASSERT_EQ(st_hlrebuild_apply(im.get(), clips, 0), 0);
        EXPECT_EQ(std::memcmp(before.data(), im->rgb, before.size() * sizeof(float)), 0) << c.w;
    }
}

TEST(StHlrebuild, OpposedRebuildsFromTheOtherChannelsAndLearntChroma)
{
    const float clips[3] = {1.0f, 1.0f, 1.0f};
    // A clipped red square on a border where red = ((cbrt g + cbrt b)/2)^3 + 0.1.
    const float g = 0.27f, b = 0.125f;
    const float m = std::pow((std::cbrt(g) + std::cbrt(b)) / 2.0f, 3.0f);
    Image im = filled(60, 60, m + 0.1f, g, b);
    for (uint32_t y = 24; y < 36; y++)
        for (uint32_t x = 24; x < 36; x++)
            im->rgb[((uint64_t)y * 60 + x) * 3] = 1.0f;
    // Column 59 lies beyond the 20-cell grid: rebuilt, but feeds nothing.
    im->rgb[((uint64_t)5 * 60 + 59) * 3] = 1.0f;
    ASSERT_EQ(st_hlrebuild_apply(im.get(), clips, 0), 0);
    const float centre = im->rgb[((uint64_t)30 * 60 + 30) * 3];
    EXPECT_FLOAT_EQ(centre, std::max(1.0f, m + 0.1f)); // never below the clip
    // Blue and green far below their thresholds stay as they were.
    EXPECT_FLOAT_EQ(im->rgb[((uint64_t)30 * 60 + 30) * 3 + 1], g);

    // When the estimate is above the clipped value it wins.
    Image hi = filled(60, 60, 0.6f, 0.95f, 0.95f);
    const float hclips[3] = {0.5f, 2.0f, 2.0f};
    ASSERT_EQ(st_hlrebuild_apply(hi.get(), hclips, 0), 0);
    // Every red is clipped, so no border samples: chroma 0, estimate 0.95.
    EXPECT_NEAR(hi->rgb[0], 0.95f, 1e-5f);

    // A clipped red in a brighter patch: the border teaches red = the others'
    // estimate + 0.03, and the patch's estimate plus that offset beats its clip.
    Image patch = filled(60, 60, 0.48f, 0.45f, 0.45f);
    for (uint32_t y = 24; y < 36; y++)
        for (uint32_t x = 24; x < 36; x++) {
            float *p = patch->rgb + ((uint64_t)y * 60 + x) * 3;
            p[0] = 0.5f;
            p[1] = p[2] = 0.8f;
        }
    ASSERT_EQ(st_hlrebuild_apply(patch.get(), hclips, 0), 0);
    EXPECT_NEAR(patch->rgb[((uint64_t)30 * 60 + 30) * 3], 0.83f, 1e-4f);
    EXPECT_FLOAT_EQ(patch->rgb[((uint64_t)30 * 60 + 30) * 3 + 1], 0.8f);
    EXPECT_FLOAT_EQ(patch->rgb[((uint64_t)2 * 60 + 2) * 3], 0.48f);
}

TEST(StHlrebuild, UnknownModeAndMissingArgumentsFail)
{
    const float clips[3] = {1.0f, 1.0f, 1.0f};
    Image im = filled(4, 4, 0.1f, 0.1f, 0.1f);
    struct Case {
        unsigned mode;
        const char *log;
    } cases[] = {{7, "highlight reconstruction mode 7 is not known"}};
    for (const Case &c : cases) {
        LogCapture log;
        EXPECT_EQ(st_hlrebuild_apply(im.get(), clips, c.mode), -1);
        EXPECT_TRUE(log.contains(c.log)) << log.text();
    }
    EXPECT_EQ(st_hlrebuild_apply(nullptr, clips, 0), -1);
    EXPECT_EQ(st_hlrebuild_apply(im.get(), nullptr, 0), -1);
}

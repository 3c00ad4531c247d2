// Output sharpening: an edge gains contrast on both sides while flat areas,
// colour and differences under the threshold stay as they were.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "pipe/st_output_sharpen.h"

namespace {

struct ImageFree {
    void operator()(PIPE_IMAGE *p) const { pipe_image_free(&p); }
};
using Image = std::unique_ptr<PIPE_IMAGE, ImageFree>;

// Left half dark, right half light, in a warm colour (R = 2 G = 4 B).
Image edge(float dark, float light)
{
    Image image(pipe_image_new(64, 16));
    for (uint32_t y = 0; y < 16; y++)
        for (uint32_t x = 0; x < 64; x++) {
            float *p = image->rgb + ((size_t)y * 64 + x) * 3;
            const float v = x < 32 ? dark : light;
            p[0] = v;
            p[1] = v / 2;
            p[2] = v / 4;
        }
    return image;
}

float green(const PIPE_IMAGE *image, uint32_t x) { return image->rgb[((size_t)8 * 64 + x) * 3 + 1]; }

} // namespace

TEST(OutputSharpen, AnEdgeGainsContrastAndKeepsItsColour)
{
    Image image = edge(0.1f, 0.4f);
    ASSERT_EQ(st_detail_output_sharpen(image.get(), 1.0f, 1.0f, 0.004f), 0);
    EXPECT_LT(green(image.get(), 31), 0.05f - 1e-3f);
    EXPECT_GT(green(image.get(), 32), 0.2f + 1e-3f);
    EXPECT_NEAR(green(image.get(), 2), 0.05f, 1e-6f);
    EXPECT_NEAR(green(image.get(), 61), 0.2f, 1e-6f);
    const float *p = image->rgb + ((size_t)8 * 64 + 32) * 3;
    EXPECT_NEAR(p[0] / p[1], 2.0f, 1e-4f);
    EXPECT_NEAR(p[1] / p[2], 2.0f, 1e-4f);
}

TEST(OutputSharpen, NothingBelowTheThresholdOrWithoutAmount)
{
    struct Case {
        float dark, light, radius, amount, threshold;
        int code;
    } const cases[] = {
        {0.100f, 0.101f, 1.0f, 1.0f, 0.01f, 0}, // the step is under the threshold
        {0.1f, 0.4f, 1.0f, 0.0f, 0.0f, 0},      // no amount
        {0.1f, 0.4f, 0.0f, 1.0f, 0.0f, -1},     // no radius
    };
    for (const Case &c : cases) {
        Image image = edge(c.dark, c.light), original = edge(c.dark, c.light);
        EXPECT_EQ(st_detail_output_sharpen(image.get(), c.radius, c.amount, c.threshold), c.code);
        EXPECT_EQ(memcmp(image->rgb, original->rgb, sizeof(float) * 64 * 16 * 3), 0);
    }
    EXPECT_EQ(st_detail_output_sharpen(nullptr, 1.0f, 1.0f, 0.0f), -1);
}

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "pipe/pipe_image.h"
#include "pipe/st_region.h"

namespace {

std::vector<float> contrasted(float contrast, std::vector<float> px, int *rc = nullptr)
{
    PIPE_IMAGE image{(uint32_t)(px.size() / 3), 1, px.data(), {1, 1, 1}};
    const int r = st_contrast_apply(&image, contrast);
    if (rc)
        *rc = r;
    else
        EXPECT_EQ(r, 0);
    return px;
}

} // namespace

TEST(StContrast, CurveAroundMidGreyThenShoulder)
{
    // Expected values worked out by hand from the contrast curve
    // 0.18 (Y / 0.18)^(1 + 0.6 c / 100) and the shoulder above 0.6.
    struct Case {
        const char *name;
        float contrast;
        float in[3];
        float want[3];
    } cases[] = {
        {"mid-grey is the pivot", 50, {0.18f, 0.18f, 0.18f}, {0.18f, 0.18f, 0.18f}},
        {"more contrast darkens a shadow", 50, {0.05f, 0.05f, 0.05f}, {0.034047f, 0.034047f, 0.034047f}},
        {"less contrast lifts a shadow", -50, {0.05f, 0.05f, 0.05f}, {0.0734278f, 0.0734278f, 0.0734278f}},
        {"a colour keeps its ratios", 50, {0.3f, 0.2f, 0.1f}, {0.316001f, 0.210667f, 0.105334f}},
        {"a colour, less contrast", -50, {0.3f, 0.2f, 0.1f}, {0.28481f, 0.189873f, 0.0949365f}},
        // 0.679 from the curve rolls off to 0.672.
        {"the shoulder rolls off a grey", 50, {0.5f, 0.5f, 0.5f}, {0.671957f, 0.671957f, 0.671957f}},
        {"the shoulder rolls off a colour", 50, {0.8f, 0.5f, 0.2f}, {0.889234f, 0.555772f, 0.222309f}},
        // The shoulder would land below the input's brightest channel: it
        // stops there, which gives the input back.
        {"never below a bright grey", 50, {1.5f, 1.5f, 1.5f}, {1.5f, 1.5f, 1.5f}},
        {"never below a bright channel", 50, {1.2f, 0.3f, 0.1f}, {1.2f, 0.3f, 0.1f}},
        // Darkening results never reach the shoulder.
        {"less contrast on a highlight", -50, {2.0f, 2.0f, 2.0f}, {0.971187f, 0.971187f, 0.971187f}},
        {"less contrast on a bright colour", -50, {0.9f, 0.6f, 0.3f}, {0.614525f, 0.409683f, 0.204842f}},
        // Luminance at or below 1e-6 is left alone (no power of a negative).
        {"black", 50, {0, 0, 0}, {0, 0, 0}},
        {"luminance under the floor", -50, {5e-7f, 5e-7f, 5e-7f}, {5e-7f, 5e-7f, 5e-7f}},
        {"negative luminance", 50, {-0.2f, 0.02f, 0.0f}, {-0.2f, 0.02f, 0.0f}},
    };
    for (const Case &c : cases) {
        const std::vector<float> out = contrasted(c.contrast, {c.in[0], c.in[1], c.in[2]});
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(out[k], c.want[k], 2e-6f + 2e-5f * std::fabs(c.want[k])) << c.name << " channel " << k;
    }
}

TEST(StContrast, ZeroAndEveryPixelAndArguments)
{
    // 0 changes nothing, even where the shoulder would act.
    const std::vector<float> in = {0.05f, 0.5f, 3.0f, 0.9f, 0.1f, -0.1f};
    EXPECT_EQ(contrasted(0, in), in);

    // Every pixel of every row of a band.
    std::vector<float> px(4 * 3 * 3, 0.05f);
    PIPE_IMAGE image{4, 3, px.data(), {1, 1, 1}};
    ASSERT_EQ(st_contrast_apply(&image, 50), 0);
    for (size_t i = 0; i < px.size(); i++)
        ASSERT_NEAR(px[i], 0.034047f, 1e-6f) << i;

    EXPECT_EQ(st_contrast_apply(nullptr, 50), -1);
    PIPE_IMAGE empty{4, 3, nullptr, {1, 1, 1}};
    EXPECT_EQ(st_contrast_apply(&empty, 50), -1);
    EXPECT_EQ(st_contrast_apply(&empty, 0), -1);
}

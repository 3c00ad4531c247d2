// Astro stretch: the midtones function, black points, the gradient removal's
// reach and its effect on a real sky, and the automatic setting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "edit/edit_params.h"
#include "picture_fixture.h"
#include "pipe/pipe_output.h"
#include "pipe/st_stretch.h"
#include "test_needs.h"

namespace {

// Builds a picture with one value in every channel of every pixel. Samples are packed as width *
// height * 3 floats with no row padding, and the cast comes first so that the product is not taken
// in 32 bits.
Picture flat(uint32_t w, uint32_t h, float v)
{
    Picture im(pipe_image_new(w, h));
    for (size_t i = 0; i < (size_t)w * h * 3; i++)
        im->rgb[i] = v;
    return im;
}

// Takes the vector by value because nth_element reorders it, so the caller's samples keep their
// order. With an even count the upper middle value is returned: {1, 2, 3, 4} gives index 2, the
// value 3. The vector must not be empty.
double median_of(std::vector<float> v)
{
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

/* Median of the luminance-like mean of columns [x0, x1). */
double strip_median(const PIPE_IMAGE *im, uint32_t x0, uint32_t x1)
{
    std::vector<float> v;
    for (uint32_t y = 0; y < im->height; y++)
        for (uint32_t x = x0; x < x1; x++) {
            const float *p = im->rgb + ((size_t)y * im->width + x) * 3;
            v.push_back((p[0] + p[1] + p[2]) / 3);
        }
    return median_of(v);
}

} // namespace

TEST(StStretch, MidtonesTransferFunction)
{
    // The defining property: an input equal to the midtones balance lands on 0.5, whatever the
    // balance.
    for (double m : {0.01, 0.05, 0.2, 0.5, 0.8, 0.99})
        EXPECT_NEAR(st_stretch_mtf(m, m), 0.5, 1e-12) << m;
    // Inputs at or below 0 give 0, 1 stays 1, values above 1 pass through unchanged, and a balance
    // of 0.5 changes nothing.
    struct Case {
        double x, m, want;
    } cases[] = {{0.0, 0.1, 0.0}, {-0.3, 0.1, 0.0}, {1.0, 0.1, 1.0}, {1.7, 0.1, 1.7}, {0.3, 0.5, 0.3}};
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(st_stretch_mtf(c.x, c.m), c.want) << c.x << " " << c.m;
    EXPECT_LT(st_stretch_mtf(0.2, 0.7), 0.2); // m above 0.5 darkens
    EXPECT_DOUBLE_EQ(st_stretch_midtones(0), 0.5);
    EXPECT_NEAR(st_stretch_midtones(25), 0.05, 1e-12);
    EDIT_PARAMS edit;
    edit_params_defaults(&edit);
    EXPECT_EQ(st_stretch_is_identity(&edit), 1);
    EXPECT_EQ(st_stretch_is_identity(nullptr), 1);
    // A gradient setting of 0.4 still counts as nothing to do, while a black point in a single
    // channel is enough to make the stretch run.
    edit.stretch_gradient = 0.4f;
    EXPECT_EQ(st_stretch_is_identity(&edit), 1);
    edit.stretch_black[1] = 0.01f;
    EXPECT_EQ(st_stretch_is_identity(&edit), 0);
}

// Black point 0.1, no amount: values are rescaled from the black point and
// not clipped above 1; the gradient removal does not run on a 1000 x 7 strip.
TEST(StStretch, BlackPointsWithoutAmount)
{
    Picture im = flat(1000, 7, 0.0f);
    // With black 0.1 the map is (v - 0.1) / 0.9: 0.55 gives 0.5 and 1.5 gives 1.5556. 0.05 would
    // go negative and becomes 0.
    const float in[4] = {0.55f, 1.0f, 1.5f, 0.05f}, want[4] = {0.5f, 1.0f, 1.5556f, 0.0f};
    for (int i = 0; i < 4; i++)
        for (int c = 0; c < 3; c++)
            im->rgb[i * 3 + c] = in[i];
    // Only the first row is filled; the other six rows stay at 0.
    for (uint32_t x = 4; x < 1000; x++) // a ramp the gradient removal would flatten
        for (int c = 0; c < 3; c++)
            im->rgb[x * 3 + c] = 0.2f + 0.5f * x / 1000.0f;
    // The stretch works in place, so the input has to be copied before it runs.
    std::vector<float> ramp(im->rgb, im->rgb + 1000 * 7 * 3);
    EDIT_PARAMS edit;
    edit_params_defaults(&edit);
    edit.stretch_gradient = 1;
    edit.stretch_black[0] = edit.stretch_black[1] = edit.stretch_black[2] = 0.1f;
    ASSERT_EQ(st_stretch_apply(im.get(), &edit), 0);
    for (int i = 0; i < 4; i++)
        EXPECT_NEAR(im->rgb[i * 3 + 1], want[i], 1e-4f) << in[i];
    // Pixel 999 ends the first row: 0.6995 becomes 0.5995 / 0.9 = 0.6661, the black point's effect
    // alone.
    EXPECT_NEAR(im->rgb[999 * 3], (ramp[999 * 3] - 0.1f) / 0.9f, 1e-6f); // the ramp stayed
}

TEST(StStretch, NothingToDoAndWhereTheGradientRemovalStops)
{
    EDIT_PARAMS edit;
    edit_params_defaults(&edit);
    Picture im = flat(64, 64, 0.3f);
    EXPECT_EQ(st_stretch_apply(im.get(), &edit), 0);
    EXPECT_EQ(st_stretch_apply(nullptr, &edit), -1);
    EXPECT_EQ(st_stretch_apply(im.get(), nullptr), -1);
    EXPECT_EQ(st_stretch_gradient(nullptr, 1), -1);
    EXPECT_EQ(st_stretch_auto(im.get(), nullptr), -1);
    // Pairs on either side of each size limit: 48 columns and 8 rows are the smallest that get
    // flattened. Degree 0 does nothing, and a degree as high as 9 is accepted and still flattens.
    struct Case {
        uint32_t w, h;
        int degree;
        bool flattened;
    } cases[] = {
        {47, 200, 1, false}, {48, 200, 1, true}, {1000, 7, 1, false}, {1000, 8, 1, true},
        {200, 100, 0, false}, {200, 100, 2, true}, {200, 100, 3, true}, {200, 100, 9, true},
    };
    for (const Case &c : cases) {
        Picture ramp(pipe_image_new(c.w, c.h));
        // Rises from 0.1 to just under 0.3 across the width, with each channel 0.01 above the one
        // before.
        for (uint32_t y = 0; y < c.h; y++)
            for (uint32_t x = 0; x < c.w; x++)
                for (int k = 0; k < 3; k++)
                    ramp->rgb[((size_t)y * c.w + x) * 3 + k] = 0.1f + 0.2f * x / c.w + 0.01f * k;
        // A picture left alone for its size or degree also returns 0, so only the pixels tell the
        // two outcomes apart.
        ASSERT_EQ(st_stretch_gradient(ramp.get(), c.degree), 0) << c.w << "x" << c.h;
        // First and last pixel of the middle row.
        const float *left = ramp->rgb + ((size_t)(c.h / 2) * c.w) * 3, *right = left + (c.w - 1) * 3;
        if (c.flattened) {
            EXPECT_NEAR(left[0], right[0], 1e-4f) << c.w << "x" << c.h << " degree " << c.degree;
            EXPECT_NEAR(left[2] - left[0], 0.02f, 1e-4f); // the colour offset stays
            // The ramp's median is 0.1 + 0.2 / 2 = 0.2 in red, so flattening must settle there and
            // not at 0.
            EXPECT_NEAR(left[0], 0.2f, 0.01f);            // at the median level
        } else {
            // The narrowest ramp still spans 0.2 * 46 / 47 = 0.196, hence the bound of 0.19.
            EXPECT_GT(right[0] - left[0], 0.19f) << c.w << "x" << c.h << " degree " << c.degree;
        }
    }
}

// hubble_deep_field.jpg in linear light: the automatic stretch brings the
// background to 0.0508; with a ramp added, gradient 1 takes the ramp away.
TEST(StStretch, RealSkyAutoStretchAndRamp)
{
    const std::string file = skimage_file("hubble_deep_field.jpg");
    if (access(file.c_str(), R_OK) != 0)
        VREL_SKIP_UNFETCHED("python3-skimage");
    VREL_SKIP_WITHOUT_TOOL("convert");
    Picture sky = magick(file, "");
    ASSERT_TRUE(sky);
    const uint32_t w = sky->width, h = sky->height;
    const size_t n = (size_t)w * h * 3;
    // The stages under test work on linear light, so the picture's sRGB values are decoded first.
    for (size_t i = 0; i < n; i++)
        sky->rgb[i] = pipe_output_decode_srgb(sky->rgb[i]);
    // Serves twice: to show that measuring changes no bit, and as the unstretched base for the
    // ramp below.
    std::vector<float> linear(sky->rgb, sky->rgb + n);

    EDIT_PARAMS edit;
    edit_params_defaults(&edit);
    ASSERT_EQ(st_stretch_auto(sky.get(), &edit), 0);
    EXPECT_EQ(std::memcmp(linear.data(), sky->rgb, n * sizeof(float)), 0); // measured, not changed
    EXPECT_GT(edit.stretch_amount, 0.0f);
    ASSERT_EQ(st_stretch_apply(sky.get(), &edit), 0);
    std::vector<float> values(sky->rgb, sky->rgb + n);
    // One median over the samples of all three channels together.
    const double median = median_of(values);
    std::printf("hubble: amount %.2f, black %.4f %.4f %.4f, median after %.4f\n", edit.stretch_amount,
                edit.stretch_black[0], edit.stretch_black[1], edit.stretch_black[2], median);
    EXPECT_NEAR(median, 0.0508, 0.01);

    Picture ramped(pipe_image_new(w, h));
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++)
            for (int c = 0; c < 3; c++) {
                const size_t i = ((size_t)y * w + x) * 3 + c;
                // Dividing by w - 1 gives the last column the full 0.05 and the first column
                // nothing.
                ramped->rgb[i] = linear[i] + 0.05f * x / (w - 1);
            }
    // Averaged over a tenth of the width at each side, the ramp adds about 0.0025 and 0.0475, a
    // difference of 0.045, so the check before removal asks for more than 0.04.
    const uint32_t strip = w / 10;
    EXPECT_GT(strip_median(ramped.get(), w - strip, w) - strip_median(ramped.get(), 0, strip), 0.04);
    ASSERT_EQ(st_stretch_gradient(ramped.get(), 1), 0);
    EXPECT_NEAR(strip_median(ramped.get(), 0, strip), strip_median(ramped.get(), w - strip, w), 0.002);
}

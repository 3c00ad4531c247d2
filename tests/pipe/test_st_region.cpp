#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "log_capture.h"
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

// ---- adjustment regions ----

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "edit/edit_params.h"
#include "pipe/st_detail.h"

namespace {

struct RegionImageFree {
    void operator()(PIPE_IMAGE *p) const { pipe_image_free(&p); }
};
using RegionImage = std::unique_ptr<PIPE_IMAGE, RegionImageFree>;

RegionImage flat_image(uint32_t w, uint32_t h, float r, float g, float b)
{
    RegionImage im(pipe_image_new(w, h));
    for (size_t i = 0; i < (size_t)w * h; i++) {
        im->rgb[3 * i] = r;
        im->rgb[3 * i + 1] = g;
        im->rgb[3 * i + 2] = b;
    }
    return im;
}

// An edit holding one region of `kind` made by `set`.
std::unique_ptr<EDIT_PARAMS> region_edit(int kind, void (*set)(EDIT_REGION *))
{
    auto e = std::make_unique<EDIT_PARAMS>();
    edit_params_defaults(e.get());
    EDIT_REGION r;
    edit_region_defaults(&r, kind);
    set(&r);
    edit_params_add_region(e.get(), &r);
    return e;
}

// A brush with no dab, inverted: the mask is 1 everywhere.
void everywhere(EDIT_REGION *r)
{
    r->invert = 1;
}

float smooth(float s)
{
    return s * s * (3 - 2 * s);
}

} // namespace

// The published Oklab test values (XYZ, taken to linear sRGB with the
// IEC 61966-2-1 matrix) and the linear sRGB red.
TEST(StRegionOklab, PublishedValues)
{
    struct Case {
        const char *name;
        double xyz[3];
        bool is_rgb;
        double lab[3];
    } cases[] = {
        {"D65 white", {0.950, 1.000, 1.089}, false, {1.000, 0.000, 0.000}},
        {"X", {1, 0, 0}, false, {0.450, 1.236, -0.019}},
        {"Y", {0, 1, 0}, false, {0.922, -0.671, 0.263}},
        {"Z", {0, 0, 1}, false, {0.153, -1.415, -0.449}},
        {"linear sRGB red", {1, 0, 0}, true, {0.627955, 0.224863, 0.125846}},
    };
    for (const Case &c : cases) {
        const double *v = c.xyz;
        float rgb[3] = {(float)v[0], (float)v[1], (float)v[2]};
        if (!c.is_rgb) {
            rgb[0] = (float)(3.2406 * v[0] - 1.5372 * v[1] - 0.4986 * v[2]);
            rgb[1] = (float)(-0.9689 * v[0] + 1.8758 * v[1] + 0.0415 * v[2]);
            rgb[2] = (float)(0.0557 * v[0] - 0.2040 * v[1] + 1.0570 * v[2]);
        }
        float lab[3];
        st_region_oklab(rgb, lab);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(lab[k], c.lab[k], 2e-3) << c.name << " component " << k;
    }
}

TEST(StRegionMask, GeometricMasks)
{
    const uint32_t W = 40, H = 100;
    struct Case {
        const char *name;
        int kind;
        void (*set)(EDIT_REGION *);
        float (*want)(float px, float py); // pixel centre in pixels
    } cases[] = {
        {"graduated from the top to the middle", EDIT_REGION_LINEAR,
         [](EDIT_REGION *r) { r->x0 = 0.5f, r->y0 = 0, r->x1 = 0.5f, r->y1 = 0.5f; },
         [](float, float py) { return py >= 50 ? 0.0f : 1 - smooth(py / 50); }},
        {"graduated inverted swaps the halves", EDIT_REGION_LINEAR,
         [](EDIT_REGION *r) { r->x0 = 0.5f, r->y0 = 0, r->x1 = 0.5f, r->y1 = 0.5f, r->invert = 1; },
         [](float, float py) { return py >= 50 ? 1.0f : smooth(py / 50); }},
        {"graduated shorter than a pixel is nothing", EDIT_REGION_LINEAR,
         [](EDIT_REGION *r) { r->x0 = r->x1 = 0.5f, r->y0 = 0.5f, r->y1 = 0.505f; },
         [](float, float) { return 0.0f; }},
        // rx = ry = 0.5 of half the shorter side (20): a circle of radius 10.
        {"radial feather 0 has a hard edge", EDIT_REGION_RADIAL,
         [](EDIT_REGION *r) { r->x0 = 0.5f, r->y0 = 0.5f, r->rx = r->ry = 0.5f, r->feather = 0; },
         [](float px, float py) { return std::hypot(px - 20, py - 50) <= 10 ? 1.0f : 0.0f; }},
        {"radial feather 1 falls from the centre to the ellipse", EDIT_REGION_RADIAL,
         [](EDIT_REGION *r) { r->x0 = 0.5f, r->y0 = 0.5f, r->rx = r->ry = 0.5f, r->feather = 1; },
         [](float px, float py) {
             const float d = std::hypot(px - 20, py - 50) / 10;
             return d >= 1 ? 0.0f : 1 - smooth(d);
         }},
        // An ellipse twice as wide as high, turned 90 degrees: tall.
        {"radial turned", EDIT_REGION_RADIAL,
         [](EDIT_REGION *r) { r->x0 = 0.5f, r->y0 = 0.5f, r->rx = 1, r->ry = 0.5f, r->feather = 0, r->angle = 90; },
         [](float px, float py) { return std::hypot((px - 20) / 10, (py - 50) / 20) <= 1 ? 1.0f : 0.0f; }},
        // Turned a third of the way, its centre near the right edge: the
        // part left on the picture, with the soft edge all round.
        {"radial turned 30 degrees past the edge", EDIT_REGION_RADIAL,
         [](EDIT_REGION *r) {
             r->x0 = 0.9f, r->y0 = 0.4f, r->rx = 1.5f, r->ry = 0.5f, r->feather = 0.5f, r->angle = 30;
         },
         [](float px, float py) {
             const float c = std::cos(M_PI / 6), s = std::sin(M_PI / 6), qx = px - 36, qy = py - 40;
             const float d = std::hypot((c * qx + s * qy) / 30, (c * qy - s * qx) / 10);
             return d <= 0.5f ? 1.0f : d >= 1 ? 0.0f : 1 - smooth((d - 0.5f) / 0.5f);
         }},
        {"radial below half a pixel is nothing", EDIT_REGION_RADIAL,
         [](EDIT_REGION *r) { r->rx = 0.02f; },
         [](float, float) { return 0.0f; }},
        {"subject is 0 here", EDIT_REGION_SUBJECT, [](EDIT_REGION *) {}, [](float, float) { return 0.0f; }},
        {"inverted sky is 1", EDIT_REGION_SKY, [](EDIT_REGION *r) { r->invert = 1; },
         [](float, float) { return 1.0f; }},
    };
    std::vector<float> mask(W * H);
    for (const Case &c : cases) {
        EDIT_REGION r;
        edit_region_defaults(&r, c.kind);
        c.set(&r);
        ASSERT_EQ(st_region_mask(&r, W, H, 0, H, mask.data()), 0) << c.name;
        int bad = 0;
        for (uint32_t y = 0; y < H; y++)
            for (uint32_t x = 0; x < W; x++) {
                const float want = c.want(x + 0.5f, y + 0.5f), got = mask[y * W + x];
                // The hard edges are compared away from the boundary's rounding.
                if (std::fabs(got - want) > 1e-4f && bad++ < 3)
                    ADD_FAILURE() << c.name << " at " << x << "," << y << ": " << got << " want " << want;
            }
        // Made band by band (a region's box cut to each band), the same mask.
        std::vector<float> band(7 * W);
        for (uint32_t y0 = 0; y0 < H; y0 += 7) {
            const uint32_t rows = std::min(7u, H - y0);
            ASSERT_EQ(st_region_mask(&r, W, H, y0, rows, band.data()), 0);
            for (uint32_t i = 0; i < rows * W; i++)
                ASSERT_EQ(band[i], mask[y0 * W + i]) << c.name << ": band at " << y0;
        }
    }
}

TEST(StRegionMask, BrushDabsAndBands)
{
    const uint32_t W = 64, H = 64;
    struct Case {
        const char *name;
        float first, second; // strengths of two dabs at the same place
        float want;          // at the centre
    } cases[] = {
        {"add then erase gives 0", 1, -1, 0},
        {"two halves give three quarters", 0.5f, 0.5f, 0.75f},
        {"one dab", 0.8f, 0, 0.8f},
        {"erase on nothing stays 0", -1, 0, 0},
    };
    std::vector<float> mask(W * H);
    for (const Case &c : cases) {
        EDIT_REGION r;
        edit_region_defaults(&r, EDIT_REGION_BRUSH);
        r.feather = 0.5f;
        EDIT_DAB a = {0.5f, 0.5f, 0.25f, c.first}, b = {0.5f, 0.5f, 0.25f, c.second};
        edit_region_add_dab(&r, &a);
        edit_region_add_dab(&r, &b);
        ASSERT_EQ(st_region_mask(&r, W, H, 0, H, mask.data()), 0);
        EXPECT_NEAR(mask[32 * W + 32], c.want, 1e-6f) << c.name;
    }
    // A dab touches nothing past its radius (8 px), and a mask made band by
    // band (the dab's box cut to each band) equals the whole one.
    EDIT_REGION r;
    edit_region_defaults(&r, EDIT_REGION_BRUSH);
    EDIT_DAB dabs[] = {{0.3f, 0.31f, 0.25f, 1}, {0.36f, 0.4f, 0.25f, -0.5f}, {0.98f, 0.02f, 0.4f, 0.7f}};
    for (const EDIT_DAB &d : dabs)
        edit_region_add_dab(&r, &d);
    ASSERT_EQ(st_region_mask(&r, W, H, 0, H, mask.data()), 0);
    for (uint32_t y = 0; y < H; y++)
        for (uint32_t x = 0; x < W; x++) {
            bool near = false;
            for (const EDIT_DAB &d : dabs)
                near |= std::hypot(x + 0.5f - d.x * W, y + 0.5f - d.y * H) < d.radius * 32;
            if (!near) {
                ASSERT_EQ(mask[y * W + x], 0.0f) << x << "," << y;
            }
        }
    std::vector<float> band(7 * W);
    for (uint32_t y0 = 0; y0 < H; y0 += 7) {
        const uint32_t rows = std::min(7u, H - y0);
        ASSERT_EQ(st_region_mask(&r, W, H, y0, rows, band.data()), 0);
        for (uint32_t i = 0; i < rows * W; i++)
            ASSERT_EQ(band[i], mask[y0 * W + i]) << "band at " << y0;
    }
    EXPECT_EQ(st_region_mask(nullptr, W, H, 0, 1, band.data()), -1);
    EXPECT_EQ(st_region_mask(&r, W, H, 0, 1, nullptr), -1);
    EXPECT_EQ(st_region_mask(&r, W, H, 0, 0, band.data()), -1);
    EXPECT_EQ(st_region_mask(&r, 0, H, 0, 1, band.data()), -1);
    EXPECT_EQ(st_region_mask(&r, W, H, 60, 5, band.data()), -1);
}

TEST(StRegionAdjust, PixelAdjustments)
{
    struct Case {
        const char *name;
        void (*set)(EDIT_REGION *);
        float in[3];
        float want[3];
    } cases[] = {
        {"exposure 1 doubles", [](EDIT_REGION *r) { r->exposure = 1; }, {0.1f, 0.2f, 0.05f}, {0.2f, 0.4f, 0.1f}},
        // Input brightest 0.9, adjusted 1.5: 0.6 + 0.4 (1 - e^-2.25).
        {"the shoulder rolls 1.5 to 0.958", [](EDIT_REGION *r) { r->exposure = std::log2(1.5f / 0.9f); },
         {0.9f, 0.9f, 0.9f}, {0.957837f, 0.957837f, 0.957837f}},
        {"the shoulder never goes below the input", [](EDIT_REGION *r) { r->exposure = 0.2f; },
         {2.0f, 1.0f, 0.5f}, {2.0f, 1.0f, 0.5f}},
        {"saturation -100 gives grey at the luminance", [](EDIT_REGION *r) { r->saturation = -100; },
         {0.3f, 0.2f, 0.1f}, {0.21404f, 0.21404f, 0.21404f}},
        // A deep shadow (cube root below 0.15) takes the whole shadow stops.
        {"shadows lift a deep shadow a stop", [](EDIT_REGION *r) { r->shadows = 100; },
         {0.002f, 0.002f, 0.002f}, {0.004f, 0.004f, 0.004f}},
        {"highlights leave a deep shadow", [](EDIT_REGION *r) { r->highlights = -100; },
         {0.002f, 0.002f, 0.002f}, {0.002f, 0.002f, 0.002f}},
        // Cube root 0.95 and up: full highlight weight, no shadow weight.
        {"highlights darken a highlight a stop", [](EDIT_REGION *r) { r->highlights = -100; },
         {0.9f, 0.9f, 0.9f}, {0.45f, 0.45f, 0.45f}},
        {"black stays black", [](EDIT_REGION *r) { r->shadows = 100, r->contrast = 50; }, {0, 0, 0}, {0, 0, 0}},
    };
    for (const Case &c : cases) {
        EDIT_REGION r;
        edit_region_defaults(&r, EDIT_REGION_LINEAR);
        c.set(&r);
        float out[3];
        st_region_adjust_pixel(&r, c.in, out);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(out[k], c.want[k], 1e-5f + 1e-5f * c.want[k]) << c.name << " channel " << k;
    }
    // Temperature and tint tint a grey but keep its luminance.
    EDIT_REGION r;
    edit_region_defaults(&r, EDIT_REGION_LINEAR);
    r.temperature = 60;
    r.tint = -40;
    const float grey[3] = {0.2f, 0.2f, 0.2f};
    float out[3];
    st_region_adjust_pixel(&r, grey, out);
    EXPECT_GT(out[0], out[2]);
    EXPECT_NEAR(0.2126f * out[0] + 0.7152f * out[1] + 0.0722f * out[2], 0.2f, 1e-6f);
}

TEST(StRegionApply, GraduatedExposureRowByRow)
{
    const uint32_t W = 8, H = 100;
    RegionImage im = flat_image(W, H, 0.1f, 0.2f, 0.05f);
    auto e = region_edit(EDIT_REGION_LINEAR, [](EDIT_REGION *r) {
        r->x0 = 0.5f, r->y0 = 0, r->x1 = 0.5f, r->y1 = 0.5f, r->exposure = 1;
    });
    ASSERT_EQ(st_region_apply_keyed(im.get(), e.get(), "photo", 1), 0);
    for (uint32_t y = 0; y < H; y++) {
        const float m = y >= 50 ? 0.0f : 1 - smooth((y + 0.5f) / 50);
        for (uint32_t x = 0; x < W; x++) {
            const float *p = im->rgb + (y * W + x) * 3;
            ASSERT_NEAR(p[1], 0.2f * (1 + m), 1e-6f) << "row " << y;
            if (y >= 50) {
                ASSERT_EQ(p[1], 0.2f) << "row " << y;
            }
        }
    }
}

TEST(StRegionApply, LuminanceAndColourGates)
{
    // Greys whose Oklab L is the cube root of their value.
    struct Case {
        const char *name;
        void (*set)(EDIT_REGION *);
        float in[3];
        float share; // of the exposure doubling that lands
    } cases[] = {
        {"below the 0.01-wide gate", [](EDIT_REGION *r) { r->range_low = 0.5f, r->range_smooth = 0; },
         {0.48f * 0.48f * 0.48f, 0.48f * 0.48f * 0.48f, 0.48f * 0.48f * 0.48f}, 0},
        {"halfway up the gate", [](EDIT_REGION *r) { r->range_low = 0.5f, r->range_smooth = 0; },
         {0.495f * 0.495f * 0.495f, 0.495f * 0.495f * 0.495f, 0.495f * 0.495f * 0.495f}, 0.5f},
        {"inside the range", [](EDIT_REGION *r) { r->range_low = 0.5f, r->range_smooth = 0; },
         {0.216f, 0.216f, 0.216f}, 1},
        {"above the range top", [](EDIT_REGION *r) { r->range_high = 0.4f, r->range_smooth = 0; },
         {0.125f, 0.125f, 0.125f}, 0},
        {"the picked red takes a red", [](EDIT_REGION *r) {
             const float red[3] = {0.3f, 0.02f, 0.02f};
             st_region_oklab(red, r->colour_range);
             r->has_colour_range = 1, r->colour_amount = 0.2f;
         },
         {0.3f, 0.02f, 0.02f}, 1},
        {"the picked red leaves a blue", [](EDIT_REGION *r) {
             const float red[3] = {0.3f, 0.02f, 0.02f};
             st_region_oklab(red, r->colour_range);
             r->has_colour_range = 1, r->colour_amount = 0.2f;
         },
         {0.02f, 0.02f, 0.3f}, 0},
    };
    for (const Case &c : cases) {
        RegionImage im = flat_image(4, 4, c.in[0], c.in[1], c.in[2]);
        auto e = std::make_unique<EDIT_PARAMS>();
        edit_params_defaults(e.get());
        EDIT_REGION r;
        edit_region_defaults(&r, EDIT_REGION_BRUSH);
        everywhere(&r);
        r.exposure = 1;
        c.set(&r);
        edit_params_add_region(e.get(), &r);
        ASSERT_EQ(st_region_apply(im.get(), e.get(), 1), 0) << c.name;
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(im->rgb[5 * 3 + k], c.in[k] * (1 + c.share), 2e-3f * c.in[k]) << c.name << " channel " << k;
    }
}

TEST(StRegionApply, ShownMaskAndDetailCopy)
{
    // show_mask paints the overlay by 0.6 of the mask, sliders all 0.
    RegionImage im = flat_image(6, 6, 0.5f, 0.5f, 0.5f);
    auto e = region_edit(EDIT_REGION_BRUSH, [](EDIT_REGION *r) { everywhere(r), r->show_mask = 1; });
    EXPECT_EQ(st_region_is_identity(e.get()), 0);
    ASSERT_EQ(st_region_apply(im.get(), e.get(), 1), 0);
    EXPECT_NEAR(im->rgb[0], 0.5f + (0.8f - 0.5f) * 0.6f, 1e-6f);
    EXPECT_NEAR(im->rgb[1], 0.5f + (0.02f - 0.5f) * 0.6f, 1e-6f);

    // A clarity-only region over everything is the detail stage's clarity.
    // Wide enough for the clarity blur to reach beyond a pixel; more than
    // two bands of 64 rows.
    const uint32_t W = 600, H = 140;
    RegionImage a(pipe_image_new(W, H)), b(pipe_image_new(W, H));
    for (size_t i = 0; i < (size_t)W * H * 3; i++)
        a->rgb[i] = b->rgb[i] = 0.1f + 0.3f * (float)((i * 7919) % 101) / 100.0f;
    auto clarity = region_edit(EDIT_REGION_BRUSH, [](EDIT_REGION *r) { everywhere(r), r->clarity = 60; });
    ASSERT_EQ(st_region_apply(a.get(), clarity.get(), 1), 0);
    auto detail = std::make_unique<EDIT_PARAMS>();
    edit_params_defaults(detail.get());
    detail->clarity = 60;
    detail->noise_chroma = -1;
    ASSERT_EQ(st_detail_apply(b.get(), detail.get()), 0);
    float moved = 0;
    for (size_t i = 0; i < (size_t)W * H * 3; i++) {
        ASSERT_NEAR(a->rgb[i], b->rgb[i], 1e-6f) << i;
        moved = std::max(moved, std::fabs(a->rgb[i] - (0.1f + 0.3f * (float)((i * 7919) % 101) / 100.0f)));
    }
    EXPECT_GT(moved, 0.01f) << "clarity did act";

    // Identity regions and bad arguments.
    auto none = region_edit(EDIT_REGION_RADIAL, [](EDIT_REGION *) {});
    EXPECT_EQ(st_region_is_identity(none.get()), 1);
    EXPECT_EQ(st_region_is_identity(nullptr), 1);
    EXPECT_EQ(st_region_apply(nullptr, none.get(), 1), -1);
    EXPECT_EQ(st_region_apply(im.get(), nullptr, 1), -1);
}

// A picture record far too large for a region's detail copy (its few real
// pixels are never reached): the failure is logged and the call says -1.
// (A mask band is at most 1 TiB, which a system that overcommits would
// hand out and the stage then fill, so its failure is not tried here.)
TEST(StRegionApply, DetailCopyThatCannotBeAllocatedFailsTheCall)
{
    float pixels[12] = {};
    PIPE_IMAGE huge = {1u << 30, 1u << 30, pixels, {1, 1, 1}};
    auto e = region_edit(EDIT_REGION_BRUSH, [](EDIT_REGION *r) { everywhere(r), r->clarity = 60; });
    LogCapture log;
    EXPECT_EQ(st_region_apply(&huge, e.get(), 1), -1);
    EXPECT_TRUE(log.contains("adjustment regions: no memory for a 1073741824x1073741824 detail copy")) << log.text();
}

// Each detail slider of a region is the detail stage with the matching
// setting, scaled to the image's size where the develop scales it.
TEST(StRegionApply, DetailSlidersMapOntoTheDetailStage)
{
    struct Case {
        const char *name;
        void (*region)(EDIT_REGION *);
        void (*detail)(EDIT_PARAMS *); // at scale 0.5
    } cases[] = {
        {"sharpness", [](EDIT_REGION *r) { r->sharpness = 50; },
         [](EDIT_PARAMS *e) { e->sharpen_amount = 75, e->sharpen_radius = 0.5f, e->noise_chroma = -1; }},
        {"negative sharpness smooths", [](EDIT_REGION *r) { r->sharpness = -40; },
         [](EDIT_PARAMS *e) { e->smooth_amount = 40, e->smooth_radius = 3, e->noise_chroma = -1; }},
        {"noise", [](EDIT_REGION *r) { r->noise = 30; },
         [](EDIT_PARAMS *e) { e->noise_luminance = 30, e->noise_chroma = 15; }},
    };
    const uint32_t W = 300, H = 70;
    auto pattern = [](size_t i) { return 0.1f + 0.3f * (float)((i * 7919) % 101) / 100.0f; };
    for (const Case &c : cases) {
        RegionImage a(pipe_image_new(W, H)), b(pipe_image_new(W, H));
        for (size_t i = 0; i < (size_t)W * H * 3; i++)
            a->rgb[i] = b->rgb[i] = pattern(i);
        auto e = std::make_unique<EDIT_PARAMS>();
        edit_params_defaults(e.get());
        EDIT_REGION r;
        edit_region_defaults(&r, EDIT_REGION_BRUSH);
        everywhere(&r);
        c.region(&r);
        edit_params_add_region(e.get(), &r);
        ASSERT_EQ(st_region_apply(a.get(), e.get(), 0.5f), 0) << c.name;
        auto d = std::make_unique<EDIT_PARAMS>();
        edit_params_defaults(d.get());
        c.detail(d.get());
        ASSERT_EQ(st_detail_apply(b.get(), d.get()), 0) << c.name;
        float moved = 0;
        for (size_t i = 0; i < (size_t)W * H * 3; i++) {
            ASSERT_NEAR(a->rgb[i], b->rgb[i], 1e-6f) << c.name << " at " << i;
            moved = std::max(moved, std::fabs(a->rgb[i] - pattern(i)));
        }
        EXPECT_GT(moved, 1e-3f) << c.name << " did act";
    }
}

// ---- learned masks through the hook ----

namespace {

struct FakeSource {
    uint32_t w, h;
    std::vector<float> values; // empty: no mask yet
    std::atomic<int> calls{0};
    int kind = -1;
    std::string key;
};

float *fake_source(const char *key, int kind, uint32_t *w, uint32_t *h, void *user)
{
    FakeSource *f = (FakeSource *)user;
    f->calls++;
    f->kind = kind;
    f->key = key;
    if (f->values.empty())
        return nullptr;
    float *m = (float *)malloc(sizeof(float) * f->values.size());
    memcpy(m, f->values.data(), sizeof(float) * f->values.size());
    *w = f->w;
    *h = f->h;
    return m;
}

// Removes the hook when a test ends, however it ends.
struct SourceInstalled {
    SourceInstalled(ST_REGION_MASK_SOURCE s, void *user) { st_region_set_mask_source(s, user); }
    ~SourceInstalled() { st_region_set_mask_source(nullptr, nullptr); }
};

} // namespace

TEST(StRegionLearned, MaskFromTheHook)
{
    // A 4 x 2 mask: left half subject.
    FakeSource f;
    f.w = 4;
    f.h = 2;
    f.values = {1, 1, 0, 0, 1, 1, 0, 0};
    SourceInstalled installed(fake_source, &f);
    struct Case {
        const char *name;
        int kind, invert;
        float left, right; // share of the doubling
    } cases[] = {
        {"subject changes where the mask is 1", EDIT_REGION_SUBJECT, 0, 1, 0},
        {"background where it is 0", EDIT_REGION_BACKGROUND, 0, 0, 1},
        {"inverted subject", EDIT_REGION_SUBJECT, 1, 0, 1},
        {"sky asks for the sky", EDIT_REGION_SKY, 0, 1, 0},
    };
    for (const Case &c : cases) {
        RegionImage im = flat_image(4, 2, 0.1f, 0.1f, 0.1f);
        auto e = std::make_unique<EDIT_PARAMS>();
        edit_params_defaults(e.get());
        EDIT_REGION r;
        edit_region_defaults(&r, c.kind);
        r.exposure = 1;
        r.invert = c.invert;
        edit_params_add_region(e.get(), &r);
        ASSERT_EQ(st_region_apply_keyed(im.get(), e.get(), "/photos/a.cr2", 1), 0) << c.name;
        EXPECT_EQ(f.kind, c.kind) << c.name;
        EXPECT_EQ(f.key, "/photos/a.cr2");
        for (uint32_t y = 0; y < 2; y++) {
            EXPECT_NEAR(im->rgb[(y * 4 + 0) * 3], 0.1f * (1 + c.left), 1e-6f) << c.name;
            EXPECT_NEAR(im->rgb[(y * 4 + 3) * 3], 0.1f * (1 + c.right), 1e-6f) << c.name;
        }
    }

    // A mask of another size is sampled bilinearly at the pixel centres:
    // a 2 x 1 mask (0, 1) over 8 columns ramps between the two centres.
    f.w = 2;
    f.h = 1;
    f.values = {0, 1};
    RegionImage im = flat_image(8, 3, 0.1f, 0.1f, 0.1f);
    auto e = region_edit(EDIT_REGION_SUBJECT, [](EDIT_REGION *r) { r->exposure = 1; });
    ASSERT_EQ(st_region_apply_keyed(im.get(), e.get(), "k", 1), 0);
    for (uint32_t x = 0; x < 8; x++) {
        const float fx = std::clamp((x + 0.5f) * 2 / 8 - 0.5f, 0.0f, 1.0f);
        EXPECT_NEAR(im->rgb[(8 + x) * 3], 0.1f * (1 + fx), 1e-6f) << x;
    }

    // No mask yet, no key, or no hook: nothing changes and the stage succeeds.
    f.values.clear();
    const int before = f.calls;
    RegionImage same = flat_image(4, 2, 0.1f, 0.1f, 0.1f);
    EXPECT_EQ(st_region_apply_keyed(same.get(), e.get(), "k", 1), 0);
    EXPECT_EQ(f.calls, before + 1);
    EXPECT_EQ(st_region_apply(same.get(), e.get(), 1), 0);
    EXPECT_EQ(f.calls, before + 1) << "no key, no question";
    st_region_set_mask_source(nullptr, nullptr);
    EXPECT_EQ(st_region_apply_keyed(same.get(), e.get(), "k", 1), 0);
    for (size_t i = 0; i < 8 * 3; i++)
        EXPECT_EQ(same->rgb[i], 0.1f);
}

namespace {

// Two sources that each check they were handed their own user pointer.
std::atomic<int> mismatched{0};
int tag_a, tag_b;

float *source_a(const char *, int, uint32_t *w, uint32_t *h, void *user)
{
    if (user != &tag_a)
        mismatched++;
    float *m = (float *)malloc(sizeof(float));
    *m = 1;
    *w = *h = 1;
    return m;
}

float *source_b(const char *, int, uint32_t *w, uint32_t *h, void *user)
{
    if (user != &tag_b)
        mismatched++;
    float *m = (float *)malloc(sizeof(float));
    *m = 0.5f;
    *w = *h = 1;
    return m;
}

} // namespace

// Develops on several threads while the hook is swapped: each call sees one
// installed pair, never one's function with the other's user pointer.
TEST(StRegionLearned, HookSwappedWhileDevelopsRun)
{
    std::atomic<int> finished{0};
    auto e = region_edit(EDIT_REGION_SUBJECT, [](EDIT_REGION *r) { r->exposure = 1; });
    std::vector<std::thread> developers;
    for (int t = 0; t < 3; t++)
        developers.emplace_back([&] {
            RegionImage im = flat_image(16, 16, 0.1f, 0.1f, 0.1f);
            for (int i = 0; i < 500; i++)
                EXPECT_EQ(st_region_apply_keyed(im.get(), e.get(), "k", 1), 0);
            finished++;
        });
    for (int i = 0; finished < 3; i++)
        st_region_set_mask_source(i % 3 == 2 ? nullptr : i % 2 ? source_a : source_b, i % 2 ? &tag_a : &tag_b);
    for (std::thread &t : developers)
        t.join();
    st_region_set_mask_source(nullptr, nullptr);
    EXPECT_EQ(mismatched.load(), 0);
}

// Highlight rebuilding by colour propagation (mode 2): small and degenerate
// work areas, the colour it spreads, and clipped photographs with a known truth.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "pipe/st_hlrebuild.h"

namespace {

struct ImageFree {
    void operator()(PIPE_IMAGE *p) const { pipe_image_free(&p); }
};
using Image = std::unique_ptr<PIPE_IMAGE, ImageFree>;

const float kOnes[3] = {1.0f, 1.0f, 1.0f};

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

float luma601(const float *p) { return 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]; }

double hue_of(const float *p)
{
    const double mx = std::max(p[0], std::max(p[1], p[2])), mn = std::min(p[0], std::min(p[1], p[2]));
    const double c = mx - mn;
    if (c <= 0)
        return 0;
    double h = mx == p[0] ? 60 * (p[1] - p[2]) / c : mx == p[1] ? 60 * ((p[2] - p[0]) / c + 2) : 60 * ((p[0] - p[1]) / c + 4);
    return h < 0 ? h + 360 : h;
}

double hue_distance(double a, double b)
{
    double d = std::fabs(a - b);
    return d > 180 ? 360 - d : d;
}

/* Linear RGB of an sRGB-encoded PNG from the fetched sample pictures. */
std::vector<float> load_linear(const char *name, uint32_t *w, uint32_t *h)
{
    const std::string path =
        std::string(VREL_TEST_FETCH_DIR) + "/python3-skimage/usr/lib/python3/dist-packages/skimage/data/" + name;
    png_image image;
    memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> bytes(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) {
        png_image_free(&image);
        return {};
    }
    *w = image.width;
    *h = image.height;
    std::vector<float> rgb(bytes.size());
    for (size_t i = 0; i < bytes.size(); i++) {
        const double v = bytes[i] / 255.0;
        rgb[i] = (float)(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
    }
    return rgb;
}

} // namespace

// Every size from 1x1 to 24x24 with a clipped block: the coarse grid has from
// 0 to 6 cells a side, so the scans, edges and the reconstruction meet every
// short grid. The sanitizer builds run the same table.
TEST(StHlpropagate, SmallPicturesStayInsideTheirGrids)
{
    for (uint32_t h = 1; h <= 24; h++)
        for (uint32_t w = 1; w <= 24; w++) {
            Image im = filled(w, h, 0.5f, 0.4f, 0.3f);
            for (uint32_t y = h / 3; y <= h / 2; y++)
                for (uint32_t x = w / 3; x <= w / 2; x++) {
                    float *p = im->rgb + ((uint64_t)y * w + x) * 3;
                    p[0] = 1.0f;
                    p[1] = (x + y) % 2 ? 1.0f : 0.7f;
                }
            std::vector<float> before(im->rgb, im->rgb + (size_t)w * h * 3);
            ASSERT_EQ(st_hlrebuild_apply(im.get(), kOnes, 2), 0) << w << "x" << h;
            for (size_t i = 0; i < before.size(); i += 3) {
                const float *p = im->rgb + i;
                ASSERT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])) << w << "x" << h;
                if (before[i] < 0.95f) {
                    EXPECT_NEAR(p[0], before[i], 1e-6f) << w << "x" << h;
                }
            }
        }
}

TEST(StHlpropagate, NothingClippedOrNoSignalLeavesThePicture)
{
    struct Case {
        const char *name;
        float r, g, b;
        float clip;
    } cases[] = {
        {"a channel without signal", 0.9f, 0.0f, 0.3f, 1.0f},
        {"all levels above the maxima", 0.3f, 0.2f, 0.1f, 4.0f},
    };
    for (const Case &c : cases) {
        Image im = filled(40, 30, c.r, c.g, c.b);
        im->rgb[0] = c.r * 0.5f; // not flat, so nothing reaches 0.95 of every maximum ...
        const float clips[3] = {c.clip, c.clip, c.clip};
        std::vector<float> before(im->rgb, im->rgb + 40 * 30 * 3);
        ASSERT_EQ(st_hlrebuild_apply(im.get(), clips, 2), 0) << c.name;
        for (size_t i = 0; i < before.size(); i++)
            ASSERT_NEAR(im->rgb[i], before[i], 1e-6f) << c.name;
    }
}

// A clipped disc inside a bright, smooth orange field: the field's colour is
// spread over the disc; the one clipped channel of a pixel keeps at least its
// value, and nothing ends brighter than the white point.
TEST(StHlpropagate, ClippedDiscTakesTheColourAroundIt)
{
    const uint32_t w = 120, h = 100;
    Image im = filled(w, h, 0.6f, 0.3f, 0.1f);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            float *p = im->rgb + ((uint64_t)y * w + x) * 3;
            const float d = std::hypot((float)x - 60.0f, (float)y - 50.0f);
            if (d < 12.0f) {
                p[0] = p[1] = p[2] = 1.0f; // all three clipped
            } else if (d < 16.0f) {
                p[0] = 1.0f; // red clipped, green and blue in the field's ratio
                p[1] = 0.6f;
                p[2] = 0.2f;
            }
        }
    const float field[3] = {0.6f, 0.3f, 0.1f};
    ASSERT_EQ(st_hlrebuild_apply(im.get(), kOnes, 2), 0);
    const float *centre = im->rgb + ((uint64_t)50 * w + 60) * 3;
    EXPECT_NEAR(hue_of(centre), hue_of(field), 3.0) << centre[0] << " " << centre[1] << " " << centre[2];
    EXPECT_LE(luma601(centre), 0.95f * 1.0001f);
    EXPECT_NEAR(luma601(centre), 0.95f, 0.01f); // scaled to the white point
    const float *ring = im->rgb + ((uint64_t)50 * w + 74) * 3;
    EXPECT_GE(ring[0], 1.0f - 1e-6f);
    EXPECT_NEAR(ring[1], 0.6f, 1e-6f);
    EXPECT_NEAR(ring[2], 0.2f, 1e-6f);
}

// coffee.png three times brighter, clipped at 1 per channel: a clipped photograph
// whose truth is known. Unclipped pixels stay; the rebuilt hue is measured.
TEST(StHlpropagate, ClippedPhotographAgainstItsTruth)
{
    uint32_t w = 0, h = 0;
    std::vector<float> truth = load_linear("coffee.png", &w, &h);
    if (truth.empty())
        GTEST_SKIP() << "python3-skimage's coffee.png is not fetched";
    for (float &v : truth)
        v *= 3.0f;
    double hue_error[2] = {0, 0};
    size_t counted = 0;
    for (int mode : {1, 2}) {
        Image im(pipe_image_new(w, h));
        for (size_t i = 0; i < truth.size(); i++)
            im->rgb[i] = std::min(truth[i], 1.0f);
        std::vector<float> clipped(im->rgb, im->rgb + truth.size());
        ASSERT_EQ(st_hlrebuild_apply(im.get(), kOnes, (unsigned)mode), 0);
        double sum = 0;
        size_t n = 0;
        for (size_t i = 0; i < truth.size(); i += 3) {
            const float *c = clipped.data() + i, *p = im->rgb + i;
            const bool counts_clipped = c[0] >= 0.95f || c[1] >= 0.95f || c[2] >= 0.95f;
            if (mode == 2 && !counts_clipped) {
                for (int k = 0; k < 3; k++)
                    ASSERT_NEAR(p[k], c[k], 1e-6f * std::max(1.0f, c[k])) << i / 3;
                continue;
            }
            if (mode == 2) {
                ASSERT_LE(luma601(p), 0.95f * 1.0001f) << i / 3;
            }
            const float *t = truth.data() + i;
            const bool really_clipped = c[0] >= 1.0f || c[1] >= 1.0f || c[2] >= 1.0f;
            const float chroma = std::max(t[0], std::max(t[1], t[2])) - std::min(t[0], std::min(t[1], t[2]));
            if (really_clipped && chroma > 0.05f) {
                sum += hue_distance(hue_of(p), hue_of(t));
                n++;
            }
        }
        hue_error[mode - 1] = n ? sum / n : 0;
        counted = n;
    }
    ASSERT_GT(counted, 1000u);
    std::printf("coffee x3: mean hue error of %zu clipped pixels: clip %.2f deg, propagation %.2f deg\n", counted,
                hue_error[0], hue_error[1]);
    RecordProperty("hue_error_mode1", std::to_string(hue_error[0]));
    RecordProperty("hue_error_mode2", std::to_string(hue_error[1]));
}

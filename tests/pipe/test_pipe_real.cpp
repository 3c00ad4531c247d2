#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "pipe/pipe_develop.h"
#include "raw_libraw.h"

namespace fs = std::filesystem;

namespace {

struct ImageFree {
    void operator()(PIPE_IMAGE *p) const { pipe_image_free(&p); }
};
using Image = std::unique_ptr<PIPE_IMAGE, ImageFree>;

// Mean colour of a box given in fractions of the picture.
void box_mean(const PIPE_IMAGE *img, double fx0, double fy0, double fx1, double fy1, double out[3])
{
    uint32_t x0 = (uint32_t)(fx0 * img->width), x1 = (uint32_t)(fx1 * img->width);
    uint32_t y0 = (uint32_t)(fy0 * img->height), y1 = (uint32_t)(fy1 * img->height);
    out[0] = out[1] = out[2] = 0;
    for (uint32_t y = y0; y < y1; y++)
        for (uint32_t x = x0; x < x1; x++)
            for (int c = 0; c < 3; c++)
                out[c] += img->rgb[((size_t)y * img->width + x) * 3 + c];
    for (int c = 0; c < 3; c++)
        out[c] /= (double)(x1 - x0) * (y1 - y0);
}

TEST(PipeRealRaw, CanonCr2DevelopsAtBothSizes)
{
    fs::path cr2 = fs::path(VREL_TEST_FETCH_DIR) / "rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";
    if (!fs::exists(cr2))
        GTEST_SKIP() << "rawtran-doc not fetched";
    RawPtr raw = raw_decode_for_test(cr2.c_str());
    ASSERT_TRUE(raw);
    ASSERT_EQ(raw->width, 3522u);
    ASSERT_EQ(raw->height, 2348u);
    struct Case {
        int size_mode;
        uint32_t w, h;
    } cases[] = {{0, 1761, 1174}, {1, 3522, 2348}};
    for (const Case &c : cases) {
        int status = -7;
        Image img(pipe_develop_base_with(raw.get(), c.size_mode, 0, &status));
        ASSERT_TRUE(img);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(img->width, c.w);
        EXPECT_EQ(img->height, c.h);
        size_t bad = 0;
        for (size_t i = 0; i < (size_t)img->width * img->height * 3; i++)
            bad += !std::isfinite(img->rgb[i]);
        EXPECT_EQ(bad, 0u);
        // A sunlit cloud above the horizon is near neutral after the camera's balance.
        double m[3];
        box_mean(img.get(), 0.31, 0.07, 0.36, 0.10, m);
        EXPECT_GT(m[1], 0.1);
        EXPECT_NEAR(m[0] / m[1], 1.0, 0.08) << c.size_mode;
        EXPECT_NEAR(m[2] / m[1], 1.0, 0.08) << c.size_mode;
    }
}

} // namespace

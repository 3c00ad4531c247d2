// Demosaic quality against ground truth: real photographs are decoded to
// linear RGB, sampled through an RGGB filter and rebuilt by each method.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <string>

#include "demosaic_fixture.h"
#include "pipe/st_amaze.h"
#include "pipe/st_demosaic.h"
#include "pipe/st_rcd.h"
#include "test_needs.h"

namespace {

std::string photo_path(const char *name)
{
    return std::string(VREL_TEST_FETCH_DIR) + "/python3-skimage/usr/lib/python3/dist-packages/skimage/data/" + name;
}

/* Linear RGB of an sRGB-encoded PNG; empty when it cannot be read. */
std::vector<float> load_linear(const std::string &path, uint32_t *w, uint32_t *h)
{
    png_image image;
    memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    // A failed read returns an empty vector before w and h are written, so callers test the vector
    // and not the sizes.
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
    // One entry per byte value saves a power call per sample. Byte 10 is 0.0392 and takes the
    // straight part, giving about 0.0030; byte 11 is 0.0431 and takes the power part.
    float table[256];
    for (int i = 0; i < 256; i++) {
        double v = i / 255.0;
        table[i] = (float)(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
    }
    std::vector<float> rgb(bytes.size());
    for (size_t i = 0; i < bytes.size(); i++)
        rgb[i] = table[bytes[i]];
    return rgb;
}

// Peak signal-to-noise ratio in dB for a peak of 1.0, over the three channels together. A root
// mean square error of 0.01 gives a mean square of 0.0001 and so 40 dB. The truth must hold at
// least as many values as the image, and an exact match divides by zero and yields infinity.
double psnr(const PIPE_IMAGE *img, const std::vector<float> &truth)
{
    double se = 0;
    size_t n = (size_t)img->width * img->height * 3;
    for (size_t i = 0; i < n; i++)
        se += ((double)img->rgb[i] - truth[i]) * ((double)img->rgb[i] - truth[i]);
    return 10.0 * std::log10(1.0 / (se / (double)n));
}

} // namespace

TEST(DemosaicQuality, RefinedMethodsBeatBilinearOnPhotographs)
{
    typedef int (*Method)(const RAW_IMAGE *, const float *, PIPE_IMAGE *);
    const struct {
        const char *name;
        Method fn;
    } methods[] = {{"bilinear", st_demosaic_bilinear}, {"RCD", st_demosaic_rcd}, {"AMaZE", st_demosaic_amaze}};
    int tested = 0;
    for (const char *photo : {"astronaut.png", "coffee.png", "chelsea.png"}) {
        uint32_t w = 0, h = 0;
        std::vector<float> truth = load_linear(photo_path(photo), &w, &h);
        if (truth.empty())
            continue;
        tested++;
        std::vector<float> mosaic((size_t)w * h);
        for (uint32_t y = 0; y < h; y++)
            for (uint32_t x = 0; x < w; x++) {
                // Row 0 gives 0, 1, 0, 1 and row 1 gives 1, 2, 1, 2, so the sum of the two
                // parities is also the channel to sample from the truth.
                int c = (y & 1) + (x & 1); // RGGB: 0 red, 1 green, 2 blue
                mosaic[(size_t)y * w + x] = truth[((size_t)y * w + x) * 3 + c];
            }
        RawHolder r(w, h);
        double score[3];
        for (int m = 0; m < 3; m++) {
            ImageHolder one(w, h);
            {
                // A budget of 0 starts no extra threads, which makes this run the reference for
                // the threaded ones. The inner scope puts the old budget back before those begin.
                BudgetGuard guard(0);
                ASSERT_EQ(methods[m].fn(r.raw, mosaic.data(), one.img), 0);
            }
            score[m] = psnr(one.img, truth);
            // The same picture on two slices and on every thread there is.
            for (int64_t budget : {1, -1}) {
                ImageHolder many(w, h);
                BudgetGuard guard(budget);
                ASSERT_EQ(methods[m].fn(r.raw, mosaic.data(), many.img), 0);
                // Exact equality is wanted: a result that depends on where the slices meet would
                // differ here even if its score were the same.
                EXPECT_TRUE(many.pixels() == one.pixels()) << photo << " " << methods[m].name << " budget " << budget;
            }
        }
        printf("%s: bilinear %.2f dB, RCD %.2f dB, AMaZE %.2f dB\n", photo, score[0], score[1], score[2]);
        // 3 dB is about half the mean squared error of the bilinear result, since 10 to the power
        // 0.3 is 1.995.
        EXPECT_GE(score[1], score[0] + 3.0) << photo << " RCD";
        EXPECT_GE(score[2], score[0] + 3.0) << photo << " AMaZE";
    }
    // One readable photograph is enough to count as a run; the skip is for a machine that has none
    // of them.
    if (!tested)
        VREL_SKIP_UNFETCHED("python3-skimage");
}

// Defringing: which pixels count as fringes, what they become, and purple
// painted on the strong edges of a real photograph.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "picture_fixture.h"
#include "pipe/pipe_output.h"
#include "pipe/st_defringe.h"
#include "test_needs.h"

namespace {

// The caller must keep x and y inside the picture and pass three floats, since nothing is checked
// here. The row is widened to 64 bits before it is multiplied by the width.
void set(PIPE_IMAGE *im, uint32_t x, uint32_t y, const float *v)
{
    memcpy(im->rgb + ((uint64_t)y * im->width + x) * 3, v, sizeof(float) * 3);
}

// The spread between the largest and smallest channel, relative to the largest: grey gives 0, and
// a purple of 0.6, 0.1, 0.8 gives 0.7 / 0.8 = 0.875. A pixel whose largest channel is zero or
// below counts as unsaturated, which avoids the division.
float saturation(const float *p)
{
    const float mx = std::max(p[0], std::max(p[1], p[2])), mn = std::min(p[0], std::min(p[1], p[2]));
    return mx > 0 ? (mx - mn) / mx : 0;
}

} // namespace

// A 9 x 9 picture, left part `left`, right part `right` from column `split`,
// and the centre pixel; what the centre becomes.
TEST(StDefringe, CentrePixelTable)
{
    const float white[3] = {1, 1, 1}, dark[3] = {0.02f, 0.02f, 0.02f}, grey[3] = {0.5f, 0.5f, 0.5f};
    const float dim[3] = {0.1f, 0.1f, 0.1f}, purple[3] = {1.2f, 0.2f, 1.6f}, dim_purple[3] = {0.15f, 0.02f, 0.2f};
    const float dark_purple[3] = {0.06f, 0.01f, 0.08f}, orange[3] = {1.0f, 0.5f, 0.0f}, green[3] = {0.2f, 1.0f, 0.2f};
    enum Expect { SAME, NEUTRAL };
    struct Case {
        const char *name;
        const float *left, *right;
        // With a split of 5 the left colour fills columns 0 to 4, so the centre at column 4 is the
        // last left pixel and touches the right colour directly.
        uint32_t split;
        const float *centre;
        float p, g;
        Expect expect;
    } cases[] = {
        {"grey at an edge", white, dark, 5, grey, 1, 1, SAME},
        {"orange at an edge is outside both hues", white, dark, 5, orange, 1, 1, SAME},
        {"purple in a dim flat area", dim, dim, 5, dim_purple, 1, 1, SAME},
        {"purple with purple switched off", white, dark, 5, purple, 0, 1, SAME},
        {"green with green switched off", white, dark, 5, green, 1, 0, SAME},
        {"purple between clean sides takes their colour", white, dark, 5, purple, 1, 0, NEUTRAL},
        {"green between clean sides takes their colour", white, dark, 5, green, 0, 1, NEUTRAL},
        {"all fringe turns grey at its own mean", purple, dark_purple, 5, purple, 1, 0, NEUTRAL},
    };
    for (const Case &c : cases) {
        Picture im(pipe_image_new(9, 9));
        for (uint32_t y = 0; y < 9; y++)
            for (uint32_t x = 0; x < 9; x++)
                set(im.get(), x, y, x < c.split ? c.left : c.right);
        // This compares addresses, not values, so it holds just for the row of the table whose
        // left side is this very array.
        if (c.left == purple) // the fringe column runs the whole height
            for (uint32_t y = 0; y < 9; y++)
                set(im.get(), 4, y, c.centre);
        set(im.get(), 4, 4, c.centre);
        ASSERT_EQ(st_defringe_apply(im.get(), c.p, c.g, 0.0f), 0) << c.name;
        const float *out = im->rgb + (4 * 9 + 4) * 3;
        if (c.expect == SAME) {
            // A pixel that is no fringe must not be rewritten at all, so even a rounding
            // difference in the last bit fails.
            EXPECT_EQ(std::memcmp(out, c.centre, sizeof(float) * 3), 0) << c.name;
        } else {
            // The clean sides are greys, so a colour taken from them has three equal channels. The
            // brightness is not pinned down here; the picture after the loop does that for the
            // case without clean sides.
            EXPECT_NEAR(out[0], out[1], 1e-4f) << c.name;
            EXPECT_NEAR(out[2], out[1], 1e-4f) << c.name;
        }
    }
    // The mean is (1.2 + 0.2 + 1.6) / 3 = 1.0. The dark purple is the same colour times 0.05, so
    // this picture has no clean pixel to take a colour from, and the centre must fall back to its
    // own mean.
    const float mean = (purple[0] + purple[1] + purple[2]) / 3;
    Picture all(pipe_image_new(9, 9));
    for (uint32_t y = 0; y < 9; y++)
        for (uint32_t x = 0; x < 9; x++)
            set(all.get(), x, y, x < 5 ? purple : dark_purple);
    ASSERT_EQ(st_defringe_apply(all.get(), 1, 0, 0), 0);
    EXPECT_NEAR(all->rgb[(4 * 9 + 4) * 3], mean, 1e-5f);
}

TEST(StDefringe, NothingToDoAndMissingPicture)
{
    Picture im(pipe_image_new(12, 12));
    const float purple[3] = {1.2f, 0.2f, 1.6f};
    for (uint32_t y = 0; y < 12; y += 2)
        for (uint32_t x = 0; x < 12; x++)
            set(im.get(), x, y, purple);
    // One snapshot serves both calls below, so the comparison after them catches a change made by
    // either.
    std::vector<float> before(im->rgb, im->rgb + 12 * 12 * 3);
    EXPECT_EQ(st_defringe_apply(im.get(), 0, 0, 1), 0);
    // A negative strength counts as switched off, just like 0, and still reports success.
    EXPECT_EQ(st_defringe_apply(im.get(), -1, 0, 1), 0);
    EXPECT_EQ(std::memcmp(before.data(), im->rgb, before.size() * sizeof(float)), 0);
    // A missing picture is an error even though there would be nothing to change.
    EXPECT_EQ(st_defringe_apply(nullptr, 1, 1, 0), -1);
}

// Taller than a band: fringes across the band seams are treated like any other
// (a purple column the height of the picture beside a clean edge).
TEST(StDefringe, BandSeamsAreSeamless)
{
    const uint32_t w = 7, h = 600;
    Picture im(pipe_image_new(w, h));
    const float white[3] = {1, 1, 1}, dark[3] = {0.02f, 0.02f, 0.02f}, purple[3] = {1.2f, 0.2f, 1.6f};
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++)
            set(im.get(), x, y, x == 3 ? purple : (x < 3 ? white : dark));
    ASSERT_EQ(st_defringe_apply(im.get(), 1, 0, 1), 0);
    // The rows are painted identically, so a difference from row 300 can come only from where a
    // row lies in the picture, such as at a band seam.
    const float *ref = im->rgb + ((uint64_t)300 * w + 3) * 3;
    // Rows 2 to 597 are compared; the two rows at the top and the two at the bottom are left out.
    for (uint32_t y = 2; y + 2 < h; y++) {
        const float *p = im->rgb + ((uint64_t)y * w + 3) * 3;
        ASSERT_EQ(std::memcmp(p, ref, sizeof(float) * 3), 0) << y;
    }
    // Equal rows alone would also pass if nothing had been done. The paint starts at (1.6 - 0.2) /
    // 1.6 = 0.875, so this shows that the column really lost its colour.
    EXPECT_LT(saturation(ref), 0.01f);
}

// camera.png with the pixels of its strong edges painted purple: they lose
// most of their saturation, and pixels away from them stay bit for bit.
TEST(StDefringe, PurplePaintedOnRealEdges)
{
    const std::string file = skimage_file("camera.png");
    if (access(file.c_str(), R_OK) != 0)
        VREL_SKIP_UNFETCHED("python3-skimage");
    VREL_SKIP_WITHOUT_TOOL("convert");
    Picture photo = magick(file, "");
    // The edge mask comes from the same file, because the loop below reads both pictures with one
    // pixel index.
    Picture edges = magick(file, "-morphology EdgeIn Diamond -threshold 35%");
    ASSERT_TRUE(photo && edges);
    const uint32_t w = photo->width, h = photo->height;
    std::vector<uint8_t> painted((size_t)w * h);
    const float purple[3] = {0.6f, 0.1f, 0.8f};
    for (size_t i = 0; i < painted.size(); i++) {
        // Decoding comes before painting, so the purple goes in as it stands and is not decoded
        // itself.
        for (int c = 0; c < 3; c++)
            photo->rgb[i * 3 + c] = pipe_output_decode_srgb(photo->rgb[i * 3 + c]);
        // The threshold leaves the mask black or white, so one channel and a cut at one half are
        // enough.
        painted[i] = edges->rgb[i * 3] > 0.5f;
        if (painted[i])
            memcpy(photo->rgb + i * 3, purple, sizeof purple);
    }
    // Taken after decoding and painting, so the later comparison sees changes made by the defringe
    // call alone.
    std::vector<float> before(photo->rgb, photo->rgb + (size_t)w * h * 3);
    ASSERT_EQ(st_defringe_apply(photo.get(), 1.0f, 0.0f, 0.5f), 0);
    double sat = 0;
    size_t n = 0, far_changed = 0;
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            const size_t i = (size_t)y * w + x;
            if (painted[i]) {
                sat += saturation(photo->rgb + i * 3);
                n++;
                continue;
            }
            // Pixels within two rows and two columns of a painted one may change, so the search
            // covers a 5 x 5 window and stops at the first hit.
            bool near = false;
            for (int dy = -2; dy <= 2 && !near; dy++)
                for (int dx = -2; dx <= 2 && !near; dx++) {
                    // Signed 64-bit coordinates let row 0 minus 2 become -2 instead of wrapping
                    // round to a huge unsigned number.
                    const int64_t yy = (int64_t)y + dy, xx = (int64_t)x + dx;
                    // The bounds must come first: the mask is read only once both coordinates are
                    // known to be inside.
                    near = yy >= 0 && xx >= 0 && yy < h && xx < w && painted[(size_t)yy * w + (size_t)xx];
                }
            if (!near)
                far_changed += std::memcmp(photo->rgb + i * 3, before.data() + i * 3, sizeof(float) * 3) != 0;
        }
    // This guards against an almost empty mask, which would make the test meaningless, and keeps
    // the divisor below above zero.
    ASSERT_GT(n, 1000u);
    std::printf("camera.png: %zu painted pixels, mean saturation 0.875 -> %.3f\n", n, sat / n);
    // The paint has a saturation of (0.8 - 0.1) / 0.8 = 0.875, so the mean must fall below 0.4375.
    EXPECT_LT(sat / n, 0.875 * 0.5);
    EXPECT_EQ(far_changed, 0u);
}

/*
 * Checks the geometry stage both as a coordinate map and as finished pictures. The map tests fill
 * a GEOMETRY_MAP with st_geometry_map_init, which must come first, then ask it for the output size
 * or carry points through it: forward goes from a fraction of the output to a fraction of the
 * source, back goes the other way. The picture tests pass a source and an edit to
 * st_geometry_apply and compare pixels. Expected values come from fixed tables, a brute-force
 * search, index arithmetic or ImageMagick. The tests share no state: they start from neutral edits
 * and change just the fields they are about.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>

#include "demosaic_fixture.h"
#include "edit/edit_params.h"
#include "picture_fixture.h"
#include "pipe/st_geometry.h"
#include "raw/raw_open.h"
#include "test_needs.h"

namespace {

// Gives a fresh edit on each call, so a field changed for one case cannot leak into the next one.
std::unique_ptr<EDIT_PARAMS> neutral()
{
    auto e = std::make_unique<EDIT_PARAMS>();
    edit_params_defaults(e.get());
    return e;
}

// Random pixels from 0 to 1, so a pixel taken from the wrong place is very likely to show. The
// same size and seed repeat the picture within one build. The standard fixes the engine's sequence
// but not how the distribution maps it, so results are compared with this source and not with
// stored numbers.
Picture noise(uint32_t w, uint32_t h, unsigned seed = 7)
{
    Picture p(pipe_image_new(w, h));
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (uint64_t i = 0; i < (uint64_t)w * h * 3; i++)
        p->rgb[i] = u(rng);
    return p;
}

// Reads channel c of a row-major picture with three floats per pixel. There is no range check, so
// callers keep x and y inside. The cast widens the row offset before the multiplication, which
// could otherwise overflow 32 bits.
float px(const PIPE_IMAGE *img, int64_t x, int64_t y, int c)
{
    return img->rgb[((uint64_t)y * img->width + x) * 3 + c];
}

/* The largest centred axis-aligned rectangle inside a w x h frame turned by
   the angle, by searching its half width. */
void brute_inner(double w, double h, double degrees, double *bw, double *bh)
{
    // The absolute values make -10 degrees give the same rectangle as 10. Both s and c are
    // divisors below, so the angle must not be a multiple of 90 degrees.
    const double a = degrees * M_PI / 180.0, s = fabs(sin(a)), c = fabs(cos(a));
    double best = 0;
    *bw = *bh = 0;
    // For each half width the greatest half height that still fits is computed directly, so one
    // loop is enough. For 3000 x 2000 at 10 degrees, a half width of 1387.2 allows about 770.8,
    // which is the 2774.4 x 1541.6 of the table below. The step of 0.01 resolves the full width to
    // 0.02.
    for (double half = 0.0; half <= w; half += 0.01) {
        // Corners (+-half, +-b) turned back into the frame stay inside it.
        const double b = std::min((w / 2 - half * c) / s, (h / 2 - half * s) / c);
        // Both limits fall as the half width grows, so once no height is left no wider rectangle
        // can fit either.
        if (b <= 0)
            break;
        if (half * b > best) {
            best = half * b;
            *bw = 2 * half;
            *bh = 2 * b;
        }
    }
}

} // namespace

// Compares the inner rectangle with worked values for both ways it can be limited, and checks that
// the output size is that rectangle rounded to whole pixels.
TEST(StGeometry, InnerRectangle)
{
    // When two corners touch, the short side S alone sets the result: S / (2 sin a) by S / (2 cos
    // a). For 4000 x 1000 at 20 degrees that is 1000 / 0.684 = 1461.9 by 1000 / 1.879 = 532.1.
    struct Case {
        float w, h, degrees, want_w, want_h;
    } cases[] = {
        {3000, 2000, 10, 2774.4f, 1541.6f},  // four corners touch
        {3000, 2000, -10, 2774.4f, 1541.6f},
        {4000, 1000, 20, 1461.9f, 532.1f},   // two corners touch
        {1000, 4000, 20, 532.1f, 1461.9f},   // the same frame standing
        {3000, 3000, 45, 2121.3f, 2121.3f},  // a square at 45 degrees: |s - c| ~ 0
    };
    for (const Case &c : cases) {
        auto e = neutral();
        e->straighten = c.degrees;
        GEOMETRY_MAP m;
        st_geometry_map_init(&m, e.get(), 1, (int)c.w, (int)c.h);
        EXPECT_NEAR(m.inner_width, c.want_w, 0.1f) << c.w << "x" << c.h << " at " << c.degrees;
        EXPECT_NEAR(m.inner_height, c.want_h, 0.1f) << c.w << "x" << c.h << " at " << c.degrees;
        // A straighten is handled by shrinking the output to the inner rectangle, so the zoom must
        // be exactly 1, not just near it.
        EXPECT_EQ(m.zoom, 1.0f);
        int ow, oh;
        st_geometry_map_size(&m, &ow, &oh);
        // Adding 0.5 before the cast rounds to nearest for positive sizes: 2774.4 becomes 2774 and
        // 1541.6 becomes 1542.
        EXPECT_EQ(ow, (int)(m.inner_width + 0.5f));
        EXPECT_EQ(oh, (int)(m.inner_height + 0.5f));
    }
}

TEST(StGeometry, InnerRectangleIsTheLargestAndContinuous)
{
    // Frames and angles in both cases; the brute force is the oracle of both.
    struct Case {
        double w, h, degrees;
    } cases[] = {{4000, 1000, 20}, {4000, 1000, 35}, {1000, 3000, 12}, {3000, 2000, 30},
                 {3000, 2000, 10}, {1200, 1000, 40}, {2000, 600, 5},  {600, 2000, 44}};
    for (const Case &c : cases) {
        auto e = neutral();
        e->straighten = (float)c.degrees;
        GEOMETRY_MAP m;
        st_geometry_map_init(&m, e.get(), 1, (int)c.w, (int)c.h);
        double bw, bh;
        brute_inner(c.w, c.h, c.degrees, &bw, &bh);
        // Half a pixel is far wider than the step of the search, so a failure here points to the
        // rectangle and not to the oracle's resolution.
        EXPECT_NEAR(m.inner_width, bw, 0.5) << c.w << "x" << c.h << " at " << c.degrees;
        EXPECT_NEAR(m.inner_height, bh, 0.5) << c.w << "x" << c.h << " at " << c.degrees;
    }
    // Across the switch between the two cases the sides do not jump: 3000 x
    // 2000 switches where sin(2a) = 2/3, near 20.9 degrees.
    GEOMETRY_MAP m;
    float last_w = 0, last_h = 0;
    // Just past the switch the width is 2000 / (2 sin a), which falls by about 1.3 pixels per 0.01
    // degree. The limit of 2 leaves room for that slope but not for a jump. A larger step would
    // need a larger limit.
    for (float d = 19.0f; d <= 23.0f; d += 0.01f) {
        auto e = neutral();
        e->straighten = d;
        st_geometry_map_init(&m, e.get(), 1, 3000, 2000);
        // The first angle has no predecessor to compare with; zero marks that.
        if (last_w > 0) {
            EXPECT_NEAR(m.inner_width, last_w, 2.0f) << d;
            EXPECT_NEAR(m.inner_height, last_h, 2.0f) << d;
        }
        last_w = m.inner_width;
        last_h = m.inner_height;
    }
}

// Sends a grid of output points to the source and back, once per kind of edit and once with many
// combined, where a wrong order of the inverse steps would show.
TEST(StGeometry, MapBackUndoesMapForward)
{
    struct Case {
        const char *what;
        // The lambdas capture nothing, so they convert to plain function pointers and the table
        // needs no other storage.
        void (*set)(EDIT_PARAMS *);
        int orientation;
    } cases[] = {
        {"straighten", [](EDIT_PARAMS *e) { e->straighten = 7.5f; }, 1},
        {"perspective vertical", [](EDIT_PARAMS *e) { e->perspective_vertical = 100; }, 1},
        {"perspective both", [](EDIT_PARAMS *e) { e->perspective_vertical = -60; e->perspective_horizontal = 45; }, 1},
        {"lens barrel", [](EDIT_PARAMS *e) { e->lens.distortion[0] = 1.02f; e->lens.distortion[2] = -0.02f; }, 1},
        {"lens slider and fringes", [](EDIT_PARAMS *e) { e->distortion = -30; e->ca_red = 50; }, 1},
        {"mirror and turn", [](EDIT_PARAMS *e) { e->flip_horizontal = 1; e->rotation = 1; }, 1},
        {"flip and stored orientation", [](EDIT_PARAMS *e) { e->flip_vertical = 1; }, 6},
        {"straighten and a stored mirrored turn", [](EDIT_PARAMS *e) { e->straighten = 4; }, RAW_FLIP_MIRRORED | 6},
        {"everything", [](EDIT_PARAMS *e) {
             e->straighten = -3; e->perspective_vertical = 40; e->perspective_horizontal = -20;
             e->distortion = 25; e->flip_horizontal = 1; e->rotation = 3; e->crop = {0.1f, 0.2f, 0.7f, 0.6f}; }, 5},
        {"crop only", [](EDIT_PARAMS *e) { e->crop = {0.25f, 0.25f, 0.5f, 0.5f}; }, 3},
    };
    for (const Case &c : cases) {
        auto e = neutral();
        c.set(e.get());
        GEOMETRY_MAP m;
        st_geometry_map_init(&m, e.get(), c.orientation, 3000, 2000);
        // The samples run from 0.05 to 0.95, 49 points per case. They keep off the borders, where
        // rounding could put the returned point just outside the frame and turn the result false.
        for (float y = 0.05f; y < 1.0f; y += 0.15f)
            for (float x = 0.05f; x < 1.0f; x += 0.15f) {
                // The start values of -9 lie outside the frame, so a call that leaves its outputs
                // unwritten fails the comparisons.
                float sx, sy, bx = -9, by = -9;
                st_geometry_map_forward(&m, x, y, &sx, &sy);
                EXPECT_TRUE(st_geometry_map_back(&m, sx, sy, &bx, &by)) << c.what << " " << x << "," << y;
                EXPECT_NEAR(bx, x, 1e-4f) << c.what << " " << x << "," << y;
                EXPECT_NEAR(by, y, 1e-4f) << c.what << " " << x << "," << y;
            }
    }
}

// Checks the zoom that keeps the output filled from inside the source: its lower limit, its value
// for known distortions, and that a plain straighten leaves it alone.
TEST(StGeometry, PerspectiveAndFitZoom)
{
    auto e = neutral();
    e->perspective_vertical = 100;
    GEOMETRY_MAP m;
    st_geometry_map_init(&m, e.get(), 1, 3000, 2000);
    EXPECT_EQ(m.perspective_on, 1);
    EXPECT_GT(m.zoom, 0.5f);
    EXPECT_LT(m.zoom, 4.0f);
    // At the fit zoom every corner of the frame lands inside the source.
    for (float y : {0.0f, 1.0f})
        for (float x : {0.0f, 1.0f}) {
            float sx, sy;
            st_geometry_map_forward(&m, x, y, &sx, &sy);
            // The fractions are scaled to source pixels here. A corner may lie up to half a pixel
            // beyond the frame, and 1e-3 more is allowed for float rounding.
            EXPECT_GE(sx * 3000, -0.5f - 1e-3f);
            EXPECT_LE(sx * 3000, 3000.5f + 1e-3f);
            EXPECT_GE(sy * 2000, -0.5f - 1e-3f);
            EXPECT_LE(sy * 2000, 2000.5f + 1e-3f);
        }
    // A lens scale below 1 samples nearer the centre: the zoom falls until
    // the frame's edge meets the source's, and stops at 0.5.
    auto p = neutral();
    p->lens.distortion[0] = 0.9f;
    st_geometry_map_init(&m, p.get(), 1, 300, 200);
    EXPECT_NEAR(m.zoom, 0.9f, 0.01f);
    // Filling the frame at this scale would take a zoom near 0.4, below the limit, so the result
    // must be exactly 0.5.
    p->lens.distortion[0] = 0.4f;
    st_geometry_map_init(&m, p.get(), 1, 300, 200);
    EXPECT_EQ(m.zoom, 0.5f);
    // A strong negative slider would fold the picture past the radius where
    // the magnified radius stops growing; the zoom stays on the rising side
    // (the top edge's midpoint meets the source near radius 1.1: zoom 0.909).
    auto f = neutral();
    f->distortion = -30;
    st_geometry_map_init(&m, f.get(), 1, 3000, 2000);
    EXPECT_NEAR(m.zoom, 0.909f, 0.002f);
    // A straighten alone never searches.
    auto s = neutral();
    s->straighten = 30;
    st_geometry_map_init(&m, s.get(), 1, 300, 200);
    EXPECT_EQ(m.zoom, 1.0f);
    EXPECT_EQ(m.perspective_on, 0);
}

// Fixes what the map does outside the crop and with null arguments.
TEST(StGeometry, OutsideTheCropMapsBackFalse)
{
    auto e = neutral();
    e->crop = {0.25f, 0.25f, 0.5f, 0.5f};
    GEOMETRY_MAP m;
    st_geometry_map_init(&m, e.get(), 1, 3000, 2000);
    float x = -9, y = -9;
    // The return value only says whether the point is inside; the coordinates are still written.
    // With the crop starting at 0.25 and 0.5 wide, x = 0.1 gives (0.1 - 0.25) / 0.5 = -0.3, and y
    // = 0.5 gives 0.5.
    EXPECT_FALSE(st_geometry_map_back(&m, 0.1f, 0.5f, &x, &y));
    EXPECT_NEAR(x, -0.3f, 1e-6f);
    EXPECT_NEAR(y, 0.5f, 1e-6f);
    // Either output may be null when only the inside test is wanted.
    EXPECT_TRUE(st_geometry_map_back(&m, 0.5f, 0.5f, nullptr, nullptr));
    EXPECT_FALSE(st_geometry_map_back(nullptr, 0.5f, 0.5f, &x, &y));
    // A null map must leave the caller's value as it was, so -1 has to survive. With a real map
    // the width is 3000 * 0.5 = 1500.
    int w = -1;
    st_geometry_map_size(nullptr, &w, nullptr);
    EXPECT_EQ(w, -1);
    st_geometry_map_size(&m, &w, nullptr);
    EXPECT_EQ(w, 1500);
    st_geometry_map_init(nullptr, e.get(), 1, 10, 10); // no crash
}

// The answer depends on the combined effect of stored orientation and edit, not on whether single
// fields are set. Stored code 6 is one quarter turn, so three more quarter turns complete the
// circle and count as identity.
TEST(StGeometry, IsIdentity)
{
    struct Case {
        const char *what;
        void (*set)(EDIT_PARAMS *);
        int orientation, want;
    } cases[] = {
        {"neutral", [](EDIT_PARAMS *) {}, 1, 1},
        {"stored turn", [](EDIT_PARAMS *) {}, 6, 0},
        {"stored 6 and rotation 3", [](EDIT_PARAMS *e) { e->rotation = 3; }, 6, 1},
        {"rotation 2 and stored 3", [](EDIT_PARAMS *e) { e->rotation = 2; }, 3, 1},
        {"whole-frame crop", [](EDIT_PARAMS *e) { e->crop = {0, 0, 1, 1}; }, 1, 1},
        {"crop without a height", [](EDIT_PARAMS *e) { e->crop = {0.2f, 0.2f, 0.5f, 0}; }, 1, 1},
        {"crop", [](EDIT_PARAMS *e) { e->crop = {0, 0, 1, 0.9f}; }, 1, 0},
        {"mirror", [](EDIT_PARAMS *e) { e->flip_horizontal = 1; }, 1, 0},
        {"flip", [](EDIT_PARAMS *e) { e->flip_vertical = 1; }, 1, 0},
        {"straighten", [](EDIT_PARAMS *e) { e->straighten = 0.1f; }, 1, 0},
        {"perspective", [](EDIT_PARAMS *e) { e->perspective_horizontal = -1; }, 1, 0},
        {"fringes", [](EDIT_PARAMS *e) { e->ca_blue = 3; }, 1, 0},
        {"vignetting alone", [](EDIT_PARAMS *e) { e->vignetting = 30; }, 1, 1},
        // The decoder's own mirrored codes turn nothing, as they always have.
        {"decoder's code 7", [](EDIT_PARAMS *) {}, 7, 1},
        {"decoder's code 2", [](EDIT_PARAMS *) {}, 2, 1},
        {"stored mirror", [](EDIT_PARAMS *) {}, RAW_FLIP_MIRRORED, 0},
        {"stored mirror, mirrored back", [](EDIT_PARAMS *e) { e->flip_horizontal = 1; }, RAW_FLIP_MIRRORED, 1},
        {"stored transpose, turned and mirrored back", [](EDIT_PARAMS *e) { e->rotation = 1; e->flip_horizontal = 1; },
         RAW_FLIP_MIRRORED | 5, 1},
    };
    for (const Case &c : cases) {
        auto e = neutral();
        c.set(e.get());
        EXPECT_EQ(st_geometry_is_identity(e.get(), c.orientation), c.want) << c.what;
    }
    // Without an edit the answer is identity even though the stored orientation on its own would
    // turn the picture.
    EXPECT_EQ(st_geometry_is_identity(nullptr, 6), 1);
}

TEST(StGeometry, TurnsFlipsAndCropsMoveWholePixels)
{
    // Every combination of turns and mirrors lands each pixel exactly where
    // index arithmetic says; the crop takes whole pixels.
    Picture src = noise(7, 5);
    for (int turns = 0; turns < 4; turns++)
        for (int flips = 0; flips < 4; flips++) {
            auto e = neutral();
            e->rotation = turns;
            // Bit 0 of flips is the horizontal mirror and bit 1 the vertical one, so 0 to 3 cover
            // all four combinations.
            e->flip_horizontal = flips & 1;
            e->flip_vertical = flips >> 1;
            Picture out(st_geometry_apply(src.get(), e.get(), 1));
            ASSERT_TRUE(out);
            const uint32_t ow = turns % 2 ? 5 : 7, oh = turns % 2 ? 7 : 5;
            ASSERT_EQ(out->width, ow);
            ASSERT_EQ(out->height, oh);
            for (int64_t y = 0; y < oh; y++)
                for (int64_t x = 0; x < ow; x++) {
                    // The lookup runs from output to source, so it undoes the steps in reverse:
                    // first the mirrors, which act on the turned picture and use its size, then
                    // the turn. The constants 6 and 4 are the last column and row of the 7 x 5
                    // source. With one turn and no mirror, output pixel (4, 0) reads source pixel
                    // (0, 0), a clockwise turn.
                    int64_t tx = e->flip_horizontal ? ow - 1 - x : x, ty = e->flip_vertical ? oh - 1 - y : y;
                    int64_t sx = tx, sy = ty;
                    if (turns == 1) {
                        sx = ty;
                        sy = 4 - tx;
                    } else if (turns == 2) {
                        sx = 6 - tx;
                        sy = 4 - ty;
                    } else if (turns == 3) {
                        sx = 6 - ty;
                        sy = tx;
                    }
                    for (int c = 0; c < 3; c++)
                        ASSERT_NEAR(px(out.get(), x, y, c), px(src.get(), sx, sy, c), 1e-6f)
                            << turns << " turns, flips " << flips << " at " << x << "," << y;
                }
        }
    Picture big = noise(3000, 2000, 3);
    auto e = neutral();
    e->crop = {0.25f, 0.25f, 0.5f, 0.5f};
    Picture out(st_geometry_apply(big.get(), e.get(), 1));
    ASSERT_TRUE(out);
    ASSERT_EQ(out->width, 1500u);
    ASSERT_EQ(out->height, 1000u);
    // The crop starts at 0.25 * 3000 = 750 and 0.25 * 2000 = 500. Exact equality shows that no
    // interpolation touches the values. The strides keep the check short.
    for (int64_t y = 0; y < 1000; y += 7)
        for (int64_t x = 0; x < 1500; x += 3)
            ASSERT_EQ(px(out.get(), x, y, 1), px(big.get(), x + 750, y + 500, 1)) << x << "," << y;
    // The source's top-left pixel lands at the top right after one turn.
    auto t = neutral();
    t->rotation = 1;
    GEOMETRY_MAP m;
    st_geometry_map_init(&m, t.get(), 1, 6000, 4000);
    int w, h;
    st_geometry_map_size(&m, &w, &h);
    EXPECT_EQ(w, 4000);
    EXPECT_EQ(h, 6000);
}

// A chart whose red grows to the right, green downwards and blue away from
// the centre, through the distortion at the slider's ends and a profile that
// would fold: along every ray from the centre each keeps growing, so no part
// of the picture is mirrored or shown twice, and the centre stays the
// original's centre.
TEST(StGeometry, DistortionNeverFoldsThePictureOver)
{
    // The sides are in the ratio 3 to 2, which the walk to the corner below depends on.
    const uint32_t W = 300, H = 200;
    Picture chart(pipe_image_new(W, H));
    for (uint32_t y = 0; y < H; y++)
        for (uint32_t x = 0; x < W; x++) {
            float *p = chart->rgb + ((uint64_t)y * W + x) * 3;
            const float u = (x + 0.5f) / W, v = (y + 0.5f) / H;
            // The vertical distance is scaled by H / W so that both axes count in picture widths.
            // Blue then grows evenly in all directions and reaches about 0.6 in the corners.
            p[0] = u, p[1] = v, p[2] = std::hypot(u - 0.5f, (v - 0.5f) * H / W);
        }
    struct Case {
        const char *what;
        float slider;
        float profile_k2;
        bool magnified;
    };
    const Case cases[] = {
        {"slider -100", -100, 0, true},
        {"slider -75", -75, 0, true},
        {"slider +100", 100, 0, false},
        {"a profile folding inside the frame", 0, -0.5f, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto e = neutral();
        e->distortion = c.slider;
        if (c.profile_k2 != 0)
            e->lens.distortion[0] = 1, e->lens.distortion[2] = c.profile_k2;
        Picture out(st_geometry_apply(chart.get(), e.get(), 1));
        ASSERT_TRUE(out);
        ASSERT_EQ(out->width, W);
        const int64_t cx = W / 2, cy = H / 2;
        // With even sides the centre lies between pixels. Pixel (150, 100) holds 150.5 / 300 =
        // 0.502 and 100.5 / 200 = 0.503, within the tolerance of 0.01.
        EXPECT_NEAR(px(out.get(), cx, cy, 0), 0.5f, 0.01f) << "the centre stays";
        EXPECT_NEAR(px(out.get(), cx, cy, 1), 0.5f, 0.01f) << "the centre stays";
        // Equal neighbours pass, as repeated edge pixels would give, and the tolerance absorbs
        // interpolation rounding. Only a real step backwards fails.
        const float tol = 1e-5f;
        for (int64_t x = cx + 1; x < W; x++) {
            ASSERT_GE(px(out.get(), x, cy, 0) + tol, px(out.get(), x - 1, cy, 0)) << "rightwards at " << x;
            // Steps outwards to the left: at x = 151 it compares column 148 with column 149, which
            // is nearer the centre, so red must not rise.
            ASSERT_LE(px(out.get(), W - 1 - x, cy, 0), px(out.get(), W - x, cy, 0) + tol) << "leftwards at " << x;
        }
        for (int64_t y = cy + 1; y < H; y++) {
            ASSERT_GE(px(out.get(), cx, y, 1) + tol, px(out.get(), cx, y - 1, 1)) << "downwards at " << y;
            ASSERT_LE(px(out.get(), cx, H - 1 - y, 1), px(out.get(), cx, H - y, 1) + tol) << "upwards at " << y;
        }
        for (int64_t k = 1; k < H / 2; k++) {
            // Follows the diagonal with 3 columns for 2 rows. Integer division makes the column
            // steps 1 or 2 pixels, and the last k, 99, reaches (298, 199), still inside the
            // picture.
            const int64_t x = cx + k * 3 / 2, y = cy + k, xb = cx + (k - 1) * 3 / 2, yb = cy + k - 1;
            ASSERT_GE(px(out.get(), x, y, 2) + tol, px(out.get(), xb, yb, 2)) << "to the corner at " << k;
        }
        // Barrel corrections magnify: the corner shows less than the whole.
        if (c.magnified)
            EXPECT_LT(px(out.get(), W - 1, H - 1, 2), 0.55f);
    }
}

// Covers the identity edit, null arguments and an edit so strong that samples fall outside the
// source.
TEST(StGeometry, ApplyEdgesAndArguments)
{
    Picture src = noise(40, 30);
    // A mark other than the pixels, to see that the picture's white balance record is carried to
    // the output.
    src->wb_applied[0] = 2;
    auto e = neutral();
    // Called with the identity anyway: a same-size copy.
    Picture same(st_geometry_apply(src.get(), e.get(), 1));
    ASSERT_TRUE(same);
    // Compares bytes, so even a rounding difference from needless resampling would fail.
    EXPECT_EQ(memcmp(same->rgb, src->rgb, 40 * 30 * 3 * sizeof(float)), 0);
    EXPECT_EQ(same->wb_applied[0], 2.0f);
    EXPECT_EQ(st_geometry_apply(nullptr, e.get(), 1), nullptr);
    EXPECT_EQ(st_geometry_apply(src.get(), nullptr, 1), nullptr);
    // A keystone too strong for any zoom repeats the edges: finite values
    // within the source's range everywhere.
    e->perspective_vertical = 200;
    e->perspective_horizontal = -200;
    e->distortion = 100;
    Picture wild(st_geometry_apply(src.get(), e.get(), 1));
    ASSERT_TRUE(wild);
    // One condition covers both demands: a NaN makes each comparison false, and an interpolation
    // that overshoots its neighbours would leave the range of 0 to 1.
    for (uint64_t i = 0; i < (uint64_t)wild->width * wild->height * 3; i++)
        ASSERT_TRUE(wild->rgb[i] >= 0.0f && wild->rgb[i] <= 1.0f) << i;
}

// Runs the same edit under two thread budgets and wants identical bits, so no pixel may depend on
// how the work is divided.
TEST(StGeometry, ThreadCountDoesNotChangeTheResult)
{
    Picture src = noise(301, 203);
    auto e = neutral();
    // Straighten, perspective, lens distortion and a colour fringe correction act together, so the
    // output comes from interpolated positions and not from plain copies.
    e->straighten = 2;
    e->perspective_vertical = 30;
    e->lens.distortion[0] = 1.01f;
    e->lens.distortion[2] = -0.01f;
    e->lens.tca[0] = 1.0005f;
    Picture one, many;
    {
        // Each guard lives in its own block, so the first is gone before the second is made and
        // the two budgets never overlap.
        BudgetGuard guard(0);
        one.reset(st_geometry_apply(src.get(), e.get(), 1));
    }
    {
        BudgetGuard guard(7);
        many.reset(st_geometry_apply(src.get(), e.get(), 1));
    }
    ASSERT_TRUE(one && many);
    ASSERT_EQ(one->width, many->width);
    EXPECT_EQ(memcmp(one->rgb, many->rgb, pipe_image_bytes(one->width, one->height)), 0);
}

// ImageMagick as the oracle of crops, turns and mirrors.
TEST(StGeometry, CropsAndTurnsMatchImageMagick)
{
    // The comparison needs both the sample picture and the convert tool; if either is absent the
    // test is skipped, not failed.
    const std::string file = skimage_file("astronaut.png");
    if (!std::ifstream(file).good())
        VREL_SKIP_UNFETCHED("python3-skimage");
    VREL_SKIP_WITHOUT_TOOL("convert");
    Picture src = magick(file, "");
    ASSERT_TRUE(src);
    const float W = (float)src->width, H = (float)src->height;
    struct Case {
        const char *options;
        void (*set)(EDIT_PARAMS *, float, float);
    } cases[] = {
        {"-crop 200x100+50+60 +repage", [](EDIT_PARAMS *e, float w, float h) { e->crop = {50 / w, 60 / h, 200 / w, 100 / h}; }},
        {"-rotate 90", [](EDIT_PARAMS *e, float, float) { e->rotation = 1; }},
        {"-rotate 270", [](EDIT_PARAMS *e, float, float) { e->rotation = 3; }},
        {"-flop", [](EDIT_PARAMS *e, float, float) { e->flip_horizontal = 1; }},
        {"-flip", [](EDIT_PARAMS *e, float, float) { e->flip_vertical = 1; }},
        {"-rotate 90 -flop -crop 128x256+64+32 +repage", [](EDIT_PARAMS *e, float w, float h) {
             // The crop is measured in the picture after the turn, whose width is the source's
             // height. The horizontal values 64 and 128 are therefore divided by h, and the
             // vertical values 32 and 256 by w.
             e->rotation = 1; e->flip_horizontal = 1; e->crop = {64 / h, 32 / w, 128 / h, 256 / w}; }},
    };
    for (const auto &c : cases) {
        Picture want = magick(file, c.options);
        ASSERT_TRUE(want) << c.options;
        auto e = neutral();
        c.set(e.get(), W, H);
        Picture got(st_geometry_apply(src.get(), e.get(), 1));
        ASSERT_TRUE(got);
        ASSERT_EQ(got->width, want->width) << c.options;
        ASSERT_EQ(got->height, want->height) << c.options;
        // Keeps the largest difference over all channels, so a single misplaced pixel cannot hide
        // in an average.
        float worst = 0;
        for (uint64_t i = 0; i < (uint64_t)got->width * got->height * 3; i++)
            worst = std::max(worst, std::fabs(got->rgb[i] - want->rgb[i]));
        EXPECT_LT(worst, 1e-6f) << c.options;
    }
}

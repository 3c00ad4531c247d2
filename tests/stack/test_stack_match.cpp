// Pyramid matching and transforms. The real-picture cases move moon.png by
// known sub-pixel shifts and turns with ImageMagick.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "shell_out.h"
#include "stack/stack_fit.h"
#include "stack/stack_match.h"
#include "stack_test_util.h"
#include "test_needs.h"

using namespace stack_test;

namespace {

struct PyrFree {
    void operator()(STACK_PYRAMID *p) const { stack_pyramid_free(&p); }
};
using Pyramid = std::unique_ptr<STACK_PYRAMID, PyrFree>;

// Smooth random texture: sums of a few waves, so every shift is unique.
Plane texture(unsigned w, unsigned h, double ox = 0, double oy = 0)
{
    return plane_of(w, h, [&](unsigned x, unsigned y) {
        double X = x + ox, Y = y + oy;
        return 0.5 + 0.2 * sin(X * 0.21 + Y * 0.07) + 0.15 * cos(X * 0.05 - Y * 0.17) + 0.1 * sin(X * Y * 0.002);
    });
}

// moon.png moved by ImageMagick's SRT distortion: content at (x, y) goes to
// (x + dx, y + dy) after turning `degrees` about the centre.
Plane moved_moon(const Scratch &dir, const std::string &moon, double dx, double dy, double degrees)
{
    std::string out = dir / "moved.png";
    char args[160];
    snprintf(args, sizeof args, "256,256 1 %.4f %.4f,%.4f", degrees, 256 + dx, 256 + dy);
    int status = -1;
    shell_output("convert '" + moon + "' -virtual-pixel edge -filter Lanczos -distort SRT '" + args +
                     "' -depth 16 '" + out + "'",
                 &status);
    EXPECT_EQ(status, 0);
    return luma_of_file(out);
}

} // namespace

TEST(StackMatch, PyramidStopsBelowSixteen)
{
    Plane p = texture(100, 40);
    Pyramid pyr{stack_pyramid_new(p.get(), 8)};
    ASSERT_TRUE(pyr);
    ASSERT_EQ(pyr->levels, 3);
    const unsigned want[3][2] = {{100, 40}, {50, 20}, {25, 10}};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(pyr->level[i]->width, want[i][0]);
        EXPECT_EQ(pyr->level[i]->height, want[i][1]);
    }
    EXPECT_EQ(memcmp(pyr->level[0]->v, p->v, 100 * 40 * sizeof(float)), 0);
    EXPECT_EQ(stack_pyramid_new(p.get(), 0), nullptr);
    EXPECT_EQ(stack_pyramid_new(p.get(), 9), nullptr);
    EXPECT_EQ(stack_pyramid_new(nullptr, 3), nullptr);
    stack_pyramid_free(nullptr);
}

TEST(StackMatch, FindsIntegerShiftsThroughThePyramid)
{
    Plane a = texture(300, 200), b = texture(300, 200, -23, 17); // content moves by (23, -17)
    Pyramid pa{stack_pyramid_new(a.get(), 6)}, pb{stack_pyramid_new(b.get(), 6)};
    STACK_RECT rect = {80, 60, 128, 96};
    float out[3];
    ASSERT_EQ(stack_match(pa.get(), pb.get(), &rect, 40, out, 0, 0), 0);
    EXPECT_NEAR(out[0], 23.0f, 0.05f);
    EXPECT_NEAR(out[1], -17.0f, 0.05f);
    EXPECT_GT(out[2], 0.999f);
    // The sub-pixel offset never leaves half a pixel of the whole shift.
    EXPECT_LE(fabs(out[0] - 23.0f), 0.5f);
}

TEST(StackMatch, RadiusOneSearchesAroundTheRoundedGuess)
{
    // True shift (4, -4): reachable from a centre of (3, -3) only, which is
    // the guess (2.5, -2.5) rounded away from zero.
    Plane a = texture(80, 80), b = texture(80, 80, -4, 4);
    Pyramid pa{stack_pyramid_new(a.get(), 4)}, pb{stack_pyramid_new(b.get(), 4)};
    STACK_RECT rect = {20, 20, 32, 32};
    float out[3];
    ASSERT_EQ(stack_match(pa.get(), pb.get(), &rect, 1, out, 2.5f, -2.5f), 0);
    EXPECT_NEAR(out[0], 4.0f, 0.01f);
    EXPECT_NEAR(out[1], -4.0f, 0.01f);
}

TEST(StackMatch, FlatWindowsAndEdges)
{
    // A flat reference window scores 0 for every shift.
    Plane flat = plane_of(64, 64, [](unsigned x, unsigned) { return x < 40 ? 0.3 : 0.3 + x * 0.01; });
    Plane other = texture(64, 64);
    Pyramid pf{stack_pyramid_new(flat.get(), 3)}, po{stack_pyramid_new(other.get(), 3)};
    STACK_RECT rect = {4, 4, 24, 24};
    float out[3] = {9, 9, 9};
    ASSERT_EQ(stack_match(pf.get(), po.get(), &rect, 3, out, 0, 0), 0);
    EXPECT_EQ(out[2], 0.0f);

    // Shifts past the frame's edge compare with its edge pixels repeated:
    // the reference repeats its column 4 at its left, which the frame shows
    // only when its own edge column is repeated beyond x = 0.
    Plane b = texture(60, 60);
    Plane a = plane_of(60, 60, [&](unsigned x, unsigned y) { return b->v[y * 60 + (x < 4 ? 0 : x - 4)]; });
    Pyramid pa{stack_pyramid_new(a.get(), 1)}, pb{stack_pyramid_new(b.get(), 1)};
    STACK_RECT left = {0, 10, 20, 20};
    ASSERT_EQ(stack_match(pa.get(), pb.get(), &left, 6, out, 0, 0), 0);
    EXPECT_NEAR(out[0], -4.0f, 0.05f);
    EXPECT_NEAR(out[1], 0.0f, 0.05f);
    EXPECT_GT(out[2], 0.99999f);
}

TEST(StackMatch, RefusedArgumentsWriteNothing)
{
    Plane a = texture(64, 64), b = texture(64, 48);
    Pyramid pa{stack_pyramid_new(a.get(), 3)}, pb{stack_pyramid_new(b.get(), 3)};
    struct Case {
        const char *what;
        STACK_RECT rect;
        unsigned radius;
        const STACK_PYRAMID *frame;
    } cases[] = {
        {"window 7 wide", {0, 0, 7, 20}, 4, pa.get()},
        {"window 7 high", {0, 0, 20, 7}, 4, pa.get()},
        {"radius 0", {0, 0, 20, 20}, 0, pa.get()},
        {"past the right", {50, 0, 20, 20}, 4, pa.get()},
        {"past the bottom", {0, 50, 20, 20}, 4, pa.get()},
        {"x at the width", {64, 0, 8, 8}, 4, pa.get()},
        {"different sizes", {0, 0, 20, 20}, 4, pb.get()},
        {"no frame", {0, 0, 20, 20}, 4, nullptr},
    };
    for (const Case &c : cases) {
        float out[3] = {7, 7, 7};
        EXPECT_EQ(stack_match(pa.get(), c.frame, &c.rect, c.radius, out, 0, 0), -1) << c.what;
        EXPECT_EQ(out[0], 7.0f) << c.what;
    }
}

TEST(StackMatch, TransformAlgebra)
{
    STACK_XFORM x = {1.1, 0.2, -0.3, 0.9, 5, -7}, y = {0.8, -0.1, 0.25, 1.2, -2, 3}, sep, a = x, b = y;
    stack_xform_compose(&x, &y, &sep);
    stack_xform_compose(&a, &y, &a);
    stack_xform_compose(&x, &b, &b);
    EXPECT_EQ(memcmp(&a, &sep, sizeof sep), 0);
    EXPECT_EQ(memcmp(&b, &sep, sizeof sep), 0);
    double fx, fy, gx, gy;
    stack_xform_apply(&y, 3, 4, &gx, &gy);
    stack_xform_apply(&x, gx, gy, &gx, &gy);
    stack_xform_apply(&sep, 3, 4, &fx, &fy);
    EXPECT_NEAR(fx, gx, 1e-12);
    EXPECT_NEAR(fy, gy, 1e-12);

    STACK_XFORM inv, both;
    ASSERT_EQ(stack_xform_invert(&x, &inv), 0);
    stack_xform_compose(&inv, &x, &both);
    EXPECT_NEAR(both.a, 1, 1e-12);
    EXPECT_NEAR(both.b, 0, 1e-12);
    EXPECT_NEAR(both.tx, 0, 1e-12);
    EXPECT_NEAR(both.ty, 0, 1e-12);
    STACK_XFORM singular = {1e-7, 0, 0, 1e-6, 1, 1}, keep = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(stack_xform_invert(&singular, &keep), -1);
    EXPECT_EQ(keep.a, 9.0);
}

TEST(StackMatch, RecoversShiftsAndTurnsOfTheMoon)
{
    std::string moon = skimage_picture("moon.png");
    if (moon.empty())
        VREL_SKIP_UNFETCHED("python3-skimage");
    VREL_SKIP_WITHOUT_TOOL("convert");
    Scratch dir;
    Plane ref = moved_moon(dir, moon, 0, 0, 0);
    Plane shifted = moved_moon(dir, moon, 10.3, -4.6, 0);
    ASSERT_TRUE(ref && shifted);
    Pyramid pr{stack_pyramid_new(ref.get(), 8)}, ps{stack_pyramid_new(shifted.get(), 8)};
    STACK_RECT rect = {128, 128, 256, 256};
    float out[3];
    ASSERT_EQ(stack_match(pr.get(), ps.get(), &rect, 32, out, 0, 0), 0);
    // The three-point parabola pulls sub-pixel shifts towards the whole
    // pixel: on this picture by about 0.12 px (10.18, -4.70).
    EXPECT_NEAR(out[0], 10.3f, 0.15f);
    EXPECT_NEAR(out[1], -4.6f, 0.15f);
    EXPECT_GT(out[2], 0.9f);

    // A turn of 1.5 degrees: nine windows matched, then the robust
    // similarity over their centres gives the angle and the shift back.
    Plane turned = moved_moon(dir, moon, 3.2, 1.7, 1.5);
    ASSERT_TRUE(turned);
    Pyramid pt{stack_pyramid_new(turned.get(), 8)};
    std::vector<STACK_POINT> src, dst;
    for (unsigned j = 0; j < 3; j++)
        for (unsigned i = 0; i < 3; i++) {
            STACK_RECT r = {40 + i * 150, 40 + j * 150, 128, 128};
            ASSERT_EQ(stack_match(pr.get(), pt.get(), &r, 24, out, 0, 0), 0);
            if (out[2] < 0.5f)
                continue;
            double cx = r.x + (r.w - 1) / 2.0, cy = r.y + (r.h - 1) / 2.0;
            src.push_back({cx, cy});
            dst.push_back({cx + out[0], cy + out[1]});
        }
    ASSERT_GE(src.size(), 6u);
    STACK_XFORM x;
    ASSERT_GE(stack_fit_similarity_robust(src.data(), dst.data(), nullptr, src.size(), &x, nullptr, 1.5), 6);
    EXPECT_NEAR(atan2(x.c, x.a) * 180.0 / M_PI, 1.5, 0.1);
    double fx, fy;
    stack_xform_apply(&x, 256, 256, &fx, &fy);
    EXPECT_NEAR(fx, 256 + 3.2, 0.3);
    EXPECT_NEAR(fy, 256 + 1.7, 0.3);
}

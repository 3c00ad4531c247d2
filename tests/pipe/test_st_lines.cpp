#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "edit/edit_params.h"
#include "log_capture.h"
#include "picture_fixture.h"
#include "pipe/st_geometry.h"
#include "pipe/st_lines.h"
#include "pipe/st_upright.h"
#include "test_needs.h"

namespace {

std::unique_ptr<EDIT_PARAMS> neutral()
{
    auto e = std::make_unique<EDIT_PARAMS>();
    edit_params_defaults(e.get());
    return e;
}

Picture filled(uint32_t w, uint32_t h, float v)
{
    Picture p(pipe_image_new(w, h));
    for (uint64_t i = 0; i < (uint64_t)w * h * 3; i++)
        p->rgb[i] = v;
    return p;
}

void paint(PIPE_IMAGE *p, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, float v)
{
    for (uint32_t y = y0; y < y1; y++)
        for (uint32_t x = x0; x < x1; x++)
            for (int c = 0; c < 3; c++)
                p->rgb[((uint64_t)y * p->width + x) * 3 + c] = v;
}

/* Degrees a line is off plumb (vertical) or level after the edit's geometry. */
double tilt_after(const EDIT_PARAMS *e, int w, int h, const LINE_SEGMENT &l, bool vertical)
{
    GEOMETRY_MAP m;
    st_geometry_map_init(&m, e, 1, w, h);
    float x0, y0, x1, y1;
    st_geometry_map_back(&m, l.x0, l.y0, &x0, &y0);
    st_geometry_map_back(&m, l.x1, l.y1, &x1, &y1);
    const double dx = (x1 - x0) * m.inner_width, dy = (y1 - y0) * m.inner_height;
    const double a = std::atan2(vertical ? std::fabs(dx) : std::fabs(dy), vertical ? std::fabs(dy) : std::fabs(dx));
    return a * 180.0 / M_PI;
}

double tilt_degrees(const LINE_SEGMENT &l, int w, int h)
{
    return std::atan2((l.y1 - l.y0) * h, (l.x1 - l.x0) * w) * 180.0 / M_PI;
}

} // namespace

TEST(StLines, RefusalsAndEmptyPictures)
{
    LINE_SEGMENT lines[8];
    Picture small = filled(7, 100, 0.5f);
    EXPECT_EQ(st_geometry_detect_lines(small.get(), lines, 8), -1);
    Picture tiny = filled(8, 8, 0.5f);
    EXPECT_EQ(st_geometry_detect_lines(tiny.get(), lines, 8), 0); // analysed, uniform
    EXPECT_EQ(st_geometry_detect_lines(tiny.get(), lines, 0), -1);
    EXPECT_EQ(st_geometry_detect_lines(tiny.get(), nullptr, 8), -1);
    EXPECT_EQ(st_geometry_detect_lines(nullptr, lines, 8), -1);
    Picture uniform = filled(300, 200, 0.3f);
    EXPECT_EQ(st_geometry_detect_lines(uniform.get(), lines, 8), 0);
    // A step below the threshold is no edge either.
    paint(uniform.get(), 150, 0, 300, 200, 0.3f * 1.01f);
    EXPECT_EQ(st_geometry_detect_lines(uniform.get(), lines, 8), 0);
}

TEST(StLines, EdgesOfABarAndWhereTheyAre)
{
    // A dark vertical bar on a light ground: its two edges turn opposite
    // ways and come out as two segments, x0 close to x1, at fractions of the
    // full image (the 3000-wide picture is analysed at factor 3).
    Picture p = filled(3000, 1200, 0.8f);
    paint(p.get(), 1500, 100, 1560, 1100, 0.05f);
    LINE_SEGMENT lines[16];
    const int n = st_geometry_detect_lines(p.get(), lines, 16);
    ASSERT_GE(n, 2);
    for (int i = 0; i < 2; i++) {
        EXPECT_NEAR(lines[i].x0, lines[i].x1, 0.002f) << i;
        EXPECT_NEAR(std::fabs(lines[i].y1 - lines[i].y0), 1000.0f / 1200, 0.03f) << i;
        EXPECT_EQ(lines[i].vertical, 0);
    }
    const float a = std::min(lines[0].x0, lines[1].x0), b = std::max(lines[0].x0, lines[1].x0);
    EXPECT_NEAR(a, 0.5f, 0.002f);
    EXPECT_NEAR(b, 1560.0f / 3000, 0.002f);
    // Room for one: only the longest.
    Picture q = filled(400, 300, 0.8f);
    paint(q.get(), 100, 20, 140, 280, 0.05f);   // edges 260 long
    paint(q.get(), 250, 100, 280, 200, 0.05f);  // edges 100 long
    const int all = st_geometry_detect_lines(q.get(), lines, 16);
    ASSERT_GE(all, 4);
    for (int i = 1; i < all; i++) {
        const double li = std::hypot((lines[i].x1 - lines[i].x0) * 400, (lines[i].y1 - lines[i].y0) * 300);
        const double lp = std::hypot((lines[i - 1].x1 - lines[i - 1].x0) * 400, (lines[i - 1].y1 - lines[i - 1].y0) * 300);
        EXPECT_LE(li, lp + 1e-3) << i;
    }
    LINE_SEGMENT one[1];
    ASSERT_EQ(st_geometry_detect_lines(q.get(), one, 1), 1);
    EXPECT_NEAR(std::fabs(one[0].y1 - one[0].y0) * 300, 260, 5);
}

TEST(StUpright, GuidesRefusalsLeaveTheEditAlone)
{
    auto e = neutral();
    e->straighten = 1.25f;
    e->crop = {0.1f, 0.1f, 0.5f, 0.5f};
    auto before = std::make_unique<EDIT_PARAMS>(*e);
    LINE_SEGMENT shortest[1] = {{0.5f, 0.5f, 0.5f, 0.5f + 1.5f / 2000, 1}};
    LINE_SEGMENT ok[5];
    for (auto &g : ok)
        g = {0.3f, 0.1f, 0.31f, 0.9f, 1};
    EXPECT_EQ(st_geometry_fit_guides(e.get(), 1, 3000, 2000, shortest, 1), -1.0f);
    EXPECT_EQ(st_geometry_fit_guides(e.get(), 1, 3000, 2000, ok, 0), -1.0f);
    EXPECT_EQ(st_geometry_fit_guides(e.get(), 1, 3000, 2000, ok, 5), -1.0f);
    EXPECT_EQ(st_geometry_fit_guides(e.get(), 1, 0, 2000, ok, 1), -1.0f);
    EXPECT_EQ(st_geometry_fit_guides(e.get(), 1, 3000, 2000, nullptr, 1), -1.0f);
    EXPECT_EQ(st_geometry_fit_guides(nullptr, 1, 3000, 2000, ok, 1), -1.0f);
    EXPECT_EQ(st_geometry_auto_upright(e.get(), 1, 3000, 2000, ok, 0), -1);
    EXPECT_EQ(st_geometry_auto_upright(e.get(), 1, 3000, 0, ok, 2), -1);
    // Lines all far from both directions: nothing to fit.
    LINE_SEGMENT diagonal[2] = {{0.1f, 0.1f, 0.4f, 0.5f, 0}, {0.5f, 0.1f, 0.8f, 0.5f, 0}};
    EXPECT_EQ(st_geometry_auto_upright(e.get(), 1, 3000, 2000, diagonal, 2), -1);
    EXPECT_EQ(memcmp(e.get(), before.get(), sizeof(EDIT_PARAMS)), 0);
}

TEST(StUpright, GuidesFitWhatTheyMay)
{
    const int w = 3000, h = 2000;
    // One vertical guide 2 degrees off: straighten alone turns it plumb.
    const double t = 2.0 * M_PI / 180.0;
    LINE_SEGMENT one[1] = {{0.5f, 0.2f, (float)(0.5 + 1200 * std::tan(t) / w), 0.8f, 1}};
    auto e = neutral();
    e->crop = {0.2f, 0.2f, 0.6f, 0.6f}; // kept: the fit clears it only on its copy
    const float left = st_geometry_fit_guides(e.get(), 1, w, h, one, 1);
    EXPECT_GE(left, 0.0f);
    EXPECT_LT(left, 0.05f);
    EXPECT_NEAR(std::fabs(e->straighten), 2.0f, 0.1f);
    EXPECT_EQ(e->perspective_vertical, 0.0f);
    EXPECT_EQ(e->crop.w, 0.6f);
    EXPECT_LT(tilt_after(e.get(), w, h, one[0], true), 0.05);

    // Two verticals converging upward: the vertical keystone is freed and
    // both end plumb; the horizontal keystone is left as it was.
    LINE_SEGMENT two[2] = {{0.25f, 0.9f, 0.30f, 0.1f, 1}, {0.75f, 0.9f, 0.70f, 0.1f, 1}};
    auto k = neutral();
    k->perspective_horizontal = 12;
    const float rest = st_geometry_fit_guides(k.get(), 1, w, h, two, 2);
    EXPECT_GE(rest, 0.0f);
    EXPECT_LT(rest, 0.2f);
    EXPECT_NE(k->perspective_vertical, 0.0f);
    EXPECT_EQ(k->perspective_horizontal, 12.0f);
    for (const auto &l : two)
        EXPECT_LT(tilt_after(k.get(), w, h, l, true), 0.2);

    // Only horizontal lines (a seascape): straighten alone, perspective kept.
    LINE_SEGMENT sea[3] = {{0.1f, 0.50f, 0.9f, 0.53f, 0}, {0.2f, 0.70f, 0.8f, 0.72f, 0}, {0.3f, 0.2f, 0.7f, 0.215f, 0}};
    auto s = neutral();
    s->perspective_vertical = 5;
    const int used = st_geometry_auto_upright(s.get(), 1, w, h, sea, 3);
    EXPECT_GE(used, 1);
    EXPECT_NE(s->straighten, 0.0f);
    EXPECT_EQ(s->perspective_vertical, 5.0f);
}

TEST(StUpright, HeldWithinTheRanges)
{
    // A guide 60 degrees off cannot be turned level within 45 degrees.
    LINE_SEGMENT steep[1] = {{0.2f, 0.2f, 0.4f, 0.2f + 0.2f * 1.5f * (float)std::tan(M_PI / 3), 0}};
    auto e = neutral();
    const float left = st_geometry_fit_guides(e.get(), 1, 3000, 2000, steep, 1);
    EXPECT_GT(left, 10.0f);
    EXPECT_LE(std::fabs(e->straighten), 45.0f);
}

// ImageMagick tilts and keystones skimage's pictures; detection and upright
// must undo what it did. The brick wall is itself shot at an angle and
// tilted, so the fit of the untouched picture is the reference the turn
// moves.
TEST(StUpright, UndoesImageMagicksTilt)
{
    const std::string file = skimage_file("brick.png");
    if (!std::ifstream(file).good())
        VREL_SKIP_UNFETCHED("python3-skimage");
    VREL_SKIP_WITHOUT_TOOL("convert");
    auto upright = [&](int degrees, EDIT_PARAMS *e) {
        Picture p = magick(file, "-virtual-pixel edge -distort SRT " + std::to_string(degrees));
        ASSERT_TRUE(p);
        LINE_SEGMENT lines[256];
        const int n = st_geometry_detect_lines(p.get(), lines, 256);
        ASSERT_GE(n, 2);
        edit_params_defaults(e);
        EXPECT_GE(st_geometry_auto_upright(e, 1, (int)p->width, (int)p->height, lines, n), 2) << degrees;
    };
    auto reference = neutral(), turned = neutral();
    upright(0, reference.get());
    ASSERT_FALSE(HasFatalFailure());
    // ImageMagick turns clockwise; the straighten that undoes it grows.
    for (int degrees : {4, -4}) {
        upright(degrees, turned.get());
        EXPECT_NEAR(turned->straighten - reference->straighten, degrees, 0.3f) << degrees;
        EXPECT_NEAR(turned->perspective_vertical, reference->perspective_vertical, 2.0f) << degrees;
    }
}

TEST(StUpright, UndoesImageMagicksKeystone)
{
    const std::string file = skimage_file("chessboard_RGB.png");
    if (!std::ifstream(file).good())
        VREL_SKIP_UNFETCHED("python3-skimage");
    VREL_SKIP_WITHOUT_TOOL("convert");
    // The top pulled in by 20 pixels a side: verticals converge upward.
    Picture p = magick(file, "-virtual-pixel white -distort Perspective '0,0 20,0  199,0 179,0  0,199 0,199  199,199 199,199'");
    ASSERT_TRUE(p);
    LINE_SEGMENT lines[256];
    const int n = st_geometry_detect_lines(p.get(), lines, 256);
    ASSERT_GE(n, 2);
    auto e = neutral();
    const int w = (int)p->width, h = (int)p->height;
    const int used = st_geometry_auto_upright(e.get(), 1, w, h, lines, n);
    EXPECT_GE(used, 2);
    EXPECT_NE(e->perspective_vertical, 0.0f);
    int verticals = 0;
    for (int i = 0; i < n; i++) {
        const double before = std::fabs(90.0 - std::fabs(tilt_degrees(lines[i], w, h)));
        if (before > 10.0)
            continue; // horizontals and diagonals
        verticals++;
        EXPECT_LT(tilt_after(e.get(), w, h, lines[i], true), 0.5) << i << " was " << before;
    }
    EXPECT_GE(verticals, 2);
}

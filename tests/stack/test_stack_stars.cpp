// Star detection against fields with an exact truth, and registration of
// star lists through shifts, turns, a meridian flip and a bent field.
#include <gtest/gtest.h>

#include <math.h>

#include <memory>
#include <vector>

#include "stack/stack_stars.h"

#include "stack_sky.h"
#include "test_needs.h"

namespace {

using namespace sky_test;

const unsigned W = 256, H = 192;
// The first four numbers are the 2 x 2 matrix and the last two the shift, as the half-turn truth
// {-1, 0, 0, -1, tx, ty} further down also shows.
const STACK_XFORM IDENTITY = {1, 0, 0, 1, 0, 0};

// Frees the detected stars when it goes out of scope. The base is zeroed on construction, so a
// list that was never filled, or whose search failed, can still be released.
struct List : STACK_STAR_LIST {
    List() : STACK_STAR_LIST{} {}
    ~List() { stack_stars_free(this); }
};

// The threshold k comes before max here, the reverse of stack_stars_find. The plane is gone when
// this returns while the list lives on, so the stars must not depend on it. With max at 0 stars
// are still returned.
int find(const std::vector<float> &v, unsigned w, unsigned h, List &out, float k = 5, size_t max = 0)
{
    auto p = plane_from(v, w, h);
    return stack_stars_find(p.get(), max, &out, k);
}

TEST(StackStars, PositionsWithinATenthOfAPixelAbovePeakSnr20)
{
    const auto stars = field(30, W, H, 7);
    const double sigma = 1.5, noise = 5;
    List list;
    // There is no turn, only a shift by a fraction of a pixel, so every star is expected at
    // exactly x + 0.37, y - 0.21. Whole-pixel maxima would miss the 0.1 tolerance.
    ASSERT_EQ(find(render(stars, W, H, turned(0, 0.37, -0.21, W, H), sigma, 100, noise, 1), W, H, list), 0);
    EXPECT_NEAR(list.background, 100, 1);
    EXPECT_NEAR(list.noise, noise, 0.6);
    // A Gaussian is 2.3548 sigma wide at half its height, so sigma 1.5 gives about 3.53 pixels.
    EXPECT_NEAR(list.fwhm, 2.3548 * sigma, 1.0);
    size_t checked = 0;
    for (auto &s : stars) {
        // Peak signal over the noise of one pixel.
        const double snr = s.flux / (2 * M_PI * sigma * sigma) / noise;
        // The peak of a Gaussian is its flux over 2 pi sigma squared, here 14.14. With noise 5 a
        // star needs a flux above about 1414 to be held to the tolerance.
        if (snr <= 20)
            continue;
        const STACK_STAR *best = nullptr;
        // The detections are in flux order, not in the order of the truth, so each true star looks
        // for its nearest detection after the shift is taken off.
        for (size_t i = 0; i < list.count; i++)
            if (!best || hypot(list.star[i].x - s.x - 0.37, list.star[i].y - s.y + 0.21) <
                             hypot(best->x - s.x - 0.37, best->y - s.y + 0.21))
                best = &list.star[i];
        ASSERT_TRUE(best);
        EXPECT_NEAR(best->x, s.x + 0.37, 0.1) << "star at " << s.x << "," << s.y << " snr " << snr;
        EXPECT_NEAR(best->y, s.y - 0.21, 0.1) << "star at " << s.x << "," << s.y << " snr " << snr;
        EXPECT_GT(best->roundness, 0.5f);
        checked++;
    }
    // Without a minimum the test would pass with every star skipped as too faint.
    EXPECT_GE(checked, 12u);
    // The list must run from bright to faint, with equal neighbours allowed. Starting at 1 keeps
    // the index i - 1 valid, also for an empty list.
    for (size_t i = 1; i < list.count; i++)
        EXPECT_GE(list.star[i - 1].flux, list.star[i].flux);
}

// One scene per case, with the stars it must give.
struct Shape {
    const char *name;
    // A plain function pointer is enough because the lambdas capture nothing; W and H are
    // namespace constants.
    void (*draw)(std::vector<float> &v);
    size_t stars;
    double x, y; // the first star's place when stars > 0
    // Applies to x only. The y position is held to 0.3 in every case, since no scene is lopsided
    // vertically.
    double within;
};

const Shape shapes[] = {
    // Two maxima 4.5 px apart, inside the brighter one's half-maximum disc.
    {"close pair keeps the brighter",
     [](std::vector<float> &v) {
         // If the two blend, the weighted mean is (6000 x 100 + 5000 x 104.5) / 11000 = 102.05,
         // which is why this case allows 2.2 in x.
         add_star(v, W, H, 100, 80, 6000, 2.0);
         add_star(v, W, H, 104.5, 80, 5000, 2.0);
     },
     1, 100, 80, 2.2}, // the blend's centroid, nearer the brighter
    {"saturated blob reaching ring 15",
     [](std::vector<float> &v) {
         for (int y = 60; y < 110; y++)
             for (int x = 100; x < 150; x++)
                 if (hypot(x - 125, y - 85) < 17)
                     v[(size_t)y * W + x] = 5000;
     },
     0, 0, 0, 0},
    {"streak",
     [](std::vector<float> &v) {
         // Eighty small stars a quarter of a pixel apart make a trail 20 pixels long, with sigma
         // only 1 across it: bright enough to detect, but far from round.
         for (double t = 0; t < 20; t += 0.25)
             add_star(v, W, H, 100 + t, 80, 400, 1.0);
     },
     0, 0, 0, 0},
    {"plateau of equal maxima",
     [](std::vector<float> &v) {
         // Nine equal pixels leave no single maximum. Ties must be settled so that the plateau is
         // reported once, at its centre (100, 80), and not several times or never.
         for (int y = 79; y <= 81; y++)
             for (int x = 99; x <= 101; x++)
                 v[(size_t)y * W + x] = 1100;
     },
     1, 100, 80, 0.5},
};

TEST(StackStars, ShapesThatAreAndAreNotStars)
{
    for (const Shape &s : shapes) {
        std::vector<float> v((size_t)W * H, 100.0f);
        // A faint, fixed texture so that the noise is not zero.
        for (size_t i = 0; i < v.size(); i++)
            v[i] += (float)((i * 7919) % 11) * 0.5f;
        // Drawing comes after the texture, so scenes that assign pixel values overwrite it and
        // their flat tops stay exactly equal.
        s.draw(v);
        List list;
        ASSERT_EQ(find(v, W, H, list), 0) << s.name;
        // This has to be fatal: star[0] is read next, and it exists only if the count is right.
        ASSERT_EQ(list.count, s.stars) << s.name;
        if (s.stars) {
            EXPECT_NEAR(list.star[0].x, s.x, s.within) << s.name;
            EXPECT_NEAR(list.star[0].y, s.y, 0.3) << s.name;
        }
    }
}

TEST(StackStars, SizesThresholdsAndArguments)
{
    std::vector<float> small(16 * 40, 1.0f);
    List list;
    // Sixteen pixels are too few in either direction, so the strip is refused both upright and on
    // its side, and the list stays empty.
    EXPECT_EQ(find(small, 16, 40, list), -1);
    EXPECT_EQ(find(small, 40, 16, list), -1);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(stack_stars_find(nullptr, 0, &list, 5), -1);
    auto p = plane_from(small, 16, 40);
    EXPECT_EQ(stack_stars_find(p.get(), 0, nullptr, 5), -1);
    // A 17 x 17 plane: only its centre can be a candidate.
    std::vector<float> tiny(17 * 17, 10.0f);
    for (size_t i = 0; i < tiny.size(); i++)
        tiny[i] += (float)(i % 3) * 0.1f;
    // Index 8 has eight pixels on each side in a row of 17, which puts the star on the one
    // possible candidate.
    add_star(tiny, 17, 17, 8, 8, 3000, 1.0);
    EXPECT_EQ(find(tiny, 17, 17, list), 0);
    // A faint field: the threshold clamps to 3..20 deviations.
    const auto stars = field(40, W, H, 3);
    const auto v = render(stars, W, H, IDENTITY, 1.5, 100, 5, 2);
    size_t counts[4];
    // The values form two pairs: 1 must act like 3, and 50 like 20. The last check, more stars at
    // 3 than at 20, proves that the threshold matters at all between those ends.
    const float ks[4] = {1, 3, 50, 20};
    for (int i = 0; i < 4; i++) {
        List l;
        ASSERT_EQ(find(v, W, H, l, ks[i]), 0);
        counts[i] = l.count;
    }
    EXPECT_EQ(counts[0], counts[1]);
    EXPECT_EQ(counts[2], counts[3]);
    EXPECT_GT(counts[1], counts[3]);
    List capped;
    ASSERT_EQ(find(v, W, H, capped, 5, 10), 0);
    EXPECT_EQ(capped.count, 10u);
}

struct Motion {
    const char *name;
    double degrees, dx, dy;
};

TEST(StackStars, MatchesShiftsTurnsAndTheMeridianFlip)
{
    const Motion motions[] = {
        {"shift", 0, 10, -4}, {"sub-pixel dither", 0, 0.6, 1.3}, {"small turn", 1.2, 3, 2}, {"meridian flip", 180, 1.5, -2},
    };
    const auto stars = field(40, W, H, 11, 20);
    List ref;
    ASSERT_EQ(find(render(stars, W, H, IDENTITY, 1.5, 100, 3, 5), W, H, ref), 0);
    for (const Motion &m : motions) {
        const STACK_XFORM truth = turned(m.degrees, m.dx, m.dy, W, H);
        List frame;
        ASSERT_EQ(find(render(stars, W, H, truth, 1.5, 100, 3, 6), W, H, frame), 0) << m.name;
        // x takes reference positions to frame positions, the same direction as truth, so both can
        // be applied to the same points.
        STACK_XFORM x;
        size_t pairs = 0;
        ASSERT_EQ(stack_stars_match(&ref, &frame, &x, &pairs, 3.0), 0) << m.name;
        EXPECT_GT(pairs, 20u) << m.name;
        // The transforms are compared by where they send points and not by their coefficients. An
        // error of 0.001 radian hardly shows in the matrix but moves a point 100 pixels away by
        // 0.1.
        const double px[3] = {20, 128, 230}, py[3] = {20, 96, 170};
        for (int i = 0; i < 3; i++) {
            double ex, ey, gx, gy;
            stack_xform_apply(&truth, px[i], py[i], &ex, &ey);
            stack_xform_apply(&x, px[i], py[i], &gx, &gy);
            EXPECT_NEAR(gx, ex, 0.1) << m.name;
            EXPECT_NEAR(gy, ey, 0.1) << m.name;
        }
        STACK_MAP map;
        double rms = -1;
        ASSERT_EQ(stack_stars_match_map(&ref, &frame, 3, W, H, &map, 3.0, nullptr, &pairs, &rms), 0) << m.name;
        // Degree 3 was allowed, yet these motions are straight, so the map must settle for degree
        // 1.
        EXPECT_EQ(map.degree, 1) << m.name;
        EXPECT_LT(rms, 0.25) << m.name; // over faint stars too
    }
}

TEST(StackStars, ListsThatCannotMatch)
{
    STACK_STAR two[2] = {{10, 10, 5, 1, 2, 1}, {50, 30, 4, 1, 2, 1}};
    // These lists borrow arrays on the stack. They are plain STACK_STAR_LIST values and not List,
    // whose destructor would try to free memory that was never allocated. Two stars cannot form a
    // triangle to match.
    STACK_STAR_LIST a = {two, 2, 0, 0, 2};
    STACK_XFORM x;
    EXPECT_EQ(stack_stars_match(&a, &a, &x, nullptr, 3.0), -1);
    // A square lattice: every triangle is isosceles and filtered out.
    STACK_STAR grid[16];
    for (int i = 0; i < 16; i++)
        grid[i] = {20.0 + 30 * (i % 4), 20.0 + 30 * (i / 4), 100.0f - i, 1, 2, 1};
    STACK_STAR_LIST g = {grid, 16, 0, 0, 2};
    EXPECT_EQ(stack_stars_match(&g, &g, &x, nullptr, 3.0), -1);
    EXPECT_EQ(stack_stars_match(&g, &g, &x, nullptr, 0.0), -1);
}

// A wide lens: frame positions bend with the square of the distance from the centre.
TEST(StackStars, BentFieldGetsAHigherDegreeOnlyWhenAllowed)
{
    const unsigned w = 400, h = 300;
    std::vector<STACK_STAR> r, f;
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> ux(10, w - 10), uy(10, h - 10);
    for (int i = 0; i < 120; i++) {
        const double x = ux(rng), y = uy(rng), u = (x - 200) / 200, v = (y - 150) / 200, k = 0.012;
        const double d2 = u * u + v * v;
        r.push_back({x, y, 1000.0f - i, 1, 2, 1});
        // The bend comes to 24 u d2 pixels in x, so it is cubic in position. At (300, 150) u is
        // 0.5 and d2 is 0.25, giving 3 pixels, and with the shift the star lands at (305, 149). No
        // noise is added, so a cubic map can fit almost perfectly.
        f.push_back({x + 2 + 200 * k * u * d2 * 10, y - 1 + 200 * k * v * d2 * 10, 1000.0f - i, 1, 2, 1});
    }
    // The lists point into the vectors, which must not grow from here on.
    STACK_STAR_LIST ref = {r.data(), r.size(), 0, 0, 2}, frame = {f.data(), f.size(), 0, 0, 2};
    STACK_MAP flat, bent;
    double rms_flat = 0, rms_bent = 0;
    size_t pairs = 0;
    // The limit of 1 forces a straight fit through the bent field. It must still succeed, and its
    // error is the measure for the cubic fit.
    ASSERT_EQ(stack_stars_match_map(&ref, &frame, 1, w, h, &flat, 3.0, nullptr, nullptr, &rms_flat), 0);
    ASSERT_EQ(stack_stars_match_map(&ref, &frame, 3, w, h, &bent, 3.0, nullptr, &pairs, &rms_bent), 0);
    EXPECT_EQ(flat.degree, 1);
    EXPECT_EQ(bent.degree, 3);
    EXPECT_LT(rms_bent, 0.8 * rms_flat);
    EXPECT_LT(rms_bent, 0.01);
    EXPECT_GE(pairs, 50u);
}

} // namespace

namespace {

// A real sky against a copy of itself turned by half a turn and shifted by
// whole pixels, so that the truth needs no resampling.
TEST(StackStars, RealSkyMatchesItsTurnedCopy)
{
    const std::string path = stack_test::skimage_picture("hubble_deep_field.jpg");
    if (path.empty())
        VREL_SKIP_UNFETCHED("python3-skimage");
    stack_test::Plane src = stack_test::luma_of_file(path);
    ASSERT_TRUE(src);
    const unsigned Ws = src->width, Hs = src->height, w = Ws - 20, h = Hs - 30;
    struct Copy {
        const char *name;
        bool turn;
        // For the windows to stay inside the picture sx may run from 0 to 20 and sy from 0 to 30,
        // the amounts taken off its width and height. Beyond that the unsigned coordinates would
        // wrap or pass the edge.
        int sx, sy; // the copy's window into the picture
    } copies[] = {{"shift", false, 13, 4}, {"half turn", true, 7, 13}};
    auto ref = stack_test::plane_of(w, h, [&](unsigned x, unsigned y) { return src->v[(size_t)(y + 10) * Ws + x + 10]; });
    List rl;
    ASSERT_EQ(stack_stars_find(ref.get(), 500, &rl, 5), 0);
    ASSERT_GT(rl.count, 30u);
    for (const Copy &c : copies) {
        auto frame = stack_test::plane_of(w, h, [&](unsigned x, unsigned y) {
            // For the shifted copy, reference x = 50 is picture column 60, which the copy shows at
            // 60 - 13 = 47. That is the 10 - sx = -3 in the truth below.
            const unsigned X = c.turn ? Ws - 1 - x - c.sx : x + c.sx, Y = c.turn ? Hs - 1 - y - c.sy : y + c.sy;
            return src->v[(size_t)Y * Ws + X];
        });
        // Reference p is picture p + 10; the copy shows picture q at x = q - s
        // (or s' - q turned).
        const STACK_XFORM truth = c.turn ? STACK_XFORM{-1, 0, 0, -1, Ws - 1.0 - c.sx - 10, Hs - 1.0 - c.sy - 10}
                                         : STACK_XFORM{1, 0, 0, 1, 10.0 - c.sx, 10.0 - c.sy};
        List fl;
        ASSERT_EQ(stack_stars_find(frame.get(), 500, &fl, 5), 0);
        STACK_XFORM x;
        size_t pairs = 0;
        ASSERT_EQ(stack_stars_match(&rl, &fl, &x, &pairs, 3.0), 0) << c.name;
        EXPECT_GT(pairs, 20u) << c.name;
        // The points run from near the left edge to near the right one, so a small error in the
        // turn shows at the ends even when the centre fits.
        for (double px : {30.0, w / 2.0, w - 30.0}) {
            double ex, ey, gx, gy;
            stack_xform_apply(&truth, px, h / 2.0, &ex, &ey);
            stack_xform_apply(&x, px, h / 2.0, &gx, &gy);
            EXPECT_NEAR(gx, ex, 0.05) << c.name;
            EXPECT_NEAR(gy, ey, 0.05) << c.name;
        }
    }
}

} // namespace

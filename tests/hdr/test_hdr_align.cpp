// Frame order, pyramids and alignment against brackets rendered from a known
// scene with known shifts and turns.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "hdr/hdr_align.h"
#include "hdr/hdr_merge.h"
#include "hdr_scene.h"

namespace {

// Checks the steps that come before frames are blended: choosing the reference and the adding
// order, building pyramids, finding shifts and turns, and measuring exposure. Tables of cases
// drive the order and turn tests, while the rest compare results with frames rendered at a known
// brightness factor, shift and angle. Shifts keep one sign throughout, so a frame rendered with a
// shift must report that same shift. Merges are begun from the reference, take or measure one
// frame at a time, and are then freed.
struct OrderCase {
    const char *what;
    std::vector<float> exposures;
    std::vector<const char *> names;
    int wanted;
    int reference;
    std::vector<int> others;
};

TEST(HdrOrder, ReferenceAndAddingOrder)
{
    const float U = NAN;
    // Sorted by exposure, the middle frame is the reference and the others run from brightest to
    // darkest: 0, -2, 2 gives frame 0, then 2, then 1. Four frames have two middles and the darker
    // wins, so 3, 1, -1, -3 gives frame 2.
    const OrderCase cases[] = {
        {"three brackets", {0, -2, 2}, {"a", "b", "c"}, -1, 0, {2, 1}},
        {"two: the darker", {0, -1}, {"a", "b"}, -1, 1, {0}},
        {"even count: darker middle", {3, 1, -1, -3}, {"a", "b", "c", "d"}, -1, 2, {0, 1, 3}},
        {"ties by name", {1, 1, 1}, {"c", "a", "b"}, -1, 2, {1, 0}},
        {"unknown keeps list order", {2, U, -2}, {"a", "b", "c"}, -1, 0, {1, 2}},
        {"chosen reference", {1, 0, -1}, {"a", "b", "c"}, 0, 0, {1, 2}},
        {"chosen darkest", {1, 0, -1}, {"a", "b", "c"}, 2, 2, {0, 1}},
        {"chosen out of range", {1, 0, -1}, {"a", "b", "c"}, 3, 1, {0, 2}},
        {"chosen with unknowns", {U, 0, -1}, {"a", "b", "c"}, 2, 2, {1, 0}},
        {"chosen, known pairs still compare", {1, 0, U, -1}, {"a", "b", "c", "d"}, 3, 3, {0, 1, 2}},
    };
    for (const OrderCase &c : cases) {
        // No frame has index -7, so an entry choose_order leaves unwritten fails the comparison,
        // which reads count - 1 entries because the reference is not among them.
        int others[9] = {-7, -7, -7, -7, -7, -7, -7, -7, -7};
        int count = (int)c.exposures.size();
        int ref = choose_order(c.exposures.data(), c.names.data(), count, c.wanted, others);
        EXPECT_EQ(ref, c.reference) << c.what;
        EXPECT_EQ(std::vector<int>(others, others + count - 1), c.others) << c.what;
    }
    // Ten equal exposures sorted by name would put a middle frame first, so a result of 0 shows
    // the refusal of more than nine frames.
    float e[10] = {};
    const char *n[10] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
    int others[9];
    EXPECT_EQ(hdr_merge_order(e, n, 10, others), 0);
    EXPECT_EQ(hdr_merge_order(nullptr, n, 3, others), 0);
}

TEST(HdrPyramid, LevelsAndAllDark)
{
    ImagePtr frame = render_frame(1000, 667, {});
    HDR_PYRAMID p;
    ASSERT_EQ(pyramid_build(frame.get(), &p), 0);
    ASSERT_EQ(p.count, 4);
    const uint32_t widths[] = {1000, 500, 250, 125};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(p.level[i].width, widths[i]);
    // Every byte is one of the four flag values.
    for (size_t i = 0; i < (size_t)p.level[0].width * p.level[0].height; i++)
        ASSERT_LE(p.level[0].bits[i], 3);
    pyramid_free(&p);

    ImagePtr dark(pipe_image_new(300, 200));
    ASSERT_EQ(pyramid_build(dark.get(), &p), 0);
    // Identical levels would normally agree fully; 2.0 instead tells the search that dark pixels
    // offer nothing to compare.
    for (int l = 0; l < p.count; l++)
        EXPECT_EQ(disagreement(&p.level[l], &p.level[l], 0, 0), 2.0);
    // Starting from 9 proves that both outputs are written, and that a search without any evidence
    // settles on no shift.
    int x = 9, y = 9;
    align_pyramids(&p, &p, &x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    pyramid_free(&p);
}

TEST(HdrAlign, RecoversKnownShiftsAcrossExposures)
{
    ImagePtr ref = render_frame(640, 480, {});
    // Three levels reach at most 1 + 2 + 4 pixels.
    const FrameSpec frames[] = {
        {1.0f, 0, 0}, {1.0f, 5, 0}, {4.0f, -7, 3}, {0.25f, 6, -5}, {4.0f, 0, -7},
    };
    for (const FrameSpec &f : frames) {
        ImagePtr frame = render_frame(640, 480, f);
        // 99 lies beyond the 7 pixels the search can reach, so it cannot pass for a found shift.
        int x = 99, y = 99;
        ASSERT_EQ(hdr_align(ref.get(), frame.get(), &x, &y), 0);
        EXPECT_EQ(x, f.shift_x) << f.factor;
        EXPECT_EQ(y, f.shift_y) << f.factor;
    }
    ImagePtr other(pipe_image_new(64, 48));
    int x, y;
    EXPECT_EQ(hdr_align(ref.get(), other.get(), &x, &y), -1);
    EXPECT_EQ(hdr_align(ref.get(), nullptr, &x, &y), -1);
}

// One turn search: the angle the frame is rendered with, the limits given to the merge, and the
// angle it should report.
struct TurnCase {
    const char *what;
    double degrees;
    float max_angle;
    int align;
    float expect_angle;
};

// Through the merge: the turned frame is found, reported and re-shifted.
TEST(HdrAlign, TurnSearch)
{
    const TurnCase cases[] = {
        {"two degrees", 2.0, 30.0f, 2, 2.0f},
        {"minus one and a half", -1.5, 30.0f, 2, -1.5f},
        {"clamped to the largest turn", 2.0, 1.0f, 2, 1.0f},
        {"turns below 0.01 not looked for", 2.0, 0.005f, 2, 0.0f},
        {"shift only", 2.0, 30.0f, 1, 0.0f},
    };
    ImagePtr ref = render_frame(800, 534, {});
    ImagePtr frames[2];
    for (const TurnCase &c : cases) {
        HDR_OPTIONS o;
        hdr_options_defaults(&o);
        o.align = c.align;
        o.max_angle = c.max_angle;
        o.deghost = 0;
        // The cases need just two renderings, one per turn direction, so each is made on first use
        // and kept for later cases.
        ImagePtr &frame = frames[c.degrees < 0 ? 1 : 0];
        if (!frame) {
            FrameSpec f;
            f.shift_x = 4;
            f.shift_y = -3;
            f.degrees = c.degrees;
            frame = render_frame(800, 534, f);
        }
        HDR_MERGE *m = hdr_merge_begin_with(ref.get(), &o);
        ASSERT_NE(m, nullptr);
        HDR_FRAME_RESULT r = {};
        ASSERT_EQ(hdr_merge_add_at(m, frame.get(), &r, 0.0f), 0) << c.what;
        EXPECT_NEAR(r.angle, c.expect_angle, 0.1) << c.what;
        // Holds for the first two cases, whose angles are exact as floats. With the turn clamped
        // or not looked for, the shift has no known true value.
        if (c.expect_angle == (float)c.degrees) {
            // Turned about the image centre, the shift comes back as given.
            EXPECT_NEAR(r.shift_x, 4, 1) << c.what;
            EXPECT_NEAR(r.shift_y, -3, 1) << c.what;
            // The margins keep the crop inside what the turned frame covers.
            EXPECT_GT(m->left + (800 - m->right), 8u) << c.what;
        }
        hdr_merge_free(&m);
        EXPECT_EQ(m, nullptr);
    }
}

TEST(HdrExposure, MeasuredAgainstTruth)
{
    ImagePtr ref = render_frame(640, 480, {});
    HDR_OPTIONS o;
    hdr_options_defaults(&o);
    o.align = 1;
    HDR_MERGE *m = hdr_merge_begin_with(ref.get(), &o);
    ASSERT_NE(m, nullptr);
    const float factors[] = {4.0f, 0.25f, 2.0f, 1.0f};
    for (float f : factors) {
        FrameSpec spec;
        spec.factor = f;
        spec.shift_x = 6;
        spec.shift_y = -2;
        ImagePtr frame = render_frame(640, 480, spec);
        float stops = 99.0f;
        // The true shift is passed in, so this tests the measurement alone: a factor of 4 must
        // give 2 stops, and 0.25 must give -2.
        ASSERT_EQ(measure_exposure(m, frame.get(), 6, -2, &stops), 0) << f;
        EXPECT_NEAR(stops, log2f(f), 0.05) << f;
    }
    // Nothing comparable: a black frame.
    ImagePtr black(pipe_image_new(640, 480));
    float stops = 0.0f;
    EXPECT_EQ(measure_exposure(m, black.get(), 0, 0, &stops), -1);
    hdr_merge_free(&m);
}

} // namespace

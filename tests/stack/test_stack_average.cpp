// The aligned average against frames drawn with known shifts and turns.
#include <gtest/gtest.h>

#include "stack/stack_average.h"
#include "stack_scene.h"
#include "stack_test_util.h"
#include "log_capture.h"

using namespace stack_test;
using stack_scene::draw;
using stack_scene::Scene;

namespace {

// Owns what one run hands back. The code starts at -1, so a result that was never filled in does
// not pass for a finished one.
struct Stacked {
    int code = -1;
    Image image;
    Raw raw;
    std::vector<STACK_FRAME> frames;
    size_t stacked = 0;
};

// Runs one average over pictures that stay the caller's: the source is freed on return, while the
// tests go on using the same images. `align` is 0 for the plain mean and 1 for placing frames
// first.
Stacked average(std::vector<PIPE_IMAGE *> images, int align, int search = 64)
{
    Source src{stack_source_frames(images.data(), images.size())};
    STACK_OPTIONS o;
    stack_options_defaults(&o);
    o.mode = STACK_MODE_AVERAGE;
    o.align = align;
    o.search = search;
    Stacked r;
    // One record per input has to exist before the call, which gets just the bare array. Records
    // follow input order, left-out frames included.
    r.frames.resize(images.size());
    PIPE_IMAGE *img = nullptr;
    RAW_IMAGE *raw = nullptr;
    int progress = -1;
    r.code = stack_average(src.get(), &o, nullptr, &progress, r.frames.data(), &r.stacked, &img, &raw);
    // Ownership passes to the result whatever the code is; both pointers start null, so an output
    // left unset becomes an empty holder.
    r.image.reset(img);
    r.raw.reset(raw);
    return r;
}

} // namespace

TEST(StackAverage, FramesRecordTheirShiftAndTurn)
{
    const Scene s;
    // draw puts reference position p near p + (dx, dy), so the recorded shift should equal the
    // drawn one with the same sign. The fractional shift gets the wider tolerance of 0.2 pixels.
    struct Case {
        double dx, dy, deg, tol;
    } cases[] = {{0, 0, 0, 0.1}, {10, 5, 0, 0.1}, {0, 0, 1.0, 0.1}, {4, -6, -0.7, 0.1}, {-3.5, 2.25, 0, 0.2}};
    for (const Case &c : cases) {
        // Both frames sample the same scene and differ in nothing but the transform, so any
        // difference in the records comes from the alignment.
        Image a{draw(s, 256, 192, 0, 0)}, b{draw(s, 256, 192, c.dx, c.dy, c.deg)};
        Stacked r = average({a.get(), b.get()}, 1);
        ASSERT_EQ(r.code, STACK_OK) << c.dx << "," << c.dy << "," << c.deg;
        // The count includes the first frame, which serves as the reference.
        EXPECT_EQ(r.stacked, 2u);
        EXPECT_EQ(r.frames[1].placed, 1);
        EXPECT_NEAR(r.frames[1].dx, c.dx, c.tol) << c.dx << "," << c.dy << "," << c.deg;
        EXPECT_NEAR(r.frames[1].dy, c.dy, c.tol) << c.dx << "," << c.dy << "," << c.deg;
        EXPECT_NEAR(r.frames[1].angle, c.deg, 0.05) << c.dx << "," << c.dy << "," << c.deg;
        // Placed frames agree with the first wherever they cover it.
        EXPECT_LT(stack_scene::rms(r.image.get(), a.get(), 16), 0.01);
    }
}

TEST(StackAverage, UnalignedIsThePlainMeanAndEdgesKeepTheFramesThatCoverThem)
{
    const Scene s;
    Image a{draw(s, 128, 96, 0, 0)}, b{draw(s, 128, 96, 10, 5)};
    Stacked plain = average({a.get(), b.get()}, 0);
    ASSERT_EQ(plain.code, STACK_OK);
    // A step of 97 leaves remainder 1 when divided by 3, so successive samples walk through all
    // three channels while checking 381 of the 36864 values.
    for (size_t i = 0; i < 128u * 96u * 3u; i += 97)
        EXPECT_NEAR(plain.image->rgb[i], 0.5f * (a->rgb[i] + b->rgb[i]), 1e-6f);
    Stacked aligned = average({a.get(), b.get()}, 1);
    ASSERT_EQ(aligned.code, STACK_OK);
    // The frame does not reach the right and bottom edges: the first frame alone.
    const size_t corner = ((size_t)95 * 128 + 127) * 3;
    // Reference pixel (127, 95) falls at (137, 100) in the second frame, outside its 128 x 96
    // pixels. Dividing by 2 there instead of by the frames that cover it would darken the corner.
    EXPECT_NEAR(aligned.image->rgb[corner], a->rgb[corner], 1e-5f);
}

TEST(StackAverage, UnplaceableFramesAreLeftOutWithAWarning)
{
    const Scene s;
    Image a{draw(s, 128, 96, 0, 0)}, b{draw(s, 128, 96, 2, 1)};
    // Nothing is drawn into this image, so it shows no part of the scene to align on.
    Image flat{pipe_image_new(128, 96)};
    // The capture has to exist before the run, or the warning would be gone by the time it is
    // looked for.
    LogCapture log;
    Stacked r = average({a.get(), flat.get(), b.get()}, 1, 16);
    ASSERT_EQ(r.code, STACK_OK);
    EXPECT_EQ(r.stacked, 2u);
    EXPECT_EQ(r.frames[1].placed, 0);
    // The frame after the failed one is still placed, against the first frame, and keeps its own
    // index in the records.
    EXPECT_EQ(r.frames[2].placed, 1);
    EXPECT_TRUE(log.contains("stack: frame 1 () could not be placed, left out"));
    // Only unplaceable frames besides the first: nothing to average.
    EXPECT_EQ(average({a.get(), flat.get()}, 1, 16).code, STACK_EALIGN);
}

TEST(StackAverage, RefusalsAndSourceErrors)
{
    const Scene s;
    Image a{draw(s, 64, 48, 0, 0)}, small{draw(s, 32, 48, 0, 0)};
    // A single frame is refused with the same code as a set where nothing could be placed.
    EXPECT_EQ(average({a.get()}, 1).code, STACK_EALIGN);
    EXPECT_EQ(average({a.get(), small.get(), a.get()}, 1).code, STACK_ESIZE);
    PIPE_IMAGE *out = nullptr;
    EXPECT_EQ(stack_average(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &out, nullptr), STACK_EARG);
    PIPE_IMAGE *list[] = {a.get(), a.get()};
    Source src{stack_source_frames(list, 2)};
    int cancel = 1;
    // Null options, progress, records and count are accepted here: the call gets as far as the
    // cancel flag and reports the stop, not an argument error.
    EXPECT_EQ(stack_average(src.get(), nullptr, &cancel, nullptr, nullptr, nullptr, &out, nullptr), STACK_ESTOPPED);
    EXPECT_EQ(out, nullptr);
    // The image output is the one result pointer that may not be null.
    EXPECT_EQ(stack_average(src.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), STACK_EARG);
}

TEST(StackAverage, SearchDecidesThePyramidDepth)
{
    // The pairs fit the whole part of log2(search), held to 1..8: 127 gives 6, 128 gives 7, and
    // 5000 would give 12 but stops at 8.
    const int table[][2] = {{0, 1},   {3, 1},   {4, 2},   {7, 2},   {8, 3},   {64, 6},
                            {127, 6}, {128, 7}, {255, 7}, {256, 8}, {5000, 8}};
    for (const auto &t : table)
        EXPECT_EQ(stack_search_levels(t[0]), t[1]) << t[0];
}

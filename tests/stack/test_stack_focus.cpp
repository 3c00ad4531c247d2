// Focus stacking against a picture drawn sharp, with frames each sharp in
// one band and a small magnification step between neighbours.
#include <gtest/gtest.h>

#include "export/export_settings.h"
#include "export/export_write.h"
#include "log_capture.h"
#include "raw/img_open.h"
#include "test_needs.h"
#include "stack/stack_focus.h"
#include "stack_scene.h"
#include "shell_out.h"
#include "stack_test_util.h"

using namespace stack_test;
using stack_scene::draw;
using stack_scene::Scene;

namespace {

// Fuses series of drawn frames and checks the result against the same scene drawn sharp all over.
// One helper draws a series in which each frame is sharp in its own band, and another runs the
// focus stack on it and hands back the code, picture and frame records. Further tests call the
// alignment and the Laplace pyramid directly, and cover frames without detail, cropping and
// refused calls.
const unsigned W = 192, H = 144;

// Frame k of n: sharp in horizontal band k, blurred elsewhere, magnified
// by 0.5 % a step about the centre.
std::vector<Image> focus_series(const Scene &s, int n, double step = 0.005)
{
    std::vector<Image> out;
    for (int k = 0; k < n; k++) {
        // n / 2 is an integer division, so one frame has scale exactly 1: with n = 5 the scales
        // are 0.99, 0.995, 1, 1.005 and 1.01.
        const double scale = 1.0 + step * (k - n / 2);
        Image sharp{draw(s, W, H, 0, 0, 0, scale)};
        Image soft{draw(s, W, H, 0, 0, 0, scale)};
        stack_scene::blur(soft.get(), 3);
        // A band ends where the next begins, so rounding loses no row. For 144 rows and 5 frames
        // the limits are 0, 28, 57, 86, 115 and 144.
        const unsigned y0 = H * k / n, y1 = H * (k + 1) / n;
        for (unsigned y = 0; y < H; y++)
            if (y < y0 || y >= y1)
                memcpy(sharp->rgb + (size_t)y * W * 3, soft->rgb + (size_t)y * W * 3, W * 3 * sizeof(float));
        out.push_back(std::move(sharp));
    }
    return out;
}

// The image is null when the code reports a failure, so tests assert the code before they use it.
struct Fused {
    int code;
    Image image;
    std::vector<STACK_FRAME> frames;
};

// The source only borrows the frames, so the series must outlive the call. It is taken by
// reference and stays usable for another method.
Fused fuse(std::vector<Image> &series, int method, int crop)
{
    std::vector<PIPE_IMAGE *> list;
    for (auto &i : series)
        list.push_back(i.get());
    Source src{stack_source_frames(list.data(), list.size())};
    STACK_OPTIONS o;
    stack_options_defaults(&o);
    o.mode = STACK_MODE_FOCUS;
    o.focus_method = method;
    o.crop = crop;
    o.search = 16;
    Fused f{0, nullptr, std::vector<STACK_FRAME>(list.size())};
    PIPE_IMAGE *img = nullptr;
    RAW_IMAGE *raw = nullptr;
    size_t stacked = 0;
    f.code = stack_focus(src.get(), &o, nullptr, nullptr, f.frames.data(), &stacked, &img, &raw);
    // The raw description is not needed by the tests, but the caller owns it and has to free it.
    raw_image_free(&raw);
    f.image.reset(img);
    // The count of stacked frames is checked only after success.
    if (f.code == 0) {
        EXPECT_EQ(stacked, list.size());
    }
    return f;
}

} // namespace

TEST(StackFocus, EveryMethodBeatsEverySingleFrame)
{
    const Scene s(11, W, H);
    std::vector<Image> series = focus_series(s, 5);
    // Drawn at scale 1 like the middle frame, which is the reference, so the fused picture needs
    // no further alignment before the comparison.
    Image truth{draw(s, W, H, 0, 0)};
    const unsigned margin = 12;
    double best_frame = 1e9;
    for (auto &f : series)
        best_frame = std::min(best_frame, stack_scene::rms(f.get(), truth.get(), margin));
    for (int method : {STACK_FOCUS_WEIGHTED, STACK_FOCUS_PMAX, STACK_FOCUS_DMAP}) {
        // Crop is off so that the result keeps the full W x H, which the comparison and the loop
        // over all samples need.
        Fused r = fuse(series, method, 0);
        ASSERT_EQ(r.code, STACK_OK) << method;
        ASSERT_EQ(r.image->width, W);
        const double err = stack_scene::rms(r.image.get(), truth.get(), margin);
        EXPECT_LT(err, best_frame) << "method " << method;
        // Adding up pyramid levels can undershoot next to strong edges, so the result must be
        // limited at 0. A NaN would fail this check too.
        for (size_t i = 0; i < (size_t)W * H * 3; i++)
            ASSERT_GE(r.image->rgb[i], 0.0f);
        // The frame records carry the magnification steps: frame 4 is 1 %
        // larger than the middle frame, so its corner moves outwards.
        EXPECT_NEAR(r.frames[2].dx, 0.0f, 1e-6f);
        EXPECT_NEAR(r.frames[4].angle, 0.0f, 0.1f);
    }
}

TEST(StackFocus, CropKeepsTheCommonArea)
{
    const Scene s(11, W, H);
    // A step of 2 % gives scales from 0.96 to 1.04, enough for the crop to be plain in whole
    // pixels.
    std::vector<Image> series = focus_series(s, 5, 0.02);
    Fused r = fuse(series, STACK_FOCUS_PMAX, 1);
    ASSERT_EQ(r.code, STACK_OK);
    EXPECT_LT(r.image->width, W);
    EXPECT_LT(r.image->height, H);
    // The smallest frame reaches about W / 1.04 of the reference's width.
    EXPECT_GT(r.image->width, (unsigned)(W / 1.04) - 6);
}

TEST(StackFocus, UniformFramesAreFusedUnmovedWithAWarningPerPair)
{
    std::vector<Image> series;
    for (int k = 0; k < 3; k++) {
        Image img{pipe_image_new(64, 48)};
        for (size_t i = 0; i < 64 * 48 * 3; i++)
            img->rgb[i] = 0.3f;
        series.push_back(std::move(img));
    }
    // Has to exist before the fusion starts, or the warnings would be missed.
    LogCapture log;
    Fused r = fuse(series, STACK_FOCUS_DMAP, 1);
    ASSERT_EQ(r.code, STACK_OK);
    EXPECT_TRUE(log.contains("stack: frames 0 and 1 of the focus stack could not be matched; taken as not moved"));
    EXPECT_TRUE(log.contains("stack: frames 1 and 2 of the focus stack could not be matched; taken as not moved"));
    // Unmatched pairs count as not moved, so all frames cover the same area and the crop removes
    // nothing.
    EXPECT_EQ(r.image->width, 64u);
    EXPECT_NEAR(r.image->rgb[100], 0.3f, 1e-5f);
    for (auto &f : r.frames)
        EXPECT_EQ(f.dx, 0.0f);
}

TEST(StackFocus, TwoFramesTakeTheLaterAsReference)
{
    const Scene s(3, W, H);
    std::vector<Image> series;
    series.emplace_back(draw(s, W, H, 0, 0));
    series.emplace_back(draw(s, W, H, 3, -2));
    STACK_XFORM xf[2];
    std::vector<PIPE_IMAGE *> list = {series[0].get(), series[1].get()};
    Source src{stack_source_frames(list.data(), 2)};
    // Starts at an impossible index, so a call that never writes it fails the check below.
    size_t ref = 9;
    ASSERT_EQ(stack_focus_align(src.get(), nullptr, nullptr, nullptr, xf, &ref), STACK_OK);
    EXPECT_EQ(ref, 1u);
    EXPECT_DOUBLE_EQ(xf[1].tx, 0.0);
    // The transform leads from reference positions to frame positions. What lies at (x + 3, y - 2)
    // in the reference is at (x, y) in frame 0, hence -3 and 2.
    EXPECT_NEAR(xf[0].tx, -3.0, 0.1);
    EXPECT_NEAR(xf[0].ty, 2.0, 0.1);
}

TEST(StackFocus, LaplacePyramidCollapsesToItsPicture)
{
    // Odd sizes exercise the rounding when a level is halved: widths go 75, 38, 19, 10, 5, 3.
    const Scene s(5, 75, 41);
    Image img{draw(s, 75, 41, 0, 0)};
    for (int levels : {1, 2, 4, 6}) {
        STACK_LAPLACE lp = {0, {}};
        ASSERT_EQ(laplace_build(img.get(), levels, &lp), 0);
        EXPECT_EQ(lp.count, levels);
        EXPECT_EQ(lp.level[levels - 1]->width, levels == 1 ? 75u : levels == 2 ? 38u : levels == 4 ? 10u : 3u);
        Image back{laplace_collapse(&lp)};
        EXPECT_LT(stack_scene::rms(back.get(), img.get(), 0), 1e-5);
        laplace_free(&lp);
    }
}

TEST(StackFocus, Refusals)
{
    PIPE_IMAGE *out = nullptr;
    EXPECT_EQ(stack_focus(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &out, nullptr), STACK_EARG);
    STACK_XFORM xf[1];
    EXPECT_EQ(stack_focus_align(nullptr, nullptr, nullptr, nullptr, xf, nullptr), STACK_EARG);
    const Scene s;
    Image a{draw(s, 64, 48, 0, 0)};
    // The same picture may be listed twice because the source does not free its frames.
    PIPE_IMAGE *list[] = {a.get(), a.get()};
    Source src{stack_source_frames(list, 2)};
    // Set before the call, so the stack must stop at a check of this flag and leave the output
    // null.
    int cancel = 1;
    EXPECT_EQ(stack_focus(src.get(), nullptr, &cancel, nullptr, nullptr, nullptr, &out, nullptr), STACK_ESTOPPED);
    EXPECT_EQ(out, nullptr);
}

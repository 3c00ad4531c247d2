// The lucky stack on bursts drawn with known sub-pixel shifts and blur.
#include <gtest/gtest.h>

#include <random>

#include "stack/stack_lucky.h"
#include "stack/stack_measure.h"
#include "stack_scene.h"
#include "stack/stack_warp.h"
#include "stack_test_util.h"
#include "test_needs.h"

using namespace stack_test;
using stack_scene::draw;
using stack_scene::Scene;

namespace {

// Stacks bursts of shifted, unevenly blurred frames and requires the result to beat a plain mean
// both in error and in sharpness. The bursts come from a drawn scene or from a solar picture moved
// by known amounts, so the measured shifts and the final picture can be checked against the truth.
// As the stack takes the position of its reference frame, the truth is moved by that frame's shift
// before it is compared. Other tests cover the disc alignment, the preview, very small input and
// refused calls.
const unsigned W = 160, H = 128;

// Frames shifted by up to 3 pixels with a random blur of radius 0-3; each
// frame's top and bottom halves are blurred differently, so the best frame
// differs between regions.
std::vector<Image> burst(const Scene &s, int n, unsigned seed, std::vector<float> *shifts = nullptr)
{
    // A fixed seed makes the burst repeatable. The order of the draws matters: dx, dy, then the
    // two blur radii, for each frame in turn, so an added draw changes all later frames.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> shift(-3.0, 3.0);
    std::uniform_int_distribution<int> blur(0, 3);
    std::vector<Image> out;
    for (int k = 0; k < n; k++) {
        const double dx = shift(rng), dy = shift(rng);
        // Stored as pairs: frame k has its dx at 2k and its dy at 2k + 1.
        if (shifts) {
            shifts->push_back((float)dx);
            shifts->push_back((float)dy);
        }
        // Both copies get the same shift, so the halves join without a step in position and differ
        // only in blur.
        Image top{draw(s, W, H, dx, dy)}, bottom{draw(s, W, H, dx, dy)};
        stack_scene::blur(top.get(), blur(rng));
        stack_scene::blur(bottom.get(), blur(rng));
        // Replaces rows 64 to 127. Offset and length are the same only because H is even.
        memcpy(top->rgb + (size_t)W * (H / 2) * 3, bottom->rgb + (size_t)W * (H / 2) * 3,
               (size_t)W * (H / 2) * 3 * sizeof(float));
        out.push_back(std::move(top));
    }
    return out;
}

double sharpness(const PIPE_IMAGE *img)
{
    Plane luma{stack_luma(img)};
    // Leaves out 8 pixels on each side, so that effects at the border do not count as detail. The
    // image must be larger than 16 pixels each way, or the unsigned subtraction wraps round.
    STACK_RECT inner = {8, 8, img->width - 16, img->height - 16};
    return stack_measure(luma.get(), STACK_MEASURE_TENENGRAD, &inner, 1);
}

Image plain_mean(const std::vector<Image> &frames)
{
    // The sums below start from what the new image holds, so this relies on it being zeroed.
    Image m{pipe_image_new(W, H)};
    // Frames are added where they lie, without alignment, so the shifts smear this mean. It reads
    // W x H samples from each frame and fits no other size.
    for (const auto &f : frames)
        for (size_t i = 0; i < (size_t)W * H * 3; i++)
            m->rgb[i] += f->rgb[i] / frames.size();
    return m;
}

} // namespace

TEST(StackLucky, BeatsThePlainMeanInErrorAndSharpness)
{
    const Scene s(21, W, H, 120);
    std::vector<float> truth_shift;
    std::vector<Image> frames = burst(s, 24, 5, &truth_shift);
    std::vector<PIPE_IMAGE *> list;
    for (auto &f : frames)
        list.push_back(f.get());
    Source src{stack_source_frames(list.data(), list.size())};
    STACK_OPTIONS o;
    stack_options_defaults(&o);
    o.mode = STACK_MODE_LUCKY;
    o.ap_size = 32;
    o.keep = 25;
    o.search = 16;
    o.reduce = 1;
    std::vector<STACK_FRAME> rec(list.size());
    PIPE_IMAGE *img = nullptr;
    RAW_IMAGE *raw = nullptr;
    size_t stacked = 0;
    int progress = -1;
    ASSERT_EQ(stack_lucky(src.get(), &o, nullptr, &progress, rec.data(), &stacked, &img, &raw), STACK_OK);
    // Takes over both outputs before any further check can leave the test.
    Image result{img};
    Raw ref{raw};
    // Progress runs up to 1000, and the start value of -1 shows that it was written.
    EXPECT_EQ(progress, 1000);
    EXPECT_GT(stacked, 0u);
    Image truth{draw(s, W, H, 0, 0)};
    Image mean = plain_mean(frames);
    // The reference sits at (0, 0): compare with the truth moved by its shift.
    size_t reference = 0;
    // The stack does not return the index of its reference, so it is looked up as the placed frame
    // with a shift of exactly 0 against itself.
    for (size_t i = 0; i < rec.size(); i++)
        if (rec[i].placed && rec[i].dx == 0.0f && rec[i].dy == 0.0f)
            reference = i;
    // Frame k was drawn with its own shift, so drawing the sharp scene with the reference's shift
    // puts it where the stacked result lies.
    Image truth_at_ref{draw(s, W, H, truth_shift[2 * reference], truth_shift[2 * reference + 1])};
    EXPECT_LT(stack_scene::rms(result.get(), truth_at_ref.get(), 12),
              stack_scene::rms(mean.get(), truth_at_ref.get(), 12));
    EXPECT_GT(sharpness(result.get()), sharpness(mean.get()));
    // Frame records hold every frame's shift against the reference.
    for (size_t i = 0; i < rec.size(); i++) {
        // Only differences can be compared: a frame drawn at 2.0 with a reference drawn at -1.0
        // must be recorded as 3.0, to within about a third of a pixel.
        EXPECT_NEAR(rec[i].dx, truth_shift[2 * i] - truth_shift[2 * reference], 0.35) << i;
        EXPECT_NEAR(rec[i].dy, truth_shift[2 * i + 1] - truth_shift[2 * reference + 1], 0.35) << i;
        EXPECT_GT(rec[i].quality, 0.0f);
    }
}

TEST(StackLucky, SingleFrameAndFramesBelowOnePoint)
{
    const Scene s(2, W, H);
    Image a{draw(s, W, H, 0, 0)};
    PIPE_IMAGE *one[] = {a.get()};
    Source src{stack_source_frames(one, 1)};
    PIPE_IMAGE *img = nullptr;
    size_t stacked = 9;
    // Null options, cancel flag, progress and records are all accepted.
    ASSERT_EQ(stack_lucky(src.get(), nullptr, nullptr, nullptr, nullptr, &stacked, &img, nullptr), STACK_OK);
    Image r{img};
    EXPECT_LT(stack_scene::rms(r.get(), a.get(), 0), 1e-3);

    // Smaller than a point: no points, the background of the best frames.
    Image b{draw(s, 40, 30, 0, 0)}, c{draw(s, 40, 30, 0, 0)};
    PIPE_IMAGE *small[] = {b.get(), c.get()};
    Source src2{stack_source_frames(small, 2)};
    ASSERT_EQ(stack_lucky(src2.get(), nullptr, nullptr, nullptr, nullptr, &stacked, &img, nullptr), STACK_OK);
    Image r2{img};
    // The count stays 0 although the call succeeds, since it comes from the alignment points and
    // these frames have none.
    EXPECT_EQ(stacked, 0u);
    EXPECT_LT(stack_scene::rms(r2.get(), b.get(), 0), 1e-4);
}

TEST(StackLucky, PlanetModeAlignsOnTheDiscAndDarkFramesFail)
{
    auto disc = [](double cx, double cy) {
        Image img{pipe_image_new(96, 96)};
        for (unsigned y = 0; y < 96; y++)
            for (unsigned x = 0; x < 96; x++) {
                const double d = std::hypot(x - cx, y - cy);
                // The texture depends on the pixel position and not on the centre, so it stays put
                // while the outline moves. Only the place of the disc itself can give the right
                // shift. Inside the disc the values run from 0.4 to 0.8, well clear of the black
                // sky.
                const float v = d < 20 ? (float)(0.6 + 0.2 * std::sin(x * 0.7) * std::cos(y * 0.5)) : 0.0f;
                for (int c = 0; c < 3; c++)
                    img->rgb[((size_t)y * 96 + x) * 3 + c] = v;
            }
        return img;
    };
    Image a = disc(48, 48), b = disc(52.5, 45), dark{pipe_image_new(96, 96)};
    // The dark frame stands between the two good ones to show that records keep the order of the
    // list when a frame is dropped.
    PIPE_IMAGE *list[] = {a.get(), dark.get(), b.get()};
    Source src{stack_source_frames(list, 3)};
    STACK_OPTIONS o;
    stack_options_defaults(&o);
    o.lucky_align = 1;
    std::vector<STACK_FRAME> rec(3);
    size_t ref = 9;
    ASSERT_EQ(stack_lucky_analyse(src.get(), &o, nullptr, nullptr, rec.data(), &ref), STACK_OK);
    // A frame without a disc is marked as not placed and does not make the analysis fail.
    EXPECT_EQ(rec[1].placed, 0);
    ASSERT_EQ(rec[0].placed, 1);
    ASSERT_EQ(rec[2].placed, 1);
    // 52.5 - 48 = 4.5 across and 45 - 48 = -3 down. Taking the difference of the two records makes
    // the check hold whichever frame became the reference.
    EXPECT_NEAR(rec[2].dx - rec[0].dx, 4.5, 0.3);
    EXPECT_NEAR(rec[2].dy - rec[0].dy, -3.0, 0.3);
    PIPE_IMAGE *darks[] = {dark.get(), dark.get()};
    Source none{stack_source_frames(darks, 2)};
    PIPE_IMAGE *img = nullptr;
    // When no frame at all can be placed there is nothing to stack, so this is an error and the
    // output stays null.
    EXPECT_EQ(stack_lucky(none.get(), &o, nullptr, nullptr, nullptr, nullptr, &img, nullptr), STACK_EALIGN);
    EXPECT_EQ(img, nullptr);
}

TEST(StackLucky, PreviewAndRefusals)
{
    const Scene s(4, W, H);
    std::vector<Image> frames = burst(s, 4, 9);
    std::vector<PIPE_IMAGE *> list;
    for (auto &f : frames)
        list.push_back(f.get());
    Source src{stack_source_frames(list.data(), list.size())};
    float grades[4];
    size_t ref = 99;
    STACK_PLANE *luma = nullptr;
    PIPE_IMAGE *preview = nullptr;
    ASSERT_EQ(stack_lucky_preview(src.get(), nullptr, nullptr, nullptr, grades, &ref, &luma, &preview, 10), STACK_OK);
    Plane l{luma};
    Image p{preview};
    ASSERT_LT(ref, 4u);
    // The reference is the frame with the highest grade; ties are allowed.
    for (float g : grades)
        EXPECT_LE(g, grades[ref]);
    // The luma plane comes at full size, while the preview is reduced to at most 64 pixels on its
    // longer side.
    EXPECT_EQ(l->width, W);
    EXPECT_LE(std::max(p->width, p->height), 64u);
    // The last argument has an upper limit: 10 was accepted above, 900 is refused.
    EXPECT_EQ(stack_lucky_preview(src.get(), nullptr, nullptr, nullptr, nullptr, &ref, &luma, &preview, 900),
              STACK_EARG);
    PIPE_IMAGE *img = nullptr;
    int cancel = 1;
    EXPECT_EQ(stack_lucky(src.get(), nullptr, &cancel, nullptr, nullptr, nullptr, &img, nullptr), STACK_ESTOPPED);
    EXPECT_EQ(stack_lucky(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &img, nullptr), STACK_EARG);
}

// Planet mode on the Sun: shifted, variously blurred copies of a SOHO EIT
// full-disc frame, aligned by the disc's centroid.
TEST(StackLucky, PlanetModeOnSolarDiscFrames)
{
    const std::string fits =
        fetched("python3-sunpy", "usr/lib/python3/dist-packages/sunpy/data/test/EIT/efz20040301.000010_s.fits");
    // The picture comes from an installed package, so its absence skips the test instead of
    // failing it.
    if (fits.empty())
        VREL_SKIP_UNFETCHED("python3-sunpy");
    char *one[] = {(char *)fits.c_str()};
    Source file{stack_source_files(one, 1, 0)};
    PIPE_IMAGE *t = nullptr;
    ASSERT_EQ(stack_source_read(file.get(), 0, &t), STACK_OK);
    Image truth{t};
    const unsigned w = truth->width, h = truth->height;
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> shift(-4.0, 4.0);
    std::uniform_int_distribution<int> blur(0, 2);
    std::vector<Image> frames;
    std::vector<double> shifts;
    for (int k = 0; k < 16; k++) {
        STACK_XFORM x;
        stack_xform_identity(&x);
        const double dx = shift(rng), dy = shift(rng);
        shifts.push_back(dx);
        shifts.push_back(dy);
        // The warp looks up the source position for each output position, so moving the content by
        // +dx needs -dx here: with dx = 3, output column 10 shows column 7 of the truth.
        x.tx = -dx;
        x.ty = -dy;
        Image top{stack_warp(truth.get(), &x, STACK_SAMPLE_BICUBIC, w, h, nullptr)};
        Image bottom{stack_warp(truth.get(), &x, STACK_SAMPLE_BICUBIC, w, h, nullptr)};
        stack_scene::blur(top.get(), blur(rng));
        stack_scene::blur(bottom.get(), blur(rng));
        const size_t half = (size_t)w * (h / 2) * 3;
        // Copies everything from row h / 2 to the end, so with an odd height the extra row is
        // included, which a second copy of length half would miss.
        memcpy(top->rgb + half, bottom->rgb + half, ((size_t)w * h * 3 - half) * sizeof(float));
        frames.push_back(std::move(top));
    }
    std::vector<PIPE_IMAGE *> list;
    for (auto &f : frames)
        list.push_back(f.get());
    Source src{stack_source_frames(list.data(), list.size())};
    STACK_OPTIONS o;
    stack_options_defaults(&o);
    o.mode = STACK_MODE_LUCKY;
    o.lucky_align = 1;
    o.ap_size = 32;
    o.reduce = 1;
    std::vector<STACK_FRAME> rec(list.size());
    size_t ref = 0;
    // The analysis runs by itself first because it returns the index of the reference. The full
    // stack below gets the same source and options and has to settle on the same frame for the
    // comparison to hold.
    ASSERT_EQ(stack_lucky_analyse(src.get(), &o, nullptr, nullptr, rec.data(), &ref), STACK_OK);
    // The centroid of the pixels above half-way to the brightest follows
    // the bright active regions, which blur moves: every frame is placed,
    // but only to a few pixels.
    for (size_t i = 0; i < rec.size(); i++)
        ASSERT_EQ(rec[i].placed, 1) << i;
    PIPE_IMAGE *img = nullptr;
    ASSERT_EQ(stack_lucky(src.get(), &o, nullptr, nullptr, nullptr, nullptr, &img, nullptr), STACK_OK);
    Image lucky{img};
    STACK_XFORM at_ref;
    stack_xform_identity(&at_ref);
    // Same sign rule as for the frames, so the truth lands exactly where the reference frame has
    // it.
    at_ref.tx = -shifts[2 * ref];
    at_ref.ty = -shifts[2 * ref + 1];
    Image truth_at_ref{stack_warp(truth.get(), &at_ref, STACK_SAMPLE_BICUBIC, w, h, nullptr)};
    // The mean is built here because plain_mean is tied to W x H and this size comes from the
    // file.
    Image mean{pipe_image_new(w, h)};
    for (auto &f : frames)
        for (size_t i = 0; i < (size_t)w * h * 3; i++)
            mean->rgb[i] += f->rgb[i] / frames.size();
    // Shifts reach 4 pixels, so a margin of 8 keeps the edge areas that the warp could not fill
    // from the truth out of the comparison.
    EXPECT_LT(stack_scene::rms(lucky.get(), truth_at_ref.get(), 8),
              stack_scene::rms(mean.get(), truth_at_ref.get(), 8));
    EXPECT_GT(sharpness(lucky.get()), sharpness(mean.get()));
}

// The merge against brackets of a known scene: weights, the clipped
// fallback, the crop, ghosts and refused adds.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "hdr/hdr_merge.h"
#include "hdr_scene.h"

namespace {

// Blends rendered brackets in memory and compares the result, pixel by pixel where possible, with
// the scene or the reference. A merge begins from a reference and options, takes frames one by
// one, either measuring their exposure or being told it in stops, and ends when finishing hands
// back the cropped image and clears the pointer. Crop edges and the ghost mask live in the merge,
// so tests read them before finishing. The box average is checked separately against a plain sum.
HDR_OPTIONS options(int align, int deghost)
{
    HDR_OPTIONS o;
    hdr_options_defaults(&o);
    o.align = align;
    o.deghost = deghost;
    return o;
}

TEST(HdrMerge, FrameWithItselfGivesTheReference)
{
    ImagePtr ref = render_frame(320, 240, {});
    HDR_OPTIONS o = options(2, 1);
    o.max_angle = 2.0f; // the turn search at full size is slow; two degrees show it runs
    HDR_MERGE *m = hdr_merge_begin_with(ref.get(), &o);
    ASSERT_NE(m, nullptr);
    HDR_FRAME_RESULT r;
    // A pattern no correct result has, so the zeros expected below must have been written by the
    // add.
    memset(&r, 0x55, sizeof r);
    ASSERT_EQ(hdr_merge_add(m, ref.get(), &r), 0);
    EXPECT_EQ(r.shift_x, 0);
    EXPECT_EQ(r.shift_y, 0);
    EXPECT_EQ(r.angle, 0.0f);
    EXPECT_NEAR(r.stops, 0.0f, 1e-3);
    EXPECT_EQ(r.ghost_pixels, 0u);
    ImagePtr out(hdr_merge_finish(&m));
    EXPECT_EQ(m, nullptr);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->width, 320u);
    ASSERT_EQ(out->height, 240u);
    int checked = 0;
    for (uint32_t y = 0; y < 240; y++)
        for (uint32_t x = 0; x < 320; x++) {
            const float *a = pixel(ref.get(), x, y), *b = pixel(out.get(), x, y);
            float top = std::max(a[0], std::max(a[1], a[2]));
            // Very dark and nearly clipped pixels are left out; the rest must match to about 0.2
            // percent, so 0.5 may be off by 0.001.
            if (top < 0.05f || top > 0.8f)
                continue;
            for (int c = 0; c < 3; c++)
                ASSERT_NEAR(b[c], a[c], 2e-3f * a[c] + 1e-6f) << x << "," << y;
            checked++;
        }
    // Guards the filter above: more than 30000 of the 76800 pixels must really have been compared.
    EXPECT_GT(checked, 30000);
}

// -2, 0 and +2 stops, clipped at 1: the merge recovers the scene where any
// frame saw it, and keeps the brightest offer where every frame clipped.
TEST(HdrMerge, BracketRecoversTheScene)
{
    const uint32_t w = 320, h = 240;
    ImagePtr ref = render_frame(w, h, {1.0f});
    ImagePtr dark = render_frame(w, h, {0.25f});
    ImagePtr bright = render_frame(w, h, {4.0f});
    HDR_OPTIONS o = options(0, 0);
    HDR_MERGE *m = hdr_merge_begin_with(ref.get(), &o);
    ASSERT_NE(m, nullptr);
    HDR_FRAME_RESULT rb = {}, rd = {};
    // The stops are given, not measured, and must match the rendering: a factor of 4 is 2 stops
    // and 0.25 is -2.
    ASSERT_EQ(hdr_merge_add_at(m, bright.get(), &rb, 2.0f), 0);
    ASSERT_EQ(hdr_merge_add_at(m, dark.get(), &rd, -2.0f), 0);
    EXPECT_EQ(rb.stops, 2.0f);
    ImagePtr out(hdr_merge_finish(&m));
    ASSERT_TRUE(out);
    double worst = 0.0;
    int lamps = 0;
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            float truth[3];
            // Samples the scene at the centre of the pixel, hence the added halves.
            scene_at(x + 0.5, y + 0.5, truth);
            const float *p = pixel(out.get(), x, y);
            float top = std::max(truth[0], std::max(truth[1], truth[2]));
            // The dark frame sees a quarter of the scene. It stays below the default clip of 0.92,
            // less a 2 percent margin, while the truth is under about 3.61; from there up to 4
            // nothing is checked.
            if (top * 0.25f < 0.92f * 0.98f) {
                // Some frame saw it unclipped: the scene comes back.
                for (int c = 0; c < 3; c++)
                    worst = std::max(worst, fabs((double)p[c] / truth[c] - 1.0));
            } else if (top * 0.25f >= 1.0f) {
                // Clipped everywhere: the dark frame's clipped 1, scaled up.
                lamps++;
                // At -2 stops a clipped 1 is worth 1 / 0.25 = 4 on the reference's scale.
                EXPECT_NEAR(p[1], 4.0f, 1e-3f);
            }
        }
    EXPECT_LT(worst, 1e-3);
    // Makes sure the scene does contain lights too bright for all three frames, or the branch
    // above would prove nothing.
    EXPECT_GT(lamps, 10);
}

TEST(HdrMerge, BlackStaysBlack)
{
    ImagePtr black(pipe_image_new(64, 64));
    HDR_OPTIONS o = options(0, 1);
    HDR_MERGE *m = hdr_merge_begin_with(black.get(), &o);
    ASSERT_NE(m, nullptr);
    // Works because the stops are given; hdr_merge_add would have to measure them and refuses a
    // black frame with 4. The result pointer may be null.
    ASSERT_EQ(hdr_merge_add_at(m, black.get(), nullptr, 1.0f), 0);
    ImagePtr out(hdr_merge_finish(&m));
    ASSERT_TRUE(out);
    // An exact comparison, which a NaN from dividing by a zero weight would fail too.
    for (size_t i = 0; i < 64 * 64 * 3; i++)
        ASSERT_EQ(out->rgb[i], 0.0f);
}

TEST(HdrMerge, ShiftShrinksTheCrop)
{
    const uint32_t w = 320, h = 240;
    ImagePtr ref = render_frame(w, h, {});
    ImagePtr moved = render_frame(w, h, {1.0f, 3, -2});
    HDR_OPTIONS o = options(1, 1);
    HDR_MERGE *m = hdr_merge_begin_with(ref.get(), &o);
    ASSERT_NE(m, nullptr);
    HDR_FRAME_RESULT r = {};
    ASSERT_EQ(hdr_merge_add(m, moved.get(), &r), 0);
    EXPECT_EQ(r.shift_x, 3);
    EXPECT_EQ(r.shift_y, -2);
    EXPECT_EQ(r.ghost_pixels, 0u);
    // Reference pixel (x, y) is found at (x + 3, y - 2) in the moved frame, so the last 3 columns
    // and the first 2 rows have no partner. Right and bottom are one past the last pixel kept.
    EXPECT_EQ(m->left, 0u);
    EXPECT_EQ(m->right, w - 3);
    EXPECT_EQ(m->top, 2u);
    EXPECT_EQ(m->bottom, h);
    ImagePtr out(hdr_merge_finish(&m));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width, w - 3);
    EXPECT_EQ(out->height, h - 2);
    // The crop's first row is the reference's row 2.
    EXPECT_NEAR(pixel(out.get(), 10, 0)[1], pixel(ref.get(), 10, 2)[1], 1e-4f);
}

// A square that moved in the bright frame is counted as ghosts, left out
// (the merged pixels there are the reference's) and marked in the mask.
TEST(HdrMerge, MovedObjectIsLeftOut)
{
    const uint32_t w = 320, h = 240;
    ImagePtr ref = render_frame(w, h, {});
    ImagePtr bright = render_frame(w, h, {2.0f});
    for (uint32_t y = 100; y < 130; y++)
        for (uint32_t x = 200; x < 230; x++) {
            float *p = bright->rgb + ((size_t)y * w + x) * 3;
            p[0] = p[1] = p[2] = 0.05f;
        }
    // Truth: the square's pixels that differ from the reference by more
    // than 0.6 stops where the reference is usable.
    uint64_t expected_ghosts = 0;
    for (uint32_t y = 100; y < 130; y++)
        for (uint32_t x = 200; x < 230; x++) {
            float l = hdr_luminance(pixel(ref.get(), x, y)), seen = 0.05f / 2.0f;
            // Seen from the reference, the square is 0.05 / 2 = 0.025. At 0.6 stops, a factor of
            // about 1.52, it is a ghost where the reference is below about 0.0165 or above about
            // 0.0379.
            if (l > 0.01f && l < 0.85f && (seen > exp2f(0.6f) * l || seen < exp2f(-0.6f) * l))
                expected_ghosts++;
        }
    for (int deghost = 0; deghost <= 1; deghost++) {
        HDR_OPTIONS o = options(0, deghost);
        HDR_MERGE *m = hdr_merge_begin_with(ref.get(), &o);
        ASSERT_NE(m, nullptr);
        if (deghost) {
            // Asked for before the frame is added, so that the add can mark its ghosts in the
            // mask.
            ASSERT_EQ(hdr_merge_keep_ghosts(m), 0);
        }
        HDR_FRAME_RESULT r = {};
        ASSERT_EQ(hdr_merge_add_at(m, bright.get(), &r, 1.0f), 0);
        // Fetched and read while the merge still exists. It has the full width of the merge, so it
        // is indexed by w.
        const uint8_t *mask = hdr_merge_ghost_mask(m);
        if (!deghost) {
            EXPECT_EQ(r.ghost_pixels, 0u);
            EXPECT_EQ(mask, nullptr);
            hdr_merge_free(&m);
            continue;
        }
        EXPECT_EQ(r.ghost_pixels, expected_ghosts);
        EXPECT_GT(expected_ghosts, 500u);
        ASSERT_NE(mask, nullptr);
        EXPECT_EQ(mask[115 * w + 215], 255);
        EXPECT_EQ(mask[20 * w + 20], 0);
        ImagePtr out(hdr_merge_finish(&m));
        ASSERT_TRUE(out);
        // Samples inside the square, two pixels or more from its edges. With alignment off there
        // is no crop, and both images share coordinates.
        for (uint32_t y = 102; y < 128; y += 5)
            for (uint32_t x = 202; x < 228; x += 5)
                EXPECT_NEAR(pixel(out.get(), x, y)[1], pixel(ref.get(), x, y)[1], 1e-4f) << x << "," << y;
    }
}

// Every refusal leaves the merge as it was: the result equals a merge that
// never saw the refused frames.
TEST(HdrMerge, RefusedAddsLeaveTheMergeUntouched)
{
    ImagePtr ref = render_frame(200, 150, {});
    ImagePtr good = render_frame(200, 150, {2.0f, 2, 1});
    ImagePtr small(pipe_image_new(100, 150));
    ImagePtr black(pipe_image_new(200, 150));
    HDR_OPTIONS o = options(1, 1);

    HDR_MERGE *plain = hdr_merge_begin_with(ref.get(), &o);
    ASSERT_EQ(hdr_merge_add(plain, good.get(), nullptr), 0);
    ImagePtr expected(hdr_merge_finish(&plain));

    HDR_MERGE *m = hdr_merge_begin_with(ref.get(), &o);
    // The codes are those hdr_strerror explains: 1 for bad arguments, 3 for another size and 4 for
    // frames with too little in common.
    EXPECT_EQ(hdr_merge_add(m, nullptr, nullptr), 1);
    EXPECT_EQ(hdr_merge_add(nullptr, good.get(), nullptr), 1);
    EXPECT_EQ(hdr_merge_add(m, small.get(), nullptr), 3);
    EXPECT_EQ(hdr_merge_add(m, black.get(), nullptr), 4);
    ASSERT_EQ(hdr_merge_add(m, good.get(), nullptr), 0);
    ImagePtr got(hdr_merge_finish(&m));
    ASSERT_TRUE(expected && got);
    ASSERT_EQ(got->width, expected->width);
    ASSERT_EQ(got->height, expected->height);
    // Compared byte for byte, with no tolerance: a refused frame that had added even a tiny weight
    // would show here.
    EXPECT_EQ(memcmp(got->rgb, expected->rgb, (size_t)got->width * got->height * 3 * sizeof(float)), 0);
    PIPE_IMAGE empty = {};
    EXPECT_EQ(hdr_merge_begin_with(&empty, nullptr), nullptr);
    hdr_merge_free(nullptr);
}

TEST(HdrMerge, BoxAverageMatchesTheDefinition)
{
    const uint32_t w = 13, h = 7;
    std::vector<float> src(w * h), dst(w * h), scratch(w * h);
    // A scattered but repeatable pattern of whole numbers from 0 to 10, starting 0, 4, 8, 1, 5.
    for (size_t i = 0; i < src.size(); i++)
        src[i] = (float)((i * 37) % 11);
    // Radius 0 must copy the source, and 20 reaches past every edge of the 13 by 7 image, so each
    // pixel becomes the overall mean.
    for (int r : {0, 1, 3, 20}) {
        box_average(src.data(), dst.data(), scratch.data(), w, h, r);
        for (int y = 0; y < (int)h; y++)
            for (int x = 0; x < (int)w; x++) {
                // Rows then columns is the mean over the cut square window.
                double sum = 0;
                // Counts only pixels inside the image. At the corner with radius 1 that is four,
                // not nine: (0 + 4 + 8 + 1) / 4 = 3.25.
                int n = 0;
                for (int yy = std::max(0, y - r); yy <= std::min((int)h - 1, y + r); yy++)
                    for (int xx = std::max(0, x - r); xx <= std::min((int)w - 1, x + r); xx++) {
                        sum += src[yy * w + xx];
                        n++;
                    }
                ASSERT_NEAR(dst[y * w + x], sum / n, 1e-4) << r;
            }
    }
}

} // namespace

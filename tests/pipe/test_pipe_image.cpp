/*
 * Tests float RGB pictures held as three interleaved floats per pixel: their creation and freeing,
 * byte counts, the pool of kept pixel buffers, work split into row bands over threads, and the two
 * ways of scaling. The scaling tests fill a source with known values, run the call and compare the
 * pixels with means or weights worked out by hand or in the test. Refusals are checked by the
 * returned null or -1, in several cases together with the captured log text. Pictures, and buffers
 * taken from the pool, belong to the test that got them and are released there. The buffer pool is
 * shared by the whole process, so its test empties it before counting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "orv_log.h"
#include "pipe/pipe_image.h"

namespace {

/* Channel c of pixel (x, y) gets a value unique to its place. */
PIPE_IMAGE *numbered(uint32_t w, uint32_t h)
{
    // The channel offset is (c * 100) % 97, so 0, 3 and 6; pixel (2, 1) holds 13, 16 and 19. The
    // values are whole numbers small enough for a float to hold exactly, which lets block sums be
    // compared without input rounding.
    PIPE_IMAGE *img = pipe_image_new(w, h);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++)
            for (int c = 0; c < 3; c++)
                img->rgb[((size_t)y * w + x) * 3 + c] = (float)(y * 7 + x * 3 + c * 100 % 97);
    // A balance other than the neutral 1, 1, 1 of a new image, so a result that failed to carry it
    // over would show.
    img->wb_applied[0] = 2.0f;
    img->wb_applied[1] = 1.0f;
    img->wb_applied[2] = 1.5f;
    return img;
}

float at(const PIPE_IMAGE *img, uint32_t x, uint32_t y, int c) { return img->rgb[((size_t)y * img->width + x) * 3 + c]; }

void expect_same_wb(const PIPE_IMAGE *a, const PIPE_IMAGE *b)
{
    for (int c = 0; c < 3; c++)
        EXPECT_EQ(a->wb_applied[c], b->wb_applied[c]);
}

} // namespace

TEST(PipeImage, NewRefusesEmptySizes)
{
    struct Case {
        uint32_t w, h;
        const char *line;
    } cases[] = {{0, 5, "refusing a 0x5 image"}, {5, 0, "refusing a 5x0 image"}, {0, 0, "refusing a 0x0 image"}};
    for (const Case &c : cases) {
        // A fresh capture for each case, so a line logged for an earlier size cannot satisfy this
        // one.
        LogCapture cap(LOG_ERR);
        EXPECT_EQ(pipe_image_new(c.w, c.h), nullptr);
        EXPECT_TRUE(cap.contains(c.line)) << cap.text();
    }
}

// The size is 2^62 pixels of 12 bytes, or 3 * 2^64, which plain 64-bit arithmetic would wrap to
// exactly 0. The request must fail rather than yield a tiny buffer, and the log must quote both
// the allocation expression and the size in pixels.
TEST(PipeImage, PixelsThatCannotBeAllocatedAreReported)
{
    LogCapture cap(LOG_ERR);
    EXPECT_EQ(pipe_image_new(1u << 31, 1u << 31), nullptr);
    EXPECT_TRUE(cap.contains("( img->rgb *)calloc(")) << cap.text();
    EXPECT_TRUE(cap.contains("sizeof( float )")) << cap.text();
    EXPECT_TRUE(cap.contains("bytes for a 2147483648x2147483648 image")) << cap.text();
}

TEST(PipeImage, NewIsZeroWithNeutralBalance)
{
    PIPE_IMAGE *img = pipe_image_new(7, 3);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->width, 7u);
    EXPECT_EQ(img->height, 3u);
    for (size_t i = 0; i < 7 * 3 * 3; i++)
        ASSERT_EQ(img->rgb[i], 0.0f) << i;
    for (int c = 0; c < 3; c++)
        EXPECT_EQ(img->wb_applied[c], 1.0f);
    // Freeing takes the address of the pointer and sets it to null, which is what makes a second
    // free of the same variable harmless.
    pipe_image_free(&img);
    EXPECT_EQ(img, nullptr);
    pipe_image_free(&img);  // a null pointer is fine
    pipe_image_free(NULL);  // so is a null address
}

TEST(PipeImage, BytesAreComputedIn64BitsAndSaturate)
{
    struct Case {
        uint32_t w, h;
        uint64_t bytes;
    } cases[] = {
        {1, 1, 12},
        {6000, 4000, 288000000ull},
        {100000, 100000, 120000000000ull}, // beyond 32 bits
        {0, 9, 0},
        {UINT32_MAX, UINT32_MAX, UINT64_MAX}, // would wrap
    };
    for (const Case &c : cases)
        EXPECT_EQ(pipe_image_bytes(c.w, c.h), c.bytes) << c.w << "x" << c.h;
}

/* A level line gives a picture of a new size each time: a kept buffer serves
   any request it holds with at most an eighth to spare, the closest first. */
TEST(PipeBuffers, AKeptBufferServesARequestItHoldsWithLittleToSpare)
{
    // Buffers kept from earlier work could serve these requests and would spoil the final count of
    // 0, so the pool starts empty.
    pipe_buffer_release();
    const size_t n = 1 << 20; // 4 MiB of floats
    float *big = pipe_buffer_take(n), *bigger = pipe_buffer_take(n + n / 16);
    ASSERT_NE(big, nullptr);
    ASSERT_NE(bigger, nullptr);
    // From here the pool holds both buffers; the pointers are kept only to recognise them when
    // they come back.
    pipe_buffer_give(bigger, n + n / 16);
    pipe_buffer_give(big, n);
    EXPECT_GE(pipe_buffer_kept(), (n + n / 16 + n) * sizeof(float));
    // The order matters, because a served buffer is not given back. The two requests that must get
    // a fresh buffer run first, while both kept ones are still on offer. Then n - n / 16 leaves n
    // / 16 unused in the first buffer but n / 8 in the larger, so the first wins, and n + n / 32
    // fits only the larger.
    struct Case {
        size_t floats;
        float *served; // null: a fresh buffer
    } cases[] = {
        {n + n / 4, nullptr},          // larger than every kept one
        {n / 2, nullptr},               // would leave half unused
        {n - n / 16, big},              // the closest that holds it
        {n + n / 32, bigger},           // only the larger holds it
    };
    for (const Case &c : cases) {
        float *got = pipe_buffer_take(c.floats);
        ASSERT_NE(got, nullptr) << c.floats;
        if (c.served)
            EXPECT_EQ(got, c.served) << c.floats;
        else
            EXPECT_TRUE(got != big && got != bigger) << c.floats;
        got[c.floats - 1] = 1.0f; // the whole request is there
        // Fresh buffers are released with free() and not given to the pool, where they would serve
        // later cases and count as kept.
        if (!c.served)
            free(got);
    }
    // Both kept buffers have been taken out again, so the pool counts nothing and the test owns
    // them.
    EXPECT_EQ(pipe_buffer_kept(), 0u);
    free(big);
    free(bigger);
}

TEST(PipeImageParallel, RefusesMissingArguments)
{
    PIPE_IMAGE *img = pipe_image_new(2, 2);
    auto noop = [](PIPE_IMAGE *, void *) { return 0; };
    EXPECT_EQ(pipe_image_parallel(NULL, noop, NULL), -1);
    EXPECT_EQ(pipe_image_parallel(img, NULL, NULL), -1);
    // The pixel pointer is put aside and restored before the image is freed, otherwise the buffer
    // would leak.
    float *keep = img->rgb;
    img->rgb = NULL;
    EXPECT_EQ(pipe_image_parallel(img, noop, NULL), -1);
    img->rgb = keep;
    pipe_image_free(&img);
}

namespace {

// Shared by all bands of one run. The counters are atomic because bands may run on several threads
// at once; the other fields are set before the run and only read during it.
struct Visit {
    PIPE_IMAGE *image;
    std::vector<std::atomic<int>> *rows;
    std::atomic<int> bands{0};
    std::atomic<int> off_thread{0};
    std::thread::id caller;
    int fail_from_row; // a band containing this row fails; -1 for none
};

// Counts the band and its rows, and writes each row's image-wide number into its first float. A
// band is an image of its own whose row 0 is some later row of the whole, so pipe_image_band_row
// supplies the offset.
int visit_band(PIPE_IMAGE *band, void *user)
{
    Visit *v = static_cast<Visit *>(user);
    v->bands++;
    if (std::this_thread::get_id() != v->caller)
        v->off_thread++;
    uint32_t first = pipe_image_band_row(v->image, band);
    EXPECT_EQ(band->width, v->image->width);
    EXPECT_EQ(band->wb_applied[0], v->image->wb_applied[0]);
    EXPECT_GE(band->height, 1u);
    bool fail = false;
    for (uint32_t y = 0; y < band->height; y++) {
        (*v->rows)[first + y]++;
        band->rgb[(size_t)y * band->width * 3] = (float)(first + y); // lands in the image
        // Only notes the failure and carries on, so the rows after it in this band are still
        // counted.
        if ((int)(first + y) == v->fail_from_row)
            fail = true;
    }
    return fail ? -1 : 0;
}

} // namespace

// A failing band makes the result -1, yet each row must still be visited exactly once. The failing
// rows sit in the last band (999), the first band (0) and the single band of a short image (40
// rows, row 5).
TEST(PipeImageParallel, EveryRowOnceAndFailureStillRunsAllBands)
{
    struct Case {
        uint32_t height;
        int fail_row;
        int result;
    } cases[] = {{1, -1, 0}, {63, -1, 0}, {64, -1, 0}, {1000, -1, 0}, {5000, -1, 0}, {1000, 999, -1}, {1000, 0, -1}, {40, 5, -1}};
    for (const Case &c : cases) {
        PIPE_IMAGE *img = pipe_image_new(4, c.height);
        img->wb_applied[0] = 3.0f;
        // Sized once and never resized, since atomics can be neither copied nor moved.
        std::vector<std::atomic<int>> rows(c.height);
        Visit v;
        v.image = img;
        v.rows = &rows;
        v.caller = std::this_thread::get_id();
        v.fail_from_row = c.fail_row;
        EXPECT_EQ(pipe_image_parallel(img, visit_band, &v), c.result) << c.height;
        for (uint32_t y = 0; y < c.height; y++) {
            ASSERT_EQ(rows[y].load(), 1) << "row " << y << " of " << c.height;
            ASSERT_EQ(img->rgb[(size_t)y * 4 * 3], (float)y);
        }
        // There are at most 64 bands, and no more than one per 32 rows. 1000 rows allow 31 bands;
        // 5000 rows would allow 156, so there the cap of 64 decides.
        EXPECT_LE(v.bands.load(), 64);
        EXPECT_LE(v.bands.load(), std::max(1, (int)c.height / 32));
        // Below 64 rows there is no room for two bands of 32, so the work stays in one band on the
        // calling thread.
        if (c.height < 64) {
            EXPECT_EQ(v.bands.load(), 1);
            EXPECT_EQ(v.off_thread.load(), 0);
        }
        pipe_image_free(&img);
    }
}

// The factor k is the smallest whole number that brings both sides within their maxima after
// integer division; a maximum of 0 sets no limit. For 1000x600 within 300x300, k = 3 leaves 333
// columns, so k = 4 gives 250x150. If k would exceed a side, that side would become 0 and the
// source size is kept: 9x100 with a maximum height of 1 needs k = 51, so it stays 9x100.
TEST(PipeImageReduce, FactorAndSizeFollowTheMaxima)
{
    struct Case {
        uint32_t w, h, max_w, max_h, out_w, out_h;
    } cases[] = {
        {100, 80, 0, 0, 100, 80},    // no limit: same-size copy
        {1000, 10, 10, 0, 1000, 10}, // k would be 65, above the height
        {130, 131, 2, 2, 2, 2},      // k = 44, remainders dropped
        {1000, 600, 300, 300, 250, 150},
        {1000, 600, 0, 100, 166, 100},
        {1000, 600, 500, 0, 500, 300},
        {10, 10, 0, 1, 1, 1},
        {9, 100, 0, 1, 9, 100},
        {64, 64, 1, 1, 1, 1},
        {5, 5, 5, 5, 5, 5},
    };
    for (const Case &c : cases) {
        PIPE_IMAGE *src = numbered(c.w, c.h);
        PIPE_IMAGE *dst = pipe_image_reduce(src, c.max_w, c.max_h);
        ASSERT_NE(dst, nullptr);
        EXPECT_EQ(dst->width, c.out_w) << c.w << "x" << c.h << " max " << c.max_w << "," << c.max_h;
        EXPECT_EQ(dst->height, c.out_h) << c.w << "x" << c.h << " max " << c.max_w << "," << c.max_h;
        expect_same_wb(src, dst);
        pipe_image_free(&src);
        pipe_image_free(&dst);
    }
}

// Each target pixel is the plain mean of its k x k source block, counted from the top left corner.
// Leftover columns and rows have no influence: with 130 columns and k = 44 only the first 88 are
// read, and 10x10 with k = 6 uses a single 6x6 block.
TEST(PipeImageReduce, PixelsAreExactBlockMeans)
{
    struct Case {
        uint32_t w, h, max_w, max_h, k;
    } cases[] = {
        {100, 80, 0, 0, 1},
        {130, 131, 2, 2, 44}, // 130 / 44 = 2: the smallest factor that fits, remainders dropped
        {301, 203, 100, 0, 3},
        {37, 70, 0, 35, 2},
        {90, 90, 30, 30, 3},
        {10, 10, 0, 1, 6},
    };
    for (const Case &c : cases) {
        PIPE_IMAGE *src = numbered(c.w, c.h);
        PIPE_IMAGE *dst = pipe_image_reduce(src, c.max_w, c.max_h);
        ASSERT_NE(dst, nullptr);
        ASSERT_EQ(dst->width, c.w / c.k);
        for (uint32_t y = 0; y < dst->height; y++)
            for (uint32_t x = 0; x < dst->width; x++)
                for (int ch = 0; ch < 3; ch++) {
                    double sum = 0; // integer values: exact in double
                    for (uint32_t dy = 0; dy < c.k; dy++)
                        for (uint32_t dx = 0; dx < c.k; dx++)
                            sum += at(src, x * c.k + dx, y * c.k + dy, ch);
                    ASSERT_FLOAT_EQ(at(dst, x, y, ch), (float)(sum / (c.k * c.k))) << c.w << "x" << c.h << " at " << x << "," << y;
                }
        pipe_image_free(&src);
        pipe_image_free(&dst);
    }
}

TEST(PipeImageReduce, RefusesMissingSource)
{
    LogCapture cap(LOG_DEBUG);
    EXPECT_EQ(pipe_image_reduce(NULL, 1, 1), nullptr);
    // One capture spans the calls, but the two expected lines quote different conditions, so the
    // first refusal cannot pass for the second.
    EXPECT_TRUE(cap.contains("if( !(src) )"));
    PIPE_IMAGE empty{4, 4, NULL, {1, 1, 1}};
    EXPECT_EQ(pipe_image_reduce(&empty, 1, 1), nullptr);
    EXPECT_TRUE(cap.contains("if( !(src->rgb) )"));
    EXPECT_EQ(pipe_image_resample(NULL, 1, 1), nullptr);
    EXPECT_EQ(pipe_image_resample(&empty, 1, 1), nullptr);
}

TEST(PipeImageResample, SameSizeIsBitIdentical)
{
    // The fixed seed makes every run use the same pixels. The range goes below 0 and above 1, so
    // clamping would show as well as rounding.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-2.0f, 5.0f);
    for (auto [w, h] : {std::pair{1u, 1u}, {3u, 2u}, {257u, 129u}}) {
        PIPE_IMAGE *src = pipe_image_new(w, h);
        for (size_t i = 0; i < (size_t)w * h * 3; i++)
            src->rgb[i] = dist(rng);
        src->wb_applied[2] = 0.5f;
        PIPE_IMAGE *dst = pipe_image_resample(src, w, h);
        ASSERT_NE(dst, nullptr);
        EXPECT_EQ(memcmp(src->rgb, dst->rgb, (size_t)w * h * 12), 0) << w << "x" << h;
        expect_same_wb(src, dst);
        pipe_image_free(&src);
        pipe_image_free(&dst);
    }
}

TEST(PipeImageResample, OneRowFollowsTheTapWeights)
{
    // Source row values a, b, c, ... ; each case lists the expected target row.
    struct Case {
        std::vector<float> src;
        std::vector<float> want;
    } cases[] = {
        // shrink 3 -> 2: 2/3, 1/3 of source 0, 1; then 1/3, 2/3 of 1, 2
        {{3, 6, 9}, {3 * 2.f / 3 + 6 * 1.f / 3, 6 * 1.f / 3 + 9 * 2.f / 3}},
        // shrink 4 -> 2: plain pairs
        {{1, 3, 5, 7}, {2, 6}},
        // shrink 5 -> 1: the mean
        {{1, 2, 3, 4, 10}, {4}},
        // enlarge 2 -> 4, centre-aligned: u = -0.25 (raised to 0), 0.25, 0.75, 1.25 (last index)
        {{4, 8}, {4, 5, 7, 8}},
        // enlarge 1 -> 3: one tap everywhere
        {{2}, {2, 2, 2}},
    };
    for (const Case &c : cases) {
        PIPE_IMAGE *src = pipe_image_new((uint32_t)c.src.size(), 1);
        for (size_t i = 0; i < c.src.size(); i++)
            for (int ch = 0; ch < 3; ch++)
                src->rgb[i * 3 + ch] = c.src[i] * (float)(ch + 1);
        PIPE_IMAGE *dst = pipe_image_resample(src, (uint32_t)c.want.size(), 1);
        ASSERT_NE(dst, nullptr);
        for (size_t i = 0; i < c.want.size(); i++)
            for (int ch = 0; ch < 3; ch++)
                EXPECT_NEAR(dst->rgb[i * 3 + ch], c.want[i] * (float)(ch + 1), 1e-5) << c.src.size() << "->" << c.want.size() << " at " << i;
        // Columns work the same way as rows.
        PIPE_IMAGE *col = pipe_image_new(1, (uint32_t)c.src.size());
        // A one-pixel-wide column has the same memory layout as the row, so the bytes can be
        // copied straight over. The results are then compared exactly, which requires both
        // directions to compute the weights and sums alike.
        memcpy(col->rgb, src->rgb, c.src.size() * 12);
        PIPE_IMAGE *dcol = pipe_image_resample(col, 1, (uint32_t)c.want.size());
        ASSERT_NE(dcol, nullptr);
        for (size_t i = 0; i < c.want.size() * 3; i++)
            EXPECT_EQ(dcol->rgb[i], dst->rgb[i]);
        pipe_image_free(&src);
        pipe_image_free(&dst);
        pipe_image_free(&col);
        pipe_image_free(&dcol);
    }
}

TEST(PipeImageResample, FlatImagesStayFlatAtAnyScale)
{
    // The weights of every target pixel must add to 1 in both directions.
    struct Case {
        // The sizes mix directions: 7x3 to 1000x2 enlarges across while it shrinks down, 3x300 to
        // 3x7 changes the height alone, and 1x1 has no neighbour to blend with.
        uint32_t sw, sh, tw, th;
    } cases[] = {{100, 100, 33, 47}, {7, 3, 1000, 2}, {640, 480, 639, 481}, {1, 1, 50, 50}, {999, 5, 10, 5}, {3, 300, 3, 7}};
    for (const Case &c : cases) {
        PIPE_IMAGE *src = pipe_image_new(c.sw, c.sh);
        for (size_t i = 0; i < (size_t)c.sw * c.sh; i++) {
            src->rgb[i * 3] = 0.25f;
            src->rgb[i * 3 + 1] = -2.0f;
            src->rgb[i * 3 + 2] = 7.0f;
        }
        PIPE_IMAGE *dst = pipe_image_resample(src, c.tw, c.th);
        ASSERT_NE(dst, nullptr);
        ASSERT_EQ(dst->width, c.tw);
        ASSERT_EQ(dst->height, c.th);
        for (size_t i = 0; i < (size_t)c.tw * c.th; i++) {
            ASSERT_NEAR(dst->rgb[i * 3], 0.25f, 1e-5);
            ASSERT_NEAR(dst->rgb[i * 3 + 1], -2.0f, 1e-5);
            // The tolerance is wider here because float rounding error grows with the size of the
            // value.
            ASSERT_NEAR(dst->rgb[i * 3 + 2], 7.0f, 1e-4);
        }
        pipe_image_free(&src);
        pipe_image_free(&dst);
    }
}

// Each side is tried at 0 on its own, so a check of just one of them would not pass.
TEST(PipeImageResample, ZeroTargetIsRefused)
{
    PIPE_IMAGE *src = pipe_image_new(4, 4);
    EXPECT_EQ(pipe_image_resample(src, 0, 4), nullptr);
    EXPECT_EQ(pipe_image_resample(src, 4, 0), nullptr);
    pipe_image_free(&src);
}

#include <gtest/gtest.h>

#include <allegro5/allegro.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "orv_log.h"
#include "pipe/pipe_output.h"

namespace {

/* The IEC 61966-2-1 curve in double precision, as an independent reference. */
double iec_encode(double v)
{
    if (v <= 0)
        return 0;
    if (v >= 1)
        return 1;
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

bool allegro_up() { return al_init(); }

struct Rgba {
    uint8_t r, g, b, a;
};

std::vector<Rgba> bitmap_bytes(ALLEGRO_BITMAP *bmp)
{
    int w = al_get_bitmap_width(bmp), h = al_get_bitmap_height(bmp);
    std::vector<Rgba> out((size_t)w * h);
    ALLEGRO_LOCKED_REGION *r = al_lock_bitmap(bmp, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
    for (int y = 0; y < h; y++)
        memcpy(&out[(size_t)y * w], (const uint8_t *)r->data + (ptrdiff_t)y * r->pitch, (size_t)w * 4);
    al_unlock_bitmap(bmp);
    return out;
}

PIPE_IMAGE *filled(uint32_t w, uint32_t h, std::mt19937 &rng, float lo, float hi)
{
    std::uniform_real_distribution<float> dist(lo, hi);
    PIPE_IMAGE *img = pipe_image_new(w, h);
    for (size_t i = 0; i < (size_t)w * h * 3; i++)
        img->rgb[i] = dist(rng);
    return img;
}

int exact_byte(float v) { return (int)(iec_encode(v) * 255.0 + 0.5); }

} // namespace

TEST(PipeOutputSrgb, EncodeAndDecodeFollowTheStandard)
{
    struct Case {
        float v;
        double want;
    } encode_cases[] = {
        {0.0031308f, 12.92 * 0.0031308}, {0.5f, iec_encode(0.5)}, {0.0031309f, iec_encode(0.0031309)},
        {1.0f, 1.0}, {7.0f, 1.0}, {-3.0f, 0.0}, {0.0f, 0.0}, {0.18f, iec_encode(0.18)}, {1e-6f, 12.92e-6},
    };
    for (const Case &c : encode_cases)
        EXPECT_NEAR(pipe_output_encode_srgb(c.v), c.want, 1e-6) << c.v;
    EXPECT_FLOAT_EQ(pipe_output_encode_srgb(0.0031308f), 12.92f * 0.0031308f);

    Case decode_cases[] = {
        {1.0f, 1.0}, {1.5f, 1.0}, {1000.0f, 1.0}, {0.0f, 0.0}, {-0.2f, 0.0},
        {0.04045f, 0.04045 / 12.92}, {0.5f, std::pow((0.5 + 0.055) / 1.055, 2.4)},
    };
    for (const Case &c : decode_cases)
        EXPECT_NEAR(pipe_output_decode_srgb(c.v), c.want, 1e-6) << c.v;

    for (int i = 0; i <= 1000; i++) {
        float v = (float)i / 1000.0f;
        ASSERT_NEAR(pipe_output_decode_srgb(pipe_output_encode_srgb(v)), v, 2e-6) << v;
    }
}

TEST(PipeOutputBitmap, SizeFollowsTheReductionFactor)
{
    ASSERT_TRUE(allegro_up());
    struct Case {
        uint32_t w, h, max_w, max_h, out_w, out_h;
    } cases[] = {
        {1000, 600, 0, 0, 1000, 600}, {1000, 600, 300, 300, 250, 150}, {10, 10, 0, 1, 1, 1},
        {9, 100, 0, 1, 9, 100}, {130, 131, 2, 2, 2, 2}, {1000, 10, 10, 0, 1000, 10},
    };
    std::mt19937 rng(3);
    for (const Case &c : cases) {
        PIPE_IMAGE *img = filled(c.w, c.h, rng, 0.0f, 1.0f);
        ALLEGRO_BITMAP *bmp = pipe_output_bitmap(img, c.max_w, c.max_h);
        ASSERT_NE(bmp, nullptr);
        EXPECT_EQ(al_get_bitmap_width(bmp), (int)c.out_w) << c.w << "x" << c.h;
        EXPECT_EQ(al_get_bitmap_height(bmp), (int)c.out_h) << c.w << "x" << c.h;
        EXPECT_TRUE(al_get_bitmap_flags(bmp) & ALLEGRO_MEMORY_BITMAP);
        al_destroy_bitmap(bmp);
        pipe_image_free(&img);
    }
}

TEST(PipeOutputBitmap, BytesClipAndEncode)
{
    ASSERT_TRUE(allegro_up());
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        float r, g, b;
        uint8_t want[3];
    } cases[] = {
        {2.0f, 0.5f, -1.0f, {255, 188, 0}},
        {1.0f, 0.0f, 0.0031308f, {255, 0, 10}},
        {inf, -inf, nan, {255, 0, 0}}, // NaN must not index the table
        {0.999999f, 1e-30f, 0.18f, {255, 0, 118}},
    };
    PIPE_IMAGE *img = pipe_image_new(4, 1);
    for (int i = 0; i < 4; i++) {
        img->rgb[i * 3] = cases[i].r;
        img->rgb[i * 3 + 1] = cases[i].g;
        img->rgb[i * 3 + 2] = cases[i].b;
    }
    int flags_before = al_get_new_bitmap_flags();
    ALLEGRO_BITMAP *bmp = pipe_output_bitmap(img, 0, 0);
    ASSERT_NE(bmp, nullptr);
    EXPECT_EQ(al_get_new_bitmap_flags(), flags_before);
    auto px = bitmap_bytes(bmp);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(px[i].r, cases[i].want[0]) << i;
        EXPECT_EQ(px[i].g, cases[i].want[1]) << i;
        EXPECT_EQ(px[i].b, cases[i].want[2]) << i;
        EXPECT_EQ(px[i].a, 255) << i;
    }
    al_destroy_bitmap(bmp);
    pipe_image_free(&img);
}

TEST(PipeOutputBitmap, TableEncodingStaysWithinOneStepOfTheFormula)
{
    ASSERT_TRUE(allegro_up());
    std::mt19937 rng(11);
    PIPE_IMAGE *img = filled(512, 300, rng, -0.1f, 1.1f);
    for (int i = 0; i < 4096; i++) // every table node and a midpoint
        img->rgb[i * 2] = (float)i / 4096.0f, img->rgb[i * 2 + 1] = ((float)i + 0.5f) / 4096.0f;
    ALLEGRO_BITMAP *bmp = pipe_output_bitmap(img, 0, 0);
    ASSERT_NE(bmp, nullptr);
    auto px = bitmap_bytes(bmp);
    int off = 0;
    for (size_t i = 0; i < px.size(); i++) {
        const uint8_t got[3] = {px[i].r, px[i].g, px[i].b};
        for (int c = 0; c < 3; c++) {
            int want = exact_byte(img->rgb[i * 3 + c]);
            ASSERT_LE(std::abs(got[c] - want), 1) << img->rgb[i * 3 + c];
            off += got[c] != want;
        }
    }
    EXPECT_LT(off, (int)px.size() * 3 / 100); // a step off only next to rounding points
    al_destroy_bitmap(bmp);
    pipe_image_free(&img);
}

TEST(PipeOutputBitmap, ReducedPixelIsTheBlockMean)
{
    ASSERT_TRUE(allegro_up());
    // 10 / 6 = 1 row fits a height of 1: the pixel is the mean of the 6 x 6 block at the top left.
    PIPE_IMAGE *img = pipe_image_new(10, 10);
    double sum[3] = {0, 0, 0};
    for (int i = 0; i < 100; i++)
        for (int c = 0; c < 3; c++) {
            img->rgb[i * 3 + c] = (float)((i * (c + 1)) % 17) / 20.0f;
            if (i % 10 < 6 && i / 10 < 6)
                sum[c] += img->rgb[i * 3 + c];
        }
    ALLEGRO_BITMAP *bmp = pipe_output_bitmap(img, 0, 1);
    ASSERT_NE(bmp, nullptr);
    ASSERT_EQ(al_get_bitmap_width(bmp), 1);
    auto px = bitmap_bytes(bmp);
    EXPECT_NEAR(px[0].r, exact_byte((float)(sum[0] / 36)), 1);
    EXPECT_NEAR(px[0].g, exact_byte((float)(sum[1] / 36)), 1);
    EXPECT_NEAR(px[0].b, exact_byte((float)(sum[2] / 36)), 1);
    al_destroy_bitmap(bmp);
    pipe_image_free(&img);
}

namespace encode_reference {

/* The bitmap's bytes as first written, a channel at a time: every faster form
   must match them bit for bit. */
float lut[4098];

uint8_t byte_of(float v)
{
    const float c = v > 0.0f ? v : 0.0f;
    const float p = (c < 1.0f ? c : 1.0f) * 4096.0f;
    const int i = (int)p;
    const float e = lut[i] + (lut[i + 1] - lut[i]) * (p - (float)i);
    return (uint8_t)(int)(e * 255.0f + 0.5f);
}

std::vector<Rgba> encode(const PIPE_IMAGE *img, uint32_t k)
{
    for (int i = 0; i <= 4096; i++)
        lut[i] = pipe_output_encode_srgb((float)i / 4096.0f);
    lut[4097] = lut[4096];
    const uint32_t w = img->width / k, h = img->height / k, sw = img->width;
    const float div = (float)k * (float)k;
    std::vector<Rgba> out((size_t)w * h);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            float r = 0, g = 0, b = 0;
            for (uint32_t dy = 0; dy < k; dy++)
                for (uint32_t dx = 0; dx < k; dx++) {
                    const float *p = img->rgb + ((size_t)(y * k + dy) * sw + x * k + dx) * 3;
                    r += p[0];
                    g += p[1];
                    b += p[2];
                }
            if (k == 1)
                out[(size_t)y * w + x] = {byte_of(r), byte_of(g), byte_of(b), 255};
            else
                out[(size_t)y * w + x] = {byte_of(r / div), byte_of(g / div), byte_of(b / div), 255};
        }
    return out;
}

} // namespace encode_reference

TEST(PipeOutputBitmap, BytesMatchTheChannelByChannelFormBitForBit)
{
    // Widths around the encoder's runs, reductions by 1 to 3, and values
    // below, inside and above the range, on table steps, NaN and infinities.
    ASSERT_TRUE(allegro_up());
    const float odd[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), -0.0f, 1e-40f, 1.0f, 1.0f - 1e-7f,
                         255.0f / 4096.0f, 0.0031308f, 7.5f};
    struct Case {
        uint32_t w, h, max_w;
    } const cases[] = {{1, 3, 0}, {255, 2, 0}, {257, 3, 0}, {600, 2, 0}, {514, 4, 257}, {769, 7, 256}};
    std::mt19937 rng(17);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " max " << c.max_w);
        PIPE_IMAGE *img = filled(c.w, c.h, rng, -0.2f, 1.3f);
        for (size_t i = 0; i < (size_t)c.w * c.h * 3; i += 7)
            img->rgb[i] = odd[(i / 7) % (sizeof odd / sizeof odd[0])];
        ALLEGRO_BITMAP *bmp = pipe_output_bitmap(img, c.max_w, 0);
        ASSERT_NE(bmp, nullptr);
        const uint32_t k = pipe_image_reduce_factor(c.w, c.h, c.max_w, 0);
        const std::vector<Rgba> got = bitmap_bytes(bmp), want = encode_reference::encode(img, k);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_EQ(memcmp(got.data(), want.data(), got.size() * sizeof(Rgba)), 0);
        al_destroy_bitmap(bmp);
        pipe_image_free(&img);
    }
}

TEST(PipeOutputBitmap, ThreadsBuildingTheTableTogetherAgree)
{
    // Each test runs in its own process under ctest, so this is the first use of the table.
    ASSERT_TRUE(allegro_up());
    std::mt19937 rng(5);
    PIPE_IMAGE *img = filled(256, 64, rng, 0.0f, 1.0f);
    std::vector<std::vector<Rgba>> got(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&, t] {
            ALLEGRO_BITMAP *bmp = pipe_output_bitmap(img, 0, 0);
            if (bmp) {
                got[t] = bitmap_bytes(bmp);
                al_destroy_bitmap(bmp);
            }
        });
    for (auto &t : threads)
        t.join();
    for (size_t i = 0; i < got[0].size(); i++)
        for (int c = 0; c < 3; c++)
            ASSERT_LE(std::abs((&got[0][i].r)[c] - exact_byte(img->rgb[i * 3 + c])), 1);
    for (int t = 1; t < 8; t++)
        EXPECT_EQ(memcmp(got[t].data(), got[0].data(), got[0].size() * 4), 0) << t;
    pipe_image_free(&img);
}

TEST(PipeOutputBitmap, RoundTripKeepsValuesWithinTheEightBitStep)
{
    ASSERT_TRUE(allegro_up());
    std::mt19937 rng(9);
    PIPE_IMAGE *img = filled(200, 150, rng, -0.5f, 1.5f);
    img->wb_applied[0] = 2.0f;
    ALLEGRO_BITMAP *bmp = pipe_output_bitmap(img, 0, 0);
    ASSERT_NE(bmp, nullptr);
    PIPE_IMAGE *back = pipe_output_from_bitmap(bmp);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->width, 200u);
    ASSERT_EQ(back->height, 150u);
    EXPECT_EQ(back->wb_applied[0], 1.0f);
    for (size_t i = 0; i < (size_t)200 * 150 * 3; i++) {
        // Compared in the encoded domain, where the step is 1/255 everywhere.
        double want = iec_encode(img->rgb[i]);
        ASSERT_NEAR(iec_encode(back->rgb[i]), want, 1.0 / 255) << img->rgb[i];
    }
    al_destroy_bitmap(bmp);
    pipe_image_free(&img);
    pipe_image_free(&back);
}

TEST(PipeOutputBitmap, MissingInputIsRefused)
{
    LogCapture cap(LOG_DEBUG);
    EXPECT_EQ(pipe_output_bitmap(NULL, 0, 0), nullptr);
    EXPECT_TRUE(cap.contains("if( !(img) )"));
    PIPE_IMAGE no_pixels{4, 4, NULL, {1, 1, 1}};
    EXPECT_EQ(pipe_output_bitmap(&no_pixels, 0, 0), nullptr);
    EXPECT_TRUE(cap.contains("if( !(img->rgb) )"));
    float px[3] = {0, 0, 0};
    PIPE_IMAGE zero{0, 1, px, {1, 1, 1}};
    EXPECT_EQ(pipe_output_bitmap(&zero, 0, 0), nullptr);
    EXPECT_TRUE(cap.contains("a 0x1 image cannot be reduced by 1"));
    EXPECT_EQ(pipe_output_from_bitmap(NULL), nullptr);
    EXPECT_TRUE(cap.contains("if( !(bmp) )"));
}

TEST(PipeOutputBitmap, WithoutAllegroItFailsInsteadOfCrashing)
{
    if (al_is_system_installed())
        GTEST_SKIP() << "Allegro was started by an earlier test in this process";
    LogCapture cap(LOG_ERR);
    PIPE_IMAGE *img = pipe_image_new(3, 2);
    EXPECT_EQ(pipe_output_bitmap(img, 0, 0), nullptr);
    EXPECT_TRUE(cap.contains("cannot create a 3x2 bitmap"));
    pipe_image_free(&img);
}

namespace {

/* Brute force: the last bin whose lower edge is at or below v. */
int brute_bin(float v, const float *edge)
{
    if (!(v > 0))
        return 0;
    int j = 0;
    for (int b = 0; b < 256; b++)
        if (v >= edge[b])
            j = b;
    return j;
}

} // namespace

TEST(PipeOutputHistogram, BinsAgreeWithABruteForceCount)
{
    float edge[257];
    for (int j = 0; j <= 256; j++)
        edge[j] = pipe_output_decode_srgb((float)j / 256.0f);
    std::vector<float> values;
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> dist(-0.25f, 1.25f);
    for (int i = 0; i < 200000; i++)
        values.push_back(dist(rng));
    std::uniform_real_distribution<float> dark(0.0f, 0.01f); // many bins are narrow here
    for (int i = 0; i < 30000; i++)
        values.push_back(dark(rng));
    for (int j = 0; j <= 256; j++) { // the edges and their float neighbours
        values.push_back(edge[j]);
        values.push_back(std::nextafter(edge[j], 0.0f));
        values.push_back(std::nextafter(edge[j], 2.0f));
    }
    values.push_back(std::numeric_limits<float>::infinity());
    values.push_back(-std::numeric_limits<float>::infinity());
    while (values.size() % 3)
        values.push_back(0.5f);

    PIPE_IMAGE *img = pipe_image_new((uint32_t)(values.size() / 3), 1);
    std::copy(values.begin(), values.end(), img->rgb);
    PIPE_HISTOGRAM want{}, got;
    memset(&got, 0xab, sizeof got); // must be cleared first
    for (size_t i = 0; i < values.size(); i++) {
        int c = (int)(i % 3);
        want.bin[c][brute_bin(values[i], edge)]++;
        want.low[c] += values[i] <= 0;
        want.high[c] += values[i] >= 1;
    }
    ASSERT_EQ(pipe_output_histogram(img, &got), 0);
    for (int c = 0; c < 3; c++) {
        for (int b = 0; b < 256; b++)
            ASSERT_EQ(got.bin[c][b], want.bin[c][b]) << "channel " << c << " bin " << b;
        EXPECT_EQ(got.low[c], want.low[c]);
        EXPECT_EQ(got.high[c], want.high[c]);
    }
    // Away from the edges the bin is that of the encoded value.
    for (float v : {0.001f, 0.05f, 0.18f, 0.5f, 0.9f})
        EXPECT_EQ(brute_bin(v, edge), (int)std::floor(iec_encode(v) * 256)) << v;
    pipe_image_free(&img);
}

TEST(PipeOutputHistogram, ClippedValuesCountInTheirCounters)
{
    PIPE_IMAGE *img = pipe_image_new(1, 200); // tall enough to run in several bands
    for (int y = 0; y < 200; y++) {
        img->rgb[y * 3] = 2.0f;
        img->rgb[y * 3 + 1] = 0.5f;
        img->rgb[y * 3 + 2] = y == 0 ? std::numeric_limits<float>::quiet_NaN() : -1.0f;
    }
    PIPE_HISTOGRAM h;
    ASSERT_EQ(pipe_output_histogram(img, &h), 0);
    EXPECT_EQ(h.high[0], 200u);
    EXPECT_EQ(h.bin[0][255], 200u);
    EXPECT_EQ(h.low[0], 0u);
    EXPECT_EQ(h.high[1] + h.low[1], 0u);
    EXPECT_EQ(h.bin[1][(int)(iec_encode(0.5) * 256)], 200u);
    EXPECT_EQ(h.low[2], 200u); // NaN counted as dark
    EXPECT_EQ(h.bin[2][0], 200u);
    EXPECT_EQ(h.high[2], 0u);
    pipe_image_free(&img);
}

TEST(PipeOutputHistogram, MissingArgumentsFailWithClearedCounters)
{
    PIPE_HISTOGRAM h;
    memset(&h, 0xff, sizeof h);
    EXPECT_EQ(pipe_output_histogram(NULL, &h), -1);
    for (int c = 0; c < 3; c++)
        EXPECT_EQ(h.bin[c][0] + h.low[c] + h.high[c], 0u);
    PIPE_IMAGE *img = pipe_image_new(1, 1);
    EXPECT_EQ(pipe_output_histogram(img, NULL), -1);
    pipe_image_free(&img);
}

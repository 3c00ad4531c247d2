/*
 * Builds small pictures with known pixels, passes them through reduction, preview choice, decoding
 * and loading, and compares sizes, bytes and result codes. make_bitmap and pixel pack colours the
 * same way, so an expected value is written just as the source pixel was. Load tests put files in
 * the fixture's folder through photo(), and those must be closed before the loader opens them.
 */
#include <allegro5/allegro_image.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>

#include "dng_builder.h"
#include "log_capture.h"
#include "raw/raw_open.h"
#include "raw/raw_thumb.h"
#include "raw_env.h"
#include "test_needs.h"

namespace fs = std::filesystem;

namespace {

// Owns what the thumbnail functions return, so a failed ASSERT that leaves early still frees it. A
// null result can be wrapped too: unique_ptr does not call the deleter for it.
struct BitmapFree {
    void operator()(ALLEGRO_BITMAP *b) const { al_destroy_bitmap(b); }
};
using Bitmap = std::unique_ptr<ALLEGRO_BITMAP, BitmapFree>;

class RawThumb : public RawEnv {
protected:
    void SetUp() override
    {
        RawEnv::SetUp();
        ASSERT_TRUE(al_init_image_addon());
    }
};

// A memory bitmap whose R, G, B, A bytes at (x, y) come from `px`.
Bitmap make_bitmap(int w, int h, const std::function<uint32_t(int, int)> &px)
{
    // These flags belong to the thread, not to one bitmap. Restoring them before the null check
    // keeps both paths from leaving memory bitmaps switched on for the code under test.
    int flags = al_get_new_bitmap_flags();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    Bitmap b(al_create_bitmap(w, h));
    al_set_new_bitmap_flags(flags);
    if (!b)
        return b;
    ALLEGRO_LOCKED_REGION *r = al_lock_bitmap(b.get(), ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint32_t v = px(x, y);
            // The pitch is signed and may differ from 4 * w, so the row offset is a signed 64-bit
            // value. The top byte goes first: 0x10203040 is stored as R 0x10, G 0x20, B 0x30, A
            // 0x40.
            uint8_t *p = (uint8_t *)r->data + (int64_t)y * r->pitch + 4 * x;
            p[0] = (uint8_t)(v >> 24);
            p[1] = (uint8_t)(v >> 16);
            p[2] = (uint8_t)(v >> 8);
            p[3] = (uint8_t)v;
        }
    al_unlock_bitmap(b.get());
    return b;
}

// R, G, B, A bytes of a pixel as 0xRRGGBBAA.
uint32_t pixel(ALLEGRO_BITMAP *b, int x, int y)
{
    ALLEGRO_LOCKED_REGION *r = al_lock_bitmap(b, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
    const uint8_t *p = (const uint8_t *)r->data + (int64_t)y * r->pitch + 4 * x;
    uint32_t v = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
    al_unlock_bitmap(b);
    return v;
}

TEST_F(RawThumb, ReduceFactorAndSize)
{
    // The factor is the long side over the size, rounded up and held to 1 to 64; both sides are
    // divided by it, rounding down but not below 1. For 301 at 300 it is 2, giving 150. For 6500
    // at 10 it would be 650, so 64 is used and 101 remains.
    struct Case {
        int w, h, size, out_w, out_h;
    } cases[] = {
        {1200, 800, 50, 50, 33},  // factor 24, as 6000 x 4000 asked for 256 gives 250 x 166
        {300, 200, 300, 300, 200}, // fits: factor 1
        {301, 10, 300, 150, 5},
        {3, 200, 10, 1, 10},      // thinner than the factor 20
        {6500, 1, 10, 101, 1},    // even 64 does not fit
    };
    for (const Case &c : cases) {
        Bitmap src = make_bitmap(c.w, c.h, [](int, int) { return 0x10203040u; });
        ASSERT_TRUE(src);
        Bitmap out(raw_thumb_reduce(src.get(), c.size));
        ASSERT_TRUE(out) << c.w << "x" << c.h;
        EXPECT_EQ(al_get_bitmap_width(out.get()), c.out_w) << c.w << "x" << c.h;
        EXPECT_EQ(al_get_bitmap_height(out.get()), c.out_h) << c.w << "x" << c.h;
        // One colour must survive even in a partial block. For 3 x 200, dividing by 20 x 20 pixels
        // instead of the 3 x 20 present would turn red 16 into 2.
        EXPECT_EQ(pixel(out.get(), c.out_w - 1, c.out_h - 1), 0x10203040u);
    }
    Bitmap src = make_bitmap(4, 4, [](int, int) { return 0u; });
    EXPECT_EQ(raw_thumb_reduce(src.get(), 0), nullptr);
    EXPECT_EQ(raw_thumb_reduce(nullptr, 10), nullptr);
}

TEST_F(RawThumb, ReduceAveragesEachByteOfWholeBlocks)
{
    // 5 x 4 by 2: blocks of 2 x 2, the fifth column unused. Alpha averages too.
    Bitmap src = make_bitmap(5, 4, [](int x, int y) {
        // v differs for every pixel, so a shifted block changes red and green. Blue is set only in
        // the fifth column and would betray a read beyond the whole blocks.
        uint32_t v = (uint32_t)(x * 10 + y);
        return v << 24 | (255 - v) << 16 | (x == 4 ? 200u : 0u) << 8 | (uint32_t)(y < 2 ? 255 : 0);
    });
    Bitmap out(raw_thumb_reduce(src.get(), 2));
    ASSERT_TRUE(out);
    ASSERT_EQ(al_get_bitmap_width(out.get()), 2);
    ASSERT_EQ(al_get_bitmap_height(out.get()), 2);
    // Block (1, 1): x 2-3, y 2-3: R = (22 + 32 + 23 + 33) / 4 = 27 (27.5
    // truncated), G = (233 + 223 + 232 + 222) / 4 = 227.
    EXPECT_EQ(pixel(out.get(), 1, 1), 27u << 24 | 227u << 16 | 0u << 8 | 0u);
    // Block (0, 0) holds v = 0, 10, 1 and 11: red is 22 / 4, cut to 5, and green 998 / 4, cut to
    // 249.
    EXPECT_EQ(pixel(out.get(), 0, 0), 5u << 24 | 249u << 16 | 0u << 8 | 255u);

    // A picture thinner than the factor averages only what exists.
    Bitmap thin = make_bitmap(2, 40, [](int x, int) { return x ? 0x64000000u : 0x00000000u; });
    Bitmap t(raw_thumb_reduce(thin.get(), 10)); // factor 4: 1 x 10
    ASSERT_TRUE(t);
    ASSERT_EQ(al_get_bitmap_width(t.get()), 1);
    // Columns of 0 and 100 over four rows sum to 400, and the 8 pixels present make that 50, or
    // 0x32. Dividing by 16 would give 25.
    EXPECT_EQ(pixel(t.get(), 0, 9), 0x32000000u);
}

TEST(RawThumbChoice, SmallestReachingOneAndAHalfTimesTheSize)
{
    const RAW_THUMB_ENTRY listed[] = {{4, 160, 120, 100}, {4, 1620, 1080, 100}, {4, 6000, 4000, 100}};
    // Size 1024 needs a long side of 1536, so 1620 is taken; 5000 needs 7500, which none reaches,
    // so the largest is. The result indexes the whole list, skipped entries included, and -1 means
    // nothing usable.
    struct Case {
        std::vector<RAW_THUMB_ENTRY> list;
        int size, chosen;
    } cases[] = {
        {{listed, listed + 3}, 1024, 1},
        {{listed, listed + 3}, 5000, 2},
        {{listed, listed + 3}, 50, 0},
        {{{4, 1080, 1620, 100}, {4, 1620, 1080, 100}}, 1024, 0},   // long side either way; first of equals
        {{{2, 9000, 6000, 100}, {4, 800, 600, 0}, {4, 700, 500, 9}}, 100, 2}, // not JPEG, empty
        {{{4, 300, 200, 1}, {4, 900, 600, 1}, {4, 900, 10, 1}}, 5000, 1},      // largest, first of equals
        {{{2, 900, 600, 100}}, 100, -1},
        {{}, 100, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(raw_thumb_choose(c.list.data(), (int)c.list.size(), c.size), c.chosen) << c.size;
    EXPECT_EQ(raw_thumb_choose(nullptr, 3, 100), -1);
}

TEST_F(RawThumb, DecodeRefusesShortOrUnknownPreviews)
{
    // Kind 2 is three bytes per pixel, so 4 x 3 needs 36 bytes and 35 are refused. Kinds are
    // numbered differently from the entries in the choice test: JPEG is 1 here and 4 there.
    std::vector<unsigned char> rgb(4 * 3 * 3, 0);
    rgb[0] = 200;
    Bitmap b(raw_thumb_decode(2, 4, 3, rgb.data(), rgb.size()));
    ASSERT_TRUE(b);
    EXPECT_EQ(pixel(b.get(), 0, 0), 0xC80000FFu);
    EXPECT_EQ(raw_thumb_decode(2, 4, 3, rgb.data(), rgb.size() - 1), nullptr);
    EXPECT_EQ(raw_thumb_decode(2, 0, 3, rgb.data(), rgb.size()), nullptr);
    EXPECT_EQ(raw_thumb_decode(3, 4, 3, rgb.data(), rgb.size()), nullptr);
    EXPECT_EQ(raw_thumb_decode(1, 0, 0, rgb.data(), rgb.size()), nullptr); // not JPEG bytes
    EXPECT_EQ(raw_thumb_decode(2, 4, 3, nullptr, 36), nullptr);

    // JPEG bytes whole, cut inside the header and cut inside the picture data:
    // the picture, nothing, and the picture as far as it goes.
    Bitmap src = make_bitmap(64, 48, [](int x, int y) { return (uint32_t)(x * 4) << 24 | (uint32_t)(y * 5) << 16 | 0xFF; });
    std::string path = photo("preview.jpg");
    ASSERT_TRUE(al_save_bitmap(path.c_str(), src.get()));
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(jpeg.size(), 200u);
    // Width and height are 0 because a JPEG's size comes from its own bytes.
    Bitmap whole(raw_thumb_decode(1, 0, 0, jpeg.data(), jpeg.size()));
    ASSERT_TRUE(whole);
    EXPECT_EQ(al_get_bitmap_width(whole.get()), 64);
    EXPECT_EQ(raw_thumb_decode(1, 0, 0, jpeg.data(), 18), nullptr);
    std::vector<unsigned char> cut(jpeg.begin(), jpeg.begin() + (long)jpeg.size() * 3 / 4);
    Bitmap part(raw_thumb_decode(1, 0, 0, cut.data(), cut.size()));
    ASSERT_TRUE(part);
    EXPECT_EQ(al_get_bitmap_height(part.get()), 48);
}

TEST_F(RawThumb, RealCr2PreviewAtItsOwnSizeAndReduced)
{
    fs::path cr2 = fs::path(VREL_TEST_FETCH_DIR) / "rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";
    if (!fs::exists(cr2))
        VREL_SKIP_UNFETCHED("rawtran-doc");
    // At 4000 the preview fits unreduced. At 256 the factor is 7, as 1728 / 6 = 288 is still too
    // large; 1728 / 7 and 1152 / 7 round down to 246 and 164.
    struct Case {
        int size, w, h;
    } cases[] = {{4000, 1728, 1152}, {256, 246, 164}};
    for (const Case &c : cases) {
        int code = -1;
        Bitmap b(raw_thumb_load(cr2.c_str(), c.size, &code));
        ASSERT_TRUE(b) << c.size;
        EXPECT_EQ(code, RAW_OK);
        EXPECT_EQ(al_get_bitmap_width(b.get()), c.w);
        EXPECT_EQ(al_get_bitmap_height(b.get()), c.h);
        EXPECT_TRUE(al_get_bitmap_flags(b.get()) & ALLEGRO_MEMORY_BITMAP);
    }
}

// A DNG whose only preview is an 8-bit RGB bitmap; turned by its orientation.
TEST_F(RawThumb, BitmapPreviewTurnsUpright)
{
    // Preview 30 x 20: the top-left pixel red, the top-right green.
    auto preview = [](uint32_t r, uint32_t c) -> uint32_t {
        if (r == 0 && c == 0)
            return 0xFF0000;
        if (r == 0 && c == 29)
            return 0x00FF00;
        return 0x000010;
    };
    // Two marked corners are needed, since one alone cannot tell a turn from a mirroring. For
    // orientation 6 a preview point (x, y) moves to (19 - y, x), so green at (29, 0) lands at (19,
    // 29); for 8 it moves to (y, 29 - x).
    struct Case {
        int orientation; // TIFF orientation, giving the decoder's flip 3, 6, 5
        int w, h;
        int red_x, red_y, green_x, green_y;
    } cases[] = {
        {1, 30, 20, 0, 0, 29, 0},
        {3, 30, 20, 29, 19, 0, 19},
        {6, 20, 30, 19, 0, 19, 29}, // clockwise: the top row becomes the right column
        {8, 20, 30, 0, 29, 0, 0},   // counter-clockwise
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.orientation);
        DngSpec s;
        s.preview_width = 30;
        s.preview_height = 20;
        s.preview = preview;
        s.orientation = c.orientation;
        std::string path = photo("o" + std::to_string(c.orientation) + ".dng");
        ASSERT_TRUE(write_bytes(path, dng_build(s)));
        int code = -1;
        // Size 100 exceeds the long side of 30, so no averaging blurs the single marked pixels.
        Bitmap b(raw_thumb_load(path.c_str(), 100, &code));
        ASSERT_TRUE(b);
        EXPECT_EQ(code, RAW_OK);
        EXPECT_EQ(al_get_bitmap_width(b.get()), c.w);
        EXPECT_EQ(al_get_bitmap_height(b.get()), c.h);
        EXPECT_EQ(pixel(b.get(), c.red_x, c.red_y), 0xFF0000FFu);
        EXPECT_EQ(pixel(b.get(), c.green_x, c.green_y), 0x00FF00FFu);
    }
}

TEST_F(RawThumb, CodesAndTheDngFallback)
{
    ASSERT_EQ(raw_dng_init(), 0);
    std::string no_preview = photo("plain.dng");
    ASSERT_TRUE(write_bytes(no_preview, dng_build(DngSpec{})));
    DngSpec with;
    with.preview_width = 30;
    with.preview_height = 20;
    // A RAW the decoder refuses, with a DNG of it beside it.
    std::string raw = photo("IMG_9.CR2");
    {
        std::ofstream out(raw);
        for (int i = 0; i < 2000; i++)
            out << "not a picture the decoder knows\n";
    }
    ASSERT_TRUE(write_bytes(photo("IMG_9.dng"), dng_build(with)));
    std::ofstream(photo("broken.png")) << "not a png";
    // The length is explicit because the bytes contain zeros, where a streamed string would stop.
    // The segment announces 16 bytes, of which 14 are present.
    std::ofstream(photo("cut.jpg"), std::ios::binary).write("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01", 18);
    std::ofstream(photo("notes.txt")) << "x";
    // An empty log means the messages are not checked, not that there must be none. Size 0 is an
    // argument error even for the path that loads at 100.
    struct Case {
        std::string path;
        int size, code;
        const char *log;
    } cases[] = {
        {raw, 100, RAW_OK, ""},
        {no_preview, 100, RAW_ERR_UNSUPPORTED, "plain.dng: no usable embedded preview"},
        {photo("missing.CR2"), 100, RAW_ERR_READ, ""},
        {photo("broken.png"), 100, RAW_ERR_READ, "broken.png: could not be decoded for a thumbnail"},
        {photo("cut.jpg"), 100, RAW_ERR_READ, "cut.jpg: could not be decoded for a thumbnail"},
        {photo("notes.txt"), 100, RAW_ERR_UNSUPPORTED, ""},
        {raw, 0, RAW_ERR_ARGUMENT, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        LogCapture log;
        int code = -1;
        Bitmap b(raw_thumb_load(c.path.c_str(), c.size, &code));
        EXPECT_EQ(code, c.code);
        EXPECT_EQ((bool)b, c.code == RAW_OK);
        if (*c.log) {
            EXPECT_TRUE(log.contains(c.log)) << log.text();
        }
    }
    int code = -1;
    EXPECT_EQ(raw_thumb_load(nullptr, 100, &code), nullptr);
    EXPECT_EQ(code, RAW_ERR_ARGUMENT);
}

TEST_F(RawThumb, PngIsReducedWithItsAlpha)
{
    // A 4 x 4 block has eight pixels of each colour, so red and alpha both average 255 / 2, cut to
    // 0x7F. Premultiplying by alpha changes neither colour, so the expected value does not depend
    // on it.
    Bitmap src = make_bitmap(40, 20, [](int x, int) { return x % 2 ? 0xFF0000FFu : 0x00000000u; });
    std::string path = photo("half.png");
    ASSERT_TRUE(al_save_bitmap(path.c_str(), src.get()));
    int code = -1;
    Bitmap b(raw_thumb_load(path.c_str(), 10, &code)); // factor 4
    ASSERT_TRUE(b);
    EXPECT_EQ(code, RAW_OK);
    EXPECT_EQ(al_get_bitmap_width(b.get()), 10);
    EXPECT_EQ(al_get_bitmap_height(b.get()), 5);
    EXPECT_EQ(pixel(b.get(), 3, 2), 0x7F00007Fu);
}

} // namespace

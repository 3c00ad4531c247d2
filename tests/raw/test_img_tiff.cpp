// The strip TIFF reader on pictures built in memory: the LZW decoder's corner
// cases, directory errors, refusals, hostile numbers and sample conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <syslog.h>
#include <zlib.h>

#include "log_capture.h"
#include "picture_files.h"
#include "raw/img_open.h"

namespace {

// LZW codes written most significant bit first, each at its own width.
struct Codes {
    Bytes bytes;
    // Counts the bits of all codes so far, so codes of different widths follow each other without
    // padding. A new zero byte is added only when this is a multiple of 8, which leaves the unused
    // low bits of the last byte zero.
    unsigned bits = 0;
    void put(unsigned code, unsigned width)
    {
        // Walks from the top bit of the code down. put(256, 9) on an empty stream writes 1 and
        // eight zeros: the bytes 0x80 and 0x00, with seven bits of the second still free for the
        // next code.
        for (unsigned b = width; b-- > 0;) {
            if (bits % 8 == 0)
                bytes.push_back(0);
            if (code >> b & 1)
                bytes.back() |= (uint8_t)(0x80 >> (bits % 8));
            bits++;
        }
    }
};

int lzw(const Bytes &in, Bytes &out, size_t expected)
{
    // The buffer is 16 bytes longer than the length the decoder is told, and is filled with 0xEE.
    // A small overrun then lands in memory the test owns and shows as a changed marker.
    out.assign(expected + 16, 0xEE);
    return tiff_lzw(in.data(), in.size(), out.data(), expected);
}

TEST(TiffLzw, KwKwKStringsDecode)
{
    // "AAAAAA": the second and third codes name the entry being made.
    Codes c;
    // 256 clears the table and 257 ends the data. 65 gives "A", 258 is the entry "AA" that this
    // very code completes, and 259 is "AAA" in the same way: 1 + 2 + 3 = 6 bytes.
    for (unsigned code : {256u, 65u, 258u, 259u, 257u})
        c.put(code, 9);
    Bytes out;
    ASSERT_EQ(lzw(c.bytes, out, 6), 1);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 6), "AAAAAA");
    EXPECT_EQ(out[6], 0xEE) << "wrote past the expected length";
}

TEST(TiffLzw, WidensOneCodeEarly)
{
    // 254 literals fill entries 258..510; with entry 510 made the next code
    // is 10 bits wide, one before the table needs it.
    Codes c;
    // The first literal after Clear has no predecessor and makes no entry, so 254 literals make
    // 253 entries, 258 to 510.
    c.put(256, 9);
    Bytes want;
    for (unsigned i = 0; i < 254; i++) {
        c.put(i % 200, 9);
        want.push_back((uint8_t)(i % 200));
    }
    // A decoder that widened one code later would take nine bits here and lose its place, so both
    // this literal and the end code depend on the early switch.
    c.put(7, 10);
    want.push_back(7);
    c.put(257, 10);
    Bytes out;
    ASSERT_EQ(lzw(c.bytes, out, want.size()), 1);
    // Drops the 16 marker bytes that lzw() leaves behind the data, since the comparison below is
    // of whole vectors.
    out.resize(want.size());
    EXPECT_EQ(out, want);
}

TEST(TiffLzw, RefusesBadStreams)
{
    // Decodes to four bytes: "x", "y" and then entry 258, which is "xy".
    Codes ok;
    for (unsigned code : {256u, 120u, 121u, 258u, 257u})
        ok.put(code, 9);
    // After the single literal the next entry to be made is 258. A code may name that one, as the
    // KwKwK case does, but 260 has nothing behind it.
    Codes ahead; // names an entry two beyond the next free one
    for (unsigned code : {256u, 120u, 260u, 257u})
        ahead.put(code, 9);
    Codes first; // the first code after Clear cannot be the entry being made
    for (unsigned code : {256u, 258u, 257u})
        first.put(code, 9);
    // Five codes of nine bits take 45 bits, so six bytes. Without the last two, 32 bits remain:
    // three whole codes and five bits of the fourth, which yields two of the four bytes wanted.
    Bytes cut(ok.bytes.begin(), ok.bytes.end() - 2);
    struct Case {
        const char *what;
        Bytes in;
        size_t expected;
        int result;
    } cases[] = {
        {"exact", ok.bytes, 4, 1},
        {"more output than expected", ok.bytes, 3, 0},
        {"less output than expected", ok.bytes, 5, 0},
        {"data ends early", cut, 4, 0},
        {"code beyond the table", ahead.bytes, 3, 0},
        {"entry in the making after Clear", first.bytes, 2, 0},
        {"one byte, nothing wanted", {0x80}, 0, 1},
        {"one byte, something wanted", {0x80}, 1, 0},
    };
    // The last two cases share an input too short for one nine-bit code. They show that a missing
    // end code is accepted once the expected length is reached, here 0, and that the length
    // decides the result.
    for (const Case &k : cases) {
        Bytes out;
        EXPECT_EQ(lzw(k.in, out, k.expected), k.result) << k.what;
    }
}

// Holds a temporary file for as long as the object lives. The position is left at the end of the
// data, so the code under test has to seek to the header by itself. The flush is also what C
// requires between writing and reading on one stream.
struct File {
    FILE *f;
    explicit File(const Bytes &b)
    {
        f = tmpfile();
        fwrite(b.data(), 1, b.size(), f);
        fflush(f);
    }
    ~File() { fclose(f); }
};

// Owns the picture and frees it on destruction. The file is closed as soon as the constructor
// ends, so the pixels must not depend on it. Both result fields start at -1, a value no test
// expects, so a result that was not set cannot pass for a real one.
struct Read {
    PIPE_IMAGE *img = nullptr;
    int code = -1;
    int is_float = -1;
    explicit Read(const Bytes &b)
    {
        File file(b);
        img = read_tiff(file.f, "pic.tif", &code, &is_float);
    }
    ~Read() { pipe_image_free(&img); }
    // Pixels lie row after row with three floats each: at(1, 1, 2) in a picture two wide is
    // element (1 * 2 + 1) * 3 + 2 = 11. The cast keeps the product from wrapping in 32 bits. The
    // picture must be present, so tests assert that first.
    float at(uint32_t x, uint32_t y, int c) const { return img->rgb[((size_t)y * img->width + x) * 3 + c]; }
};

// The caller owns what is put in `info` and passes it to tiff_info_free, after a refusal as well
// as after success.
int directory(const Bytes &b, TIFF_INFO &info, int *little = nullptr)
{
    File file(b);
    int code = tiff_read_directory(file.f, &info, little);
    return code;
}

TEST(TiffDirectory, ReadsFieldsAndDefaultsInBothByteOrders)
{
    for (bool be : {false, true}) {
        TIFF_INFO info;
        int little = -1;
        // Only width and height are given beside the strips, so the later checks see the defaults.
        // The width is a 16-bit field and the height a 32-bit one, as 70000 does not fit in 16
        // bits; 300 read in the wrong byte order would be 11265. The strips start at 8, 12 and 16,
        // right behind the eight-byte header.
        Bytes b = pic_tiff({{256, 3, {300}}, {257, 4, {70000}}}, {Bytes(4), Bytes(4), Bytes(4)}, be);
        ASSERT_EQ(directory(b, info, &little), 0) << be;
        EXPECT_EQ(little, be ? 0 : 1);
        EXPECT_EQ(info.width, 300u);
        EXPECT_EQ(info.height, 70000u);
        EXPECT_EQ(info.strips, 3u);
        EXPECT_EQ(info.strip_byte_counts, 3u);
        EXPECT_EQ(info.strip_offset[0], 8u);
        EXPECT_EQ(info.strip_offset[2], 16u);
        EXPECT_EQ(info.strip_bytes[1], 4u);
        EXPECT_EQ(info.bits, 8u);
        EXPECT_EQ(info.sample_format, 1u);
        EXPECT_EQ(info.samples, 1u);
        EXPECT_EQ(info.compression, 1u);
        EXPECT_EQ(info.predictor, 1u);
        EXPECT_EQ(info.photometric, 1u);
        // The default for a missing RowsPerStrip is the largest 32-bit number, which makes one
        // strip hold all rows however tall the picture is.
        EXPECT_EQ(info.rows_per_strip, 0xFFFFFFFFu);
        EXPECT_EQ(info.planar, 0);
        tiff_info_free(&info);
    }
}

TEST(TiffDirectory, RefusesWhatIsNoStripTiff)
{
    Bytes good = pic_tiff(pic_fields(2, 2, 1, 8), {Bytes(4)});
    Bytes bigtiff = good;
    // The version number follows the two byte-order letters: 42 in a classic TIFF, 43 in a
    // BigTIFF. The file is little-endian, so its low byte comes first.
    bigtiff[2] = 43;
    Bytes no_size = pic_tiff({{277, 3, {1}}}, {Bytes(4)});
    Bytes no_strips = pic_tiff(pic_fields(2, 2, 1, 8, {{273, 4, {}}, {279, 4, {}}}), {});
    // 100000 offsets said to lie at byte 8 of a file of a few dozen bytes.
    Bytes huge_count = pic_tiff(pic_fields(2, 2, 1, 8), {Bytes(4)});
    {
        // Two offsets take eight bytes and do not fit in the entry's four-byte value, so the entry
        // points to an array elsewhere. That is the form in which a false count would send the
        // reader far past the end: 100000 offsets would need 400000 bytes.
        Bytes big = pic_tiff(pic_fields(2, 2, 1, 8, {{273, 4, std::vector<uint32_t>(2, 8)}}), {Bytes(4)});
        // Patch the StripOffsets count in place: find the entry by its tag.
        uint32_t ifd = big[4] | big[5] << 8 | big[6] << 16 | (uint32_t)big[7] << 24;
        uint16_t n = big[ifd] | big[ifd + 1] << 8;
        for (uint16_t i = 0; i < n; i++) {
            // A directory is a two-byte entry count followed by entries of 12 bytes: tag in bytes
            // 0-1, type in 2-3, count in 4-7, value or offset in 8-11.
            size_t e = ifd + 2 + 12 * i;
            if ((big[e] | big[e + 1] << 8) == 273) {
                uint32_t count = 100000;
                memcpy(&big[e + 4], &count, 4);
            }
        }
        huge_count = big;
    }
    struct Case {
        const char *what;
        Bytes bytes;
        int code;
    } cases[] = {
        {"good", good, 0},
        {"not a TIFF", Bytes{'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0}, 3},
        {"BigTIFF", bigtiff, 3},
        {"shorter than a header", Bytes{'I', 'I', 42}, 2},
        {"directory past the end", Bytes{'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0}, 2},
        {"no pixel size", no_size, 3},
        {"no strips", no_strips, 3},
        {"more offsets than the file holds", huge_count, 3},
    };
    // Code 2 stands for a file that ends before its header or directory, and 3 for one that is no
    // TIFF of this kind or whose fields cannot be used. An offset count too large for the file
    // belongs to the second group.
    for (const Case &k : cases) {
        TIFF_INFO info;
        EXPECT_EQ(directory(k.bytes, info), k.code) << k.what;
        tiff_info_free(&info);
    }
}

TEST(TiffReader, RefusesFeaturesItDoesNotHaveWithTheirMessages)
{
    struct Case {
        const char *what;
        // Fields for 32 bits describe float samples unless tag 339 says otherwise, which is why
        // the integer case sets it to 1 and the case with predictor 2 leaves it alone.
        std::vector<PicField> fields;
        const char *message; // nullptr: none
    } cases[] = {
        {"JPEG compression", pic_fields(2, 2, 3, 8, {{259, 3, {7}}}), "pic.tif: TIFF compression 7 is not one this reader knows"},
        {"float predictor on integers", pic_fields(2, 2, 3, 8, {{317, 3, {3}}}), "pic.tif: TIFF predictor 3 is not one this reader knows"},
        {"planar", pic_fields(2, 2, 3, 8, {{284, 3, {2}}}), "pic.tif: a planar TIFF is not supported"},
        {"signed integers", pic_fields(2, 2, 1, 16, {{339, 3, {2}}}), "pic.tif: TIFF sample format 2 at 16 bits is not supported"},
        {"16-bit float", pic_fields(2, 2, 1, 16, {{339, 3, {3}}}), "pic.tif: TIFF sample format 3 at 16 bits is not supported"},
        {"32-bit integers", pic_fields(2, 2, 1, 32, {{339, 3, {1}}}), "pic.tif: TIFF sample format 1 at 32 bits is not supported"},
        {"float with predictor 2", pic_fields(2, 2, 1, 32, {{317, 3, {2}}}), "pic.tif: a predictor on float samples is not supported"},
        {"12 bits", pic_fields(2, 2, 1, 12), "pic.tif: 12 bits a sample is not supported"},
        {"five samples", pic_fields(2, 2, 5, 8), nullptr},
    };
    for (const Case &k : cases) {
        // Must be made before the reader runs, or the message would be missed. The case without a
        // message demands an empty log: that picture is refused silently, though with the same
        // code.
        LogCapture log(LOG_ERR);
        // The largest layout listed needs 2 * 2 * 5 = 20 bytes uncompressed, so with 64 the strip
        // is long enough and the refusal comes from the feature itself.
        Read r(pic_tiff(k.fields, {Bytes(64)}));
        EXPECT_EQ(r.img, nullptr) << k.what;
        EXPECT_EQ(r.code, 4) << k.what;
        if (k.message) {
            EXPECT_TRUE(log.contains("->read_tiff:")) << k.what << "\n" << log.text();
            EXPECT_TRUE(log.contains(k.message)) << k.what << "\n" << log.text();
        } else {
            EXPECT_EQ(log.text(), "") << k.what;
        }
    }
}

TEST(TiffReader, RefusesHostileNumbersWithoutAllocatingFromThem)
{
    const Bytes rows(2 * 3 * 2, 9); // two rows of 2 RGB pixels
    struct Case {
        const char *what;
        Bytes bytes;
        // 3 where the numbers contradict each other or overflow, 2 where they are consistent but
        // point past the end of the file. A row of 0xFFFFFFFF pixels at 16 bytes is just under
        // 2^36 bytes, which 64 bits can hold, so one such row gives 2; that many rows come near
        // 2^68, so they give 3.
        int code;
    } cases[] = {
        {"RowsPerStrip 0", pic_tiff(pic_fields(2, 2, 3, 8, {{278, 4, {0}}}), {rows}), 3},
        {"fewer byte counts than offsets",
         pic_tiff(pic_fields(2, 2, 3, 8, {{278, 4, {1}}, {273, 4, {8, 14}}, {279, 4, {6}}}), {rows}), 3},
        {"fewer strips than rows need",
         pic_tiff(pic_fields(2, 4, 3, 8, {{278, 4, {2}}}), {rows}), 3},
        {"no byte counts", pic_tiff(pic_fields(2, 2, 3, 8, {{279, 4, {}}}), {rows}), 3},
        {"strip past the end", pic_tiff(pic_fields(2, 2, 3, 8, {{273, 4, {0xFFFFFF00u}}}), {rows}), 2},
        {"compressed strip longer than the file",
         pic_tiff(pic_fields(2, 2, 3, 8, {{259, 3, {8}}, {279, 4, {0x7FFFFFFFu}}}), {rows}), 2},
        {"strip size that overflows",
         pic_tiff(pic_fields(0xFFFFFFFFu, 0xFFFFFFFFu, 4, 32, {{339, 3, {3}}}), {rows}), 3},
        {"picture larger than the file", pic_tiff(pic_fields(0xFFFFFFFFu, 1, 4, 32), {rows}), 2},
        {"last strip past the end",
         pic_tiff(pic_fields(2, 2, 3, 8, {{278, 4, {1}}, {273, 4, {8, 0xFFFFFFF0u}}, {279, 4, {6, 6}}}), {rows}), 2},
    };
    for (const Case &k : cases) {
        // The messages are not compared here; they are kept only to be printed when a code
        // differs.
        LogCapture log(LOG_ERR);
        Read r(k.bytes);
        EXPECT_EQ(r.img, nullptr) << k.what;
        EXPECT_EQ(r.code, k.code) << k.what << "\n" << log.text();
    }
}

Bytes deflate(const Bytes &in)
{
    // compressBound gives the room needed in the worst case. compress then sets n to the length
    // really used, and the vector is cut to that.
    uLongf n = compressBound(in.size());
    Bytes out(n);
    compress(out.data(), &n, in.data(), in.size());
    out.resize(n);
    return out;
}

TEST(TiffReader, StripThatDecodesShortIsRefusedWithItsIndex)
{
    Codes four; // strip 1 holds 4 bytes where 6 are due
    for (unsigned code : {256u, 1u, 2u, 3u, 4u, 257u})
        four.put(code, 9);
    Codes five; // one byte short
    for (unsigned code : {256u, 1u, 2u, 3u, 4u, 5u, 257u})
        five.put(code, 9);
    Codes good;
    for (unsigned code : {256u, 1u, 2u, 3u, 4u, 5u, 6u, 257u})
        good.put(code, 9);
    for (const Bytes &bad : {four.bytes, five.bytes}) {
        LogCapture log(LOG_ERR);
        // One row a strip and two RGB pixels a row make 6 bytes due from each strip. Strip 0 is
        // good, so the index 1 in the message shows both that strips count from 0 and that the bad
        // one is named.
        Read r(pic_tiff(pic_fields(2, 2, 3, 8, {{259, 3, {5}}, {278, 4, {1}}}), {good.bytes, bad}));
        EXPECT_EQ(r.code, 3);
        EXPECT_TRUE(log.contains("pic.tif: strip 1 does not decode to the 6 bytes it should")) << log.text();
    }
}

TEST(TiffReader, ConvertsSamplesByDepthCountAndPhotometric)
{
    const float mid8 = img_srgb_decode(128 / 255.0f);
    struct Case {
        const char *what;
        std::vector<PicField> fields;
        Bytes strip;
        bool big_endian;
        float want[3];
    };
    auto f32 = [](float v) {
        Bytes b(4);
        memcpy(b.data(), &v, 4);
        return b;
    };
    // 2.5 and -0.25 lie outside 0 to 1, so a clamp or an sRGB curve applied to float samples would
    // change them.
    Bytes rgbf;
    for (float v : {2.5f, -0.25f, 0.125f})
        for (uint8_t byte : f32(v))
            rgbf.push_back(byte);
    // Integer samples are divided by the largest value of their depth and then put through the
    // sRGB curve. A single grey sample fills all three channels. In the PackBits case 0xFE is -2
    // as a signed byte, which repeats the next byte 1 + 2 = 3 times, one for each sample.
    std::vector<Case> cases = {
        {"grey 8", pic_fields(1, 1, 1, 8), {128}, false, {mid8, mid8, mid8}},
        {"WhiteIsZero: 0 is white", pic_fields(1, 1, 1, 8, {{262, 3, {0}}}), {0}, false, {1, 1, 1}},
        {"grey with alpha drops alpha", pic_fields(1, 1, 2, 8), {255, 0}, false, {1, 1, 1}},
        {"RGB 8", pic_fields(1, 1, 3, 8), {0, 128, 255}, false, {0, mid8, 1}},
        {"RGBA 16 drops the fourth sample, little-endian", pic_fields(1, 1, 4, 16),
         {0xFF, 0xFF, 0, 0, 0, 0x80, 0, 0}, false, {1, 0, img_srgb_decode(32768 / 65535.0f)}},
        {"RGBA 16 big-endian", pic_fields(1, 1, 4, 16), {0xFF, 0xFF, 0, 0, 0x80, 0, 0, 0}, true,
         {1, 0, img_srgb_decode(32768 / 65535.0f)}},
        {"float kept as stored", pic_fields(1, 1, 3, 32), rgbf, false, {2.5f, -0.25f, 0.125f}},
        {"float, WhiteIsZero not applied", pic_fields(1, 1, 1, 32, {{262, 3, {0}}}), f32(0.25f), false,
         {0.25f, 0.25f, 0.25f}},
        {"deflate (old code)", pic_fields(1, 1, 3, 8, {{259, 3, {32946}}}), deflate({0, 128, 255}), false,
         {0, mid8, 1}},
        {"PackBits run", pic_fields(1, 1, 3, 8, {{259, 3, {32773}}}), {0xFE, 255}, false, {1, 1, 1}},
    };
    for (Case &k : cases) {
        Read r(pic_tiff(k.fields, {k.strip}, k.big_endian));
        ASSERT_NE(r.img, nullptr) << k.what << " code " << r.code;
        for (int c = 0; c < 3; c++)
            EXPECT_NEAR(r.at(0, 0, c), k.want[c], 1e-6) << k.what << " channel " << c;
    }
}

TEST(TiffReader, PredictorsUndoneInBothByteOrders)
{
    // Two rows of three RGB 16-bit pixels, differenced per sample; each byte
    // order gives the same picture.
    const uint16_t px[2][9] = {{100, 200, 300, 110, 190, 65535, 0, 1, 2},
                               {65535, 0, 7, 1, 65535, 9, 30000, 30001, 29999}};
    for (bool be : {false, true}) {
        Bytes strip;
        for (auto &row : px)
            for (int i = 0; i < 9; i++) {
                // Each sample is stored as the difference from the same channel of the pixel to
                // its left, modulo 65536: 190 after 200 becomes 65526. The first pixel of a row is
                // stored whole, so sums must start afresh there. Differences are of 16-bit values,
                // so the reader has to put the bytes in order before it adds.
                uint16_t d = (uint16_t)(row[i] - (i >= 3 ? row[i - 3] : 0));
                strip.push_back(be ? d >> 8 : d & 0xFF);
                strip.push_back(be ? d & 0xFF : d >> 8);
            }
        Read r(pic_tiff(pic_fields(3, 2, 3, 16, {{317, 3, {2}}}), {strip}, be));
        ASSERT_NE(r.img, nullptr) << be;
        for (int y = 0; y < 2; y++)
            for (int i = 0; i < 9; i++)
                EXPECT_NEAR(r.at(i / 3, y, i % 3), img_srgb_decode(px[y][i] / 65535.0f), 1e-6)
                    << (be ? "big" : "little") << " row " << y << " sample " << i;
    }
    // Floats: byte planes, most significant first in either byte order, then
    // bytes differenced.
    const float fv[4] = {1.0f, -3.5f, 1e-3f, 123456.0f};
    for (bool be : {false, true}) {
        Bytes planes(16);
        for (int j = 0; j < 4; j++) {
            uint32_t bits;
            memcpy(&bits, &fv[j], 4);
            // Byte b of value j goes to plane b, which starts at b * 4. 1.0f is 0x3F800000, so it
            // puts 0x3F at index 0, 0x80 at index 4 and zeros at 8 and 12.
            for (int b = 0; b < 4; b++)
                planes[b * 4 + j] = (uint8_t)(bits >> (24 - 8 * b));
        }
        Bytes strip(planes);
        // The differences run through the whole row of 16 bytes, across the borders between
        // planes. They are taken from the untouched copy in `planes`, so the loop's direction does
        // not matter.
        for (size_t i = strip.size(); i-- > 1;)
            strip[i] = (uint8_t)(planes[i] - planes[i - 1]);
        Read r(pic_tiff(pic_fields(4, 1, 1, 32, {{317, 3, {3}}}), {strip}, be));
        ASSERT_NE(r.img, nullptr) << be;
        EXPECT_EQ(r.is_float, 1);
        // Compared exactly, as undoing the predictor must restore every bit. Channel 1 is read
        // although the file has one sample a pixel, which also checks that grey is copied.
        for (int j = 0; j < 4; j++)
            EXPECT_EQ(r.at(j, 0, 1), fv[j]) << (be ? "big" : "little") << " value " << j;
    }
}

TEST(TiffReader, MissingRowsPerStripMeansOneStrip)
{
    Bytes strip;
    // Twelve samples from 0 to 220, none of which wraps in a byte. The test reads the last one,
    // which is reached only if the second row is taken from the same strip.
    for (int i = 0; i < 3 * 4; i++)
        strip.push_back((uint8_t)(i * 20));
    Read r(pic_tiff(pic_fields(2, 2, 3, 8), {strip}));
    ASSERT_NE(r.img, nullptr);
    EXPECT_NEAR(r.at(1, 1, 2), img_srgb_decode(220 / 255.0f), 1e-6);
}

TEST(SrgbDecode, FollowsTheStandardCurveAndClamps)
{
    EXPECT_EQ(img_srgb_decode(-1.0f), 0.0f);
    EXPECT_EQ(img_srgb_decode(0.0f), 0.0f);
    EXPECT_EQ(img_srgb_decode(1.0f), 1.0f);
    EXPECT_EQ(img_srgb_decode(7.0f), 1.0f);
    // 0.04045 is where the straight part of the curve meets the power part, so the list has values
    // on both sides and the joint itself.
    for (float v : {0.01f, 0.04045f, 0.2f, 0.5f, 0.9999f})
        EXPECT_NEAR(img_srgb_decode(v), v <= 0.04045f ? v / 12.92f : powf((v + 0.055f) / 1.055f, 2.4f), 2e-6)
            << v;
}

} // namespace

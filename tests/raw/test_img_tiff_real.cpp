// The strip TIFF reader on files written by libtiff's tiffcp and ImageMagick:
// every compression and predictor, both byte orders, 1-4 samples, float,
// compared with ImageMagick's own reading of the same file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "picture_files.h"
#include "raw/img_open.h"

namespace {

// Reads one file and owns the picture. When the file cannot be opened the code stays -1, so a
// failed assertion that prints it tells a missing file from a refused one.
struct Picture {
    PIPE_IMAGE *img = nullptr;
    int code = -1;
    explicit Picture(const std::string &path)
    {
        FILE *f = fopen(path.c_str(), "rb");
        if (!f)
            return;
        img = read_tiff(f, path.c_str(), &code, nullptr);
        fclose(f);
    }
    ~Picture() { pipe_image_free(&img); }
    // Number of floats in the picture, three a pixel whatever the file's sample count. The picture
    // must be present.
    size_t values() const { return (size_t)img->width * img->height * 3; }
};

TEST(TiffRealFiles, IntegerVariantsMatchImageMagick)
{
    NEED_FIXTURES();
    const char *names[] = {"rgb8-none",          "rgb8-lzw",           "rgb8-lzw-pred",
                           "rgb8-zip-pred",      "rgb8-packbits",      "rgb8-one-strip",
                           "rgb16-none-be",      "rgb16-lzw-pred-le",  "rgb16-lzw-pred-be",
                           "rgb16-zip-be",       "rgb16-packbits-be",  "grey8-lzw",
                           "grey16-zip-pred-be", "rgba16-lzw-pred",    "greya8-packbits",
                           "white8-lzw"};
    for (const char *name : names) {
        Picture p(dir + "/" + name + ".tif");
        ASSERT_NE(p.img, nullptr) << name << " code " << p.code;
        EXPECT_EQ(p.img->width, 61u) << name;
        EXPECT_EQ(p.img->height, 37u) << name;
        Bytes ref = pic_read_file(dir + "/" + name + ".ref");
        // The reference has two bytes a value, low byte first, and three values a pixel even for
        // grey files: 61 * 37 * 3 * 2 = 13542 bytes. Checking the size first keeps the loop inside
        // the buffer.
        ASSERT_EQ(ref.size(), p.values() * 2) << name;
        size_t bad = 0;
        for (size_t i = 0; i < p.values(); i++) {
            uint16_t v = (uint16_t)(ref[2 * i] | ref[2 * i + 1] << 8);
            // Both sides are compared after the sRGB curve. An 8-bit 128 widened to 16 bits is
            // 32896, and 32896 / 65535 equals 128 / 255, so one formula serves both depths. The
            // counter moves only on a mismatch, and the first three in each file are reported so
            // that a broken variant does not flood the output.
            if (std::fabs(p.img->rgb[i] - img_srgb_decode(v / 65535.0f)) > 1e-5f && bad++ < 3)
                ADD_FAILURE() << name << " value " << i << ": " << p.img->rgb[i] << " against "
                              << v;
        }
    }
}

TEST(TiffRealFiles, FloatVariantsMatchImageMagickAndEachOther)
{
    NEED_FIXTURES();
    // The uncompressed file is the exact yardstick. The reference allows a tolerance of one 16-bit
    // step, which could hide small errors from a decoder or predictor; equality with this twin
    // cannot.
    Picture twin(dir + "/f32-none-le.tif");
    ASSERT_NE(twin.img, nullptr);
    for (const char *name : {"f32-none-le", "f32-lzw-pred-le", "f32-zip-pred-le", "f32-lzw-be"}) {
        Picture p(dir + "/" + name + ".tif");
        ASSERT_NE(p.img, nullptr) << name << " code " << p.code;
        Bytes ref = pic_read_file(dir + "/" + name + ".fref");
        ASSERT_EQ(ref.size(), p.values() * 4) << name;
        std::vector<float> want(p.values());
        memcpy(want.data(), ref.data(), ref.size());
        for (size_t i = 0; i < p.values(); i++) {
            // ImageMagick here keeps 16 bits a sample.
            ASSERT_NEAR(p.img->rgb[i], want[i], 1.0 / 65535) << name << " value " << i;
            ASSERT_EQ(p.img->rgb[i], twin.img->rgb[i]) << name << " value " << i;
        }
    }
}

TEST(TiffRealFiles, FloatAboveOneSurvivesTiffcp)
{
    NEED_FIXTURES();
    const uint32_t w = 7, h = 3;
    std::vector<float> v(w * h * 3);
    for (size_t i = 0; i < v.size(); i++)
        v[i] = (float)i * 0.37f - 1.5f; // up to about 21, and below 0
    // 63 floats make 252 bytes, copied as they lie in memory and written as one uncompressed
    // strip.
    Bytes strip(v.size() * 4);
    memcpy(strip.data(), v.data(), strip.size());
    PicTempDir tmp;
    std::string plain = tmp.write("plain.tif", pic_tiff(pic_fields(w, h, 3, 32), {strip}));
    // ":3" asks for the floating-point predictor, and -L and -B choose little-endian and
    // big-endian output. The steps are lossless, so the values are compared exactly, including
    // those a conversion limited to 0 to 1 would lose.
    for (const char *how : {"-c lzw:3 -L", "-c zip:3 -L", "-c lzw -B"}) {
        std::string packed = (tmp.path / "packed.tif").string();
        std::string cmd = "tiffcp " + std::string(how) + " '" + plain + "' '" + packed + "'";
        ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
        Picture p(packed);
        ASSERT_NE(p.img, nullptr) << how << " code " << p.code;
        for (size_t i = 0; i < v.size(); i++)
            ASSERT_EQ(p.img->rgb[i], v[i]) << how << " value " << i;
    }
}

TEST(TiffRealFiles, OldDeflateCodeReadsLikeAdobeDeflate)
{
    NEED_FIXTURES();
    Bytes bytes = pic_read_file(dir + "/rgb8-zip-pred.tif");
    ASSERT_GT(bytes.size(), 16u);
    // The patch below reads and writes numbers low byte first, so it is valid only for a
    // little-endian file.
    ASSERT_EQ(bytes[0], 'I');
    uint32_t ifd = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | (uint32_t)bytes[7] << 24;
    uint16_t n = (uint16_t)(bytes[ifd] | bytes[ifd + 1] << 8);
    bool patched = false;
    for (uint16_t i = 0; i < n; i++) {
        size_t e = ifd + 2 + 12 * (size_t)i;
        if ((bytes[e] | bytes[e + 1] << 8) == 259) {
            // A single 16-bit value is stored in the entry itself, in the first two of its four
            // value bytes. 32946 is 0x80B2, so the bytes are 0xB2 and 0x80. The compressed data
            // stays as it was; only its label changes.
            bytes[e + 8] = 32946 & 0xFF;
            bytes[e + 9] = 32946 >> 8;
            patched = true;
        }
    }
    ASSERT_TRUE(patched);
    PicTempDir tmp;
    Picture old_code(tmp.write("old.tif", bytes));
    Picture adobe(dir + "/rgb8-zip-pred.tif");
    ASSERT_NE(old_code.img, nullptr);
    ASSERT_NE(adobe.img, nullptr);
    EXPECT_EQ(0, memcmp(old_code.img->rgb, adobe.img->rgb, adobe.values() * sizeof(float)));
}

TEST(TiffRealFiles, RefusedLayoutsGiveTheirCodes)
{
    NEED_FIXTURES();
    struct Case {
        const char *name;
        // A tiled file describes tiles instead of strips, so it is refused with 3 like a directory
        // without strips. The other two have strips but use a feature the reader lacks, hence 4.
        int code;
    } cases[] = {{"tiled", 3}, {"planar", 4}, {"jpeg", 4}};
    for (const Case &k : cases) {
        Picture p(dir + "/" + k.name + ".tif");
        EXPECT_EQ(p.img, nullptr) << k.name;
        EXPECT_EQ(p.code, k.code) << k.name;
    }
}

} // namespace

// The picture-open door: codes and messages, bitmaps through Allegro, facts,
// and embedded ICC profiles (real profiles from Debian packages).
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <lcms2.h>
#include <syslog.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "log_capture.h"
#include "picture_files.h"
#include "raw/img_bitmap.h"
#include "raw/img_fits.h"
#include "raw/img_open.h"
#include "test_needs.h"

namespace {

// Allegro and its image addon are set up once, before the first test of this suite. Tests that
// decode or save bitmaps rely on it, so they must use TEST_F with this fixture; the message test
// below needs no Allegro and is a plain TEST.
class ImgOpen : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_image_addon());
    }
};

// Owns both results of one img_open call and frees them when the scope ends, which also covers an
// ASSERT that returns early. The code starts at -1, a value no case here expects, so a call that
// fails to report shows up. Keep it a local and do not copy it: a copy would hold the same two
// pointers and free them again. Check raw before using at() or mean(), because both read through
// img.
struct Opened {
    RAW_IMAGE *raw = nullptr;
    PIPE_IMAGE *img = nullptr;
    int code = -1;
    explicit Opened(const std::string &path) { raw = img_open(path.c_str(), &img, &code); }
    ~Opened()
    {
        raw_image_free(&raw);
        pipe_image_free(&img);
    }
    // Pixels lie row by row with three floats each: in an 8-wide picture, at(3, 2, 1) reads index
    // (2 * 8 + 3) * 3 + 1 = 58. The size_t cast comes before the multiplication so that large
    // pictures do not wrap at 32 bits.
    float at(uint32_t x, uint32_t y, int c) const { return img->rgb[((size_t)y * img->width + x) * 3 + c]; }
    // Mean of one channel: JPEG blocks wobble by a level or two.
    float mean(int c) const
    {
        // Summed in double, because a float total would lose small terms as it grows.
        double s = 0;
        for (size_t i = 0; i < (size_t)img->width * img->height; i++)
            s += img->rgb[i * 3 + c];
        return (float)(s / ((double)img->width * img->height));
    }
};

// Has to come before the first line that opens the path, so that a profile picture which was not
// fetched is not counted as a failure.
#define NEED_FILE(path)                                                                            \
    if (!std::filesystem::exists(path))                                                            \
        VREL_SKIP_UNFETCHED("colord-data, libgs-common or icc-profiles-free");

TEST(ImgStrerror, TextsOfEveryCode)
{
    const char *texts[] = {"no error", "bad arguments", "the file could not be read",
                           "not a picture this program opens",
                           "that kind of file is not supported yet", "out of memory"};
    // The position in the array is the code. The two checks after the loop take the nearest values
    // outside 0 to 5.
    for (int code = 0; code < 6; code++)
        EXPECT_STREQ(img_strerror(code), texts[code]) << code;
    EXPECT_STREQ(img_strerror(6), "unknown error");
    EXPECT_STREQ(img_strerror(-1), "unknown error");
}

TEST_F(ImgOpen, RefusesArgumentsKindsAndUnreadableFiles)
{
    PicTempDir tmp;
    std::string junk_png = tmp.write("junk.png", Bytes(100, 7));
    std::string junk_tif = tmp.write("junk.tif", Bytes(100, 7));
    // The RAW under /nowhere gives 3 and not 2, so the kind is judged from the name before the
    // file is looked for. Content that does not match its extension is reported differently by
    // kind: 2 for the PNG, 3 for the TIFF.
    struct Case {
        const char *what;
        std::string path;
        int code;
    } cases[] = {
        {"a RAW", "/nowhere/a.cr2", 3},
        {"no table extension", "/nowhere/a.jpe", 3},
        {"no extension", "/nowhere/a", 3},
        {"missing JPEG", (tmp.path / "none.jpg").string(), 2},
        {"missing TIFF", (tmp.path / "none.tif").string(), 2},
        {"PNG that is not one", junk_png, 2},
        {"TIFF that is not one", junk_tif, 3},
    };
    for (const Case &k : cases) {
        // The address of the case serves only as a recognisable non-null value and is compared,
        // not followed. Starting from null would not show whether a failed open had overwritten
        // the pointer.
        PIPE_IMAGE *img = (PIPE_IMAGE *)&k; // must stay untouched
        int code = -1;
        EXPECT_EQ(img_open(k.path.c_str(), &img, &code), nullptr) << k.what;
        EXPECT_EQ(code, k.code) << k.what;
        EXPECT_EQ(img, (PIPE_IMAGE *)&k) << k.what;
    }
    PIPE_IMAGE *img = nullptr;
    int code = -1;
    EXPECT_EQ(img_open(nullptr, &img, &code), nullptr);
    EXPECT_EQ(code, 1);
    // The file does not exist, yet the expected code is 1 and not 2: arguments are checked before
    // the disk. With no place for the code, as in the last call, the null result is the only sign
    // of failure.
    EXPECT_EQ(img_open("/nowhere/a.jpg", nullptr, &code), nullptr);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(img_open("/nowhere/a.jpg", &img, nullptr), nullptr);
}

TEST_F(ImgOpen, ReadsSizesWithoutDecoding)
{
    NEED_FIXTURES();
    struct Case {
        std::string path;
        int code;
        uint32_t w, h;
    } cases[] = {
        {dir + "/rgb8-lzw.tif", 0, 61, 37},
        {dir + "/alpha.png", 0, 8, 4},
        {dir + "/grey.jpg", 0, 40, 24},
        {dir + "/tiled.tif", 3, 0, 0},
        {dir + "/none.tif", 2, 0, 0},
        {dir + "/none.jpg", 2, 0, 0},
        {"/nowhere/a.nef", 3, 0, 0},
    };
    for (const Case &k : cases) {
        // 12345 matches none of the fixture sizes, so it shows that width and height are written
        // on success only.
        uint32_t w = 12345, h = 12345;
        EXPECT_EQ(img_read_size(k.path.c_str(), &w, &h), k.code) << k.path;
        EXPECT_EQ(w, k.code ? 12345u : k.w) << k.path;
        EXPECT_EQ(h, k.code ? 12345u : k.h) << k.path;
    }
    EXPECT_EQ(img_read_size(nullptr, nullptr, nullptr), 1);
    // Both size outputs may be null, which makes the call a plain check that the header can be
    // read.
    EXPECT_EQ(img_read_size((dir + "/rgb8-lzw.tif").c_str(), nullptr, nullptr), 0);
}

TEST_F(ImgOpen, BitmapsBecomeLinearWithAlphaDroppedAndFactsFilled)
{
    NEED_FIXTURES();
    {
        Opened grey(dir + "/grey.jpg");
        ASSERT_NE(grey.raw, nullptr) << grey.code;
        // A grey picture must come out with three equal channels. The comparison is exact because
        // one stored value should feed all three.
        for (uint32_t x = 0; x < grey.img->width; x++) {
            EXPECT_EQ(grey.at(x, 5, 0), grey.at(x, 5, 1)) << x;
            EXPECT_EQ(grey.at(x, 5, 0), grey.at(x, 5, 2)) << x;
        }
        // The fixture runs from dark in the top row to bright in row 23, the last of 24, so a
        // picture loaded upside down would fail here.
        EXPECT_LT(grey.at(0, 0, 0), 0.01f);
        EXPECT_GT(grey.at(0, 23, 0), 0.95f);
    }
    {
        // rgba(200,100,50,0.5): colours as stored, not darkened by alpha.
        Opened png(dir + "/alpha.png");
        ASSERT_NE(png.raw, nullptr) << png.code;
        // Stored red is 200 / 255 = 0.784, which decodes to about 0.578. Had alpha 0.5 been
        // multiplied in first, the level would be 100 and the result about 0.127, far outside the
        // tolerance.
        EXPECT_NEAR(png.at(3, 2, 0), img_srgb_decode(200 / 255.0f), 1e-6);
        EXPECT_NEAR(png.at(3, 2, 1), img_srgb_decode(100 / 255.0f), 1e-6);
        EXPECT_NEAR(png.at(3, 2, 2), img_srgb_decode(50 / 255.0f), 1e-6);
    }
    // Must exist before the open below, whose notice it is meant to catch.
    LogCapture log(LOG_NOTICE);
    const std::string path = dir + "/plain.jpg";
    Opened jpg(path);
    ASSERT_NE(jpg.raw, nullptr) << jpg.code;
    EXPECT_EQ(jpg.code, 0);
    EXPECT_TRUE(log.contains("plain.jpg: 48x32, already developed")) << log.text();
    const RAW_IMAGE &r = *jpg.raw;
    EXPECT_EQ(r.width, 48u);
    EXPECT_EQ(r.height, 32u);
    EXPECT_EQ(jpg.img->width, 48u);
    // No sensor data comes with a picture that is already developed; the RAW test at the end
    // expects the opposite.
    EXPECT_EQ(r.bayer, nullptr);
    EXPECT_STREQ(r.name, "plain.jpg");
    EXPECT_EQ(std::string(r.path), path);
    EXPECT_STREQ(r.make, "Vantest");
    EXPECT_STREQ(r.model, "Bench One");
    EXPECT_STREQ(r.artist, "A. Tester");
    EXPECT_EQ(r.iso, 400.0f);
    EXPECT_NEAR(r.aperture, 5.6f, 1e-4);
    EXPECT_NEAR(r.shutter, 0.01f, 1e-6);
    EXPECT_EQ(r.focal, 35.0f);
    EXPECT_EQ(r.rendered, 1u);
    // The colours are already in the output space, so the camera matrix has to leave them
    // unchanged.
    const float identity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    EXPECT_EQ(0, memcmp(r.rgb_cam, identity, sizeof identity));
    EXPECT_EQ(jpg.img->wb_applied[0], 1.0f);
    // Compared as a mean with a loose tolerance, since JPEG does not give back exactly 200 in each
    // pixel.
    EXPECT_NEAR(jpg.mean(2), img_srgb_decode(200 / 255.0f), 0.01);
}

TEST_F(ImgOpen, AWatchedDecodeStopsWithItsCell)
{
    // Through the watched file the pictures read as before, found by their
    // content; once the cell is set the next decode gives nothing; another
    // thread is not watched, and clearing the watch ends it.
    NEED_FIXTURES();
    PicTempDir tmp;
    // The BMP is made here so that a second bitmap format passes through the watched file, beside
    // the PNG fixture.
    const std::string bmp = (tmp.path / "six.bmp").string();
    {
        ALLEGRO_BITMAP *b = al_create_bitmap(6, 4);
        ASSERT_NE(b, nullptr);
        al_set_target_bitmap(b);
        al_clear_to_color(al_map_rgb(10, 200, 30));
        ASSERT_TRUE(al_save_bitmap(bmp.c_str(), b));
        al_destroy_bitmap(b);
    }
    const std::string png = dir + "/alpha.png";
    // The watch keeps the address of this variable, so it has to stay alive until the watch is
    // cleared at the end of the test.
    int cancel = 0;
    img_bitmap_watch(&cancel);
    {
        Opened p(png), b(bmp);
        ASSERT_NE(p.raw, nullptr) << p.code;
        EXPECT_NEAR(p.at(3, 2, 0), img_srgb_decode(200 / 255.0f), 1e-6);
        ASSERT_NE(b.raw, nullptr) << b.code;
        EXPECT_NEAR(b.at(5, 3, 1), img_srgb_decode(200 / 255.0f), 1e-6);
    }
    cancel = 1;
    // A stopped decode reports 2, the same code as an unreadable file, so a caller who needs to
    // tell them apart must look at its own cell.
    for (const std::string &path : {png, bmp}) {
        Opened stopped(path);
        EXPECT_EQ(stopped.raw, nullptr) << path;
        EXPECT_EQ(stopped.code, 2) << path;
    }
    // Runs while cancel is still 1 and succeeds, which shows that the watch belongs to the thread
    // that set it. The immediate join keeps the captured locals valid.
    std::thread([&] {
        Opened other(png);
        EXPECT_NE(other.raw, nullptr);
    }).join();
    // The cell is deliberately left at 1: the next open can succeed only if the watch itself is
    // gone. Clearing it also keeps later tests on this thread from reading a dead stack variable.
    img_bitmap_watch(nullptr);
    Opened again(png);
    EXPECT_NE(again.raw, nullptr);
}

TEST_F(ImgOpen, TiffGoesThroughTheStripReader)
{
    NEED_FIXTURES();
    const std::string path = dir + "/rgb16-lzw-pred-be.tif";
    Opened o(path);
    ASSERT_NE(o.raw, nullptr) << o.code;
    FILE *f = fopen(path.c_str(), "rb");
    int code = -1;
    // Decodes the same file without the open door, so the memcmp below proves that img_open passes
    // the strip reader's floats on bit for bit, with no second conversion.
    PIPE_IMAGE *direct = read_tiff(f, path.c_str(), &code, nullptr);
    fclose(f);
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(0, memcmp(direct->rgb, o.img->rgb, (size_t)61 * 37 * 3 * sizeof(float)));
    pipe_image_free(&direct);
    EXPECT_STREQ(o.raw->name, "rgb16-lzw-pred-be.tif");
    EXPECT_EQ(o.raw->width, 61u);
    // A planar TIFF gives 4, "not supported yet", where junk under a .tif name gives 3.
    Opened planar(dir + "/planar.tif");
    EXPECT_EQ(planar.raw, nullptr);
    EXPECT_EQ(planar.code, 4);
}

TEST_F(ImgOpen, FitsPlanesAreReadAndMosaicsDevelopedWhole)
{
    PicTempDir tmp;
    PIPE_IMAGE *src = pipe_image_new(6, 4);
    // Steps through 0, 0.1 up to 1.0 and starts over. The period 11 shares no factor with the 3
    // channels or the 6 columns, so swapped planes or shifted rows would show.
    for (size_t i = 0; i < 6 * 4 * 3; i++)
        src->rgb[i] = (float)(i % 11) / 10.0f;
    const std::string rgb = (tmp.path / "rgb.fits").string();
    ASSERT_EQ(img_fits_write(src, rgb.c_str(), nullptr), 0);
    std::vector<float> plane(64 * 48);
    // Values go from 0 to 63/64. As 7 and 64 share no factor, each row of 64 holds every level
    // once.
    for (size_t i = 0; i < plane.size(); i++)
        plane[i] = (float)((i * 7) % 64) / 64.0f;
    // A single plane has no colour of its own; BAYERPAT names the filter layout that lets the
    // reader treat it as a mosaic, and ROWORDER says which row comes first.
    const char *cards[] = {"BAYERPAT= 'RGGB'", "ROWORDER= 'TOP-DOWN'"};
    const std::string mosaic = (tmp.path / "mosaic.fits").string();
    ASSERT_EQ(img_fits_write_plane(plane.data(), 64, 48, mosaic.c_str(), cards, 2), 0);

    LogCapture log(LOG_NOTICE);
    Opened planes(rgb);
    ASSERT_NE(planes.raw, nullptr) << planes.code;
    for (size_t i = 0; i < 6 * 4 * 3; i++)
        ASSERT_NEAR(planes.img->rgb[i], src->rgb[i], 1e-6) << i;
    // FITS samples count as scene data and not as a finished rendering, so this is 0 where the
    // JPEG above has 1.
    EXPECT_EQ(planes.raw->rendered, 0u);
    EXPECT_TRUE(log.contains("rgb.fits: 6x4, already developed")) << log.text();
    Opened developed(mosaic);
    ASSERT_NE(developed.raw, nullptr) << developed.code;
    EXPECT_EQ(developed.img->width, 64u) << "developed at full size";
    EXPECT_EQ(developed.img->height, 48u);
    EXPECT_EQ(developed.raw->bayer, nullptr);
    EXPECT_TRUE(log.contains("mosaic.fits: 64x48, already developed")) << log.text();
    uint32_t w = 0, h = 0;
    // The size read from the header must agree with the developed picture, 64x48, and not with a
    // halved one.
    EXPECT_EQ(img_read_size(mosaic.c_str(), &w, &h), 0);
    EXPECT_EQ(w, 64u);
    EXPECT_EQ(h, 48u);
    EXPECT_EQ(img_read_size((tmp.path / "none.fits").c_str(), &w, &h), 2);
    pipe_image_free(&src);
}

std::string profile_path(const std::string &dir, const char *name)
{
    return dir + "/" + name;
}

TEST_F(ImgOpen, EmbeddedRgbProfilesAreConvertedToLinearSrgb)
{
    NEED_FIXTURES();
    const std::string adobe = profile_path(dir, "green-adobe.jpg");
    NEED_FILE(adobe);
    LogCapture log(LOG_NOTICE);
    // The same green without the profile is the control: its red mean stays near 0, so the
    // negative red further down can come only from the conversion.
    Opened plain(dir + "/green.jpg");
    Opened converted(adobe);
    ASSERT_NE(converted.raw, nullptr) << converted.code;
    EXPECT_TRUE(log.contains(adobe + ": converted from its embedded profile, ")) << log.text();
    EXPECT_TRUE(log.contains("Adobe RGB (1998)")) << log.text();
    // Adobe RGB's full green lies outside sRGB: red goes below 0 and is kept.
    EXPECT_LT(converted.mean(0), -0.05f);
    EXPECT_GT(converted.mean(1), 0.9f);
    EXPECT_NEAR(plain.mean(0), 0.0f, 0.01f);

    // This profile has its primaries exchanged. If it were ignored, the picture would simply stay
    // red, so green output proves that the profile itself was used.
    Opened swapped(profile_path(dir, "red-swapped.jpg"));
    ASSERT_NE(swapped.raw, nullptr);
    EXPECT_GT(swapped.mean(1), 0.8f) << "red should come out green";
    EXPECT_LT(swapped.mean(0), 0.05f);
    EXPECT_LT(swapped.mean(2), 0.05f);

    Opened tif(profile_path(dir, "profile8-adobe.tif"));
    Opened tif_plain(dir + "/profile8.tif");
    ASSERT_NE(tif.raw, nullptr);
    ASSERT_NE(tif_plain.raw, nullptr);
    EXPECT_TRUE(log.contains("profile8-adobe.tif: converted from its embedded profile")) << log.text();
    // The log line alone would not prove a change in the pixels, so the red means with and without
    // the profile must differ as well.
    EXPECT_GT(std::fabs(tif.mean(0) - tif_plain.mean(0)), 0.005f);
}

TEST_F(ImgOpen, OtherProfilesAreIgnored)
{
    NEED_FIXTURES();
    struct Case {
        const char *with, *without;
    } cases[] = {
        {"red-cmyk.jpg", "red.jpg"},       // CMYK profile in an RGB file
        {"green-srgb.jpg", "green.jpg"},   // its description says sRGB
        {"grey-gray.jpg", "grey.jpg"},     // grey profile
    };
    for (const Case &k : cases) {
        const std::string with = dir + "/" + k.with;
        NEED_FILE(with);
        LogCapture log(LOG_NOTICE);
        Opened a(with), b(dir + "/" + k.without);
        ASSERT_NE(a.raw, nullptr) << k.with;
        ASSERT_NE(b.raw, nullptr) << k.without;
        EXPECT_FALSE(log.contains("converted from its embedded profile")) << k.with;
        // 12 is three floats of four bytes per pixel. An ignored profile must leave the result
        // identical to the bit, not merely close.
        EXPECT_EQ(0, memcmp(a.img->rgb, b.img->rgb, (size_t)a.img->width * a.img->height * 12)) << k.with;
    }
}

// A float TIFF carrying a linear-light profile (sRGB primaries, not named
// sRGB): converting must neither clip its values above 1 nor brighten it.
TEST_F(ImgOpen, FloatTiffWithLinearProfileKeepsItsValues)
{
    // With the white point and primaries of sRGB the colour matrix is close to identity, so a
    // wrong result points to the tone curve or to clipping.
    const cmsCIExyY white = {0.3127, 0.329, 1.0};
    const cmsCIExyYTRIPLE prim = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    // Gamma 1.0 is a straight line. The three channels share this one curve, which is why it is
    // freed once.
    cmsToneCurve *lin = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve *curves[3] = {lin, lin, lin};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &prim, curves);
    cmsMLU *mlu = cmsMLUalloc(nullptr, 1);
    // The description must not say sRGB, because a profile that does is skipped, as green-srgb.jpg
    // shows above, and nothing would be converted.
    cmsMLUsetASCII(mlu, "en", "US", "Linear scene light");
    cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
    cmsUInt32Number len = 0;
    // With a null buffer this call only reports the length; the second call fills the vector sized
    // from it.
    cmsSaveProfileToMem(p, nullptr, &len);
    Bytes icc(len);
    cmsSaveProfileToMem(p, icc.data(), &len);
    cmsMLUfree(mlu);
    cmsCloseProfile(p);
    cmsFreeToneCurve(lin);

    // Two RGB pixels. 2.5 and 8.0 lie above 1 to reveal clipping, and 0.05 and 0.2 would be
    // visibly lifted by an extra tone curve.
    const float v[6] = {2.5f, 0.2f, 0.05f, 0.5f, 1.0f, 8.0f};
    Bytes strip(sizeof v);
    memcpy(strip.data(), v, sizeof v);
    PicTempDir tmp;
    // Tag 34675 is where TIFF keeps an ICC profile. The picture is 2x1 with three 32-bit samples,
    // which matches the six floats in the strip.
    std::string path =
        tmp.write("linear.tif", pic_tiff(pic_fields(2, 1, 3, 32, {{34675, 7, {}, icc}}), {strip}));
    LogCapture log(LOG_NOTICE);
    Opened o(path);
    ASSERT_NE(o.raw, nullptr) << o.code;
    EXPECT_TRUE(log.contains("linear.tif: converted from its embedded profile, Linear scene light"))
        << log.text();
    // The tolerance is relative: 8.0 may be off by 0.016, but 0.05 by only 0.0001, so dark values
    // are held just as tightly.
    for (int i = 0; i < 6; i++)
        EXPECT_NEAR(o.img->rgb[i], v[i], 2e-3 * v[i]) << i;
}

TEST_F(ImgOpen, AnyAndSmallOpenPicturesWholeAndWriteMessages)
{
    NEED_FIXTURES();
    char msg[256];
    PIPE_IMAGE *img = nullptr;
    RAW_IMAGE *raw = img_open_any((dir + "/plain.jpg").c_str(), &img, msg, sizeof msg);
    ASSERT_NE(raw, nullptr);
    EXPECT_STREQ(msg, "");
    EXPECT_EQ(img->width, 48u);
    raw_image_free(&raw);
    pipe_image_free(&img);

    raw = img_open_small((dir + "/plain.jpg").c_str(), 8, &img, msg, sizeof msg);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(img->width, 48u) << "a non-RAW comes whole";
    raw_image_free(&raw);
    pipe_image_free(&img);

    struct Case {
        std::string path;
        const char *msg;
    } cases[] = {
        {dir + "/none.jpg", "none.jpg: the file could not be read"},
        {dir + "/planar.tif", "planar.tif: that kind of file is not supported yet"},
    };
    for (const Case &k : cases) {
        // Old text is put in before each call, so a function that left the buffer alone would be
        // caught. The message is the bare file name, a colon and the text for the code.
        strcpy(msg, "old");
        EXPECT_EQ(img_open_any(k.path.c_str(), &img, msg, sizeof msg), nullptr);
        EXPECT_STREQ(msg, k.msg);
        strcpy(msg, "old");
        EXPECT_EQ(img_open_small(k.path.c_str(), 64, &img, msg, sizeof msg), nullptr);
        EXPECT_STREQ(msg, k.msg);
        EXPECT_EQ(img, nullptr);
    }
    strcpy(msg, "old");
    // With a null path there is no name to report, so the buffer is emptied and holds no message.
    EXPECT_EQ(img_open_any(nullptr, &img, msg, sizeof msg), nullptr);
    EXPECT_STREQ(msg, "");
    EXPECT_EQ(img_open_small((dir + "/plain.jpg").c_str(), 0, &img, msg, sizeof msg), nullptr);
    // The message buffer is optional: null with size 0 must be accepted even when the call fails.
    EXPECT_EQ(img_open_any((dir + "/plain.jpg").c_str(), nullptr, nullptr, 0), nullptr);
}

// A JPEG cut short must fail or come out whole-sized, never read past its bytes
// (the sanitizer build catches an overread).
TEST_F(ImgOpen, CutOffJpegsNeverReadPastTheirEnd)
{
    NEED_FIXTURES();
    const Bytes whole = pic_read_file(dir + "/plain.jpg");
    ASSERT_GT(whole.size(), 200u);
    PicTempDir tmp;
    // 18 bytes are too few to yield a picture or even its size, so both calls below must give 2.
    // The size check above keeps these slices inside the data.
    const std::string head = tmp.write("head.jpg", Bytes(whole.begin(), whole.begin() + 18));
    const std::string part = tmp.write("part.jpg", Bytes(whole.begin(), whole.begin() + (long)whole.size() * 3 / 4));
    int code = -1;
    PIPE_IMAGE *img = nullptr;
    EXPECT_EQ(img_open(head.c_str(), &img, &code), nullptr);
    EXPECT_EQ(code, 2);
    uint32_t w = 0, h = 0;
    EXPECT_EQ(img_read_size(head.c_str(), &w, &h), 2);
    Opened cut(part);
    // Either outcome is allowed for a file cut at three quarters, but a picture that does come
    // back must have the full 48x32.
    if (cut.raw) {
        EXPECT_EQ(cut.img->width, 48u);
        EXPECT_EQ(cut.img->height, 32u);
    }
}

TEST_F(ImgOpen, NonTableExtensionGoesToTheRawDecoder)
{
    PicTempDir tmp;
    std::string path = tmp.write("photo.jpe", Bytes(4096, 0x5A));
    int code = -1;
    // Since jpe is not in the table, img_open would refuse it with 3, while the two message
    // functions pass it to the RAW decoder. Opening it directly first gives the decoder's own
    // code, and the expected text has to come from raw_strerror, not img_strerror.
    RAW_IMAGE *direct = raw_open(path.c_str(), &code);
    ASSERT_EQ(direct, nullptr);
    const std::string want = std::string("photo.jpe: ") + raw_strerror(code);
    char msg[256];
    PIPE_IMAGE *img = nullptr;
    EXPECT_EQ(img_open_any(path.c_str(), &img, msg, sizeof msg), nullptr);
    EXPECT_EQ(std::string(msg), want);
    EXPECT_EQ(img_open_small(path.c_str(), 256, &img, msg, sizeof msg), nullptr);
    EXPECT_EQ(std::string(msg), want);
}

TEST_F(ImgOpen, RawIsDecodedThenDevelopedHalfOrBinned)
{
    const std::string cr2 = std::string(VREL_TEST_FETCH_DIR) + "/rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";
    NEED_FILE(cr2);
    char msg[256] = "old";
    PIPE_IMAGE *img = nullptr;
    RAW_IMAGE *raw = img_open_any(cr2.c_str(), &img, msg, sizeof msg);
    ASSERT_NE(raw, nullptr) << msg;
    EXPECT_STREQ(msg, "");
    ASSERT_NE(raw->bayer, nullptr) << "a RAW keeps its sensor data";
    // The picture is developed at half the sensor's size, while raw keeps reporting the full size.
    EXPECT_EQ(img->width, raw->width / 2);
    EXPECT_EQ(img->height, raw->height / 2);
    // Saved now because raw is freed on the next line and the small version is compared with it.
    const uint32_t full_width = raw->width;
    raw_image_free(&raw);
    pipe_image_free(&img);

    raw = img_open_small(cr2.c_str(), 300, &img, msg, sizeof msg);
    ASSERT_NE(raw, nullptr) << msg;
    // For a RAW the limit does take effect, unlike the JPEG above that came whole: the longer side
    // must fit in 300, which takes a stronger reduction than halving.
    EXPECT_LT(img->width, full_width / 2);
    EXPECT_LE(std::max(img->width, img->height), 300u);
    raw_image_free(&raw);
    pipe_image_free(&img);
}

} // namespace

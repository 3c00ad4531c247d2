/*
 * Exercises the camera ICC store end to end: listing profile files, turning a file name into an
 * lcms2 transform, applying it to float images and importing a folder. Small profiles are built in
 * memory with chosen primaries, written into the temporary settings or resource folder, then
 * requested by name, so the expected pixels follow from which file was read. The fixture sets the
 * options and initialises the store before a test body and shuts it down before the base teardown.
 * The options and the transform cache are process-wide state that the tests share.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <lcms2.h>

#include "camera/camera_icc.h"
#include "log_capture.h"
#include "pipe/pipe_image.h"
#include "store_env.h"
#include "test_needs.h"

namespace fs = std::filesystem;

namespace {

// Takes over the handle: p is closed here, so a caller must not use it afterwards.
std::vector<uint8_t> saved(cmsHPROFILE p)
{
    cmsUInt32Number n = 0;
    // With a null buffer lcms2 only reports the size needed in n; the second call fills a buffer
    // of that size.
    cmsSaveProfileToMem(p, nullptr, &n);
    std::vector<uint8_t> out(n);
    cmsSaveProfileToMem(p, out.data(), &n);
    cmsCloseProfile(p);
    return out;
}

// Linear RGB with the sRGB primaries, or red and green swapped.
std::vector<uint8_t> linear_rgb(bool swapped, cmsProfileClassSignature cls = cmsSigInputClass)
{
    // This is the D65 white point that belongs to the sRGB primaries; lcms2 adapts it to the D50
    // connection space.
    cmsCIExyY white = {0.3127, 0.3290, 1.0};
    cmsCIExyY r = {0.64, 0.33, 1.0}, g = {0.30, 0.60, 1.0}, b = {0.15, 0.06, 1.0};
    // Exchanging the primaries makes the red channel mean green, so (0.6, 0.3, 0.1) comes out as
    // (0.3, 0.6, 0.1). That lets a test see which of two files with one name was loaded.
    cmsCIExyYTRIPLE prim = {swapped ? g : r, swapped ? r : g, b};
    cmsToneCurve *c = cmsBuildGamma(nullptr, 1.0);
    // One linear curve serves the three channels. The profile keeps its own copy, so a single free
    // after creation is enough.
    cmsToneCurve *curves[3] = {c, c, c};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &prim, curves);
    cmsFreeToneCurve(c);
    // lcms2 creates RGB profiles as display class, so the class is replaced before saving.
    cmsSetDeviceClass(p, cls);
    return saved(p);
}

// A well-formed profile in the wrong colour space, so a refusal cannot come from a parse failure.
std::vector<uint8_t> grey_profile()
{
    cmsToneCurve *c = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), c);
    cmsFreeToneCurve(c);
    return saved(p);
}

// The width follows from the data: 360 floats in 40 rows make 360 / 3 / 40 = 3 pixels a row. The
// transform works in place on the image, and the result is copied out before the image is freed.
std::vector<float> run(cmsHTRANSFORM t, std::vector<float> pixels, uint32_t rows = 1)
{
    PIPE_IMAGE *img = pipe_image_new((uint32_t)(pixels.size() / 3 / rows), rows);
    std::copy(pixels.begin(), pixels.end(), img->rgb);
    EXPECT_EQ(camera_icc_apply(t, img), 0);
    std::vector<float> out(img->rgb, img->rgb + pixels.size());
    pipe_image_free(&img);
    return out;
}

class Icc : public StoreEnv {
protected:
    void SetUp() override
    {
        StoreEnv::SetUp();
        // Options outlive a test, so they are put back to intent 1 (relative colorimetric) without
        // black point compensation before the store starts.
        camera_icc_set_options(1, 0);
        ASSERT_EQ(camera_icc_init(), 0);
    }
    void TearDown() override
    {
        camera_icc_shutdown();
        StoreEnv::TearDown();
    }
    std::string user_dir() const { return settings + "/icc"; }
    std::string shipped_dir() const { return resource + "/icc"; }
    // A set ignores order, so comparisons check which names are returned, not their sequence. The
    // capacity must not exceed the 16 rows of the buffer.
    std::set<std::string> listed(const char *make, const char *model, int capacity = 16)
    {
        char names[16][CAMERA_ICC_NAME_SIZE];
        int n = camera_icc_list(make, model, names, capacity);
        return std::set<std::string>(names, names + n);
    }
};

} // namespace

TEST_F(Icc, ListsTheUsersProfilesThenTheShippedOnesOfTheBody)
{
    auto any = linear_rgb(false);
    // The extension is compared without case, a bare ".icc" has no stem, and ".icx" and ".iccx"
    // are near misses; two of the five names count.
    for (const char *name : {"a.ICM", "b.icc", ".icc", "c.icx", "d.iccx"})
        write_file(user_dir() + "/" + name, any);
    // A folder with a profile's extension must not be listed.
    fs::create_directories(user_dir() + "/folder.icc");
    // Shipped names must match the body, with or without the make and with a hyphen for a space.
    // "Mark II" is a longer model name and therefore a different body.
    for (const char *name : {"Canon EOS 5D.icc", "EOS-5D.icm", "Canon EOS 5D Mark II.icc", "b.icc", "notes.txt"})
        write_file(shipped_dir() + "/" + name, any);

    EXPECT_EQ(listed("Canon", "EOS 5D"),
              (std::set<std::string>{"a.ICM", "b.icc", "Canon EOS 5D.icc", "EOS-5D.icm"}));
    EXPECT_EQ(listed("Canon", ""), (std::set<std::string>{"a.ICM", "b.icc"})) << "no model: the user's only";
    // Four names match, so a capacity of 3 shows that the list is cut rather than overrun.
    EXPECT_EQ(listed("Canon", "EOS 5D", 3).size(), 3u);
    char names[2][CAMERA_ICC_NAME_SIZE];
    EXPECT_EQ(camera_icc_list("Canon", "EOS 5D", names, 0), 0);
    EXPECT_EQ(camera_icc_list("Canon", "EOS 5D", nullptr, 2), 0);

    fs::remove_all(user_dir());
    EXPECT_EQ(listed("Canon", "EOS 5D", 1).size(), 1u);
    EXPECT_TRUE(fs::is_directory(user_dir())) << "the settings folder is made when missing";
}

TEST_F(Icc, TransformsComeFromTheSettingsFolderFirstAndAreCached)
{
    write_file(user_dir() + "/cam.icc", linear_rgb(false));
    write_file(shipped_dir() + "/cam.icc", linear_rgb(true));
    // Three bytes are no profile, so the lookup has to go on to the shipped file, whose swapped
    // primaries show in the pixel.
    write_file(user_dir() + "/broken.icc", {'n', 'o', 't'});
    write_file(shipped_dir() + "/broken.icc", linear_rgb(true));
    write_file(shipped_dir() + "/shipped.icm", linear_rgb(true, cmsSigDisplayClass));

    struct Case {
        const char *name;
        std::vector<float> want; // for the pixel (0.6, 0.3, 0.1)
    } cases[] = {
        {"cam.icc", {0.6f, 0.3f, 0.1f}},
        {"broken.icc", {0.3f, 0.6f, 0.1f}},
        {"shipped.icm", {0.3f, 0.6f, 0.1f}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cmsHTRANSFORM t = camera_icc_transform(c.name);
        ASSERT_NE(t, nullptr);
        // An equal handle on the second request shows that the transform was cached rather than
        // built again.
        EXPECT_EQ(t, camera_icc_transform(c.name));
        auto out = run(t, {0.6f, 0.3f, 0.1f});
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(out[k], c.want[k], 2e-3) << k;
    }

    // Names with a separator are refused before any lookup and without this log line.
    // "../icc/cam.icc" would resolve to the existing user file, so its null result comes from the
    // name itself.
    struct Refused {
        const char *name;
        bool logged;
    } refused[] = {{"", false}, {"../icc/cam.icc", false}, {"a\\cam.icc", false}, {"nope.icc", true}};
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.name);
        LogCapture log;
        EXPECT_EQ(camera_icc_transform(r.name), nullptr);
        EXPECT_EQ(log.contains(std::string("camera icc ") + r.name + " cannot be used"), r.logged) << log.text();
    }
    EXPECT_EQ(camera_icc_transform(nullptr), nullptr);
    // A failure is not cached: the file may appear later.
    write_file(user_dir() + "/nope.icc", linear_rgb(false));
    EXPECT_NE(camera_icc_transform("nope.icc"), nullptr);
    // The cached transform of cam.icc is gone too: after shutdown even a name that worked before
    // gives null.
    camera_icc_shutdown();
    EXPECT_EQ(camera_icc_transform("cam.icc"), nullptr) << "none without the store";
}

TEST_F(Icc, HighlightsAboveWhitePassScaledDown)
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    write_file(user_dir() + "/srgb.icc", saved(srgb));
    cmsHTRANSFORM t = camera_icc_transform("srgb.icc");
    ASSERT_NE(t, nullptr);
    // Each row: a highlight, the same colour at white, and a pixel below 1.
    std::vector<float> px;
    const uint32_t rows = 40;
    for (uint32_t y = 0; y < rows; y++)
        px.insert(px.end(), {2.0f, 1.0f, 0.5f, 1.0f, 0.5f, 0.25f, 0.8f, 0.4f, 0.2f});
    auto out = run(t, px, rows);
    // The pixel below white must equal what lcms2 gives directly, which shows that the scaling
    // leaves such pixels alone.
    float direct[3] = {0.8f, 0.4f, 0.2f};
    cmsDoTransform(t, direct, direct, 1);
    for (uint32_t y = 0; y < rows; y++) {
        const float *o = out.data() + y * 9;
        for (int k = 0; k < 3; k++) {
            // The first pixel is the second one doubled. Scaled down by its largest channel, 2, it
            // passes through the curve as (1, 0.5, 0.25) and is multiplied back, so its hue is
            // kept.
            EXPECT_NEAR(o[k], 2 * o[3 + k], 1e-5) << y;
            EXPECT_NEAR(o[6 + k], direct[k], 1e-6) << y;
        }
    }
    // sRGB 0.5 decodes to about 0.21, which proves that the transform is not simply passing values
    // through.
    EXPECT_LT(out[4], 0.5f) << "a gamma-encoded profile darkens the mid-tones";
    // Valid dimensions with no pixel buffer must be refused, not dereferenced.
    PIPE_IMAGE empty = {1, 1, nullptr, {1, 1, 1}};
    EXPECT_EQ(camera_icc_apply(nullptr, &empty), -1);
    EXPECT_EQ(camera_icc_apply(t, nullptr), -1);
    EXPECT_EQ(camera_icc_apply(t, &empty), -1);
}

TEST(IccOptions, IntentOutsideTheFourBecomesRelativeColorimetric)
{
    // Intents 0 to 3 are kept and larger ones become 1; a non-zero compensation flag, 5 or -1,
    // becomes 1.
    struct Case {
        unsigned in;
        int bpc_in;
        unsigned intent;
        int bpc;
    } cases[] = {{0, 0, 0, 0}, {2, 5, 2, 1}, {3, -1, 3, 1}, {7, 0, 1, 0}, {4, 0, 1, 0}};
    for (const Case &c : cases) {
        camera_icc_set_options(c.in, c.bpc_in);
        unsigned intent = 99;
        int bpc = 99;
        _camera_icc_options(&intent, &bpc);
        EXPECT_EQ(intent, c.intent) << c.in;
        EXPECT_EQ(bpc, c.bpc) << c.in;
    }
    // Puts back the values the fixture uses, since these options stay set after the test.
    camera_icc_set_options(1, 0);
    EXPECT_EQ(camera_icc_available(), 1);
}

TEST_F(Icc, ImportTakesRgbInputProfilesAndRefusesTheRest)
{
    std::string src = root + "/incoming";
    std::string real = fetched("rawtherapee-data/usr/share/rawtherapee/iccprofiles/input/Canon EOS 5D.icc");
    std::string cmyk = fetched("libgs-common/usr/share/color/icc/ghostscript/ps_cmyk.icc");
    // The generated files give one good profile (space.icm) and three bad ones (grey, printer,
    // garbage). The text file and the folder count as neither, and a fetched profile raises its
    // own count.
    int want_good = 1, want_bad = 3;
    fs::create_directories(src);
    if (!real.empty()) {
        fs::copy_file(real, src + "/Canon EOS 5D.icc");
        want_good++;
    }
    if (!cmyk.empty()) {
        fs::copy_file(cmyk, src + "/ps_cmyk.icc");
        want_bad++;
    }
    write_file(src + "/space.icm", linear_rgb(false, cmsSigColorSpaceClass));
    write_file(src + "/grey.icc", grey_profile());
    write_file(src + "/printer.icc", linear_rgb(false, cmsSigOutputClass));
    write_file(src + "/garbage.icc", {'x'});
    write_file(src + "/notes.txt", {'x'});
    fs::create_directories(src + "/folder.icc");

    LogCapture log;
    int imported = -1, refused = -1;
    ASSERT_EQ(camera_icc_import(src.c_str(), &imported, &refused), 0);
    EXPECT_EQ(imported, want_good);
    EXPECT_EQ(refused, want_bad);
    for (const char *bad : {"grey.icc", "printer.icc", "garbage.icc"})
        EXPECT_TRUE(log.contains("camera icc " + src + "/" + bad +
                                 " refused: not an RGB profile lcms2 opens, or not copied"))
            << bad;
    EXPECT_EQ(read_file(user_dir() + "/space.icm"), read_file(src + "/space.icm"));
    EXPECT_FALSE(fs::exists(user_dir() + "/grey.icc"));
    EXPECT_FALSE(fs::exists(user_dir() + "/notes.txt"));

    if (!cmyk.empty()) {
        EXPECT_TRUE(log.contains("camera icc " + src + "/ps_cmyk.icc refused: not an RGB profile lcms2 opens, or not copied"));
        // Copied straight into the settings folder, past the import, to show that building a
        // transform checks the colour space as well.
        fs::copy_file(cmyk, user_dir() + "/ps_cmyk.icc");
        EXPECT_EQ(camera_icc_transform("ps_cmyk.icc"), nullptr);
    }
    // Comes after the checks on generated files, so those still run when the real profile has not
    // been fetched.
    if (real.empty()) {
        VREL_SKIP_UNFETCHED("rawtherapee-data");
    }
    EXPECT_EQ(read_file(user_dir() + "/Canon EOS 5D.icc"), read_file(real));
    cmsHTRANSFORM t = camera_icc_transform("Canon EOS 5D.icc");
    ASSERT_NE(t, nullptr);
    // The second pixel lies above white and takes the scaling path; the first sums to 1.2, so a
    // total under 0.3 would mean a nearly black result.
    auto out = run(t, {0.4f, 0.5f, 0.3f, 1.5f, 1.2f, 0.9f});
    for (float v : out)
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_GT(out[0] + out[1] + out[2], 0.3f);

    EXPECT_EQ(camera_icc_import(nullptr, &imported, &refused), -1);
    EXPECT_EQ(camera_icc_import((root + "/missing").c_str(), &imported, &refused), -1);
    // A failed import still writes both counters, replacing the counts of the earlier run with 0.
    EXPECT_EQ(imported, 0);
    EXPECT_EQ(refused, 0);
}

TEST_F(Icc, ThreadsAskingAtOnceShareOneTransform)
{
    write_file(user_dir() + "/cam.icc", linear_rgb(false));
    std::vector<std::thread> threads;
    std::vector<cmsHTRANSFORM> got(6, nullptr);
    // Each thread writes its own element and the joins come before the reads, so the vector needs
    // no lock.
    for (size_t t = 0; t < got.size(); t++)
        threads.emplace_back([&, t] { got[t] = camera_icc_transform("cam.icc"); });
    for (auto &th : threads)
        th.join();
    // Checked apart, because six null results would also be equal to each other.
    ASSERT_NE(got[0], nullptr);
    for (cmsHTRANSFORM t : got)
        EXPECT_EQ(t, got[0]);
}

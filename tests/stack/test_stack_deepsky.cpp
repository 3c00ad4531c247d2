// The deep-sky stack on lights with an exact truth: registration against
// the known dithers, rejection of a satellite trail, the written result,
// selection, room, mosaic and comet cases with their messages and codes.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <fstream>
#include <string>
#include <vector>

#include "edit/edit_params.h"
#include "raw/img_fits.h"
#include "sidecar/sidecar.h"
#include "stack/stack_deepsky.h"
#include "stack/stack_deepsky_pass.h"
#include "stack/stack_masters.h"
#include "stack/stack_run.h"
#include "stack/stack_stars.h"

#include "../support/log_capture.h"
#include "shell_out.h"
#include "test_needs.h"
#include "stack_lights.h"

namespace {

namespace fs = std::filesystem;
using namespace lights_test;
using stack_test::Image;
using stack_test::Raw;
using stack_test::Scratch;
using stack_test::Source;

// Several tests read fixed rows and columns of this 160 x 120 frame, such as rows 20, 40, 57 and
// 58 and columns 50 and 58, so a change of size means going through those numbers too.
const unsigned W = 160, H = 120;

// Offsets in pixels and a rotation in degrees. turned() takes the angle first and the offsets
// after it, so the fields are passed in another order than they stand here.
struct Dither {
    double dx, dy, degrees;
};

// Frame 0 has the least noise and so becomes the reference; frame 7 was
// taken after the meridian flip.
const Dither dithers[8] = {{0, 0, 0},       {0.4, -0.3, 0}, {1.7, 0.6, 0.3}, {-1.2, 2.1, 0},
                           {2.6, -1.4, 0.2}, {-0.7, -2.2, 0}, {3.1, 1.9, 180}, {-2.4, 0.8, 0}};

// Writes n lights of one star field, named stem1.fits, stem2.fits and so on. n may be 8 at most,
// since each light reads its own entry of dithers. The trail goes into the fourth light, so the
// trail argument changes nothing for n below 4.
std::vector<std::string> night(const Scratch &dir, const char *stem, size_t n, bool trail = true, unsigned spikes = 0)
{
    const auto stars = bright_field(40, W, H, 21);
    std::vector<std::string> paths;
    for (size_t k = 0; k < n; k++) {
        Light l;
        l.to_frame = turned(dithers[k].degrees, dithers[k].dx, dithers[k].dy, W, H);
        l.noise = k == 0 ? NOISE * 0.7 : NOISE;
        l.trail = trail && k == 3;
        l.spikes = spikes;
        // The last argument differs from light to light and is the same on each run.
        paths.push_back(write_light(dir / (std::string(stem) + std::to_string(k + 1) + ".fits"), stars, W, H, l,
                                    100 + (unsigned)k));
    }
    return paths;
}

// The holder comes from the caller, so the names stay alive while the returned source is in use.
Source files(std::vector<std::string> &paths, Paths &holder)
{
    holder.names = paths;
    return Source{stack_source_files(holder.get(), paths.size(), 0)};
}

// The defaults are filled in first, because they would otherwise overwrite the mode and the
// rejection. Tests for drizzle, mosaic and comet set their further fields on the returned copy.
STACK_OPTIONS deep(int reject)
{
    STACK_OPTIONS o;
    stack_options_defaults(&o);
    o.mode = STACK_MODE_DEEP_SKY;
    o.reject = reject;
    return o;
}

// Counts the cache files left in a folder. The rfind at position 0 is a prefix test, so a result
// such as NAME1-stack.tif, which has "stack" further on, does not count.
size_t cache_files(const std::string &dir)
{
    size_t n = 0;
    for (auto &e : fs::directory_iterator(dir))
        n += e.path().filename().string().rfind("stack-", 0) == 0 && e.path().extension() == ".bin";
    return n;
}

// The median of the green channel along reference row y, a band where the
// trail of frame 4 lies.
float row_median(const PIPE_IMAGE *img, unsigned y)
{
    // Ten columns at each end are left out, where a shifted frame may not cover the reference. The
    // image must be more than 20 pixels wide, or there is no value to take the median of.
    std::vector<float> v;
    for (unsigned x = 10; x < img->width - 10; x++)
        v.push_back(img->rgb[((size_t)y * img->width + x) * 3 + 1]);
    // Stars fill only a few pixels of a row and hardly move its median, while a trail along the
    // row lifts it. Of 140 values the one at index 70 is returned, the upper of the two middle
    // ones.
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// A deep-sky stack of the files, its result held until the end of the test.
struct Stacked {
    // What stack_deepsky returned, 0 for success. Check it before the image or the report is read.
    int code;
    size_t used;
    Image image;
    Raw ref;
};

// An overload beside the library's stack_files, which the test of the taken FITS name calls with
// its longer argument list. A failure is handed back in the code and not asserted here, so the
// caller can print its log with it.
Stacked stack_files(std::vector<std::string> &paths, Paths &holder, const STACK_OPTIONS &o, const Scratch &dir,
                    STACK_FRAME *report)
{
    Source source = files(paths, holder);
    size_t used = 0;
    PIPE_IMAGE *img = nullptr;
    RAW_IMAGE *raw = nullptr;
    const int code = stack_deepsky(source.release(), nullptr, &o, dir.path().c_str(), nullptr, nullptr, report, &used,
                                   &img, &raw);
    return {code, used, Image{img}, Raw{raw}};
}

// Every frame placed where the truth puts the reference's centre.
void expect_on_dithers(const STACK_FRAME report[8])
{
    for (size_t k = 0; k < 8; k++) {
        EXPECT_EQ(report[k].placed, 1);
        double X, Y;
        // The reported shift is that of the frame's centre, so the true transform is applied to
        // the centre and the centre taken off again. This holds for turned frames as well as for
        // shifted ones.
        const STACK_XFORM truth = turned(dithers[k].degrees, dithers[k].dx, dithers[k].dy, W, H);
        stack_xform_apply(&truth, W / 2.0, H / 2.0, &X, &Y);
        EXPECT_NEAR(report[k].dx, X - W / 2.0, 0.1) << "frame " << k + 1;
        EXPECT_NEAR(report[k].dy, Y - H / 2.0, 0.1) << "frame " << k + 1;
        // The remainder brings the difference into -180 to 180 degrees. For the flipped frame a
        // report of -180 against the true 180 differs by -360, which becomes 0 and passes.
        EXPECT_NEAR(remainder(report[k].angle - dithers[k].degrees, 360.0), 0.0, 0.05) << "frame " << k + 1;
    }
}

TEST(StackDeepSky, RegistersOnTheDithersAndRejectsTheTrail)
{
    Scratch dir;
    auto paths = night(dir, "L", 8);
    // The same eight files are stacked twice, first without rejection and then with mode 2. The
    // levels of both passes are kept for the comparison after the loop.
    float trail_level[2], sky[2];
    for (int pass = 0; pass < 2; pass++) {
        Paths holder;
        Source source = files(paths, holder);
        const STACK_OPTIONS o = deep(pass == 0 ? 0 : 2);
        STACK_FRAME report[8];
        size_t used = 0;
        PIPE_IMAGE *img = nullptr;
        RAW_IMAGE *raw = nullptr;
        int per_mille = 0;
        ASSERT_EQ(stack_deepsky(source.release(), nullptr, &o, dir.path().c_str(), nullptr, &per_mille, report, &used,
                                &img, &raw),
                  0);
        Image image{img};
        Raw ref{raw};
        EXPECT_EQ(used, 8u);
        EXPECT_EQ(per_mille, 1000);
        EXPECT_EQ(cache_files(dir.path()), 0u);
        expect_on_dithers(report);
        EXPECT_EQ(report[0].quality, 1.0f);
        // The trail lies on frame row 60 of frame 4, reference row 60 - 2.1.
        trail_level[pass] = std::max(row_median(image.get(), 58), row_median(image.get(), 57));
        // Row 20 lies far from the trail and gives the sky of the same pass. The trail's centre,
        // 57.9, falls between two rows, which is why the brighter of 57 and 58 was taken above.
        sky[pass] = row_median(image.get(), 20);
        EXPECT_NEAR(sky[pass], BACKGROUND / 65535, 0.002);
    }
    // The trail adds 3000 of 65535 to one frame in eight, so a plain mean keeps 3000 / 65535 / 8,
    // about 0.0057. Without rejection over half of that must show, about 0.0029, and with it less
    // than a tenth, about 0.0006.
    const float trail_share = 3000.0f / 65535 / 8;
    EXPECT_GT(trail_level[0] - sky[0], 0.5f * trail_share) << "without rejection the trail shows";
    EXPECT_LT(trail_level[1] - sky[1], 0.1f * trail_share) << "rejection removes it";
}

// Uncalibrated lights: 200 hot pixels of 60000 on the sensor, no dark to
// take them out. They are not stars, so every light registers as without.
TEST(StackDeepSky, HotPixelsAreNotTakenForStars)
{
    Scratch dir;
    // With 200 spikes to 40 stars in each light, a search that took spikes for stars would mostly
    // match spikes.
    auto paths = night(dir, "HOT", 8, false, 200);
    Paths holder;
    STACK_FRAME report[8];
    LogCapture log;
    const Stacked s = stack_files(paths, holder, deep(2), dir, report);
    // The report is only worth reading after a success, so a failing code ends the test here.
    ASSERT_EQ(s.code, 0) << log.text();
    EXPECT_EQ(s.used, 8u);
    expect_on_dithers(report);
}

// Stars of one frame found for the stack, optionally without the spike
// removal, in a list the caller frees.
STACK_STAR_LIST frame_stars(const std::string &path, bool despike)
{
    Paths holder;
    holder.names = {path};
    Source source{stack_source_files(holder.get(), 1, 0)};
    PIPE_IMAGE *img = nullptr;
    STACK_STAR_LIST list = {};
    // This function returns a value, and the ASSERT macros of GoogleTest work only in functions
    // returning void. The checks therefore do not stop it, and a missing image has to be handled
    // by the tests for null below.
    EXPECT_EQ(despike ? develop_for_stars(source.get(), 0, nullptr, &img, nullptr)
                      : develop(source.get(), 0, nullptr, &img, nullptr),
              0);
    Image image{img};
    STACK_PLANE *luma = img ? stack_luma(img) : nullptr;
    EXPECT_TRUE(luma);
    if (luma) {
        EXPECT_EQ(stack_stars_find(luma, 500, &list, 3), 0);
    }
    stack_plane_free(&luma);
    return list;
}

// How many stars of `list` lie within `radius` of one of `other`.
size_t near_stars(const STACK_STAR_LIST &list, const STACK_STAR_LIST &other, double radius)
{
    // The count is of stars in the first list, and two of them may share one neighbour in the
    // other. Swapping the lists therefore asks a different question and can give another number.
    size_t n = 0;
    for (size_t i = 0; i < list.count; i++) {
        bool near = false;
        // The search ends at the first neighbour within the radius, so each star of the list
        // counts once at most.
        for (size_t k = 0; k < other.count && !near; k++)
            near = hypot(list.star[i].x - other.star[k].x, list.star[i].y - other.star[k].y) <= radius;
        n += near;
    }
    return n;
}

// A real telescope frame, its own hot pixels and cosmic rays left in, seen
// as a colour mosaic, searched at the lowest threshold: with 200 added
// spikes the same stars are found and no spike among them.
TEST(StackDeepSky, RealFrameFindsTheSameStarsWithSpikes)
{
    const std::string sky = stack_test::fetched("python3-ccdproc",
                                                "usr/lib/python3/dist-packages/ccdproc/tests/data/a8280271.fits");
    if (sky.empty())
        VREL_SKIP_UNFETCHED("python3-ccdproc");
    FITS_PLANE plane = {};
    ASSERT_EQ(img_fits_read_plane(sky.c_str(), &plane), 0);
    // The pixels are copied because the plane is freed two lines on, while the copy is written
    // twice, once as it is and once with spikes.
    std::vector<float> v(plane.v, plane.v + (size_t)plane.width * plane.height);
    const unsigned w = (unsigned)plane.width, h = (unsigned)plane.height;
    img_fits_plane_free(&plane);
    Scratch dir;
    char bayer[96];
    // The card marks the single plane as an RGGB colour mosaic, so both files are developed as raw
    // colour frames.
    img_fits_card_string(bayer, "BAYERPAT", "RGGB", NULL);
    const char *cards[] = {bayer};
    const std::string clean = dir / "clean.fits", spiked = dir / "spiked.fits";
    ASSERT_EQ(img_fits_write_plane(v.data(), w, h, clean.c_str(), cards, 1), 0);
    // The spikes are added in place, so the clean file has to be written before this.
    add_spikes(v, w, h, 200);
    ASSERT_EQ(img_fits_write_plane(v.data(), w, h, spiked.c_str(), cards, 1), 0);

    STACK_STAR_LIST a = frame_stars(clean, true), b = frame_stars(spiked, true), raw = frame_stars(spiked, false);
    // No spike is taken for a star; a star a spike lands on may shift.
    EXPECT_GE(a.count, 30u);
    // Each star found with spikes present must lie within a pixel of one found without them, so no
    // spike adds a star of its own.
    EXPECT_EQ(near_stars(b, a, 1.0), b.count);
    // The other way round, nine tenths of the clean stars must be found again within 0.1 pixel.
    // For 30 stars that is 30 * 9 / 10 = 27.
    EXPECT_GE(near_stars(a, b, 0.1), a.count * 9 / 10);
    // The counter-check: it shows that the added spikes would be found as stars, so the two checks
    // before it prove something about their removal.
    EXPECT_GT(raw.count, a.count + 100) << "without their removal the spikes are stars";
    stack_stars_free(&a);
    stack_stars_free(&b);
    stack_stars_free(&raw);
}

TEST(StackDeepSky, EightLightsWithMastersWriteTiffFitsAndStretch)
{
    Scratch dir;
    auto lights = night(dir, "NAME", 8);
    // Bias frames and flats of the sensor's own size.
    lights_test::Paths bias, flats;
    for (int k = 0; k < 3; k++) {
        // Each bias frame holds one value throughout, 300, 301 or 302, and the flats hold 20000,
        // so the masters bring no pattern into the lights.
        std::vector<float> b((size_t)W * H, 300.0f + (float)k), f((size_t)W * H, 20000.0f);
        char bayer[96];
        img_fits_card_string(bayer, "BAYERPAT", "RGGB", NULL);
        const char *cards[] = {bayer};
        bias.names.push_back(dir / ("bias" + std::to_string(k) + ".fits"));
        flats.names.push_back(dir / ("flat" + std::to_string(k) + ".fits"));
        ASSERT_EQ(img_fits_write_plane(b.data(), W, H, bias.names.back().c_str(), cards, 1), 0);
        ASSERT_EQ(img_fits_write_plane(f.data(), W, H, flats.names.back().c_str(), cards, 1), 0);
    }
    // Slot 0 takes the bias frames and slot 2 the flats. The zeroed set leaves the other slots
    // with a count of 0.
    STACK_CALIB_SET set = {};
    set.paths[0] = bias.get();
    set.counts[0] = 3;
    set.paths[2] = flats.get();
    set.counts[2] = 3;
    Paths holder;
    holder.names = lights;
    const STACK_OPTIONS o = deep(2);
    char out[1024];
    size_t stacked = 0;
    int per_mille = 0;
    LogCapture log;
    ASSERT_EQ(stack_files_calibrated(holder.get(), 8, &set, &o, 0, nullptr, &per_mille, nullptr, &stacked, out,
                                     sizeof out),
              0)
        << log.text();
    EXPECT_EQ(stacked, 8u);
    EXPECT_EQ(per_mille, 1000);
    // The result is named after the first light and lies in the folder of the lights.
    EXPECT_EQ(std::string(out), dir / "NAME1-stack.tif");
    // The slash binds tighter than the plus, so the folder and the name are joined before the
    // message is put in front.
    EXPECT_TRUE(log.contains("stack: 8 of 8 frames stacked into " + dir / "NAME1-stack.tif"));
    EXPECT_EQ(cache_files(dir.path()), 0u);
    // The FITS copy's header (the reader takes one-plane files only).
    std::ifstream fits(dir / "NAME1-stack.fits", std::ios::binary);
    // A FITS header comes in blocks of 2880 bytes, 36 cards of 80 bytes each. Only the first block
    // is read, so the cards looked up below must stand in it.
    std::string header(2880, ' ');
    fits.read(header.data(), 2880);
    // Finds the first card that begins with the key and returns 20 characters from byte 10, where
    // the value starts. A missing card gives an empty string, which atoi turns into 0, so the
    // number checks below fail on it.
    auto card = [&](const char *key) {
        for (size_t at = 0; at + 80 <= header.size(); at += 80)
            if (header.compare(at, strlen(key), key) == 0)
                return header.substr(at + 10, 20);
        return std::string();
    };
    EXPECT_EQ(atoi(card("STACKCNT").c_str()), 8) << header;
    EXPECT_EQ(atoi(card("NAXIS3").c_str()), 3);
    // In FITS a BITPIX of -32 means 32-bit floating point samples.
    EXPECT_EQ(atoi(card("BITPIX").c_str()), -32);
    EXPECT_EQ(atoi(card("NAXIS1").c_str()), (int)W);
    EDIT_PARAMS *edit = (EDIT_PARAMS *)calloc(1, sizeof(EDIT_PARAMS));
    edit_params_defaults(edit);
    // The stretch is not in the TIFF's pixels but in the edit sidecar that belongs to it, which is
    // looked up by the TIFF's path.
    ASSERT_EQ(sidecar_read(out, edit), SIDECAR_OK);
    EXPECT_EQ(edit->stretch_gradient, 1.0f);
    free(edit);
    EXPECT_NE(card("ROWORDER").find("BOTTOM-UP"), std::string::npos);
    // The file-format tools' verdicts, when they are installed.
    if (vrel_tool_installed("fitsverify")) {
        const std::string v = shell_output("fitsverify -l '" + dir / "NAME1-stack.fits" + "'");
        EXPECT_NE(v.find("0 error(s)"), std::string::npos) << v;
    }
    if (vrel_tool_installed("tiffinfo")) {
        const std::string t = shell_output(std::string("tiffinfo '") + out + "'");
        EXPECT_NE(t.find("Bits/Sample: 32"), std::string::npos) << t;
        EXPECT_NE(t.find("IEEE floating point"), std::string::npos) << t;
    }
}

TEST(StackDeepSky, ATakenFitsNameIsKeptWithAWarning)
{
    Scratch dir;
    auto lights = night(dir, "N", 3, false);
    const std::string taken = dir / "N1-stack.fits";
    // The stream is a temporary and closes at the end of this statement, so the text is on disk
    // before the stack starts.
    std::ofstream(taken) << "the user's own file";
    Paths holder;
    holder.names = lights;
    const STACK_OPTIONS o = deep(0);
    char out[1024];
    LogCapture log;
    // The call still returns 0: the TIFF is the result, and a FITS copy that cannot be written
    // only costs a warning.
    ASSERT_EQ(stack_files(holder.get(), 3, &o, 0, nullptr, nullptr, nullptr, nullptr, out, sizeof out), 0);
    EXPECT_EQ(std::string(out), dir / "N1-stack.tif");
    std::ifstream in(taken);
    std::string kept((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(kept, "the user's own file");
    EXPECT_TRUE(log.contains("stack: " + taken + " could not be written; the TIFF is there"));
    // A copy given up halfway must not leave its temporary file in the user's folder either.
    for (auto &e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().extension().string().find("tmp"), std::string::npos) << e.path();
}

// Codes of the whole stack for scenes that cannot be stacked.
TEST(StackDeepSky, RefusedNights)
{
    Scratch dir;
    struct Case {
        const char *name;
        unsigned stars, w, h;
        int code;
        const char *message;
    } cases[] = {
        {"five stars each", 5, W, H, 7, "deep-sky: 0 of 2 frames have stars enough to register"},
        {"frames of 16 pixels", 3, 16, 16, 5, nullptr},
    };
    for (const Case &c : cases) {
        const auto stars = bright_field(c.stars, c.w, c.h, 5);
        Paths holder;
        for (int k = 0; k < 2; k++) {
            Light l;
            // The second frame is moved by one pixel in x, so too few stars or too small a frame
            // is what stops the stack and not a wild shift.
            l.to_frame = turned(0, k, 0, c.w, c.h);
            holder.names.push_back(write_light(dir / (std::string("r") + std::to_string(k) + ".fits"), stars, c.w,
                                               c.h, l, 9 + k));
        }
        Source source{stack_source_files(holder.get(), 2, 0)};
        LogCapture log;
        PIPE_IMAGE *img = nullptr;
        RAW_IMAGE *raw = nullptr;
        const STACK_OPTIONS o = deep(0);
        EXPECT_EQ(stack_deepsky(source.get(), nullptr, &o, dir.path().c_str(), nullptr, nullptr, nullptr, nullptr,
                                &img, &raw),
                  c.code)
            << c.name;
        EXPECT_EQ(img, nullptr);
        EXPECT_EQ(raw, nullptr);
        if (c.message) {
            EXPECT_TRUE(log.contains(c.message)) << c.name << "\n" << log.text();
        }
    }
    // Different sizes.
    auto a = night(dir, "A", 1);
    // The second light is 162 pixels wide against 160 for the first, and a difference in size
    // gives code 3.
    const auto stars = bright_field(40, W + 2, H, 21);
    Light l;
    l.to_frame = turned(0, 0, 0, W + 2, H);
    a.push_back(write_light(dir / "B.fits", stars, W + 2, H, l, 1));
    Paths holder;
    Source source = files(a, holder);
    PIPE_IMAGE *img = nullptr;
    RAW_IMAGE *raw = nullptr;
    EXPECT_EQ(stack_deepsky(source.get(), nullptr, nullptr, dir.path().c_str(), nullptr, nullptr, nullptr, nullptr,
                            &img, &raw),
              3);
    // Without a place for the reference's raw image the call is refused with 1. The code differs
    // from the 3 above for the same source, so the arguments are checked before the sizes.
    EXPECT_EQ(stack_deepsky(source.get(), nullptr, nullptr, dir.path().c_str(), nullptr, nullptr, nullptr, nullptr,
                            &img, nullptr),
              1);
}

// A light blurred to twice the others' star width is left out, with its line.
TEST(StackDeepSky, BlurredLightIsLeftOut)
{
    Scratch dir;
    const auto stars = bright_field(40, W, H, 21);
    Paths holder;
    for (int k = 0; k < 4; k++) {
        Light l;
        // Only the offsets of the dithers are used and the angle is 0 throughout, so the star
        // width is what sets the fourth light apart.
        l.to_frame = turned(0, dithers[k].dx, dithers[k].dy, W, H);
        l.noise = k == 0 ? NOISE * 0.7 : NOISE;
        l.sigma = k == 3 ? 2 * SIGMA : SIGMA;
        holder.names.push_back(write_light(dir / ("B" + std::to_string(k) + ".fits"), stars, W, H, l, 50 + k));
    }
    Source source{stack_source_files(holder.get(), 4, 0)};
    const STACK_OPTIONS o = deep(0);
    PIPE_IMAGE *img = nullptr;
    RAW_IMAGE *raw = nullptr;
    size_t used = 0;
    STACK_FRAME report[4];
    LogCapture log;
    ASSERT_EQ(stack_deepsky(source.release(), nullptr, &o, dir.path().c_str(), nullptr, nullptr, report, &used, &img,
                            &raw),
              0);
    Image image{img};
    Raw ref{raw};
    EXPECT_EQ(used, 3u);
    // The report counts from 0 and the log from 1, so report[3] is the log's frame 4. The log
    // check stops at the colon and leaves the wording of the reason open.
    EXPECT_EQ(report[3].placed, 0);
    EXPECT_EQ(report[2].placed, 1);
    EXPECT_TRUE(log.contains("deep-sky: frame 4 left out: ")) << log.text();
    EXPECT_TRUE(log.contains("deep-sky: 3 of 4 frames combined; the reference is frame 1")) << log.text();
}

TEST(StackDeepSky, StopBetweenFramesLeavesNoCache)
{
    Scratch dir;
    auto paths = night(dir, "S", 3, false);
    Paths holder;
    Source source = files(paths, holder);
    // The cancel cell is set before the call, so the stack must stop with code 6 at its first look
    // at it.
    int cancel = 1;
    PIPE_IMAGE *img = nullptr;
    RAW_IMAGE *raw = nullptr;
    const STACK_OPTIONS o = deep(1);
    EXPECT_EQ(stack_deepsky(source.get(), nullptr, &o, dir.path().c_str(), &cancel, nullptr, nullptr, nullptr, &img,
                            &raw),
              6);
    EXPECT_EQ(cache_files(dir.path()), 0u);
}

// The GUI thread's part: it watches the progress cell and sets the cancel
// cell once the first light is measured; the stack stops and leaves no cache.
TEST(StackDeepSky, StopFromAnotherThread)
{
    Scratch dir;
    auto paths = night(dir, "T", 8, false);
    Paths holder;
    Source source = files(paths, holder);
    // Plain ints, because the stack takes pointers to int. While both threads run, the watcher
    // reaches them through the atomic builtins. Relaxed order is enough, as no other data is
    // handed over with them.
    int cancel = 0, per_mille = 0;
    std::atomic<bool> done{false};
    std::thread gui([&] {
        // The done flag ends the wait if the stack returns without having reported progress.
        // Without it the join below would hang.
        while (!done.load() && __atomic_load_n(&per_mille, __ATOMIC_RELAXED) == 0)
            std::this_thread::yield();
        __atomic_store_n(&cancel, 1, __ATOMIC_RELAXED);
    });
    const STACK_OPTIONS o = deep(2);
    PIPE_IMAGE *img = nullptr;
    RAW_IMAGE *raw = nullptr;
    const int code = stack_deepsky(source.get(), nullptr, &o, dir.path().c_str(), &cancel, &per_mille, nullptr,
                                   nullptr, &img, &raw);
    // Must be set before the join, since the watcher may still be waiting for it.
    done = true;
    gui.join();
    EXPECT_EQ(code, 6);
    EXPECT_EQ(img, nullptr);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(cache_files(dir.path()), 0u);
}

TEST(StackDeepSky, DrizzleAtScaleTwoDoublesBothSides)
{
    Scratch dir;
    auto paths = night(dir, "D", 4, false);
    for (int drizzle : {1, 2}) { // developed frames, then the raw mosaics
        Paths holder;
        Source source = files(paths, holder);
        STACK_OPTIONS o = deep(0);
        o.drizzle = drizzle;
        o.drizzle_scale = 2;
        PIPE_IMAGE *img = nullptr;
        RAW_IMAGE *raw = nullptr;
        size_t used = 0;
        ASSERT_EQ(stack_deepsky(source.release(), nullptr, &o, dir.path().c_str(), nullptr, nullptr, nullptr, &used,
                                &img, &raw),
                  0)
            << drizzle;
        Image image{img};
        Raw ref{raw};
        EXPECT_EQ(image->width, 2 * W);
        EXPECT_EQ(image->height, 2 * H);
        // At double scale an output pixel may receive nothing from any of the four frames, and
        // such gaps must not reach the result as NaN. The assert stops at the first of up to
        // 230,400 values.
        for (size_t i = 0; i < (size_t)image->width * image->height * 3; i++)
            ASSERT_FALSE(std::isnan(image->rgb[i]));
        // Row 40 of the doubled image is row 20 of the reference, clear sky as in the other tests.
        EXPECT_NEAR(row_median(image.get(), 40), BACKGROUND / 65535, 0.002) << drizzle;
        EXPECT_EQ(cache_files(dir.path()), 0u);
    }
}

TEST(StackDeepSky, RoomAndNeed)
{
    // 6000 x 4000 frames: 144,000,000 bytes each at scale 1.
    EXPECT_EQ(stack_deepsky_need(6000, 4000, 1, nullptr, 1), 144000000ull);
    // The need grows with the number of frames: 100 times 144,000,000 bytes.
    EXPECT_EQ(stack_deepsky_need(6000, 4000, 100, nullptr, 1), 14400000000ull);
    // Scale 2 has four times the pixels, each with three channels of 2 bytes: 6 * 4 * 50 *
    // 24,000,000 = 28,800,000,000 bytes.
    EXPECT_EQ(stack_deepsky_need(6000, 4000, 50, nullptr, 2), 6ull * 4 * 50 * 24000000);
    const uint64_t counts[4] = {0, 0, 4000, 0};
    // 4000 calibration frames at 2 bytes a pixel need 192,000,000,000 bytes and the single light
    // 144,000,000. The larger of the two is the answer and not their sum.
    EXPECT_EQ(stack_deepsky_need(6000, 4000, 1, counts, 1), 2ull * 24000000 * 4000);
    Scratch dir;
    stack_set_cache_dir(dir.path().c_str());
    uint64_t need = 0, free_bytes = 0;
    char folder[1024];
    LogCapture log;
    // Here the scale stands before the calibration counts, while stack_deepsky_need takes it after
    // them. The result 0 also requires some 14.7 GB free on the disk of the scratch folder.
    EXPECT_EQ(stack_deepsky_room("/x/IMG_1.CR3", 6000, 4000, 100, 1, nullptr, &need, &free_bytes, folder,
                                 sizeof folder),
              0);
    // On top of the frames the check asks for a reserve of 268,435,456 bytes, which is 256 MiB.
    EXPECT_EQ(need, 14400000000ull + 268435456ull);
    EXPECT_EQ(std::string(folder), dir.path());
    // 2,400,000,000 pixels * 6 bytes * 9 for scale 3 * 100,000 frames is about 13 petabytes, more
    // than a test machine has free. A null folder with size 0 is allowed.
    EXPECT_EQ(stack_deepsky_room("/x/IMG_1.CR3", 60000, 40000, 100000, 3, nullptr, &need, &free_bytes, nullptr, 0),
              10);
    EXPECT_TRUE(log.contains("stack: the deep-sky cache needs "));
    EXPECT_EQ(stack_deepsky_room(nullptr, 6000, 4000, 1, 1, nullptr, &need, nullptr, nullptr, 0), 1);
    // The large need of the call before must be cleared and not left standing when the arguments
    // are refused.
    EXPECT_EQ(need, 0u);
    // The cache folder is a setting of the whole process, so it is cleared before later tests run.
    stack_set_cache_dir(nullptr);
    EXPECT_STREQ(stack_deepsky_cache_dir(), "");
    // The stack's own check refuses a night its folder cannot hold.
    char *one[1] = {(char *)"a.fits"};
    char out[64];
    EXPECT_EQ(stack_files_calibrated(one, 1, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, out, sizeof out),
              1);
    // The array holds one name only, so the count has to be refused before a second path is read.
    EXPECT_EQ(stack_files_calibrated(one, 100001, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, out,
                                     sizeof out),
              1);
}

TEST(StackDeepSky, CacheCodes)
{
    // The values fit (v + 0.125) * 13107, held within 1 to 65535: 0.0 gives 1638.375 and so 1638,
    // and 1.0 gives 14745. The range is thus -0.125 to 4.875. Code 0 is kept for NaN, which is why
    // -0.125 itself becomes 1.
    struct {
        float v;
        uint16_t code;
    } cases[] = {{NAN, 0}, {-1.0f, 1}, {-0.125f, 1}, {0.0f, 1638}, {4.875f, 65535}, {9.0f, 65535}, {1.0f, 14745}};
    for (auto &c : cases)
        EXPECT_EQ(ds_code(c.v), c.code) << c.v;
}

// Three panels of a wide sky overlapping by 100 pixels; the outer two share
// too few stars and are chained through the middle one.
TEST(StackDeepSky, MosaicChainsPanelsOntoAWiderCanvas)
{
    Scratch dir;
    // The panels begin at sky columns 0, 60 and 120 and are 160 wide, so the last one ends at 280.
    // Neighbours share 100 columns and the outer two only 40.
    const unsigned SW = 280;
    const auto wide = bright_field(90, SW, H, 8);
    Paths holder;
    for (int k = 0; k < 3; k++) {
        std::vector<Star> seen;
        // Each star is a copy, so the shift does not carry over to the next panel. A star at sky
        // column 100 lies at 100 in the first panel, at 40 in the second and at -20, outside, in
        // the third.
        for (auto s : wide) {
            s.x -= 60.0 * k;
            if (s.x > 8 && s.x < W - 9)
                seen.push_back(s);
        }
        Light l;
        // The panel's offset is already in its star positions, so the transform itself moves
        // nothing.
        l.to_frame = turned(0, 0, 0, W, H);
        l.noise = k == 0 ? NOISE * 0.7 : NOISE;
        holder.names.push_back(write_light(dir / ("M" + std::to_string(k) + ".fits"), seen, W, H, l, 40 + k));
    }
    Source source{stack_source_files(holder.get(), 3, 0)};
    STACK_OPTIONS o = deep(0);
    o.mosaic = 1;
    PIPE_IMAGE *img = nullptr;
    RAW_IMAGE *raw = nullptr;
    size_t used = 0;
    STACK_FRAME report[3];
    LogCapture log;
    ASSERT_EQ(stack_deepsky(source.release(), nullptr, &o, dir.path().c_str(), nullptr, nullptr, report, &used, &img,
                            &raw),
              0)
        << log.text();
    Image image{img};
    Raw ref{raw};
    EXPECT_EQ(used, 3u);
    EXPECT_NEAR((double)image->width, SW, 1.0);
    EXPECT_NEAR((double)image->height, H, 1.0);
    // Sky column 150 is at 150 in the reference and at 30 in the third panel, hence a shift of
    // -120.
    EXPECT_NEAR(report[2].dx, -120, 0.1);
    EXPECT_TRUE(log.contains("deep-sky mosaic: frame 3 placed through frame 2 by")) << log.text();
}

// A comet moving 2 px a frame against the stars.
std::vector<std::string> comet_night(const Scratch &dir, double step, size_t n, bool same_time = false)
{
    // n may be 8 at most, as the offsets come from dithers. The angles are left out here.
    const auto stars = bright_field(40, W, H, 31);
    std::vector<std::string> paths;
    for (size_t k = 0; k < n; k++) {
        Light l;
        l.to_frame = turned(0, dithers[k].dx, dithers[k].dy, W, H);
        l.noise = k == 0 ? NOISE * 0.7 : NOISE;
        // The lights are a minute apart unless same_time gives them all one time, which leaves no
        // speed to work out.
        l.time = 1700000000 + (same_time ? 0 : 60 * (long)k);
        // With step 2 the comet goes from column 50 in the first light to 60 in the sixth. A step
        // of 0 gives -1, the mark for a light without a comet.
        l.comet_x = step > 0 ? 50 + step * k : -1;
        l.comet_y = 70;
        paths.push_back(write_light(dir / ("C" + std::to_string(k) + ".fits"), stars, W, H, l, 70 + (unsigned)k));
    }
    return paths;
}

TEST(StackDeepSky, CometFollowedAndRefused)
{
    struct Case {
        const char *name;
        double step;
        bool same_time;
        int comet;
        int code;
        const char *message;
    } cases[] = {
        {"stars only", 2.0, false, 0, 0, "deep-sky: 6 of 6 frames combined"},
        {"moving comet", 2.0, false, 1, 0, "deep-sky comet: from "},
        {"stars and comet", 2.0, false, 2, 0, "deep-sky comet: from "},
        {"no comet", 0, false, 1, 11, "deep-sky comet: nothing moved between the first light and the last"},
        // A slow, wide comet's difference peaks lie about a blur width apart,
        // so its track is refused by whichever check sees it first.
        {"too slow", 0.1, false, 1, 11, "deep-sky comet: "},
        {"one time", 2.0, true, 1, 11, "deep-sky comet: the lights were all taken at one time"},
    };
    // Set by the "stars only" case, which has to stay first in the table. Otherwise the comet
    // cases would be measured against 0 and pass too easily.
    float star_peak = 0;
    for (const Case &c : cases) {
        Scratch dir;
        auto paths = comet_night(dir, c.step, 6, c.same_time);
        Paths holder;
        Source source = files(paths, holder);
        STACK_OPTIONS o = deep(1);
        o.comet = c.comet;
        PIPE_IMAGE *img = nullptr;
        RAW_IMAGE *raw = nullptr;
        LogCapture log;
        ASSERT_EQ(stack_deepsky(source.release(), nullptr, &o, dir.path().c_str(), nullptr, nullptr, nullptr, nullptr,
                                &img, &raw),
                  c.code)
            << c.name << "\n"
            << log.text();
        EXPECT_TRUE(log.contains(c.message)) << c.name << "\n" << log.text();
        Image image{img};
        Raw ref{raw};
        // The refused cases end here, since there is no image to read after an error.
        if (c.code)
            continue;
        // The comet stays at its place in the reference (frame 1): a sharp peak there.
        const float peak = image->rgb[((size_t)70 * W + 50) * 3 + 1];
        // On the stars, the comet lies at columns 50, 52 and so on to 60, so column 58 is on its
        // trail and differs little from 50. Followed, the comet stays at 50, and 58 is beside it.
        const float beside = image->rgb[((size_t)70 * W + 58) * 3 + 1];
        if (c.comet == 0) {
            star_peak = peak - beside; // the comet trails
            continue;
        }
        EXPECT_GT(peak - beside, 1.5f * star_peak) << c.name;
        EXPECT_NEAR(row_median(image.get(), 20), BACKGROUND / 65535, 0.002) << c.name;
    }
}

} // namespace

#include "stack/stack_deepsky_frames.h"

namespace {

// Two 10 x 10 frames side by side: the canvas grows with the second's place
// and is refused beyond 25 frame areas.
TEST(StackDeepSkyMosaic, CanvasLimit)
{
    // The second frame covers reference columns -tx to 10 - tx. For -240 the canvas is 250 x 10,
    // just 25 frame areas, and allowed; for -250 it is 260 x 10, 26 areas, and refused with 3. For
    // 5 the frame reaches back to -5, which makes the width 15.
    struct Case {
        double tx;
        int code;
        unsigned width;
    } cases[] = {{-240, 0, 250}, {-250, 3, 0}, {5, 0, 15}};
    for (const Case &c : cases) {
        DS_FRAME info[2] = {};
        stack_xform_identity(&info[0].xform);
        info[1].xform = {1, 0, 0, 1, c.tx, 0};
        for (auto &f : info)
            stack_map_from_xform(&f.xform, 10, 10, &f.map);
        const size_t order[2] = {0, 1};
        // These are copies, so they are taken only after the loop above has worked out each
        // frame's map.
        const STACK_MAP in[2] = {info[0].map, info[1].map};
        STACK_MAP out[2];
        unsigned cw = 0, ch = 0;
        LogCapture log;
        EXPECT_EQ(mosaic_canvas(info, order, 2, 10, 10, in, out, &cw, &ch), c.code) << c.tx;
        if (c.code) {
            EXPECT_TRUE(log.contains("deep-sky mosaic: the canvas would hold 26 frames; a match must have gone wrong"));
            continue;
        }
        EXPECT_EQ(cw, c.width);
        EXPECT_EQ(ch, 10u);
        // Canvas (0, 0) is the leftmost point of the mosaic in either frame.
        double fx, fy;
        // With tx = 5 the canvas begins at reference column -5, where the second frame has its
        // column 0. With a negative tx the reference itself is leftmost and the answer is 0.
        stack_map_apply(&out[0], 0, 0, &fx, &fy);
        EXPECT_NEAR(fx, c.tx < 0 ? 0 : -5, 1e-9);
    }
}

TEST(StackDeepSkyMosaic, HalvesAndDifferencePeaks)
{
    // One star stands in each quarter of a 100 x 80 frame, so each half holds exactly two, and a
    // wrong split shows in the pair that comes back.
    STACK_STAR s[4] = {{10, 10, 4, 1, 2, 1}, {90, 10, 3, 1, 2, 1}, {10, 70, 2, 1, 2, 1}, {90, 70, 1, 1, 2, 1}};
    STACK_STAR_LIST list = {s, 4, 5, 1, 2};
    const size_t expect[4][2] = {{0, 2}, {1, 3}, {0, 1}, {2, 3}}; // left, right, top, bottom
    for (int h = 0; h < 4; h++) {
        STACK_STAR_LIST half;
        // Each half is a list of its own, in the order of the full list and with its background,
        // and is freed on each turn.
        ASSERT_EQ(half_stars(&list, h, 100, 80, &half), 0);
        ASSERT_EQ(half.count, 2u);
        EXPECT_EQ(half.star[0].flux, s[expect[h][0]].flux);
        EXPECT_EQ(half.star[1].flux, s[expect[h][1]].flux);
        EXPECT_EQ(half.background, 5.0f);
        stack_stars_free(&half);
    }
    std::vector<float> a(100, 1.0f), b(100, 1.0f);
    // The differences run from 0 to 0.04 in steps of 0.01, which gives the noise estimate a known
    // spread to find.
    for (size_t i = 0; i < 100; i++)
        a[i] += (float)(i % 5) * 0.01f;
    // In rows of 10, index 37 is column 7 of row 3. The spike added to b at 62, column 2 of row 6,
    // makes the lowest difference.
    a[37] += 5;
    b[62] += 4;
    // A pixel without a value must be passed over by both the peaks and the noise.
    a[3] = NAN;
    double hi[2], lo[2], sigma, above, below;
    ASSERT_EQ(diff_peaks(a.data(), b.data(), 100, 10, hi, lo, &sigma, &above, &below), 0);
    EXPECT_EQ(hi[0], 7);
    EXPECT_EQ(hi[1], 3);
    EXPECT_EQ(lo[0], 2);
    EXPECT_EQ(lo[1], 6);
    EXPECT_GT(above, 4.9);
    EXPECT_LT(below, -3.9);
    // The median difference is 0.02 and the median distance from it 0.01, which two spikes and a
    // NaN in 100 pixels do not change. The factor 1.4826 turns that distance into a standard
    // deviation.
    EXPECT_NEAR(sigma, 1.4826 * 0.01, 1e-6);
    // Of these 15 pixels one is NaN, and the 14 left are too few to judge, so the call gives -1.
    EXPECT_EQ(diff_peaks(a.data(), b.data(), 15, 5, hi, lo, &sigma, &above, &below), -1);
}

} // namespace

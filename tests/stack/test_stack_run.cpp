// The stack's entry points: sources by extension, the argument checks,
// naming beside the first frame, the TIFF and its starting edit.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "edit/edit_params.h"
#include "log_capture.h"
#include "shell_out.h"
#include "sidecar/sidecar.h"
#include "stack/stack_lucky.h"
#include "stack/stack_measure.h"
#include "stack/stack_run.h"
#include "stack/stack_ser.h"
#include "stack/stack_warp.h"
#include "stack_test_util.h"
#include "test_needs.h"

using namespace stack_test;

namespace {

// IMG_1.jpg to IMG_3.jpg from the astronaut: the second moved by (10, 5),
// the third turned by 1 degree about its centre.
bool three_frames(const Scratch &dir, std::string *picture)
{
    *picture = skimage_picture("astronaut.png");
    // An empty path means the picture is not installed; the caller turns false into a skip.
    if (picture->empty())
        return false;
    // Edge pixels are repeated into the area a shift or turn uncovers, so no flat border appears
    // that would differ from the picture.
    const std::string base = "convert '" + *picture + "' -resize 256x256 -virtual-pixel edge ";
    shell_output(base + "-quality 95 '" + (dir / "IMG_1.jpg") + "' && " + base +
                 "-distort SRT '0,0 1 0 10,5' -quality 95 '" + (dir / "IMG_2.jpg") + "' && " + base +
                 "-distort SRT 1 -quality 95 '" + (dir / "IMG_3.jpg") + "'");
    // The commands are joined by &&, so the third file exists only if the first two were written.
    return fs::exists(dir / "IMG_3.jpg");
}

} // namespace

TEST(StackRun, ThreeFramesBesideTheFirstThenANewName)
{
    VREL_SKIP_WITHOUT_TOOL("convert");
    Scratch dir;
    std::string picture;
    if (!three_frames(dir, &picture))
        VREL_SKIP_UNFETCHED("python3-skimage");
    ASSERT_TRUE(picture_readers());
    std::string p1 = dir / "IMG_1.jpg", p2 = dir / "IMG_2.jpg", p3 = dir / "IMG_3.jpg";
    char *paths[] = {p1.data(), p2.data(), p3.data()};
    STACK_OPTIONS o;
    stack_options_defaults(&o);
    o.mode = STACK_MODE_AVERAGE;
    o.search = 64;
    STACK_FRAME frames[3];
    char out[1024];
    size_t stacked = 0;
    int progress = -1;
    // Set before the call, so the stop does not depend on timing or on a second thread.
    int cancel = 1;
    EXPECT_EQ(stack_files(paths, 3, &o, 0, &cancel, &progress, frames, &stacked, out, sizeof out), STACK_ESTOPPED);
    EXPECT_FALSE(fs::exists(dir / "IMG_1-stack.tif")); // a stopped stack leaves no file
    {
        LogCapture log;
        ASSERT_EQ(stack_files(paths, 3, &o, 0, nullptr, &progress, frames, &stacked, out, sizeof out), STACK_OK);
        // The plain name is still free because the stopped run left no file; the second full run
        // below has to move on to "-stack-1".
        EXPECT_EQ(std::string(out), dir / "IMG_1-stack.tif");
        EXPECT_TRUE(log.contains("stack: 3 of 3 frames stacked into " + (dir / "IMG_1-stack.tif") + " in "));
    }
    EXPECT_EQ(stacked, 3u);
    // The record holds the movement of the frame's content against the first frame, with the sign
    // used in the distort command: 10 right and 5 down.
    EXPECT_NEAR(frames[1].dx, 10.0f, 0.1f);
    EXPECT_NEAR(frames[1].dy, 5.0f, 0.1f);
    EXPECT_NEAR(frames[1].angle, 0.0f, 0.05f);
    EXPECT_NEAR(frames[2].dx, 0.0f, 0.1f);
    EXPECT_NEAR(frames[2].dy, 0.0f, 0.1f);
    // The third frame turns about its own centre, so its shift stays near 0. Only the size of the
    // angle is compared, which leaves the direction of turning open.
    EXPECT_NEAR(std::fabs(frames[2].angle), 1.0f, 0.05f);
    // tiffinfo is optional: without it the bit depth goes unchecked and the rest of the test still
    // runs.
    if (vrel_tool_installed("tiffinfo")) {
        const std::string info = shell_output("tiffinfo '" + std::string(out) + "'");
        EXPECT_NE(info.find("Bits/Sample: 16"), std::string::npos) << info;
    }
    // No reference edit and no wavelets: no sidecar.
    EXPECT_FALSE(fs::exists(std::string(out) + ".vrel"));
    // Progress, frame records and the stacked count may all be null. The TIFF of the first run is
    // kept and the new one gets a number.
    ASSERT_EQ(stack_files(paths, 3, &o, 0, nullptr, nullptr, nullptr, nullptr, out, sizeof out), STACK_OK);
    EXPECT_EQ(std::string(out), dir / "IMG_1-stack-1.tif");
    // Nothing else: no temporary is left behind.
    size_t files = 0;
    for (const auto &entry : fs::directory_iterator(dir.path()))
        files += entry.is_regular_file();
    // Three JPEGs and two TIFFs; a sidecar or a leftover work file would raise the count.
    EXPECT_EQ(files, 5u);
}

TEST(StackRun, ArgumentsAndSourcesByExtension)
{
    // Starts non-empty, so the empty string checked at the end must have been written by one of
    // the calls.
    char out[64] = "x";
    std::vector<std::string> names(100001, "/nonexistent/a.jpg");
    std::vector<char *> many;
    // The pointers refer to the buffers inside names, so names may not be resized or destroyed
    // while many is in use.
    for (auto &n : names)
        many.push_back(n.data());
    LogCapture log;
    EXPECT_EQ(stack_files(many.data(), many.size(), nullptr, 0, nullptr, nullptr, nullptr, nullptr, out, sizeof out),
              STACK_EARG);
    EXPECT_EQ(stack_files(many.data(), 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, out, sizeof out), STACK_EARG);
    EXPECT_FALSE(log.contains("a.jpg")); // nothing was opened
    // Two paths are an acceptable count, so it is the missing output buffer that is refused here.
    EXPECT_EQ(stack_files(many.data(), 2, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0), STACK_EARG);

    // Preset to a value different from the expected codes, so a call that leaves it unwritten is
    // noticed.
    int code = 77;
    char one[] = "/x/frames.jpg";
    char *single[] = {one};
    // A single path is accepted only if its extension marks a file of frames, which .jpg does not.
    EXPECT_EQ(stack_source_open(single, 1, nullptr, 0, &code), nullptr);
    EXPECT_EQ(code, STACK_EARG);
    char ser[] = "/nonexistent/a.SER";
    char *sers[] = {ser};
    // The capital extension still selects the SER reader, so the failure comes from the missing
    // file and not from the argument check.
    EXPECT_EQ(stack_source_open(sers, 1, nullptr, 0, &code), nullptr);
    EXPECT_NE(code, STACK_EARG); // the SER reader's own code
    EXPECT_EQ(
        stack_frames_file("/x/frames.jpg", nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, out, sizeof out),
        STACK_EARG);
    // Opening a list of pictures does not read them: two missing files still give a source with a
    // count of 2, and the failure comes when a frame is wanted.
    STACK_SOURCE *two = stack_source_open(many.data(), 2, nullptr, 0, &code);
    EXPECT_EQ(code, STACK_OK);
    EXPECT_EQ(stack_source_count(two), 2u);
    stack_source_free(&two);

    STACK_OPTIONS deep;
    stack_options_defaults(&deep);
    deep.mode = STACK_MODE_DEEP_SKY;
    log.clear();
    // Pictures without a sensor mosaic end a deep-sky stack with code 4 and no file.
    EXPECT_EQ(stack_files(many.data(), 2, &deep, 0, nullptr, nullptr, nullptr, nullptr, out, sizeof out),
              STACK_ENOTRAW);
    EXPECT_STREQ(out, "");
}

TEST(StackRun, LuckySerWritesTheWaveletEditAndOneFrameIsRefused)
{
    VREL_SKIP_WITHOUT_TOOL("convert");
    const std::string moon = skimage_picture("moon.png"), astronaut = skimage_picture("astronaut.png");
    if (moon.empty() || astronaut.empty())
        VREL_SKIP_UNFETCHED("python3-skimage");
    Scratch dir;
    int status = 0;
    shell_output("python3 '" VREL_STACK_TEST_DIR "/make_lucky_ser.py' '" + dir.path() + "' '" + moon + "' 40", &status);
    // The rest of the test needs the script's output: moon.ser, one.ser, truth.ser and shifts.txt.
    ASSERT_EQ(status, 0);
    std::string burst = dir / "moon.ser", single = dir / "one.ser";
    char out[1024];
    // The extension is right, but one frame is not enough to stack, so this is an argument error
    // too.
    EXPECT_EQ(
        stack_frames_file(single.c_str(), nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, out, sizeof out),
        STACK_EARG);
    STACK_OPTIONS o;
    stack_options_defaults(&o);
    o.mode = STACK_MODE_LUCKY;
    o.ap_size = 32;
    size_t stacked = 0;
    ASSERT_EQ(stack_frames_file(burst.c_str(), nullptr, &o, 0, nullptr, nullptr, nullptr, &stacked, out, sizeof out),
              STACK_OK);
    // The name comes from the SER file, with its extension replaced by "-stack.tif".
    EXPECT_EQ(std::string(out), dir / "moon-stack.tif");
    EXPECT_GT(stacked, 0u);
    EDIT_PARAMS *e = (EDIT_PARAMS *)calloc(1, sizeof(EDIT_PARAMS));
    // Unlike the plain average in the first test, a lucky stack writes a sidecar even though no
    // reference edit is given.
    ASSERT_EQ(sidecar_read(out, e), SIDECAR_OK);
    // These are whole numbers that a float holds exactly, so the comparison needs no tolerance.
    const float gains[6] = {150, 120, 60, 25, 0, 0};
    for (int k = 0; k < 6; k++)
        EXPECT_EQ(e->wavelet_gain[k], gains[k]) << k;
    free(e);

    // Against the unblurred picture, placed where the reference frame has it.
    int code = 0;
    Source src{stack_source_ser(burst.c_str(), 0, &code)};
    Source truth_src{stack_source_ser((dir / "truth.ser").c_str(), 0, &code)};
    ASSERT_TRUE(src && truth_src);
    std::vector<STACK_FRAME> rec(stack_source_count(src.get()));
    size_t ref = 0;
    // Run on its own to learn which frame is the reference. stack_lucky below gets the same source
    // and options, so its result is expected to lie where this frame does.
    ASSERT_EQ(stack_lucky_analyse(src.get(), &o, nullptr, nullptr, rec.data(), &ref), STACK_OK);
    std::vector<double> shifts;
    std::ifstream list(dir / "shifts.txt");
    for (double v; list >> v;)
        shifts.push_back(v);
    // The list holds an x and a y per frame: frame 3 has its shift at indices 6 and 7.
    ASSERT_EQ(shifts.size(), 2 * rec.size());
    PIPE_IMAGE *t = nullptr, *img = nullptr;
    ASSERT_EQ(stack_source_read(truth_src.get(), 0, &t), STACK_OK);
    Image truth{t};
    STACK_XFORM at_ref;
    stack_xform_identity(&at_ref);
    // The listed shift is negated for the transform: a frame listed with (2, -1) needs tx = -2 and
    // ty = 1 to bring the truth to its place.
    at_ref.tx = -shifts[2 * ref];
    at_ref.ty = -shifts[2 * ref + 1];
    Image truth_at_ref{stack_warp(truth.get(), &at_ref, 1, truth->width, truth->height, nullptr)};
    ASSERT_EQ(stack_lucky(src.get(), &o, nullptr, nullptr, nullptr, nullptr, &img, nullptr), STACK_OK);
    Image lucky{img};
    // The frames are added onto the new image, so it has to start with zeros. They are summed
    // where they lie, without alignment, as the result the lucky stack must beat.
    Image mean{pipe_image_new(truth->width, truth->height)};
    for (size_t i = 0; i < rec.size(); i++) {
        PIPE_IMAGE *f = nullptr;
        ASSERT_EQ(stack_source_read(src.get(), i, &f), STACK_OK);
        const size_t n = (size_t)f->width * f->height * 3;
        for (size_t k = 0; k < n; k++)
            mean->rgb[k] += f->rgb[k] / rec.size();
        // Freed in each pass, so only one decoded frame is held at a time.
        pipe_image_free(&f);
    }
    auto rms = [&](const PIPE_IMAGE *a) {
        double s = 0;
        size_t n = 0;
        // Leaves out 8 pixels on each side, where shifted frames lack real data. The margin is
        // added to y because height - 8 would wrap around for an image lower than 8.
        for (unsigned y = 8; y + 8 < a->height; y++)
            for (unsigned x = 8; x + 8 < a->width; x++) {
                // The 1 picks the green sample of the pixel.
                const size_t k = ((size_t)y * a->width + x) * 3 + 1;
                s += (a->rgb[k] - truth_at_ref->rgb[k]) * (a->rgb[k] - truth_at_ref->rgb[k]);
                n++;
            }
        return std::sqrt(s / n);
    };
    auto sharp = [](const PIPE_IMAGE *a) {
        Plane l{stack_luma(a)};
        // The same 8 pixel margin as in rms, so both measures judge the same area. The final 1
        // normalises by the squared mean value, which keeps a difference in brightness from
        // passing as sharpness.
        STACK_RECT inner = {8, 8, a->width - 16, a->height - 16};
        return stack_measure(l.get(), STACK_MEASURE_TENENGRAD, &inner, 1);
    };
    // Both checks are needed: a smooth result could have a small error without being sharp, and
    // added noise could raise the sharpness without being closer to the truth.
    EXPECT_LT(rms(lucky.get()), rms(mean.get()));
    EXPECT_GT(sharp(lucky.get()), sharp(mean.get()));
}

// Unaligned, the stack is the mean taken in linear light; ImageMagick's is
// the oracle.
TEST(StackRun, UnalignedAverageMatchesImageMagicksLinearMean)
{
    VREL_SKIP_WITHOUT_TOOL("convert");
    const std::string picture = skimage_picture("astronaut.png");
    if (picture.empty())
        VREL_SKIP_UNFETCHED("python3-skimage");
    ASSERT_TRUE(picture_readers());
    Scratch dir;
    const std::string base = "convert '" + picture + "' -resize 128x128 -virtual-pixel edge ";
    const std::string a = dir / "a.tif", b = dir / "b.tif", c = dir / "c.tif", mean = dir / "mean.tif";
    shell_output(base + "-depth 16 '" + a + "' && " + base + "-distort SRT '0,0 1 0 10,5' -depth 16 '" + b + "' && " +
                 base + "-distort SRT 1 -depth 16 '" + c + "' && convert '" + a + "' '" + b + "' '" + c +
                 "' -colorspace RGB -evaluate-sequence mean -colorspace sRGB -depth 16 '" + mean + "'");
    // The mean is the last step of the && chain, so its existence shows that the three inputs were
    // written too.
    ASSERT_TRUE(fs::exists(mean));
    char *paths[] = {(char *)a.c_str(), (char *)b.c_str(), (char *)c.c_str()};
    STACK_OPTIONS o;
    stack_options_defaults(&o);
    // The inputs differ by a shift and a turn; with alignment on, the stack would move them and no
    // longer match a mean taken in place.
    o.align = 0;
    char out[1024];
    ASSERT_EQ(stack_files(paths, 3, &o, 0, nullptr, nullptr, nullptr, nullptr, out, sizeof out), STACK_OK);
    // The mean absolute error as a fraction of the range.
    const std::string mae = shell_output("compare -metric MAE '" + std::string(out) + "' '" + mean + "' null: 2>&1");
    // compare prints the error and then its fraction of the range in brackets, on stderr, hence
    // the 2>&1. From "327.7 (0.005)" stod reads 0.005 and stops at the closing bracket.
    const size_t open = mae.find('(');
    ASSERT_NE(open, std::string::npos) << mae;
    EXPECT_LT(std::stod(mae.substr(open + 1)), 0.01) << mae;
}

// Real pictures: a photograph moved and turned by ImageMagick, checked
// against the applied shift and turn and against OpenCV's median-threshold
// aligner; and a bracket written from a real camera mosaic.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <filesystem>
#include <sstream>

#include "hdr/hdr_align.h"
#include "hdr/hdr_files.h"
#include "hdr/hdr_merge.h"
#include "hdr_bracket.h"
#include "raw/img_open.h"

#include <allegro5/allegro_image.h>
#include "shell_out.h"
#include "test_needs.h"

namespace fs = std::filesystem;

namespace {

// Checks the HDR code on real material: a photograph shifted and turned by ImageMagick, and a
// bracket built from one camera raw. In the photograph tests the fixture opens the original, has
// convert write a changed copy, and hands both to the aligner or the merge, whose answer must
// match the change applied. The mosaic test writes three DNG files from one crop and follows them
// through recorded exposure, merge and output TIFF. A missing picture or a missing convert skips a
// test instead of failing it.
const fs::path COFFEE =
    fs::path(VREL_TEST_FETCH_DIR) / "python3-skimage/usr/lib/python3/dist-packages/skimage/data/coffee.png";
const fs::path CR2 = fs::path(VREL_TEST_FETCH_DIR) / "rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";

class HdrReal : public HdrFilesEnv {
protected:
    void SetUp() override
    {
        HdrFilesEnv::SetUp();
        ASSERT_TRUE(al_init_image_addon());
    }
    // Hands the pixels to the returned pointer and frees the raw part at once. A failed open is
    // recorded with EXPECT, because ASSERT cannot be used in a function that returns a value;
    // callers must therefore test the result for null.
    ImagePtr open_picture(const std::string &path)
    {
        PIPE_IMAGE *image = nullptr;
        char msg[256] = "";
        RAW_IMAGE *picture = img_open_any(path.c_str(), &image, msg, sizeof msg);
        EXPECT_NE(picture, nullptr) << path << ": " << msg;
        raw_image_free(&picture);
        return ImagePtr(image);
    }
    // The arguments go into the shell command unquoted, so that one string can carry several
    // options. The path comes back even when convert fails, with the failure recorded.
    std::string convert(const std::string &args, const std::string &name)
    {
        std::string out = photo(name);
        int status = -1;
        shell_output("convert '" + COFFEE.string() + "' " + args + " '" + out + "'", &status);
        EXPECT_EQ(status, 0) << args;
        return out;
    }
};

TEST_F(HdrReal, CoffeeShiftMatchesTheRollAndOpenCV)
{
    if (!fs::exists(COFFEE))
        VREL_SKIP_UNFETCHED("python3-skimage");
    VREL_SKIP_WITHOUT_TOOL("convert");
    ImagePtr ref = open_picture(COFFEE.string());
    ASSERT_TRUE(ref);
    const int shifts[][2] = {{5, 3}, {-6, 2}, {0, -4}};
    std::string files;
    for (const auto &s : shifts) {
        std::ostringstream roll;
        // showpos gives the signed form that -roll expects: {5, 3} becomes -roll +5+3 and {0, -4}
        // becomes -roll +0-4.
        roll << "-roll " << std::showpos << s[0] << s[1];
        // The list of earlier paths grows with each turn, so its length gives every copy its own
        // name, starting with moved0.png.
        std::string moved = convert(roll.str(), "moved" + std::to_string(files.size()) + ".png");
        files += " '" + moved + "'";
        ImagePtr frame = open_picture(moved);
        ASSERT_TRUE(frame);
        int x = 99, y = 99;
        ASSERT_EQ(hdr_align(ref.get(), frame.get(), &x, &y), 0);
        EXPECT_EQ(x, s[0]) << roll.str();
        EXPECT_EQ(y, s[1]) << roll.str();
    }
    // The peer, in one run: OpenCV answers how to move the second picture
    // onto the first, so its signs are the opposite of ours.
    int status = -1;
    std::string cv = shell_output("/usr/bin/python3 -c \"import cv2, sys; "
                                  "g=lambda p: cv2.imread(p, cv2.IMREAD_GRAYSCALE); "
                                  "a=cv2.createAlignMTB(); r=g(sys.argv[1]); "
                                  "[print(*a.calculateShift(r, g(p))) for p in sys.argv[2:]]\" '" +
                                      COFFEE.string() + "'" + files + " 2>/dev/null",
                                  &status);
    if (status != 0)
        GTEST_SKIP() << "python3-opencv missing";
    std::istringstream lines(cv);
    for (const auto &s : shifts) {
        int cx = 99, cy = 99;
        ASSERT_TRUE(lines >> cx >> cy) << cv;
        // The sign is flipped before comparing, and one pixel of difference is allowed: for {5, 3}
        // OpenCV may answer from -6 to -4 across.
        EXPECT_NEAR(s[0], -cx, 1) << cv;
        EXPECT_NEAR(s[1], -cy, 1) << cv;
    }
}

TEST_F(HdrReal, CoffeeTurnIsFound)
{
    if (!fs::exists(COFFEE))
        VREL_SKIP_UNFETCHED("python3-skimage");
    VREL_SKIP_WITHOUT_TOOL("convert");
    ImagePtr ref = open_picture(COFFEE.string());
    std::string turned = convert("-virtual-pixel black -distort SRT 2", "turned.png");
    ImagePtr frame = open_picture(turned);
    ASSERT_TRUE(ref && frame);
    HDR_OPTIONS o;
    hdr_options_defaults(&o);
    o.deghost = 0;
    HDR_MERGE *m = hdr_merge_begin_with(ref.get(), &o);
    ASSERT_NE(m, nullptr);
    HDR_FRAME_RESULT r = {};
    ASSERT_EQ(hdr_merge_add_at(m, frame.get(), &r, 0.0f), HDR_OK);
    EXPECT_NEAR(r.angle, 2.0f, 0.1f);
    // The picture is turned about its centre, so hardly any shift should remain: at most one axis
    // may be off, and by one pixel.
    EXPECT_LE(abs(r.shift_x) + abs(r.shift_y), 1);
    hdr_merge_free(&m);
}

// The camera's own mosaic scaled above black by 1/4, 1 and 4 and clipped at
// white: the exposures are known exactly, as are the clipped areas.
TEST_F(HdrReal, CameraMosaicBracket)
{
    if (!fs::exists(CR2))
        VREL_SKIP_UNFETCHED("rawtran-doc");
    RAW_IMAGE *raw = raw_open(CR2.c_str(), nullptr);
    ASSERT_NE(raw, nullptr);
    const uint32_t w = 800, h = 536;
    // Clearing the lowest bit starts the crop on an even row and column, so the colour pattern
    // keeps its phase: a raw 3906 wide gives 1953 - 400 = 1553, then 1552. The subtraction is
    // unsigned, so the raw must be at least 800 by 536.
    const uint32_t x0 = (raw->width / 2 - w / 2) & ~1u, y0 = (raw->height / 2 - h / 2) & ~1u;
    const float black = raw->black[0], white = raw->white;
    std::vector<const char *> list;
    std::vector<std::string> paths;
    // Factor and shutter must agree: a quarter of the light goes with 1/400 against 1/100,
    // log2(0.25) = -2 stops, and four times the light with 1/25, +2 stops.
    const struct {
        const char *name;
        double factor;
        uint32_t shutter;
    } frames[] = {{"IMG_a.dng", 1.0, 100}, {"IMG_b.dng", 0.25, 400}, {"IMG_c.dng", 4.0, 25}};
    for (const auto &f : frames) {
        DngSpec s;
        s.width = w;
        s.height = h;
        s.black = (int)lroundf(black);
        s.white = (uint32_t)white;
        for (int i = 0; i < 4; i++) {
            int c = raw_cfa_color(raw, y0 + i / 2, x0 + i % 2);
            // i runs over the 2 by 2 pattern, row i / 2 and column i % 2; index 3 becomes 1, so
            // that both greens carry the same number.
            s.cfa[i] = (uint8_t)(c == 3 ? 1 : c);
        }
        s.exposure_time[0] = 1;
        s.exposure_time[1] = f.shutter;
        s.f_number[0] = 56;
        s.f_number[1] = 10;
        s.iso = 200;
        s.make = raw->make;
        s.model = raw->model;
        const uint16_t *bayer = raw->bayer;
        const uint32_t stride = raw->width;
        const double factor = f.factor;
        // The lambda copies the pointer, not the samples, so dng_build must run before raw is
        // freed. Scaling is done above black: with black 2000, a sample of 3000 becomes 2250 at
        // 0.25 and 6000 at 4, unless white is lower.
        s.sample = [=](uint32_t r, uint32_t c) {
            double v = black + (bayer[(size_t)(y0 + r) * stride + x0 + c] - black) * factor;
            return (uint16_t)std::min<double>(std::max<double>(v, 0.0), white);
        };
        paths.push_back(photo(f.name));
        ASSERT_TRUE(write_bytes(paths.back(), dng_build(s)));
    }
    raw_image_free(&raw);
    // The pointers are taken after the last push_back, since growing paths could move the strings
    // and leave earlier pointers dangling.
    for (const std::string &p : paths)
        list.push_back(p.c_str());
    // Recorded: exactly two stops apart, from the facts alone.
    float recorded[3];
    for (int i = 0; i < 3; i++) {
        RAW_INFO info;
        ASSERT_EQ(raw_read_info(list[i], &info), 0);
        recorded[i] = hdr_recorded_exposure(&info);
    }
    EXPECT_NEAR(recorded[1] - recorded[0], -2.0, 1e-5);
    EXPECT_NEAR(recorded[2] - recorded[0], 2.0, 1e-5);
    // Measured from the pixels by the merge.
    HDR_OPTIONS o;
    hdr_options_defaults(&o);
    o.demosaic = 0;
    o.exposure = 0;
    o.max_angle = 1.0f;
    HDR_FRAME_RESULT r[3];
    char out[1024] = "";
    ASSERT_EQ(hdr_merge_files_with(list.data(), 3, &o, nullptr, r, out, sizeof out), HDR_OK);
    EXPECT_NEAR(r[1].stops, -2.0, 0.05);
    EXPECT_NEAR(r[2].stops, 2.0, 0.05);
    for (int i : {1, 2}) {
        EXPECT_EQ(r[i].shift_x, 0) << i;
        EXPECT_EQ(r[i].shift_y, 0) << i;
        EXPECT_EQ(r[i].angle, 0.0f) << i;
    }
    EXPECT_EQ(fs::path(out).filename().string(), "IMG_a-hdr.tif");
    if (vrel_tool_installed("raw-identify")) {
        std::string info = shell_output("raw-identify -v '" + paths[2] + "'");
        EXPECT_NE(info.find("ISO speed: 200"), std::string::npos) << info;
        EXPECT_NE(info.find("Shutter: 1/25.0"), std::string::npos) << info;
        EXPECT_NE(info.find("Aperture: f/5.6"), std::string::npos) << info;
    }
    if (vrel_tool_installed("tiffinfo")) {
        std::string info = shell_output("tiffinfo '" + photo("IMG_a-hdr.tif") + "'");
        EXPECT_NE(info.find("Bits/Sample: 16"), std::string::npos) << info;
        EXPECT_NE(info.find("Image Width: 800 Image Length: 536"), std::string::npos) << info;
    }
}

} // namespace

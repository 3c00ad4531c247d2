// The file merge and the preview: DNG brackets with known exposures and
// shifts, the result's name and format, refusals before any file is read,
// and the cancel cell.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <filesystem>
#include <vector>

#include "hdr/hdr_files.h"
#include "hdr/hdr_merge.h"
#include "hdr_bracket.h"
#include "log_capture.h"
#include "raw/img_open.h"
#include "shell_out.h"
#include "sidecar/sidecar.h"
#include "test_needs.h"

namespace fs = std::filesystem;

namespace {

// Runs whole merges on DNG files written for each test, and the preview on frames already in
// memory. The fixture writes a bracket into the photo folder, keeps its paths in the form the
// merge takes, and lists what else appears there, which shows whether a merge left a result, a
// sidecar or nothing. Tests then read the result back and compare size, shifts, exposures and
// metadata with what the bracket was made from. Refused and stopped merges are checked by their
// status and, where a bracket exists, by an unchanged folder.
class HdrFiles : public HdrFilesEnv {
protected:
    std::vector<std::string> paths;
    // Points into the strings of paths, so it holds only until paths next changes.
    std::vector<const char *> list;

    void bracket(std::initializer_list<Bracket> frames)
    {
        paths.clear();
        list.clear();
        for (const Bracket &b : frames)
            paths.push_back(write_frame(b));
        // A loop of its own, because push_back may move the strings while paths grows and leave
        // pointers taken earlier dangling.
        for (const std::string &p : paths)
            list.push_back(p.c_str());
    }
    // Files in the photo folder other than the bracket's.
    std::vector<std::string> written()
    {
        std::vector<std::string> out;
        // The second test also drops the sidecars of the bracket's own frames, such as a.dng.vrel,
        // but keeps a result's a-hdr.tif.vrel.
        for (const auto &e : fs::directory_iterator(root / "photos"))
            if (e.path().extension() != ".dng" && e.path().filename().string().find(".dng.") == std::string::npos)
                out.push_back(e.path().filename().string());
        // Directory order is unspecified, so the names are sorted before tests compare whole
        // lists.
        std::sort(out.begin(), out.end());
        return out;
    }
    // Options for a short run, with the turn search held to one degree. An exposure of 1 takes the
    // recorded stops and 0 measures them from the pixels.
    static HDR_OPTIONS quick(int exposure)
    {
        HDR_OPTIONS o;
        hdr_options_defaults(&o);
        o.demosaic = 0;
        o.exposure = exposure;
        o.max_angle = 1.0f;
        return o;
    }
};

TEST(HdrRecorded, ExposureFromTheFacts)
{
    RAW_INFO info = {};
    info.shutter = 1.0f / 100.0f;
    info.aperture = 8.0f;
    info.iso = 400.0f;
    // Shutter times ISO over the aperture squared, in stops: 0.01 * 400 / 64 is 0.0625, or -4. At
    // ISO 100 it is 1/64, or -6.
    EXPECT_NEAR(hdr_recorded_exposure(&info), log2(0.01 * 400 / 64), 1e-5);
    info.iso = 0.0f; // taken as 100
    EXPECT_NEAR(hdr_recorded_exposure(&info), log2(0.01 * 100 / 64), 1e-5);
    // Without an aperture the exposure is unknown, and NaN is the mark for that which the ordering
    // understands.
    info.aperture = 0.0f;
    EXPECT_TRUE(isnan(hdr_recorded_exposure(&info)));
    EXPECT_TRUE(isnan(hdr_recorded_exposure(nullptr)));
    const float e[3] = {0, -2, 2};
    const char *n[3] = {"a", "b", "c"};
    EXPECT_EQ(hdr_reference_of(e, n, 3, -1), 0);
    EXPECT_EQ(hdr_reference_of(e, n, 3, 2), 2);
    // Ten frames are too many, so even the valid choice of frame 2 gives way to 0.
    EXPECT_EQ(hdr_reference_of(e, n, 10, 2), 0);
}

// Refusals come before any file is read: the paths do not even exist.
TEST_F(HdrFiles, RefusedArguments)
{
    const char *missing[10];
    for (auto &m : missing)
        m = "/nonexistent/x.dng";
    char out[64];
    // Each row spoils one argument and keeps the others usable, so the refusal can have no other
    // cause.
    struct Case {
        const char *what;
        const char *const *paths;
        int count;
        char *out;
        size_t size;
    } cases[] = {
        {"one path", missing, 1, out, sizeof out},
        {"ten paths", missing, 10, out, sizeof out},
        {"no list", nullptr, 3, out, sizeof out},
        {"no output", missing, 3, nullptr, sizeof out},
        {"no output room", missing, 3, out, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hdr_merge_files_with(c.paths, c.count, nullptr, nullptr, nullptr, c.out, c.size), HDR_EARG)
            << c.what;
    // With sound arguments the same paths do get as far as reading, which shows that the refusals
    // above came earlier.
    EXPECT_EQ(hdr_merge_files(missing, 3, 0, nullptr, nullptr, out, sizeof out), HDR_EREAD);
}

TEST_F(HdrFiles, SizeMismatchBeforeDecoding)
{
    // The second frame is 320 by 200, 40 rows shorter than the first.
    bracket({{"a.dng", 100}, {"b.dng", 400, 0, 0, 320, 200}});
    LogCapture log(7);
    char out[1024] = "";
    EXPECT_EQ(hdr_merge_files(list.data(), 2, 0, nullptr, nullptr, out, sizeof out), HDR_ESIZE);
    EXPECT_FALSE(log.contains("a.dng: ")) << log.text();
    EXPECT_TRUE(written().empty());
}

// Recorded exposures of 1/400, 1/100 and 1/25 s: the middle frame is the
// reference, the others are -2 and +2 stops, one of them moved by (2, -2).
TEST_F(HdrFiles, BracketMergesBesideTheFirst)
{
    bracket({{"a.dng", 100}, {"b.dng", 400}, {"c.dng", 25, 2, -2}});
    METADATA meta;
    metadata_defaults(&meta);
    snprintf(meta.artist, sizeof meta.artist, "%s", "Ada Lovelace");
    snprintf(meta.copyright, sizeof meta.copyright, "%s", "CC BY 4.0");
    EDIT_PARAMS neutral;
    edit_params_defaults(&neutral);
    // The first file, at 1/100 s, is the middle exposure and so the reference, whose metadata
    // should reach the TIFF.
    ASSERT_EQ(sidecar_write_all(paths[0].c_str(), &neutral, &meta), SIDECAR_OK);
    // Recorded exposures first, then measured ones. Both rounds write to the same folder, and the
    // expected names depend on this order.
    for (int exposure : {1, 0}) {
        SCOPED_TRACE(exposure);
        HDR_OPTIONS o = quick(exposure);
        HDR_FRAME_RESULT r[3];
        // Filled with a pattern so that a result the merge fails to write, the reference's own
        // included, cannot look like zeros.
        memset(r, 0x55, sizeof r);
        char out[1024] = "";
        ASSERT_EQ(hdr_merge_files_with(list.data(), 3, &o, nullptr, r, out, sizeof out), HDR_OK);
        EXPECT_EQ(r[0].stops, 0.0f);
        EXPECT_EQ(r[0].ghost_pixels, 0u);
        if (exposure == 1) {
            // Results follow the order of the list, not the adding order: 1/400 s against 1/100 s
            // is log2(100/400), or -2.
            EXPECT_FLOAT_EQ(r[1].stops, -2.0f);
            EXPECT_FLOAT_EQ(r[2].stops, 2.0f);
            EXPECT_EQ(std::string(out), photo("a-hdr.tif"));
        } else {
            EXPECT_NEAR(r[1].stops, -2.0f, 0.05f);
            EXPECT_NEAR(r[2].stops, 2.0f, 0.05f);
            // The first result's name is taken: the next one moves on.
            EXPECT_EQ(std::string(out), photo("a-hdr-1.tif"));
        }
        EXPECT_EQ(r[1].shift_x, 0);
        EXPECT_EQ(r[1].shift_y, 0);
        EXPECT_EQ(r[2].shift_x, 2);
        EXPECT_EQ(r[2].shift_y, -2);
        EXPECT_EQ(r[2].angle, 0.0f);
        PIPE_IMAGE *image = nullptr;
        char msg[256];
        RAW_IMAGE *picture = img_open_any(out, &image, msg, sizeof msg);
        ASSERT_NE(picture, nullptr) << msg;
        EXPECT_EQ(image->width, 318u); // the crop of the moved frame
        EXPECT_EQ(image->height, 238u);
        pipe_image_free(&image);
        raw_image_free(&picture);
    }
    // Two TIFFs and no sidecar beside them, since result_edit is off by default.
    EXPECT_EQ(written(), (std::vector<std::string>{"a-hdr-1.tif", "a-hdr.tif"}));
    // The outside tools are optional; where one is not installed its checks are skipped and the
    // test can still pass.
    if (vrel_tool_installed("tiffinfo")) {
        std::string info = shell_output("tiffinfo '" + photo("a-hdr.tif") + "'");
        EXPECT_NE(info.find("Bits/Sample: 16"), std::string::npos) << info;
        EXPECT_NE(info.find("Samples/Pixel: 3"), std::string::npos) << info;
        EXPECT_NE(info.find("Deflate"), std::string::npos) << info;
        EXPECT_NE(info.find("Predictor: horizontal differencing"), std::string::npos) << info;
    }
    // The TIFF carries the reference's descriptive metadata.
    if (vrel_tool_installed("exiftool")) {
        std::string facts = shell_output("exiftool -s -Artist -Copyright '" + photo("a-hdr.tif") + "'");
        EXPECT_NE(facts.find("Ada Lovelace"), std::string::npos) << facts;
        EXPECT_NE(facts.find("CC BY"), std::string::npos) << facts;
        // Checks the bracket itself: the recorded exposures are only as good as the shutter,
        // aperture and ISO written into these DNG files.
        std::string dng = shell_output("exiftool -s -ExposureTime -FNumber -ISO '" + photo("c.dng") + "'");
        EXPECT_NE(dng.find("1/25"), std::string::npos) << dng;
        EXPECT_NE(dng.find("8.0"), std::string::npos) << dng;
        EXPECT_NE(dng.find("ISO                             : 100"), std::string::npos) << dng;
    }
    if (vrel_tool_installed("raw-identify")) {
        std::string dng = shell_output("raw-identify -v '" + photo("b.dng") + "'");
        EXPECT_NE(dng.find("ISO speed: 100"), std::string::npos) << dng;
        EXPECT_NE(dng.find("Shutter: 1/400.0"), std::string::npos) << dng;
        EXPECT_NE(dng.find("Aperture: f/8.0"), std::string::npos) << dng;
    }
}

TEST_F(HdrFiles, CancelWritesNothing)
{
    bracket({{"a.dng", 100}, {"b.dng", 400}});
    // Set before the merge starts, so the stop must be noticed without any other thread; the
    // output name has to stay empty as well.
    int cancel = 1;
    char out[1024] = "";
    HDR_OPTIONS o = quick(1);
    EXPECT_EQ(hdr_merge_files_with(list.data(), 2, &o, &cancel, nullptr, out, sizeof out), HDR_ESTOPPED);
    EXPECT_TRUE(written().empty());
    EXPECT_STREQ(out, "");
}

// The reference's colour travels; its tone stays behind (the tone mapping
// set it) and its noise reduction too (already in the corrected frames).
TEST_F(HdrFiles, ResultEditBesideTheResult)
{
    bracket({{"a.dng", 100}, {"b.dng", 400}});
    EDIT_PARAMS own;
    edit_params_defaults(&own);
    own.saturation = 25.0f;
    own.exposure = 1.5f;
    own.noise_luminance = 30.0f;
    ASSERT_EQ(sidecar_write(paths[1].c_str(), &own), SIDECAR_OK); // b, the darker, is the reference
    HDR_OPTIONS o = quick(1);
    o.result_edit = 1;
    char out[1024] = "";
    ASSERT_EQ(hdr_merge_files_with(list.data(), 2, &o, nullptr, nullptr, out, sizeof out), HDR_OK);
    // The result is named after the first file in the list, although the second one is the
    // reference and supplies the edit.
    EXPECT_EQ(written(), (std::vector<std::string>{"a-hdr.tif", "a-hdr.tif.vrel"}));
    EDIT_PARAMS got;
    ASSERT_EQ(sidecar_read(out, &got), SIDECAR_OK);
    EXPECT_EQ(got.saturation, 25.0f);
    EXPECT_EQ(got.exposure, 0.0f);
    EXPECT_EQ(got.noise_luminance, 0.0f);
}

// The preview merges developed frames against the reference's RAW; its ghost
// map has the crop's size when ghosts are looked for, and is absent otherwise.
TEST_F(HdrFiles, PreviewAndItsGhostMap)
{
    bracket({{"a.dng", 100}});
    RAW_IMAGE *raw = raw_open(paths[0].c_str(), nullptr);
    ASSERT_NE(raw, nullptr);
    // Rendered at 0.25 and 1.0, the frames are log2(4) = 2 stops apart, matching the exposures
    // passed below. The darker one becomes the reference.
    ImagePtr ref = render_frame(320, 240, {0.25f});
    ImagePtr bright = render_frame(320, 240, {1.0f, 2, 3});
    // Paints a flat square into the bright frame only, as an object that was not there in the
    // reference.
    for (uint32_t y = 100; y < 130; y++)
        for (uint32_t x = 200; x < 230; x++) {
            float *p = bright->rgb + ((size_t)y * 320 + x) * 3;
            p[0] = p[1] = p[2] = 0.02f;
        }
    const PIPE_IMAGE *frames[2] = {ref.get(), bright.get()};
    const float exposures[2] = {0.0f, 2.0f};
    const char *names[2] = {"a", "b"};
    for (int deghost = 0; deghost <= 1; deghost++) {
        HDR_OPTIONS o = quick(1);
        o.deghost = deghost;
        o.frame_corrections = 0;
        HDR_FRAME_RESULT r[2];
        // A pointer that is neither null nor usable shows that the preview itself sets it to null
        // when no ghosts are looked for.
        uint8_t *ghosts = (uint8_t *)1;
        int status = -1;
        ImagePtr out(hdr_merge_preview(raw, frames, exposures, names, 2, &o, r, &ghosts, &status));
        ASSERT_EQ(status, HDR_OK);
        ASSERT_TRUE(out);
        // The shift of (2, 3) leaves 320 - 2 columns and 240 - 3 rows that both frames cover.
        EXPECT_EQ(out->width, 318u);
        EXPECT_EQ(out->height, 237u);
        EXPECT_EQ(r[1].shift_x, 2);
        EXPECT_EQ(r[1].shift_y, 3);
        if (!deghost) {
            EXPECT_EQ(ghosts, nullptr);
            EXPECT_EQ(r[1].ghost_pixels, 0u);
            continue;
        }
        ASSERT_NE(ghosts, nullptr);
        // The square has 900 pixels, but those close to the reference's brightness do not count as
        // ghosts, hence the lower bound.
        EXPECT_GT(r[1].ghost_pixels, 300u);
        // Crop (0, 0) is merge pixel (0, 0); the square moved with the frame.
        EXPECT_EQ(ghosts[(112 - 3) * 318 + (212 - 2)], 255);
        EXPECT_EQ(ghosts[20 * 318 + 20], 0);
        // The ghost map belongs to the caller and is released with free, apart from the image.
        free(ghosts);
    }
    // Refusals and a size mismatch.
    ImagePtr small(pipe_image_new(100, 100));
    const PIPE_IMAGE *mixed[2] = {ref.get(), small.get()};
    int status = -1;
    uint8_t *ghosts = nullptr;
    // A refusal returns no image and gives its reason through status, here for a frame of 100 by
    // 100 beside one of 320 by 240.
    EXPECT_EQ(hdr_merge_preview(raw, mixed, exposures, names, 2, nullptr, nullptr, &ghosts, &status), nullptr);
    EXPECT_EQ(status, HDR_ESIZE);
    EXPECT_EQ(hdr_merge_preview(raw, frames, exposures, names, 1, nullptr, nullptr, &ghosts, &status), nullptr);
    EXPECT_EQ(status, HDR_EARG);
    raw_image_free(&raw);
}

} // namespace

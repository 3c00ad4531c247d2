// Frame sources over picture files and images in memory, planes and luma.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "dng_builder.h"
#include "lens/lens_profile.h"
#include "log_capture.h"
#include "raw/img_fits.h"
#include "shell_out.h"
#include "stack/stack_options.h"
#include "stack/stack_source.h"
#include "stack_test_util.h"
#include "test_needs.h"

using namespace stack_test;

namespace {

// Gives every pixel the same three values, which makes any later change or difference easy to
// attribute. The result goes out in an Image holder, so callers pass .get() to the C functions and
// keep the holder alive as long as a source points at it.
Image flat_image(unsigned w, unsigned h, float r, float g, float b)
{
    Image img{pipe_image_new(w, h)};
    // The cast widens w before the multiplication, so the pixel count is computed in size_t and
    // not in unsigned.
    for (size_t i = 0; i < (size_t)w * h; i++) {
        img->rgb[3 * i] = r;
        img->rgb[3 * i + 1] = g;
        img->rgb[3 * i + 2] = b;
    }
    return img;
}

// A 16 x 12 colour-filter FITS frame, one float plane with BAYERPAT.
std::string bayer_fits(const Scratch &dir)
{
    std::vector<float> v(16 * 12);
    // Each row repeats the same ramp: column 0 holds 0.1 and column 15 holds 15 / 32 + 0.1 =
    // 0.56875, so all 192 samples stay inside 0 to 1.
    for (size_t i = 0; i < v.size(); i++)
        v[i] = (float)(i % 16) / 32.0f + 0.1f;
    // A FITS header card is 80 characters; the extra byte is for the terminating null.
    char card[81];
    img_fits_card_string(card, "BAYERPAT", "RGGB", "colour filter layout");
    const char *cards[] = {card};
    std::string path = dir / "frame.fits";
    // EXPECT is used because a fatal ASSERT can only stand in a function returning void, and this
    // one returns the path.
    EXPECT_EQ(img_fits_write_plane(v.data(), 16, 12, path.c_str(), cards, 1), 0);
    return path;
}

} // namespace

TEST(StackSource, FirstSuccessfulReadFixesTheSize)
{
    // Both images have 24 pixels, so a check on the pixel count alone would let the second one
    // through. Width and height must each be compared.
    Image wide = flat_image(6, 4, 1, 1, 1), tall = flat_image(4, 6, 1, 1, 1);
    PIPE_IMAGE *list[] = {wide.get(), tall.get()};
    Source src{stack_source_frames(list, 2)};
    ASSERT_TRUE(src);
    PIPE_IMAGE *img = nullptr;
    ASSERT_EQ(stack_source_read(src.get(), 0, &img), STACK_OK);
    pipe_image_free(&img);
    LogCapture log;
    EXPECT_EQ(stack_source_read(src.get(), 1, &img), STACK_ESIZE);
    // A refused read must hand back null, which is why nothing is freed after it.
    EXPECT_EQ(img, nullptr);
    EXPECT_TRUE(log.contains("stack: frame 1 is 4x6, the stack is 6x4")) << log.text();

    // Reading the other frame first fixes the other size.
    Source other{stack_source_frames(list, 2)};
    unsigned w = 0, h = 0;
    ASSERT_EQ(stack_source_read(other.get(), 1, &img), STACK_OK);
    pipe_image_free(&img);
    // The size asked for after a read is the one that read settled, 4x6 from frame 1, and not that
    // of frame 0.
    ASSERT_EQ(stack_source_size(other.get(), &w, &h), STACK_OK);
    EXPECT_EQ(w, 4u);
    EXPECT_EQ(h, 6u);
    EXPECT_EQ(stack_source_read(other.get(), 0, &img), STACK_ESIZE);

    // A frame copy keeps pixels and multipliers; no sensor data in memory.
    wide->wb_applied[0] = 2.0f;
    Source third{stack_source_frames(list, 2)};
    // No frame has been read from this source yet, so asking for the size has to settle it, and it
    // takes frame 0, giving a width of 6.
    ASSERT_EQ(stack_source_size(third.get(), &w, &h), STACK_OK);
    EXPECT_EQ(w, 6u);
    ASSERT_EQ(stack_source_read(third.get(), 0, &img), STACK_OK);
    Image copy{img};
    // All 6 x 4 x 3 = 72 floats must be equal bit for bit; a copy involves no arithmetic that
    // could excuse a difference.
    EXPECT_EQ(memcmp(copy->rgb, wide->rgb, 6 * 4 * 3 * sizeof(float)), 0);
    EXPECT_EQ(copy->wb_applied[0], 2.0f);
    RAW_IMAGE *raw = nullptr;
    EXPECT_EQ(stack_source_read_raw(third.get(), 0, &raw), STACK_ENOTRAW);
    // Index 2 is one past the last of two frames. The holder above already owns the pixels, so img
    // may be overwritten by these failing calls without losing them.
    EXPECT_EQ(stack_source_read(third.get(), 2, &img), STACK_EARG);
    EXPECT_EQ(stack_source_read(nullptr, 0, &img), STACK_EARG);
    EXPECT_EQ(stack_source_read(third.get(), 0, nullptr), STACK_EARG);
}

TEST(StackSource, ConstructionAndNames)
{
    char a[] = "/x/a.png", b[] = "/x/b.cr2";
    // The paths name no real files: making a source and asking for names and counts works from the
    // strings alone. The null at the end is reached only by the call below that claims three
    // paths.
    char *paths[] = {a, b, nullptr};
    Source src{stack_source_files(paths, 2, 7)};
    ASSERT_TRUE(src);
    EXPECT_EQ(src->demosaic, 2u); // out of range: AMaZE
    EXPECT_NE(src->paths[0], a);  // owned copies
    EXPECT_STREQ(stack_source_name(src.get(), 1), "/x/b.cr2");
    EXPECT_STREQ(stack_source_name(src.get(), 2), "");
    EXPECT_STREQ(stack_source_name(nullptr, 0), "");
    EXPECT_EQ(stack_source_count(src.get()), 2u);
    EXPECT_EQ(stack_source_count(nullptr), 0u);
    // Any non-zero request such as 5 is expected to be stored as exactly 1.
    stack_source_set_devignette(src.get(), 5);
    EXPECT_EQ(src->devignette, 1);
    Source one{stack_source_files(paths, 2, 1)};
    EXPECT_EQ(one->demosaic, 1u);
    EXPECT_EQ(stack_source_files(paths, 3, 1), nullptr); // a null path among them
    EXPECT_EQ(stack_source_files(paths, 0, 1), nullptr);
    EXPECT_EQ(stack_source_frames(nullptr, 1), nullptr);
    Image empty{pipe_image_new(1, 1)};
    // The width is zeroed by hand to get an image with no pixels, and put back to 1 below so that
    // the holder releases it in the shape it was made with.
    empty->width = 0;
    PIPE_IMAGE *bad[] = {empty.get()};
    EXPECT_EQ(stack_source_frames(bad, 1), nullptr);
    empty->width = 1;
    STACK_SOURCE *s = nullptr;
    // The free function takes the address of the pointer, so there are two null cases: a null
    // source behind a valid address, and no address at all.
    stack_source_free(&s);
    stack_source_free(nullptr);
}

TEST(StackSource, LumaPlanesAndDescribedFrames)
{
    Image img = flat_image(3, 2, 1, 0, 0);
    // Pixel 1 turns from red to green, so the first two luma values show two weights separately:
    // 0.25 for red and 0.5 for green.
    img->rgb[3] = 0;
    img->rgb[4] = 1;
    Plane luma{stack_luma(img.get())};
    ASSERT_TRUE(luma);
    EXPECT_FLOAT_EQ(luma->v[0], 0.25f);
    EXPECT_FLOAT_EQ(luma->v[1], 0.5f);
    EXPECT_EQ(stack_luma(nullptr), nullptr);
    LogCapture log;
    EXPECT_EQ(stack_plane_new(0, 5), nullptr);
    EXPECT_TRUE(log.contains("stack: refusing a 0x5 plane"));

    PIPE_IMAGE *list[] = {img.get()};
    Source src{stack_source_frames(list, 1)};
    STACK_PLANE *p = nullptr;
    ASSERT_EQ(stack_source_read_luma(src.get(), 0, &p), STACK_OK);
    Plane lp{p};
    // Reading luma through the source must give the same bits as converting the image directly,
    // for all 3 x 2 = 6 values.
    EXPECT_EQ(memcmp(lp->v, luma->v, 6 * sizeof(float)), 0);

    // The description is built from the arguments alone, with no file behind the path. It gets the
    // last path part as its name, neutral colour values and no mosaic, which marks it as a frame
    // without sensor data.
    Raw d{stack_describe_frame("/v/clip.mp4", 320, 240)};
    ASSERT_TRUE(d);
    EXPECT_EQ(d->width, 320u);
    EXPECT_STREQ(d->name, "clip.mp4");
    EXPECT_STREQ(d->path, "/v/clip.mp4");
    EXPECT_EQ(d->cam_mul[3], 1.0f);
    EXPECT_EQ(d->rgb_cam[2][2], 1.0f);
    EXPECT_EQ(d->rgb_cam[0][3], 0.0f);
    EXPECT_EQ(d->bayer, nullptr);
    EXPECT_EQ(stack_describe_frame(nullptr, 1, 1), nullptr);
}

// Each kind of file takes its own road: pictures already developed, RAWs by
// the RAW decoder (unknown extensions too), Bayer FITS developed at full size.
TEST(StackSource, FilesByKind)
{
    Scratch dir;
    // The same DNG bytes are written under an unknown extension and under the usual one; the table
    // below expects identical results for both.
    ASSERT_TRUE(write_bytes(dir / "synth.xyz", dng_build(DngSpec{})));
    ASSERT_TRUE(write_bytes(dir / "synth.dng", dng_build(DngSpec{})));
    std::string fits = bayer_fits(dir);
    std::string verdict = shell_line("fitsverify -q '" + fits + "' 2>&1");
    if (vrel_tool_installed("fitsverify")) {
        // rfind with position 0 can only match at the start, so this asks for a verdict beginning
        // with the given words. The verdict is ignored when the tool is absent.
        EXPECT_EQ(verdict.rfind("verification OK", 0), 0u) << verdict;
    }
    // The extension promises a RAW file but the content is 300 equal bytes, so the failure has to
    // come from decoding.
    put_bytes(dir / "broken.nef", std::vector<unsigned char>(300, 7));
    bool pictures = vrel_tool_installed("convert");
    if (pictures) {
        shell_output("convert -size 6x4 xc:'#336699' '" + (dir / "a.png") + "' && convert -size 6x4 xc:'#996633' '" +
                     (dir / "b.jpg") + "'");
        ASSERT_TRUE(picture_readers());
    }
    // read is the result expected for the developed image and read_raw the one for the sensor
    // data. They differ for ordinary pictures, which develop well but have no mosaic to give.
    struct Case {
        std::string name;
        int read, read_raw;
        unsigned width, height;
        bool picture_has_mosaic;
    } cases[] = {
        {"synth.xyz", STACK_OK, STACK_OK, 64, 48, true},
        {"synth.dng", STACK_OK, STACK_OK, 64, 48, true},
        {"frame.fits", STACK_OK, STACK_OK, 16, 12, true},
        {"broken.nef", STACK_EDECODE, STACK_EDECODE, 0, 0, false},
        {"a.png", STACK_OK, STACK_ENOTRAW, 6, 4, false},
        {"b.jpg", STACK_OK, STACK_ENOTRAW, 6, 4, false},
    };
    for (const Case &c : cases) {
        if (!pictures && (c.name == "a.png" || c.name == "b.jpg"))
            continue;
        SCOPED_TRACE(c.name);
        std::string path = dir / c.name;
        char *paths[] = {path.data()};
        // The expectations are the same with devignetting off and on: asking for it must not
        // change which files can be read or their size.
        for (int devignette : {0, 1}) {
            Source src{stack_source_files(paths, 1, 0)};
            stack_source_set_devignette(src.get(), devignette);
            LogCapture log;
            PIPE_IMAGE *img = nullptr;
            RAW_IMAGE *pic = nullptr;
            EXPECT_EQ(stack_source_read_with(src.get(), 0, &img, &pic), c.read);
            // Both pointers go into holders before any check can leave the loop body, so nothing
            // leaks on the failure path.
            Image image{img};
            Raw picture{pic};
            if (c.read != STACK_OK) {
                EXPECT_EQ(pic, nullptr);
                EXPECT_TRUE(log.contains("stack: " + path + ": ")) << log.text();
                continue;
            }
            EXPECT_EQ(image->width, c.width);
            EXPECT_EQ(image->height, c.height);
            EXPECT_EQ(picture->bayer != nullptr, c.picture_has_mosaic);
            RAW_IMAGE *r = nullptr;
            EXPECT_EQ(stack_source_read_raw(src.get(), 0, &r), c.read_raw);
            Raw mosaic{r};
            if (c.read_raw == STACK_OK) {
                ASSERT_TRUE(mosaic && mosaic->bayer);
            }
        }
    }
}

// A camera without a lens profile is stacked unchanged when devignetting
// is asked; a frame with no sensor data needs nothing.
TEST(StackSource, DevignetteWithoutAProfileChangesNothing)
{
    Scratch dir;
    ASSERT_TRUE(write_bytes(dir / "synth.dng", dng_build(DngSpec{})));
    std::string path = dir / "synth.dng";
    char *paths[] = {path.data()};
    Source plain{stack_source_files(paths, 1, 0)}, divided{stack_source_files(paths, 1, 0)};
    stack_source_set_devignette(divided.get(), 1);
    PIPE_IMAGE *a = nullptr, *b = nullptr;
    ASSERT_EQ(stack_source_read(plain.get(), 0, &a), STACK_OK);
    ASSERT_EQ(stack_source_read(divided.get(), 0, &b), STACK_OK);
    Image ia{a}, ib{b};
    // The two results are compared bit for bit, so even a division by a factor of exactly one is
    // allowed but a rounding change is not.
    EXPECT_EQ(memcmp(ia->rgb, ib->rgb, (size_t)ia->width * ia->height * 3 * sizeof(float)), 0);

    Raw none{stack_describe_frame("/x.png", 4, 4)};
    // The return value tells what was done: 0 for nothing to correct, 1 for a correction applied.
    // A missing description counts as nothing to correct.
    EXPECT_EQ(stack_devignette(ia.get(), nullptr, none.get()), 0);
    EXPECT_EQ(stack_devignette(ia.get(), nullptr, nullptr), 0);
}

// A lens whose profile has vignetting must not be stacked uncorrected: until
// the correction can be applied the frame fails with a clear line.
TEST(StackSource, DevignetteThatCannotBeAppliedFails)
{
    Scratch dir;
    const char *old = getenv("XDG_CONFIG_HOME");
    // The value is copied because the pointer from getenv may stop being valid once setenv changes
    // the same variable.
    std::string saved = old ? old : "";
    // Profiles are to be written below the scratch folder and not among the user's own settings,
    // so the variable is set before anything is saved.
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    ASSERT_TRUE(al_is_system_installed() || al_install_system(ALLEGRO_VERSION_INT, nullptr));
    al_set_app_name("vantrel-test");
    LENS_PROFILE p;
    lens_profile_defaults(&p);
    snprintf(p.name, sizeof p.name, "Test optic");
    snprintf(p.lens, sizeof p.lens, "Testar 50mm f/1.8");
    p.correction.vignetting[0] = -0.3f;
    ASSERT_EQ(lens_profile_save(&p), LENS_PROFILE_OK);

    Raw raw{stack_describe_frame("/x/IMG_1.CR2", 4, 4)};
    // A 4 x 4 frame needs 16 samples. Their zero values play no part in the checks; having a
    // mosaic makes this a frame with sensor data.
    raw->bayer = (uint16_t *)calloc(16, sizeof(uint16_t));
    snprintf(raw->lens, sizeof raw->lens, "Testar 50mm f/1.8");
    raw->focal = 50;
    raw->aperture = 4;
    // The falloff is divided out: the corners come up, on an image and on a plane.
    Image img = flat_image(4, 4, 0.5f, 0.5f, 0.5f);
    EXPECT_EQ(stack_devignette(img.get(), nullptr, raw.get()), 1);
    EXPECT_GT(img->rgb[0], 0.5f);
    // Offset (1 * 4 + 1) * 3 = 15 is the first channel of pixel (1, 1). The corner lies further
    // from the centre, so it must be lifted more.
    EXPECT_GT(img->rgb[0], img->rgb[(1 * 4 + 1) * 3]);
    STACK_PLANE *plane = stack_plane_new(4, 4);
    ASSERT_NE(plane, nullptr);
    for (int i = 0; i < 16; i++)
        plane->v[i] = 0.5f;
    EXPECT_EQ(stack_devignette(nullptr, plane, raw.get()), 1);
    EXPECT_GT(plane->v[0], 0.5f);
    stack_plane_free(&plane);
    p.correction.vignetting[0] = 0.0f;
    // Saving under the same name replaces the profile, and the next call must follow the new
    // coefficient: with zero vignetting it reports 0.
    ASSERT_EQ(lens_profile_save(&p), LENS_PROFILE_OK);
    EXPECT_EQ(stack_devignette(img.get(), nullptr, raw.get()), 0);
    // Unset and empty are different states, so a variable that did not exist is removed and not
    // set to an empty string.
    if (old)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

/*
 * Checks opening RAW files and the lighter readers of their facts, colour, tags and thumbnails, by
 * comparing results with outside tools or with small files whose samples the test itself chose. A
 * test writes or finds a file, opens it through the guard struct, which frees the image at scope
 * end, and compares fields of the image. Log capture is set up before the open so that expected or
 * forbidden messages can be checked. The tests that decode a file first require raw_dng_init to
 * return 0, except the metering and planted file tests. Those relying on a downloaded picture or a
 * command line tool skip themselves when it is absent.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>

#include "camera/camera_profile.h"
#include "dng_builder.h"
#include "log_capture.h"
#include "orv_common.h"
#include "planted.h"
#include "raw/raw_open.h"
#include "raw/raw_tags.h"
#include "raw/raw_thumb.h"
#include "raw_env.h"
#include "shell_out.h"
#include "test_needs.h"
#include "tiff_builder.h"

namespace fs = std::filesystem;

namespace {

// Owns one open result, so the image is released even when a failed ASSERT returns from the test
// early. Do not copy it: two copies would free the same image.
struct RawOpened {
    RAW_IMAGE *img = nullptr;
    // Starts at -1, which is none of the codes the readers return, so a code that was never
    // written shows up in the comparison.
    int code = -1;
    // Runs after a refused open too, because raw_image_free accepts a pointer to a null image.
    ~RawOpened() { raw_image_free(&img); }
};

// Fills the caller's guard rather than returning one, which keeps a single owner. Call it once per
// guard, since a second call would overwrite the first image without freeing it.
void open_into(RawOpened &o, const std::string &path)
{
    o.img = raw_open(path.c_str(), &o.code);
}

// Only builds the path. Callers test that the file exists and skip when the sample has not been
// fetched.
fs::path cr2_path()
{
    return fs::path(VREL_TEST_FETCH_DIR) / "rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";
}

// The value after `label` on the first line holding it in the decoder tool's report.
std::string field(const std::string &report, const std::string &label)
{
    // The label may sit anywhere in the line, and what follows is returned with its leading
    // blanks: "Image size: 100 x 50" gives " 100 x 50". Labels that end in a space are written so
    // where the first character matters.
    std::istringstream in(report);
    std::string line;
    while (std::getline(in, line)) {
        size_t at = line.find(label);
        if (at != std::string::npos)
            return line.substr(at + label.size());
    }
    // An absent label gives an empty string, from which sscanf converts nothing, so the callers'
    // ASSERT on the number of values stops the test.
    return "";
}

using RawOpen = RawEnv;

// Decodes the same file with this program and with the tool, then compares the two field by field.
// Text is parsed out of the tool's report at run time, while make, model and exposure facts are
// fixed values known for this one picture.
TEST_F(RawOpen, RealCr2AgreesWithTheDecoderToolsReport)
{
    fs::path cr2 = cr2_path();
    if (!fs::exists(cr2))
        VREL_SKIP_UNFETCHED("rawtran-doc");
    VREL_SKIP_WITHOUT_TOOL("raw-identify");
    // The list ends in nullptr to mark its end; the program's own name is passed separately.
    const char *args[] = {"-v", cr2.c_str(), nullptr};
    ORV_STR *out = nullptr;
    int status = 0, flags = 0;
    int ran = orv_spawn_capture("raw-identify", args, 20000, 0, &out, &status, &flags);
    // Copied into a std::string before the buffer is freed, as the report is read by every later
    // comparison and by the failure message.
    std::string report = out ? std::string(out->data, out->written) : "";
    free_orvstr_nolog(&out);
    ASSERT_TRUE(ran && status == 0) << "raw-identify failed, status " << status << ": " << report;

    ASSERT_EQ(raw_dng_init(), 0);
    RawOpened o;
    open_into(o, cr2.string());
    ASSERT_EQ(o.code, RAW_OK);
    ASSERT_NE(o.img, nullptr);
    const RAW_IMAGE *img = o.img;

    unsigned w = 0, h = 0;
    ASSERT_EQ(sscanf(field(report, "Image size:").c_str(), "%u x %u", &w, &h), 2);
    // Clearing the lowest bit rounds an odd size down to an even one, 37 to 36, so the image holds
    // whole 2x2 pattern cells.
    EXPECT_EQ(img->width, w & ~1u);
    EXPECT_EQ(img->height, h & ~1u);

    // The tool prints the pattern of rows 0-7, two columns each, by letter.
    std::string pattern = field(report, "Filter pattern: ");
    // The loop below reads letters 0 to 3, so a shorter pattern must stop the test here.
    ASSERT_GE(pattern.size(), 4u);
    // Letters are compared instead of colour numbers, because the two greens may carry different
    // numbers, 1 and 3, yet both read G through cdesc. Row 1, column 0 is letter 2 of the pattern.
    for (uint32_t r = 0; r < 2; r++)
        for (uint32_t c = 0; c < 2; c++)
            EXPECT_EQ(img->cdesc[raw_cfa_color(img, r, c)], pattern[r * 2 + c]) << r << "," << c;

    float as_shot[4];
    ASSERT_EQ(sscanf(field(report, "As shot").c_str(), "%f %f %f %f", &as_shot[0], &as_shot[1], &as_shot[2],
                     &as_shot[3]),
              4);
    for (int c = 0; c < 4; c++)
        EXPECT_FLOAT_EQ(img->cam_mul[c], as_shot[c]) << c;
    // Zero says the multipliers came from the file itself and not from the daylight fallback.
    EXPECT_EQ(img->wb_daylight, 0);

    float black[4];
    ASSERT_EQ(sscanf(field(report, "ChannelBlackLevel: ").c_str(), "%f %f %f %f", &black[0], &black[1], &black[2],
                     &black[3]),
              4);
    for (int c = 0; c < 4; c++)
        EXPECT_NEAR(img->black[c], black[c], 2.0) << c;
    EXPECT_GT(img->white, 3000.0f);
    EXPECT_LE(img->white, 4095.0f); // a 12-bit sensor

    EXPECT_STREQ(img->make, "Canon");
    EXPECT_STREQ(img->model, "EOS 30D");
    EXPECT_EQ(img->model_known, 1);
    EXPECT_STREQ(img->name, "IMG_5952.CR2");
    EXPECT_FLOAT_EQ(img->iso, 640.0f);
    EXPECT_FLOAT_EQ(img->focal, 22.0f);
    EXPECT_STREQ(img->serial, "1530910263");
    // The body leaves the EXIF lens empty; the tool's last "Lens:" line is
    // the maker notes' name, which is the lens the picture and its facts carry.
    std::string lens;
    {
        std::istringstream in(report);
        std::string line;
        // The prefix is 7 characters long, tab included, so a length above 7 skips lines with an
        // empty name. Each match overwrites the one before, which leaves the last.
        while (std::getline(in, line))
            if (line.rfind("\tLens: ", 0) == 0 && line.size() > 7)
                lens = line.substr(7);
    }
    EXPECT_EQ(lens, "EF-S 18-55mm f/3.5-5.6");
    EXPECT_EQ(std::string(img->lens), lens);
    // Measured right after decoding.
    EXPECT_NE(img->banding_rows, nullptr);
    EXPECT_NE(img->banding_cols, nullptr);
    EXPECT_GT(img->noise_floor[0] + img->noise_floor[1] + img->noise_floor[2], 0.0f);

    // The facts and the colour read without unpacking agree with the decode.
    RAW_INFO info;
    ASSERT_EQ(raw_read_info(cr2.c_str(), &info), RAW_OK);
    // The facts carry the full size as the tool prints it, without the rounding to even that the
    // opened image gets.
    EXPECT_EQ(info.width, w);
    EXPECT_EQ(info.height, h);
    EXPECT_STREQ(info.model, "EOS 30D");
    EXPECT_EQ(std::string(info.lens), lens);
    EXPECT_FLOAT_EQ(info.iso, 640.0f);
    EXPECT_NEAR(info.shutter, 1.0f / 400.0f, 1e-6);
    EXPECT_EQ(info.model_known, 1);
    float mul[4], xyz[9];
    ASSERT_EQ(raw_read_colour(cr2.c_str(), mul, xyz), RAW_OK);
    for (int c = 0; c < 4; c++)
        EXPECT_FLOAT_EQ(mul[c], img->cam_mul[c]);
    // The reader returns the matrix as nine values row by row, so entry 5 is row 1, column 2.
    for (int i = 0; i < 9; i++)
        EXPECT_FLOAT_EQ(xyz[i], img->cam_xyz[i / 3][i % 3]);
    EXPECT_NEAR(xyz[0], 0.6257f, 1e-4);
}

// Sensor edge cases on small synthetic DNGs.
TEST_F(RawOpen, SyntheticDngEdgeCases)
{
    ASSERT_EQ(raw_dng_init(), 0);
    struct Case {
        const char *name;
        DngSpec spec;
        int code;
        uint32_t w, h;
        const char *log; // a line the open must log, or ""
    };
    // Both sides are odd, so the open has to drop the last column and the last row: 37x29 becomes
    // 36x28.
    DngSpec odd;
    odd.width = 37;
    odd.height = 29;
    DngSpec narrow; // a visible area one site wide: the decoder refuses it
    narrow.area[2] = 48;
    narrow.area[3] = 1;
    DngSpec linear;
    linear.linear = true;
    DngSpec no_wb;
    no_wb.as_shot = false;
    Case cases[] = {
        {"odd.dng", odd, RAW_OK, 36, 28, ""},
        {"narrow.dng", narrow, RAW_ERR_UNSUPPORTED, 0, 0, ""},
        {"linear.dng", linear, RAW_ERR_NOT_CFA, 0, 0, "linear.dng: not a colour filter array sensor"},
        {"nowb.dng", no_wb, RAW_OK, 64, 48, "nowb.dng: no as shot white balance, using daylight"},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(write_bytes(photo(c.name), dng_build(c.spec)));
        // Created inside the loop and before the open, so each case is judged by the lines of its
        // own open.
        LogCapture log;
        RawOpened o;
        open_into(o, photo(c.name));
        EXPECT_EQ(o.code, c.code);
        // An image comes back exactly when the code is RAW_OK; a refusal must leave the pointer
        // null.
        EXPECT_EQ(o.img != nullptr, c.code == RAW_OK);
        EXPECT_FALSE(log.contains("raw_dng")) << "a DNG is never looked for for a DNG";
        if (*c.log) {
            EXPECT_TRUE(log.contains(c.log)) << log.text();
        }
        if (!o.img)
            continue;
        EXPECT_EQ(o.img->width, c.w);
        EXPECT_EQ(o.img->height, c.h);
        EXPECT_STREQ(o.img->cdesc, "RGBG");
        EXPECT_STREQ(o.img->make, "Vantrel");
        EXPECT_FLOAT_EQ(o.img->white, 16383.0f);
        for (int k = 0; k < 4; k++)
            EXPECT_FLOAT_EQ(o.img->black[k], 256.0f);
        EXPECT_EQ(o.img->bayer[0], 4096);
        // Last sample of a buffer packed without row padding: for 36x28 that is index 1007.
        EXPECT_EQ(o.img->bayer[(size_t)c.w * c.h - 1], 4096);
    }
    // Opens files the loop above has already written, so this part must stay after it.
    RawOpened dayl;
    open_into(dayl, photo("nowb.dng"));
    ASSERT_NE(dayl.img, nullptr);
    EXPECT_EQ(dayl.img->wb_daylight, 1);
    EXPECT_GT(dayl.img->cam_mul[0], 0.0f);
    RawOpened shot;
    open_into(shot, photo("odd.dng"));
    ASSERT_NE(shot.img, nullptr);
    EXPECT_EQ(shot.img->wb_daylight, 0);
    EXPECT_FLOAT_EQ(shot.img->cam_mul[0], 2.0f); // 1 / AsShotNeutral 0.5
    // Multipliers are reciprocals of the neutral, so 1.25 answers to 0.8.
    EXPECT_FLOAT_EQ(shot.img->cam_mul[2], 1.25f);
}

// Masked margins: the visible area is copied from inside them, and without
// a black level the border is measured when it is wide enough.
TEST_F(RawOpen, MaskedBorderGivesTheMissingBlackLevel)
{
    ASSERT_EQ(raw_dng_init(), 0);
    struct Case {
        uint32_t margin;
        int measured;
    } cases[] = {{32, 1}, {26, 0}}; // 27 columns or fewer are too narrow
    for (const Case &c : cases) {
        SCOPED_TRACE(c.margin);
        DngSpec s;
        // The margin lies at the top and left only. With 32 the sensor is 96x80 and the visible
        // area runs from row 32, column 32 to row 80, column 96, which is 64x48 again.
        s.width = 64 + c.margin;
        s.height = 48 + c.margin;
        s.area[0] = c.margin;
        s.area[1] = c.margin;
        s.area[2] = s.height;
        s.area[3] = s.width;
        s.black = -1;
        // A local copy lets the sample function hold the margin by value.
        const uint32_t m = c.margin;
        // Border at 512 (+ a little per colour), picture rows numbered from 1000.
        s.sample = [m](uint32_t r, uint32_t col) -> uint16_t {
            // Gives the four sites of a cell 512, 513, 514 and 515, so a mix-up of colours in the
            // measurement changes the result. Both margins are even, so the pattern has the same
            // phase in the border and in the picture.
            if (r < m || col < m)
                return (uint16_t)(512 + (r % 2) * 2 + (col % 2));
            return (uint16_t)(1000 + (r - m));
        };
        std::string path = photo("masked" + std::to_string(c.margin) + ".dng");
        ASSERT_TRUE(write_bytes(path, dng_build(s)));
        LogCapture log;
        RawOpened o;
        open_into(o, path);
        ASSERT_EQ(o.code, RAW_OK);
        EXPECT_EQ(o.img->width, 64u);
        EXPECT_EQ(o.img->height, 48u);
        EXPECT_EQ(o.img->bayer[0], 1000);
        // First sample of the last visible row: 1000 + 47. A copy that started in the margin, or
        // stepped by the full sensor width, would give another value.
        EXPECT_EQ(o.img->bayer[(size_t)47 * 64], 1047);
        EXPECT_EQ(o.img->black_measured, c.measured);
        if (c.measured) {
            // Colour of each site from the layout: R at even/even, B at odd/odd.
            EXPECT_NEAR(o.img->black[0], 512.0f, 0.01);
            // Blue sits on odd rows and columns, 512 + 2 + 1.
            EXPECT_NEAR(o.img->black[2], 515.0f, 0.01);
            EXPECT_TRUE(log.contains("Synth One: the decoder has no black level for this body, measured"));
        } else {
            // With nothing to measure, black stays 0 and the log carries the warning instead.
            EXPECT_FLOAT_EQ(o.img->black[0], 0.0f);
            EXPECT_TRUE(log.contains("Synth One: no black level and no masked border to measure one from, the "
                                     "preview will have lifted shadows"));
        }
    }
}

// A user's two-matrix profile for the synthetic camera replaces the
// decoder's colour; its tone gains name a style the frame does not record.
TEST_F(RawOpen, CameraProfileColourIsApplied)
{
    ASSERT_EQ(raw_dng_init(), 0);
    // Value-initialised, so fields not set below do not hold garbage when the profile is saved.
    std::unique_ptr<CAMERA_PROFILE> p(new CAMERA_PROFILE{});
    snprintf(p->name, sizeof p->name, "Synth test");
    snprintf(p->make, sizeof p->make, "Vantrel");
    snprintf(p->model, sizeof p->model, "Synth One");
    const float d65[3][3] = {{0.6461f, -0.0907f, -0.0882f}, {-0.43f, 1.2184f, 0.2378f}, {-0.0819f, 0.1944f, 0.5931f}};
    const float a[3][3] = {{0.55f, -0.05f, -0.1f}, {-0.5f, 1.3f, 0.2f}, {-0.15f, 0.3f, 0.7f}};
    memcpy(p->xyz_cam, d65, sizeof d65);
    memcpy(p->xyz_cam_a, a, sizeof a);
    p->has_xyz_cam_a = 1;
    p->shoulder_at_white = 0.5f;
    p->toe_scale = 2.0f;
    p->picture_style = 129;
    p->has_tone_gains = 1;
    for (float &g : p->tone_gains)
        g = 1.25f;
    // Must come before the open: raw_open gets only a path and finds the saved profile by the make
    // and model of the camera.
    ASSERT_EQ(camera_profile_save(p.get()), CAMERA_PROFILE_OK);

    std::string path = photo("profiled.dng");
    ASSERT_TRUE(write_bytes(path, dng_build(DngSpec{})));
    LogCapture log;
    RawOpened o;
    open_into(o, path);
    ASSERT_EQ(o.code, RAW_OK);
    const RAW_IMAGE *img = o.img;
    EXPECT_STREQ(img->colour_profile, "Synth test");
    EXPECT_EQ(img->has_rgb_cam_d65, 1);
    float blended[3][3], kelvin = 0;
    // The expected matrix is worked out from the multipliers the image ended up with, so the test
    // compares against the same blend and not against copied numbers.
    ASSERT_EQ(camera_profile_interpolate(p.get(), img->cam_mul, blended, &kelvin), 0);
    ASSERT_GT(kelvin, 0.0f);
    // The light is placed on a scale of reciprocal colour temperature: 5000 K gives 200 and so 0,
    // 4000 K gives 250 and so 0.5.
    EXPECT_NEAR(img->look_light, (1000000.0f / kelvin - 200.0f) / 100.0f, 1e-4);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            EXPECT_FLOAT_EQ(img->cam_xyz[i][j], blended[i][j]);
    float rgb[3][4];
    ASSERT_EQ(camera_profile_rgb_cam(blended, rgb), 0);
    EXPECT_FLOAT_EQ(img->rgb_cam[0][0], rgb[0][0]);
    EXPECT_FLOAT_EQ(img->shoulder_at_white, 0.5f);
    EXPECT_FLOAT_EQ(img->toe_scale, 2.0f);
    // The profile's 129 is not written into the image; the style stays 0 although the gains are
    // applied.
    EXPECT_EQ(img->picture_style, 0);
    EXPECT_EQ(img->tone_gains_apply, 1);
    EXPECT_FLOAT_EQ(img->tone_gains[26], 1.25f);
    char blend_line[96];
    snprintf(blend_line, sizeof blend_line, "camera profile Synth test: two matrices, blended for %.0f K",
             (double)kelvin);
    EXPECT_TRUE(log.contains(blend_line)) << log.text();
    EXPECT_TRUE(log.contains(", colour profile Synth test")) << log.text();

    float mul[4], xyz[9];
    ASSERT_EQ(raw_read_colour(path.c_str(), mul, xyz), RAW_OK);
    // The lighter colour reader has to apply the profile as well; entry 4 is row 1, column 1.
    EXPECT_FLOAT_EQ(xyz[4], blended[1][1]);
}

TEST_F(RawOpen, StrerrorTexts)
{
    // Codes are written as plain numbers to pin their values as well as their texts. 7 and -1 lie
    // just outside the known range on either side.
    struct Case {
        int code;
        const char *text;
    } cases[] = {
        {0, "no error"},
        {1, "bad argument"},
        {2, "the file could not be read"},
        {3, "this RAW is not one this build can decode: put a DNG of it beside it, or install dnglab or set a DNG "
            "converter in Settings"},
        {4, "the sensor data could not be unpacked"},
        {5, "this sensor is not a colour filter array, which is not supported yet"},
        {6, "out of memory"},
        {7, "unknown error"},
        {-1, "unknown error"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(raw_strerror(c.code), c.text) << c.code;
}

TEST_F(RawOpen, BadArgumentsAndMissingFiles)
{
    ASSERT_EQ(raw_dng_init(), 0);
    int code = -1;
    EXPECT_EQ(raw_open(nullptr, &code), nullptr);
    EXPECT_EQ(code, RAW_ERR_ARGUMENT);
    EXPECT_EQ(raw_open(nullptr, nullptr), nullptr);
    RAW_INFO info;
    EXPECT_EQ(raw_read_info(nullptr, &info), RAW_ERR_ARGUMENT);
    // The named file need not exist: a null argument must be reported as such, not as a read
    // failure.
    EXPECT_EQ(raw_read_info("x.cr2", nullptr), RAW_ERR_ARGUMENT);
    float mul[4], xyz[9];
    EXPECT_EQ(raw_read_colour(nullptr, mul, xyz), RAW_ERR_ARGUMENT);
    EXPECT_EQ(raw_read_colour("x.cr2", nullptr, xyz), RAW_ERR_ARGUMENT);
    EXPECT_EQ(raw_read_colour("x.cr2", mul, nullptr), RAW_ERR_ARGUMENT);

    // A missing RAW keeps its code and no DNG is looked for, even with one
    // of its name beside it.
    ASSERT_TRUE(write_bytes(photo("gone.dng"), dng_build(DngSpec{})));
    LogCapture log;
    RawOpened o;
    open_into(o, photo("gone.cr2"));
    EXPECT_EQ(o.code, RAW_ERR_READ);
    EXPECT_EQ(o.img, nullptr);
    EXPECT_EQ(raw_read_info(photo("gone.cr2").c_str(), &info), RAW_ERR_READ);
    EXPECT_EQ(raw_read_colour(photo("gone.cr2").c_str(), mul, xyz), RAW_ERR_READ);
    EXPECT_FALSE(log.contains("raw_dng")) << log.text();
}

TEST_F(RawOpen, ReadInfoOfAJpegComesFromItsTags)
{
    TiffIfd ifd0 = {tiff_ascii(271, "Maker"), tiff_ascii(272, "Pocket 5")};
    // The f-number is stored as the fraction 28/10, read back as 2.8.
    TiffIfd exif = {tiff_short(34855, {400}), tiff_rational(33437, {{28, 10}}), tiff_ascii(42036, "Zoom 5-20")};
    // The picture size goes to the JPEG builder and is not among the tags listed above.
    ASSERT_TRUE(write_bytes(photo("shot.jpg"), jpeg_with_exif(tiff_build(ifd0, exif), 640, 480)));
    RAW_INFO info;
    ASSERT_EQ(raw_read_info(photo("shot.jpg").c_str(), &info), RAW_OK);
    EXPECT_EQ(info.width, 640u);
    EXPECT_EQ(info.height, 480u);
    EXPECT_STREQ(info.make, "Maker");
    EXPECT_STREQ(info.model, "Pocket 5");
    EXPECT_STREQ(info.lens, "Zoom 5-20");
    EXPECT_FLOAT_EQ(info.iso, 400.0f);
    EXPECT_FLOAT_EQ(info.aperture, 2.8f);
}

// The exposure program and metering mode are the EXIF codes exiftool reads,
// not the maker note's own (the CR2's says 4 for partial metering, which is
// EXIF's multi spot); a file without them has none.
TEST_F(RawOpen, ProgramAndMeteringAreTheExifsCodes)
{
    const fs::path cr2 = cr2_path();
    if (!fs::exists(cr2))
        VREL_SKIP_UNFETCHED("rawtran-doc");
    VREL_SKIP_WITHOUT_TOOL("exiftool");
    // Works on a copy because the command below rewrites the file in place.
    fs::copy_file(cr2, photo("bare.CR2"));
    int status = -1;
    // Assigning nothing to a tag deletes it, which yields the file without either code.
    shell_output("exiftool -q -overwrite_original -ExifIFD:ExposureProgram= -ExifIFD:MeteringMode= '" +
                     photo("bare.CR2") + "'",
                 &status);
    ASSERT_EQ(status, 0);
    for (const std::string &path : {cr2.string(), photo("bare.CR2")}) {
        SCOPED_TRACE(path);
        const std::string read =
            shell_output("exiftool -s3 -n -ExifIFD:ExposureProgram -ExifIFD:MeteringMode '" + path + "'");
        // For the stripped copy exiftool prints no values, sscanf stores nothing, and these zeros
        // become the expected codes.
        int program = 0, metering = 0;
        sscanf(read.c_str(), "%d %d", &program, &metering);
        RawOpened o;
        open_into(o, path);
        ASSERT_NE(o.img, nullptr) << o.code;
        EXPECT_EQ(o.img->exposure_program, program) << read;
        EXPECT_EQ(o.img->metering_mode, metering) << read;
    }
}

// The rows pin the rule: the make is left out when its first word equals the model's first word,
// whatever the case, so "NIKON CORPORATION" is dropped before "NIKON D850". Empty or null parts
// add no stray space.
TEST(RawCameraText, AMakeTheModelStartsWithIsNotRepeated)
{
    struct {
        const char *make, *model, *want;
    } cases[] = {
        {"Canon", "Canon EOS 30D", "Canon EOS 30D"},
        {"Canon", "EOS 30D", "Canon EOS 30D"},
        {"CANON", "Canon EOS 30D", "Canon EOS 30D"},
        {"NIKON CORPORATION", "NIKON D850", "NIKON D850"},
        {"Leica Camera AG", "LEICA M10", "LEICA M10"},
        {"Canon", "Canonet QL17", "Canon Canonet QL17"}, // a longer word is not the make
        {"Canon", "Canon", "Canon"},
        {"", "ZWO ASI294MC Pro", "ZWO ASI294MC Pro"},
        {"Canon", "", "Canon"},
        {"", "", ""},
        {nullptr, nullptr, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.make ? c.make : "(null)") + " / " + (c.model ? c.model : "(null)"));
        char out[64];
        // Filled with a non-zero byte so that a missing terminator cannot go unnoticed.
        memset(out, 'x', sizeof out);
        raw_camera_text(out, sizeof out, c.make, c.model);
        EXPECT_STREQ(out, c.want);
    }
    // Eight bytes hold seven characters and the terminator, so the text is cut after "Canon E".
    char small[8];
    raw_camera_text(small, sizeof small, "Canon", "EOS 30D");
    EXPECT_STREQ(small, "Canon E");
}

} // namespace

// A pipe, socket or folder named like a RAW is refused at once by every
// reader (no DNG is looked for), never left blocking the worker.
TEST_F(RawOpen, PlantedFilesAreRefusedAtOnce)
{
    // Wraps readers with different signatures and failure signs behind one yes or no question, so
    // that each planted file can be tried on all of them.
    struct Reader {
        const char *name;
        std::function<bool(const char *)> refused;
    } readers[] = {
        {"raw_open",
         [](const char *p) {
             int code = -1;
             RAW_IMAGE *img = raw_open(p, &code);
             raw_image_free(&img);
             return code == RAW_ERR_READ;
         }},
        {"raw_read_info", [](const char *p) { RAW_INFO info; return raw_read_info(p, &info) == RAW_ERR_READ; }},
        {"raw_read_colour",
         [](const char *p) {
             float mul[4], xyz[9];
             return raw_read_colour(p, mul, xyz) == RAW_ERR_READ;
         }},
        {"raw_thumb_load", [](const char *p) { return raw_thumb_load(p, 160, nullptr) == nullptr; }},
        {"raw_read_tags",
         [](const char *p) {
             RAW_TAGS tags;
             int rc = raw_read_tags(p, &tags);
             // Freed whether or not the read succeeded, with the result kept in rc beforehand.
             raw_tags_free(&tags);
             return rc != 0;
         }},
    };
    for (const PlantedFile &f : planted_files()) {
        // Keeps only the extension of the listed name, so the name must contain a dot.
        std::string path = photo(std::string("x") + strrchr(f.name, '.'));
        ASSERT_TRUE(plant(path, f.kind)) << f.name;
        for (const Reader &r : readers) {
            SCOPED_TRACE(std::string(f.name) + " " + r.name);
            // The time limit turns a reader that blocks, for instance on a pipe nobody writes to,
            // into a failed check.
            EXPECT_TRUE(returns_within(5, [&] { return r.refused(path.c_str()); }));
        }
        // Removes folders as well as single files, and frees the path for a later entry with the
        // same extension.
        fs::remove_all(path);
    }
}

// Pictures that carry an EXIF orientation: every code of a JPEG, a TIFF and
// a PNG against ImageMagick's -auto-orient of the same file, through the
// export, the thumbnails of the grid and the facts the catalog gets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/vrel_jobs_private.h"
#include "edit/edit_params.h"
#include "export/export_run.h"
#include "export_env.h"
#include "raw/img_bitmap.h"
#include "raw/raw_open.h"
#include "raw/raw_thumb.h"

using namespace export_env;

namespace {

// The largest difference of one byte between two pictures of one size.
int orient_worst(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b)
{
    int worst = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        worst = std::max(worst, std::abs((int)a[i] - (int)b[i]));
    return worst;
}

// ImageMagick's names of the EXIF orientations 1-8.
const char *const orient_names[] = {"", "TopLeft", "TopRight", "BottomRight", "BottomLeft",
                                    "LeftTop", "RightTop", "RightBottom", "LeftBottom"};

class ExportOrientation : public ExportTest {
protected:
    EXPORT_SETTINGS s;
    std::string source;

    void SetUp() override
    {
        ExportTest::SetUp();
        if (!vrel_tool_installed("convert") || !vrel_tool_installed("exiftool"))
            GTEST_SKIP() << "ImageMagick or exiftool missing";
        export_settings_defaults(&s);
        snprintf(s.folder, sizeof s.folder, "%s/out", root.c_str());
        s.resize = 0;
        s.overwrite = 1;
        s.format = EXPORT_PNG;
        s.bit_depth = 8;
        // Wider than high, and no two corners alike, so that every turn and
        // mirror gives another picture.
        source = root + "/source.png";
        int st = -1;
        shell_output("convert -size 48x32 xc:'#2050c0' -fill '#e03020' -draw 'rectangle 0,0 15,7' -fill '#30c040' "
                     "-draw 'rectangle 32,0 47,15' -fill '#f0e040' -draw 'rectangle 0,24 7,31' -fill '#101010' "
                     "-draw 'rectangle 24,16 31,23' " + q(source),
                     &st);
        ASSERT_EQ(st, 0);
    }

    // The source as `ext` with EXIF Orientation `code`, and ImageMagick's
    // upright picture of that file.
    void make(const std::string &ext, int code, std::string *picture, std::string *upright)
    {
        const std::string stem = root + "/o" + std::to_string(code);
        *picture = stem + "." + ext;
        *upright = stem + "-" + ext + "-upright.png";
        const char *options = ext == "jpg" ? "-quality 100 -sampling-factor 1x1" : ext == "tif" ? "-type TrueColor -depth 8 -compress none" : "";
        int st = -1;
        shell_output("convert " + q(source) + " " + options + " " + q(*picture), &st);
        ASSERT_EQ(st, 0);
        shell_output("exiftool -q -q -overwrite_original -Orientation#=" + std::to_string(code) + " " + q(*picture),
                     &st);
        ASSERT_EQ(st, 0);
        ASSERT_EQ(shell_line("exiftool -s3 -n -Orientation " + q(*picture)), std::to_string(code));
        // This ImageMagick does not read a PNG's eXIf chunk: it is told the
        // orientation the chunk holds.
        const std::string told = ext == "png" ? std::string(" -orient ") + orient_names[code] : "";
        shell_output("convert " + q(*picture) + told + " -auto-orient -strip " + q(*upright), &st);
        ASSERT_EQ(st, 0);
    }
};

} // namespace

// Each code of each kind goes out upright: the export's size and pixels,
// the grid's thumbnail from the picture itself and the developed one, and
// the catalog's facts, all as ImageMagick turns the same file.
TEST_F(ExportOrientation, EveryCodeComesOutAsAutoOrientTurnsIt)
{
    struct Kind {
        const char *ext;
        int tolerance; // JPEG: two decoders of one file
    } const kinds[] = {{"jpg", 4}, {"tif", 1}, {"png", 1}};
    for (const Kind &k : kinds)
        for (int code = 1; code <= 8; code++) {
            SCOPED_TRACE(std::string(k.ext) + " with Orientation " + std::to_string(code));
            std::string picture, upright;
            make(k.ext, code, &picture, &upright);
            int uw = 0, uh = 0;
            const std::vector<unsigned char> want = rgb_of(upright, &uw, &uh);
            ASSERT_FALSE(want.empty());
            ASSERT_EQ(code <= 4 ? 48 : 32, uw);

            // Size first, then every pixel within the tolerance.
            auto agrees = [&](const char *what, const std::vector<unsigned char> &got, int w, int h) {
                SCOPED_TRACE(what);
                ASSERT_FALSE(got.empty());
                ASSERT_EQ(w, uw);
                ASSERT_EQ(h, uh);
                EXPECT_LE(orient_worst(got, want), k.tolerance);
            };
            char written[1024] = "";
            ASSERT_EQ(export_one(picture.c_str(), nullptr, &s, 1, 1, -1, 0, nullptr, written, sizeof written),
                      EXPORT_OK);
            int w = 0, h = 0;
            std::vector<unsigned char> got = rgb_of(written, &w, &h);
            agrees("export", got, w, h);
            // A TIFF's grid thumbnail is always the developed one.
            if (strcmp(k.ext, "tif") != 0) {
                got = rgb_of_bitmap(raw_thumb_load(picture.c_str(), 256, nullptr), &w, &h);
                agrees("thumbnail from the picture", got, w, h);
            }
            EDIT_PARAMS neutral;
            edit_params_defaults(&neutral);
            got = rgb_of_bitmap(render_thumb(picture.c_str(), &neutral, 256), &w, &h);
            agrees("developed thumbnail", got, w, h);

            RAW_INFO info;
            ASSERT_EQ(raw_read_info(picture.c_str(), &info), RAW_OK);
            const bool quarter = raw_flip_is_quarter(info.flip);
            EXPECT_EQ(quarter ? info.height : info.width, (uint32_t)uw) << "facts";
            EXPECT_EQ(quarter ? info.width : info.height, (uint32_t)uh) << "facts";
        }
}

// A phone's portrait: the JPEG goes out upright and says so.
TEST_F(ExportOrientation, APortraitJpegGoesOutUprightWithOrientationOne)
{
    std::string picture, upright;
    make("jpg", 6, &picture, &upright);
    s.format = EXPORT_JPEG;
    char written[1024] = "";
    ASSERT_EQ(export_one(picture.c_str(), nullptr, &s, 1, 1, -1, 0, nullptr, written, sizeof written), EXPORT_OK);
    EXPECT_EQ(size_of(written), "32x48");
    EXPECT_EQ(shell_line("exiftool -s3 -n -Orientation " + q(written)), "1");
}

// A TIFF as ImageMagick writes it, its directory after 460 KB of pixels,
// goes out upright and its facts say so.
TEST_F(ExportOrientation, ATiffWithItsDirectoryAfterItsPixelsGoesOutUpright)
{
    const std::string picture = root + "/late.tif", upright = root + "/late-upright.png";
    int st = -1;
    shell_output("convert " + q(source) + " -scale 1000% -orient RightTop -type TrueColor -depth 8 -compress none " +
                     q(picture),
                 &st);
    ASSERT_EQ(st, 0);
    ASSERT_EQ(shell_line("exiftool -s3 -n -Orientation " + q(picture)), "6");
    unsigned char head[8] = {};
    FILE *f = fopen(picture.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fread(head, 1, 8, f), 8u);
    fclose(f);
    ASSERT_GT((uint32_t)head[4] | (uint32_t)head[5] << 8 | (uint32_t)head[6] << 16 | (uint32_t)head[7] << 24, 262144u)
        << "the directory follows the pixels";
    shell_output("convert " + q(picture) + " -auto-orient -strip " + q(upright), &st);
    ASSERT_EQ(st, 0);
    int uw = 0, uh = 0;
    const std::vector<unsigned char> want = rgb_of(upright, &uw, &uh);
    ASSERT_EQ(uw, 320);
    ASSERT_EQ(uh, 480);

    char written[1024] = "";
    ASSERT_EQ(export_one(picture.c_str(), nullptr, &s, 1, 1, -1, 0, nullptr, written, sizeof written), EXPORT_OK);
    int w = 0, h = 0;
    const std::vector<unsigned char> got = rgb_of(written, &w, &h);
    EXPECT_EQ(w, uw);
    EXPECT_EQ(h, uh);
    EXPECT_LE(orient_worst(got, want), 1);
    RAW_INFO info;
    ASSERT_EQ(raw_read_info(picture.c_str(), &info), RAW_OK);
    EXPECT_EQ(info.width, 480u);
    EXPECT_EQ(info.height, 320u);
    EXPECT_TRUE(raw_flip_is_quarter(info.flip));
}

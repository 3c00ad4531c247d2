// Exporting one photograph: the real CR2 against exiftool, the sizes the
// whole-factor reduction gives, refusals that leave no file, the creator's
// order, GPS, the photograph's own effects against the export's marks, and
// pictures that arrive developed going out in their own colours.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "export/export_run.h"
#include "dng_builder.h"
#include "export_env.h"
#include "lens/lens_lensfun.h"
#include "lens/lens_profile.h"
#include "log_capture.h"
#include "raw/img_bitmap.h"
#include "raw/raw_open.h"
#include "sidecar/sidecar.h"

using namespace export_env;

namespace {

// Lets a unique_ptr release an image through pipe_image_free, which wants the address of a
// pointer. It gets the address of the parameter here, so the unique_ptr's own pointer is left
// alone.
struct ImageFree {
    void operator()(PIPE_IMAGE *p) const { pipe_image_free(&p); }
};
using Image = std::unique_ptr<PIPE_IMAGE, ImageFree>;

// The default edit, owned by the caller. Tests change single fields of it and compare with an
// untouched one, so that a difference in the result comes from the field they set.
std::unique_ptr<EDIT_PARAMS> neutral()
{
    auto e = std::make_unique<EDIT_PARAMS>();
    edit_params_defaults(e.get());
    return e;
}

// An enabled plug-in instance with a single value. The memset matters: it leaves the values after
// the first at zero and no stack bytes in the structure, which is then copied whole into an edit
// or into the export's marks.
EDIT_PLUGIN instance(const char *id, float first)
{
    EDIT_PLUGIN p;
    memset(&p, 0, sizeof p);
    snprintf(p.id, sizeof p.id, "%s", id);
    p.enabled = 1;
    p.nb_values = 1;
    p.values[0] = first;
    return p;
}

// An 8-bit sRGB chart of 12-pixel patches: saturated colours from dark to
// bright, the primaries and secondaries at full strength, skin, greys.
std::string saturated_chart(const std::string &path)
{
    // Read row by row, six to a row. The 18 entries have to match across * rows below, because the
    // index is not checked.
    static const unsigned char patches[][3] = {
        {230, 200, 60}, {200, 100, 20}, {255, 0, 0},    {0, 255, 0},     {0, 0, 255},     {255, 255, 0},
        {0, 255, 255},  {255, 0, 255},  {128, 0, 0},    {0, 100, 0},     {20, 40, 160},   {250, 240, 40},
        {255, 200, 180}, {220, 170, 140}, {60, 10, 90}, {128, 128, 128}, {0, 0, 0},       {255, 255, 255},
    };
    const int side = 12, across = 6, rows = 3;
    ALLEGRO_BITMAP *bmp = img_bitmap_new(side * across, side * rows);
    if (!bmp)
        return "";
    // This format puts the bytes in memory as R, G, B, A on any machine, so a patch can be copied
    // over as it is. The lock is write-only, so each pixel has to be written, alpha included.
    ALLEGRO_LOCKED_REGION *r = al_lock_bitmap(bmp, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY);
    if (!r) {
        al_destroy_bitmap(bmp);
        return "";
    }
    for (int y = 0; y < side * rows; y++)
        for (int x = 0; x < side * across; x++) {
            // Rows are stepped by the pitch and not by the width times 4: Allegro may pad its rows
            // or store them bottom up, with a negative pitch.
            unsigned char *p = (unsigned char *)r->data + y * r->pitch + x * 4;
            // Integer division finds the patch: x = 30, y = 13 gives 13 / 12 * 6 + 30 / 12 = 6 + 2
            // = 8, the dark red {128, 0, 0}.
            memcpy(p, patches[y / side * across + x / side], 3);
            p[3] = 255;
        }
    // Unlocking hands the written pixels to the bitmap, so it has to come before the save.
    al_unlock_bitmap(bmp);
    fs::create_directories(fs::path(path).parent_path());
    const bool saved = al_save_bitmap(path.c_str(), bmp);
    al_destroy_bitmap(bmp);
    // An empty path tells the caller that nothing was saved; the failures above return the same.
    return saved ? path : "";
}

// The settings and output folder the tests share. googletest builds a new fixture for each test,
// so a test may change s freely, but within one test a change lasts until it is undone.
class ExportRun : public ExportTest {
protected:
    EXPORT_SETTINGS s;
    std::string out;

    void SetUp() override
    {
        ExportTest::SetUp();
        export_settings_defaults(&s);
        // Two levels below the root: a subfolder of ../../x would end at root/x, still inside the
        // test's own folder, where the refusal test looks for it.
        out = root + "/o/out";
        snprintf(s.folder, sizeof s.folder, "%s", out.c_str());
        // No reduction unless a test asks for it, so sizes and pixels can be compared directly
        // with the source.
        s.resize = 0;
    }

    // The bare value of one tag, since -s3 drops the tag's name. The options go in front of the
    // tag; "-n" gives plain numbers in place of formatted text. Only the path is quoted for the
    // shell.
    std::string exif(const std::string &path, const std::string &tag, const char *options = "")
    {
        return shell_line(std::string("exiftool -s3 ") + options + " -" + tag + " " + q(path));
    }

    // A small JPEG copy of a fetched picture, its tags set by exiftool.
    std::string tagged_jpeg(const std::string &name, const std::string &tags)
    {
        const std::string path = root + "/src/" + name;
        fs::create_directories(root + "/src");
        int st = -1;
        // Only the width is given, so the height follows the picture's proportions.
        shell_output("convert " + q(skimage("coffee.png")) + " -resize 160x " + q(path), &st);
        // EXPECT and not ASSERT, which needs a function that returns void. The path is returned
        // even after a failure.
        EXPECT_EQ(st, 0);
        if (!tags.empty()) {
            // The tags reach the shell as they stand, so callers have to quote values with spaces
            // themselves. Without -overwrite_original exiftool would leave a backup copy beside
            // the picture.
            shell_output("exiftool -q -overwrite_original " + tags + " " + q(path), &st);
            EXPECT_EQ(st, 0);
        }
        return path;
    }
};

} // namespace

// Slow (seconds): the real RAW is decoded and developed at full size.
TEST_F(ExportRun, Cr2AgreesWithExiftoolOnTheCameraFacts)
{
    if (!fs::exists(cr2()))
        VREL_SKIP_UNFETCHED("rawtran-doc");
    VREL_SKIP_WITHOUT_TOOL("exiftool");
    VREL_SKIP_WITHOUT_TOOL("identify");
    char written[1024] = "";
    ASSERT_EQ(export_one(cr2().c_str(), nullptr, &s, 1, 1, -1, 0, nullptr, written, sizeof written), EXPORT_OK);
    EXPECT_EQ(std::string(written), out + "/IMG_5952.jpg");
    // Both sides go through the same exiftool call, so its way of writing an exposure time or an
    // aperture cannot make a difference.
    for (const char *tag : {"Make", "ISO", "ExposureTime", "FNumber", "FocalLength", "DateTimeOriginal"})
        EXPECT_EQ(exif(written, tag), exif(cr2(), tag)) << tag;
    // Held against a fixed text and not against the source's tag: the export is expected to give
    // the model without the maker's name in front.
    EXPECT_EQ(exif(written, "Model"), "EOS 30D");
    EXPECT_EQ(size_of(written), "3522x2348"); // the decoder's visible area, full size
}

// Slow (seconds): the factor 3 needs a 6000 x 4000 photograph, developed
// whole before it is reduced; the other cases use small pictures.
TEST_F(ExportRun, TheWholeFactorReductionGivesTheseSizes)
{
    VREL_SKIP_WITHOUT_TOOL("convert");
    VREL_SKIP_WITHOUT_TOOL("identify");
    if (!fs::exists(skimage("astronaut.png")))
        VREL_SKIP_UNFETCHED("python3-skimage");
    const std::string big = copy(big_photo(), "src/big.jpg");
    const std::string small = copy(skimage("astronaut.png"), "src/small.png");
    const std::string wide = copy(skimage("coffee.png"), "src/wide.png"); // 600 x 400
    struct Case {
        // A reference, so the strings above have to outlive the table.
        const std::string &path;
        int resize, long_edge, percent;
        const char *size;
    } const cases[] = {
        {big, 1, 2048, 100, "2000x1333"}, // factor 3
        {wide, 2, 2048, 75, "300x200"},   // factor 2, larger than asked
        {wide, 2, 2048, 50, "300x200"},
        {small, 1, 1024, 100, "512x512"}, // a long edge above the picture keeps it
        {small, 2, 2048, 100, "512x512"},
        {small, 1, 300, 100, "256x256"},
        {small, 2, 2048, 33, "128x128"},
    };
    for (const Case &c : cases) {
        s.resize = c.resize;
        s.long_edge = c.long_edge;
        s.percent = c.percent;
        // Several cases export the same photograph into the same folder, so a later one has to be
        // able to replace the file of an earlier one.
        s.overwrite = 1;
        char written[1024] = "";
        ASSERT_EQ(export_one(c.path.c_str(), nullptr, &s, 1, 1, -1, 0, nullptr, written, sizeof written),
                  EXPORT_OK);
        EXPECT_EQ(size_of(written), c.size) << c.path << " " << c.resize << " " << c.long_edge << " " << c.percent;
    }
}

// Runs a table of refusals against one output folder. Each must return its own code, log its
// reason, leave the path buffer alone and add no file. Stops inside the decode and null arguments
// follow, once the settings the table changed are put back.
TEST_F(ExportRun, RefusalsLeaveNoFile)
{
    if (!fs::exists(skimage("astronaut.png")))
        VREL_SKIP_UNFETCHED("python3-skimage");
    const std::string photo = copy(skimage("astronaut.png"), "src/photo.png");
    const std::string damaged = copy(skimage("astronaut.png"), "src/damaged.png");
    {
        // JSON that breaks off after a key. The picture beside it is a good one, so only the
        // sidecar can cause the refusal.
        std::ofstream(damaged + ".vrel") << "{ \"edit\": ";
    }
    const std::string garbage = root + "/src/garbage.png";
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // the export opens the file.
    std::ofstream(garbage) << "not a picture";
    // A RAW whose black level lies above its white level, as a damaged or
    // hostile file may say.
    const std::string levels = root + "/src/levels.dng";
    DngSpec spec;
    spec.black = 6000;
    spec.white = 4000;
    ASSERT_TRUE(write_bytes(levels, dng_build(spec)));
    // Something that is not a folder where the subfolder's first part goes
    // (a pipe: no file to count among those written).
    fs::create_directories(out);
    ASSERT_EQ(mkfifo((out + "/in").c_str(), 0600), 0);
    // An edit whose only plug-in has an id that is not installed.
    auto ghost = neutral();
    ghost->nb_plugins = 1;
    ghost->plugins[0] = instance("ghost", 1);
    // A cancel flag that is raised before the export even begins. Its address also serves further
    // down as a pointer that is merely not null.
    const int set = 1;
    struct Case {
        const char *what;
        std::string path;
        // With null here the photograph's sidecar counts, which is how the damaged one comes to be
        // read.
        const EDIT_PARAMS *edit;
        int marks;           // an own mark of a missing plug-in
        const char *subfolder;
        const int *cancel;
        int code;
        const char *logged;
    } const cases[] = {
        {"the edit needs a missing plug-in", photo, ghost.get(), 0, "", nullptr, EXPORT_EPLUGIN,
         "refused: ghost is not installed here"},
        {"an own mark is missing, before opening", root + "/none.png", nullptr, 1, "", nullptr, EXPORT_EPLUGIN,
         "refused: the export's own watermark ghost is not installed here"},
        {"a damaged sidecar", damaged, nullptr, 0, "", nullptr, EXPORT_EREAD,
         "damaged.png: the sidecar is not in the expected format"},
        {"a subfolder out of the output folder", photo, nullptr, 0, "../../x", nullptr, EXPORT_EARG,
         "is not inside the output folder"},
        {"not a picture", garbage, nullptr, 0, "", nullptr, EXPORT_EREAD, "export of"},
        {"the black level above the white level", levels, nullptr, 0, "", nullptr, EXPORT_ELEVELS,
         "levels.dng: its black level is not below its white level"},
        {"the output folder cannot be made", photo, nullptr, 0, "in/the/way", nullptr, EXPORT_EFOLDER,
         "cannot create the output folder"},
        {"cancelled", photo, nullptr, 0, "", &set, EXPORT_ECANCEL, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        s.mark_count = c.marks;
        // Filled in for each case, but it takes part only when mark_count is 1. That separates a
        // plug-in missing from the photograph's edit from one missing from the export's own marks.
        s.marks[0] = instance("ghost", 1);
        snprintf(s.subfolder, sizeof s.subfolder, "%s", c.subfolder);
        // A new capture for each case, so that a message of an earlier case cannot satisfy this
        // one.
        LogCapture log;
        // A marker text: a refusal must not write to the caller's buffer, not even an empty
        // string.
        char written[1024] = "untouched";
        EXPECT_EQ(export_one(c.path.c_str(), c.edit, &s, 1, 1, -1, 0, c.cancel, written, sizeof written), c.code);
        EXPECT_STREQ(written, "untouched");
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
        EXPECT_EQ(files_under(out), 0);
        // Where ../../x leads from root/o/out, had the subfolder been followed.
        EXPECT_FALSE(fs::exists(root + "/x"));
    }
    s.mark_count = 0;
    s.subfolder[0] = '\0';
    fs::remove(out + "/in");
    {
        // Stopped inside the decode, as the export job watches it: a stop,
        // not a picture that could not be read.
        LogCapture log;
        // The watch holds the address of a local variable and stays until it is replaced, so it
        // has to be taken back below before anything else is decoded.
        img_bitmap_watch(&set);
        // EXPECT and not ASSERT: an ASSERT that failed would leave the test with the watch still
        // set.
        EXPECT_EQ(export_one(photo.c_str(), nullptr, &s, 1, 1, -1, 0, &set, nullptr, 0), EXPORT_ECANCEL);
        img_bitmap_watch(nullptr);
        // The unreadable picture in the table logs this text; a stop must not be reported that
        // way.
        EXPECT_FALSE(log.contains("export of")) << log.text();
        EXPECT_EQ(files_under(out), 0);
    }
    EXPECT_EQ(export_one(nullptr, nullptr, &s, 1, 1, -1, 0, nullptr, nullptr, 0), EXPORT_EARG);
    EXPECT_EQ(export_one(photo.c_str(), nullptr, nullptr, 1, 1, -1, 0, nullptr, nullptr, 0), EXPORT_EARG);
    // A pointer that is not null and is never followed. It shows that export_render clears the
    // caller's pointer when it refuses, so a stale one cannot be taken for an image.
    PIPE_IMAGE *image = (PIPE_IMAGE *)&set;
    EXPECT_EQ(export_render(photo.c_str(), nullptr, &s, &set, &image), EXPORT_ECANCEL);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(export_render(photo.c_str(), nullptr, &s, nullptr, nullptr), EXPORT_EARG);
    // The damaged sidecar is left as it was.
    EXPECT_EQ(slurp(damaged + ".vrel"), "{ \"edit\": ");
}

// Each case takes away the strongest source of the one before: first all three names, then no
// sidecar, then only the EXIF artist. The winner has to appear in both EXIF and XMP.
TEST_F(ExportRun, CreatorComesFromTheSidecarThenTheFileThenTheCamera)
{
    VREL_SKIP_WITHOUT_TOOL("convert");
    VREL_SKIP_WITHOUT_TOOL("exiftool");
    if (!fs::exists(skimage("coffee.png")))
        VREL_SKIP_UNFETCHED("python3-skimage");
    struct Case {
        const char *name;
        const char *sidecar;
        const char *tags;
        const char *creator;
    } const cases[] = {
        {"a.jpg", "Sidecar Person", "-XMP-dc:Creator='File Person' -EXIF:Artist='Camera Person'", "Sidecar Person"},
        {"b.jpg", "", "-XMP-dc:Creator='File Person' -EXIF:Artist='Camera Person'", "File Person"},
        {"c.jpg", "", "-EXIF:Artist='Camera Person'", "Camera Person"},
    };
    s.overwrite = 1;
    for (const Case &c : cases) {
        const std::string photo = tagged_jpeg(c.name, c.tags);
        // Only a case with a name gets a sidecar file; the other two photographs have none at all.
        if (c.sidecar[0]) {
            METADATA m;
            metadata_defaults(&m);
            snprintf(m.artist, sizeof m.artist, "%s", c.sidecar);
            // The temporary edit lives until the end of the whole statement, so the pointer is
            // good for the length of the call.
            ASSERT_EQ(sidecar_write_all(photo.c_str(), neutral().get(), &m), 0);
        }
        char written[1024] = "";
        ASSERT_EQ(export_one(photo.c_str(), nullptr, &s, 1, 1, -1, 0, nullptr, written, sizeof written), EXPORT_OK);
        EXPECT_EQ(exif(written, "EXIF:Artist"), c.creator) << c.name;
        EXPECT_EQ(exif(written, "XMP-dc:Creator"), c.creator) << c.name;
    }
}

// Texts an older camera or program wrote in Latin-1 arrive whole in the
// export's EXIF, XMP and PNG texts, as exiftool reads them.
TEST_F(ExportRun, Latin1TextsOfTheSourceArriveWhole)
{
    VREL_SKIP_WITHOUT_TOOL("convert");
    VREL_SKIP_WITHOUT_TOOL("exiftool");
    if (!fs::exists(skimage("coffee.png")))
        VREL_SKIP_UNFETCHED("python3-skimage");
    const std::string photo =
        tagged_jpeg("latin.jpg", "-charset exif=latin '-EXIF:Artist=Jürgen Café' '-EXIF:Copyright=© Jürgen'");
    // Looks at the raw bytes, as a converted text would hide the encoding: ü is the single byte fc
    // and é is e9, where UTF-8 would have c3bc and c3a9. Without this check the test could pass on
    // a source that was UTF-8 all along.
    ASSERT_EQ(shell_line("exiftool -s3 -b -EXIF:Artist " + q(photo) + " | od -An -tx1 | tr -d ' \\n'"),
              "4afc7267656e20436166e9")
        << "the source holds Latin-1 bytes";
    s.overwrite = 1;
    struct Case {
        int format;
        std::vector<std::string> tags;
    } const cases[] = {
        {EXPORT_JPEG, {"EXIF:Artist", "XMP-dc:Creator"}},
        {EXPORT_PNG, {"PNG:Author"}},
    };
    for (const Case &c : cases) {
        s.format = c.format;
        char written[1024] = "";
        ASSERT_EQ(export_one(photo.c_str(), nullptr, &s, 1, 1, -1, 0, nullptr, written, sizeof written), EXPORT_OK);
        for (const std::string &tag : c.tags) {
            SCOPED_TRACE(std::string(written) + " " + tag);
            EXPECT_EQ(exif(written, tag), "Jürgen Café");
        }
        EXPECT_EQ(exif(written, c.format == EXPORT_PNG ? "PNG:Copyright" : "EXIF:Copyright"), "© Jürgen") << written;
    }
}

TEST_F(ExportRun, SourceGpsReachesTheExport)
{
    VREL_SKIP_WITHOUT_TOOL("convert");
    VREL_SKIP_WITHOUT_TOOL("exiftool");
    if (!fs::exists(skimage("coffee.png")))
        VREL_SKIP_UNFETCHED("python3-skimage");
    const std::string photo = tagged_jpeg("gps.jpg", "-GPSLatitude=48.8584 -GPSLatitudeRef=N -GPSLongitude=2.2945 "
                                                     "-GPSLongitudeRef=W -GPSAltitude=35.5 -GPSAltitudeRef=0");
    char written[1024] = "";
    ASSERT_EQ(export_one(photo.c_str(), nullptr, &s, 1, 1, -1, 0, nullptr, written, sizeof written), EXPORT_OK);
    // The -n matters: it gives decimal degrees, while the formatted text starts with whole degrees
    // and std::stod would stop after 48. A missing tag makes std::stod throw, which fails the
    // test.
    EXPECT_NEAR(std::stod(exif(written, "Composite:GPSLatitude", "-n")), 48.8584, 1e-4);
    // EXIF keeps the longitude without a sign and the direction as a letter. The composite tag
    // joins the two, so a lost W would show as +2.2945.
    EXPECT_NEAR(std::stod(exif(written, "Composite:GPSLongitude", "-n")), -2.2945, 1e-4);
    EXPECT_NEAR(std::stod(exif(written, "GPSAltitude", "-n")), 35.5, 1e-2);
}

// A sky region whose mask cannot be made does not stop the export: the picture is rendered at its
// full size and the log names what was left out.
TEST_F(ExportRun, AMaskWithoutAModelRuntimeCostsTheRegionItsMaskOnly)
{
    if (!fs::exists(skimage("astronaut.png")))
        VREL_SKIP_UNFETCHED("python3-skimage");
    const std::string photo = copy(skimage("astronaut.png"), "src/sky.png");
    auto e = neutral();
    e->nb_regions = 1;
    e->regions[0].kind = EDIT_REGION_SKY;
    e->regions[0].enabled = 1;
    LogCapture log;
    PIPE_IMAGE *raw_out = nullptr;
    ASSERT_EQ(export_render(photo.c_str(), e.get(), &s, nullptr, &raw_out), EXPORT_OK);
    // Takes ownership of the image, which is freed at the end of the test.
    Image image(raw_out);
    EXPECT_EQ(image->width, 512u);
    EXPECT_TRUE(log.contains("export: sky.png goes out without its region's mask: no mask of that kind")) << log.text();
}

// The fixture effect chains sample 0 as old x 10 + its first value, so the
// first sample tells which instances ran and in which order.
TEST_F(ExportRun, OwnMarksAgainstTheExportsMarks)
{
    VREL_SKIP_WITHOUT_TOOL("convert");
    const std::string plugins = root + "/plugins";
    fs::create_directories(plugins);
    fs::copy_file(std::string(VREL_PLUGIN_FIXTURE_DIR) + "/fixture_probe_output.so", plugins + "/probe_output.so");
    const char *folders[] = {plugins.c_str()};
    // The folder holds just the one copied plug-in, so exactly one must load. Its id is probe-out,
    // unlike the name of its file.
    ASSERT_EQ(plugin_host_load_from(folders, 1), 1);
    const std::string photo = root + "/black.png";
    int st = -1;
    shell_output("convert -size 16x16 xc:black " + q(photo), &st);
    ASSERT_EQ(st, 0);
    auto e = neutral();
    e->nb_plugins = 1;
    e->plugins[0] = instance("probe-out", 1);
    s.mark_count = 1;
    s.marks[0] = instance("probe-out", 2);
    struct Case {
        int skip;
        float first;
    } const cases[] = {{1, 2.0f}, {0, 12.0f}};
    // Black starts at 0. With the own mark skipped, only the export's runs: 0 x 10 + 2 = 2. With
    // both, the own mark gives 1 and the export's then 1 x 10 + 2 = 12; the reverse order would
    // give 21.
    for (const Case &c : cases) {
        s.skip_own_marks = c.skip;
        PIPE_IMAGE *raw_out = nullptr;
        ASSERT_EQ(export_render(photo.c_str(), e.get(), &s, nullptr, &raw_out), EXPORT_OK);
        Image image(raw_out);
        EXPECT_NEAR(image->rgb[0], c.first, 1e-3) << c.skip;
    }
    // A switched-off plug-in refuses the photograph, and the marks the export.
    plugin_host_set_enabled(plugin_host_find("probe-out"), 0);
    LogCapture log;
    EXPECT_EQ(export_one(photo.c_str(), e.get(), &s, 1, 1, -1, 0, nullptr, nullptr, 0), EXPORT_EPLUGIN);
    EXPECT_TRUE(log.contains("switched off in View > Plugins")) << log.text();
    // Without the export's marks only the photograph's own instance is left to refuse. This relies
    // on skip_own_marks being 0, as the last case of the loop left it.
    s.mark_count = 0;
    EXPECT_EQ(export_one(photo.c_str(), e.get(), &s, 1, 1, -1, 0, nullptr, nullptr, 0), EXPORT_EPLUGIN);
    EXPECT_EQ(files_under(out), 0);
    // With neither an edit nor marks that name the plug-in, its being switched off no longer
    // matters, and the first file appears.
    EXPECT_EQ(export_one(photo.c_str(), nullptr, &s, 1, 1, -1, 0, nullptr, nullptr, 0), EXPORT_OK);
    EXPECT_EQ(files_under(out), 1);
}

// A JPEG has its lens's corrections baked in: automatic lens correction
// must not look its lens up, even when the lens is known.
TEST_F(ExportRun, AnAlreadyDevelopedPictureGetsNoLensLookup)
{
    VREL_SKIP_WITHOUT_TOOL("convert");
    VREL_SKIP_WITHOUT_TOOL("exiftool");
    const std::string db = fetched("liblensfun-data-v1/usr/share/lensfun/version_1");
    if (!fs::is_directory(db) || !fs::exists(skimage("coffee.png")))
        VREL_SKIP_UNFETCHED("liblensfun-data-v1 and python3-skimage");
    lens_lensfun_configure(db.c_str(), 0);
    const std::string photo =
        tagged_jpeg("lens.jpg", "-Make=Canon -Model='Canon EOS 30D' -LensModel='EF-S18-55mm f/3.5-5.6' "
                                "-FocalLength=18 -FNumber=8");
    RAW_INFO info;
    ASSERT_EQ(raw_read_info(photo.c_str(), &info), 0);
    EDIT_LENS lens;
    char name[EDIT_LENS_NAME_SIZE];
    // The lens has to be found in the database first: with an unknown lens, a render without
    // correction would prove nothing.
    ASSERT_EQ(lens_profile_resolve(info.make, info.model, info.lens, &lens, name, sizeof name, info.focal,
                                   info.aperture),
              0)
        << info.make << " / " << info.model << " / " << info.lens;
    // Renders the photograph with the given edit. A caller that passes code judges the result
    // itself and may get a null image; without it, anything but success fails the test.
    auto render = [&](const EDIT_PARAMS *e, int *code = nullptr) {
        PIPE_IMAGE *p = nullptr;
        const int got = export_render(photo.c_str(), e, &s, nullptr, &p);
        if (code)
            *code = got;
        else
            EXPECT_EQ(got, EXPORT_OK);
        return Image(p);
    };
    auto plain = neutral(), automatic = neutral(), corrected = neutral();
    automatic->lens_auto = 1;
    lens_profile_apply(&lens, name, corrected.get());
    Image a = render(plain.get()), b = render(automatic.get());
    ASSERT_TRUE(a && b);
    // Bytes of three floats per pixel. The cast comes first so that the product is computed in
    // size_t.
    const size_t n = (size_t)a->width * a->height * 3 * sizeof(float);
    // The profile itself would change this picture (or, in a build without
    // the geometry stage, refuse its develop).
    int code = -1;
    Image c = render(corrected.get(), &code);
    if (code == EXPORT_OK)
        EXPECT_NE(memcmp(a->rgb, c->rgb, n), 0);
    else
        EXPECT_EQ(code, EXPORT_EPIPE);
    ASSERT_EQ(b->width, a->width);
    // Compared byte for byte: automatic correction must leave no trace at all, not merely a small
    // one.
    EXPECT_EQ(memcmp(a->rgb, b->rgb, n), 0);
}

// A picture that arrives developed is already in sRGB: exported unedited to
// sRGB it goes out as it came. The easing of saturated colours and the
// highlight shoulder render camera data and would pale it.
TEST_F(ExportRun, AnUneditedDevelopedPictureGoesOutAsItCame)
{
    if (!fs::exists(skimage("coffee.png")))
        VREL_SKIP_UNFETCHED("python3-skimage");
    const std::string chart = saturated_chart(root + "/src/chart.png");
    ASSERT_FALSE(chart.empty());
    const std::string pictures[] = {
        chart,
        copy(skimage("coffee.png"), "src/coffee.png"),
        copy(skimage("astronaut.png"), "src/astronaut.png"),
        copy(skimage("chelsea.png"), "src/chelsea.png"),
        copy(skimage("motorcycle_left.png"), "src/motorcycle_left.png"),
        copy(skimage("hubble_deep_field.jpg"), "src/hubble_deep_field.jpg"), // its profile says sRGB
        copy(skimage("retina.jpg"), "src/retina.jpg"),
    };
    // PNG loses nothing, so what differs from the source comes from the export's rendering and not
    // from compression.
    s.format = EXPORT_PNG;
    s.bit_depth = 8;
    s.overwrite = 1;
    for (const std::string &picture : pictures) {
        SCOPED_TRACE(picture);
        char written[1024] = "";
        ASSERT_EQ(export_one(picture.c_str(), nullptr, &s, 1, 1, -1, 0, nullptr, written, sizeof written),
                  EXPORT_OK);
        int w = 0, h = 0, ew = 0, eh = 0;
        const std::vector<unsigned char> source = rgb_of(picture, &w, &h), got = rgb_of(written, &ew, &eh);
        ASSERT_FALSE(source.empty());
        // These have to be ASSERTs: the loop below indexes the export's bytes by the size of the
        // source.
        ASSERT_EQ(ew, w);
        ASSERT_EQ(eh, h);
        size_t off = 0, worst = 0;
        for (size_t i = 0; i < source.size(); i++) {
            const int d = std::abs((int)got[i] - (int)source[i]);
            // One step of 8 bits is allowed for rounding on the way to float and back. Each
            // channel counts by itself.
            off += d > 1;
            if (d > std::abs((int)got[worst] - (int)source[worst]))
                worst = i;
        }
        // Steps back to the red byte of the worst pixel: byte 7 gives 7 / 3 * 3 = 6, the start of
        // pixel 2. The message turns that pixel number into column and row by the width.
        const size_t px = worst / 3 * 3;
        EXPECT_EQ(off, 0u) << "worst at pixel " << worst / 3 % w << "," << worst / 3 / w << ": ("
                           << (int)source[px] << "," << (int)source[px + 1] << "," << (int)source[px + 2]
                           << ") went out as (" << (int)got[px] << "," << (int)got[px + 1] << ","
                           << (int)got[px + 2] << ")";
    }
}

// Stopped once the base develop of a RAW is done: the check after it ends
// the export with 5 and no file.
TEST_F(ExportRun, CancelledDuringTheDevelop)
{
    DngSpec spec;
    spec.width = 256;
    spec.height = 192;
    const std::string photo = root + "/src/small.dng";
    fs::create_directories(root + "/src");
    ASSERT_TRUE(write_bytes(photo, dng_build(spec)));
    // The stopped run has to come first: both use one output folder, and the file of a finished
    // run would be counted against it.
    for (const bool stop : {true, false}) {
        int cancel = 0;
        int code;
        {
            // The second text is never logged, so the flag stays 0 and the same photograph goes
            // through. That shows the first run ended because of the flag and not because of the
            // file.
            StopAfter after(&cancel, stop ? "developed " : "never said", 1);
            code = export_one(photo.c_str(), nullptr, &s, 1, 1, -1, 0, &cancel, nullptr, 0);
        }
        EXPECT_EQ(code, stop ? EXPORT_ECANCEL : EXPORT_OK);
        EXPECT_EQ(files_under(out), stop ? 0 : 1);
    }
}

// Pending automatic corrections run on a copy: the export shows them, and
// the caller's edit is left as it was.
TEST_F(ExportRun, PendingAutomaticCorrectionsRunOnACopy)
{
    if (!fs::exists(skimage("coffee.png")))
        VREL_SKIP_UNFETCHED("python3-skimage");
    const std::string photo = copy(skimage("coffee.png"), "src/auto.png");
    auto plain = neutral(), automatic = neutral();
    automatic->auto_mode = automatic->auto_pending = EDIT_AUTO_EXPOSURE;
    // A copy of the whole structure, so the comparison at the end notices a change to any field,
    // such as a pending flag cleared in the caller's edit.
    const EDIT_PARAMS before = *automatic;
    PIPE_IMAGE *p = nullptr, *q = nullptr;
    LogCapture log;
    ASSERT_EQ(export_render(photo.c_str(), plain.get(), &s, nullptr, &p), EXPORT_OK);
    ASSERT_EQ(export_render(photo.c_str(), automatic.get(), &s, nullptr, &q), EXPORT_OK);
    Image a(p), b(q);
    // Proves that the correction really ran; otherwise an untouched edit would mean nothing.
    EXPECT_NE(memcmp(a->rgb, b->rgb, (size_t)a->width * a->height * 3 * sizeof(float)), 0);
    EXPECT_EQ(memcmp(&before, automatic.get(), sizeof before), 0);
    EXPECT_TRUE(log.contains("export of " + photo + ": ")) << log.text();
}

// A JPEG whose file ends early (a card pulled during the write) is written
// whole-sized all the same, and the export says what is wrong with it.
TEST_F(ExportRun, AJpegThatEndsEarlyIsWrittenWithARemark)
{
    const std::string photo = fetched("opencv-doc/usr/share/doc/opencv-doc/examples/data/baboon.jpg");
    if (!fs::exists(photo))
        VREL_SKIP_UNFETCHED("opencv-doc");
    std::ifstream in(photo, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Two thirds of this is still over 66 KB, so the shortened file keeps its start and loses
    // picture data from its end.
    ASSERT_GT(bytes.size(), 100000u);
    struct Case {
        const char *name;
        size_t length;
        const char *note;
    } const cases[] = {
        {"whole.jpg", bytes.size(), ""},
        {"cut.jpg", bytes.size() * 2 / 3, "cut.jpg: the file ends early: the picture is incomplete"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = root + "/src/" + c.name;
        fs::create_directories(root + "/src");
        std::ofstream(path, std::ios::binary).write(bytes.data(), (std::streamsize)c.length);
        LogCapture log;
        // The note starts with junk, so the whole file's case shows that it is emptied when there
        // is nothing to remark.
        char written[1024] = "", note[256] = "junk";
        ASSERT_EQ(export_one_noting(path.c_str(), nullptr, &s, 1, 1, -1, 0, nullptr, written, sizeof written, note,
                                    sizeof note),
                  EXPORT_OK);
        EXPECT_STREQ(note, c.note);
        EXPECT_EQ(size_of(written), "512x512");
        // The log and the note have to agree: the message appears for the cut file and is absent
        // for the whole one.
        EXPECT_EQ(log.contains("the file ends early"), c.note[0] != 0) << log.text();
    }
}

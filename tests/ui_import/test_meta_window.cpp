// The File metadata window in the built shell: the page made from a file's
// tags (against exiftool), table cells escaped, every byte of a file turned
// into valid UTF-8, "Copy all" through the real clipboard, and the window
// opened from the View menu and closed each way.
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "close_ways.h"
#include "import_env.h"
#include "orv_gui_text.h"
#include "shell_out.h"
#include "test_needs.h"
#include "ui/ui_browser.h"
#include "ui/ui_help.h"
#include "ui/ui_meta.h"
#include "ui/ui_meta_private.h"
#include "ui/ui_shell.h"

namespace fs = std::filesystem;
using namespace import_test;

namespace {

const std::string FETCHED = VREL_TEST_FETCH_DIR;
const std::string CR2 = FETCHED + "/rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";
const std::string ASTRONAUT =
    FETCHED + "/python3-skimage/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

// Valid UTF-8 as iconv, not this program, judges it.
bool iconv_accepts(const std::string &text)
{
    const std::string file = world.home + "/utf8-check";
    FILE *f = fopen(file.c_str(), "wb");
    if (!f)
        return false;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    return system(("iconv -f UTF-8 -t UTF-8 '" + file + "' >/dev/null 2>&1").c_str()) == 0;
}

// The value exiftool gives a tag, as a number where it is one.
std::string exiftool(const std::string &path, const std::string &tag)
{
    return shell_line("exiftool -s -s -s -n " + tag + " '" + path + "' 2>/dev/null");
}

// The cell of a tag's row on a page, else "".
std::string cell(const std::string &page, const std::string &tag)
{
    const std::string head = "| " + tag + " | ";
    size_t at = page.find(head);
    if (at == std::string::npos)
        return "";
    at += head.size();
    return page.substr(at, page.find(" |\n", at) - at);
}

std::string page_of(const std::string &path, size_t size = UI_META_PAGE_SIZE)
{
    std::vector<char> page(size);
    const size_t n = ui_meta_page(path.empty() ? nullptr : path.c_str(), page.data(), size);
    EXPECT_EQ(n, strlen(page.data()));
    return page.data();
}

class MetaWindow : public ::testing::Test {
protected:
    void SetUp() override { IMPORT_NEEDS_WORLD(); }
    void TearDown() override
    {
        if (world.app)
            ui_meta_close(world.app);
    }
    std::string shown() const
    {
        const char *text = ui_meta_shown_text(world.app);
        return text ? text : "";
    }
    // A stamped copy of the astronaut, made small, as `name`.
    std::string stamped(const std::string &name, const std::string &tags)
    {
        const std::string path = scratch("stamped") + "/" + name;
        if (system(("convert '" + ASTRONAUT + "' -resize 32x32 '" + path + "' 2>/dev/null").c_str()) != 0 ||
            system(("exiftool -q -q -overwrite_original " + tags + " '" + path + "' >/dev/null 2>&1").c_str()) != 0)
            return "";
        return path;
    }
};

} // namespace

TEST(MetaPage, TextsFromAFileBecomeValidUtf8)
{
    struct Case {
        const char *in;
        size_t room;
        const char *want;
    } cases[] = {
        {"plain", 64, "plain"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7", 64, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7"},
        {"Jos\xE9", 64, "Jos\xEF\xBF\xBD"},                        // Latin-1
        {"cut \xE2\x82", 64, "cut \xEF\xBF\xBD\xEF\xBF\xBD"},        // cut inside a character
        {"\xC0\xAF", 64, "\xEF\xBF\xBD\xEF\xBF\xBD"},               // overlong slash
        {"\xED\xA0\x80", 64, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // a surrogate
        {"\xF4\x90\x80\x80", 64, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // past U+10FFFF
        {"ab\xC3\xA9", 4, "ab"},                                    // no room for the whole character
        {"\xE9", 3, ""},                                            // no room for the replacement
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        char out[64];
        EXPECT_EQ(ui_meta_utf8(c.in, out, c.room), strlen(c.want));
        EXPECT_STREQ(out, c.want);
    }
}

TEST(MetaPage, NoPhotographAndAnUnreadableFile)
{
    EXPECT_EQ(page_of(""), "# No photograph\n\nOpen a photograph, or put the grid's cursor on one, and ask again.\n");
    EXPECT_EQ(page_of("/nonexistent/a_b|c.jpg"), "# `a_b/c.jpg`\n\nThe file could not be read.\n");
}

TEST_F(MetaWindow, APngWithoutMetadataShowsTheFileGroupOnly)
{
    if (!fs::exists(ASTRONAUT))
        VREL_SKIP_UNFETCHED("python3-skimage");
    EXPECT_EQ(shell_output("exiftool -q -q -EXIF:all -XMP:all '" + ASTRONAUT + "'"), "") << "exiftool sees no EXIF nor XMP";
    const std::string page = page_of(ASTRONAUT);
    EXPECT_EQ(page.rfind("# astronaut.png\n\n## File\n\n| Tag | Value |\n|---|---|\n", 0), 0u) << page;
    EXPECT_EQ(page.find("\n## ", 20), std::string::npos) << page;
    EXPECT_NE(page.find("\nThis file carries no EXIF and no XMP.\n"), std::string::npos) << page;
}

TEST_F(MetaWindow, TheCr2AgreesWithExiftool)
{
    if (!fs::exists(CR2))
        VREL_SKIP_UNFETCHED("rawtran-doc");
    const std::string page = page_of(CR2);
    EXPECT_EQ(page.find("carries no EXIF"), std::string::npos);
    EXPECT_EQ(cell(page, "Make"), exiftool(CR2, "-IFD0:Make"));
    EXPECT_EQ(cell(page, "DateTimeOriginal"), exiftool(CR2, "-ExifIFD:DateTimeOriginal"));
    EXPECT_EQ(cell(page, "ISO"), exiftool(CR2, "-ExifIFD:ISO")) << page;
    // "1/400 s" and "f/22" on the page, numbers from exiftool.
    const std::string time = cell(page, "ExposureTime"), stop = cell(page, "FNumber");
    double n = 0, d = 1;
    ASSERT_EQ(sscanf(time.c_str(), "%lf/%lf s", &n, &d), 2) << time;
    EXPECT_NEAR(n / d, atof(exiftool(CR2, "-ExifIFD:ExposureTime").c_str()), 1e-9) << time;
    ASSERT_EQ(stop.rfind("f/", 0), 0u) << stop;
    EXPECT_NEAR(atof(stop.c_str() + 2), atof(exiftool(CR2, "-ExifIFD:FNumber").c_str()), 1e-6) << stop;
    EXPECT_TRUE(iconv_accepts(page));
}

TEST_F(MetaWindow, StampedTagsAreEscapedAndEveryByteKeepsThePageValid)
{
    if (!fs::exists(ASTRONAUT))
        VREL_SKIP_UNFETCHED("python3-skimage");
    VREL_SKIP_WITHOUT_TOOL("exiftool");
    std::string long_text;
    while (long_text.size() < 400)
        long_text += "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC ";
    const std::string path = stamped("sea_side.jpg", "-XMP-dc:Title='left|right' -charset exif=Latin "
                                                     "-EXIF:Artist='Jos\xC3\xA9' -EXIF:ImageDescription='" +
                                                         long_text + "'");
    ASSERT_FALSE(path.empty()) << "convert or exiftool failed";
    const std::string page = page_of(path);
    EXPECT_EQ(page.rfind("# `sea_side.jpg`\n", 0), 0u) << page;
    EXPECT_NE(page.find("| left/right |"), std::string::npos) << page;
    EXPECT_NE(page.find("| Artist | Jos\xC3\xA9 |"), std::string::npos) << "Latin-1 read as such: " << page;
    EXPECT_TRUE(iconv_accepts(page));
    // However full the page, it is cut between characters.
    const size_t whole = page.size();
    for (size_t size = whole - 80; size < whole + 2; size++) {
        const std::string cut = page_of(path, size);
        ASSERT_TRUE(iconv_accepts(cut)) << "a page of " << size << " bytes";
        ASSERT_EQ(page.compare(0, cut.size(), cut), 0);
    }
}

// A value longer than a row holds is cut between characters: the longest
// whole start of it, never a replacement character where a character was cut.
TEST_F(MetaWindow, ALongValueIsCutBetweenCharacters)
{
    if (!fs::exists(ASTRONAUT))
        VREL_SKIP_UNFETCHED("python3-skimage");
    VREL_SKIP_WITHOUT_TOOL("exiftool");
    // A row keeps 255 bytes of a value: the shown part is its longest whole start.
    std::string accents, faces, mixed = "a";
    for (int i = 0; i < 100; i++) {
        accents += "\xC3\xA9\xC3\xA9";
        faces += "\xF0\x9F\x98\x80";
        mixed += "\xC3\xA9\xF0\x9F\x98\x80";
    }
    const struct {
        const char *name;
        std::string value, shown;
    } cases[] = {
        {"two-byte", accents, accents.substr(0, 254)},     // 255 bytes would end inside the 128th
        {"four-byte", faces, faces.substr(0, 252)},        // inside the 64th
        {"after ASCII", "ab" + faces, "ab" + faces.substr(0, 252)},
        {"mixed", mixed, mixed.substr(0, 255)},            // ends on a whole two-byte one
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = stamped("long-" + std::to_string(n++) + ".jpg",
                                         "-EXIF:ImageDescription='" + c.value + "'");
        ASSERT_FALSE(path.empty()) << "convert or exiftool failed";
        const std::string page = page_of(path);
        EXPECT_EQ(cell(page, "ImageDescription"), c.shown);
        EXPECT_EQ(page.find("\xEF\xBF\xBD"), std::string::npos);
        EXPECT_TRUE(iconv_accepts(page));
    }
}

// A TIFF as ImageMagick writes it, its directory after its pixels, shows
// its tags, not the File group alone.
TEST_F(MetaWindow, ATiffWithItsDirectoryAfterItsPixelsShowsItsTags)
{
    if (!fs::exists(ASTRONAUT))
        VREL_SKIP_UNFETCHED("python3-skimage");
    VREL_SKIP_WITHOUT_TOOL("convert");
    const std::string path = scratch("late") + "/late.tif";
    ASSERT_EQ(system(("convert '" + ASTRONAUT + "' -resize 400x400 -orient RightTop -type TrueColor -depth 8 "
                      "-compress none '" + path + "' 2>/dev/null").c_str()),
              0);
    ASSERT_GT(fs::file_size(path), 400000u);
    ASSERT_EQ(exiftool(path, "-IFD0:Orientation"), "6");
    const std::string page = page_of(path);
    EXPECT_EQ(page.find("carries no EXIF"), std::string::npos) << page;
    EXPECT_EQ(cell(page, "Orientation"), "quarter turn clockwise to right it (6)") << page;
    EXPECT_EQ(cell(page, "ImageWidth"), "400") << page;
    ui_meta_open_path(world.app, path.c_str());
    pump();
    EXPECT_EQ(shown(), page);
    shot("metadata-tiff");
}

TEST_F(MetaWindow, OpensFromTheMenuClosesEachWayAndCopiesValidText)
{
    APP_STATE *app = world.app;
    // Browsing: the page of the photograph under the grid's cursor, if any.
    on_menu_entry(-1, 0, 21, app);
    ASSERT_TRUE(ui_meta_is_open(app));
    const char *cursor = ui_browser_selected_path();
    EXPECT_EQ(shown(), page_of(cursor ? cursor : ""));
    const ORV_GUI_WINDOW *win = orv_gui_get_window(app->gui, ui_meta_window());
    EXPECT_STREQ(win->title, "File metadata");
    ui_meta_close(app);
    close_each_way(
        ui_meta_window(), "Close", [&] { on_menu_entry(-1, 0, 21, app); }, [&] { return ui_meta_is_open(app) != 0; });

    if (!fs::exists(CR2))
        VREL_SKIP_UNFETCHED("rawtran-doc");
    ui_meta_open_path(app, CR2.c_str());
    pump();
    EXPECT_TRUE(focus_in(ui_meta_window())) << "the keys go to the window";
    EXPECT_EQ(shown(), page_of(CR2));
    shot("metadata");
    if (system("command -v xclip >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xclip is not installed";
    click(orv_gui_window_find_button(app->gui, ui_meta_window(), "Copy all"));
    std::string copied;
    pump_until([&] {
        copied = shell_output("timeout 5 xclip -o -selection clipboard 2>/dev/null");
        return !copied.empty();
    }, 10);
    EXPECT_NE(copied.find("IMG_5952.CR2"), std::string::npos) << copied.substr(0, 200);
    EXPECT_EQ(copied.find("| Tag |"), std::string::npos) << "plain text, not Markdown";
    EXPECT_TRUE(iconv_accepts(copied));
}

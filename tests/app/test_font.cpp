#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_ttf.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/vrel_font.h"
#include "log_capture.h"

namespace {

const char *SYSTEM_DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

void touch(const std::string &path, time_t mtime)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fputs("not really a font", f);
    fclose(f);
    struct timespec ts[2] = {{mtime, 0}, {mtime, 0}};
    utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

// A working folder with data/fonts, user folders under a temporary home.
class Font : public ::testing::Test {
protected:
    std::string root, cwd;
    void SetUp() override
    {
        char tmpl[] = "/tmp/vrel_font_XXXXXX";
        root = mkdtemp(tmpl);
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "/share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        char buf[4096];
        cwd = getcwd(buf, sizeof buf) ? buf : "/";
        ASSERT_EQ(chdir(root.c_str()), 0);
        ASSERT_TRUE(al_install_system(ALLEGRO_VERSION_INT, nullptr));
        al_set_app_name("vantrel");
        ASSERT_TRUE(al_init_font_addon());
        ASSERT_TRUE(al_init_ttf_addon());
    }
    void TearDown() override
    {
        if (chdir(cwd.c_str()) != 0)
            perror("chdir");
        std::system(("rm -rf '" + root + "'").c_str());
    }
};

const VREL_FONT_FILE *find(const VREL_FONT_FILE *list, int count, const std::string &name)
{
    for (int i = 0; i < count; i++)
        if (name == list[i].name)
            return &list[i];
    return nullptr;
}

} // namespace

TEST_F(Font, ListTakesTheFirstFolderAndOldestFileForEachName)
{
    std::system("mkdir -p data/fonts/sub share/vantrel/fonts");
    touch("data/fonts/DejaVuSans.ttf", 2000);
    touch("data/fonts/sub/Zed.ttf", 2000);
    touch("share/vantrel/fonts/Foo.TTF", 1000);
    touch("share/vantrel/fonts/Foo.otf", 3000);
    touch("share/vantrel/fonts/readme.txt", 500);
    touch("share/vantrel/fonts/alpha.ttc", 500);
    // A link loop in a font folder must not hang the walk.
    ASSERT_EQ(symlink((root + "/share/vantrel/fonts").c_str(), (root + "/share/vantrel/fonts/loop").c_str()), 0);
    std::string long_name(120, 'L');
    touch("share/vantrel/fonts/" + long_name + ".ttf", 500);

    int count = -1;
    VREL_FONT_FILE *list = vrel_font_list(&count);
    ASSERT_NE(list, nullptr);
    ASSERT_GT(count, 0);

    const VREL_FONT_FILE *dejavu = find(list, count, "DejaVuSans");
    ASSERT_NE(dejavu, nullptr);
    EXPECT_STREQ(dejavu->path, "data/fonts/DejaVuSans.ttf");
    const VREL_FONT_FILE *foo = find(list, count, "Foo");
    ASSERT_NE(foo, nullptr);
    EXPECT_EQ(std::string(foo->path), root + "/share/vantrel/fonts/Foo.TTF");
    EXPECT_NE(find(list, count, "Zed"), nullptr);
    EXPECT_NE(find(list, count, "alpha"), nullptr);
    EXPECT_EQ(find(list, count, "readme"), nullptr);
    EXPECT_NE(find(list, count, std::string(95, 'L')), nullptr);

    int names = 0;
    for (int i = 0; i < count; i++) {
        names += std::string(list[i].name) == "Foo";
        if (i > 0) {
            EXPECT_LE(strcasecmp(list[i - 1].name, list[i].name), 0) << list[i - 1].name << " / " << list[i].name;
        }
    }
    EXPECT_EQ(names, 1);
    vrel_font_list_free(&list);
    EXPECT_EQ(list, nullptr);
    vrel_font_list_free(&list);
    vrel_font_list_free(nullptr);
    EXPECT_EQ(vrel_font_list(nullptr), nullptr);
}

TEST_F(Font, MissingUserFontsFolderIsReportedAndNotMade)
{
    LogCapture cap(3);
    int count = 0;
    VREL_FONT_FILE *list = vrel_font_list(&count);
    EXPECT_TRUE(cap.contains("cannot open directory: " + root + "/share/vantrel/fonts")) << cap.text();
    struct stat st;
    EXPECT_NE(stat((root + "/share/vantrel/fonts").c_str(), &st), 0);
    vrel_font_list_free(&list);
}

TEST_F(Font, InterfaceFontFallsBackPastABrokenResource)
{
    EXPECT_EQ(vrel_font_at(0), nullptr);
    EXPECT_EQ(vrel_font_at(-3), nullptr);
    if (access(SYSTEM_DEJAVU, R_OK) != 0)
        GTEST_SKIP() << "no system DejaVu font";
    // The machine's shared fonts, chosen here on purpose.
    struct Restore {
        std::string kept;
        ~Restore() { setenv("XDG_DATA_DIRS", kept.c_str(), 1); }
    } restore{getenv("XDG_DATA_DIRS") ? getenv("XDG_DATA_DIRS") : ""};
    setenv("XDG_DATA_DIRS", "/usr/share", 1);
    std::system("mkdir -p data/fonts");
    touch("data/fonts/DejaVuSans.ttf", 1000); // not a font: loading it fails
    LogCapture cap(4);
    ALLEGRO_FONT *f = vrel_font_at(14);
    ASSERT_NE(f, nullptr);
    EXPECT_GT(al_get_font_line_height(f), 10); // a scaled TTF, not the 8-pixel built-in font
    EXPECT_FALSE(cap.contains("no TTF font found"));
    al_destroy_font(f);
}

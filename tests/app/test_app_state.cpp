#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string.h>
#include <string>

#include "app/app_state.h"
#include "log_capture.h"
#include "meta/xmp_sidecar.h"
#include "settings_env.h"
#include "test_needs.h"

using namespace settings_test;
namespace fs = std::filesystem;

namespace {

double fake_now;

double fake_clock(void)
{
    return fake_now;
}

class AppState : public SettingsEnv {
protected:
    APP_STATE *app = nullptr;
    void SetUp() override
    {
        SettingsEnv::SetUp();
        APP_OPTIONS o;
        app_cli_defaults(&o);
        app = app_state_new(&o);
        ASSERT_NE(app, nullptr);
        app->clock = fake_clock;
        fake_now = 0;
    }
    void TearDown() override
    {
        app_state_free(&app);
        SettingsEnv::TearDown();
    }
    // The change is saved when the file appears with its content.
    bool saved() { return exists(path); }
};

} // namespace

TEST_F(AppState, NewRecord)
{
    EXPECT_EQ(app->ui_size, 1);
    EXPECT_FLOAT_EQ(app->ui_scale, 1.0f);
    EXPECT_EQ(app->font_px, 14);
    EXPECT_GE(app->threads, 1);
    EXPECT_GE(app->io_threads, 1);
    EXPECT_LE(app->io_threads, 4);
    EXPECT_EQ(app->running, 1);
    EXPECT_EQ(app->relayout, 1);
    EXPECT_EQ(app->view, 0);
    EXPECT_EQ(app->settings.grid_size, 35);
    EXPECT_EQ(app->catalog, nullptr);
    EXPECT_STREQ(app->status, "");
    EXPECT_EQ(app->options.verbosity, 5);

    APP_OPTIONS o;
    app_cli_defaults(&o);
    o.threads = 6;
    APP_STATE *other = app_state_new(&o);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->threads, 6);
    app_state_free(&other);
    EXPECT_EQ(other, nullptr);
    app_state_free(&other);
    app_state_free(nullptr);

    LogCapture log;
    EXPECT_EQ(app_state_new(nullptr), nullptr);
    EXPECT_TRUE(log.contains("if( !(options) ) assert at line"));
}

TEST_F(AppState, FlushWaitsHalfASecondAfterTheLastChange)
{
    EXPECT_EQ(app_state_settings_flush(app, 1), 0) << "nothing pending";
    EXPECT_FALSE(saved());

    fake_now = 0;
    app_state_settings_changed(app);
    EXPECT_GT(app->settings_dirty_at, 0);
    fake_now = 0.3;
    EXPECT_EQ(app_state_settings_flush(app, 0), 0);
    app_state_settings_changed(app);
    int saves = 0;
    double saved_at = -1;
    for (int step = 0; step <= 20; step++) {
        fake_now = 0.3 + step * 0.05;
        if (app_state_settings_flush(app, 0)) {
            saves++;
            if (saved_at < 0)
                saved_at = fake_now;
        }
    }
    EXPECT_EQ(saves, 1);
    EXPECT_NEAR(saved_at, 0.8, 1e-9);
    EXPECT_TRUE(saved());
    EXPECT_EQ(app->settings_dirty_at, 0);
    EXPECT_EQ(app_state_settings_flush(app, 1), 0);
}

TEST_F(AppState, FailedSaveStaysPending)
{
    ASSERT_EQ(system(("rm -rf '" + dir + "' && mkdir -p '" + path + "'").c_str()), 0);
    fake_now = 5;
    app_state_settings_changed(app);
    fake_now = 6;
    LogCapture log;
    EXPECT_EQ(app_state_settings_flush(app, 0), 0);
    EXPECT_EQ(app->settings_dirty_at, 5);
    EXPECT_TRUE(log.contains("cannot write " + path)) << log.text();
    ASSERT_EQ(rmdir(path.c_str()), 0);
    EXPECT_EQ(app_state_settings_flush(app, 0), 1);
    EXPECT_TRUE(saved());
    EXPECT_EQ(app_state_settings_flush(app, 0), 0);
}

TEST_F(AppState, StatusLine)
{
    app_state_set_status(app, std::string(300, 's').c_str());
    EXPECT_EQ(std::string(app->status), std::string(255, 's'));
    // A long status loses its last character whole: 255 bytes end inside the 128th "é".
    std::string accents;
    for (int i = 0; i < 150; i++)
        accents += "\xc3\xa9";
    app_state_set_status(app, accents.c_str());
    EXPECT_EQ(std::string(app->status), accents.substr(0, 254));
    app_state_set_status(app, "ready");
    EXPECT_STREQ(app->status, "ready");
    app_state_set_status(app, nullptr);
    EXPECT_STREQ(app->status, "");
    app_state_set_status(nullptr, "x");
}

TEST(AppStateScale, FactorsScalesAndFonts)
{
    struct {
        int choice;
        float dpi, want;
    } scales[] = {
        {1, 0, 1.0f},  {1, -5, 1.0f},  {1, 72, 1.0f}, {1, 96, 1.0f},   {1, 144, 1.5f},
        {1, 400, 3.0f}, {0, 96, 0.85f}, {3, 96, 1.45f}, {7, 96, 1.45f}, {-1, 96, 0.85f},
        {2, 192, 2.4f},
    };
    for (auto &c : scales)
        EXPECT_FLOAT_EQ(ui_scale_from_dpi(c.choice, c.dpi), c.want) << c.choice << " " << c.dpi;
    EXPECT_FLOAT_EQ(ui_size_factor(2), 1.2f);

    // A dense screen's scale is limited to what lets the least window fit its
    // work area, never below the size choice's own scale.
    struct {
        const char *what;
        float scale, floor;
        int area_w, area_h;
        float want;
    } fits[] = {
        {"288 dpi on 1280x800", 3.0f, 1.0f, 1280, 800, 800.0f / UI_LEAST_H},
        {"192 dpi on 2560x1600", 2.0f, 1.0f, 2560, 1600, 2.0f},
        {"96 dpi on 1024x768", 1.0f, 1.0f, 1024, 768, 1.0f},
        {"large on a small screen", 1.2f, 1.2f, 800, 480, 1.2f},
        {"288 dpi on a narrow one", 3.0f, 1.0f, 1880, 3000, 2.0f},
        {"288 dpi, too small for the plain size", 3.0f, 1.0f, 640, 480, 1.0f},
        {"no work area known", 3.0f, 1.0f, 0, 0, 3.0f},
    };
    for (auto &f : fits) {
        SCOPED_TRACE(f.what);
        EXPECT_FLOAT_EQ(ui_scale_fit(f.scale, f.floor, f.area_w, f.area_h), f.want);
        EXPECT_LE(ui_scale_fit(f.scale, f.floor, f.area_w, f.area_h), f.scale);
    }

    struct {
        float scale;
        int px;
    } fonts[] = {{0.5f, 8}, {1.0f, 14}, {1.45f, 20}, {0.0f, 8}, {-3.0f, 8}, {3.0f, 42}, {1e30f, 1000000}};
    for (auto &f : fonts)
        EXPECT_EQ(ui_scale_font_px(f.scale), f.px) << f.scale;

    EXPECT_EQ(app_state_resolve_threads(0, 8), 7);
    EXPECT_EQ(app_state_resolve_threads(0, 1), 1);
    EXPECT_EQ(app_state_resolve_threads(5000, 8), 4096);
    EXPECT_EQ(app_state_resolve_threads(3, 8), 3);
    EXPECT_EQ(app_state_resolve_io_threads(0, 1), 1);
    EXPECT_EQ(app_state_resolve_io_threads(0, 6), 3);
    EXPECT_EQ(app_state_resolve_io_threads(0, 32), 4);
    EXPECT_EQ(app_state_resolve_io_threads(100, 2), 64);
    EXPECT_EQ(app_state_resolve_io_threads(9, 2), 9);
}

// The rating and label of the catalog reach the XMP sidecar other programs read.
TEST_F(AppState, XmpOfARealPhotographFromTheCatalog)
{
    fs::path cr2 = fs::path(VREL_TEST_FETCH_DIR) / "rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";
    if (!fs::exists(cr2))
        VREL_SKIP_UNFETCHED("rawtran-doc");
    if (!xmp_sidecar_available())
        GTEST_SKIP() << "no XMP support in this build";
    fs::path photos = fs::path(root) / "photos";
    fs::create_directories(photos);
    fs::path photo = photos / "IMG_5952.CR2";
    fs::copy_file(cr2, photo);
    std::string before = read_file(photo.string());

    EXPECT_EQ(app_state_write_xmp(nullptr, photo.c_str(), nullptr), 1);
    EXPECT_EQ(app_state_write_xmp(app, nullptr, nullptr), 1);
    app->settings.write_xmp = 0;
    app_state_mirror_xmp(app, photo.c_str(), nullptr);
    EXPECT_FALSE(exists(photo.string() + ".xmp"));

    int code = -1;
    app->catalog = catalog_open((root + "/catalog.db").c_str(), &code);
    ASSERT_NE(app->catalog, nullptr);
    int64_t folder = 0;
    ASSERT_EQ(catalog_folder_id(app->catalog, photos.c_str(), &folder), 0);
    CATALOG_ENTRY e{};
    e.folder_id = folder;
    snprintf(e.name, sizeof e.name, "IMG_5952.CR2");
    e.size = (int64_t)before.size();
    ASSERT_EQ(catalog_put(app->catalog, &e), 0);
    ASSERT_EQ(catalog_set_rating(app->catalog, e.id, 4), 0);
    ASSERT_EQ(catalog_set_label(app->catalog, e.id, 2), 0);

    app->settings.write_xmp = 1;
    app_state_mirror_xmp(app, photo.c_str(), nullptr);
    ASSERT_TRUE(exists(photo.string() + ".xmp"));
    VREL_SKIP_WITHOUT_TOOL("exiftool");
    int status = -1;
    std::string out = run("exiftool -s3 -XMP:Rating -XMP:Label '" + photo.string() + ".xmp'", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(out, "4\nYellow");
    EXPECT_EQ(read_file(photo.string()), before) << "the photograph itself is never written";

    // A photograph the catalog does not know gets no marks.
    fs::path other = photos / "other.CR2";
    fs::copy_file(cr2, other);
    EXPECT_EQ(app_state_write_xmp(app, other.c_str(), nullptr), 0);
    out = run("exiftool -s3 -XMP:Rating -XMP:Label '" + other.string() + ".xmp'");
    EXPECT_EQ(out, "");
}

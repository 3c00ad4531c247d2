// The probes on the real shell: the photograph column's bands have pixels
// under them, and a press reaches the shell first, as the main loop's would.
#include <gtest/gtest.h>

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/vrel_font.h"
#include "orv_clipboard.h"
#include "orv_gui.h"
#include "selftest/selftest.h"
#include "ui/ui_palette.h"
#include "ui/ui_shell.h"
#include "ui/ui_start.h"
#include "test_needs.h"

namespace {

APP_STATE *app = nullptr;
std::string root;

// Built once: the shell is one record for the whole process.
class SelftestShell : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char tmpl[] = "/tmp/vrel_selftest_shell_XXXXXX";
        root = mkdtemp(tmpl);
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
        setenv("XDG_DATA_DIRS", "/usr/share", 1); // the system's DejaVu for the interface font
        if (!getenv("DISPLAY") || !al_install_system(ALLEGRO_VERSION_INT, nullptr) || !al_init_font_addon() ||
            !al_init_ttf_addon() || !al_init_primitives_addon())
            return;
        al_set_app_name("vantrel");
        al_set_new_bitmap_flags(0); // a test before may have left memory bitmaps asked for
        al_set_new_display_flags(ALLEGRO_WINDOWED | ALLEGRO_OPENGL);
        ALLEGRO_DISPLAY *display = al_create_display(1024, 700);
        if (!display)
            return;
        APP_OPTIONS options;
        app_cli_defaults(&options);
        app = app_state_new(&options);
        app->display = display;
        app->font = vrel_font_at(14);
        app->gui = orv_gui_new_ctx(app->font);
        if (apply_ui_scale(app, 1) != 0 || (theme_apply(app->gui, theme_get(9)), ui_shell_build(app)) != 0)
            app = nullptr;
    }
    // The shell's drawing asked the X clipboard, whose thread must end
    // before the process does.
    static void TearDownTestSuite()
    {
        orv_clipboard_destroy();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    void SetUp() override
    {
        if (!app)
            VREL_SKIP_NO_DISPLAY("no display to build the shell on");
        al_set_target_backbuffer(app->display);
    }
};

TEST_F(SelftestShell, BandsCoverTheColumnAndAPressGoesToTheShellFirst)
{
    double bands[10];
    preview_profile(app, bands);
    for (int i = 0; i < 10; i++)
        EXPECT_GE(bands[i], 0) << "band " << i;
    uint64_t before = preview_fingerprint(app);
    EXPECT_NE(before, 0u);
    EXPECT_EQ(preview_fingerprint(app), before);

    // The fold buttons sit on the dividers, where the shell claims a press
    // before the toolkit sees it.
    int fold = ui_shell_state()->folds[0];
    ASSERT_EQ(app->settings.fold_folders, 0);
    EXPECT_EQ(press_widget(app, fold, 0.5f), 1);
    EXPECT_EQ(app->settings.fold_folders, 1);
    if (app->relayout)
        ui_shell_relayout(app);
    EXPECT_NE(preview_fingerprint(app), before); // the photograph column moved
}

} // namespace

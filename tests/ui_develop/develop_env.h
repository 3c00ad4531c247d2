// The develop view's test environment: private HOME and XDG folders, a
// thumbnail cache of the test's own, and, for the tests that draw or run the
// loupe's jobs, the Allegro queue, an optional display (under xvfb-run), the
// GUI context with its "Photograph" window and the view set up in it. Each
// fixture tells its differences through the hooks below.
#pragma once

#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/vrel_jobs.h"
#include "app/vrel_jobs_private.h"
#include "cache/thumb_cache.h"
#include "lens/lens_lensfun.h"
#include "orv_gui.h"
#include "orv_gui_text.h"
#include "plugin/plugin_host.h"
#include "test_needs.h"
#include "ui/ui_develop.h"
#include "ui/ui_develop_private.h"

namespace fs = std::filesystem;

const fs::path fetched(VREL_TEST_FETCH_DIR);
const fs::path cr2_source = fetched / "rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";
const fs::path skimage_data = fetched / "python3-skimage/usr/lib/python3/dist-packages/skimage/data";
const fs::path coffee = skimage_data / "coffee.png";
const fs::path lensfun_db = fetched / "liblensfun-data-v1/usr/share/lensfun/version_1";

#define NEED(file)                                                                                 \
    if (!fs::exists(file))                                                                         \
    VREL_SKIP_UNFETCHED(fs::path(file).string())

class DevelopEnv : public ::testing::Test {
protected:
    /* The test folder's name before the process id and test name. */
    virtual const char *prefix() const = 0;
    /* Whether the view gets its window, queue and jobs' shutdown. */
    virtual bool with_gui() const { return true; }
    virtual bool with_ttf() const { return false; }
    /* The fixture's own settings, on the new state before the view starts. */
    virtual void configure() {}
    /* After the view has started in its window. */
    virtual void placed() {}
    /* Around the view's close and release in TearDown. */
    virtual void before_close() {}
    virtual void after_close() {}
    virtual void after_release() {}

    void SetUp() override
    {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir_ = fs::temp_directory_path() / (std::string(prefix()) + "-" + std::to_string(getpid()) + "-" + name);
        fs::remove_all(dir_);
        for (const char *sub : {"photos", "cache", "home", "home/.config", "home/.cache", "home/.local/share"})
            fs::create_directories(dir_ / sub);
        setenv("HOME", (dir_ / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_ / "home/.config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (dir_ / "home/.cache").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir_ / "home/.local/share").c_str(), 1);

        ASSERT_TRUE(al_is_system_installed() || al_install_system(ALLEGRO_VERSION_INT, nullptr));
        ASSERT_TRUE(al_init_image_addon());
        if (with_gui()) {
            ASSERT_TRUE(al_init_font_addon());
            if (with_ttf()) {
                ASSERT_TRUE(al_init_ttf_addon());
            }
            ASSERT_TRUE(al_init_primitives_addon());
        }
        ASSERT_EQ(thumb_cache_set_dir((dir_ / "cache").c_str()), 0);
        // The lens look-up reads the fetched lensfun database, whatever the
        // machine has installed; it is loaded once, at the first look-up.
        lens_lensfun_configure(lensfun_db.c_str(), 0);
        if (with_gui()) {
            ASSERT_NO_FATAL_FAILURE(open_window());
        }
        APP_OPTIONS options = {};
        app_ = app_state_new(&options);
        ASSERT_NE(app_, nullptr);
        if (with_gui()) {
            app_->gui = ctx_;
            app_->display = display_;
            app_->queue = queue_;
        }
        configure();
        if (with_gui()) {
            ASSERT_EQ(ui_develop_init(app_, window_), 0);
            placed();
        }
    }

    void TearDown() override
    {
        before_close();
        ui_develop_close(app_);
        after_close();
        if (with_gui())
            jobs_shutdown(queue_);
        ui_develop_release_held();
        ui_develop_release_retired();
        after_release();
        if (with_gui()) {
            orv_gui_destroy_ctx(&ctx_);
            app_->gui = nullptr;
            app_->display = nullptr;
        }
        app_state_free(&app_);
        // The view keeps its loupe's widgets, and the state they lay out for,
        // as long as the program runs; here the window and the state end, and
        // a later test's view, with a window or without, must not reach them.
        dev.loupe = dev.hbar = dev.vbar = -1;
        dev.bars_busy = dev.hbar_shown = dev.vbar_shown = 0;
        dev.loupe_app = nullptr;
        // Show mask and the brush hold for the program's run; each test starts
        // as a program does, whichever cases ran before it in its process.
        dev.mask_shown = 0;
        dev.brush_size = dev.brush_flow = 0;
        dev.flash[0] = '\0'; // timed by this test's clock, which the next one starts again
        if (with_gui()) {
            al_destroy_font(font_);
            if (display_)
                al_destroy_display(display_);
            al_destroy_event_queue(queue_);
        }
        thumb_cache_set_dir(nullptr);
        thumb_cache_shutdown();
        fs::remove_all(dir_);
    }

    std::string photo(const fs::path &source, const std::string &name = "")
    {
        fs::path to = dir_ / "photos" / (name.empty() ? source.filename().string() : name);
        fs::copy_file(source, to, fs::copy_options::overwrite_existing);
        return to.string();
    }

#ifdef VREL_PLUGIN_FIXTURE_DIR // the programs built with the fixture plug-ins
    /* Loads the named fixture plug-ins ("watermark" for fixture_watermark.so)
       from a private folder of copies; how many are usable. */
    int load_fixture_plugins(std::initializer_list<const char *> names)
    {
        const fs::path plugins = dir_ / "plugins";
        fs::create_directories(plugins);
        for (const char *name : names)
            fs::copy_file(fs::path(VREL_PLUGIN_FIXTURE_DIR) / (std::string("fixture_") + name + ".so"),
                          plugins / (std::string(name) + ".so"), fs::copy_options::overwrite_existing);
        const char *folders[] = {plugins.c_str()};
        return plugin_host_load_from(folders, 1);
    }
#endif

    /* Draws the context into a new picture of w x h, saved as
       build/shots/<name>.png. */
    void save_shot(const std::string &name, float w, float h)
    {
        ALLEGRO_BITMAP *target = al_create_bitmap((int)w, (int)h);
        ASSERT_NE(target, nullptr);
        ALLEGRO_BITMAP *was = al_get_target_bitmap();
        al_set_target_bitmap(target);
        al_clear_to_color(al_map_rgb(30, 30, 30));
        orv_gui_draw(ctx_);
        al_set_target_bitmap(was);
        fs::path dir = fs::path(getenv("VREL_BUILD_DIR") ? getenv("VREL_BUILD_DIR") : ".") / "shots";
        fs::create_directories(dir);
        EXPECT_TRUE(al_save_bitmap((dir / (name + ".png")).c_str(), target)) << name;
        al_destroy_bitmap(target);
    }

    /* The texts of the shown widgets of a window that do not fit. */
    std::vector<std::string> cut_texts(int window)
    {
        std::vector<std::string> cut;
        ORV_GUI_WINDOW *win = orv_gui_get_window(ctx_, window);
        const ALLEGRO_FONT *font = ctx_->default_font;
        for (LIST_NODE *n = win ? win->widgets->start : nullptr; n; n = n->next) {
            ORV_GUI_WIDGET *wg = (ORV_GUI_WIDGET *)n->ptr;
            if (!wg->visible)
                continue;
            const char *text = nullptr;
            float room = 0;
            if (wg->kind == ORV_GUI_KIND_LABEL) {
                if (!orv_gui_label_fits(ctx_, wg->id, nullptr, nullptr))
                    cut.push_back(orv_gui_label_get_text(ctx_, wg->id));
                continue;
            } else if (wg->kind == ORV_GUI_KIND_BUTTON) {
                text = orv_gui_button_get_label(ctx_, wg->id);
                room = wg->w - 8 * app_->ui_scale;
            } else if (wg->kind == ORV_GUI_KIND_COMBOBOX) {
                for (int i = 0; i < orv_gui_combobox_get_count(ctx_, wg->id); i++) {
                    const char *item = orv_gui_combobox_get_item_text(ctx_, wg->id, i);
                    if (al_get_text_width(font, item) > wg->w - wg->h - 2 * ctx_->style.label_padding)
                        cut.push_back(item);
                }
                continue;
            }
            if (text && al_get_text_width(font, text) > room)
                cut.push_back(text);
        }
        return cut;
    }

    fs::path dir_;
    ALLEGRO_EVENT_QUEUE *queue_ = nullptr;
    ALLEGRO_DISPLAY *display_ = nullptr;
    ALLEGRO_FONT *font_ = nullptr;
    ORV_GUI_CTX *ctx_ = nullptr;
    int window_ = -1;
    APP_STATE *app_ = nullptr;

private:
    void open_window()
    {
        _jobs_forget_shutdown();
        queue_ = al_create_event_queue();
        if (getenv("DISPLAY")) {
            // A test before may have asked for memory bitmaps; the program's
            // own pictures are video bitmaps, drawn by GL, not in software.
            al_set_new_bitmap_flags(0);
            al_set_new_display_flags(ALLEGRO_WINDOWED);
            display_ = al_create_display(960, 640);
        }
        font_ = al_create_builtin_font();
        ctx_ = orv_gui_new_ctx(font_);
        ASSERT_NE(ctx_, nullptr);
        orv_gui_set_display_size(ctx_, 960, 640);
        window_ = orv_gui_add_window(ctx_, "Photograph", 0, 0, 960, 640);
        orv_gui_open_window(ctx_, window_);
    }
};

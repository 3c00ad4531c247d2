// The browser on a real display with the real thumbnail jobs, over a copy of
// scikit-image's pictures; writes shots/browser.png.
#include "browser_env.h"

#include <allegro5/allegro_image.h>

#include "ui/ui_confirm.h"
#include "ui/ui_palette.h"
#include "test_needs.h"

using namespace browser_test;

TEST_F(BrowserTest, SkimageGridOnADisplay)
{
    const char *build = getenv("VREL_BUILD_DIR");
    std::string data = std::string(build ? build : ".") +
                       "/testdata/python3-skimage/usr/lib/python3/dist-packages/skimage/data";
    if (!fs::exists(data))
        VREL_SKIP_UNFETCHED("the test data");
    al_set_new_display_flags(ALLEGRO_WINDOWED);
    ALLEGRO_DISPLAY *display = al_create_display(1400, 900);
    if (!display)
        VREL_SKIP_NO_DISPLAY("no display");
    ASSERT_TRUE(al_init_image_addon());
    al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP); // thumbnails are converted for it
    for (const auto &e : fs::directory_iterator(data))
        if (e.is_regular_file())
            fs::copy_file(e.path(), photos + "/" + e.path().filename().string());

    // The real thumbnail bodies this time: 41 real decodes, the slow part of
    // this test, and the point of it.
    jobs_shutdown(queue);
    _jobs_forget_shutdown();
    _jobs_set_body(JOB_THUMB, saved_thumb);
    _jobs_set_body(JOB_INDEX, saved_index);
    ASSERT_EQ(jobs_init(state->threads, 1), 0);
    al_register_event_source(queue, jobs_event_source());

    orv_gui_set_display(ctx, display);
    orv_gui_window_set_flags(ctx, win, orv_gui_window_get_flags(ctx, win) | ORV_GUI_WF_NO_TITLEBAR);
    ui_browser_set_filter_rect(state, 0, 0, 1400, 36);
    ui_browser_set_tree_rect(state, 0, 36, 230, 864);
    ui_browser_set_grid_size(state, 25);
    ui_browser_set_grid_rect(state, 236, 36, 1164, 864);
    ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 41);

    auto draw = [&]() {
        al_set_target_backbuffer(display);
        al_clear_to_color(theme_current()->colors[0]);
        orv_gui_draw(ctx);
        al_flip_display();
    };
    // Scroll through the whole grid once, so every cell asks.
    for (float at : {0.0f, 600.0f, 100000.0f}) {
        orv_gui_grid_set_scroll(ctx, br.grid, at);
        draw();
        settle();
    }
    for (uint64_t i = 0; i < br.count; i++)
        EXPECT_TRUE(br.items[i].bitmap || br.items[i].failed) << br.items[i].entry.name;
    // Back to the top: nothing is asked again.
    orv_gui_grid_set_scroll(ctx, br.grid, 0);
    draw();
    EXPECT_EQ(jobs_running(JOB_THUMB), 0);
    ui_browser_tick(state);
    draw();
    std::string shots = std::string(build ? build : ".") + "/shots";
    fs::create_directories(shots);
    al_set_target_backbuffer(display);
    al_clear_to_color(theme_current()->colors[0]);
    orv_gui_draw(ctx);
    EXPECT_TRUE(al_save_bitmap((shots + "/browser.png").c_str(), al_get_backbuffer(display)));
    ui_browser_close();
    orv_gui_set_display(ctx, nullptr);
    al_destroy_display(display);
}

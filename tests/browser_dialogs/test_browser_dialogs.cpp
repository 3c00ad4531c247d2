// The delete and move questions as the program shows them: the real dialog on
// a display over the browser; writes shots/delete-question.png and
// shots/move-question.png and answers each question by pressing its button.
#include "../browser/browser_env.h"

#include <allegro5/allegro_image.h>

#include "app/task.h"
#include "ui/ui_confirm.h"
#include "ui/ui_palette.h"
#include "test_needs.h"

using namespace browser_test;

namespace {

class Dialogs : public BrowserTest {
protected:
    ALLEGRO_DISPLAY *display = nullptr;
    std::string shots;

    void SetUp() override
    {
        BrowserTest::SetUp();
        fs::create_directories(root + "/data");
        al_set_new_display_flags(ALLEGRO_WINDOWED);
        // Skipping in SetUp leaves out the test's body, but GoogleTest still runs TearDown, which
        // is why display starts as null and is checked there.
        display = al_create_display(1400, 900);
        if (!display)
            VREL_SKIP_NO_DISPLAY("no display");
        // The image addon has to be ready before the screenshots, because al_save_bitmap needs it
        // to write PNG files.
        ASSERT_TRUE(al_init_image_addon());
        al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP);
        orv_gui_set_display(ctx, display);
        state->display = display;
        orv_gui_window_set_flags(ctx, win, orv_gui_window_get_flags(ctx, win) | ORV_GUI_WF_NO_TITLEBAR);
        // The three areas fill the 1400 by 900 display: a filter bar 36 high, below it the tree
        // 230 wide, and the grid from 236 to 1400.
        ui_browser_set_filter_rect(state, 0, 0, 1400, 36);
        ui_browser_set_tree_rect(state, 0, 36, 230, 864);
        ui_browser_set_grid_rect(state, 236, 36, 1164, 864);
        ASSERT_EQ(ui_confirm_build(state), 0);
        const char *build = getenv("VREL_BUILD_DIR");
        shots = std::string(build ? build : ".") + "/shots";
        fs::create_directories(shots);
    }
    void TearDown() override
    {
        // The browser and the GUI let go of the display before it is destroyed, so neither is left
        // with a pointer to a display that is gone.
        if (display) {
            ui_browser_close();
            orv_gui_set_display(ctx, nullptr);
            state->display = nullptr;
            al_destroy_display(display);
        }
        // The program's order: the jobs stop before the task list their
        // batches write to.
        BrowserTest::TearDown();
        task_shutdown();
    }
    void draw()
    {
        al_set_target_backbuffer(display);
        al_clear_to_color(theme_current()->colors[0]);
        orv_gui_draw(ctx);
        al_flip_display();
    }
    // Presses the dialog's go button as a person does, with the pointer.
    void press_go()
    {
        float x, y, w, h;
        int go = ui_confirm_go_widget();
        // The button's place comes from the laid-out dialog, so the test draws a frame before it
        // calls this.
        ASSERT_TRUE(orv_gui_widget_screen_rect(ctx, go, &x, &y, &w, &h));
        // The pointer moves onto the button first, then presses and releases at the same point,
        // its middle. The move carries no button; the other two carry button 1, the left one.
        for (ALLEGRO_EVENT_TYPE type :
             {ALLEGRO_EVENT_MOUSE_AXES, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, ALLEGRO_EVENT_MOUSE_BUTTON_UP}) {
            ALLEGRO_EVENT ev;
            memset(&ev, 0, sizeof ev);
            ev.type = type;
            ev.mouse.x = (int)(x + w / 2), ev.mouse.y = (int)(y + h / 2);
            ev.mouse.button = type == ALLEGRO_EVENT_MOUSE_AXES ? 0 : 1;
            ev.mouse.display = display;
            orv_gui_process_event(ctx, ev);
        }
        draw();
    }
};

} // namespace

TEST_F(Dialogs, DeleteAndMoveQuestionsOnScreen)
{
    for (const char *name : {"harbour.jpg", "boats.jpg", "lighthouse.jpg", "pier.jpg"})
        write_file(photos + "/" + name, std::string("picture ") + name);
    ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 4);
    settle();

    ui_browser_click_cell(state, 1, 0, 0);
    // The second click adds to the choice instead of replacing it, so the question is about two
    // photographs.
    ui_browser_click_cell(state, 2, 1, 0);
    ui_browser_ask_delete(state);
    ASSERT_TRUE(ui_confirm_is_open(state));
    draw();
    EXPECT_TRUE(al_save_bitmap((shots + "/delete-question.png").c_str(), al_get_backbuffer(display)));
    press_go();
    EXPECT_FALSE(ui_confirm_is_open(state));
    EXPECT_STREQ(state->status, "2 photographs deleted");
    // Deleting is finished by the time the button press returns: two of the four are gone from the
    // list already.
    EXPECT_EQ(br.count, 2u);

    std::string away = root + "/Holiday backup";
    fs::create_directories(away);
    // Takes the two photographs left after the deletion, so the move has something to work on.
    ui_browser_select_all(state, 1);
    browser_ask_move(state, away.c_str());
    ASSERT_TRUE(ui_confirm_is_open(state));
    draw();
    EXPECT_TRUE(al_save_bitmap((shots + "/move-question.png").c_str(), al_get_backbuffer(display)));
    press_go();
    EXPECT_FALSE(ui_confirm_is_open(state));
    // Unlike the deletion, the move goes on in the background after the press, and the test ends
    // with it still under way. TearDown therefore has to stop the jobs before it shuts the task
    // list down.
    EXPECT_TRUE(ui_browser_archive_running());
}

// The basic controls under real input: xdotool moves the X server's pointer
// and presses its keys; Allegro delivers what the server sends.
#include "x11_input.h"

namespace {

// The user pointer is the fixture's clicks member, so all the buttons of a test add to one
// counter.
void count_click(int, void *user)
{
    ++*(int *)user;
}

class GuiControlsInput : public GuiInput {
protected:
    int clicks = 0;
    int win = -1;

    void SetUp() override
    {
        GuiInput::SetUp();
        // The window spans 100,100 to 520,360 on the canvas. The drag tests below use fixed points
        // that depend on this rectangle.
        win = orv_gui_add_window(ctx, "Controls", 100, 100, 420, 260);
    }
    int button(const char *label, float x, float y)
    {
        return orv_gui_add_button(ctx, win, label, ORV_GUI_BUTTON_RECT, count_click, &clicks, x, y, 110, 30);
    }
};

} // namespace

TEST_F(GuiControlsInput, AClickFiresOnceAPressLeftOutsideNothing)
{
    float x = 0, y = 0;
    int push = button("Push", 10, 10);
    centre(push, &x, &y);
    click_at(x, y);
    EXPECT_EQ(clicks, 1);

    int toggle = orv_gui_add_toggle_button(ctx, win, "Toggle", ORV_GUI_BUTTON_RECT, 0, count_click, &clicks, 10, 60,
                                           110, 30);
    centre(toggle, &x, &y);
    // The button is 110 by 30, so a release 200 right and 100 below its centre is well outside.
    // The press alone must neither count as a click nor flip the toggle.
    act({"mousemove", sx(x), sy(y), "mousedown", "1", "mousemove", sx(x + 200), sy(y + 100),
         "mouseup", "1"});
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(orv_gui_button_is_toggled(ctx, toggle), 0);
    // A full click afterwards shows that the abandoned press didn't leave the button stuck.
    click_at(x, y);
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(orv_gui_button_is_toggled(ctx, toggle), 1);
}

TEST_F(GuiControlsInput, HeldEnterFiresOnce)
{
    int b = button("Enter", 10, 10);
    orv_gui_set_focus(ctx, b);
    // The server repeats a held key (about 16 times in 1.2 s); the repeats must not fire.
    act({"keydown", "Return", "sleep", "0.8", "keyup", "Return"});
    EXPECT_GT(repeats, 0) << "the server sent no repeats, so the test proves nothing";
    EXPECT_EQ(clicks, 1);
}

TEST_F(GuiControlsInput, RightAtTheLastButtonWrapsToTheFirst)
{
    int first = button("One", 10, 10);
    button("Two", 130, 10);
    int last = button("Three", 250, 10);
    orv_gui_set_focus(ctx, last);
    // Focus starts on the last button, so Right has nowhere to go but round to the first; Left
    // then has to wrap the other way.
    act({"key", "Right"});
    EXPECT_EQ(orv_gui_get_focus(ctx), first);
    act({"key", "Left"});
    EXPECT_EQ(orv_gui_get_focus(ctx), last);
}

TEST_F(GuiControlsInput, TitleBarDragMovesTheWindow)
{
    // The pointer goes from 200,110 on the title bar to 320,190, which is 120 right and 80 down.
    // The window must follow from 100,100 to 220,180.
    act({"mousemove", sx(200), sy(110), "mousedown", "1", "mousemove", sx(260), sy(150),
         "mousemove", sx(320), sy(190), "mouseup", "1"});
    ORV_GUI_WINDOW *w = orv_gui_get_window(ctx, win);
    EXPECT_FLOAT_EQ(w->x, 220);
    EXPECT_FLOAT_EQ(w->y, 180);
}

TEST_F(GuiControlsInput, TheGripNeverShrinksAWindowBelowItsMinimum)
{
    orv_gui_window_set_flags(ctx, win, ORV_GUI_WF_RESIZABLE);
    ORV_GUI_WINDOW *w = orv_gui_get_window(ctx, win);
    // The press lands two pixels inside the corner at 520,360. Following the pointer to 120,120
    // would leave a window of 22 by 22, so the minimum size has to stop it.
    act({"mousemove", sx(518), sy(358), "mousedown", "1", "mousemove", sx(300), sy(250),
         "mousemove", sx(120), sy(120), "mouseup", "1"});
    EXPECT_FLOAT_EQ(w->w, w->min_w);
    EXPECT_FLOAT_EQ(w->h, w->min_h);
    // The grip is now at the shrunken corner and is caught two pixels inside again. Ending at
    // 600,500 puts the corner at 602,502, and less the origin of 100 that gives 502 by 402. With
    // --sync xdotool waits until the pointer has really moved.
    act({"mousemove", sx(100 + w->w - 2), sy(100 + w->h - 2), "mousedown", "1", "mousemove", "--sync",
         sx(600), sy(500), "mouseup", "1"});
    EXPECT_NEAR(w->w, 502, 1); // the grip keeps its offset from the corner
    EXPECT_NEAR(w->h, 402, 1);
}

TEST_F(GuiControlsInput, TheWheelScrollsAScrollableWindow)
{
    orv_gui_window_set_flags(ctx, win, ORV_GUI_WF_SCROLLABLE);
    // The last bar ends at 10 + 440 + 30 = 480, far below the 260 high window, so there is enough
    // content for two wheel steps.
    for (int i = 0; i < 12; i++)
        orv_gui_add_progressbar(ctx, win, 10, 10 + 40.0f * i, 300, 30);
    pump();
    ORV_GUI_WINDOW *w = orv_gui_get_window(ctx, win);
    act({"mousemove", sx(300), sy(250), "click", "5", "click", "5"});
    EXPECT_FLOAT_EQ(w->scroll_y, 2 * ctx->style.scroll_step);
    act({"click", "4"});
    EXPECT_FLOAT_EQ(w->scroll_y, ctx->style.scroll_step);
}

TEST_F(GuiControlsInput, AFramelessDetachedWindowFollowsADragOfItsTitleBar)
{
    int side = orv_gui_add_window(ctx, "Frameless", 0, 0, 300, 200);
    ASSERT_EQ(orv_gui_window_detach(ctx, side, ORV_GUI_NATIVE_FRAMELESS), 0);
    ALLEGRO_DISPLAY *d = orv_gui_window_get_display(ctx, side);
    al_set_window_position(d, 1400, 100);
    pump();
    XGeom before = xwininfo_display(d);
    ASSERT_TRUE(before.ok);
    auto at = [](int v) { return std::to_string(v); };
    // Its own title bar spans the top 28 rows of its display. The move reads
    // the desktop pointer, so each step is handled before the next.
    act({"mousemove", at(before.x + 100), at(before.y + 10), "mousedown", "1"});
    act({"mousemove", at(before.x + 175), at(before.y + 110)});
    act({"mousemove", at(before.x + 250), at(before.y + 210)});
    act({"mouseup", "1"});
    XGeom after = xwininfo_display(d);
    // The X server may report the new position a little late, so it is asked again for up to 50
    // times 20 ms, about a second. The loop watches x alone, as the drag changes both.
    for (int i = 0; i < 50 && after.x == before.x; i++) {
        usleep(20000);
        after = xwininfo_display(d);
    }
    EXPECT_EQ(after.x - before.x, 150);
    EXPECT_EQ(after.y - before.y, 200);
    const ORV_GUI_WINDOW *w = orv_gui_get_window(ctx, side);
    EXPECT_EQ(w->native_x, after.x);
    EXPECT_EQ(w->native_y, after.y);
    EXPECT_FLOAT_EQ(w->x, 0); // the window stays put inside its display
}

// The canvas's own scrollbars fed with hand-filled events: a press on a bar
// scrolls the canvas with the thumb rule and the drag holds every event.
#include <string.h>

#include "gui_env.h"

namespace {

ALLEGRO_EVENT mouse(ALLEGRO_EVENT_TYPE type, int x, int y, int button)
{
    ALLEGRO_EVENT ev;
    memset(&ev, 0, sizeof ev);
    ev.type = type;
    ev.mouse.x = x, ev.mouse.y = y;
    ev.mouse.button = (unsigned)button;
    return ev;
}

class GuiCanvasBars : public GuiTest {
protected:
    int win = -1;

    void SetUp() override
    {
        GuiTest::SetUp();
        orv_gui_set_display_size(ctx, 800, 600);
        win = orv_gui_add_window(ctx, "w", 100, 100, 400, 300);
    }
    int send(const ALLEGRO_EVENT &ev) { return orv_gui_process_event(ctx, ev); }
    int press(int x, int y) { return send(mouse(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y, 1)); }
    int release(int x, int y) { return send(mouse(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x, y, 1)); }
    int key(int k)
    {
        ALLEGRO_EVENT ev;
        memset(&ev, 0, sizeof ev);
        ev.type = ALLEGRO_EVENT_KEY_CHAR;
        ev.keyboard.keycode = k;
        return send(ev);
    }
};

} // namespace

TEST_F(GuiCanvasBars, DragHoldsEveryEventUntilRelease)
{
    // A window reaching y 900 on a 600-high display: a vertical canvas bar at x 786.
    orv_gui_window_set_rect(ctx, win, 100, 100, 300, 800);
    EXPECT_EQ(press(600, 300), 0); // beside the bar, on no window
    release(600, 300);
    EXPECT_EQ(press(793, 300), 1);
    EXPECT_EQ(ctx->vscroll_drag, 1);
    // Thumb 400 of a 600 track over 900: the pointer at its centre halfway gives 150.
    EXPECT_FLOAT_EQ(ctx->scroll_y, 150);
    EXPECT_EQ(key(ALLEGRO_KEY_A), 1); // the drag holds every event
    send(mouse(ALLEGRO_EVENT_MOUSE_AXES, 10, 700, 0));
    EXPECT_FLOAT_EQ(ctx->scroll_y, 300);
    EXPECT_EQ(release(10, 700), 1);
    EXPECT_EQ(ctx->vscroll_drag, 0);
    EXPECT_EQ(key(ALLEGRO_KEY_A), 0);
}

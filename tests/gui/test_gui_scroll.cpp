// Stand-alone scrollbars and split panes: their limits and their answers to
// hand-filled pointer, wheel and key events.
#include <string.h>

#include <vector>

#include "gui_env.h"

namespace {

// Collects the reported positions of scrollbars and ratios of split panes in call order; a float
// ratio is widened to double on the way in.
struct Seen {
    std::vector<double> values;
};

void on_pos(int, double v, void *u)
{
    ((Seen *)u)->values.push_back(v);
}

void on_ratio(int, float r, void *u)
{
    ((Seen *)u)->values.push_back(r);
}

} // namespace

TEST_F(GuiTest, ScrollbarKeepsItsPositionInRange)
{
    int win = orv_gui_add_window(ctx, "w", 0, 0, 300, 300);
    // Content 100 and view 30 leave a range of 0 to 70, so 90 is cut to 70 and -3 to 0.
    int sb = orv_gui_add_scrollbar(ctx, win, 1, 0, nullptr, nullptr, 0, 0, 12, 100, 100, 30);
    orv_gui_scrollbar_set_pos(ctx, sb, 90);
    EXPECT_DOUBLE_EQ(orv_gui_scrollbar_get_pos(ctx, sb), 70);
    orv_gui_scrollbar_set_pos(ctx, sb, -3);
    EXPECT_DOUBLE_EQ(orv_gui_scrollbar_get_pos(ctx, sb), 0);
    orv_gui_scrollbar_set_pos(ctx, sb, 70);
    // Shrinking the content to 50 leaves a range of 20, and the stored position 70 is pulled back
    // to it at once.
    orv_gui_scrollbar_set_sizes(ctx, sb, 50, 30);
    EXPECT_DOUBLE_EQ(orv_gui_scrollbar_get_pos(ctx, sb), 20);
    // Sizes of 0 are raised to 1 each, which leaves no range and puts the position at 0.
    orv_gui_scrollbar_set_sizes(ctx, sb, 0, 0);
    const ORV_GUI_SCROLLBAR_DATA *d = (const ORV_GUI_SCROLLBAR_DATA *)orv_gui_get_widget(ctx, sb)->kind_data;
    EXPECT_EQ(d->content_size, 1);
    EXPECT_EQ(d->view_size, 1);
    EXPECT_DOUBLE_EQ(orv_gui_scrollbar_get_pos(ctx, sb), 0);
    EXPECT_EQ(orv_gui_scrollbar_get_pos(ctx, 999), 0.0);
}

TEST_F(GuiTest, ScrollbarFollowsPointerWheelAndKeys)
{
    Seen seen;
    int win = orv_gui_add_window(ctx, "w", 0, 0, 300, 300); // content from y 28
    // Track 100 px, view 30 of 100: thumb 30, 70 px of travel for 70 of range.
    int sb = orv_gui_add_scrollbar(ctx, win, 1, 0, on_pos, &seen, 10, 10, 12, 100, 100, 30);
    // Keeps the style's minimum below 30 px, so that the thumb has the proportional length the
    // sums rely on.
    ctx->style.scrollbar_thumb_min = 10;
    // The track starts at y 38 (28 + 10). A press on the track centres the thumb on the pointer:
    // 15 is half the thumb, so its top lands 35 px along 70 px of travel, which is position 35.
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 15, 38 + 15 + 35);
    EXPECT_NEAR(orv_gui_scrollbar_get_pos(ctx, sb), 35, 1e-3);
    EXPECT_EQ(orv_gui_get_focus(ctx), sb);
    // The pointer is well off the bar here, but the press holds the drag, so the position still
    // follows and stops at its end.
    pointer(ctx, ALLEGRO_EVENT_MOUSE_AXES, 200, 250);
    EXPECT_DOUBLE_EQ(orv_gui_scrollbar_get_pos(ctx, sb), 70) << "dragged past the end";
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_UP, 200, 250);
    // A positive wheel step moves towards the start: 70 / 20 = 3.5 per notch, and two notches give
    // 63.
    EXPECT_EQ(pointer(ctx, ALLEGRO_EVENT_MOUSE_AXES, 15, 60, 2), 1);
    EXPECT_DOUBLE_EQ(orv_gui_scrollbar_get_pos(ctx, sb), 70 - 2 * 3.5) << "range / 20 per notch";
    EXPECT_EQ(key_char(ctx, ALLEGRO_KEY_HOME), 1);
    // Home has put the bar at 0, so Up cannot move it, yet the key still counts as taken. Down
    // then adds one step of 3.5.
    EXPECT_EQ(key_char(ctx, ALLEGRO_KEY_UP), 1);
    EXPECT_EQ(key_char(ctx, ALLEGRO_KEY_DOWN), 1);
    EXPECT_EQ(key_char(ctx, ALLEGRO_KEY_RIGHT), 0) << "not a vertical bar's key";
    EXPECT_DOUBLE_EQ(orv_gui_scrollbar_get_pos(ctx, sb), 3.5);
    EXPECT_EQ(seen.values.back(), 3.5);
    size_t calls = seen.values.size();
    key_char(ctx, ALLEGRO_KEY_HOME);
    key_char(ctx, ALLEGRO_KEY_HOME);
    // The first Home goes from 3.5 to 0 and reports it; the second finds 0 and stays silent, hence
    // one more call rather than two.
    EXPECT_EQ(seen.values.size(), calls + 1) << "an unchanged position by key calls nothing";

    // A window hands the wheel to its scrollbar from anywhere inside.
    orv_gui_window_set_wheel_scrollbar(ctx, win, sb);
    // The explicit step replaces the range / 20 default: three notches of 10 from position 0 give
    // 30.
    orv_gui_scrollbar_set_wheel_step(ctx, sb, 10);
    EXPECT_EQ(pointer(ctx, ALLEGRO_EVENT_MOUSE_AXES, 200, 200, -3), 1);
    EXPECT_DOUBLE_EQ(orv_gui_scrollbar_get_pos(ctx, sb), 30);
    // Nothing to scroll: the wheel is not the bar's.
    orv_gui_scrollbar_set_sizes(ctx, sb, 10, 30);
    EXPECT_EQ(pointer(ctx, ALLEGRO_EVENT_MOUSE_AXES, 200, 200, -3), 1) << "still over a window";
    EXPECT_DOUBLE_EQ(orv_gui_scrollbar_get_pos(ctx, sb), 0);
}

TEST_F(GuiTest, SplitPaneRatioLimitsAndBand)
{
    int win = orv_gui_add_window(ctx, "w", 0, 0, 400, 300);
    // The starting ratio is clamped as well: 1.2 becomes the default upper limit 0.95, and 0.01
    // below becomes the lower limit 0.05.
    int sp = orv_gui_add_splitpane(ctx, win, 0, nullptr, nullptr, 0, 0, 200, 100, 1.2f);
    EXPECT_FLOAT_EQ(orv_gui_splitpane_get_ratio(ctx, sp), 0.95f);
    orv_gui_splitpane_set_ratio(ctx, sp, 0.01f);
    EXPECT_FLOAT_EQ(orv_gui_splitpane_get_ratio(ctx, sp), 0.05f);
    // Limits given in reverse still yield a usable ratio, and the current 0.05 is moved to 0.4
    // straight away.
    orv_gui_splitpane_set_limits(ctx, sp, 0.6f, 0.4f);
    EXPECT_FLOAT_EQ(orv_gui_splitpane_get_ratio(ctx, sp), 0.4f);
    // Wide limits make room again, so that 0.5 is stored as given and the divider lies at half of
    // 200.
    orv_gui_splitpane_set_limits(ctx, sp, -1, 2);
    orv_gui_splitpane_set_ratio(ctx, sp, 0.5f);
    EXPECT_FLOAT_EQ(orv_gui_splitpane_band(ctx, sp), 12);
    // An unknown id answers 0.5, the middle, rather than 0.
    EXPECT_EQ(orv_gui_splitpane_get_ratio(ctx, 999), 0.5f);
    // Divider at x 100: grabbed 12 px away, not 13.
    EXPECT_EQ(orv_gui_splitpane_at(ctx, 112, 60), sp);
    EXPECT_EQ(orv_gui_splitpane_at(ctx, 88, 60), sp);
    EXPECT_EQ(orv_gui_splitpane_at(ctx, 113, 60), -1);
    // A widget laid over the pane after it hides the divider.
    orv_gui_add_progressbar(ctx, win, 95, 40, 20, 20); // disabled: the pointer passes it
    int img = orv_gui_add_image(ctx, win, nullptr, 0, 95, 70, 20, 20);
    // The progress bar covers y 68 to 88 on the display and the image 98 to 118, both across x
    // 100. So y 78 tests the first and y 108 the second.
    EXPECT_EQ(orv_gui_splitpane_at(ctx, 100, 78), sp);
    EXPECT_EQ(orv_gui_splitpane_at(ctx, 100, 108), -1);
    (void)img;
}

TEST_F(GuiTest, SplitPaneDragIsCapturedAndClamped)
{
    Seen seen;
    int win = orv_gui_add_window(ctx, "w", 0, 0, 400, 300);
    int sp = orv_gui_add_splitpane(ctx, win, 1, on_ratio, &seen, 0, 0, 200, 200, 0.5f); // divider at y 128
    // 2 px from the divider and so inside its band; the resize cursor appears on hover, before any
    // press.
    pointer(ctx, ALLEGRO_EVENT_MOUSE_AXES, 50, 130);
    EXPECT_EQ(ctx->cursor_id, ALLEGRO_SYSTEM_MOUSE_CURSOR_RESIZE_N);
    pointer(ctx, ALLEGRO_EVENT_MOUSE_AXES, 50, 60);
    EXPECT_EQ(ctx->cursor_id, ALLEGRO_SYSTEM_MOUSE_CURSOR_DEFAULT) << "off the band: the shape asked for";
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 50, 130);
    EXPECT_EQ(ctx->capture_id, sp);
    // 50 px into a pane 200 px high gives 0.25. The x of 380 lies outside the pane, and only the
    // capture taken by the press keeps the drag going.
    EXPECT_EQ(pointer(ctx, ALLEGRO_EVENT_MOUSE_AXES, 380, 28 + 50), 1) << "anywhere, even outside the pane";
    EXPECT_FLOAT_EQ(orv_gui_splitpane_get_ratio(ctx, sp), 0.25f);
    EXPECT_TRUE(orv_gui_get_widget(ctx, sp)->state & ORV_GUI_STATE_DRAG);
    // 262 px into 200 would be a ratio above 1, so it is held at 0.95.
    pointer(ctx, ALLEGRO_EVENT_MOUSE_AXES, 50, 290);
    EXPECT_FLOAT_EQ(orv_gui_splitpane_get_ratio(ctx, sp), 0.95f);
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_UP, 50, 290);
    EXPECT_EQ(ctx->capture_id, -1);
    EXPECT_FALSE(orv_gui_get_widget(ctx, sp)->state & ORV_GUI_STATE_DRAG);
    pointer(ctx, ALLEGRO_EVENT_MOUSE_AXES, 50, 60);
    EXPECT_FLOAT_EQ(orv_gui_splitpane_get_ratio(ctx, sp), 0.95f);
    // Only the two drag moves changed the ratio; the press, the release and the later hover
    // reported nothing.
    EXPECT_EQ(seen.values.size(), 2u);
    // A press away from the band does nothing to the pane.
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 50, 60);
    EXPECT_EQ(ctx->capture_id, -1);
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_UP, 50, 60);
}

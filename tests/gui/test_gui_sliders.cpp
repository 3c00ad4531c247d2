// Sliders: snapping, steps, the handle geometry, and their answers to the
// pointer, the wheel and keys (hand-filled events, no display).
#include <string.h>

#include <vector>

#include "gui_env.h"

namespace {

// Holds each value reported through on_change, in order, so a test can check both the values and
// that no extra call was made.
struct SliderChanges {
    std::vector<double> values;
};

void on_change(int, double v, void *user)
{
    ((SliderChanges *)user)->values.push_back(v);
}

} // namespace

TEST_F(GuiTest, SliderSnapsFromTheMinimumHalvesAwayFromZero)
{
    int win = orv_gui_add_window(ctx, "w", 0, 0, 300, 200);
    int s = orv_gui_add_slider(ctx, win, ORV_GUI_SLIDER_RANGE, nullptr, nullptr, 0, 0, 100, 20, 0, 10, 0);
    orv_gui_slider_set_step(ctx, s, 0.25);
    // 0.375 is one and a half steps and rounds up to 0.5; 9.9 is 39.6 steps and rounds to 40,
    // which is 10. Values outside the range end on its limits.
    struct Case {
        double in, want;
    } cases[] = {{0.3, 0.25}, {0.375, 0.5}, {-1, 0}, {1000, 10}, {9.9, 10}};
    for (const Case &c : cases) {
        orv_gui_slider_set_value(ctx, s, c.in);
        EXPECT_DOUBLE_EQ(orv_gui_slider_get_value(ctx, s), c.want) << c.in;
    }
    // The grid counts from the minimum, not from zero.
    orv_gui_slider_set_range(ctx, s, 0.1, 10);
    orv_gui_slider_set_value(ctx, s, 0.3);
    // (0.3 - 0.1) / 0.25 = 0.8, which rounds to one step: 0.1 + 0.25 = 0.35. Counted from zero it
    // would have been 0.25.
    EXPECT_DOUBLE_EQ(orv_gui_slider_get_value(ctx, s), 0.35);
    // Step 0 keeps the value and stores later ones unsnapped.
    orv_gui_slider_set_step(ctx, s, 0);
    EXPECT_DOUBLE_EQ(orv_gui_slider_get_value(ctx, s), 0.35);
    orv_gui_slider_set_value(ctx, s, 0.333);
    EXPECT_DOUBLE_EQ(orv_gui_slider_get_value(ctx, s), 0.333);

    // The percent kind ignores the 5 to 7 passed here and runs from 0 to 100, so 50 survives and
    // the key step is 100 / 20 = 5.
    int pct = orv_gui_add_slider(ctx, win, ORV_GUI_SLIDER_PERCENT, nullptr, nullptr, 0, 30, 100, 20, 5, 7, 50);
    EXPECT_DOUBLE_EQ(orv_gui_slider_get_value(ctx, pct), 50);
    EXPECT_DOUBLE_EQ(orv_gui_slider_get_key_step(ctx, pct), 5);
    int flat = orv_gui_add_slider(ctx, win, 0, nullptr, nullptr, 0, 60, 100, 20, 3, 3, 3);
    // An empty range would give a key step of 0, so 1 is used instead; the negative step set next
    // leaves it at 1.
    EXPECT_DOUBLE_EQ(orv_gui_slider_get_key_step(ctx, flat), 1);
    orv_gui_slider_set_key_step(ctx, flat, -2);
    EXPECT_DOUBLE_EQ(orv_gui_slider_get_key_step(ctx, flat), 1);

    // 42 marks the variable: with no default set, the call returns 0 and must not write to it.
    double d = 42;
    EXPECT_EQ(orv_gui_slider_get_default(ctx, s, &d), 0);
    EXPECT_EQ(d, 42);
    orv_gui_slider_set_default(ctx, s, 5);
    EXPECT_EQ(orv_gui_slider_get_default(ctx, s, &d), 1);
    EXPECT_EQ(d, 5);
    EXPECT_EQ(orv_gui_slider_get_value(ctx, 999), 0.0);
}

TEST_F(GuiTest, SliderHandleAndValueLabel)
{
    ctx->style.slider_handle_min_r = 6;
    ctx->style.slider_handle_edge_offset = 2;
    int win = orv_gui_add_window(ctx, "w", 0, 0, 300, 300);
    int s = orv_gui_add_slider(ctx, win, 0, nullptr, nullptr, 0, 0, 100, 20, 0, 1, 0.5);
    float pos = 0, r = 0;
    ASSERT_EQ(orv_gui_slider_handle_pos(ctx, s, &pos, &r), 1);
    // Half the height of 20 less the edge offset of 2 is 8, above the minimum of 6. The handle
    // centre then travels from 8 to 92, and the value 0.5 lies at 50.
    EXPECT_FLOAT_EQ(r, 8);
    EXPECT_FLOAT_EQ(pos, 50);
    // A width of 10 cannot hold a handle 16 across, so there is no travel and every value draws at
    // the centre.
    orv_gui_widget_set_rect(ctx, s, 0, 0, 10, 20);
    for (double v : {0.0, 0.7, 1.0}) {
        orv_gui_slider_set_value(ctx, s, v);
        orv_gui_slider_handle_pos(ctx, s, &pos, &r);
        EXPECT_FLOAT_EQ(pos, 5) << "centred when too narrow";
        EXPECT_FLOAT_EQ(r, 8);
    }
    int v = orv_gui_add_vslider(ctx, win, 0, nullptr, nullptr, 0, 40, 20, 100, 0, 1, 0);
    orv_gui_slider_handle_pos(ctx, v, &pos, &r);
    EXPECT_FLOAT_EQ(pos, 100 - 8) << "a vertical slider grows upwards";

    EXPECT_GT(orv_gui_slider_value_width(ctx, s), ctx->style.slider_value_label_offset);
    orv_gui_slider_set_value_format(ctx, s, "%.3f units");
    float wide = orv_gui_slider_value_width(ctx, s);
    orv_gui_slider_set_value_format(ctx, s, "%s"); // would read a pointer that is not there
    // The refused format does not stay in use, which shows as a label narrower than the one with
    // units.
    EXPECT_LT(orv_gui_slider_value_width(ctx, s), wide);
    orv_gui_slider_set_value_visible(ctx, s, 0);
    EXPECT_EQ(orv_gui_slider_value_width(ctx, s), 0);
}

TEST_F(GuiTest, SliderFollowsPointerWheelAndKeys)
{
    SliderChanges ch;
    int win = orv_gui_add_window(ctx, "w", 0, 0, 300, 300); // content from y 28
    // 116 wide, r 8: the track runs 100 px from x 8.
    int s = orv_gui_add_slider(ctx, win, 0, on_change, &ch, 0, 10, 116, 20, 0, 100, 0);
    orv_gui_slider_set_step(ctx, s, 10);
    // y 48 is the slider's middle: 28 of window top, 10 of offset and 10 of half height.
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 8 + 47, 48);
    EXPECT_DOUBLE_EQ(orv_gui_slider_get_value(ctx, s), 50) << "47 % snaps to 50";
    EXPECT_EQ(orv_gui_get_focus(ctx), s);
    pointer(ctx, ALLEGRO_EVENT_MOUSE_AXES, 8 + 81, 200); // dragged far below: still follows
    EXPECT_DOUBLE_EQ(orv_gui_slider_get_value(ctx, s), 80);
    // 79 % snaps to 80 again, the value already held, so neither this move nor the release is
    // reported.
    pointer(ctx, ALLEGRO_EVENT_MOUSE_AXES, 8 + 79, 200);
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_UP, 8 + 79, 200);
    EXPECT_EQ(ch.values, (std::vector<double>{50, 80})) << "an unchanged value calls nothing";

    orv_gui_slider_set_step(ctx, s, 0);
    ch.values.clear();
    // With the step at 0 nothing snaps, and one notch up from 80 gives 85.
    EXPECT_EQ(pointer(ctx, ALLEGRO_EVENT_MOUSE_AXES, 50, 38, 1), 1);
    EXPECT_DOUBLE_EQ(orv_gui_slider_get_value(ctx, s), 85) << "5 per notch on 0-100";
    EXPECT_EQ(key_char(ctx, ALLEGRO_KEY_LEFT), 1);
    EXPECT_EQ(key_char(ctx, ALLEGRO_KEY_LEFT), 1);
    EXPECT_DOUBLE_EQ(orv_gui_slider_get_value(ctx, s), 75);
    EXPECT_EQ(key_char(ctx, ALLEGRO_KEY_END), 1);
    EXPECT_EQ(pointer(ctx, ALLEGRO_EVENT_MOUSE_AXES, 50, 38, 1), 1) << "at the end the wheel is still taken";
    EXPECT_EQ(key_char(ctx, ALLEGRO_KEY_UP), 0) << "Up is not a horizontal slider's";
    // Wheel, two Left keys and End account for the four entries; the last wheel step was taken but
    // changed nothing at 100.
    EXPECT_EQ(ch.values, (std::vector<double>{85, 80, 75, 100}));

    // A double click takes the default and reports it.
    orv_gui_slider_set_default(ctx, s, 25);
    ch.values.clear();
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 58, 38);
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_UP, 58, 38);
    // The first press puts the value at 50, as x 58 is halfway along the track. This second press
    // at the same spot counts as the double click and replaces it with 25.
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 58, 38);
    EXPECT_DOUBLE_EQ(orv_gui_slider_get_value(ctx, s), 25);
    EXPECT_EQ(ch.values.back(), 25);
    // The double click must not start a drag, or the next move would overwrite the default.
    EXPECT_FALSE(orv_gui_get_widget(ctx, s)->state & ORV_GUI_STATE_ACTIVE);
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_UP, 58, 38);
}

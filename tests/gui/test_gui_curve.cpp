/*
 * Checks the curve evaluator, the curve editor and the colour wheel. The evaluator is called with
 * plain arrays; the two widgets get mouse events handed straight to their handlers. Both report
 * through one callback that appends its code to a shared list, which each widget test clears first
 * and later compares as a whole, so extra or missing reports show up as well. The wheel reads a
 * fake clock, which makes the timing of double presses exact.
 */
#include <math.h>

#include <vector>

#include "gui_env.h"
#include "orv_gui_curve.h"
#include "orv_gui_wheel.h"

namespace {
std::vector<int> whats;
void on_change(int, int what, void *)
{
    whats.push_back(what);
}
// Takes coordinates relative to the widget and returns the handler's answer. As used here type 1
// is a press, 2 a release and 4 a move; button 1 is the left one and 2 the right.
int mouse(ORV_GUI_CTX *ctx, int id, int type, int button, float x, float y)
{
    ORV_GUI_CUSTOM_DATA *cd = (ORV_GUI_CUSTOM_DATA *)orv_gui_get_widget(ctx, id)->kind_data;
    ORV_GUI_MOUSE_EVENT ev = {type, button, x, y, 0, 0};
    return cd->on_mouse(id, &ev, cd->mouse_user);
}
double fake_now = 100;
double fake_clock()
{
    return fake_now;
}
} // namespace

TEST(CurveEval, MonotoneCubicTable)
{
    const float id_x[] = {0, 1}, id_y[] = {0, 1};
    const float bx[] = {0, 0.5f, 1}, by[] = {0, 0.8f, 1};
    const float ex[] = {0, 1}, ey[] = {0.1f, 0.9f};
    // The 0.4375 comes from segment slopes 1.6 and 0.4: the start takes tangent 1.6, the middle
    // point their mean 1.0, and halfway between them 0.5 * 0.8 + 0.5 / 8 * (1.6 - 1.0) = 0.4375.
    // Past the ends the end values hold, and with no points at all 1.5 gives 1.
    struct {
        const float *xs, *ys;
        int n;
        float x, want;
    } cases[] = {
        {id_x, id_y, 2, 0.25f, 0.25f}, {bx, by, 3, 0.25f, 0.4375f}, {ex, ey, 2, 1.2f, 0.9f},
        {ex, ey, 2, -3, 0.1f},         {nullptr, nullptr, 0, 1.5f, 1},
    };
    for (auto c : cases)
        EXPECT_NEAR(orv_gui_curve_eval_points(c.xs, c.ys, c.n, c.x), c.want, 1e-6) << c.x;

    // A flat middle segment stays flat: no overshoot between its points.
    const float fx[] = {0, 0.3f, 0.7f, 1}, fy[] = {0, 0.5f, 0.5f, 1};
    for (float x = 0.3f; x <= 0.7f; x += 0.01f)
        EXPECT_NEAR(orv_gui_curve_eval_points(fx, fy, 4, x), 0.5f, 1e-6) << x;
    // And a rising curve never falls.
    float prev = 0;
    for (float x = 0; x <= 1; x += 0.005f) {
        float v = orv_gui_curve_eval_points(bx, by, 3, x);
        EXPECT_GE(v, prev - 1e-6f) << x;
        prev = v;
    }
}

TEST_F(GuiTest, CurveEditorPointsAndMouse)
{
    whats.clear();
    int win = orv_gui_add_window(ctx, "curve", 0, 0, 300, 300);
    int id = orv_gui_curve_new(ctx, win, 4, on_change, nullptr, 0, 0, 200, 200);
    ASSERT_GE(id, 0);
    // A limit of one point is refused, as even a new curve has its two end points.
    EXPECT_EQ(orv_gui_curve_new(ctx, win, 1, nullptr, nullptr, 0, 0, 10, 10), -1);
    EXPECT_FLOAT_EQ(orv_gui_curve_eval(ctx, id, 0.25f), 0.25f);

    const float five_x[] = {0, 0.2f, 0.4f, 0.6f, 1}, five_y[] = {0, 0.2f, 0.4f, 0.6f, 1};
    // Five points exceed the limit of four given above, so the whole set is refused and the two
    // end points stay. Null arrays just ask for the count.
    EXPECT_EQ(orv_gui_curve_set_points(ctx, id, five_x, five_y, 5), 0);
    EXPECT_EQ(orv_gui_curve_get_points(ctx, id, nullptr, nullptr, 0), 2);
    const float unsorted_x[] = {1, 0.5f, 0}, unsorted_y[] = {1, 2, 0};
    ASSERT_EQ(orv_gui_curve_set_points(ctx, id, unsorted_x, unsorted_y, 3), 1);
    float xs[4], ys[4];
    ASSERT_EQ(orv_gui_curve_get_points(ctx, id, xs, ys, 4), 3);
    EXPECT_FLOAT_EQ(xs[1], 0.5f);
    EXPECT_FLOAT_EQ(ys[1], 1); // clamped

    // A press 3 px from the middle point (100, 0) drags it rather than adding one.
    EXPECT_EQ(mouse(ctx, id, 1, 1, 103, 0), 1);
    EXPECT_EQ(orv_gui_curve_get_points(ctx, id, nullptr, nullptr, 0), 3);
    EXPECT_EQ(orv_gui_curve_set_points(ctx, id, five_x, five_y, 2), 0); // refused mid-drag
    mouse(ctx, id, 4, 0, 300, 100);                                       // past the last point: held short
    orv_gui_curve_get_points(ctx, id, xs, ys, 4);
    // Held 1/1024 before the end point at 1, which keeps the x values strictly rising; 100 of 200
    // px down is 0.5.
    EXPECT_FLOAT_EQ(xs[1], 1 - 1.0f / 1024);
    EXPECT_FLOAT_EQ(ys[1], 0.5f);
    mouse(ctx, id, 2, 1, 300, 100);
    EXPECT_EQ(whats, (std::vector<int>{1}));

    // Adding at the fourth slot, then a full editor adds nothing.
    EXPECT_EQ(mouse(ctx, id, 1, 1, 60, 150), 1);
    mouse(ctx, id, 2, 1, 60, 150);
    EXPECT_EQ(orv_gui_curve_get_points(ctx, id, nullptr, nullptr, 0), 4);
    mouse(ctx, id, 1, 1, 140, 20);
    mouse(ctx, id, 2, 1, 140, 20);
    EXPECT_EQ(orv_gui_curve_get_points(ctx, id, nullptr, nullptr, 0), 4);
    // Right presses: the end points stay, an inner one goes.
    EXPECT_EQ(mouse(ctx, id, 1, 2, 0, 200), 1);
    EXPECT_EQ(orv_gui_curve_get_points(ctx, id, nullptr, nullptr, 0), 4);
    mouse(ctx, id, 1, 2, 60, 150);
    EXPECT_EQ(orv_gui_curve_get_points(ctx, id, nullptr, nullptr, 0), 3);
    // One 1 for the whole drag, then a 0 for the added point and a 0 for the removed one; presses
    // that change nothing report nothing.
    EXPECT_EQ(whats, (std::vector<int>{1, 0, 0}));
}

TEST_F(GuiTest, ColorWheelGeometryAndPresses)
{
    whats.clear();
    orv_gui_colorwheel_set_clock(fake_clock);
    // Half the shorter side less 2: 60 / 2 - 2 = 28. For 3 x 3 that would be -0.5, so the radius
    // stops at 1.
    EXPECT_FLOAT_EQ(orv_gui_colorwheel_radius(100, 60), 28);
    EXPECT_FLOAT_EQ(orv_gui_colorwheel_radius(3, 3), 1);
    int win = orv_gui_add_window(ctx, "wheel", 0, 0, 300, 300);
    int id = orv_gui_colorwheel_new(ctx, win, on_change, nullptr, 0, 0, 100, 60);
    ASSERT_GE(id, 0);
    float x, y;
    // Points outside the unit circle are scaled onto it: (3, 4) has length 5 and becomes (0.6,
    // 0.8).
    struct {
        float ix, iy, wx, wy;
    } sets[] = {{3, 4, 0.6f, 0.8f}, {0.3f, 0.4f, 0.3f, 0.4f}};
    for (auto s : sets) {
        ASSERT_EQ(orv_gui_colorwheel_set(ctx, id, s.ix, s.iy), 1);
        orv_gui_colorwheel_get(ctx, id, &x, &y);
        EXPECT_FLOAT_EQ(x, s.wx);
        EXPECT_FLOAT_EQ(y, s.wy);
    }
    EXPECT_TRUE(whats.empty());

    // A press at the centre, then its release.
    mouse(ctx, id, 1, 1, 50, 30);
    orv_gui_colorwheel_get(ctx, id, &x, &y);
    EXPECT_FLOAT_EQ(x, 0);
    EXPECT_EQ(orv_gui_colorwheel_set(ctx, id, 0.5f, 0), 0); // refused mid-drag
    mouse(ctx, id, 2, 1, 50, 30);
    // A corner press lands on the rim in the corner's direction.
    fake_now += 1;
    mouse(ctx, id, 1, 1, 100, 0);
    orv_gui_colorwheel_get(ctx, id, &x, &y);
    EXPECT_NEAR(hypotf(x, y), 1, 1e-6);
    // Positive y points up: the corner is 50 right of the centre and 30 above it.
    EXPECT_NEAR(y / x, 30.0f / 50, 1e-5);
    mouse(ctx, id, 2, 1, 100, 0);
    // A second press within 0.2 s and 2 px resets; a third starts afresh.
    fake_now += 0.2;
    mouse(ctx, id, 1, 1, 98, 0);
    orv_gui_colorwheel_get(ctx, id, &x, &y);
    EXPECT_FLOAT_EQ(x, 0);
    EXPECT_FLOAT_EQ(y, 0);
    // Only 0.1 s later, yet no second reset: the press that reset must not count as the first of a
    // new pair.
    fake_now += 0.1;
    mouse(ctx, id, 1, 1, 98, 0);
    orv_gui_colorwheel_get(ctx, id, &x, &y);
    EXPECT_GT(x, 0.5f);
    // Two presses with their releases give 1, 0, 1, 0, the reset a single 0 and the third press a
    // 1.
    EXPECT_EQ(whats, (std::vector<int>{1, 0, 1, 0, 0, 1}));
    // The clock is set without a context, so the fake one would otherwise outlive this test.
    orv_gui_colorwheel_set_clock(nullptr);

    // The angle picks the hue: red at 0 degrees, (128, 255, 0) at 90 and cyan at 180, with white
    // at the centre.
    struct {
        float x, y;
        int r, g, b;
    } hues[] = {{1, 0, 255, 0, 0}, {0, 0, 255, 255, 255}, {-1, 0, 0, 255, 255}, {0, 1, 128, 255, 0}};
    for (auto h : hues) {
        unsigned char r, g, b;
        al_unmap_rgb(orv_gui_colorwheel_hue(h.x, h.y), &r, &g, &b);
        EXPECT_TRUE(near_rgb({r, g, b}, {h.r, h.g, h.b}, 1)) << h.x << "," << h.y;
    }
}

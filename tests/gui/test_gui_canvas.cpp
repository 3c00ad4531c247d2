/*
 * Checks the arithmetic that places the GUI on a display: canvas scale and offsets, DPI factors,
 * window resizing and clip rectangles. Sizes set on ctx carry over between the steps of a test, so
 * a later expectation builds on the calls before it. The resource string parser needs no context,
 * and the clip test works on Allegro's current target bitmap.
 */
#include "gui_env.h"
#include "log_capture.h"
#include "orv_gui_private.h"

TEST_F(GuiTest, VirtualCanvasScalesAndCentres)
{
    orv_gui_set_display_size(ctx, 1920, 1200);
    orv_gui_set_virtual_size(ctx, 1280, 720);
    // The smaller of 1920/1280 = 1.5 and 1200/720 = 1.67 wins, so the canvas fits whole. It is
    // then 1080 high, and the 120 rows left over are split evenly.
    EXPECT_FLOAT_EQ(ctx->canvas_scale, 1.5f);
    EXPECT_FLOAT_EQ(ctx->canvas_off_x, 0);
    EXPECT_FLOAT_EQ(ctx->canvas_off_y, 60);
    float vx, vy;
    orv_gui_screen_to_virtual(ctx, &vx, &vy, 960, 600);
    EXPECT_FLOAT_EQ(vx, 640);
    EXPECT_FLOAT_EQ(vy, 360);

    LogCapture cap(7);
    // A single zero is refused and leaves the 1280 canvas in force; two zeros turn it off, so both
    // coordinate systems agree again.
    orv_gui_set_virtual_size(ctx, 0, 100);
    EXPECT_TRUE(cap.contains("orv_gui_set_virtual_size: both dimensions must be > 0 (got w=0.0, h=100.0); virtual "
                             "canvas not changed"))
        << cap.text();
    EXPECT_FLOAT_EQ(ctx->virtual_w, 1280);
    orv_gui_set_virtual_size(ctx, 0, 0);
    EXPECT_FLOAT_EQ(ctx->canvas_scale, 1);
    orv_gui_screen_to_virtual(ctx, &vx, &vy, 960, 600);
    EXPECT_FLOAT_EQ(vx, 960);

    orv_gui_set_display_size(ctx, 10, 10);
    orv_gui_set_virtual_size(ctx, 4000, 4000);
    // 10/4000 would be 0.0025; the scale stops at 0.01.
    EXPECT_FLOAT_EQ(ctx->canvas_scale, 0.01f);
}

TEST_F(GuiTest, DpiRatioAndScale)
{
    struct {
        float dw, dh, bw, bh, want;
    } cases[] = {
        {1280, 800, 2560, 1600, 2}, {1280, 800, 1280, 800, 1}, {1280, 800, 600, 300, 1},
        {100, 100, 1000, 1000, 8},  {0, 800, 2560, 1600, 1},
    };
    // 2560/1280 gives 2. Results stay within 1 to 8: 600/1280 rises to 1, 1000/100 drops to 8, and
    // a zero display width gives 1.
    for (auto c : cases)
        EXPECT_FLOAT_EQ(orv_gui_dpi_ratio(c.dw, c.dh, c.bw, c.bh), c.want) << c.bw << "/" << c.dw;
    orv_gui_set_dpi_scale(ctx, 0.1f);
    EXPECT_FLOAT_EQ(orv_gui_get_dpi_scale(ctx), 0.25f);
    orv_gui_set_dpi_scale(ctx, 20);
    EXPECT_FLOAT_EQ(orv_gui_get_dpi_scale(ctx), 8);
    EXPECT_FLOAT_EQ(orv_gui_detect_dpi_scale(ctx, nullptr), 1);
    EXPECT_FLOAT_EQ(orv_gui_get_dpi_scale(ctx), 8); // not stored without a display
}

// The Xft.dpi resource as xrdb leaves it in the server's resource string.
TEST(GuiXft, DpiFromTheResourceString)
{
    struct {
        const char *resources;
        float dpi;
    } cases[] = {
        {"Xft.dpi:\t192\n", 192},
        {"Xft.antialias:\t1\nXft.dpi:\t144.5\nXft.hinting:\t1\n", 144.5f},
        {"*.dpi: 120\n", 120}, // a loose binding matches as it does for GTK
        {"Xft.hinting:\t1\n", 0},
        {"Xft.dpi:\tlarge\n", 0},
        {"Xft.dpi:\t-96\n", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.resources ? c.resources : "(none)");
        EXPECT_FLOAT_EQ(orv_gui_xft_dpi_from(c.resources), c.dpi);
    }
}

TEST_F(GuiTest, AdaptiveResizeFollowsPolicies)
{
    orv_gui_set_display_size(ctx, 1000, 500);
    int moves = orv_gui_add_window(ctx, "m", 100, 50, 200, 100);
    int scales = orv_gui_add_window(ctx, "s", 100, 50, 300, 200);
    int stays = orv_gui_add_window(ctx, "k", 100, 50, 300, 200);
    int wid = orv_gui_add_custom(ctx, scales, nullptr, nullptr, 30, 20, 60, 40);
    orv_gui_window_set_resize_policy(ctx, moves, 1);
    orv_gui_window_set_resize_policy(ctx, scales, 2);
    orv_gui_set_resize_mode(ctx, 1);
    // Both axes double. Policy 1 moves the window but keeps its size; policy 2 also scales the
    // size and the widgets inside (x 30 to 60). The third window has no policy set and stays put.
    orv_gui_set_display_size(ctx, 2000, 1000);
    ORV_GUI_WINDOW *m = orv_gui_get_window(ctx, moves), *s = orv_gui_get_window(ctx, scales);
    EXPECT_FLOAT_EQ(m->x, 200);
    EXPECT_FLOAT_EQ(m->y, 100);
    EXPECT_FLOAT_EQ(m->w, 200);
    EXPECT_FLOAT_EQ(s->w, 600);
    EXPECT_FLOAT_EQ(s->h, 400);
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, wid);
    EXPECT_FLOAT_EQ(wg->x, 60);
    EXPECT_FLOAT_EQ(wg->w, 120);
    EXPECT_FLOAT_EQ(wg->h, 80);
    EXPECT_FLOAT_EQ(orv_gui_get_window(ctx, stays)->x, 100);

    // One axis scaled: the other keeps the widgets and measures them anew.
    orv_gui_window_set_rect_axes(ctx, scales, 0, 1, 0, 0, 1200, 200);
    EXPECT_FLOAT_EQ(wg->x, 60);
    EXPECT_FLOAT_EQ(wg->w, 120);
    // 60 of the new width 1200: the fraction is renewed although x stayed. On the scaled axis the
    // height halves, taking the widget from 80 to 40.
    EXPECT_FLOAT_EQ(wg->norm[0], 0.05f);
    EXPECT_FLOAT_EQ(wg->h, 40);
    EXPECT_FLOAT_EQ(s->norm[2], 0.6f);
}

TEST_F(GuiTest, TransformedClipNeverGrows)
{
    ALLEGRO_BITMAP *bmp = al_create_bitmap(200, 200);
    al_set_target_bitmap(bmp);
    ALLEGRO_TRANSFORM t;
    al_identity_transform(&t);
    al_scale_transform(&t, 2, 2);
    al_translate_transform(&t, 10, 0);
    al_use_transform(&t);
    al_set_clipping_rectangle(20, 20, 100, 100);
    struct {
        int x, y, w, h;
        int cx, cy, cw, ch;
    } cases[] = {
        {10, 10, 20, 20, 30, 20, 40, 40},   // inside: transformed
        {0, 0, 200, 200, 20, 20, 100, 100}, // bigger: the old clip
        {150, 150, 10, 10, 310, 300, 0, 0}, // outside: empty
    };
    for (auto c : cases) {
        // Reset for each case, because the call narrows the clip in force: left at the first
        // result, 40 x 40, it would spoil the second case.
        al_set_clipping_rectangle(20, 20, 100, 100);
        _set_clipping_rect_transformed(c.x, c.y, c.w, c.h);
        int x, y, w, h;
        al_get_clipping_rectangle(&x, &y, &w, &h);
        EXPECT_EQ(w, c.cw) << c.x;
        EXPECT_EQ(h, c.ch) << c.x;
        if (c.cw) {
            EXPECT_EQ(x, c.cx);
            EXPECT_EQ(y, c.cy);
        }
    }
    al_destroy_bitmap(bmp);
}

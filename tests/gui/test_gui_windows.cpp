/*
 * Exercises the window side of the toolkit without opening a detached display: context defaults,
 * the text-width cache, stacking order, title buttons, sizing, saved layouts and window state
 * changes. Each test drives the public calls on the fixture's context and then reads the result
 * back, partly through getters and partly straight from the private structs. Stacking is judged
 * from the linked list of windows itself, so the list order is the thing under test. Many expected
 * numbers are sums of a window's rectangle, its margins and a 28 pixel title bar.
 */
#include <string.h>

#include <string>
#include <vector>

#include "gui_env.h"
#include "log_capture.h"
#include "orv_gui_private.h"

namespace {

// Returns window ids from the bottom of the stack to the top: the list starts with the window
// behind all others and ends with the popup.
std::vector<int> order(ORV_GUI_CTX *ctx)
{
    std::vector<int> ids;
    for (LIST_NODE *n = ctx->windows->start; n; n = n->next)
        ids.push_back(((ORV_GUI_WINDOW *)n->ptr)->id);
    return ids;
}

using Ids = std::vector<int>;

} // namespace

TEST_F(GuiTest, NewContextStartsFromItsTable)
{
    EXPECT_EQ(ctx->next_widget_id, 1);
    EXPECT_EQ(ctx->next_id, 1);
    EXPECT_EQ(ctx->focused_id, -1);
    EXPECT_FLOAT_EQ(ctx->dpi_scale, 1.0f);
    EXPECT_DOUBLE_EQ(ctx->dbl_click_time, 0.4);
    EXPECT_EQ(ctx->dbl_click_dist, 4);
    EXPECT_EQ(orv_gui_get_shape_mode(ctx), -1);
    // A new context asks for a redraw, one drawn frame settles it, and an animation deadline in
    // the future asks again.
    EXPECT_EQ(orv_gui_needs_redraw(ctx), 1);
    frame(64, 64);
    EXPECT_EQ(orv_gui_needs_redraw(ctx), 0);
    // The deadline lies 100 seconds ahead so that a slow run cannot pass it before the check.
    ctx->anim_until = al_get_time() + 100;
    EXPECT_EQ(orv_gui_needs_redraw(ctx), 1);

    orv_gui_set_shape_mode(ctx, 2);
    EXPECT_EQ(orv_gui_get_shape_mode(ctx), 0);
    EXPECT_EQ(orv_gui_get_shape_mode(nullptr), 1);
    // The stored bits are 0x28 but 0x41 is expected back, so the getter translates the modifiers
    // instead of returning the field.
    ctx->key_mods = 0x8 | 0x20; // right Shift and AltGr
    EXPECT_EQ(orv_gui_get_key_modifiers(ctx), 0x41);

    ORV_GUI_THEME t = orv_gui_default_theme();
    t.bg_normal = al_map_rgba(10, 20, 30, 255);
    orv_gui_set_default_theme(ctx, t);
    unsigned char r, g, b, a;
    al_unmap_rgba(ctx->style.scrollbar_track_color, &r, &g, &b, &a);
    EXPECT_EQ(r, 10);
    EXPECT_EQ(g, 20);
    EXPECT_EQ(b, 30);
    // The track takes its red, green and blue from bg_normal but an alpha of its own, read as a
    // float because unmapping would round it to a byte.
    EXPECT_NEAR(ctx->style.scrollbar_track_color.a, 0.78f, 1e-6);
}

TEST_F(GuiTest, MeasureCacheKeepsShortTextsAndEvictsOnCollision)
{
    const char *t31 = "abcdefghijklmnopqrstuvwxyz01234"; // 31 bytes
    ASSERT_EQ(strlen(t31), 31u);
    // The miss counter takes no context and may have moved already, so only differences are
    // compared.
    long before = _orvgui_meas_misses();
    float w1 = _text_w(font, t31);
    float w2 = _text_w(font, t31);
    EXPECT_EQ(_orvgui_meas_misses() - before, 1);
    EXPECT_FLOAT_EQ(w1, w2);
    EXPECT_FLOAT_EQ(w1, (float)al_get_text_width(font, t31));

    // Two texts sharing a slot evict each other.
    ORV_GUI_MEAS_SLOT *slot = _orvgui_meas_slot(font, "x0", 2);
    std::string other;
    // Tries x1, x2 and so on until one lands in the slot of x0; starting at 1 keeps x0 from
    // matching itself. Without a hit the string stays empty and the assertion below stops the
    // test.
    for (int i = 1; i < 200000 && other.empty(); i++) {
        std::string cand = "x" + std::to_string(i);
        if (_orvgui_meas_slot(font, cand.c_str(), cand.size()) == slot)
            other = cand;
    }
    ASSERT_FALSE(other.empty());
    before = _orvgui_meas_misses();
    _text_w(font, "x0");
    _text_w(font, other.c_str());
    _text_w(font, "x0");
    // The first text fills the slot, the second evicts it and the third call has to measure x0
    // again. A slot that held both would give fewer misses.
    EXPECT_EQ(_orvgui_meas_misses() - before, 3);

    // A font reloaded at another size measures afresh.
    ALLEGRO_FONT *big = al_load_ttf_font(DEJAVU_SANS, 28, 0);
    ASSERT_NE(big, nullptr);
    // x0 was just measured with the small font, so a cache that ignored the font would return
    // equal widths here and fail.
    EXPECT_GT(_text_w(big, "x0"), _text_w(font, "x0"));
    al_destroy_font(big);
}

TEST_F(GuiTest, ZOrderKeepsModesInTheirBands)
{
    LogCapture cap(7);
    int fixed5 = orv_gui_add_window(ctx, "f5", 0, 0, 100, 100);
    int fixed2 = orv_gui_add_window(ctx, "f2", 0, 0, 100, 100);
    int normal = orv_gui_add_window(ctx, "n", 0, 0, 100, 100);
    // The window with value 5 is both created and set first, so only its higher value can put it
    // above the one with value 2.
    orv_gui_window_set_zorder(ctx, fixed5, ORV_GUI_ZORDER_FIXED, 5);
    orv_gui_window_set_zorder(ctx, fixed2, ORV_GUI_ZORDER_FIXED, 2);
    EXPECT_EQ(order(ctx), (Ids{fixed2, fixed5, normal}));

    int behind = orv_gui_add_window(ctx, "b", 0, 0, 100, 100);
    orv_gui_window_set_zorder(ctx, behind, ORV_GUI_ZORDER_ALWAYS_BEHIND, 0);
    int top = orv_gui_add_window(ctx, "t", 0, 0, 100, 100);
    int popup = orv_gui_add_window(ctx, "p", 0, 0, 100, 100);
    // The popup gets its mode before the always-on-top window does, which shows that the band
    // decides the order and not the sequence of calls.
    orv_gui_window_set_zorder(ctx, popup, ORV_GUI_ZORDER_POPUP, 0);
    orv_gui_window_set_zorder(ctx, top, ORV_GUI_ZORDER_ALWAYS_ON_TOP, 0);
    // A window added last still goes below the on-top and popup bands, at the upper end of the
    // normal ones.
    int normal2 = orv_gui_add_window(ctx, "n2", 0, 0, 100, 100);
    EXPECT_EQ(order(ctx), (Ids{behind, fixed2, fixed5, normal, normal2, top, popup}));

    orv_gui_raise_window(ctx, top); // not a normal window: stays
    orv_gui_raise_window(ctx, normal);
    EXPECT_EQ(order(ctx), (Ids{behind, fixed2, fixed5, normal2, normal, top, popup}));
    // Lowering stops at the bottom of the normal band: the window passes normal2 but stays above
    // the fixed ones.
    orv_gui_lower_window(ctx, normal);
    orv_gui_lower_window(ctx, fixed5); // fixed windows never move by lowering
    EXPECT_EQ(order(ctx), (Ids{behind, fixed2, fixed5, normal, normal2, top, popup}));
    EXPECT_EQ(orv_gui_get_topmost_open_window(ctx), popup);

    for (int mode : {7, -1}) {
        cap.clear();
        orv_gui_window_set_zorder(ctx, top, mode, 3);
        EXPECT_EQ(orv_gui_window_get_zorder(ctx, top), 0) << mode;
        EXPECT_TRUE(cap.contains("unknown z_mode " + std::to_string(mode) + " for window " + std::to_string(top)))
            << cap.text();
    }
}

// The window's right edge is at 100 + 300 = 400. The first button starts 28 pixels before it, at
// 372, and each further one 26 pixels to the left, at 346 and 320. A button that is absent leaves
// no gap: with 0x500, button 1 moves up to 346.
TEST_F(GuiTest, TitleButtonsLayFromTheRight)
{
    int id = orv_gui_add_window(ctx, "w", 100, 50, 300, 200);
    struct Case {
        int flags, button, ok;
        float x;
    } cases[] = {
        {0x700, 3, 1, 372}, {0x700, 2, 1, 346}, {0x700, 1, 1, 320}, {0x500, 1, 1, 346},
        {0x300, 2, 1, 372}, {0x300, 3, 0, 0},   {0x780, 3, 0, 0},   {0x700, 4, 0, 0},
    };
    for (const Case &c : cases) {
        orv_gui_window_set_flags(ctx, id, c.flags);
        float x = -1, y = -1, w = -1, h = -1;
        EXPECT_EQ(orv_gui_window_button_rect(ctx, id, c.button, &x, &y, &w, &h), c.ok) << c.flags << "/" << c.button;
        // A refused button has no rectangle to compare; the 0 in its table row is only a filler.
        if (!c.ok)
            continue;
        EXPECT_FLOAT_EQ(x, c.x) << c.flags << "/" << c.button;
        EXPECT_FLOAT_EQ(y, 52);
        EXPECT_FLOAT_EQ(w, 24);
        EXPECT_FLOAT_EQ(h, 24);
    }
}

TEST_F(GuiTest, AutosizeAndAutofit)
{
    int id = orv_gui_add_window(ctx, "w", 0, 0, 500, 500);
    orv_gui_window_autosize(ctx, id);
    ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, id);
    // With no widgets the window shrinks to a floor of 120 x 60.
    EXPECT_FLOAT_EQ(win->w, 120);
    EXPECT_FLOAT_EQ(win->h, 60);
    int bar = orv_gui_add_progressbar(ctx, id, 10, 10, 200, 100);
    orv_gui_window_autosize(ctx, id);
    // The bar's far corner is at (210, 110), which gives 210 + 20 = 230 wide and 110 + 20 + 28 =
    // 158 high.
    EXPECT_FLOAT_EQ(win->w, 230);
    EXPECT_FLOAT_EQ(win->h, 158);

    orv_gui_window_set_rect(ctx, id, 400, 300, 50, 50);
    orv_gui_widget_set_rect(ctx, bar, 10, 10, 200, 100);
    orv_gui_window_set_autofit(ctx, id, 1 | 2 | 0x10, 5);
    orv_gui_window_apply_autofit(ctx, id);
    EXPECT_FLOAT_EQ(win->w, 220); // 2 x 5 + 210
    EXPECT_FLOAT_EQ(win->h, 148); // 2 x 5 + 110 + 28
    // The fitted window is centred on the point (400, 300) that was its corner: half of 220 is 110
    // and half of 148 is 74.
    EXPECT_FLOAT_EQ(win->x, 400 - 110);
    EXPECT_FLOAT_EQ(win->y, 300 - 74);
}

TEST_F(GuiTest, PendingLayoutAppliesTheLaterMatch)
{
    ORV_GUI_PENDING_GEOM geoms[3] = {};
    snprintf(geoms[0].title, 128, "Tools");
    geoms[0].x = 10, geoms[0].y = 20, geoms[0].w = 300, geoms[0].h = 200;
    snprintf(geoms[1].title, 128, "Other");
    snprintf(geoms[2].title, 128, "Tools");
    geoms[2].x = -5, geoms[2].y = 5000, geoms[2].w = 3000, geoms[2].h = 400, geoms[2].state = 0x42;
    // The context outlives this function, so it gets a heap copy and not a pointer to the local
    // array.
    ctx->pending_layout = (ORV_GUI_PENDING_GEOM *)malloc(sizeof geoms);
    memcpy(ctx->pending_layout, geoms, sizeof geoms);
    ctx->pending_layout_count = 3;
    // The canvas size has to be known before the window is added, since adding it applies the
    // saved entry and cuts the width of 3000 to 1920.
    orv_gui_set_display_size(ctx, 1920, 1080);

    int id = orv_gui_add_window(ctx, "Tools", 1, 2, 3, 4);
    ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, id);
    // Neither saved coordinate is kept: both -5 and 5000 end as 0.
    EXPECT_FLOAT_EQ(win->x, 0);
    EXPECT_FLOAT_EQ(win->y, 0);
    EXPECT_FLOAT_EQ(win->w, 1920);
    EXPECT_FLOAT_EQ(win->h, 400);
    EXPECT_EQ(win->state, ORV_GUI_WIN_OPEN | 0x42);
    // Both entries titled Tools are used up by the one window, though only the later one decides
    // its geometry.
    EXPECT_EQ(ctx->pending_layout[0].applied, 1);
    EXPECT_EQ(ctx->pending_layout[1].applied, 0);
    EXPECT_EQ(ctx->pending_layout[2].applied, 1);

    // Applied entries are not taken twice; without a size only the position is.
    int again = orv_gui_add_window(ctx, "Tools", 1, 2, 3, 4);
    EXPECT_FLOAT_EQ(orv_gui_get_window(ctx, again)->x, 1);
    int other = orv_gui_add_window(ctx, "Other", 7, 8, 90, 80);
    EXPECT_FLOAT_EQ(orv_gui_get_window(ctx, other)->x, 0);
    EXPECT_FLOAT_EQ(orv_gui_get_window(ctx, other)->w, 90);
}

TEST_F(GuiTest, OpenCloseMinimiseMaximiseOnTheCanvas)
{
    orv_gui_set_display_size(ctx, 1280, 800);
    int id = orv_gui_add_window(ctx, "w", 100, 50, 300, 200);
    int other = orv_gui_add_window(ctx, "o", 0, 0, 300, 200);
    int wid = orv_gui_add_custom(ctx, id, nullptr, nullptr, 0, 0, 10, 10);
    int owid = orv_gui_add_custom(ctx, other, nullptr, nullptr, 0, 0, 10, 10);

    orv_gui_set_focus(ctx, owid);
    orv_gui_close_window(ctx, id); // focus elsewhere stays
    EXPECT_EQ(orv_gui_get_focus(ctx), owid);
    orv_gui_open_window(ctx, id);
    orv_gui_set_focus(ctx, wid);
    EXPECT_EQ(order(ctx).back(), id); // focusing raises the open window
    orv_gui_close_window(ctx, id);
    EXPECT_EQ(orv_gui_get_focus(ctx), -1);
    // Closing must clear the widget's own focus bit as well as the context's focused id, or it
    // would still be drawn as focused.
    EXPECT_EQ(orv_gui_get_widget(ctx, wid)->state & ORV_GUI_STATE_FOCUS, 0);
    EXPECT_EQ(orv_gui_window_is_open(ctx, id), 0);
    orv_gui_toggle_window(ctx, id);
    EXPECT_EQ(orv_gui_window_is_open(ctx, id), 1);

    orv_gui_minimize_window(ctx, id);
    EXPECT_EQ(orv_gui_window_is_minimised(ctx, id), 1);
    // Maximising a minimised window also ends its minimised state; the second call below restores
    // the rectangle from before, 100 and 300 wide.
    orv_gui_maximize_window(ctx, id);
    ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, id);
    EXPECT_EQ(orv_gui_window_is_minimised(ctx, id), 0);
    EXPECT_EQ(orv_gui_window_is_maximised(ctx, id), 1);
    EXPECT_FLOAT_EQ(win->x, 0);
    EXPECT_FLOAT_EQ(win->w, 1280);
    EXPECT_FLOAT_EQ(win->h, 800);
    orv_gui_maximize_window(ctx, id);
    EXPECT_FLOAT_EQ(win->x, 100);
    EXPECT_FLOAT_EQ(win->w, 300);
    EXPECT_EQ(orv_gui_window_is_maximised(ctx, id), 0);

    float x, y, w, h;
    ASSERT_EQ(orv_gui_widget_screen_rect(ctx, wid, &x, &y, &w, &h), 1);
    EXPECT_FLOAT_EQ(x, 100);
    // The widget sits at (0, 0) inside the window, so its screen y is 50 plus the 28 pixel title
    // bar.
    EXPECT_FLOAT_EQ(y, 78);
    orv_gui_close_window(ctx, id);
    EXPECT_EQ(orv_gui_widget_screen_rect(ctx, wid, &x, &y, &w, &h), 0);
}

TEST_F(GuiTest, DetachRefusalsNeedNoDisplay)
{
    LogCapture cap(7);
    int id = orv_gui_add_window(ctx, "w", 10, 20, 400, 300);
    EXPECT_EQ(orv_gui_window_detach(ctx, id, 0), -1);
    EXPECT_TRUE(cap.contains("no event queue set, call orv_gui_set_event_queue first"));
    EXPECT_EQ(orv_gui_window_is_detached(ctx, id), 0);
    EXPECT_FLOAT_EQ(orv_gui_get_window(ctx, id)->x, 10);
    EXPECT_EQ(orv_gui_window_detach(ctx, 99, 0), -1);
    EXPECT_TRUE(cap.contains("orv_gui_window_detach: no window with id 99"));
    EXPECT_EQ(orv_gui_window_attach(ctx, id), 0); // not detached: only forgets the wish
    EXPECT_EQ(orv_gui_window_attach(ctx, 99), -1);
    ALLEGRO_BITMAP *icon = nullptr;
    // The window is not detached here either, yet the complaint expected is about the count. With
    // a count of 1 the call gets as far as the detached check.
    EXPECT_EQ(orv_gui_window_set_native_icons(ctx, id, &icon, 0), -1);
    EXPECT_TRUE(cap.contains("num_icons must be >= 1"));
    EXPECT_EQ(orv_gui_window_set_native_icons(ctx, id, &icon, 1), -1);
    EXPECT_TRUE(cap.contains("window " + std::to_string(id) + " is not detached"));
}

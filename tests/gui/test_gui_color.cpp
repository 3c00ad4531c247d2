/*
 * Checks the colour picker window, the hex and swatch helpers and the eyedropper cursor. The
 * picker is driven without events: its widgets are looked up by id and the callbacks stored in
 * them are called directly, while a counter passed as the user pointer records what comes back.
 * The picker steps build on each other: create, open, move a slider, close, free. The drawing
 * helpers are judged by single pixels.
 */
#include <string>

#include "gui_env.h"
#include "orv_gui_color.h"
#include "orv_gui_text.h"

namespace {
struct Changes {
    int n = 0;
    float last[4] = {};
};
void changed(const float rgba[4], void *u)
{
    Changes *c = (Changes *)u;
    c->n++;
    for (int i = 0; i < 4; i++)
        c->last[i] = rgba[i];
}
std::string label_text(ORV_GUI_CTX *ctx, int id)
{
    return ((ORV_GUI_LABEL_DATA *)orv_gui_get_widget(ctx, id)->kind_data)->text;
}
// A slider move as the user makes it: the slider's own callback.
void move_slider(ORV_GUI_CTX *ctx, int id, double v)
{
    // The new value is stored before the callback runs, and on_change must be set, as it is called
    // without a check.
    ORV_GUI_SLIDER_DATA *sd = (ORV_GUI_SLIDER_DATA *)orv_gui_get_widget(ctx, id)->kind_data;
    sd->value = v;
    sd->on_change(id, v, sd->on_change_user);
}
} // namespace

TEST_F(GuiTest, ColorPickerLayoutOpenAndClose)
{
    orv_gui_set_display_size(ctx, 1600, 1200);
    ORV_GUI_COLOR_PICKER *p = orv_gui_color_picker_new(ctx, nullptr, 2);
    ASSERT_NE(p, nullptr);
    ORV_GUI_WINDOW *w = orv_gui_get_window(ctx, p->window);
    EXPECT_STREQ(w->title, "Colour");
    EXPECT_FLOAT_EQ(w->w, 600);
    EXPECT_FLOAT_EQ(w->h, 596 + w->titlebar_h);
    EXPECT_EQ(w->z_mode, ORV_GUI_ZORDER_POPUP);
    EXPECT_FALSE(orv_gui_color_picker_is_open(p));
    // The button keeps 20 px to the right and bottom edges: 400 + 180 = 580 of 600, and 528 + 48 =
    // 576 of 596.
    ORV_GUI_WIDGET *close = orv_gui_get_widget(ctx, p->close);
    EXPECT_FLOAT_EQ(close->x, 400);
    EXPECT_FLOAT_EQ(close->y, 528);
    EXPECT_FLOAT_EQ(close->w, 180);
    EXPECT_FLOAT_EQ(close->h, 48);

    Changes ch;
    // 1.5 and -0.2 lie outside 0..1 and show as 255 and 0; 0.5 * 255 = 127.5 rounds up to 128.
    const float rgba[4] = {1.5f, -0.2f, 0.5f, 1};
    orv_gui_color_picker_open(p, "Shadows", rgba, changed, &ch);
    EXPECT_TRUE(orv_gui_color_picker_is_open(p));
    // Opening fills the sliders without reporting a change.
    EXPECT_EQ(ch.n, 0);
    const char *want[4] = {"Red 255", "Green 0", "Blue 128", "Alpha 255"};
    const double levels[4] = {255, 0, 128, 255};
    for (int c = 0; c < 4; c++) {
        EXPECT_EQ(label_text(ctx, p->labels[c]), want[c]);
        EXPECT_DOUBLE_EQ(orv_gui_slider_get_value(ctx, orv_gui_color_picker_slider(p, c)), levels[c]);
    }
    float got[4];
    ASSERT_EQ(orv_gui_color_picker_get(p, got), 1);
    EXPECT_FLOAT_EQ(got[1], 0);
    // Exactly 0.5 rather than 128 / 255 = 0.502: the level shown is rounded, the stored colour is
    // not.
    EXPECT_FLOAT_EQ(got[2], 0.5f);
    EXPECT_FLOAT_EQ(w->x, (1600 - 600) / 2.0f); // centred

    move_slider(ctx, p->sliders[1], 51);
    EXPECT_EQ(ch.n, 1);
    EXPECT_FLOAT_EQ(ch.last[1], 0.2f);
    EXPECT_EQ(label_text(ctx, p->labels[1]), "Green 51");

    // The Close button closes and forgets the callback.
    ORV_GUI_BUTTON_DATA *bd = (ORV_GUI_BUTTON_DATA *)close->kind_data;
    bd->on_click(p->close, bd->on_click_user);
    EXPECT_FALSE(orv_gui_color_picker_is_open(p));
    move_slider(ctx, p->sliders[0], 10);
    EXPECT_EQ(ch.n, 1);
    orv_gui_color_picker_free(&p);
    EXPECT_EQ(p, nullptr);
}

TEST_F(GuiTest, ColorHexSwatchAndEyedropper)
{
    char buf[16];
    const float orange[4] = {1, 0.5f, 0, 1};
    orv_gui_color_to_hex(orange, buf, sizeof buf);
    EXPECT_STREQ(buf, "#FF8000FF");
    // Room for four characters and the terminator, so the text is cut.
    orv_gui_color_to_hex(orange, buf, 5);
    EXPECT_STREQ(buf, "#FF8");
    orv_gui_color_to_hex(nullptr, buf, sizeof buf);
    EXPECT_STREQ(buf, "");

    // A 20 x 10 swatch of clear colour: 4 x 2 squares, the last column 2 wide.
    canvas = al_create_bitmap(30, 20);
    al_set_target_bitmap(canvas);
    al_clear_to_color(al_map_rgb(255, 0, 255));
    // Alpha 0, so that only the checkerboard shows; its squares are 6 px, giving columns at 0, 6,
    // 12 and 18.
    const float clear[4] = {1, 0, 0, 0};
    orv_gui_draw_color_swatch(clear, 0, 0, 20, 10);
    struct {
        int x, y, grey;
    } squares[] = {{3, 3, 140}, {9, 3, 204}, {15, 3, 140}, {18, 3, 204}, {3, 8, 204}, {18, 8, 140}};
    for (auto s : squares)
        EXPECT_TRUE(near_rgb(probe(canvas, s.x, s.y), {s.grey, s.grey, s.grey}, 3)) << s.x << "," << s.y;
    EXPECT_TRUE(near_rgb(probe(canvas, 21, 5), {255, 0, 255}));

    // The size is 32 px times the scale, but 0.25 * 32 = 8 is raised to 16.
    struct {
        float scale;
        int size;
    } cursors[] = {{0.25f, 16}, {1, 32}, {1.5f, 48}};
    for (auto c : cursors) {
        ALLEGRO_BITMAP *b = _orv_gui_eyedropper_bitmap(c.scale);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(al_get_bitmap_width(b), c.size);
        EXPECT_EQ(al_get_bitmap_height(b), c.size);
        unsigned char r, g, bl, a;
        al_unmap_rgba(al_get_pixel(b, 0, c.size - 1), &r, &g, &bl, &a); // the hot spot is the black tip
        EXPECT_EQ(a, 255);
        EXPECT_EQ(r, 0);
        al_unmap_rgba(al_get_pixel(b, c.size - 1, c.size - 1), &r, &g, &bl, &a);
        EXPECT_EQ(a, 0);
        al_destroy_bitmap(b);
    }
}

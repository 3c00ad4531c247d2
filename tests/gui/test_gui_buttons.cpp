// Button and checkbox records, their setters' limits, and their looks.
#include <math.h>
#include <string.h>

#include <string>

#include "gui_env.h"
#include "orv_gui_text.h"

namespace {

const ORV_GUI_BUTTON_DATA *bdata(ORV_GUI_CTX *ctx, int id)
{
    // Reads the stored record directly, for fields checked without a getter. The cast holds only
    // for a button's id, and an unknown id is not caught here.
    return (const ORV_GUI_BUTTON_DATA *)orv_gui_get_widget(ctx, id)->kind_data;
}

} // namespace

TEST_F(GuiTest, ButtonSettersKeepTheirLimits)
{
    int win = orv_gui_add_window(ctx, "w", 0, 0, 300, 200);
    // A null label at creation must read back as an empty string, not as null.
    int b = orv_gui_add_button(ctx, win, nullptr, 1, nullptr, nullptr, 0, 0, 50, 20);
    EXPECT_STREQ(orv_gui_button_get_label(ctx, b), "");
    // 200 characters are cut to 127. The null label set afterwards is ignored, so the length is
    // still 127.
    std::string long_label(200, 'x');
    orv_gui_button_set_label(ctx, b, long_label.c_str());
    EXPECT_EQ(strlen(orv_gui_button_get_label(ctx, b)), 127u);
    orv_gui_button_set_label(ctx, b, nullptr);
    EXPECT_EQ(strlen(orv_gui_button_get_label(ctx, b)), 127u);

    // Cleared by hand, so the flag shows which setter changed something: the out-of-range glyphs 9
    // and -1 must leave it at 0, while the accepted 8 sets it to 1.
    ctx->dirty = 0;
    orv_gui_button_set_glyph(ctx, b, 9);
    orv_gui_button_set_glyph(ctx, b, -1);
    EXPECT_EQ(orv_gui_button_get_glyph(ctx, b), 0);
    EXPECT_EQ(ctx->dirty, 0);
    orv_gui_button_set_glyph(ctx, b, 8);
    EXPECT_EQ(orv_gui_button_get_glyph(ctx, b), 8);
    EXPECT_EQ(ctx->dirty, 1);

    // Any nonzero state is stored as 1, here from 5 and below from an initial state of 7.
    orv_gui_button_set_toggled(ctx, b, 5);
    EXPECT_EQ(orv_gui_button_is_toggled(ctx, b), 1);
    orv_gui_button_set_toggle_mode(ctx, b, 1);
    EXPECT_EQ(orv_gui_button_is_toggled(ctx, b), 1) << "switching on keeps the state";
    orv_gui_button_set_toggle_mode(ctx, b, 0);
    EXPECT_EQ(orv_gui_button_is_toggled(ctx, b), 0) << "switching off clears it";
    int t = orv_gui_add_toggle_button(ctx, win, "t", 1, 7, nullptr, nullptr, 0, 30, 50, 20);
    EXPECT_EQ(orv_gui_button_is_toggled(ctx, t), 1);

    // Of the modifier bits in 0xFF only those in 0x47 are kept, which are bits 0, 1, 2 and 6.
    orv_gui_button_set_keycode(ctx, b, ALLEGRO_KEY_K, 0xFF);
    EXPECT_EQ(bdata(ctx, b)->key_mods, 0x47);
    EXPECT_EQ(bdata(ctx, b)->key_focus_only, 0);

    // Focus ids: the list ends at -1 when shorter than eight.
    int ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // terminator_at is the index where -1 must stand, or -1 when the list is full and has no end
    // mark. Three ids put it at index 3, zero or a negative count at index 0, and ten ids fill all
    // eight places.
    struct Case {
        int count, first, terminator_at;
    } cases[] = {{3, 1, 3}, {10, 1, -1}, {0, -1, 0}, {-4, -1, 0}};
    for (const Case &c : cases) {
        orv_gui_button_set_keycode_focused(ctx, t, ALLEGRO_KEY_K, 0, ten, c.count);
        const ORV_GUI_BUTTON_DATA *bd = bdata(ctx, t);
        EXPECT_EQ(bd->key_focus_only, 1);
        EXPECT_EQ(bd->focus_ids[0], c.first) << c.count;
        if (c.terminator_at >= 0)
            EXPECT_EQ(bd->focus_ids[c.terminator_at], -1) << c.count;
        else
            EXPECT_EQ(bd->focus_ids[7], 8) << "ten ids keep the first eight";
    }

    // Wrong kinds and unknown ids give the failure values.
    int c = orv_gui_add_checkbox(ctx, win, "c", 0, nullptr, nullptr, 0, 60, 50, 20);
    // c is a checkbox and b a button, so each getter is given the other kind and must return null
    // instead of reading the wrong record.
    EXPECT_EQ(orv_gui_button_get_label(ctx, c), nullptr);
    EXPECT_EQ(orv_gui_checkbox_get_label(ctx, b), nullptr);
    EXPECT_EQ(orv_gui_button_is_toggled(ctx, 999), 0);
    orv_gui_checkbox_set_checked(ctx, c, 5);
    EXPECT_EQ(orv_gui_checkbox_is_checked(ctx, c), 1);
    orv_gui_checkbox_set_label(ctx, c, long_label.c_str());
    EXPECT_EQ(strlen(orv_gui_checkbox_get_label(ctx, c)), 127u);
}

TEST_F(GuiTest, ButtonsLookPressedWhenToggledAndCheckboxesShowTheirMark)
{
    // The colours under test differ clearly, so one pixel tells which part was drawn: dark grey
    // for the face, red for pressed, white for the glyph and green for the mark.
    ORV_GUI_THEME th = orv_gui_make_theme(al_map_rgb(40, 40, 40), al_map_rgb(80, 80, 80), al_map_rgb(200, 30, 30),
                                          al_map_rgb(0, 0, 0), al_map_rgb(0, 0, 0), al_map_rgb(0, 0, 0),
                                          al_map_rgb(255, 255, 255), al_map_rgb(255, 255, 255),
                                          al_map_rgb(0, 255, 0), 1, 0, 0);
    int win = orv_gui_add_window(ctx, "w", 0, 0, 300, 200);
    int plain = orv_gui_add_button(ctx, win, "", 0, nullptr, nullptr, 10, 10, 60, 30);
    int down = orv_gui_add_toggle_button(ctx, win, "", 0, 1, nullptr, nullptr, 80, 10, 60, 30);
    int glyph = orv_gui_add_button(ctx, win, "", 0, nullptr, nullptr, 150, 10, 60, 30);
    orv_gui_button_set_glyph(ctx, glyph, ORV_GUI_GLYPH_MINUS);
    int box = orv_gui_add_checkbox(ctx, win, "", 1, nullptr, nullptr, 10, 60, 100, 20);
    for (int id : {plain, down, glyph, box})
        orv_gui_set_widget_theme(ctx, id, th);
    frame(300, 200);
    // Widget positions count from below the title bar. The buttons at y 10 with height 30
    // therefore cover canvas rows 38 to 67, and the probe at top + 15 reads row 43.
    const int top = 28; // title bar
    EXPECT_TRUE(near_rgb(probe(canvas, 20, top + 15), {40, 40, 40}));
    EXPECT_TRUE(near_rgb(probe(canvas, 90, top + 15), {200, 30, 30})) << "a toggled button looks pressed";
    // x 180 and top + 25 are the middle of the glyph button (150 + 30 and 10 + 15), where the
    // minus lies. The next probe is off the glyph and must show the plain face.
    EXPECT_TRUE(near_rgb(probe(canvas, 180, top + 25), {255, 255, 255})) << "the minus glyph";
    EXPECT_TRUE(near_rgb(probe(canvas, 160, top + 15), {40, 40, 40}));
    // The mark's lower corner sits at (s/2, s - margin) of the 16 px box.
    const ORV_GUI_STYLE &s = ctx->style;
    // The box is centred in its 20 px row: at a size of 16, by is 28 + 60 + 2 = 90 and the mark is
    // probed at x 10 + 8 = 18.
    float sz = fminf(20, s.checkbox_max_size), by = top + 60 + (20 - sz) / 2;
    // The wide tolerance of 60 accepts a pixel where the mark's edge is partly blended with the
    // box behind it.
    EXPECT_TRUE(near_rgb(probe(canvas, (int)(10 + sz / 2), (int)(by + sz - s.checkbox_mark_margin - 1)),
                         {0, 255, 0}, 60));
    // Once unchecked and redrawn, the same pixel must show the box colour, which proves that the
    // green came from the mark.
    orv_gui_checkbox_set_checked(ctx, box, 0);
    frame(300, 200);
    EXPECT_TRUE(near_rgb(probe(canvas, (int)(10 + sz / 2), (int)(by + sz - s.checkbox_mark_margin - 1)),
                         {40, 40, 40}));
}

TEST_F(GuiTest, FindButtonByLabelInItsWindow)
{
    int win = orv_gui_add_window(ctx, "w", 0, 0, 300, 200);
    int other = orv_gui_add_window(ctx, "o", 0, 0, 300, 200);
    orv_gui_add_label(ctx, win, "None", 0, 0, 0, 50, 20); // a label is not a button
    int hidden = orv_gui_add_button(ctx, win, "None", 1, nullptr, nullptr, 0, 30, 50, 20);
    int shown = orv_gui_add_button(ctx, win, "None", 1, nullptr, nullptr, 0, 60, 50, 20);
    int elsewhere = orv_gui_add_button(ctx, other, "Close", 1, nullptr, nullptr, 0, 0, 50, 20);
    // Hiding the first of the two buttons labelled "None" shows that the search goes by order and
    // does not skip invisible widgets.
    orv_gui_set_widget_visible(ctx, hidden, 0);
    EXPECT_EQ(orv_gui_window_find_button(ctx, win, "None"), hidden); // the first, shown or not
    EXPECT_NE(shown, hidden);
    // "Close" exists only in the other window, so -1 here shows that the search stays inside the
    // window it is given.
    EXPECT_EQ(orv_gui_window_find_button(ctx, win, "Close"), -1);
    EXPECT_EQ(orv_gui_window_find_button(ctx, other, "Close"), elsewhere);
    // The match is case-sensitive, so "none" does not find "None".
    EXPECT_EQ(orv_gui_window_find_button(ctx, win, "none"), -1);
    // An unknown window, a null label and a null context must all give -1, the same answer as no
    // match.
    EXPECT_EQ(orv_gui_window_find_button(ctx, -1, "None"), -1);
    EXPECT_EQ(orv_gui_window_find_button(ctx, win, nullptr), -1);
    EXPECT_EQ(orv_gui_window_find_button(nullptr, win, "None"), -1);
}

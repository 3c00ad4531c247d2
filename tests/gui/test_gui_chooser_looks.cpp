// Looks of combo boxes, their open lists, radio lists and drop-down panels,
// probed on a memory canvas with opaque theme colours.
#include "gui_env.h"

namespace {

class ChooserLooks : public GuiTest {
protected:
    int win = -1;

    void SetUp() override
    {
        GuiTest::SetUp();
        orv_gui_set_display_size(ctx, 400, 300);
        win = orv_gui_add_window(ctx, "w", 0, 0, 400, 300);
        orv_gui_window_set_flags(ctx, win, ORV_GUI_WF_NO_TITLEBAR);
        ctx->style.scrollbar_track_color = al_map_rgb(255, 255, 0);
        ctx->style.scrollbar_thumb_color = al_map_rgb(0, 255, 255);
    }
    // Opaque colours: background red, hover blue, pressed green, texts white.
    void paint(int id)
    {
        ORV_GUI_THEME t = orv_gui_default_theme();
        t.bg_normal = al_map_rgb(200, 0, 0);
        t.bg_hover = al_map_rgb(0, 0, 200);
        t.bg_active = al_map_rgb(0, 200, 0);
        t.border_normal = t.border_hover = t.border_active = al_map_rgb(90, 90, 90);
        t.text_normal = t.text_hover = t.text_active = al_map_rgb(255, 255, 255);
        orv_gui_set_widget_theme(ctx, id, t);
    }
    // Pixels of a colour in a rectangle of the canvas.
    int count(int x0, int y0, int x1, int y1, Rgb c)
    {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
                n += near_rgb(probe(canvas, x, y), c, 40) ? 1 : 0;
        return n;
    }
};

} // namespace

TEST_F(ChooserLooks, AnOpenListScrollsOnlyWithMoreEntriesThanRows)
{
    for (int entries : {6, 7}) {
        int id = orv_gui_add_combobox(ctx, win, nullptr, nullptr, 10, 10 + 140.0f * (entries - 6), 150, 20);
        paint(id);
        for (int i = 0; i < entries; i++)
            orv_gui_combobox_add_item(ctx, id, "");
        ORV_GUI_COMBOBOX_DATA *cd = (ORV_GUI_COMBOBOX_DATA *)orv_gui_get_widget(ctx, id)->kind_data;
        cd->open = 1, ctx->open_combobox = id;
        frame(400, 300);
        // Rows of 20 below the box (at y 30 or 170); near the bottom right corner of the list.
        int y = (int)(10 + 140 * (entries - 6)) + 20 + 6 * 20 - 4;
        if (entries == 6)
            EXPECT_TRUE(near_rgb(probe(canvas, 150, y), {200, 0, 0}));
        else
            EXPECT_TRUE(near_rgb(probe(canvas, 150, y), {255, 255, 0})); // the strip's track
        cd->open = 0;
    }
}

TEST_F(ChooserLooks, AClosedComboShowsItsChoiceOrOnlyItsArrow)
{
    int id = orv_gui_add_combobox(ctx, win, nullptr, nullptr, 10, 10, 150, 24);
    paint(id);
    orv_gui_combobox_add_item(ctx, id, "MMMM");
    frame(400, 300);
    Rgb white = {255, 255, 255};
    // The arrow sits 16 from the right edge; the text from 6 on.
    EXPECT_GT(count(144, 14, 158, 30, white), 3);
    EXPECT_EQ(count(14, 12, 120, 32, white), 0);
    orv_gui_combobox_set_selected(ctx, id, 0);
    frame(400, 300);
    EXPECT_GT(count(14, 12, 120, 32, white), 20);
}

TEST_F(ChooserLooks, ARadioListFillsTheChosenRing)
{
    int id = orv_gui_add_radiolist(ctx, win, nullptr, nullptr, 10, 10, 150, 88);
    paint(id);
    orv_gui_radiolist_add_item(ctx, id, "");
    orv_gui_radiolist_add_item(ctx, id, "");
    orv_gui_radiolist_set_selected(ctx, id, 1);
    frame(400, 300);
    // Rows of 22: ring radius 7 centred at x 10 + 6 + 7, row centres at y 21 and 43.
    EXPECT_TRUE(near_rgb(probe(canvas, 23, 43), {255, 255, 255}));
    EXPECT_TRUE(near_rgb(probe(canvas, 23, 21), {0, 0, 200})); // an enabled list's ground
}

TEST_F(ChooserLooks, ADropDownPanelShowsItsHoverRowAndSeparators)
{
    int id = orv_gui_add_dropmenu(ctx, win, "Menu", nullptr, nullptr, 10, 10, 150, 20);
    paint(id);
    for (int i = 0; i < 3; i++)
        orv_gui_dropmenu_add_entry(ctx, id, "", i, nullptr, nullptr);
    orv_gui_dropmenu_add_separator(ctx, id); // under the last: no row follows it
    ORV_GUI_DROPMENU_DATA *dd = (ORV_GUI_DROPMENU_DATA *)orv_gui_get_widget(ctx, id)->kind_data;
    dd->entries[0].separator_after = 1;
    orv_gui_dropmenu_set_open(ctx, id, 1);
    dd->hover = 2;
    frame(400, 300);
    // Rows of 20 from y 30: the third is hovered, a line tops the second.
    EXPECT_TRUE(near_rgb(probe(canvas, 80, 80), {0, 0, 200}));
    EXPECT_TRUE(near_rgb(probe(canvas, 80, 40), {200, 0, 0}));
    // The line straddles the row's top edge.
    EXPECT_FALSE(near_rgb(probe(canvas, 80, 49), {200, 0, 0}, 30) && near_rgb(probe(canvas, 80, 50), {200, 0, 0}, 30));
    EXPECT_TRUE(near_rgb(probe(canvas, 80, 69), {200, 0, 0}) && near_rgb(probe(canvas, 80, 70), {0, 0, 200}));
    EXPECT_FALSE(near_rgb(probe(canvas, 80, 100), {200, 0, 0}, 30)); // the panel ends after three rows
}

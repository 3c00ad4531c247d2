// List boxes: items, selection, scrolling and their answers to hand-filled
// pointer, wheel and key events; one look check on a memory canvas.
#include <string.h>

#include <string>
#include <vector>

#include "gui_env.h"
#include "orv_gui_private.h"

namespace {

// Collects what the select callback reports, in call order, so a test can compare the whole
// history and not only the final selection.
struct Picks {
    std::vector<std::pair<int, int>> rows; // (row, selected)
};

// The user pointer must be the Picks given when the list box was added. The widget id is dropped
// because each test has one list.
void on_select(int, int row, int selected, void *u)
{
    ((Picks *)u)->rows.push_back({row, selected});
}

} // namespace

TEST_F(GuiTest, ListboxItemsGrowAndScrollOffsetKeepsTheLastPageFull)
{
    int win = orv_gui_add_window(ctx, "w", 0, 0, 300, 300);
    // At 80 high the list holds four rows once the row height is set to 20 below.
    int lb = orv_gui_add_listbox(ctx, win, ORV_GUI_SELECT_SINGLE, nullptr, nullptr, 0, 0, 100, 80);
    const ORV_GUI_LISTBOX_DATA *ld = (const ORV_GUI_LISTBOX_DATA *)orv_gui_get_widget(ctx, lb)->kind_data;
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(orv_gui_listbox_add_item(ctx, lb, ("item " + std::to_string(i)).c_str()), i);
    // The ninth item no longer fits in 8 places, so the array has grown once, to 16.
    EXPECT_EQ(ld->capacity, 16u) << "8, then doubled";
    // An overlong text is cut, not refused: the item still gets index 9 and keeps 127 of its 200
    // characters.
    EXPECT_EQ(orv_gui_listbox_add_item(ctx, lb, std::string(200, 'y').c_str()), 9);
    EXPECT_EQ(strlen(orv_gui_listbox_get_item_text(ctx, lb, 9)), 127u);
    // Index 10 is one past the last item and gives an empty string, not null.
    EXPECT_STREQ(orv_gui_listbox_get_item_text(ctx, lb, 10), "");

    // 10 items, 4 rows of 20: the first row is at most 6.
    const_cast<ORV_GUI_LISTBOX_DATA *>(ld)->item_h = 20;
    // With 10 items and 4 rows, the last full page starts at 10 - 4 = 6, so 9 is pulled back to 6.
    orv_gui_listbox_set_scroll_offset(ctx, lb, 9);
    EXPECT_EQ(orv_gui_listbox_get_scroll_offset(ctx, lb), 6);
    orv_gui_listbox_set_scroll_offset(ctx, lb, -2);
    EXPECT_EQ(orv_gui_listbox_get_scroll_offset(ctx, lb), 0);

    orv_gui_listbox_set_selected(ctx, lb, 2, 1);
    orv_gui_listbox_set_selected(ctx, lb, 5, 1);
    EXPECT_EQ(orv_gui_listbox_get_selected(ctx, lb), 5) << "single selection keeps one mark";
    // Removing row 0 moves each later item up by one, so the mark on row 5 must now be found on
    // row 4.
    EXPECT_EQ(orv_gui_listbox_remove_item(ctx, lb, 0), 0);
    EXPECT_EQ(orv_gui_listbox_get_selected(ctx, lb), 4) << "marks travel with their items";
    // Nine items are left, with indexes 0 to 8, so index 9 is refused with -1.
    EXPECT_EQ(orv_gui_listbox_remove_item(ctx, lb, 9), -1);
    orv_gui_listbox_set_scroll_offset(ctx, lb, 5);
    // Six removals at the front go from 9 items to 3. The offset starts at 5 and ends at 2, the
    // last item's index: removal holds it to an existing item, not to a full page, which would
    // give 0 here.
    while (orv_gui_listbox_get_count(ctx, lb) > 3)
        orv_gui_listbox_remove_item(ctx, lb, 0);
    EXPECT_EQ(orv_gui_listbox_get_scroll_offset(ctx, lb), 2);
    orv_gui_listbox_clear(ctx, lb);
    EXPECT_EQ(orv_gui_listbox_get_count(ctx, lb), 0);
    EXPECT_EQ(ld->capacity, 16u) << "the array is kept";
    // No widget has this id; the getter answers -1 instead of failing.
    EXPECT_EQ(orv_gui_listbox_get_selected(ctx, 999), -1);
}

TEST_F(GuiTest, ListboxMetricsAddBarsOnlyWhenNeeded)
{
    int win = orv_gui_add_window(ctx, "w", 0, 0, 300, 300);
    int lb = orv_gui_add_listbox(ctx, win, 0, nullptr, nullptr, 0, 0, 100, 100);
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, lb);
    ORV_GUI_LISTBOX_DATA *ld = (ORV_GUI_LISTBOX_DATA *)wg->kind_data;
    ld->item_h = 20;
    for (int i = 0; i < 4; i++)
        orv_gui_listbox_add_item(ctx, lb, "a");
    // The metrics are computed directly from the record, so no frame has to be drawn first. Five
    // rows of 20 fill the height of 100, and four items need no bar.
    ORV_GUI_LISTBOX_METRICS m = _listbox_hmetrics(wg, ld, font, &ctx->style);
    EXPECT_EQ(m.rows, 5);
    EXPECT_EQ(m.vbar, 0);
    EXPECT_EQ(m.hbar, 0);
    // A wide item: the bottom bar costs a row, 4 still fit.
    orv_gui_listbox_add_item(ctx, lb, "a");
    // The text is written straight into the item, past the add call. Forty wide letters are
    // broader than the list's 100 pixels, which calls for the bottom bar.
    snprintf(ld->items[0].text, sizeof ld->items[0].text, "%s", std::string(40, 'W').c_str());
    // The fifth item stays in the array and is only hidden by the lower count, so setting the
    // count back to 5 further down is valid.
    ld->count = 4;
    m = _listbox_hmetrics(wg, ld, font, &ctx->style);
    EXPECT_EQ(m.hbar, 1);
    EXPECT_EQ(m.vbar, 0);
    EXPECT_EQ(m.rows, 4);
    // Five items no longer fit with the bottom bar: both bars.
    ld->count = 5;
    // Without the bottom bar five rows would fit. The bar leaves four, so its presence is what
    // brings in the side bar, which in turn takes its width from the view.
    m = _listbox_hmetrics(wg, ld, font, &ctx->style);
    EXPECT_EQ(m.hbar, 1);
    EXPECT_EQ(m.vbar, 1);
    EXPECT_FLOAT_EQ(m.view_w, 100 - ctx->style.scrollbar_size);
    // Row height 0 takes the line height plus the pad.
    ld->item_h = 0;
    m = _listbox_hmetrics(wg, ld, font, &ctx->style);
    EXPECT_FLOAT_EQ(m.row_h, al_get_font_line_height(font) + ctx->style.item_height_pad);
    EXPECT_GT(orv_gui_listbox_content_width(ctx, lb), 100);
}

TEST_F(GuiTest, ListboxAnswersPointerWheelAndKeys)
{
    Picks picks;
    int win = orv_gui_add_window(ctx, "w", 0, 0, 300, 300); // content from y 28
    // The list starts at window y 28 and shows rows 0 to 3 of the ten, 20 pixels each.
    int lb = orv_gui_add_listbox(ctx, win, ORV_GUI_SELECT_SINGLE, on_select, &picks, 0, 0, 150, 80);
    ORV_GUI_LISTBOX_DATA *ld = (ORV_GUI_LISTBOX_DATA *)orv_gui_get_widget(ctx, lb)->kind_data;
    ld->item_h = 20;
    for (int i = 0; i < 10; i++)
        orv_gui_listbox_add_item(ctx, lb, "row");
    // 45 pixels below the list's top is row 45 / 20 = 2, as nothing has scrolled yet.
    pointer(ctx, ALLEGRO_EVENT_MOUSE_AXES, 30, 28 + 45);
    EXPECT_EQ(ld->hover, 2);
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 30, 28 + 45);
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_UP, 30, 28 + 45);
    EXPECT_EQ(orv_gui_listbox_get_selected(ctx, lb), 2);
    EXPECT_EQ(orv_gui_get_focus(ctx), lb);
    // The last argument is the wheel movement: -3 moves the list down three rows. The return value
    // 1 says the event was used.
    EXPECT_EQ(pointer(ctx, ALLEGRO_EVENT_MOUSE_AXES, 30, 28 + 45, -3), 1);
    EXPECT_EQ(ld->first_visible, 3);
    EXPECT_EQ(pointer(ctx, ALLEGRO_EVENT_MOUSE_AXES, 30, 28 + 45, -30), 1);
    EXPECT_EQ(ld->first_visible, 6) << "held to the last full page";
    // The key moves the selection from 2 to 1, not the view. Row 1 lies above the first visible
    // row 6, so the list scrolls back to it.
    EXPECT_EQ(key_char(ctx, ALLEGRO_KEY_UP), 1);
    EXPECT_EQ(orv_gui_listbox_get_selected(ctx, lb), 1);
    EXPECT_EQ(ld->first_visible, 1) << "scrolled into view";
    EXPECT_EQ(key_char(ctx, ALLEGRO_KEY_END), 1);
    EXPECT_EQ(ld->first_visible, 6);
    // The key is still used up at the last row, but as the selection does not change, the callback
    // is not called.
    EXPECT_EQ(key_char(ctx, ALLEGRO_KEY_DOWN), 1);
    EXPECT_EQ(orv_gui_listbox_get_selected(ctx, lb), 9) << "nothing past the end";
    // Wheel turns report nothing, and the row that loses its mark in single selection is not
    // reported either.
    EXPECT_EQ(picks.rows, (std::vector<std::pair<int, int>>{{2, 1}, {1, 1}, {9, 1}}));

    // The vertical strip captures the list and drags its rows.
    float S = ctx->style.scrollbar_size;
    // A press near the top of the strip already moves the rows, from 6 back to 0, before any drag.
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, (int)(150 - S / 2), 28 + 2);
    EXPECT_EQ(ctx->capture_id, lb);
    EXPECT_EQ(ld->first_visible, 0);
    // This point lies outside the list; the move still reaches it because the press captured the
    // pointer.
    pointer(ctx, ALLEGRO_EVENT_MOUSE_AXES, 280, 290);
    EXPECT_EQ(ld->first_visible, 6);
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_UP, 280, 290);
    EXPECT_EQ(ctx->capture_id, -1);
    EXPECT_EQ(picks.rows.size(), 3u) << "the strip selects nothing";

    // Multiple selection flips; mode 0 ignores clicks.
    ld->select_mode = ORV_GUI_SELECT_MULTI;
    // The list is still scrolled to 6, so a click in the top row picks item 6. Item 9 keeps its
    // mark from the End key.
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 30, 28 + 5);
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_UP, 30, 28 + 5);
    EXPECT_EQ(picks.rows.back(), std::make_pair(6, 1));
    EXPECT_EQ(orv_gui_listbox_is_selected(ctx, lb, 9), 1);
    ld->select_mode = ORV_GUI_SELECT_NONE;
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 30, 28 + 5);
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_UP, 30, 28 + 5);
    EXPECT_EQ(picks.rows.size(), 4u);
}

TEST_F(GuiTest, ListboxDrawsSelectionAndPullsBackItsScroll)
{
    // The probes at the end look for two of these colours: the first behind a plain row and the
    // third behind the selected one.
    ORV_GUI_THEME th = orv_gui_make_theme(al_map_rgb(20, 20, 20), al_map_rgb(60, 60, 60), al_map_rgb(0, 0, 200),
                                          al_map_rgb(90, 90, 90), al_map_rgb(90, 90, 90), al_map_rgb(90, 90, 90),
                                          al_map_rgb(255, 255, 255), al_map_rgb(255, 255, 255),
                                          al_map_rgb(255, 255, 255), 1, 0, 0);
    int win = orv_gui_add_window(ctx, "w", 0, 0, 300, 200);
    int lb = orv_gui_add_listbox(ctx, win, ORV_GUI_SELECT_SINGLE, nullptr, nullptr, 10, 10, 150, 100);
    orv_gui_set_widget_theme(ctx, lb, th);
    ORV_GUI_LISTBOX_DATA *ld = (ORV_GUI_LISTBOX_DATA *)orv_gui_get_widget(ctx, lb)->kind_data;
    ld->item_h = 0;
    // Empty texts leave no glyph pixels that could fall on a probed point.
    for (int i = 0; i < 3; i++)
        orv_gui_listbox_add_item(ctx, lb, "");
    orv_gui_listbox_set_selected(ctx, lb, 1, 1);
    // Set directly, because the setter would hold the value in range. The draw has to bring it
    // back, as only three items exist.
    ld->first_visible = 5;
    frame(300, 200);
    float rh = al_get_font_line_height(font) + ctx->style.item_height_pad;
    EXPECT_FLOAT_EQ(ld->item_h, rh) << "the row height is written back";
    EXPECT_EQ(ld->first_visible, 0);
    // Title bar 28, list offset 10, then one and a half rows: the middle of row 1, the selected
    // one.
    int y1 = (int)(28 + 10 + rh * 1.5f);
    EXPECT_TRUE(near_rgb(probe(canvas, 80, y1), {0, 0, 200}));
    EXPECT_TRUE(near_rgb(probe(canvas, 80, (int)(28 + 10 + rh * 0.5f)), {20, 20, 20}));
}

TEST(ListPanel, HighlightStepsStayInRangeAndInView)
{
    // A fallback of -1 means none. A step beyond either end stops at that end, so steps of 10
    // serve as Home and End. For {3, 0, 10, 4, 1} the highlight becomes 4, and with four visible
    // rows the first must be 4 - 3 = 1.
    struct Case {
        int highlight, first, count, visible, step, fallback;
        int want_h, want_first;
    } cases[] = {
        {-1, 0, 10, 4, 1, -1, 0, 0},    // nothing highlighted: down starts at the top
        {-1, 0, 10, 4, -1, -1, 9, 6},   // up starts at the bottom, scrolled into view
        {-1, 0, 10, 4, 1, 5, 6, 3},     // from the fallback
        {3, 0, 10, 4, 1, -1, 4, 1},     // one past the page
        {5, 4, 10, 4, -10, -1, 0, 0},   // Home
        {2, 0, 10, 4, 10, -1, 9, 6},    // End
        {0, 0, 0, 4, 1, -1, -1, 0},     // no rows
    };
    for (const Case &c : cases) {
        int h = c.highlight, f = c.first;
        _list_panel_highlight_step(&h, &f, c.count, c.visible, c.step, c.fallback);
        EXPECT_EQ(h, c.want_h) << c.highlight << " " << c.step;
        EXPECT_EQ(f, c.want_first) << c.highlight << " " << c.step;
    }
    int h = -1, f = 5;
    // Here a positive step moves down, unlike the wheel events above. 5 + 3 is held to 10 - 4 = 6,
    // and the pointer's row 1 on the page puts the highlight on 6 + 1 = 7.
    _list_panel_wheel(&h, &f, 10, 4, 3, 1);
    EXPECT_EQ(f, 6);
    EXPECT_EQ(h, 7);
    _list_panel_wheel(&h, &f, 10, 4, -9, -1);
    EXPECT_EQ(f, 0);
    EXPECT_EQ(h, 7) << "no row under the pointer: the highlight stays";
    // The highlight keeps its 7 although only three rows are left: the wheel does not pull an old
    // highlight into range.
    _list_panel_wheel(&h, &f, 3, 4, 2, 3);
    EXPECT_EQ(f, 0) << "everything shows: no scrolling";
    EXPECT_EQ(h, 7) << "row 3 of 3 does not exist";
}

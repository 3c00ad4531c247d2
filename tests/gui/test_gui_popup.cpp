// Popup menus: layout of the levels, the cascade on a 1280 x 800 display,
// hover and picks through hand-filled pointer events.
#include <string.h>

#include <vector>

#include "gui_env.h"

namespace {

// Filled by on_pick through the user pointer. open_at_pick starts at -1, a value the tests never
// expect from a pick, so a callback that ran with the popup closed (0) can be told from one that
// never ran.
struct Picked {
    std::vector<int> ids;
    int open_at_pick = -1;
};

void on_pick(ORV_GUI_POPUP *popup, int id, void *user)
{
    Picked *p = (Picked *)user;
    p->ids.push_back(id);
    p->open_at_pick = orv_gui_popup_is_open(popup);
}

// The base SetUp runs first because the font and the popup are both set up on its ctx. Each test
// then fills pp with items, opens it and drives it by events; item indexes returned by the add
// calls double as menu indexes into pp->items, 0 being the root level.
class GuiPopup : public GuiTest {
protected:
    ALLEGRO_FONT *font15 = nullptr;
    ORV_GUI_POPUP *pp = nullptr;
    Picked picked;

    void SetUp() override
    {
        GuiTest::SetUp();
        font15 = al_load_ttf_font(DEJAVU_SANS, 13, 0);
        ASSERT_NE(font15, nullptr);
        // The height expectations are worked out from this line height, so another font size or
        // font version has to stop here rather than fail later with odd numbers.
        ASSERT_EQ(al_get_font_line_height(font15), 15);
        orv_gui_set_default_font(ctx, font15);
        orv_gui_set_display_size(ctx, 1280, 800);
        pp = orv_gui_popup_new(ctx, on_pick, &picked, 1);
        ASSERT_NE(pp, nullptr);
    }
    void TearDown() override
    {
        // The popup goes while ctx still exists. The font goes last, because ctx holds it as its
        // default font until the base teardown has run.
        orv_gui_popup_free(&pp);
        GuiTest::TearDown();
        if (font15)
            al_destroy_font(font15);
    }
    // Feeds one event straight into the context and returns its answer. Coordinates lose their
    // fraction, and the button is 1 for presses and releases but 0 for motion.
    int send(ALLEGRO_EVENT_TYPE type, float x, float y)
    {
        ALLEGRO_EVENT ev;
        // Zeroing leaves the wheel fields at 0, so a motion event made here never scrolls.
        memset(&ev, 0, sizeof ev);
        ev.type = type;
        ev.mouse.x = (int)x, ev.mouse.y = (int)y;
        ev.mouse.button = type == ALLEGRO_EVENT_MOUSE_AXES ? 0 : 1;
        return orv_gui_process_event(ctx, ev);
    }
    // The middle of a row of a menu's open level.
    void point_at(int menu, int row, float *x, float *y)
    {
        // The row counts laid-out rows, not items, and the level must already be laid out: a
        // submenu's rows can be pointed at only after its parent row has been hovered.
        const ORV_GUI_POPUP_ITEM *m = &pp->items[menu];
        *x = m->level_x + 30;
        *y = m->level_y + m->row_y[row] + 5;
    }
    void hover(int menu, int row)
    {
        float x, y;
        point_at(menu, row, &x, &y);
        send(ALLEGRO_EVENT_MOUSE_AXES, x, y);
    }
    // Sends no motion first, so the press itself has to find the row.
    void click(int menu, int row)
    {
        float x, y;
        point_at(menu, row, &x, &y);
        send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y);
        send(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x, y);
    }
};

} // namespace

TEST_F(GuiPopup, LevelHeightFollowsRowsAndTitle)
{
    for (int i = 0; i < 3; i++)
        orv_gui_popup_add_item(pp, 0, "item", nullptr, i + 1);
    ASSERT_EQ(orv_gui_popup_open(pp, 10, 10), 0);
    EXPECT_FLOAT_EQ(pp->items[0].level_h, 73); // 3 x (8 + 15) + 4
    EXPECT_FLOAT_EQ(pp->items[0].level_w, 120);
    orv_gui_popup_set_title(pp, "Photo");
    // The second open lays the level out again with the title: 73 for the rows plus 30 for the
    // title gives 103.
    orv_gui_popup_open(pp, 10, 10);
    EXPECT_FLOAT_EQ(pp->items[0].level_h, 103);
}

TEST_F(GuiPopup, SeparatorsOnlyBetweenRowsAndEmptySubmenusVanish)
{
    // Rows counts what is left after layout. In "ishsi" the hidden item drops out and its two
    // neighbouring separators fold into one, leaving item, separator, item: 3 rows. In "sii" the
    // leading separator goes, leaving 2.
    struct Case {
        const char *layout; // i item, s separator, h hidden item, e empty submenu
        int rows;
    } cases[] = {
        {"sii", 2}, {"iis", 2}, {"issi", 3}, {"ishsi", 3}, {"iei", 2}, {"isesi", 3},
    };
    for (const Case &c : cases) {
        ORV_GUI_POPUP *p = orv_gui_popup_new(ctx, on_pick, &picked, 1);
        for (const char *k = c.layout; *k; k++) {
            if (*k == 'i')
                orv_gui_popup_add_item(p, 0, "item", nullptr, 1);
            else if (*k == 's')
                orv_gui_popup_add_separator(p, 0);
            else if (*k == 'h')
                orv_gui_popup_set_shown(p, orv_gui_popup_add_item(p, 0, "hidden", nullptr, 2), 0);
            else {
                // The submenu does own an item, but a hidden one, so it has nothing to show and
                // must be treated as empty.
                int sub = orv_gui_popup_add_submenu(p, 0, "empty", nullptr);
                orv_gui_popup_set_shown(p, orv_gui_popup_add_item(p, sub, "hidden", nullptr, 3), 0);
            }
        }
        ASSERT_EQ(orv_gui_popup_open(p, 0, 0), 0) << c.layout;
        EXPECT_EQ(p->items[0].row_count, c.rows) << c.layout;
        const ORV_GUI_POPUP_ITEM *root = &p->items[0];
        // Type 3 is the separator. The count alone would pass with a separator in the wrong place,
        // so each one is also checked to be neither first nor last nor directly after another.
        for (int r = 0; r < root->row_count; r++)
            if (p->items[root->rows[r]].type == 3) {
                EXPECT_GT(r, 0) << c.layout;
                EXPECT_LT(r, root->row_count - 1) << c.layout;
                EXPECT_NE(p->items[root->rows[r - 1]].type, 3) << c.layout;
            }
        orv_gui_popup_free(&p);
        // The free function takes the address of the pointer and clears it.
        EXPECT_EQ(p, nullptr);
    }
    EXPECT_EQ(orv_gui_popup_open(pp, 0, 0), -1); // no rows at all
}

TEST_F(GuiPopup, CascadeStaysOnTheDisplayAndFlipsLeft)
{
    int sub = orv_gui_popup_add_submenu(pp, 0, "More", "more choices");
    orv_gui_popup_add_item(pp, sub, "deeper", nullptr, 7);
    orv_gui_popup_add_item(pp, 0, "plain", nullptr, 1);
    // Opened 30 px from the right edge and 10 px from the bottom, the level cannot fit there, so
    // it is shifted back until its far edges lie exactly on 1280 and 800.
    ASSERT_EQ(orv_gui_popup_open(pp, 1250, 790), 0);
    const ORV_GUI_POPUP_ITEM *root = &pp->items[0];
    EXPECT_FLOAT_EQ(root->level_x + root->level_w, 1280);
    EXPECT_FLOAT_EQ(root->level_y + root->level_h, 800);

    hover(0, 0);
    ASSERT_EQ(root->open_child, sub);
    const ORV_GUI_POPUP_ITEM *child = &pp->items[sub];
    // The root already touches the right edge, so the submenu opens on its left instead and
    // overlaps it by 2 px.
    EXPECT_FLOAT_EQ(child->level_x + child->level_w, root->level_x + 2);
    EXPECT_TRUE(orv_gui_window_is_open(ctx, orv_gui_popup_window(pp, sub)));
    ORV_GUI_WIDGET *level = orv_gui_get_widget(ctx, root->level_widget);
    EXPECT_EQ(level->tooltip, nullptr) << "a tip over its own open submenu";
    // The hit test covers open submenu levels too, not just the root.
    EXPECT_TRUE(orv_gui_popup_hit(pp, child->level_x + 1, child->level_y + 1));
    EXPECT_FALSE(orv_gui_popup_hit(pp, 5, 5));

    hover(0, 1); // a plain row closes the submenu; its window stays, closed
    EXPECT_EQ(root->open_child, -1);
    EXPECT_FALSE(orv_gui_window_is_open(ctx, orv_gui_popup_window(pp, sub)));
    EXPECT_GE(orv_gui_popup_window(pp, sub), 0);
}

// The tip of the row under the pointer, unless that row's submenu is open:
// a tip there would cover the submenu.
TEST_F(GuiPopup, NoTipOverAnOpenSubmenu)
{
    const int sub = orv_gui_popup_add_submenu(pp, 0, "Organise", "organise tip");
    orv_gui_popup_add_item(pp, sub, "deeper", nullptr, 7);
    orv_gui_popup_add_item(pp, 0, "plain", "plain tip", 1);
    const int off = orv_gui_popup_add_submenu(pp, 0, "Export", "closed tip");
    orv_gui_popup_add_item(pp, off, "deeper", nullptr, 8);
    orv_gui_popup_set_enabled(pp, off, 0);
    ASSERT_EQ(orv_gui_popup_open(pp, 100, 100), 0);
    // The order matters, since each hover starts from the state the last one left: row 0 opens its
    // submenu, row 1 closes it, row 2 is a disabled submenu that stays shut and so keeps its tip,
    // and row 0 must open and lose its tip again.
    const struct {
        int row;
        const char *tip;
        int open_child;
    } cases[] = {{0, nullptr, sub}, {1, "plain tip", -1}, {2, "closed tip", -1}, {0, nullptr, sub}};
    const ORV_GUI_WIDGET *level = orv_gui_get_widget(ctx, pp->items[0].level_widget);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.row);
        hover(0, c.row);
        EXPECT_EQ(pp->items[0].open_child, c.open_child);
        // EXPECT_STREQ accepts null pointers and treats null as equal only to null, so the first
        // and last cases need no branch.
        EXPECT_STREQ(level->tooltip, c.tip);
    }
}

TEST_F(GuiPopup, DisabledRowsDoNothing)
{
    int sub = orv_gui_popup_add_submenu(pp, 0, "More", nullptr);
    orv_gui_popup_add_item(pp, sub, "deeper", nullptr, 7);
    int off = orv_gui_popup_add_item(pp, 0, "off", nullptr, 2);
    orv_gui_popup_set_enabled(pp, sub, 0);
    orv_gui_popup_set_enabled(pp, off, 0);
    orv_gui_popup_set_checked(pp, sub, 1); // not a command: unchanged
    EXPECT_EQ(pp->items[sub].checkable, 0);
    ASSERT_EQ(orv_gui_popup_open(pp, 100, 100), 0);
    // Hovering a disabled submenu row opens nothing, and no window is made for it either.
    hover(0, 0);
    EXPECT_EQ(pp->items[0].open_child, -1);
    EXPECT_EQ(orv_gui_popup_window(pp, sub), -1); // never shown
    // A click on a disabled command neither reports an id nor closes the popup.
    click(0, 1);
    EXPECT_TRUE(picked.ids.empty());
    EXPECT_TRUE(orv_gui_popup_is_open(pp));
    // An outside press is the application's to judge, through the hit test.
    send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 5, 5);
    send(ALLEGRO_EVENT_MOUSE_BUTTON_UP, 5, 5);
    EXPECT_TRUE(orv_gui_popup_is_open(pp));
    EXPECT_FALSE(orv_gui_popup_hit(pp, 5, 5));
}

TEST_F(GuiPopup, APickClosesEveryLevelBeforeTheCallback)
{
    int a = orv_gui_popup_add_submenu(pp, 0, "A", nullptr);
    int b = orv_gui_popup_add_submenu(pp, a, "B", nullptr);
    int check = orv_gui_popup_add_item(pp, b, "checked", nullptr, 42);
    orv_gui_popup_set_checked(pp, check, 1);
    ASSERT_EQ(orv_gui_popup_open(pp, 100, 100), 0);
    // Levels must be opened from the outside in: the row of b inside a has a position only once a
    // is open.
    hover(0, 0);
    hover(a, 0);
    ASSERT_EQ(pp->items[a].open_child, b);
    // The checked item makes its level reserve a column for the mark.
    EXPECT_GT(pp->items[b].check_w, 0);
    frame(1280, 800); // the three levels draw
    click(b, 0);
    EXPECT_EQ(picked.ids, std::vector<int>{42});
    // The callback asked the popup itself and got 0, so closing had finished before it was called.
    EXPECT_EQ(picked.open_at_pick, 0);
    for (int menu : {0, a, b})
        EXPECT_FALSE(orv_gui_window_is_open(ctx, orv_gui_popup_window(pp, menu)));
    // Its level is closed now: pressing the item does nothing.
    EXPECT_EQ(orv_gui_popup_press(pp, check), 0);
    ASSERT_EQ(orv_gui_popup_open(pp, 100, 100), 0);
    // A press by item index needs no pointer. It returns 1 when it acts, and 0 for an item on a
    // closed level or an index that does not exist.
    EXPECT_EQ(orv_gui_popup_press(pp, a), 1); // opens the submenu level
    EXPECT_EQ(orv_gui_popup_press(pp, 999), 0);
}

TEST_F(GuiPopup, FreedPopupLeavesInertClosedWindows)
{
    orv_gui_popup_add_item(pp, 0, "one", nullptr, 1);
    ASSERT_EQ(orv_gui_popup_open(pp, 100, 100), 0);
    // The window id has to be read now, because pp is null after the free. TearDown later passes
    // that null popup to the free function once more.
    int win = orv_gui_popup_window(pp, 0);
    orv_gui_popup_free(&pp);
    EXPECT_EQ(pp, nullptr);
    EXPECT_FALSE(orv_gui_window_is_open(ctx, win));
    orv_gui_open_window(ctx, win); // the application reopens it: nothing calls into the freed popup
    // 20 px right and 5 px below the point the popup was opened at, so the events fall where its
    // level was.
    send(ALLEGRO_EVENT_MOUSE_AXES, 120, 105);
    send(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 120, 105);
    send(ALLEGRO_EVENT_MOUSE_BUTTON_UP, 120, 105);
    frame(400, 300);
    EXPECT_TRUE(picked.ids.empty());
}

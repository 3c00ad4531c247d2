// Combo boxes, drop-down menus, popup menus and radio lists under real input;
// what is drawn above every window is checked on the pixels the X server
// shows (ImageMagick's import and convert).
#include <stdio.h>

#include <string>
#include <vector>

#include "orv_gui_private.h"
#include "x11_input.h"

namespace {

struct Rgb {
    int r = -1, g = -1, b = -1;
    bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

Rgb screen_pixel(const std::string &png, int x, int y)
{
    Rgb c;
    std::string text = png_pixel(png, x, y);
    if (sscanf(text.c_str(), "srgb(%d,%d,%d", &c.r, &c.g, &c.b) != 3)
        sscanf(text.c_str(), "srgba(%d,%d,%d", &c.r, &c.g, &c.b);
    return c;
}

Rgb rgb_of(ALLEGRO_COLOR colour)
{
    unsigned char r, g, b;
    al_unmap_rgb(colour, &r, &g, &b);
    Rgb c;
    c.r = r, c.g = g, c.b = b;
    return c;
}

::testing::AssertionResult near(Rgb got, Rgb want)
{
    if (abs(got.r - want.r) <= 2 && abs(got.g - want.g) <= 2 && abs(got.b - want.b) <= 2)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << got.r << "," << got.g << "," << got.b << ") want (" << want.r
                                         << "," << want.g << "," << want.b << ")";
}

::std::ostream &operator<<(::std::ostream &os, const Rgb &c)
{
    return os << "(" << c.r << "," << c.g << "," << c.b << ")";
}

void on_choice(int, int index, void *user)
{
    ((std::vector<int> *)user)->push_back(index);
}

void on_pick(ORV_GUI_POPUP *, int id, void *user)
{
    ((std::vector<int> *)user)->push_back(id);
}

class GuiMenusInput : public GuiInput {
protected:
    std::vector<int> picks;
    int win = -1;

    void SetUp() override
    {
        GuiInput::SetUp();
        win = orv_gui_add_window(ctx, "Choosers", 100, 100, 400, 300);
    }
    // A combo box at (20, 20) of the window, 200 x 26, with `count` entries.
    int combo(int count)
    {
        int id = orv_gui_add_combobox(ctx, win, on_choice, &picks, 20, 20, 200, 26);
        for (int i = 0; i < count; i++)
            orv_gui_combobox_add_item(ctx, id, ("entry " + std::to_string(i)).c_str());
        pump();
        return id;
    }
    ORV_GUI_COMBOBOX_DATA *record(int id) { return (ORV_GUI_COMBOBOX_DATA *)orv_gui_get_widget(ctx, id)->kind_data; }
    ORV_GUI_PANEL panel(int id)
    {
        ORV_GUI_PANEL p = {};
        EXPECT_TRUE(_combobox_panel(ctx, orv_gui_get_widget(ctx, id), &p));
        return p;
    }
};

} // namespace

TEST_F(GuiMenusInput, AClickPicksAComboEntryOnce)
{
    int id = combo(6);
    click_at(150, 161);
    ASSERT_EQ(ctx->open_combobox, id);
    ORV_GUI_PANEL p = panel(id);
    click_at(p.x + 40, p.y + 3 * p.row_h + p.row_h / 2);
    EXPECT_EQ(picks, std::vector<int>{3});
    EXPECT_EQ(ctx->open_combobox, -1);
}

TEST_F(GuiMenusInput, DownDownEnterPicksTwoBelowTheChoice)
{
    int id = combo(10);
    orv_gui_combobox_set_selected(ctx, id, 4);
    click_at(150, 161);
    ASSERT_EQ(ctx->open_combobox, id);
    act({"key", "Down", "key", "Down", "key", "Return"});
    EXPECT_EQ(picks, std::vector<int>{6});
    EXPECT_EQ(ctx->open_combobox, -1);
}

TEST_F(GuiMenusInput, APressOnTheScrollStripScrollsAndKeepsTheListOpen)
{
    int id = combo(30);
    click_at(150, 161);
    ORV_GUI_PANEL p = panel(id);
    ASSERT_GT(p.strip, 0);
    click_at(p.x + p.w - p.strip / 2, p.y + p.h - 2);
    EXPECT_EQ(record(id)->first_visible, 30 - record(id)->max_visible);
    EXPECT_EQ(ctx->open_combobox, id);
    EXPECT_TRUE(picks.empty());
}

TEST_F(GuiMenusInput, APopupCascadeOpensOnHoverAndAPickClosesEveryLevel)
{
    ORV_GUI_POPUP *pp = orv_gui_popup_new(ctx, on_pick, &picks, 1);
    int a = orv_gui_popup_add_submenu(pp, 0, "Rotate", nullptr);
    orv_gui_popup_add_item(pp, 0, "Copy", nullptr, 1);
    int b = orv_gui_popup_add_submenu(pp, a, "By angle", nullptr);
    orv_gui_popup_add_item(pp, b, "90 degrees", nullptr, 90);
    ASSERT_EQ(orv_gui_popup_open(pp, 600, 300), 0);
    pump();
    const ORV_GUI_POPUP_ITEM *root = &pp->items[0], *la = &pp->items[a], *lb = &pp->items[b];
    act({"mousemove", sx(root->level_x + 30), sy(root->level_y + root->row_y[0] + 8)});
    ASSERT_EQ(root->open_child, a);
    act({"mousemove", sx(la->level_x + 30), sy(la->level_y + la->row_y[0] + 8)});
    ASSERT_EQ(la->open_child, b);
    EXPECT_TRUE(orv_gui_window_is_open(ctx, orv_gui_popup_window(pp, b)));
    click_at(lb->level_x + 30, lb->level_y + lb->row_y[0] + 8);
    EXPECT_EQ(picks, std::vector<int>{90});
    for (int menu : {0, a, b})
        EXPECT_FALSE(orv_gui_window_is_open(ctx, orv_gui_popup_window(pp, menu)));
    orv_gui_popup_free(&pp);
}

// The screenshot: an open combo list over another window's title bar, a
// drop-down panel with its scroll bar, a three-level popup with a check mark,
// a disabled row and a separator, and a radio list.
TEST_F(GuiMenusInput, OpenListsAreDrawnAboveEveryWindow)
{
    int id = combo(12);
    int cover = orv_gui_add_window(ctx, "A window over the combo box's", 60, 190, 420, 200);
    orv_gui_window_set_flags(ctx, cover, 0x700);
    // Clicks raise the windows they land in: this one stays in front anyway.
    orv_gui_window_set_zorder(ctx, cover, ORV_GUI_ZORDER_ALWAYS_ON_TOP, 0);

    int tools = orv_gui_add_window(ctx, "Menus", 560, 60, 300, 330);
    int menu = orv_gui_add_dropmenu(ctx, tools, "Workspace", nullptr, nullptr, 10, 10, 140, 26);
    for (int i = 0; i < 16; i++)
        orv_gui_dropmenu_add_entry(ctx, menu, ("workspace " + std::to_string(i + 1)).c_str(), i, nullptr, nullptr);
    orv_gui_dropmenu_add_separator(ctx, menu);
    int radio = orv_gui_add_radiolist(ctx, tools, nullptr, nullptr, 160, 10, 130, 120);
    for (const char *t : {"Fit", "Fill", "100 %", "200 %", "400 %", "800 %", "1600 %"})
        orv_gui_radiolist_add_item(ctx, radio, t);
    orv_gui_radiolist_set_selected(ctx, radio, 2);
    ((ORV_GUI_DROPMENU_DATA *)orv_gui_get_widget(ctx, menu)->kind_data)->max_visible = 8;
    orv_gui_dropmenu_add_separator(ctx, menu);

    ORV_GUI_POPUP *pp = orv_gui_popup_new(ctx, on_pick, &picks, 1);
    orv_gui_popup_set_title(pp, "Photo");
    int a = orv_gui_popup_add_submenu(pp, 0, "Rating", nullptr);
    orv_gui_popup_add_separator(pp, 0);
    orv_gui_popup_set_enabled(pp, orv_gui_popup_add_item(pp, 0, "Paste edit", nullptr, 2), 0);
    orv_gui_popup_add_item(pp, 0, "Copy edit", nullptr, 3);
    int b = orv_gui_popup_add_submenu(pp, a, "Stars", nullptr);
    orv_gui_popup_add_item(pp, a, "Reject", nullptr, 4);
    for (int s = 1; s <= 5; s++)
        orv_gui_popup_set_checked(pp, orv_gui_popup_add_item(pp, b, (std::to_string(s) + " stars").c_str(), nullptr,
                                                            10 + s),
                                  s == 3);
    ASSERT_EQ(orv_gui_popup_open(pp, 880, 420), 0);
    pump();
    const ORV_GUI_POPUP_ITEM *root = &pp->items[0], *la = &pp->items[a];
    act({"mousemove", sx(root->level_x + 30), sy(root->level_y + root->row_y[0] + 8)});
    act({"mousemove", sx(la->level_x + 30), sy(la->level_y + la->row_y[0] + 8)});
    ASSERT_EQ(la->open_child, b);

    // The drop-down panel opens by a click; the combo list then by another,
    // which closes the panel: for the picture it is shown again by hand.
    float mx = 0, my = 0;
    centre(menu, &mx, &my);
    click_at(mx, my);
    ASSERT_TRUE(orv_gui_dropmenu_is_open(ctx, menu));
    click_at(150, 161);
    ASSERT_EQ(ctx->open_combobox, id);
    ((ORV_GUI_DROPMENU_DATA *)orv_gui_get_widget(ctx, menu)->kind_data)->open = 1;
    ctx->open_dropmenu = menu;
    act({"mousemove", sx(700), sy(600)});

    std::string png = shots_dir() + "/menus.png";
    ASSERT_TRUE(screenshot(png));
    // A row of the list over the covering window's title bar (y 190 to 218),
    // right of its text: the list's background, not the title bar's.
    ORV_GUI_PANEL p = panel(id);
    ASSERT_LT(p.y, 195);
    ASSERT_GT(p.y + p.h, 215);
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
    int px = ox + (int)(p.x + p.w - p.strip - 8), py = oy + 204;
    int row = (int)((204 - p.y) / p.row_h);
    ASSERT_NE(record(id)->first_visible + row, record(id)->hover);
    // Beside the list the title bar shows; under the list nothing of it shows
    // through: the list is filled opaque with its theme's background.
    Rgb title = screen_pixel(png, ox + (int)(p.x + p.w + 20), py);
    EXPECT_TRUE(near(title, rgb_of(orv_gui_get_window(ctx, cover)->theme.bg_active)));
    Rgb list = screen_pixel(png, px, py);
    EXPECT_TRUE(near(list, rgb_of(wg->theme.bg_normal)));
    EXPECT_FALSE(near(list, title));
    orv_gui_popup_free(&pp);
}

TEST_F(GuiMenusInput, ADetachedComboDrawsItsListOnlyIntoItsDisplay)
{
    orv_gui_close_window(ctx, win); // the main display shows nothing but its background
    int side = orv_gui_add_window(ctx, "Detached", 0, 0, 300, 300);
    int id = orv_gui_add_combobox(ctx, side, on_choice, &picks, 20, 20, 200, 26);
    for (int i = 0; i < 6; i++)
        orv_gui_combobox_add_item(ctx, id, ("entry " + std::to_string(i)).c_str());
    ASSERT_EQ(orv_gui_window_detach(ctx, side, ORV_GUI_NATIVE_FRAMELESS), 0);
    ALLEGRO_DISPLAY *d = orv_gui_window_get_display(ctx, side);
    al_set_window_position(d, 1400, 100);
    pump();
    XGeom g = xwininfo_display(d);
    ASSERT_TRUE(g.ok);
    float bx = 0, by = 0;
    centre(id, &bx, &by);
    act({"mousemove", std::to_string(g.x + (int)bx), std::to_string(g.y + (int)by), "click", "1"});
    ASSERT_EQ(ctx->open_combobox, id);
    ORV_GUI_PANEL p = panel(id);
    act({"mousemove", sx(900), sy(700)});

    std::string png = shots_dir() + "/menus-detached.png";
    ASSERT_TRUE(screenshot(png));
    int qx = (int)(p.x + p.w / 2 + 40), qy = (int)(p.y + p.row_h * 2.5f);
    Rgb window = screen_pixel(png, g.x + (int)(p.x + p.w + 30), g.y + qy);
    EXPECT_TRUE(near(screen_pixel(png, g.x + qx, g.y + qy), rgb_of(orv_gui_get_widget(ctx, id)->theme.bg_normal)));
    EXPECT_FALSE(near(screen_pixel(png, g.x + qx, g.y + qy), window));
    // The main display at the same place shows only its own background.
    Rgb main_bg;
    main_bg.r = 24, main_bg.g = 26, main_bg.b = 30;
    EXPECT_EQ(screen_pixel(png, ox + qx, oy + qy), main_bg);
}

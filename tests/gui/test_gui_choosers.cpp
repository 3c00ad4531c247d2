// Combo boxes, radio lists and drop-down menus fed with hand-filled events.
// The window's content starts at (100, 128);
// the display is 800 x 600.
#include <string.h>

#include <string>
#include <vector>

#include "gui_env.h"
#include "orv_gui_private.h"

namespace {

// Zeroed first, so every field a test does not set reads as 0. The wheel step dz is needed only
// for axes events and defaults to none.
ALLEGRO_EVENT mouse(ALLEGRO_EVENT_TYPE type, int x, int y, int button, int dz = 0)
{
    ALLEGRO_EVENT ev;
    memset(&ev, 0, sizeof ev);
    ev.type = type;
    ev.mouse.x = x, ev.mouse.y = y;
    ev.mouse.button = (unsigned)button;
    ev.mouse.dz = dz;
    return ev;
}

// What the callbacks saw, reached through their user pointer. Combo boxes and radio lists add to
// index alone; a menu pick adds to index and tag together, so those two stay in step.
struct Picks {
    std::vector<int> index;
    std::vector<int> tag;
    int opened = 0;
};

void on_choice(int, int index, void *user)
{
    ((Picks *)user)->index.push_back(index);
}

void on_pick(int, int index, int tag, void *user)
{
    ((Picks *)user)->index.push_back(index);
    ((Picks *)user)->tag.push_back(tag);
}

void on_open(int, void *user)
{
    ((Picks *)user)->opened++;
}

// Holds one window and one record of picks for each test. The helpers send events straight into
// orv_gui_process_event and hand back its result: 1 when the GUI took the event, 0 when it is left
// for the program.
class GuiChoosers : public GuiTest {
protected:
    int win = -1;
    Picks picks;

    void SetUp() override
    {
        GuiTest::SetUp();
        orv_gui_set_display_size(ctx, 800, 600);
        win = orv_gui_add_window(ctx, "w", 100, 100, 400, 300);
    }
    int send(const ALLEGRO_EVENT &ev) { return orv_gui_process_event(ctx, ev); }
    int move_to(int x, int y, int dz = 0) { return send(mouse(ALLEGRO_EVENT_MOUSE_AXES, x, y, 0, dz)); }
    int press(int x, int y) { return send(mouse(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y, 1)); }
    int release(int x, int y) { return send(mouse(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x, y, 1)); }
    // Reports whether the press was taken; the result of the release is dropped. Lists and menus
    // open or close on the way, so two clicks on the same spot can mean different things.
    int click(int x, int y)
    {
        int took = press(x, y);
        release(x, y);
        return took;
    }
    int key(int k)
    {
        ALLEGRO_EVENT ev;
        memset(&ev, 0, sizeof ev);
        ev.type = ALLEGRO_EVENT_KEY_CHAR;
        ev.keyboard.keycode = k;
        return send(ev);
    }
    // A combo box at (10, 10, 150, 24): its box spans canvas (110..260, 138..162).
    int combo(int entries)
    {
        // Every combo box made here reports to the same picks, so a test can check both the chosen
        // entry and that nothing was called.
        int id = orv_gui_add_combobox(ctx, win, on_choice, &picks, 10, 10, 150, 24);
        for (int i = 0; i < entries; i++)
            orv_gui_combobox_add_item(ctx, id, ("entry " + std::to_string(i)).c_str());
        return id;
    }
    // The cast is unchecked: id must name a live combo box here and a drop-down menu in dd below.
    // Tests use the pointer to set or read state directly.
    ORV_GUI_COMBOBOX_DATA *cd(int id) { return (ORV_GUI_COMBOBOX_DATA *)orv_gui_get_widget(ctx, id)->kind_data; }
    ORV_GUI_DROPMENU_DATA *dd(int id) { return (ORV_GUI_DROPMENU_DATA *)orv_gui_get_widget(ctx, id)->kind_data; }
};

} // namespace

TEST_F(GuiChoosers, ComboOpensAroundTheChoiceAndPicksByPointer)
{
    int id = combo(20);
    cd(id)->max_visible = 8;
    orv_gui_combobox_set_selected(ctx, id, 15);
    EXPECT_EQ(click(150, 150), 1);
    EXPECT_EQ(ctx->open_combobox, id);
    // Four of the 8 rows lie above the choice: 15 - 4 = 11. The last possible first row would be
    // 20 - 8 = 12.
    EXPECT_EQ(cd(id)->first_visible, 11); // showing 11 to 18
    EXPECT_EQ(cd(id)->hover, 15);

    // Rows of 24 from y 162; the third shown row is entry 13.
    move_to(150, 162 + 2 * 24 + 5);
    EXPECT_EQ(cd(id)->hover, 13);
    EXPECT_EQ(click(150, 162 + 2 * 24 + 5), 1);
    EXPECT_EQ(picks.index, std::vector<int>{13});
    EXPECT_EQ(orv_gui_combobox_get_selected(ctx, id), 13);
    EXPECT_EQ(ctx->open_combobox, -1);
    EXPECT_EQ(cd(id)->open, 0);
}

TEST_F(GuiChoosers, ComboScrollStripScrollsAndKeepsTheListOpen)
{
    int id = combo(20);
    cd(id)->max_visible = 8;
    click(150, 150);
    // The strip is the list's rightmost max(10, scrollbar_size) pixels; its track 192 high.
    EXPECT_EQ(press(258, 162 + 191), 1);
    EXPECT_EQ(cd(id)->first_visible, 12);
    EXPECT_EQ(ctx->capture_id, id);
    send(mouse(ALLEGRO_EVENT_MOUSE_AXES, 258, 162, 0));
    EXPECT_EQ(cd(id)->first_visible, 0);
    release(258, 162);
    EXPECT_EQ(ctx->open_combobox, id);
    EXPECT_TRUE(picks.index.empty());
}

TEST_F(GuiChoosers, ComboPressOutsideClosesAndOnItsBoxIsTaken)
{
    combo(5);
    click(150, 150);
    EXPECT_EQ(click(150, 150), 1); // its own box: closes, does not reopen
    EXPECT_EQ(ctx->open_combobox, -1);
    click(150, 150);
    // This point lies outside the window, which ends at (500, 400), so no other widget can take
    // the press and the result shows the closing alone.
    EXPECT_EQ(click(700, 500), 0); // elsewhere: closes and goes on
    EXPECT_EQ(ctx->open_combobox, -1);
    EXPECT_TRUE(picks.index.empty());
}

TEST_F(GuiChoosers, ComboWheelAndKeys)
{
    int id = combo(20);
    cd(id)->max_visible = 8;
    click(150, 150);
    // Toward the user with nothing highlighted or chosen: the first entry.
    EXPECT_EQ(move_to(600, 500, -1), 1);
    EXPECT_EQ(cd(id)->hover, 0);
    EXPECT_EQ(key(ALLEGRO_KEY_ESCAPE), 1);
    EXPECT_EQ(ctx->open_combobox, -1);
    // With the list closed Escape has nothing to close and is left for the program.
    EXPECT_EQ(key(ALLEGRO_KEY_ESCAPE), 0);

    orv_gui_combobox_set_selected(ctx, id, 3);
    click(150, 150);
    // The highlight starts at the chosen entry, so two steps down from 3 make 5. Nothing is
    // reported until Enter.
    EXPECT_EQ(key(ALLEGRO_KEY_DOWN), 1);
    EXPECT_EQ(key(ALLEGRO_KEY_DOWN), 1);
    EXPECT_EQ(key(ALLEGRO_KEY_ENTER), 1);
    EXPECT_EQ(picks.index, std::vector<int>{5});
    EXPECT_EQ(ctx->open_combobox, -1);

    // Closed but focused: Up and Down choose at once, End the last.
    EXPECT_EQ(key(ALLEGRO_KEY_UP), 1);
    // Each key reports on its own: Up goes from 5 to 4, End to 19, the last of 20 entries.
    EXPECT_EQ(key(ALLEGRO_KEY_END), 1);
    EXPECT_EQ(picks.index, (std::vector<int>{5, 4, 19}));
}

TEST_F(GuiChoosers, ComboEntries)
{
    int id = combo(8);
    EXPECT_EQ(cd(id)->capacity, 8u);
    // The ninth entry no longer fits the 8 slots, so the array doubles to 16. The return value is
    // the new entry's index.
    EXPECT_EQ(orv_gui_combobox_add_item(ctx, id, "ninth"), 8);
    EXPECT_EQ(cd(id)->capacity, 16u);
    EXPECT_STREQ(orv_gui_combobox_get_item_text(ctx, id, 7), "entry 7");
    EXPECT_STREQ(orv_gui_combobox_get_item_text(ctx, id, 99), "");

    std::string long_text(200, 'x');
    int at = orv_gui_combobox_add_item(ctx, id, long_text.c_str());
    // Longer texts are cut to 127 characters, not refused.
    EXPECT_EQ(strlen(orv_gui_combobox_get_item_text(ctx, id, at)), 127u);

    struct {
        int set, want;
    } sel[] = {{4, 4}, {orv_gui_combobox_get_count(ctx, id), 4}, {-2, 4}, {-1, -1}};
    for (auto &c : sel) {
        orv_gui_combobox_set_selected(ctx, id, c.set);
        EXPECT_EQ(orv_gui_combobox_get_selected(ctx, id), c.want) << c.set;
    }

    orv_gui_combobox_set_selected(ctx, id, 5);
    // Removing an entry ahead of the choice moves the index from 5 to 4, so the same entry stays
    // chosen. Removing the chosen entry itself leaves no choice.
    EXPECT_EQ(orv_gui_combobox_remove_item(ctx, id, 2), 0);
    EXPECT_EQ(orv_gui_combobox_get_selected(ctx, id), 4);
    EXPECT_STREQ(orv_gui_combobox_get_item_text(ctx, id, 4), "entry 5");
    EXPECT_EQ(orv_gui_combobox_remove_item(ctx, id, 4), 0);
    EXPECT_EQ(orv_gui_combobox_get_selected(ctx, id), -1);
    EXPECT_EQ(orv_gui_combobox_remove_item(ctx, id, 99), -1);
}

// A combo box's open list is as wide as its longest entry unless the program
// asks for the box's width; the closed box keeps its own.
TEST_F(GuiChoosers, AnOpenListShowsItsLongestEntryWhole)
{
    int id = combo(0);
    const char *longest = "Colour 4:2:0 (smallest)";
    orv_gui_combobox_add_item(ctx, id, "Colour 4:2:2");
    orv_gui_combobox_add_item(ctx, id, longest);
    const float need = _text_w(font, longest);
    // Without this the checks below would prove nothing: a text that fits the closed box would fit
    // the list with or without the flag.
    ASSERT_GT(need, orv_gui_widget_text_room(ctx, id)) << "the closed box is too narrow for it";
    EXPECT_GE(orv_gui_combobox_list_room(ctx, id), need);
    // Clearing the flags drops the fit to the entries, so the list falls back to the box's width.
    // An unknown id gives -1.
    orv_gui_combobox_set_flags(ctx, id, 0);
    EXPECT_LT(orv_gui_combobox_list_room(ctx, id), need);
    EXPECT_EQ(orv_gui_combobox_list_room(ctx, -1), -1.0f);
}

TEST_F(GuiChoosers, DropDownWidthAndPlacement)
{
    int id = combo(0);
    ORV_GUI_COMBOBOX_DATA rec = {};
    ORV_GUI_LISTITEM item = {};
    // The item was zeroed, so the text stays terminated after its 60 letters.
    memset(item.text, 'W', 60); // wider than the display
    rec.items = &item, rec.count = 1, rec.flags = ORV_GUI_COMBOBOX_FIT_ITEMS;
    ASSERT_GT(_text_w(font, item.text), 800);
    // At x 700 of an 800-pixel display only the box's own width is left.
    EXPECT_FLOAT_EQ(_combobox_dropdown_width(ctx, &rec, font, 120, 700, 4), 120);
    EXPECT_FLOAT_EQ(_combobox_dropdown_width(ctx, &rec, font, 120, 300, 4), 500);
    rec.flags = 0;
    EXPECT_FLOAT_EQ(_combobox_dropdown_width(ctx, &rec, font, 120, 300, 4), 120);
    (void)id;

    struct {
        float t, b, L, D;
        int up;
        float top;
    } place[] = {
        {100, 124, 200, 600, 0, 124}, // fits below
        {300, 324, 200, 600, 1, 100}, // asked up and room above
        {500, 524, 200, 600, 0, 300}, // no room below, room above
        {150, 174, 500, 600, 0, 174}, // neither: more room below
        {450, 474, 500, 600, 0, -50}, // neither: more room above
        {100, 124, 200, 0, 0, 124},   // display unknown
    };
    // 124 + 200 fits in 600, so the top is 124. 524 + 200 does not, so the list ends at 500 and
    // starts at 300. A length of 500 fits neither side at 150: 426 below beats 150 above. At 450
    // the upper side wins and the top goes off the display, 450 - 500 = -50.
    for (auto &c : place)
        EXPECT_FLOAT_EQ(_dropdown_top(c.t, c.b, c.L, c.D, c.up), c.top) << c.t;
}

TEST_F(GuiChoosers, ComboPickCallbackClosingItsWindowLeavesNoOpenList)
{
    int id = combo(5);
    // A lambda converts to a plain callback only without captures, so it reaches the context and
    // window through statics. They are assigned anew on each run, before the click that uses them.
    static int window;
    static ORV_GUI_CTX *c;
    window = win, c = ctx;
    cd(id)->on_select = [](int, int, void *) { orv_gui_close_window(c, window); };
    click(150, 150);
    click(150, 162 + 5);
    EXPECT_EQ(ctx->open_combobox, -1);
    EXPECT_FALSE(orv_gui_window_is_open(ctx, win));
    EXPECT_EQ(move_to(150, 170), 0); // nothing left to hover or draw
    frame(800, 600);
}

TEST_F(GuiChoosers, RadioListPicksScrollsAndSteps)
{
    int id = orv_gui_add_radiolist(ctx, win, on_choice, &picks, 10, 10, 150, 88);
    for (int i = 0; i < 10; i++)
        orv_gui_radiolist_add_item(ctx, id, ("choice " + std::to_string(i)).c_str());
    // Rows of 22 (the default, above the 16-pixel line): four shown.
    click(150, 138 + 22 + 5);
    EXPECT_EQ(orv_gui_radiolist_get_selected(ctx, id), 1);
    // Each wheel step moves one row. The next move asks for 30 more and stops at 6, since 10
    // entries less the 4 shown leave 6.
    EXPECT_EQ(move_to(150, 150, -3), 1);
    ORV_GUI_RADIOLIST_DATA *rd = (ORV_GUI_RADIOLIST_DATA *)orv_gui_get_widget(ctx, id)->kind_data;
    EXPECT_EQ(rd->first_visible, 3);
    move_to(150, 150, -30);
    EXPECT_EQ(rd->first_visible, 6);
    EXPECT_EQ(key(ALLEGRO_KEY_UP), 1); // back to 0 from 1, scrolled into view
    EXPECT_EQ(rd->first_visible, 0);
    // Choosing 9 scrolls just far enough to show it in the last of the four rows: 6 to 9.
    EXPECT_EQ(key(ALLEGRO_KEY_END), 1);
    EXPECT_EQ(rd->first_visible, 6);
    EXPECT_EQ(picks.index, (std::vector<int>{1, 0, 9}));
    EXPECT_EQ(key(ALLEGRO_KEY_DOWN), 1); // at the last: unchanged, nothing called
    EXPECT_EQ(picks.index.size(), 3u);
    // Valid indexes end at 9, so 10 is ignored and the choice stays.
    orv_gui_radiolist_set_selected(ctx, id, 10);
    EXPECT_EQ(orv_gui_radiolist_get_selected(ctx, id), 9);
}

TEST_F(GuiChoosers, DropMenuEntries)
{
    int id = orv_gui_add_dropmenu(ctx, win, "File", on_open, &picks, 10, 10, 80, 24);
    // A separator belongs to the entry before it, so an empty menu has nowhere to put one. With
    // four entries the call returns 3, the entry that got it.
    EXPECT_EQ(orv_gui_dropmenu_add_separator(ctx, id), -1);
    const char *names[] = {"P", "Q", "R", "S"};
    for (int i = 0; i < 4; i++) {
        if (i % 2)
            orv_gui_dropmenu_add_dynamic_entry(ctx, id, names[i], i, on_pick, &picks);
        else
            orv_gui_dropmenu_add_entry(ctx, id, names[i], i, on_pick, &picks);
    }
    EXPECT_EQ(orv_gui_dropmenu_add_separator(ctx, id), 3);
    // Q and S were added as dynamic and go; P and R close up and keep their order.
    orv_gui_dropmenu_clear_dynamic(ctx, id);
    ASSERT_EQ(orv_gui_dropmenu_get_count(ctx, id), 2);
    EXPECT_STREQ(dd(id)->entries[0].text, "P");
    EXPECT_STREQ(dd(id)->entries[1].text, "R");

    orv_gui_dropmenu_clear(ctx, id);
    for (int i = 0; i < 20; i++) {
        if (i % 2)
            orv_gui_dropmenu_add_dynamic_entry(ctx, id, "d", i, on_pick, &picks);
        else
            orv_gui_dropmenu_add_entry(ctx, id, "s", i, on_pick, &picks);
    }
    dd(id)->max_visible = 8;
    dd(id)->first_visible = 15;
    orv_gui_dropmenu_clear_dynamic(ctx, id);
    EXPECT_EQ(orv_gui_dropmenu_get_count(ctx, id), 10);
    // Ten entries with 8 shown allow a first row of at most 2, so the old scroll position 15 is
    // pulled back.
    EXPECT_EQ(dd(id)->first_visible, 2);
}

TEST_F(GuiChoosers, DropMenuPanelWidthGainsTheScrollStrip)
{
    int id = orv_gui_add_dropmenu(ctx, win, "Edit", nullptr, nullptr, 10, 10, 80, 24);
    orv_gui_dropmenu_add_entry(ctx, id, "a", 0, nullptr, nullptr);
    EXPECT_FLOAT_EQ(orv_gui_dropmenu_panel_width(ctx, id), 80); // narrower entries: the button's width
    orv_gui_dropmenu_add_entry(ctx, id, "a rather long entry of the menu", 1, nullptr, nullptr);
    float fits = orv_gui_dropmenu_panel_width(ctx, id);
    EXPECT_GT(fits, 80);
    ctx->style.scrollbar_size = 6;
    dd(id)->max_visible = 1;
    // Two entries with one row shown need the strip. It takes at least 10 pixels, even with a
    // scrollbar size of 6.
    EXPECT_FLOAT_EQ(orv_gui_dropmenu_panel_width(ctx, id), fits + 10);
}

TEST_F(GuiChoosers, DropMenuOpensUpWhenAskedAndCountsEveryOpening)
{
    int id = orv_gui_add_dropmenu(ctx, win, "View", on_open, &picks, 10, 10, 80, 24);
    for (int i = 0; i < 3; i++)
        orv_gui_dropmenu_add_entry(ctx, id, "entry", i, on_pick, &picks);
    ORV_GUI_PANEL p;
    // The panel's place can be worked out while the menu is closed, which lets both directions be
    // checked before any click.
    ASSERT_TRUE(_dropmenu_panel(ctx, orv_gui_get_widget(ctx, id), &p));
    EXPECT_FLOAT_EQ(p.y, 162); // below fits
    orv_gui_dropmenu_set_flags(ctx, id, ORV_GUI_DROPMENU_OPEN_UP);
    ASSERT_TRUE(_dropmenu_panel(ctx, orv_gui_get_widget(ctx, id), &p));
    EXPECT_FLOAT_EQ(p.y, 138 - p.h);

    EXPECT_EQ(click(120, 150), 1);
    EXPECT_EQ(click(120, 150), 1); // closes
    EXPECT_EQ(orv_gui_dropmenu_set_open(ctx, id, 1), 1);
    EXPECT_EQ(orv_gui_dropmenu_set_open(ctx, id, 0), 0);
    // One opening came from a click and one from the program; both call back, the two closings do
    // not.
    EXPECT_EQ(picks.opened, 2);
}

TEST_F(GuiChoosers, DropMenuPicksByPointerAndKeys)
{
    int id = orv_gui_add_dropmenu(ctx, win, "File", on_open, &picks, 10, 10, 80, 24);
    for (int i = 0; i < 4; i++)
        orv_gui_dropmenu_add_entry(ctx, id, "entry", 100 + i, on_pick, &picks);
    click(120, 150);
    EXPECT_EQ(click(120, 162 + 24 + 5), 1);
    EXPECT_EQ(picks.tag, std::vector<int>{101});
    EXPECT_EQ(ctx->open_dropmenu, -1);

    click(120, 150);
    EXPECT_EQ(key(ALLEGRO_KEY_ENTER), 1); // nothing hovered: closes only
    EXPECT_EQ(picks.tag.size(), 1u);
    click(120, 150);
    // End highlights entry 3 and Up entry 2, whose tag is 100 + 2. Moving the highlight reports
    // nothing; only Enter does.
    key(ALLEGRO_KEY_END);
    key(ALLEGRO_KEY_UP);
    key(ALLEGRO_KEY_ENTER);
    EXPECT_EQ(picks.tag, (std::vector<int>{101, 102}));
}

TEST_F(GuiChoosers, OpeningAMenuClosesTheOtherMenuAndAnOpenList)
{
    int c = combo(3);
    int m1 = orv_gui_add_dropmenu(ctx, win, "One", nullptr, nullptr, 200, 10, 80, 24);
    int m2 = orv_gui_add_dropmenu(ctx, win, "Two", nullptr, nullptr, 290, 10, 80, 24);
    orv_gui_dropmenu_add_entry(ctx, m1, "x", 0, nullptr, nullptr);
    orv_gui_dropmenu_add_entry(ctx, m2, "y", 0, nullptr, nullptr);
    click(150, 150);
    ASSERT_EQ(ctx->open_combobox, c);
    // At most one list or panel is open at a time, and opening by the program obeys this too. Both
    // the context's id and the widget's own open flag must be cleared.
    orv_gui_dropmenu_set_open(ctx, m1, 1);
    EXPECT_EQ(ctx->open_combobox, -1);
    EXPECT_EQ(cd(c)->open, 0);
    orv_gui_dropmenu_set_open(ctx, m2, 1);
    EXPECT_FALSE(orv_gui_dropmenu_is_open(ctx, m1));
    EXPECT_EQ(ctx->open_dropmenu, m2);
}

// Callbacks that rebuild menus and close windows from inside event processing.
namespace {
// Carries the context and ids to callbacks that get only a widget id. The user pointer refers to
// the test's local record, so it must outlive the clicks.
struct Reentry {
    ORV_GUI_CTX *ctx;
    int win, menu, other;
};

// Removes the very entry whose callback is running, then closes its window. The caller must not
// rely on the entry or the open window once this returns.
void clear_and_close(int id, int, int, void *user)
{
    Reentry *r = (Reentry *)user;
    orv_gui_dropmenu_clear(r->ctx, id);
    orv_gui_close_window(r->ctx, r->win);
}

void open_other(int, int, int, void *user)
{
    Reentry *r = (Reentry *)user;
    orv_gui_dropmenu_set_open(r->ctx, r->other, 1);
}
} // namespace

TEST_F(GuiChoosers, PickCallbacksMayRebuildMenusAndCloseTheirWindow)
{
    int m = orv_gui_add_dropmenu(ctx, win, "File", nullptr, nullptr, 10, 10, 80, 24);
    int other = orv_gui_add_dropmenu(ctx, win, "Other", nullptr, nullptr, 200, 10, 80, 24);
    orv_gui_dropmenu_add_entry(ctx, other, "x", 0, nullptr, nullptr);
    Reentry r = {ctx, win, m, other};
    orv_gui_dropmenu_add_entry(ctx, m, "opens the other", 0, open_other, &r);
    orv_gui_dropmenu_add_entry(ctx, m, "clears and closes", 1, clear_and_close, &r);

    click(120, 150);
    click(120, 162 + 5);
    // If the menu closed itself after the callback instead, it could wipe out the id of the menu
    // just opened.
    EXPECT_EQ(ctx->open_dropmenu, other); // the menu closed itself before the callback
    EXPECT_TRUE(orv_gui_dropmenu_is_open(ctx, other));

    orv_gui_dropmenu_set_open(ctx, m, 1);
    click(120, 162 + 24 + 5);
    EXPECT_EQ(ctx->open_dropmenu, -1);
    // The menu can still be queried after its window closed. Keys and wheel find nothing open, and
    // drawing a frame must cope with the emptied menu.
    EXPECT_EQ(orv_gui_dropmenu_get_count(ctx, m), 0);
    EXPECT_EQ(key(ALLEGRO_KEY_DOWN), 0);
    EXPECT_EQ(move_to(120, 170, -1), 0);
    frame(800, 600);
}

TEST_F(GuiChoosers, CloseMenusClosesTheOpenListAndPanel)
{
    int c = combo(3);
    int m = orv_gui_add_dropmenu(ctx, win, "One", nullptr, nullptr, 200, 10, 80, 24);
    orv_gui_dropmenu_add_entry(ctx, m, "x", 0, nullptr, nullptr);
    // Cleared by hand before each call, so a 1 afterwards can come only from closing something.
    ctx->dirty = 0;
    orv_gui_close_menus(ctx); // nothing open: nothing to redraw
    EXPECT_EQ(ctx->dirty, 0);

    click(150, 150);
    ASSERT_EQ(ctx->open_combobox, c);
    ctx->dirty = 0;
    orv_gui_close_menus(ctx);
    EXPECT_EQ(ctx->open_combobox, -1);
    EXPECT_EQ(cd(c)->open, 0);
    EXPECT_EQ(ctx->dirty, 1);

    orv_gui_dropmenu_set_open(ctx, m, 1);
    ctx->dirty = 0;
    orv_gui_close_menus(ctx);
    EXPECT_EQ(ctx->open_dropmenu, -1);
    EXPECT_FALSE(orv_gui_dropmenu_is_open(ctx, m));
    EXPECT_EQ(ctx->dirty, 1);
    EXPECT_FALSE(orv_gui_menu_is_open(ctx));
}

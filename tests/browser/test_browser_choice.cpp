// Choosing with clicks and cursor keys, and marks written to the catalog
// first, read back with sqlite3.
#include "browser_env.h"

using namespace browser_test;

namespace {

// Sends clicks and synthetic key events to a grid of ten photographs and checks which cells are
// chosen, where the cursor is and which path waits to be opened. Every test starts from the folder
// opened in SetUp. The choice is read back as a string of cell indexes, and marks are read from
// the catalog file, so that what was stored is checked apart from what the grid shows. Clicks and
// keys share the cursor, the choice and the anchor of a range, so the result of a step depends on
// the steps before it.
ALLEGRO_EVENT key_char(int keycode, int unichar, int mods = 0)
{
    ALLEGRO_EVENT e;
    // Zeroing the whole union keeps the fields that are not set below from reaching the handler as
    // garbage.
    memset(&e, 0, sizeof e);
    e.type = ALLEGRO_EVENT_KEY_CHAR;
    e.keyboard.keycode = keycode;
    e.keyboard.unichar = unichar;
    e.keyboard.modifiers = (unsigned)mods;
    return e;
}

class ChoiceTest : public BrowserTest {
protected:
    void SetUp() override
    {
        BrowserTest::SetUp();
        // Ten files, p0 to p9, give one-digit indexes, so chosen() can join them without a
        // separator: "234" can mean nothing but cells 2, 3 and 4.
        for (int i = 0; i < 10; i++)
            touch("p" + std::to_string(i) + ".jpg");
        ASSERT_EQ(ui_browser_open_folder(state, photos.c_str()), 10);
        // The mark keys act through the shortcut table, so it is filled before any test presses
        // one.
        shortcut_defaults(&state->shortcuts);
    }

    std::string chosen()
    {
        std::string s;
        for (uint64_t i = 0; i < br.count; i++)
            if (ui_browser_cell_selected(i))
                s += std::to_string(i);
        return s;
    }

    int press(int keycode, int unichar, int mods = 0)
    {
        ALLEGRO_EVENT e = key_char(keycode, unichar, mods);
        return ui_browser_handle_event(state, &e);
    }

    std::string marks(int index)
    {
        // The row is found by the id of the grid cell but read from the catalog, giving rating,
        // label and flag such as "3,0,1".
        std::string s = sql("SELECT rating||','||label||','||flag FROM files WHERE id=" +
                            std::to_string(br.items[index].entry.id));
        while (!s.empty() && s.back() == '\n')
            s.pop_back();
        return s;
    }
};

TEST_F(ChoiceTest, ClickRulesTable)
{
    struct Click {
        int index, ctrl, shift;
    };
    // A plain or Ctrl click sets the anchor and a Shift click does not move it. Clicks on 2, Shift
    // 5 and Shift 3 therefore give 2 to 5 and then 2 to 3. With 0 and 5 chosen by Ctrl, Ctrl+Shift
    // on 7 adds 5 to 7 and keeps 0, giving "0567", while Shift alone drops the 0.
    struct Case {
        const char *name;
        std::vector<Click> clicks;
        const char *chosen;
        uint64_t cursor;
    } cases[] = {
        {"range", {{2, 0, 0}, {5, 0, 1}}, "2345", 5},
        {"range shrinks from the anchor", {{2, 0, 0}, {5, 0, 1}, {3, 0, 1}}, "23", 3},
        {"ctrl takes the cursor's item first", {{2, 0, 0}, {7, 1, 0}}, "27", 7},
        {"ctrl toggles off", {{2, 0, 0}, {7, 1, 0}, {7, 1, 0}}, "2", 7},
        {"plain click clears", {{2, 0, 0}, {5, 0, 1}, {8, 0, 0}}, "", 8},
        {"ctrl+shift keeps the earlier choice", {{0, 0, 0}, {0, 1, 0}, {5, 1, 0}, {7, 1, 1}}, "0567", 7},
        {"shift without ctrl drops it", {{0, 0, 0}, {0, 1, 0}, {5, 1, 0}, {7, 0, 1}}, "567", 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Emptying the choice and clicking cell 0 puts cursor and anchor back to a known place, so
        // no case inherits them from the one before.
        ui_browser_select_all(state, 0);
        ui_browser_click_cell(state, 0, 0, 0);
        for (const Click &k : c.clicks)
            EXPECT_EQ(ui_browser_click_cell(state, k.index, k.ctrl, k.shift), 1);
        EXPECT_EQ(chosen(), c.chosen);
        EXPECT_EQ(br.cursor, c.cursor);
        // One digit per chosen cell makes the string's length the expected count.
        EXPECT_EQ(ui_browser_selection_count(), strlen(c.chosen));
        // A click also leaves the path of the cursor's photograph waiting to be opened, whatever
        // the modifiers.
        EXPECT_STREQ(br.pending_path, br.items[c.cursor].entry.path);
    }
    // The cells are 0 to 9, so 10 is just past the end and the click is refused.
    EXPECT_EQ(ui_browser_click_cell(state, 10, 0, 0), 0);
}

TEST_F(ChoiceTest, RightClickOnAnUnchosenCellChoosesOnlyIt)
{
    ORV_GUI_GRID_CALLBACKS cb{};
    browser_attach_click(&cb);
    ASSERT_NE(cb.click, nullptr);
    ui_browser_click_cell(state, 0, 0, 0);
    ui_browser_click_cell(state, 4, 0, 1);
    ASSERT_EQ(chosen(), "01234");
    cb.click(br.grid, 3, 2, state, 10, 10); // chosen: the choice stays
    EXPECT_EQ(chosen(), "01234");
    // Button 2 is the right one. Cell 8 is outside the choice, so the choice is replaced and the
    // cursor moves there.
    cb.click(br.grid, 8, 2, state, 10, 10);
    EXPECT_EQ(chosen(), "8");
    EXPECT_EQ(br.cursor, 8u);
}

TEST_F(ChoiceTest, CursorKeysWithTheirModifiers)
{
    // The steps build on each other. From 1, Shift+Right gives 12 and 123, and Shift+Left shrinks
    // it to 12 because the anchor stays at 1. Ctrl moves the cursor and keeps the choice. End sets
    // a new anchor at 9, so Shift+Home takes all ten. Left at cell 0 stays there but still clears
    // the choice and counts as handled.
    struct Case {
        int keycode, mods;
        const char *chosen;
        uint64_t cursor;
    } steps[] = {
        {ALLEGRO_KEY_RIGHT, 0, "", 1},
        {ALLEGRO_KEY_RIGHT, ALLEGRO_KEYMOD_SHIFT, "12", 2},
        {ALLEGRO_KEY_RIGHT, ALLEGRO_KEYMOD_SHIFT, "123", 3},
        {ALLEGRO_KEY_LEFT, ALLEGRO_KEYMOD_SHIFT, "12", 2},
        {ALLEGRO_KEY_RIGHT, ALLEGRO_KEYMOD_CTRL, "12", 3},
        {ALLEGRO_KEY_END, 0, "", 9},
        {ALLEGRO_KEY_HOME, ALLEGRO_KEYMOD_SHIFT, "0123456789", 0},
        {ALLEGRO_KEY_LEFT, 0, "", 0},
    };
    ui_browser_click_cell(state, 0, 0, 0);
    for (const Case &c : steps) {
        SCOPED_TRACE(c.keycode);
        EXPECT_EQ(press(c.keycode, 0, c.mods), 1);
        EXPECT_EQ(chosen(), c.chosen);
        EXPECT_EQ(br.cursor, c.cursor);
    }
}

TEST_F(ChoiceTest, RatingsStayLabelsAndFlagsToggle)
{
    ui_browser_click_cell(state, 1, 0, 0);
    EXPECT_EQ(press(ALLEGRO_KEY_3, '3'), 1);
    EXPECT_EQ(marks(1), "3,0,0");
    EXPECT_EQ(press(ALLEGRO_KEY_3, '3'), 1);
    // A second press of the same rating key keeps the 3, whereas the second P below takes the flag
    // off again.
    EXPECT_EQ(marks(1), "3,0,0");
    EXPECT_EQ(br.items[1].entry.rating, 3);
    EXPECT_EQ(press(ALLEGRO_KEY_P, 'p'), 1);
    EXPECT_EQ(marks(1), "3,0,1");
    EXPECT_EQ(press(ALLEGRO_KEY_P, 'p'), 1);
    EXPECT_EQ(marks(1), "3,0,0");
    // The grid menu's marks never toggle.
    EXPECT_EQ(ui_browser_mark_chosen(state, -1, -1, 1), 1);
    EXPECT_EQ(ui_browser_mark_chosen(state, -1, -1, 1), 1);
    EXPECT_EQ(marks(1), "3,0,1");
}

TEST_F(ChoiceTest, LabelOnTheChoiceTogglesOnceAgainstTheCursor)
{
    ui_browser_click_cell(state, 2, 0, 0);
    ui_browser_click_cell(state, 4, 0, 1);
    ASSERT_EQ(chosen(), "234");
    // The cursor's cell 4 has no label yet, so the key sets label 1 on all three; on the second
    // press it has that label, so all three lose it.
    EXPECT_EQ(press(ALLEGRO_KEY_6, '6'), 1);
    for (int i : {2, 3, 4})
        EXPECT_EQ(marks(i), "0,1,0") << i;
    EXPECT_EQ(press(ALLEGRO_KEY_6, '6'), 1);
    for (int i : {2, 3, 4})
        EXPECT_EQ(marks(i), "0,0,0") << i;
    // The cursor outside the choice: only its item.
    ui_browser_click_cell(state, 7, 1, 0);
    // The first Ctrl click adds cell 7 and the second removes it, which leaves the cursor on 7
    // with the choice still at 2 to 4.
    ui_browser_click_cell(state, 7, 1, 0);
    ASSERT_EQ(chosen(), "234");
    ASSERT_EQ(br.cursor, 7u);
    EXPECT_EQ(press(ALLEGRO_KEY_6, '6'), 1);
    EXPECT_EQ(marks(7), "0,1,0");
    for (int i : {2, 3, 4})
        EXPECT_EQ(marks(i), "0,0,0") << i;
}

TEST_F(ChoiceTest, AFailedWriteLeavesTheItemAsItWas)
{
    ui_browser_click_cell(state, 0, 0, 0);
    // Without its table the catalog cannot store the mark. The grid's own copy is checked below,
    // since marks() would have no row to read.
    sql("DROP TABLE files");
    press(ALLEGRO_KEY_4, '4');
    EXPECT_EQ(br.items[0].entry.rating, 0);
}

TEST_F(ChoiceTest, ChoosingByIdsByPathAndAskingAboutOthers)
{
    br.pending_path[0] = '\0';
    // The last id belongs to no item, so it is passed over and the count is 2, not 3.
    const int64_t ids[] = {br.items[1].entry.id, br.items[4].entry.id, 999999};
    EXPECT_EQ(ui_browser_select_ids(state, ids, 3), 2);
    EXPECT_EQ(chosen(), "14");
    EXPECT_EQ(ui_browser_chosen_count(state), 2u);
    // Cells 1 and 4 are chosen. Asked about 4, there is one other; asked about 5, which is not in
    // the choice, the answer is 0.
    EXPECT_EQ(ui_browser_selected_other(state, br.items[4].entry.path, 0), 1u);
    EXPECT_EQ(ui_browser_selected_other(state, br.items[5].entry.path, 0), 0u);
    EXPECT_EQ(ui_browser_selected_other(state, br.items[4].entry.path, 1), 0u);
    EXPECT_EQ(br.pending_path[0], '\0') << "choosing by ids does not open";

    EXPECT_EQ(ui_browser_choose_only(state, (photos + "/p7.jpg").c_str(), 0), 1);
    EXPECT_EQ(chosen(), "7");
    EXPECT_EQ(br.cursor, 7u);
    EXPECT_EQ(ui_browser_choose_only(state, (photos + "/p7.jpg").c_str(), 2), 0);
    ui_browser_select_all(state, 0);
    // With an empty choice the chosen count covers the whole grid, 10 and not 0.
    EXPECT_EQ(ui_browser_chosen_count(state), 10u);
    // The entry is named by its id, so cell 3 is marked although the cursor is on 7.
    EXPECT_EQ(ui_browser_mark_entry(state, br.items[3].entry.id, 0, 5, -1, -2), 1);
    EXPECT_EQ(marks(3), "5,0,0");
    EXPECT_EQ(ui_browser_mark_entry(state, 999999, 0, 5, -1, -2), 0);
}

TEST_F(ChoiceTest, TenQueuedMovesOpenOnlyTheLast)
{
    ui_browser_click_cell(state, 0, 0, 0);
    // This tick uses up the path left waiting by the click, so that what follows comes from the
    // key presses alone.
    ui_browser_tick(state);
    br.pending_path[0] = '\0';
    for (int i = 0; i < 5; i++)
        press(ALLEGRO_KEY_RIGHT, 0);
    // There is room for a single waiting path, and each move overwrites it: five steps from cell 0
    // leave cell 5.
    EXPECT_STREQ(br.pending_path, br.items[5].entry.path);
    EXPECT_EQ(ui_browser_tick(state), 1); // tried to open the last one only
    EXPECT_EQ(br.pending_path[0], '\0');
    EXPECT_EQ(ui_browser_tick(state), 0);
}

} // namespace

// The tab panel and the key-value table, driven through their functions and
// through clicks on their buttons.
#include <string>
#include <vector>

#include "gui_env.h"

namespace {

// Both callbacks append their argument here, so a test can check the values and also that no
// further call came. The fixture's seen is passed as the user pointer.
struct Seen {
    std::vector<int> tabs;
    std::vector<int> rows;
};

void on_tab(int active, void *user)
{
    ((Seen *)user)->tabs.push_back(active);
}

void on_row(int row, void *user)
{
    ((Seen *)user)->rows.push_back(row);
}

class GuiTabs : public GuiTest {
protected:
    int win = -1;
    Seen seen;

    // The base set-up runs first because the calls after it already use ctx.
    void SetUp() override
    {
        GuiTest::SetUp();
        orv_gui_set_display_size(ctx, 1000, 800);
        win = orv_gui_add_window(ctx, "host", 0, 0, 600, 400);
    }
    // Sends a move, a press and a release at the centre of the widget's screen rectangle, so the
    // click takes the same way as a real one. It returns void because ASSERT_TRUE needs that; a
    // failure there leaves this helper but does not stop the test that called it.
    void click_widget(int id)
    {
        float x, y, w, h;
        ASSERT_TRUE(orv_gui_widget_screen_rect(ctx, id, &x, &y, &w, &h));
        pointer(ctx, ALLEGRO_EVENT_MOUSE_AXES, (int)(x + w / 2), (int)(y + h / 2));
        pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, (int)(x + w / 2), (int)(y + h / 2));
        pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_UP, (int)(x + w / 2), (int)(y + h / 2));
    }
    // Lists the keys in slot order and skips unused slots. After a removal an index in this list
    // can therefore differ from the index in t->rows.
    std::vector<std::string> keys(ORV_GUI_KVTABLE *t)
    {
        std::vector<std::string> out;
        for (int i = 0; i < t->slot_count; i++)
            if (t->rows[i].used)
                out.push_back(orv_gui_textarea_get_text(ctx, t->rows[i].key_id));
        return out;
    }
};

TEST_F(GuiTabs, TabsSwitchTheirWindows)
{
    ORV_GUI_TAB_PANEL *p = orv_gui_tab_create(ctx, win, on_tab, &seen, 10, 10, 80, 24);
    ASSERT_NE(p, nullptr);
    int content[3];
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(orv_gui_tab_add(p, ("Tab " + std::to_string(i)).c_str()), i);
        content[i] = orv_gui_add_window(ctx, ("content " + std::to_string(i)).c_str(), 0, 60, 300, 200);
        orv_gui_tab_set_content_window(p, i, content[i]);
    }
    // The first tab is active without any call to set_active.
    EXPECT_EQ(orv_gui_tab_get_active(p), 0);
    EXPECT_TRUE(orv_gui_button_is_toggled(ctx, p->buttons[0]));
    orv_gui_tab_set_active(p, 2);
    EXPECT_FALSE(orv_gui_window_is_open(ctx, content[0]));
    EXPECT_FALSE(orv_gui_window_is_open(ctx, content[1]));
    EXPECT_TRUE(orv_gui_window_is_open(ctx, content[2]));
    EXPECT_TRUE(seen.tabs.empty()); // the setter calls nothing
    // The content windows cover part of the host's area, so the host is raised to let the click
    // reach its button.
    orv_gui_raise_window(ctx, win);
    click_widget(p->buttons[1]);
    EXPECT_EQ(seen.tabs, (std::vector<int>{1}));
    EXPECT_TRUE(orv_gui_window_is_open(ctx, content[1]));
    EXPECT_FALSE(orv_gui_window_is_open(ctx, content[2]));
    EXPECT_TRUE(orv_gui_button_is_toggled(ctx, p->buttons[1]));
    EXPECT_FALSE(orv_gui_button_is_toggled(ctx, p->buttons[2]));

    // Indexes 3 to 15 fill the panel to 16 tabs; one more is refused with -1.
    for (int i = 3; i < 16; i++)
        EXPECT_EQ(orv_gui_tab_add(p, "t"), i);
    EXPECT_EQ(orv_gui_tab_add(p, "17th"), -1);
    // A width and height of 0 keep the old size. Button 1 then starts one button width after the
    // new left edge: 20 + 80 = 100.
    orv_gui_tab_relayout(p, 20, 30, 0, 0);
    ORV_GUI_WIDGET *b1 = orv_gui_get_widget(ctx, p->buttons[1]);
    EXPECT_FLOAT_EQ(b1->x, 100);
    EXPECT_FLOAT_EQ(b1->y, 30);
    EXPECT_FLOAT_EQ(b1->w, 80);
    // Free takes the address of the pointer and sets it to null, and the getter accepts that null
    // with -1.
    orv_gui_tab_free(&p);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(orv_gui_tab_get_active(p), -1);
}

TEST_F(GuiTabs, KeyValueRowsAreAddedMovedDuplicatedAndRemoved)
{
    ORV_GUI_KVTABLE *t = orv_gui_kvtable_create(ctx, win, on_row, &seen, 28, 8);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(orv_gui_kvtable_add_row(t, "a", "1", nullptr, 1), 0);
    EXPECT_EQ(orv_gui_kvtable_add_row(t, "b", "2", "two", 0), 1);
    EXPECT_EQ(orv_gui_kvtable_add_row(t, "c", "3", nullptr, 1), 2);
    EXPECT_TRUE(orv_gui_widget_is_visible(ctx, t->rows[0].remove_id));
    // The move buttons stay hidden until row actions are turned on further down.
    EXPECT_FALSE(orv_gui_widget_is_visible(ctx, t->rows[0].up_id));
    EXPECT_STREQ(orv_gui_button_get_label(ctx, t->rows[0].remove_id), "x");

    // The first row cannot go up nor the last one down; both give -1.
    EXPECT_EQ(orv_gui_kvtable_move_row(t, 0, -1), -1);
    EXPECT_EQ(orv_gui_kvtable_move_row(t, 2, 1), -1);
    // The copy goes directly below its source, so "c" moves from slot 2 to slot 3. The description
    // is copied too.
    EXPECT_EQ(orv_gui_kvtable_duplicate_row(t, 1), 2);
    EXPECT_EQ(keys(t), (std::vector<std::string>{"a", "b", "b", "c"}));
    EXPECT_STREQ(orv_gui_textarea_get_text(ctx, t->rows[2].desc_id), "two");

    // Removing leaves a hole in slot 1 and moves no other row, which is why the next row added
    // gets index 1 and not 4.
    orv_gui_kvtable_remove_row(t, 1);
    EXPECT_EQ(orv_gui_kvtable_get_count(t), 3);
    EXPECT_EQ(orv_gui_kvtable_add_row(t, "z", nullptr, nullptr, 0), 1); // the free slot again
    EXPECT_EQ(orv_gui_kvtable_get_count(t), 4);

    // By their buttons, with row actions on.
    orv_gui_kvtable_set_row_actions(t, 1);
    // With row actions on, the remove button shows a glyph where it had the label "x".
    EXPECT_EQ(orv_gui_button_get_glyph(ctx, t->rows[0].remove_id), (int)ORV_GUI_GLYPH_CROSS);
    EXPECT_EQ(orv_gui_button_get_glyph(ctx, t->add_id), (int)ORV_GUI_GLYPH_PLUS);
    EXPECT_EQ(orv_gui_button_get_glyph(ctx, t->rows[0].dup_id), (int)ORV_GUI_GLYPH_SQUARES);
    EXPECT_FALSE(orv_gui_is_widget_enabled(ctx, t->rows[0].up_id));
    EXPECT_FALSE(orv_gui_is_widget_enabled(ctx, t->rows[3].down_id));
    // The order before this click is a, z, b, c, since "z" took the free slot.
    click_widget(t->rows[0].down_id);
    EXPECT_EQ(keys(t), (std::vector<std::string>{"z", "a", "b", "c"}));
    click_widget(t->rows[3].dup_id);
    EXPECT_EQ(keys(t), (std::vector<std::string>{"z", "a", "b", "c", "c"}));
    click_widget(t->rows[2].remove_id);
    EXPECT_EQ(keys(t), (std::vector<std::string>{"z", "a", "c", "c"}));
    // Only the click on a remove button reached the callback. The direct remove_row call and the
    // clicks for move and duplicate added nothing.
    EXPECT_EQ(seen.rows, (std::vector<int>{2}));
    // The new row lands in slot 2, just freed by the removal, so its checkbox is looked up there.
    click_widget(t->add_id);
    EXPECT_EQ(orv_gui_kvtable_get_count(t), 5);
    EXPECT_TRUE(orv_gui_checkbox_is_checked(ctx, t->rows[2].on_id)); // the new row is on
    frame(800, 600);

    orv_gui_kvtable_clear(t);
    EXPECT_EQ(orv_gui_kvtable_get_count(t), 0);
    orv_gui_kvtable_free(&t);
    EXPECT_EQ(t, nullptr);
}

TEST_F(GuiTabs, ColumnFractionsAndScaling)
{
    ORV_GUI_KVTABLE *t = orv_gui_kvtable_create(ctx, win, nullptr, nullptr, 28, 8);
    orv_gui_kvtable_add_row(t, "k", "v", "d", 1);
    EXPECT_NEAR(t->frac_key, 1.0f / 3, 1e-6);
    // Hiding the description shares its third between the other two columns, and the divider
    // beside it goes as well.
    orv_gui_kvtable_set_columns(t, 1, 0, 1);
    EXPECT_FLOAT_EQ(t->frac_key, 0.5f);
    EXPECT_FLOAT_EQ(t->frac_value, 0.5f);
    EXPECT_FALSE(orv_gui_widget_is_visible(ctx, t->rows[0].desc_id));
    EXPECT_FALSE(orv_gui_widget_is_visible(ctx, t->split_b));
    EXPECT_TRUE(orv_gui_widget_is_visible(ctx, t->split_a));
    // Dragging the key divider gives the value column the rest.
    ORV_GUI_WIDGET *split = orv_gui_get_widget(ctx, t->split_a);
    ((ORV_GUI_SPLITPANE_DATA *)split->kind_data)->on_change(t->split_a, 0.7f, t);
    // The divider's handler was called directly, with no pointer events. The value column gets 1 -
    // 0.7 = 0.3.
    EXPECT_FLOAT_EQ(t->frac_key, 0.7f);
    EXPECT_NEAR(t->frac_value, 0.3f, 1e-6);

    // Both sizes are read before the window grows, to compare them with the layout after it.
    float side = orv_gui_get_widget(ctx, t->rows[0].remove_id)->w;
    float margin = orv_gui_get_widget(ctx, t->rows[0].key_id)->x;
    // Twice the window width gives twice the scale once relayout runs: the button side goes from
    // 28 - 4 = 24 to 56 - 8 = 48, and the left margin doubles too.
    orv_gui_get_window(ctx, win)->w *= 2;
    orv_gui_kvtable_relayout(t);
    EXPECT_FLOAT_EQ(orv_gui_get_widget(ctx, t->rows[0].remove_id)->w, (28 * 2 - 8) * 1.0f);
    EXPECT_FLOAT_EQ(side, 28 - 4);
    EXPECT_FLOAT_EQ(orv_gui_get_widget(ctx, t->rows[0].key_id)->x, 2 * margin);
    orv_gui_kvtable_free(&t);
}

} // namespace

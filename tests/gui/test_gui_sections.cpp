/*
 * Checks a list of foldable sections, each a header button with member widgets beneath it, inside
 * one window. The fixture builds four sections with one slider each, the last one folded, and runs
 * a layout so that every test starts from known positions. Tests then change visibility, order,
 * inset or folding and read the results back from the widgets themselves. Some changes show only
 * after another relayout call, others at once. Fold reports go to a file-wide vector shared by the
 * tests.
 */
#include <vector>

#include "gui_env.h"
#include "orv_gui_sections.h"

namespace {
// A global, because the list is created with a null user pointer; SetUp empties it so that no test
// sees another's folds.
std::vector<std::pair<int, int>> folds;
void on_fold(int s, int folded, void *)
{
    folds.push_back({s, folded});
}

class SectionsTest : public GuiTest {
protected:
    int win = -1;
    ORV_GUI_SECTIONLIST *list = nullptr;
    int members[4];
    void SetUp() override
    {
        GuiTest::SetUp();
        folds.clear();
        win = orv_gui_add_window(ctx, "panel", 0, 0, 300, 600);
        // Headers 20 high, spacing 4; each section holds one 30-high slider 2 below its header.
        list = orv_gui_sectionlist_create(ctx, win, on_fold, nullptr, 10, 5, 200, 20, 4);
        ASSERT_NE(list, nullptr);
        const char *titles[4] = {"Tone", "Colour", "Detail", "Lens"};
        for (int s = 0; s < 4; s++) {
            // Sections are numbered in the order they are added, from 0. The given y of 100 x s is
            // only a starting place that the relayout replaces.
            ASSERT_EQ(orv_gui_sectionlist_add_section(list, titles[s], s == 3, 100.0f * s), s);
            // 26 below its header: 20 of header, 4 of spacing and the 2 px gap, which the layout
            // keeps.
            members[s] = orv_gui_add_slider(ctx, win, 0, nullptr, nullptr, 12, 100.0f * s + 26, 180, 30, 0, 1, 0);
            ASSERT_EQ(orv_gui_sectionlist_add_widget(list, s, members[s]), 0);
        }
        orv_gui_sectionlist_relayout(list);
    }
    void TearDown() override
    {
        orv_gui_sectionlist_free(&list);
        GuiTest::TearDown();
    }
    ORV_GUI_WIDGET *header(int s) { return orv_gui_get_widget(ctx, list->sections[s].header_id); }
    const char *label(int s) { return orv_gui_button_get_label(ctx, list->sections[s].header_id); }
};
} // namespace

TEST_F(SectionsTest, LayoutStacksOpenAndFoldedSections)
{
    EXPECT_FLOAT_EQ(list->sections[0].content_h, 32);
    // An open section takes 24 for header and spacing plus 36 for content and spacing (32 + 4), so
    // the headers are 60 apart from the list's top at 5.
    struct {
        int s;
        float header_y;
    } want[] = {{0, 5}, {1, 5 + 24 + 36}, {2, 5 + 2 * 60}, {3, 5 + 3 * 60}};
    for (auto w : want)
        EXPECT_FLOAT_EQ(header(w.s)->y, w.header_y) << w.s;
    EXPECT_FLOAT_EQ(orv_gui_get_widget(ctx, members[1])->y, 65 + 24 + 2);
    EXPECT_STREQ(label(0), "- Tone");
    EXPECT_STREQ(label(3), "+ Lens");
    EXPECT_FALSE(orv_gui_get_widget(ctx, members[3])->visible);
    EXPECT_FLOAT_EQ(orv_gui_sectionlist_content_height(list), 5 + 3 * 60 + 24);

    // A hidden member shrinks its section at the next layout.
    orv_gui_sectionlist_set_widget_hidden(list, 1, members[1], 1);
    // The member disappears at once, but its section keeps the old height until the relayout.
    EXPECT_FALSE(orv_gui_get_widget(ctx, members[1])->visible);
    orv_gui_sectionlist_relayout(list);
    EXPECT_FLOAT_EQ(list->sections[1].content_h, 0);
    // The emptied section still counts its trailing spacing of 4: 65 + 24 + 0 + 4 = 93.
    EXPECT_FLOAT_EQ(header(2)->y, 65 + 24 + 4);

    // All hidden: the content height is the list's top.
    for (int s = 0; s < 4; s++)
        orv_gui_sectionlist_set_section_hidden(list, s, 1);
    EXPECT_FLOAT_EQ(orv_gui_sectionlist_content_height(list), 5);
    EXPECT_FALSE(header(0)->visible);
}

TEST_F(SectionsTest, OrderInsetClicksAndLimits)
{
    const int order[4] = {2, 2, 7, 0};
    orv_gui_sectionlist_set_order(list, order, 4);
    // The second 2 and the out-of-range 7 are skipped, which leaves 2, 0; the sections not named,
    // 1 and 3, follow in their own order.
    int want[4] = {2, 0, 1, 3};
    for (int p = 0; p < 4; p++)
        EXPECT_EQ(orv_gui_sectionlist_get_order(list, p), want[p]);
    EXPECT_FLOAT_EQ(header(2)->y, 5);
    orv_gui_sectionlist_set_order(list, nullptr, 0);
    EXPECT_EQ(orv_gui_sectionlist_get_order(list, 0), 0);

    // Only the first shown header is indented.
    orv_gui_sectionlist_set_first_inset(list, 30);
    orv_gui_sectionlist_relayout(list);
    EXPECT_FLOAT_EQ(header(0)->x, 40);
    // The indent is taken off the width, 200 - 30, so the right edge stays put.
    EXPECT_FLOAT_EQ(header(0)->w, 170);
    orv_gui_sectionlist_set_section_hidden(list, 0, 1);
    // The inset belongs to the position, not the section: with section 0 hidden it passes to
    // section 1.
    EXPECT_FLOAT_EQ(header(1)->x, 40);
    EXPECT_FLOAT_EQ(header(1)->y, 5);
    EXPECT_FLOAT_EQ(header(2)->x, 10);
    orv_gui_sectionlist_set_section_hidden(list, 0, 0);

    // Two clicks on a header fold and unfold it.
    ORV_GUI_BUTTON_DATA *bd = (ORV_GUI_BUTTON_DATA *)header(0)->kind_data;
    float before = header(1)->y;
    // Calls the header's handler directly with its own user pointer, so no pointer events or hit
    // testing are involved.
    bd->on_click(list->sections[0].header_id, bd->on_click_user);
    EXPECT_STREQ(label(0), "+ Tone");
    EXPECT_FALSE(orv_gui_get_widget(ctx, members[0])->visible);
    bd->on_click(list->sections[0].header_id, bd->on_click_user);
    EXPECT_FLOAT_EQ(header(1)->y, before);
    ASSERT_EQ(folds.size(), 2u);
    EXPECT_EQ(folds[0], std::make_pair(0, 1));
    EXPECT_EQ(folds[1], std::make_pair(0, 0));

    // Four exist already; twelve more reach the limit of 16, and the next is refused with -1.
    for (int s = 4; s < 16; s++)
        ASSERT_EQ(orv_gui_sectionlist_add_section(list, "more", 0, 0), s);
    EXPECT_EQ(orv_gui_sectionlist_add_section(list, "17th", 0, 0), -1);
}

// The Panel sections window on a real display: its buttons pressed as a
// person does, what each press leaves in the list and in settings.json.
#include <string>

#include "app/app_settings.h"
#include "log_capture.h"
#include "orv_gui.h"
#include "orv_log.h"
#include "review_env.h"
#include "ui/ui_adjust.h"
#include "ui/ui_sections.h"

namespace {

// Presses the window's own buttons and compares the rows, the chosen row and the stored settings
// after each press. SetUp builds the window for the first test that finds it missing and opens it
// for each test, then looks its list box up into list_, which row() and chosen() read. Most tests
// name a row by its section's number, so they count on starting from the panel's own order with
// nothing hidden.
class Sections : public ReviewTest {
protected:
    void SetUp() override
    {
        ReviewTest::SetUp();
        // A negative id means the window is not built yet, so the refusals before the build and on
        // a second build can be tried only here.
        if (ui_sections_window() < 0) {
            EXPECT_EQ(ui_sections_move(ui_world.state, 0, 1), -1); // before the build
            ASSERT_EQ(ui_sections_build(ui_world.state), 0);
            LogCapture log(LOG_ERR);
            EXPECT_EQ(ui_sections_build(ui_world.state), -1);
            EXPECT_TRUE(log.contains("ui_sections_build called twice"));
        }
        ui_sections_open(ui_world.state);
        ui_frame();
        list_ = ui_find(ui_sections_window(), ORV_GUI_KIND_LISTBOX);
    }
    std::string row(int i) const
    {
        // A null text becomes "", since a std::string cannot be made from a null pointer.
        const char *t = orv_gui_listbox_get_item_text(ui_world.ctx, list_, i);
        return t ? t : "";
    }
    int chosen() const { return orv_gui_listbox_get_selected(ui_world.ctx, list_); }
    void press(const char *caption)
    {
        // A failed ASSERT leaves only this helper; the test that called press() goes on to its
        // next line.
        ASSERT_TRUE(ui_click(ui_find(ui_sections_window(), ORV_GUI_KIND_BUTTON, caption)));
    }
    int list_ = -1;
};

// Starts from the defaults and reads the file over them, so a comparison with it shows what was
// written to disk, not what the running program holds.
APP_SETTINGS saved()
{
    APP_SETTINGS read;
    app_settings_defaults(&read);
    app_settings_load(&read);
    return read;
}

std::string name(int section)
{
    return ui_adjust_section_name(section);
}

TEST_F(Sections, OpensWithThePanelsOwnOrderAndTheFirstRowChosen)
{
    ASSERT_TRUE(ui_sections_is_open(ui_world.state));
    const int n = ui_adjust_section_count();
    ASSERT_EQ(orv_gui_listbox_get_count(ui_world.ctx, list_), n);
    for (int i = 0; i < n; i++)
        EXPECT_EQ(row(i), name(i)) << i;
    EXPECT_EQ(chosen(), 0);
    const ORV_GUI_WINDOW *win = orv_gui_get_window(ui_world.ctx, ui_sections_window());
    EXPECT_FLOAT_EQ(win->w, 380);
    // The box is as tall as its rows: its last pixel row is the last section's, and Close follows it.
    float x, y, w, h;
    ASSERT_TRUE(orv_gui_widget_screen_rect(ui_world.ctx, list_, &x, &y, &w, &h));
    ui_click_at(x + 20, y + h - 1);
    EXPECT_EQ(chosen(), n - 1);
    ui_click_at(x + 20, y + 1);
    EXPECT_EQ(chosen(), 0);
    float cx, cy;
    ASSERT_TRUE(orv_gui_widget_screen_rect(ui_world.ctx, ui_find(ui_sections_window(), ORV_GUI_KIND_BUTTON, "Close"),
                                           &cx, &cy, nullptr, nullptr));
    EXPECT_FLOAT_EQ(cy, y + h + 8);
    // Below the list come a gap of 8, the button's 24 and a margin of 8, so the window ends 40
    // pixels under the list.
    EXPECT_FLOAT_EQ(win->y + win->h, cy + 24 + 8);
}

TEST_F(Sections, UpAndDownMoveTheChosenRowAndStopAtTheEnds)
{
    APP_STATE *s = ui_world.state;
    press("Up"); // the first row cannot go up
    EXPECT_EQ(row(0), name(0));
    EXPECT_EQ(chosen(), 0);
    press("Down");
    EXPECT_EQ(row(0), name(1));
    EXPECT_EQ(row(1), name(0));
    // The choice follows the moved section, so pressing Down again would carry the same section
    // further.
    EXPECT_EQ(chosen(), 1);
    EXPECT_NE(std::string(s->settings.panel_order), "");
    EXPECT_STREQ(saved().panel_order, s->settings.panel_order);
    // The last argument 0 takes the choice away, and Up then has no row to move.
    orv_gui_listbox_set_selected(ui_world.ctx, list_, 1, 0);
    press("Up");
    EXPECT_STREQ(s->status, "choose a section in the list first");
}

TEST_F(Sections, MoveAnswersTheNewPlaceOrMinusOne)
{
    APP_STATE *s = ui_world.state;
    const int n = ui_adjust_section_count();
    EXPECT_EQ(ui_sections_move(s, 0, -1), -1);
    EXPECT_EQ(ui_sections_move(s, n - 1, 1), -1);
    // n is one past the last section, so it is refused although the place above it exists.
    EXPECT_EQ(ui_sections_move(s, n, -1), -1);
    EXPECT_STREQ(s->settings.panel_order, "");
    EXPECT_EQ(ui_sections_move(s, 0, 1), 1);
    // Room for 16 sections; as n is passed for its length, a longer panel needs a larger array.
    int order[16];
    ASSERT_EQ(ui_adjust_parse_order(s->settings.panel_order, order, n), n);
    EXPECT_EQ(order[0], 1);
    EXPECT_EQ(order[1], 0);
    EXPECT_EQ(order[2], 2);
}

TEST_F(Sections, ShowOrHideWalksDownAndDefaultPutsAllBack)
{
    APP_STATE *s = ui_world.state;
    const int n = ui_adjust_section_count();
    press("Show or hide");
    EXPECT_EQ(row(0), name(0) + "  (hidden)");
    EXPECT_EQ(chosen(), 1);
    EXPECT_EQ(s->settings.panel_hidden, 1);
    EXPECT_EQ(saved().panel_hidden, 1);
    // On the last row it stays there.
    orv_gui_listbox_set_selected(ui_world.ctx, list_, n - 1, 1);
    press("Show or hide");
    EXPECT_EQ(row(n - 1), name(n - 1) + "  (hidden)");
    EXPECT_EQ(chosen(), n - 1);
    press("Show or hide"); // and a second press puts it back
    EXPECT_EQ(row(n - 1), name(n - 1));
    press("Show or hide");
    EXPECT_TRUE(shot("ui-sections-hidden"));
    press("Down");
    // The first and the last row are both hidden at this point, so Default has two to bring back.
    press("Default");
    EXPECT_EQ(s->settings.panel_hidden, 0);
    EXPECT_STREQ(s->settings.panel_order, "");
    for (int i = 0; i < n; i++)
        EXPECT_EQ(row(i), name(i)) << i;
    EXPECT_EQ(chosen(), 0);
    press("Close");
    EXPECT_FALSE(ui_sections_is_open(s));
}

} // namespace

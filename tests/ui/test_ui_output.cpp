// The Contact sheet and Web gallery windows, driven through their widgets.
#include <stdio.h>

#include "log_capture.h"
#include "orv_gui_text.h"
#include "orv_log.h"
#include "shell_out.h"
#include "test_needs.h"
#include "ui/ui_output.h"
#include "ui/ui_output_private.h"
#include "ui_tools_env.h"

namespace {

// Exercises the two output windows from opening to closing. A test sets the shared settings or the
// fake's chosen photographs, opens window 0 (contact sheet) or 1 (gallery), finds the entries by
// their position, types, and clicks Make or Cancel. It then compares the settings in memory, the
// saved file, the status line and the run counters in ui_fakes. Two conversion helpers, for paper
// and for typed numbers, are checked without a window.
class OutputWindows : public ToolWindowTest {
protected:
    int sheet() const { return ui_output_window(0); }
    int gallery() const { return ui_output_window(1); }
    // The entry on row k of a window: its controls stand at x 160.
    int control(int window, int k) const
    {
        ORV_GUI_WINDOW *win = orv_gui_get_window(ui_world.ctx, window);
        for (LIST_NODE *n = win->widgets->start; n; n = n->next) {
            auto *wg = (ORV_GUI_WIDGET *)n->ptr;
            // Positions are cut to whole pixels before comparing, so row 2 is looked for at y 66
            // and row 3 at y 94. A change to the left edge or row pitch of the forms has to be
            // made here too, or the lookup ends in -1.
            if ((int)wg->x == 160 && (int)wg->y == 10 + 28 * k)
                return wg->id;
        }
        return -1;
    }
};

TEST(OutputPure, PaperAndNumbers)
{
    // Backgrounds outside 0 to 1 land on the end papers: -3 gives 0 and 7 gives 3.
    struct Paper {
        float background;
        int paper;
    } papers[] = {{0, 0},      {0.1f, 0}, {0.125f, 0}, {0.5f, 1}, {0.6f, 2},
                  {0.875f, 2}, {0.9f, 3}, {1, 3},      {-3, 0},   {7, 3}};
    for (const Paper &p : papers) {
        SCOPED_TRACE(p.background);
        EXPECT_EQ(ui_output_paper_nearest(p.background), p.paper);
    }
    // Only empty text yields the fallback, 77 here. Text without a leading number gives 0,
    // trailing characters are dropped, "0x10" stops at the x because the base is ten, and a number
    // too large for an int is held at 2147483647.
    struct Number {
        const char *text;
        int value;
    } numbers[] = {{"", 77}, {"12", 12}, {" 12", 12}, {"12px", 12}, {"abc", 0}, {"-5", -5}, {"0x10", 0},
                   {"99999999999", 2147483647}};
    for (const Number &n : numbers) {
        SCOPED_TRACE(n.text);
        EXPECT_EQ(ui_output_read_number(n.text, 77), n.value);
    }
}

TEST_F(OutputWindows, BuildOnceAndLayout)
{
    // The capture has to exist before the refused build, whose error line it is to hold.
    LogCapture log(LOG_ERR);
    EXPECT_EQ(ui_output_build(ui_world.state), -1);
    EXPECT_TRUE(log.contains("ui_output_build called twice"));
    for (int g : {0, 1}) {
        SCOPED_TRACE(g);
        const ORV_GUI_WINDOW *win = orv_gui_get_window(ui_world.ctx, ui_output_window(g));
        ASSERT_NE(win, nullptr);
        EXPECT_FLOAT_EQ(win->w, 380);
        // The sheet's form is 28 taller than the gallery's, which is one row of the pitch used by
        // control().
        EXPECT_FLOAT_EQ(win->h, (g ? 188 : 216) + win->titlebar_h);
        EXPECT_EQ(ui_find(ui_output_window(g), ORV_GUI_KIND_BUTTON, "Make") >= 0, true);
    }
}

TEST_F(OutputWindows, OpenFillsCentresAndTakesTheKeys)
{
    APP_STATE *s = ui_world.state;
    s->settings.contact_sheet.background = 0.5f;
    s->settings.contact_sheet.columns = 4;
    ui_output_open_sheet(s);
    ui_frame();
    ASSERT_TRUE(ui_output_is_open(s));
    const ORV_GUI_WINDOW *win = orv_gui_get_window(ui_world.ctx, sheet());
    // For a width of 380 this puts the window at x 450 on the 1280 wide display.
    EXPECT_FLOAT_EQ(win->x, (1280 - win->w) / 2);
    EXPECT_FLOAT_EQ(win->y, (800 - win->h) / 2);
    EXPECT_STREQ(orv_gui_combobox_get_item_text(ui_world.ctx, control(sheet(), 2),
                                                orv_gui_combobox_get_selected(ui_world.ctx, control(sheet(), 2))),
                 "Dark grey");
    EXPECT_STREQ(orv_gui_textarea_get_text(ui_world.ctx, control(sheet(), 0)), "4");
    // Reopening must fill the form again from the settings: 0.6 now selects paper 2 where 0.5 had
    // selected 1.
    ui_output_close(s);
    s->settings.contact_sheet.background = 0.6f;
    ui_output_open_sheet(s);
    EXPECT_EQ(orv_gui_combobox_get_selected(ui_world.ctx, control(sheet(), 2)), 2);
}

TEST_F(OutputWindows, SheetMakeReadsClampsSavesAndHandsOver)
{
    VREL_SKIP_WITHOUT_TOOL("jq");
    APP_STATE *s = ui_world.state;
    ui_fakes.chosen = {"/photos/a.jpg"};
    struct Case {
        const char *cell;
        int expected;
    } cases[] = {{"", 320}, {"abc", 32}, {"640", 640}, {"99999", 2048}};
    // An empty cell gives 320, while "abc" reads as 0 and is raised to the minimum of 32; 99999 is
    // lowered to 2048. Make closes the window, so each pass opens it again.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cell);
        ui_output_open_sheet(s);
        type_into(control(sheet(), 1), c.cell);
        type_into(control(sheet(), 3), "Roll 4");
        const int runs = ui_fakes.sheet_runs;
        ASSERT_TRUE(ui_click(ui_find(sheet(), ORV_GUI_KIND_BUTTON, "Make")));
        EXPECT_EQ(s->settings.contact_sheet.cell, c.expected);
        EXPECT_STREQ(s->settings.contact_sheet.title, "Roll 4");
        EXPECT_EQ(ui_fakes.sheet_runs, runs + 1);
        EXPECT_FALSE(ui_output_is_open(s));
        EXPECT_EQ(shell_line("jq .contact_sheet.cell '" + settings_file() + "'"), std::to_string(c.expected));
    }
}

TEST_F(OutputWindows, GalleryClampKeepsThumbnailsWithinTheLongEdge)
{
    APP_STATE *s = ui_world.state;
    ui_fakes.chosen = {"/photos/a.jpg", "/photos/b.jpg"};
    struct Case {
        const char *long_edge, *thumb;
        int edge, thumb_edge;
    } cases[] = {{"100", "320", 100, 100}, {"0", "320", 1, 1}, {"", "", 1600, 320}, {"2000", "8", 2000, 32}};
    // The long edge wins over the thumbnail's minimum of 32: an edge of "0" becomes 1 and takes
    // the thumbnail down to 1. The empty pair follows that case, so 1600 and 320 are fixed
    // defaults and not the values last stored.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.long_edge) + " / " + c.thumb);
        ui_output_open_gallery(s);
        type_into(control(gallery(), 1), c.long_edge);
        type_into(control(gallery(), 3), c.thumb);
        ASSERT_TRUE(ui_click(ui_find(gallery(), ORV_GUI_KIND_BUTTON, "Make")));
        EXPECT_EQ(s->settings.gallery.long_edge, c.edge);
        EXPECT_EQ(s->settings.gallery.thumb_edge, c.thumb_edge);
    }
    EXPECT_EQ(ui_fakes.gallery_runs, 4);
    EXPECT_TRUE(settings_saved());
}

TEST_F(OutputWindows, MakeWithNothingChosenSavesNothing)
{
    APP_STATE *s = ui_world.state;
    const struct {
        int gallery;
        const char *status;
    } cases[] = {{0, "select the photographs for the contact sheet in the grid first"},
                 {1, "select the photographs for the gallery in the grid first"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.gallery);
        if (c.gallery)
            ui_output_open_gallery(s);
        else
            ui_output_open_sheet(s);
        const int w = ui_output_window(c.gallery);
        // Row 1 is the cell size in one window and the long edge in the other. 500 differs from
        // both defaults, so a value stored despite the refusal would show below.
        type_into(control(w, 1), "500");
        ASSERT_TRUE(ui_click(ui_find(w, ORV_GUI_KIND_BUTTON, "Make")));
        EXPECT_EQ(status(), c.status);
        EXPECT_TRUE(ui_output_is_open(s));
        EXPECT_FALSE(settings_saved());
        EXPECT_EQ(ui_fakes.sheet_runs + ui_fakes.gallery_runs, 0);
        EXPECT_EQ(s->settings.contact_sheet.cell, 320);
        EXPECT_EQ(s->settings.gallery.long_edge, 1600);
    }
}

TEST_F(OutputWindows, CancelInEitherClosesBothAndRemembersNothing)
{
    APP_STATE *s = ui_world.state;
    ui_output_open_sheet(s);
    type_into(control(sheet(), 1), "999");
    // Opening the gallery leaves the sheet open, which is what lets one Cancel be seen to close
    // both.
    ui_output_open_gallery(s);
    ASSERT_TRUE(orv_gui_window_is_open(ui_world.ctx, sheet()));
    ASSERT_TRUE(ui_click(ui_find(gallery(), ORV_GUI_KIND_BUTTON, "Cancel")));
    EXPECT_FALSE(orv_gui_window_is_open(ui_world.ctx, sheet()));
    EXPECT_FALSE(orv_gui_window_is_open(ui_world.ctx, gallery()));
    EXPECT_EQ(s->settings.contact_sheet.cell, 320);
    // The form is filled from the settings again, so the abandoned 999 is gone.
    ui_output_open_sheet(s);
    EXPECT_STREQ(orv_gui_textarea_get_text(ui_world.ctx, control(sheet(), 1)), "320");
    EXPECT_FALSE(settings_saved());
}

} // namespace

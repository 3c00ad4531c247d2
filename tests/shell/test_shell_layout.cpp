// Column widths, divider drags and folding, without a display.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "log_capture.h"
#include "ui/ui_shell_private.h"
#include "shell_env.h"

namespace {

// Checks the arithmetic of the four shell columns (folders, thumbnails, photograph and panel) and
// what folding them does to the settings. The three stored fractions are the positions of the
// dividers, counted from the left edge, and not widths; shell_column_rects turns them and the fold
// flags into x and w. Dragging a divider changes a fraction, and toggle_column changes a flag,
// asks for a new layout and saves. No test here needs a display, as the functions work on the
// state alone.
class ShellLayout : public UiEnv {
protected:
    float x[4], w[4];
    void columns(float width) { shell_column_rects(state, x, w, width); }
    void fold(int folders, int thumbs, int preview, int panel)
    {
        state->settings.fold_folders = folders;
        state->settings.fold_thumbs = thumbs;
        state->settings.fold_preview = preview;
        state->settings.fold_panel = panel;
    }
};

TEST_F(ShellLayout, ColumnWidthsFollowTheFoldsAndTheWidth)
{
    // Widths are differences between neighbouring dividers. At 1280 the defaults give 0.14 x 1280
    // = 179.2, then 0.18 x 1280 = 230.4, 0.46 x 1280 = 588.8 and 0.22 x 1280 = 281.6. A folded
    // column keeps a tab of 20. With the photograph folded, the thumbnails get 230.4 + 588.8 - 20
    // = 799.2. With all four flags set, the photograph is laid out as if it were open, so that
    // something fills the width.
    struct Case {
        const char *what;
        int folds[4];
        float width;
        float fractions[3];
        float want[4];
    } cases[] = {
        {"defaults at 1280", {0, 0, 0, 0}, 1280, {0.14f, 0.32f, 0.78f}, {179.2f, 230.4f, 588.8f, 281.6f}},
        // Only the photograph open: three tabs, the photograph takes the rest.
        {"three folded", {1, 1, 0, 1}, 1280, {0.14f, 0.32f, 0.78f}, {20, 20, 1220, 20}},
        // The photograph folded: the thumbnails take its width.
        {"photograph folded", {0, 0, 1, 0}, 1280, {0.14f, 0.32f, 0.78f}, {179.2f, 799.2f, 20, 281.6f}},
        {"only the panel open", {1, 1, 1, 0}, 1280, {0.14f, 0.32f, 0.78f}, {20, 20, 20, 1220}},
        {"everything folded", {1, 1, 1, 1}, 1280, {0.14f, 0.32f, 0.78f}, {20, 20, 1220, 20}},
        // Too narrow: the folders are raised to 90 first (80 -> 90, 120, 160), then
        // every fixed column is scaled by 310/370 and the photograph keeps its 90.
        {"too narrow", {0, 0, 0, 0}, 400, {0.2f, 0.5f, 0.6f}, {75.41f, 100.54f, 90, 134.05f}},
    };
    for (const Case &c : cases) {
        state->settings.folders = c.fractions[0];
        state->settings.thumbs = c.fractions[1];
        state->settings.panel = c.fractions[2];
        fold(c.folds[0], c.folds[1], c.folds[2], c.folds[3]);
        columns(c.width);
        float sum = 0;
        for (int i = 0; i < 4; i++) {
            EXPECT_NEAR(w[i], c.want[i], 0.1f) << c.what << " column " << i;
            // Each column starts where the one before it ends, so there is neither a gap nor an
            // overlap.
            EXPECT_NEAR(x[i], sum, 0.01f) << c.what << " column " << i;
            sum += w[i];
        }
        EXPECT_NEAR(sum, c.width, 0.01f) << c.what;
    }
}

TEST_F(ShellLayout, ANarrowColumnIsRaisedToItsMinimum)
{
    // A fraction of 0.01 gives 12.8 pixels, which is raised to 90. The photograph pays for the
    // missing 77.2, since the thumbnails still measure their width from the stored fraction.
    state->settings.folders = 0.01f;
    columns(1280);
    EXPECT_NEAR(w[0], 90, 0.01f);
    EXPECT_NEAR(w[1], (0.32f - 0.01f) * 1280, 0.01f) << "the thumbnails keep their own fraction";
    EXPECT_NEAR(w[0] + w[1] + w[2] + w[3], 1280, 0.01f);
}

TEST_F(ShellLayout, MinimumsScaleWithTheInterface)
{
    // At a scale of 2 a tab is 40 wide, so three of them leave 1280 - 120 = 1160 for the
    // photograph.
    state->ui_scale = 2;
    fold(1, 1, 0, 1);
    columns(1280);
    EXPECT_FLOAT_EQ(w[0], 40);
    EXPECT_FLOAT_EQ(w[2], 1280 - 120);
}

TEST_F(ShellLayout, DraggingADividerStopsAtTheMinimums)
{
    // The default dividers stand at 179.2, 409.6 and 998.4 pixels. A drag stops 90 short of the
    // neighbouring divider or window edge: the first one, pulled to 400, stops at 409.6 - 90 =
    // 319.6, and the last one, pulled to 100, stops at 409.6 + 90 = 499.6.
    struct Case {
        int divider;
        float to;
        float want; // the fraction's boundary in pixels
    } cases[] = {
        {0, 250, 250},          // free
        {0, 400, 409.6f - 90},  // the thumbnails keep their 90
        {0, 10, 90},            // the folders keep theirs
        {1, 200, 179.2f + 90},  // the thumbnails keep 90 from the left
        {1, 1200, 998.4f - 90}, // the photograph keeps 90
        {2, 1250, 1280 - 90},   // the panel keeps 90
        {2, 100, 409.6f + 90},  // the photograph keeps 90
    };
    for (const Case &c : cases) {
        // The drag writes into the settings, so each case has to start from the default dividers
        // again.
        app_settings_defaults(&state->settings);
        shell_drag_divider(state, c.divider, c.to, 1280);
        const float got = c.divider == 0   ? state->settings.folders
                          : c.divider == 1 ? state->settings.thumbs
                                           : state->settings.panel;
        EXPECT_NEAR(got * 1280, c.want, 0.05f) << "divider " << c.divider << " to " << c.to;
    }
}

TEST_F(ShellLayout, FoldingSavesTheSettingsAtOnce)
{
    toggle_column(state, 1);
    EXPECT_EQ(state->settings.fold_thumbs, 1);
    EXPECT_EQ(state->relayout, 1);
    EXPECT_NE(read(settings_path).find("\"fold_thumbs\""), std::string::npos);
    // Loaded into a second settings object, so the value has to come from the file and not from
    // the state in memory.
    APP_SETTINGS *back = new APP_SETTINGS;
    ASSERT_EQ(app_settings_load(back), 0);
    EXPECT_EQ(back->fold_thumbs, 1);
    delete back;
}

TEST_F(ShellLayout, ThePhotographStaysWhenNothingElseIsOpen)
{
    // The other three columns are tabs, so folding the photograph is refused and its flag stays 0.
    // With all four flags set, the same refusal leaves it at 1. Only with another column open does
    // the toggle go through.
    fold(1, 1, 0, 1);
    toggle_column(state, 2);
    EXPECT_EQ(state->settings.fold_preview, 0);
    EXPECT_STREQ(state->status, "open another column first: the preview's width needs somewhere to go");
    fold(1, 1, 1, 1);
    toggle_column(state, 2);
    EXPECT_EQ(state->settings.fold_preview, 1) << "not unfolded either";
    fold(0, 0, 0, 0);
    state->view = 1;
    toggle_column(state, 2);
    EXPECT_EQ(state->settings.fold_preview, 1);
    EXPECT_EQ(state->view, 0) << "folding the photograph goes back to browsing";
}

TEST_F(ShellLayout, AFoldThatCannotBeSavedSaysSo)
{
    // A folder where the file should be: no write can replace it, even as root.
    ASSERT_EQ(system(("mkdir -p '" + settings_path + "/x'").c_str()), 0);
    toggle_column(state, 0);
    EXPECT_EQ(state->settings.fold_folders, 1) << "the fold itself happens";
    EXPECT_STREQ(state->status, "the settings could not be saved");
}

TEST_F(ShellLayout, HeldWritesLeaveTheSettingsFileAlone)
{
    ASSERT_EQ(system(("mkdir -p '" + root + "/config/vantrel'").c_str()), 0);
    std::ofstream(settings_path) << "{\"fold_panel\": 0}";
    app_settings_hold_writes(1);
    toggle_column(state, 3);
    // Marks a change as pending and then forces the flush, so that both ways of saving, the toggle
    // and the flush, run into the hold. The file keeps its 0 although the flag has changed in
    // memory.
    state->settings_dirty_at = 1;
    app_state_settings_flush(state, 1);
    EXPECT_EQ(read(settings_path), "{\"fold_panel\": 0}");
    EXPECT_STREQ(state->status, "") << "a held write is not a failure";
}

// These accessors take no state and answer from process-wide data, so a test that built the shell
// earlier in the same process could change the answers. -1 stands for "no such window or widget",
// while the question whether the preview is detached is answered with 0.
TEST(ShellAccessors, AnswerNothingBeforeTheBuild)
{
    EXPECT_EQ(ui_shell_window(0), -1);
    EXPECT_EQ(ui_shell_column_rect(0, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(ui_shell_preview_fold_widget(), -1);
    EXPECT_EQ(ui_shell_tasks_widget(), -1);
    EXPECT_EQ(ui_shell_status_widget(1), -1);
    EXPECT_EQ(ui_shell_preview_detached(nullptr), 0);
    LogCapture log;
    EXPECT_EQ(ui_shell_build(nullptr), -1);
    EXPECT_TRUE(log.contains("ui_shell_build called without a GUI context")) << log.text();
}

} // namespace

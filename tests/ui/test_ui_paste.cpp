// The Copy settings window driven by clicks: the browser's side (the frame
// under the cursor, its edit, the chosen count, the clipboard and the sync)
// is wrapped at link time, so each test says what the grid holds.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>

#include <string>
#include <vector>

#include <allegro5/allegro_image.h>

#include "app/app_settings.h"
#include "plugin/plugin_host.h"
#include "ui/ui_paste.h"
#include "ui/ui_paste_private.h"
#include "orv_gui_text.h"
#include "ui_tools_env.h"

namespace {

// Checks which settings the Copy settings window offers, ticks and hands on. The wrapped browser
// calls answer from one global fake while its switch is on and forward to the real functions
// otherwise. SetUp resets the fake with an edit that differs from the defaults in two settings; a
// test may alter it further, but before open(), since the window takes its ticks and labels from
// it. Tests then click boxes found by label or position and read the mask, the status line, the
// stored settings or what the fake recorded.
struct BrowserFake {
    bool on = false;
    std::string path;
    EDIT_PARAMS edit = {};
    uint64_t others = 0;
    int copies = 0, syncs = 0;
    EDIT_COPY_MASK copied = {};
};
// The wrappers are plain C functions with no fixture to reach, so what they answer has to sit at
// file level. SetUp replaces it whole, which keeps counts from leaking between tests.
BrowserFake fake;

} // namespace

extern "C" {
// With the linker's wrap option, calls to a symbol go to its __wrap_ name and the __real_ name
// reaches the original. C linkage keeps these names unmangled so they match. Wrapping another
// function takes a declaration here, a definition below and the matching linker option.
const char *__real_ui_browser_selected_path(void);
int __real_ui_browser_selected_version(void);
int __real_ui_browser_cursor_edit(EDIT_PARAMS *edit);
uint64_t __real_ui_browser_selected_other(APP_STATE *state, const char *path, int version);
int __real_ui_browser_copy_mask(APP_STATE *state, const EDIT_COPY_MASK *mask);
int __real_ui_browser_sync(APP_STATE *state, const EDIT_PARAMS *source, const char *path, int version,
                           const EDIT_COPY_MASK *mask);

const char *__wrap_ui_browser_selected_path(void)
{
    // The pointer belongs to fake.path and lasts until that string is changed or the fake is
    // reset.
    return fake.on ? fake.path.c_str() : __real_ui_browser_selected_path();
}
int __wrap_ui_browser_selected_version(void)
{
    return fake.on ? 0 : __real_ui_browser_selected_version();
}
int __wrap_ui_browser_cursor_edit(EDIT_PARAMS *edit)
{
    if (!fake.on)
        return __real_ui_browser_cursor_edit(edit);
    *edit = fake.edit;
    // 1 reports that there is an edit under the cursor, as the window needs to open on the source.
    return 1;
}
uint64_t __wrap_ui_browser_selected_other(APP_STATE *state, const char *path, int version)
{
    // The path and version are ignored; a test sets the count directly.
    return fake.on ? fake.others : __real_ui_browser_selected_other(state, path, version);
}
int __wrap_ui_browser_copy_mask(APP_STATE *state, const EDIT_COPY_MASK *mask)
{
    if (!fake.on)
        return __real_ui_browser_copy_mask(state, mask);
    fake.copies++;
    // The mask is kept by value, so a test can still examine it after the window has closed.
    fake.copied = *mask;
    return 1;
}
int __wrap_ui_browser_sync(APP_STATE *state, const EDIT_PARAMS *source, const char *path, int version,
                           const EDIT_COPY_MASK *mask)
{
    if (!fake.on)
        return __real_ui_browser_sync(state, source, path, version, mask);
    fake.syncs++;
    // Answers as though the sync had reached all the other frames, so with others at 2 the status
    // line speaks of 2 frames.
    return (int)fake.others;
}
}

namespace {

// Keys join the group, the pack if there is one, and the setting with colons, as in
// "Tone:Exposure" or "Tone:Stretch:Black points".
int item(const char *key)
{
    return edit_item_find(key);
}

class PasteWindow : public ToolWindowTest {
protected:
    void SetUp() override
    {
        ToolWindowTest::SetUp();
        // Plug-ins are loaded once for the whole run, not for each test, as the host outlives the
        // fixture.
        static bool loaded = false;
        if (!loaded) {
            const char *dir = VREL_EFFECT_DIR;
            plugin_host_load_from(&dir, 1);
            loaded = true;
        }
        // The window also outlives a test, and a second build returns -1, so it is built only when
        // there is none yet.
        if (ui_paste_window() < 0) {
            ASSERT_EQ(ui_paste_build(ui_world.state), 0);
        }
        fake = BrowserFake();
        fake.on = true;
        fake.path = dir_ + "/IMG_5952.CR2";
        // Defaults go in first and the two changes after them. Several tests count on exactly
        // these two, one in Tone and one in White balance: the starting mask holds 2 items and a
        // sync reports 2 settings.
        edit_params_defaults(&fake.edit);
        fake.edit.exposure = 1.0f;
        fake.edit.temperature = 3000;
        ui_world.state->view = 0;
        ui_world.state->auto_sync = 0;
    }
    void TearDown() override
    {
        // The window closes while the fake still answers; only then do the wrappers go back to the
        // real browser, which other tests in the same program may use.
        ui_paste_close(ui_world.state);
        fake.on = false;
        ToolWindowTest::TearDown();
    }
    void open(int sync = 0, int advanced = 0)
    {
        // The view is set on every opening because it is remembered in the settings, and a test
        // before this one may have left the other view. The frame drawn after opening brings the
        // widgets up to date before anything is looked up.
        ui_paste_set_advanced(ui_world.state, advanced);
        if (sync)
            ui_paste_open_sync(ui_world.state);
        else
            ui_paste_open(ui_world.state);
        ui_frame();
        ASSERT_TRUE(ui_paste_is_open(ui_world.state));
    }
    int button(const char *caption)
    {
        return orv_gui_window_find_button(ui_world.ctx, ui_paste_window(), caption);
    }
    // The shown check boxes right of the list, top to bottom.
    std::vector<int> rows()
    {
        std::vector<int> out;
        int list = ui_find(ui_paste_window(), ORV_GUI_KIND_LISTBOX);
        const ORV_GUI_WIDGET *lw = orv_gui_get_widget(ui_world.ctx, list);
        ORV_GUI_WINDOW *win = orv_gui_get_window(ui_world.ctx, ui_paste_window());
        for (LIST_NODE *n = win->widgets->start; n; n = n->next) {
            auto *wg = (ORV_GUI_WIDGET *)n->ptr;
            // Takes boxes starting at or beyond the list's right edge and above its bottom edge,
            // so a box lower down in the window is left out. Nothing is sorted: the ids come in
            // the order of the window's widget list, and the indexes used by the tests depend on
            // that order running down the rows.
            if (wg->kind == ORV_GUI_KIND_CHECKBOX && wg->visible && wg->x >= lw->x + lw->w &&
                wg->y < lw->y + lw->h)
                out.push_back(wg->id);
        }
        return out;
    }
    std::string label(int box)
    {
        return orv_gui_checkbox_get_label(ui_world.ctx, box);
    }
    // A label cut to fit its box reads as the start of the text and "...".
    static bool shows(const std::string &label, const std::string &text)
    {
        if (label == text)
            return true;
        const size_t n = label.size();
        // "Tone map..." matches "Tone mapping" because its first 8 characters agree. A bare "..."
        // is refused, as it would match any text. A suffix such as " (some)" is part of the text,
        // so asking for "Tone" does not find a box reading "Tone (some)".
        return n > 3 && label.compare(n - 3, 3, "...") == 0 && text.compare(0, n - 3, label, 0, n - 3) == 0;
    }
    int box_labelled(const std::string &text)
    {
        ORV_GUI_WINDOW *win = orv_gui_get_window(ui_world.ctx, ui_paste_window());
        for (LIST_NODE *n = win->widgets->start; n; n = n->next) {
            auto *wg = (ORV_GUI_WIDGET *)n->ptr;
            if (wg->kind == ORV_GUI_KIND_CHECKBOX && wg->visible && shows(label(wg->id), text))
                return wg->id;
        }
        return -1;
    }
    // A click on a row of the list, as a person picks a group or a plug-in.
    void pick_entry(int row)
    {
        int list = ui_find(ui_paste_window(), ORV_GUI_KIND_LISTBOX);
        // A frame is drawn first so that the scroll position and rectangle read below are current.
        ui_frame();
        const ORV_GUI_WIDGET *wg = orv_gui_get_widget(ui_world.ctx, list);
        auto *ld = (const ORV_GUI_LISTBOX_DATA *)wg->kind_data;
        float x, y, w, h;
        ASSERT_TRUE(orv_gui_widget_screen_rect(ui_world.ctx, list, &x, &y, &w, &h));
        // Aims at the middle of the row, counted from the first visible one: with nothing
        // scrolled, row 1 is clicked at 1.5 item heights. The row has to be in view already, since
        // nothing here scrolls to it; the check on the selection catches a click that went
        // elsewhere.
        ui_click_at(x + w / 3, y + ((float)(row - ld->first_visible) + 0.5f) * ld->item_h);
        ASSERT_EQ(orv_gui_listbox_get_selected(ui_world.ctx, list), row);
    }
    std::string list_text(int row)
    {
        int list = ui_find(ui_paste_window(), ORV_GUI_KIND_LISTBOX);
        const char *t = orv_gui_listbox_get_item_text(ui_world.ctx, list, row);
        // A null text becomes an empty string, so a search through the rows can test an absent one
        // like any other.
        return t ? t : "";
    }
    int hue_keep_row()
    {
        // Plug-in entries come after the UI_PASTE_GROUPS groups. The name is searched for inside
        // the text because the entry also carries a tick mark in front and sometimes a note
        // behind.
        for (int r = UI_PASTE_GROUPS; r < UI_PASTE_GROUPS + UI_PASTE_LIST_PLUGINS; r++)
            if (list_text(r).find("Hue keep") != std::string::npos)
                return r;
        return -1;
    }
};

TEST_F(PasteWindow, BuiltOnceAndOpensWhatTheFrameChanged)
{
    EXPECT_EQ(ui_paste_build(ui_world.state), -1);
    open();
    const ORV_GUI_WINDOW *win = orv_gui_get_window(ui_world.ctx, ui_paste_window());
    // A scale of 0 or less counts as 1.
    EXPECT_GE(win->w, 560 * (ui_world.state->ui_scale > 0 ? ui_world.state->ui_scale : 1));
    EXPECT_EQ(orv_gui_get_focus(ui_world.ctx), button("Copy"));
    const EDIT_COPY_MASK *m = ui_paste_mask();
    // Exposure and temperature are the two settings that differ from the defaults. Each is part of
    // a larger group, hence the "(some)" on both boxes.
    EXPECT_EQ(edit_copy_mask_count(m), 2);
    EXPECT_TRUE(edit_copy_mask_has(m, item("Tone:Exposure")));
    EXPECT_NE(box_labelled("White balance (some)"), -1);
    EXPECT_NE(box_labelled("Tone (some)"), -1);
}

// In both views every shown widget ends inside the window's client area.
TEST_F(PasteWindow, EveryWidgetEndsInsideTheWindow)
{
    for (int advanced : {0, 1}) {
        SCOPED_TRACE(advanced);
        open(0, advanced);
        const ORV_GUI_WINDOW *win = orv_gui_get_window(ui_world.ctx, ui_paste_window());
        for (LIST_NODE *n = win->widgets->start; n; n = n->next) {
            auto *wg = (const ORV_GUI_WIDGET *)n->ptr;
            if (!wg->visible)
                continue;
            SCOPED_TRACE(wg->id);
            // Half a pixel is allowed for rounding. Widget positions count from below the title
            // bar, so its height comes off the window's in the next check.
            EXPECT_LE(wg->x + wg->w, win->w + 0.5f);
            EXPECT_LE(wg->y + wg->h, win->h - win->titlebar_h + 0.5f);
        }
        ui_paste_close(ui_world.state);
    }
}

TEST_F(PasteWindow, NoneThenToneThenCopyTakesTheToneGroupAlone)
{
    open();
    ASSERT_TRUE(ui_click(button("None")));
    EXPECT_EQ(edit_copy_mask_count(ui_paste_mask()), 0);
    // The plain label is found only because None has cleared the exposure tick; before that the
    // box read "Tone (some)".
    ASSERT_TRUE(ui_click(box_labelled("Tone")));
    EXPECT_EQ(ui_paste_groups(), EDIT_GROUP_TONE);
    ASSERT_TRUE(ui_click(button("Copy")));
    EXPECT_FALSE(ui_paste_is_open(ui_world.state));
    ASSERT_EQ(fake.copies, 1);
    // The groups are worked out from the copy the fake kept, not from the window's own mask, so
    // this shows what was really handed over.
    EXPECT_EQ(edit_copy_mask_groups(&fake.copied, &fake.edit, nullptr), EDIT_GROUP_TONE);
    EXPECT_NE(status().find("from 1 category copied, ready to paste"), std::string::npos) << status();
    EXPECT_EQ(ui_world.state->settings.copy_mask_set, 1);
    EXPECT_TRUE(settings_saved());
}

TEST_F(PasteWindow, PackHeadingsAndTheFirstTwentyRowsOfTone)
{
    open(0, 1);
    pick_entry(1); // Tone
    std::vector<int> shown = rows();
    // Tone has more settings than there are row boxes, so the boxes are all in use and the rest of
    // the group lies beyond them.
    ASSERT_EQ(shown.size(), (size_t)UI_PASTE_ROWS);
    std::vector<std::string> labels;
    for (int id : shown)
        labels.push_back(label(id));
    // A heading before each run of packed items, the packed items indented.
    auto at = [&](const std::string &t) { return std::find(labels.begin(), labels.end(), t) - labels.begin(); };
    size_t mapping = at("Tone mapping"), stretch = at("Stretch");
    ASSERT_LT(mapping, labels.size());
    ASSERT_LT(stretch, labels.size());
    EXPECT_EQ(labels[mapping + 1].rfind("    ", 0), 0u) << labels[mapping + 1];
    EXPECT_EQ(labels[stretch + 1], "    Gradient (default)");
    EXPECT_EQ(labels.back(), "    Amount (default)");
    EXPECT_EQ(labels[mapping - 1].rfind("    ", 0), std::string::npos);
    // The 21st row, Black points, travels with its pack heading.
    const int black = item("Tone:Stretch:Black points");
    ASSERT_GE(black, 0);
    // Ticking a heading has to reach the whole pack, including settings with no box on screen.
    // Unticking one member afterwards turns the heading into "Stretch (some)".
    ASSERT_TRUE(ui_click(shown[stretch]));
    EXPECT_TRUE(edit_copy_mask_has(ui_paste_mask(), black));
    EXPECT_EQ(label(rows()[stretch]), "Stretch");
    // The rows are read again after the click, since the window may have refilled its boxes.
    ASSERT_TRUE(ui_click(rows()[stretch + 1]));
    EXPECT_EQ(label(rows()[stretch]), "Stretch (some)");
}

TEST_F(PasteWindow, NoRegionsTickedClearsTheTargetsRegions)
{
    open(0, 1);
    pick_entry(7); // Local corrections
    // This row stands here because the source edit has no regions. It starts unticked, so a plain
    // copy does not wipe the regions of the target.
    int none = box_labelled("No regions (clears the target's)");
    ASSERT_NE(none, -1);
    EXPECT_FALSE(orv_gui_checkbox_is_checked(ui_world.ctx, none));
    ASSERT_TRUE(ui_click(none));
    EXPECT_TRUE(orv_gui_checkbox_is_checked(ui_world.ctx, none));
    EDIT_PARAMS target;
    edit_params_defaults(&target);
    EDIT_REGION region;
    edit_region_defaults(&region, EDIT_REGION_RADIAL);
    region.exposure = 1.5f;
    // The target needs a region of its own, or the zero after the merge would prove nothing.
    ASSERT_GE(edit_params_add_region(&target, &region), 0);
    edit_params_merge_mask(&fake.edit, &target, ui_paste_mask(), nullptr);
    EXPECT_EQ(target.nb_regions, 0);
}

TEST_F(PasteWindow, RegionsOfTheSourceAreRowsOfTheirOwn)
{
    EDIT_REGION region;
    edit_region_defaults(&region, EDIT_REGION_LINEAR);
    ASSERT_GE(edit_params_add_region(&fake.edit, &region), 0);
    edit_region_defaults(&region, EDIT_REGION_SKY);
    ASSERT_GE(edit_params_add_region(&fake.edit, &region), 0);
    open(0, 1);
    pick_entry(7);
    EXPECT_NE(box_labelled("Regions"), -1);
    EXPECT_NE(box_labelled("    Graduated 1"), -1);
    // The number is the region's place among all regions, not among those of its kind: the only
    // sky region is "Sky 2" because a graduated one comes before it.
    ASSERT_TRUE(ui_click(box_labelled("    Sky 2")));
    EXPECT_NE(box_labelled("Regions (some)"), -1);
    // Bit 0 stands for the first region and bit 1 for the second. Both start ticked, so the two
    // bits go from 3 to 1 when the sky is unticked.
    EXPECT_EQ(ui_paste_mask()->region_bits & 3, 1);
}

TEST_F(PasteWindow, APluginTheSourceLacksRemovesItAndItsSettingsAreOff)
{
    ASSERT_GE(plugin_host_find("hue-keep"), 0);
    open();
    int box = box_labelled("Hue keep (removes it)");
    ASSERT_NE(box, -1);
    // Removal is destructive for the target, so it has to be chosen and is not ticked on opening.
    EXPECT_FALSE(orv_gui_checkbox_is_checked(ui_world.ctx, box));
    ui_paste_set_advanced(ui_world.state, 1);
    int row = hue_keep_row();
    ASSERT_GE(row, 0);
    EXPECT_EQ(list_text(row), "[ ] Hue keep (not used: removes)");
    pick_entry(row);
    std::vector<int> shown = rows();
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(label(shown[0]), "Remove it from the target");
    // Only the first row can be used: the source has no instance of the plug-in and so no values
    // for the settings beneath.
    EXPECT_TRUE(orv_gui_is_widget_enabled(ui_world.ctx, shown[0]));
    for (size_t i = 1; i < shown.size(); i++)
        EXPECT_FALSE(orv_gui_is_widget_enabled(ui_world.ctx, shown[i])) << label(shown[i]);
    // Ticked, a paste takes the instance off the target.
    ASSERT_TRUE(ui_click(shown[0]));
    EDIT_PARAMS target;
    edit_params_defaults(&target);
    // The target is given one enabled instance by hand, which the merge must then take away. The
    // host's fill function goes along as the merge's callback for plug-in defaults.
    target.nb_plugins = 1;
    snprintf(target.plugins[0].id, sizeof target.plugins[0].id, "hue-keep");
    target.plugins[0].enabled = 1;
    edit_params_merge_mask(&fake.edit, &target, ui_paste_mask(), plugin_host_fill_defaults);
    EXPECT_EQ(target.nb_plugins, 0);
}

TEST_F(PasteWindow, APluginTheSourceUsesIsTakenWholeAndByPack)
{
    fake.edit.nb_plugins = 1;
    // The id is written before the defaults are filled in, because the host is handed nothing but
    // this instance to tell which plug-in it is. The enabled flag is set last so that the fill
    // cannot overwrite it.
    snprintf(fake.edit.plugins[0].id, sizeof fake.edit.plugins[0].id, "hue-keep");
    plugin_host_fill_defaults(&fake.edit.plugins[0]);
    fake.edit.plugins[0].enabled = 1;
    open(0, 1);
    int row = hue_keep_row();
    ASSERT_GE(row, 0);
    EXPECT_EQ(list_text(row), "[x] Hue keep");
    pick_entry(row);
    std::vector<int> shown = rows();
    // The indexes below follow from this count: 0 is the switch, 1 the pack heading, 2 to 13 its
    // members, and 14 and 15 the settings outside it.
    ASSERT_EQ(shown.size(), 16u); // on/off, the pack and its twelve, two outside it
    EXPECT_EQ(label(shown[0]), "On or off");
    EXPECT_EQ(label(shown[1]), "Kept colours");
    EXPECT_EQ(label(shown[2]), "    Range of colour 1");
    EXPECT_EQ(label(shown[14]), "Softness");
    // The pack starts fully ticked, so one click clears it. The entry's mark goes from [x] to [-]
    // as other settings stay ticked, while the heading shows no "(some)" because none of its
    // members is left.
    ASSERT_TRUE(ui_click(shown[1]));
    EXPECT_EQ(list_text(row), "[-] Hue keep");
    EXPECT_EQ(label(rows()[1]), "Kept colours");
    EXPECT_FALSE(orv_gui_checkbox_is_checked(ui_world.ctx, rows()[1]));
    // The cast is there because the lookup takes a mask it could alter, while the window gives out
    // a const one; the result is only read.
    EXPECT_EQ(edit_copy_mask_plugin(const_cast<EDIT_COPY_MASK *>(ui_paste_mask()), "hue-keep", 0)->colour_bits, 0u);
}

TEST_F(PasteWindow, OneSettingOfOneCategory)
{
    open(0, 1);
    ASSERT_TRUE(ui_click(button("None")));
    pick_entry(1);
    // Exposure differs from its default in the source, so its label has no "(default)" behind it
    // and the plain name finds it.
    ASSERT_TRUE(ui_click(box_labelled("Exposure")));
    ASSERT_TRUE(ui_click(button("Copy")));
    EXPECT_EQ(status(), "1 setting from 1 category copied, ready to paste");
}

TEST_F(PasteWindow, SwitchingModesKeepsTheTicks)
{
    open(0, 0);
    ASSERT_TRUE(ui_click(box_labelled("Detail")));
    // A copy by value, since the pointer leads to the window's live mask and would otherwise be
    // compared with itself.
    EDIT_COPY_MASK before = *ui_paste_mask();
    int combo = ui_find(ui_paste_window(), ORV_GUI_KIND_COMBOBOX);
    ui_paste_set_advanced(ui_world.state, 1);
    // The view was changed by a call and not through the combo box, which still has to follow it.
    EXPECT_EQ(orv_gui_combobox_get_selected(ui_world.ctx, combo), 1);
    EXPECT_EQ(ui_world.state->settings.copy_advanced, 1);
    ui_paste_set_advanced(ui_world.state, 0);
    EXPECT_TRUE(edit_copy_mask_items_equal(&before, ui_paste_mask()));
    EXPECT_EQ(edit_copy_mask_count(&before), edit_copy_mask_count(ui_paste_mask()));
}

TEST_F(PasteWindow, NothingTickedLeavesTheWindowOpen)
{
    struct Case {
        int sync;
        const char *take, *said;
    } cases[] = {
        {0, "Copy", "nothing was ticked, so nothing was copied"},
        {1, "Sync", "nothing was ticked, so nothing was synced"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.take);
        open(c.sync);
        ASSERT_TRUE(ui_click(button("None")));
        ASSERT_TRUE(ui_click(button(c.take)));
        // The window stays open so the choice can be mended, and copy_mask_set stays 0: an empty
        // choice is not remembered for the next opening.
        EXPECT_TRUE(ui_paste_is_open(ui_world.state));
        EXPECT_EQ(status(), c.said);
        EXPECT_EQ(fake.copies + fake.syncs, 0);
        EXPECT_EQ(ui_world.state->settings.copy_mask_set, 0);
        ui_paste_close(ui_world.state);
    }
}

TEST_F(PasteWindow, TheSyncLabelCountsTheOthers)
{
    struct Case {
        uint64_t others;
        const char *label;
    } cases[] = {
        {0, "Sync IMG_5952.CR2 onto 0 other selected frames"},
        {1, "Sync IMG_5952.CR2 onto 1 other selected frame"},
        {2, "Sync IMG_5952.CR2 onto 2 other selected frames"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The count is set before opening, as the label is read straight afterwards. The singular
        // is for 1 alone; 0 takes the plural and still opens the window.
        fake.others = c.others;
        open(1);
        int target = ui_find(ui_paste_window(), ORV_GUI_KIND_LABEL);
        EXPECT_STREQ(orv_gui_label_get_text(ui_world.ctx, target), c.label);
        ui_paste_close(ui_world.state);
    }
}

TEST_F(PasteWindow, SyncWritesAndAutoSyncIsStoredOnlyWhenSwitchedOn)
{
    fake.others = 2;
    open(1);
    int box = box_labelled("Auto sync while editing");
    ASSERT_NE(box, -1);
    ASSERT_TRUE(ui_click(box));
    EXPECT_EQ(ui_world.state->auto_sync, 1);
    // Switching auto sync on stores the ticks at once, before Sync is clicked, because later edits
    // are to be passed on by them.
    EXPECT_EQ(ui_world.state->settings.copy_mask_set, 1);
    EXPECT_EQ(status(), "auto sync on: changes to a selected frame go to the others");
    ASSERT_TRUE(ui_click(button("Sync")));
    EXPECT_EQ(fake.syncs, 1);
    // The first 2 is the number of ticked settings, exposure and temperature; the second is what
    // the wrapped sync returned.
    EXPECT_EQ(status(), "2 settings synced onto 2 frames; auto sync is on");
    open(1);
    ASSERT_TRUE(ui_click(box_labelled("Auto sync while editing")));
    EXPECT_EQ(ui_world.state->auto_sync, 0);
    EXPECT_EQ(status(), "auto sync off");
}

TEST_F(PasteWindow, EveryRowLabelFitsItsBox)
{
    fake.edit.nb_plugins = 1;
    snprintf(fake.edit.plugins[0].id, sizeof fake.edit.plugins[0].id, "hue-keep");
    plugin_host_fill_defaults(&fake.edit.plugins[0]);
    open(0, 1);
    const int entries = orv_gui_listbox_get_count(ui_world.ctx, ui_find(ui_paste_window(), ORV_GUI_KIND_LISTBOX));
    for (int e = 0; e < entries; e++) {
        pick_entry(e);
        for (int id : rows()) {
            SCOPED_TRACE(label(id));
            const ORV_GUI_WIDGET *wg = orv_gui_get_widget(ui_world.ctx, id);
            // A widget without a font of its own is drawn in the context's default, so the width
            // is measured in the same one.
            ALLEGRO_FONT *font = wg->font ? wg->font : ui_world.ctx->default_font;
            const float room = orv_gui_widget_text_room(ui_world.ctx, id);
            // A label already shortened with "..." passes here, since only its final width counts;
            // that nothing is shortened is the matter of the next test.
            EXPECT_LE((float)al_get_text_width(font, label(id).c_str()), room);
        }
    }
}

// With the plug-ins there are, in both views: every box's label and every
// entry of the list shows whole, the window widening for the longest.
TEST_F(PasteWindow, ThePlugInRowsShowWhole)
{
    ASSERT_TRUE(al_init_image_addon());
    ORV_GUI_CTX *ctx = ui_world.ctx;
    int offered[EDIT_MAX_PLUGINS];
    // Without enough plug-ins the loops below would have few long names to measure and pass for
    // want of cases.
    ASSERT_GE(ui_paste_offered(offered, EDIT_MAX_PLUGINS), 6) << "the plug-ins built with the program";
    for (int advanced : {0, 1}) {
        SCOPED_TRACE(advanced ? "advanced" : "simple");
        open(0, advanced);
        const int list = ui_find(ui_paste_window(), ORV_GUI_KIND_LISTBOX);
        // The simple view has no list to walk, so its boxes are checked in a single pass.
        const int entries = advanced ? orv_gui_listbox_get_count(ctx, list) : 1;
        for (int e = 0; e < entries; e++) {
            if (advanced) {
                pick_entry(e);
                SCOPED_TRACE(list_text(e));
                EXPECT_LE((float)al_get_text_width(ctx->default_font, list_text(e).c_str()),
                          orv_gui_widget_text_room(ctx, list));
            }
            const ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, ui_paste_window());
            for (LIST_NODE *n = win->widgets->start; n; n = n->next) {
                const auto *wg = (const ORV_GUI_WIDGET *)n->ptr;
                if (wg->visible && wg->kind == ORV_GUI_KIND_CHECKBOX) {
                    // Neither cut in drawing nor cut before it was given.
                    EXPECT_EQ(orv_gui_widget_cut_text(ctx, wg->id, 0, 0, nullptr, 0), 0) << label(wg->id);
                    EXPECT_EQ(label(wg->id).find("..."), std::string::npos) << label(wg->id);
                }
            }
        }
        // The walk ends on the last entry; choosing Hue keep again gives the screenshot a fixed
        // subject.
        if (advanced)
            pick_entry(hue_keep_row());
        // The choice has to be drawn before the back buffer is saved.
        ui_frame();
        const char *build = getenv("VREL_BUILD_DIR");
        const std::string shots = std::string(build ? build : ".") + "/shots";
        // The result is not looked at because the directory may exist from an earlier run; if it
        // cannot be made, saving the bitmap fails the test.
        mkdir(shots.c_str(), 0755);
        EXPECT_TRUE(al_save_bitmap((shots + (advanced ? "/paste-advanced.png" : "/paste-simple.png")).c_str(),
                                   al_get_backbuffer(ui_world.display)));
        ui_paste_close(ui_world.state);
    }
}

} // namespace
